#include "ScanFilters.h"

#include "config/Installation.h"
#include "config/PlatformInfo.h"
#include "filters/BuiltInFilterManager.h"
#include "filters/SystemFilterEnumerator.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

const char* const CScanFilters::RoadInstance = "MainRoad";

std::atomic<unsigned long long> CScanFilters::s_nextId{0};

namespace {

const char kBuiltInRule[] = "built-in filter";
const char kSubclientRule[] = "subclient filter";

// The road as an installed instance. It has no installation home, job-control
// folder, index cache or log folder of its own: those answer empty, which the product
// folders filter takes as nothing to add (a missing folder would be an error
// line in every job). Its job-results folder is its client's, and directory
// filtering is on, so that the folder is a filter and never an exception.
void DescribeRoad(const SRoadInstallation& road)
{
    SInstallationInstance instance;
    instance.name = CScanFilters::RoadInstance;
    instance.baseHomeDirectory = "";
    instance.vastelDirectory = "";
    instance.logFilesDirectory = "";
    instance.enableVastelDirFiltering = 1;
    instance.dataMover = false; // so it has no index cache to list
    instance.activeClients = {road.client};
    CInstallationWorld& world = CInstallationWorld::Get();
    world.DefineInstance(instance);
    std::vector<std::string> folders;
    // The road keeps no single-instance databases; a client without an entry
    // would be reported as one whose databases cannot be listed.
    if (!world.SIDBFolders(road.client, folders)) world.SetSIDBFolders(road.client, {});

    KXPlatformInfo::setString("JobResultsDirectory", road.client, road.jobResultsDir);
    if (KXPlatformInfo::getString("Focus", "sClientName", nullptr) == 0)
        KXPlatformInfo::setString("Focus", "sClientName", road.client);
}

// The literal text a pattern begins with, which every path it matches begins
// with too: up to its first wildcard or set, and without the "/" of a "/**"
// (which may stand for no folder at all).
std::string LiteralPrefix(const std::string& pattern)
{
    size_t end = pattern.find_first_of("*?[");
    if (end == std::string::npos) return pattern;
    if (end > 0 && pattern[end - 1] == '/' && end + 1 < pattern.size() && pattern[end] == '*' && pattern[end + 1] == '*')
        --end;
    return pattern.substr(0, end);
}

// Whether text begins with the first n bytes of prefix (n no more than its
// size).
bool BeginsWith(const std::string& text, const std::string& prefix, size_t n)
{
    return text.size() >= n && memcmp(text.data(), prefix.data(), n) == 0;
}

// The scan engine reads "*" within one name; a subclient's bare name ("*.o",
// "core") means that name in any folder.
std::string SubclientPattern(const std::string& entry)
{
    return entry.find('/') == std::string::npos ? "**/" + entry : entry;
}

} // namespace

CScanFilters::CScanFilters() : m_id(++s_nextId) {}

CZuError CScanFilters::Add(int list, const std::string& pattern)
{
    // The filter set's own rule for what it refuses.
    CFilterSet check;
    CZuError e = check.AddFilterItem(pattern, FILTER_NODE_STATE);
    if (e.IsError()) return e.Push(FXLOC, "Pattern=[%s]", pattern.c_str());
    const bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
    if (!foldersOnly) {
        m_lists[list].self.push_back(pattern);
        m_lists[list].selfPrefix.push_back(LiteralPrefix(pattern));
    }
    m_lists[list].folders.push_back(foldersOnly ? pattern.substr(0, pattern.size() - 1) : pattern);
    m_lists[list].folderPrefix.push_back(LiteralPrefix(m_lists[list].folders.back()));
    ++m_generation;
    return CZuError::Success();
}

