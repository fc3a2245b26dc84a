// What a job leaves out of its backup, and by which rule.
//
// Two lists, each with its own exceptions, kept apart:
//   built-in: the system filter enumerator's nine filters under the job's
//     built-in filter options, over an installation that the road describes
//     from what it knows of itself (its client, its job-results folder), so
//     that its own job results are never backed up;
//   subclient: the subclient's filters (folders and files) and its
//     exceptions to them.
// An exception takes an item back only out of its own list: a subclient
// exception never brings the road's job results (or /proc) back in.
//
// Filled once before the scan, then only read: Excludes may run on every
// scanner worker at once.
#pragma once

#include "foundation/ZuError.h"
#include "scanengine/FilterTerm.h"

#include <atomic>
#include <string>
#include <vector>

// Who the road is, for the built-in filters.
struct SRoadInstallation {
    std::string client;         // this machine's client name
    std::string jobResultsDir;  // the job-results folder, as an absolute real path
    std::string jobDir;         // the current job's folder below it
    bool full = true;           // the job's backup level is full
    std::vector<std::string> builtInFilterOptions; // "-Name" / "+Name"
};

class CScanFilters {
public:
    // The instance the road describes itself as in the installation model.
    static const char* const RoadInstance; // "MainRoad"

    CScanFilters();

    // Adds the road's instance (and its client's job-results folder and focus
    // client, where the settings do not name one) to the installation model,
    // then runs the built-in filters.
    CZuError BuildBuiltIn(const SRoadInstallation& road);
    // The subclient's filters and exceptions as its configuration names
    // them. A pattern without "/" is a name at any depth.
    CZuError AddSubclientFilters(const std::vector<std::string>& filters, const std::vector<std::string>& exceptions);

    // Null when the item stays in; else the rule that leaves it out:
    // "built-in filter" or "subclient filter". The built-in lists are asked
    // of the scanned path, the subclient's of the path the job records (a
    // proxied job's host path).
    const char* Excludes(const std::string& scannedPath, const std::string& recordedPath) const;

    const RawFileNameFilterSet& BuiltInFilters() const { return m_builtInFilters; }
    const RawFileNameFilterSet& BuiltInExceptions() const { return m_builtInExceptions; }
    size_t SubclientPatternCount() const { return m_subclientPatterns; }

private:
    // The four lists: built-in filters and exceptions (asked of the scanned
    // path), the subclient's filters and exceptions (of the recorded path).
    enum { kBuiltInFilters, kBuiltInExceptions, kSubclientFilters, kSubclientExceptions, kLists };
    // A list as the scan engine's filter set reads it: a pattern matches an
    // item itself, or one of its folders (the folders-only patterns, those
    // ending in "/", only the folders).
    struct SPatterns {
        std::vector<std::string> self;
        // Of each self pattern, the text every path it matches begins with.
        std::vector<std::string> selfPrefix;
        std::vector<std::string> folders;
        // The self patterns by the first folder of the paths they can match:
        // a pattern whose text starts with "/", a whole name and "/" (or is
        // that much literally) matches only paths below that name, so a path
        // is matched only against its own first name's patterns and those
        // that start otherwise (general). Indices into self.
        std::vector<std::pair<std::string, std::vector<size_t> > > byFirstName; // sorted by name
        std::vector<size_t> general;
    };
    static void IndexSelf(SPatterns& patterns, size_t index);
    bool MatchesSelf(const SPatterns& patterns, const std::string& path) const;
    CZuError Add(int list, const std::string& pattern);
    bool ExcludedBy(int filters, const std::string& path, unsigned folderFlags) const;
    // The self patterns of list n that may match an item of the path's folder:
    // those whose beginning the folder does not already rule out. Each
    // scanner thread keeps them for its last folder, so that the items of a
    // folder are matched only against these.
    const std::vector<unsigned>* SelfCandidates(int side, const std::string& path) const;
    // Bit n: a pattern of list n matches one of the path's folders. Each
    // scanner thread keeps the folders of its last path with their bits, so
    // that the folders are matched once, not once for each of their items.
    unsigned FolderFlags(int side, const std::string& path) const;
    unsigned MatchFolder(int side, const std::string& folder) const;

    RawFileNameFilterSet m_builtInFilters;
    RawFileNameFilterSet m_builtInExceptions;
    SPatterns m_lists[kLists];
    size_t m_subclientPatterns = 0;
    const unsigned long long m_id; // tells one object's cached folders from another's
    static std::atomic<unsigned long long> s_nextId;
};
