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

CZuError CScanFilters::AddSubclientFilters(const std::vector<std::string>& filters,
                                           const std::vector<std::string>& exceptions)
{
    const struct {
        const std::vector<std::string>& entries;
        int list;
    } lists[] = {{filters, kSubclientFilters}, {exceptions, kSubclientExceptions}};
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

unsigned CScanFilters::MatchFolder(int side, const std::string& folder) const
{
    unsigned flags = 0;
    for (int list = side * 2; list < side * 2 + 2; ++list) {
        const std::vector<std::string>& folders = m_lists[list].folders;
        const std::vector<std::string>& prefixes = m_lists[list].folderPrefix;
        for (size_t i = 0; i < folders.size(); ++i)
            if (BeginsWith(folder, prefixes[i], prefixes[i].size()) && CFilterSet::MatchesPattern(folders[i], folder)) {
                flags |= 1u << list;
                break;
            }
    }
    return flags;
}

unsigned CScanFilters::FolderFlags(int side, const std::string& path) const
{
    struct SLevel {
        std::string folder;
        unsigned flags; // of this folder and those above it
    };
    struct SChain {
        unsigned long long owner = 0;
        unsigned long long generation = 0;
        std::vector<SLevel> levels;
    };
    thread_local SChain t_chains[2];
    SChain& chain = t_chains[side];
    if (chain.owner != m_id || chain.generation != m_generation) {
        chain.owner = m_id;
        chain.generation = m_generation;
        chain.levels.clear();
    }
    // The folders of a path are the texts before each of its "/" but the
    // first one ("/" itself is none).
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return 0;
    auto holds = [&](const std::string& folder) {
        return folder.size() <= last && path.compare(0, folder.size(), folder) == 0 &&
               (folder.size() == last || path[folder.size()] == '/');
    };
    while (!chain.levels.empty() && !holds(chain.levels.back().folder)) chain.levels.pop_back();
    size_t at = chain.levels.empty() ? 0 : chain.levels.back().folder.size();
    unsigned flags = chain.levels.empty() ? 0 : chain.levels.back().flags;
    while (at < last) {
        size_t end = path.find('/', at + 1);
        if (end == std::string::npos || end > last) end = last;
        if (end > 0) {
            std::string folder = path.substr(0, end);
            flags |= MatchFolder(side, folder);
            chain.levels.push_back(SLevel{std::move(folder), flags});
        }
        at = end;
    }
    return flags;
}

const CScanFilters::SFolderRules* CScanFilters::RulesOfFolder(int side, const std::string& path) const
{
    thread_local SFolderRules t_rules[2];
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
    cached.flags = FolderFlags(side, path);
    for (int k = 0; k < 2; ++k) {
        const std::vector<std::string>& prefixes = m_lists[side * 2 + k].selfPrefix;
        std::vector<unsigned>& candidates = cached.candidates[k];
        candidates.clear();
        // A path of the folder begins with the folder: a pattern stays in
        // when its beginning and the folder agree as far as both go.
        for (unsigned i = 0; i < prefixes.size(); ++i)
            if (BeginsWith(cached.folder, prefixes[i], std::min(prefixes[i].size(), last + 1))) candidates.push_back(i);
    }
    return &cached;
}

bool CScanFilters::ExcludedBy(int filters, const std::string& path) const
{
    const SFolderRules* rules = RulesOfFolder(filters / 2, path);
    // Without a folder only the path itself can match a folder pattern.
    const unsigned folderFlags = rules != nullptr ? rules->flags : FolderFlags(filters / 2, path);
    auto hit = [&](int list) {
        if (folderFlags & (1u << list)) return true;
        const std::vector<std::string>& self = m_lists[list].self;
        if (rules == nullptr) {
            for (const std::string& p : self)
                if (CFilterSet::MatchesPattern(p, path)) return true;
            return false;
        }
        for (unsigned i : rules->candidates[list - filters])
            if (CFilterSet::MatchesPattern(self[i], path)) return true;
        return false;
    };
    return hit(filters) && !hit(filters + 1);
}

const char* CScanFilters::Excludes(const std::string& scannedPath, const std::string& recordedPath) const
{
    if (!m_lists[kBuiltInFilters].folders.empty() && ExcludedBy(kBuiltInFilters, scannedPath)) return kBuiltInRule;
    if (!m_lists[kSubclientFilters].folders.empty() && ExcludedBy(kSubclientFilters, recordedPath))
        return kSubclientRule;
    return nullptr;
}