CZuError CScanFilters::BuildBuiltIn(const SRoadInstallation& road)
{
    DescribeRoad(road);
    CBuiltInFilterManagerPtr manager = boost::make_shared<CBuiltInFilterManager>();
    for (const std::string& option : road.builtInFilterOptions) {
        CZuError e = manager->ProcessFilterOption(option);
        if (e.IsError()) return e.Push(FXLOC);
    }
    CSystemFilterEnumerator enumerator(RoadInstance, road.client, road.full ? 1 : 2, road.jobDir, 0, false, false,
                                       false);
    CZuError e = enumerator.Process(manager);
    if (e.IsError()) return e.Push(FXLOC, "The built-in filters failed");
    m_builtInFilters = enumerator.GetFilters();
    m_builtInExceptions = enumerator.GetFilterExceptions();
    for (const std::string& p : m_builtInFilters) {
        e = Add(kBuiltInFilters, p);
        if (e.IsError()) return e.Push(FXLOC);
    }
    for (const std::string& p : m_builtInExceptions) {
        e = Add(kBuiltInExceptions, p);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

CZuError CScanFilters::AddSubclientFilters(const std::vector<std::string>& folderFilters,
                                           const std::vector<std::string>& folderExceptions,
                                           const std::vector<std::string>& fileFilters,
                                           const std::vector<std::string>& fileExceptions)
{
    const struct {
        const std::vector<std::string>& entries;
        int list;
    } lists[] = {{folderFilters, kFolderFilters},
                 {folderExceptions, kFolderExceptions},
                 {fileFilters, kFileFilters},
                 {fileExceptions, kFileExceptions}};
    for (const auto& list : lists) {
        for (const std::string& entry : list.entries) {
            // An empty entry filters nothing; the server's lists may hold one.
            if (entry.empty()) continue;
            CZuError e = Add(list.list, SubclientPattern(entry));
            if (e.IsError()) return e.Push(FXLOC, "Subclient filter=[%s]", entry.c_str());
            ++m_subclientPatterns;
        }
    }
    return CZuError::Success();
}

void CScanFilters::MakeLevel(int side, const SLevel* parent, SLevel& level) const
{
    const std::string& folder = level.folder;
    level.flags = parent != nullptr ? parent->flags : 0;
    for (int k = 0; k < 2; ++k) {
        const int list = side * 2 + k;
        const unsigned bit = 1u << list;
        const SPatterns& patterns = m_lists[list];
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<std::string>& prefixes = kind == 0 ? patterns.selfPrefix : patterns.folderPrefix;
            std::vector<unsigned>& live = level.live[k * 2 + kind];
            live.clear();
            auto consider = [&](unsigned i) {
                const std::string& prefix = prefixes[i];
                // Disagreeing as far as both go: nothing at or below the
                // folder begins with the prefix.
                if (!BeginsWith(folder, prefix, std::min(prefix.size(), folder.size()))) return;
                live.push_back(i);
                // A folders pattern matches the folder only when the folder
                // begins with all of its beginning.
                if (kind == 1 && (level.flags & bit) == 0 && prefix.size() <= folder.size() &&
                    CFilterSet::MatchesPattern(patterns.folders[i], folder))
                    level.flags |= bit;
            };
            if (parent != nullptr) {
                for (unsigned i : parent->live[k * 2 + kind]) consider(i);
            } else {
                for (unsigned i = 0; i < prefixes.size(); ++i) consider(i);
            }
        }
    }
}

const CScanFilters::SLevel& CScanFilters::FolderLevel(int side, const std::string& path, size_t last) const
{
    thread_local SChain t_chains[kSides];
    SChain& chain = t_chains[side];
    if (chain.owner != m_id || chain.generation != m_generation) {
        chain.owner = m_id;
        chain.generation = m_generation;
        chain.depth = 0;
    }
    // The folders of a path are the texts before each of its "/" but the
    // first one ("/" itself is none).
    auto holds = [&](const std::string& folder) {
        return folder.size() <= last && path.compare(0, folder.size(), folder) == 0 &&
               (folder.size() == last || path[folder.size()] == '/');
    };
    while (chain.depth > 0 && !holds(chain.levels[chain.depth - 1].folder)) --chain.depth;
    size_t at = chain.depth > 0 ? chain.levels[chain.depth - 1].folder.size() : 0;
    while (at < last) {
        size_t end = path.find('/', at + 1);
        if (end == std::string::npos || end > last) end = last;
        if (chain.depth == chain.levels.size()) chain.levels.emplace_back();
        SLevel& level = chain.levels[chain.depth];
        level.folder.assign(path, 0, end);
        MakeLevel(side, chain.depth > 0 ? &chain.levels[chain.depth - 1] : nullptr, level);
        ++chain.depth;
        at = end;
    }
    return chain.levels[chain.depth - 1];
}

const CScanFilters::SFolderRules* CScanFilters::RulesOfFolder(int side, const std::string& path) const
{
    thread_local SFolderRules t_rules[kSides];
    SFolderRules& cached = t_rules[side];
    // The path lies directly in the cached folder when it begins with it and
    // has no "/" after it: only its name is searched, not the whole path.
    const size_t length = cached.folder.size();
    if (cached.owner == m_id && cached.generation == m_generation && length != 0 && path.size() >= length &&
        memcmp(path.data(), cached.folder.data(), length) == 0 &&
        memchr(path.data() + length, '/', path.size() - length) == nullptr)
        return &cached;
    const size_t last = path.rfind('/');
    if (last == std::string::npos) return nullptr;
    cached.owner = m_id;
    cached.generation = m_generation;
    cached.folder.assign(path, 0, last + 1);
    // An item of "/" lies below no folder: every pattern is still live.
    const SLevel* level = last > 0 ? &FolderLevel(side, path, last) : nullptr;
    cached.flags = level != nullptr ? level->flags : 0;
    for (int k = 0; k < 2; ++k) {
        const std::vector<std::string>& prefixes = m_lists[side * 2 + k].selfPrefix;
        std::vector<unsigned>& candidates = cached.candidates[k];
        candidates.clear();
        // A path of the folder begins with the folder: a pattern stays in
        // when its beginning and the folder agree as far as both go.
        auto consider = [&](unsigned i) {
            if (BeginsWith(cached.folder, prefixes[i], std::min(prefixes[i].size(), last + 1))) candidates.push_back(i);
        };
        if (level != nullptr) {
            for (unsigned i : level->live[k * 2]) consider(i);
        } else {
            for (unsigned i = 0; i < prefixes.size(); ++i) consider(i);
        }
    }
    return &cached;
}

bool CScanFilters::ExcludedBy(int filters, const std::string& path, bool self, bool folders) const
{
    const SFolderRules* rules = RulesOfFolder(filters / 2, path);
    // A path without "/" lies below no folder.
    const unsigned folderFlags = rules != nullptr && folders ? rules->flags : 0;
    auto hit = [&](int list) {
        if (folderFlags & (1u << list)) return true;
        if (!self) return false;
        const std::vector<std::string>& selfPatterns = m_lists[list].self;
        if (rules == nullptr) {
            for (const std::string& p : selfPatterns)
                if (CFilterSet::MatchesPattern(p, path)) return true;
            return false;
        }
        for (unsigned i : rules->candidates[list - filters])
            if (CFilterSet::MatchesPattern(selfPatterns[i], path)) return true;
        return false;
    };
    return hit(filters) && !hit(filters + 1);
}

const char* CScanFilters::Excludes(const std::string& scannedPath, const std::string& recordedPath, bool folder) const
{
    if (!m_lists[kBuiltInFilters].folders.empty() && ExcludedBy(kBuiltInFilters, scannedPath, true, true))
        return kBuiltInRule;
    // A folder is asked of the folder lists itself; any item is, by its
    // folders; only a non-folder item is asked of the file lists.
    if (!m_lists[kFolderFilters].folders.empty() && ExcludedBy(kFolderFilters, recordedPath, folder, true))
        return kSubclientRule;
    if (!folder && !m_lists[kFileFilters].folders.empty() && ExcludedBy(kFileFilters, recordedPath, true, false))
        return kSubclientRule;
    return nullptr;
}
