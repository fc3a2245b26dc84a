#include "ScanFilters.h"

#include "config/Installation.h"
#include "config/PlatformInfo.h"
#include "filters/BuiltInFilterManager.h"
#include "filters/SystemFilterEnumerator.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <string_view>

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
        IndexSelf(m_lists[list], m_lists[list].self.size() - 1);
    }
    m_lists[list].folders.push_back(foldersOnly ? pattern.substr(0, pattern.size() - 1) : pattern);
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
    for (int list = side * 2; list < side * 2 + 2; ++list)
        for (const std::string& p : m_lists[list].folders)
            if (CFilterSet::MatchesPattern(p, folder)) {
                flags |= 1u << list;
                break;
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
        std::vector<SLevel> levels;
    };
    thread_local SChain t_chains[2];
    SChain& chain = t_chains[side];
    if (chain.owner != m_id) {
        chain.owner = m_id;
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

namespace {

// The text every path a pattern matches starts with: the pattern up to its
// first "*", "?" or "[", less a "/" that stands before a "*" (the "/**" that
// may match no folder at all).
std::string_view LiteralStart(const std::string& pattern)
{
    size_t n = 0;
    while (n < pattern.size() && pattern[n] != '*' && pattern[n] != '?' && pattern[n] != '[') ++n;
    if (n > 0 && n < pattern.size() && pattern[n - 1] == '/' && pattern[n] == '*') --n;
    return std::string_view(pattern.data(), n);
}

// The first name of an absolute path or literal start: the text after the
// leading "/" up to the next "/". complete tells whether the name ended
// there: a "/" follows, or the text ends where the name must end.
std::string_view FirstName(std::string_view text, bool wholeText, bool& complete)
{
    complete = false;
    if (text.empty() || text[0] != '/') return std::string_view();
    const size_t slash = text.find('/', 1);
    complete = slash != std::string_view::npos || wholeText;
    return text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
}

// Where name stands, or would stand, in the sorted first names.
template <typename Names>
auto FirstNameAt(Names& names, std::string_view name) -> decltype(names.begin())
{
    return std::lower_bound(names.begin(), names.end(), name,
                            [](const std::pair<std::string, std::vector<size_t> >& entry, std::string_view key) {
                                return std::string_view(entry.first) < key;
                            });
}

} // namespace

void CScanFilters::IndexSelf(SPatterns& patterns, size_t index)
{
    const std::string& pattern = patterns.self[index];
    const std::string_view start = LiteralStart(pattern);
    bool complete = false;
    // After a literal start that ends before "/": the name ends there too.
    const bool ends = start.size() == pattern.size() || pattern[start.size()] == '/';
    const std::string_view name = FirstName(start, ends, complete);
    if (!complete) {
        patterns.general.push_back(index);
        return;
    }
    auto& names = patterns.byFirstName;
    auto at = FirstNameAt(names, name);
    if (at == names.end() || at->first != name) at = names.insert(at, std::make_pair(std::string(name), std::vector<size_t>()));
    at->second.push_back(index);
}

bool CScanFilters::MatchesSelf(const SPatterns& patterns, const std::string& path) const
{
    for (size_t i : patterns.general)
        if (CFilterSet::MatchesPattern(patterns.self[i], path)) return true;
    if (patterns.byFirstName.empty()) return false;
    bool complete = false;
    const std::string_view name = FirstName(path, true, complete);
    if (!complete) return false;
    const auto& names = patterns.byFirstName;
    auto at = FirstNameAt(names, name);
    if (at == names.end() || at->first != name) return false;
    for (size_t i : at->second)
        if (CFilterSet::MatchesPattern(patterns.self[i], path)) return true;
    return false;
}

bool CScanFilters::ExcludedBy(int filters, const std::string& path, unsigned folderFlags) const
{
    auto hit = [&](int list) {
        if (folderFlags & (1u << list)) return true;
        return MatchesSelf(m_lists[list], path);
    };
    return hit(filters) && !hit(filters + 1);
}

const char* CScanFilters::Excludes(const std::string& scannedPath, const std::string& recordedPath) const
{
    if (!m_lists[kBuiltInFilters].folders.empty() &&
        ExcludedBy(kBuiltInFilters, scannedPath, FolderFlags(0, scannedPath)))
        return kBuiltInRule;
    if (!m_lists[kSubclientFilters].folders.empty() &&
        ExcludedBy(kSubclientFilters, recordedPath, FolderFlags(1, recordedPath)))
        return kSubclientRule;
    return nullptr;
}
