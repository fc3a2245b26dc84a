// What a job leaves out of its backup, and by which rule.
//
// Two lists, each with its own exceptions, kept apart:
//   built-in: the system filter enumerator's nine filters under the job's
//     built-in filter options, over an installation that the road describes
//     from what it knows of itself (its client, its job-results folder), so
//     that its own job results are never backed up;
//   subclient: the subclient's folder filters with their exceptions, and its
//     file filters with theirs, each pair applied to its own kind of item: a
//     folder filter leaves out a folder and what lies below it, a file
//     filter only a non-folder item that it names itself (so "*.gz" never
//     leaves out a folder "box.gz", nor what is in it).
// An exception takes an item back only out of its own list: a subclient
// exception never brings the road's job results (or /proc) back in, and a
// folder exception never brings back a file that a file filter names.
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
    // The subclient's folder filters and their exceptions, its file filters
    // and theirs, as its configuration names them. A pattern without "/" is
    // a name at any depth.
    CZuError AddSubclientFilters(const std::vector<std::string>& folderFilters,
                                 const std::vector<std::string>& folderExceptions,
                                 const std::vector<std::string>& fileFilters = {},
                                 const std::vector<std::string>& fileExceptions = {});

    // Null when the item stays in; else the rule that leaves it out:
    // "built-in filter" or "subclient filter". The built-in lists are asked
    // of the scanned path, the subclient's of the path the job records (a
    // proxied job's host path); folder says which of the subclient's lists
    // the item itself is asked of (its folders are always asked of the
    // folder lists).
    const char* Excludes(const std::string& scannedPath, const std::string& recordedPath, bool folder) const;

    const RawFileNameFilterSet& BuiltInFilters() const { return m_builtInFilters; }
    const RawFileNameFilterSet& BuiltInExceptions() const { return m_builtInExceptions; }
    size_t SubclientPatternCount() const { return m_subclientPatterns; }

private:
    // The six lists, in three sides of a filter list and its exceptions:
    // built-in (asked of the scanned path), the subclient's folder lists and
    // its file lists (of the recorded path).
    enum {
        kBuiltInFilters,
        kBuiltInExceptions,
        kFolderFilters,
        kFolderExceptions,
        kFileFilters,
        kFileExceptions,
        kLists
    };
    enum { kSides = kLists / 2 };
    // A list as the scan engine's filter set reads it: a pattern matches an
    // item itself, or one of its folders (the folders-only patterns, those
    // ending in "/", only the folders).
    struct SPatterns {
        std::vector<std::string> self;
        // Of each self pattern, the text every path it matches begins with.
        std::vector<std::string> selfPrefix;
        std::vector<std::string> folders;
        // Of each folders pattern, likewise: a folder that does not begin
        // with it is not asked.
        std::vector<std::string> folderPrefix;
    };
    CZuError Add(int list, const std::string& pattern);
    // Whether the side of these filters leaves the path out, asking its
    // patterns of the item itself (self) and of the folders above it
    // (folders).
    bool ExcludedBy(int filters, const std::string& path, bool self, bool folders) const;
    // One folder of the path a scanner thread looks at, for one side.
    struct SLevel {
        std::string folder; // without a trailing "/"
        unsigned flags = 0; // bit n: a pattern of list n matches this folder or one above it
        // Of the side's filters (0, 1) and exceptions (2, 3), the self (0, 2)
        // and folders (1, 3) patterns whose beginning agrees with the folder
        // as far as both go: only these can match it or anything below it,
        // so a folder's patterns are picked from those of its parent.
        std::vector<unsigned> live[4];
    };
    // The folders above the path a thread looked at last: a path shares the
    // leading ones with it, the others are made again.
    struct SChain {
        unsigned long long owner = 0;
        unsigned long long generation = 0; // of the owner's lists when made
        std::vector<SLevel> levels; // those from depth on are spares, kept for their buffers
        size_t depth = 0;
    };
    // What the rules of one side make of a folder, for the items directly in
    // it: the bits of its level and the candidates (below).
    struct SFolderRules {
        unsigned long long owner = 0;
        unsigned long long generation = 0; // of the owner's lists when made
        std::string folder; // with its trailing "/"
        unsigned flags = 0;
        // The self patterns of the side's filters and exceptions that may
        // match an item of the folder: those whose beginning the folder does
        // not already rule out.
        std::vector<unsigned> candidates[2];
    };
    // The rules of the path's folder. Each scanner thread keeps those of its
    // last folder for each side, so that a folder's items, which the scanner
    // hands over one after another, are looked up once; null for a path
    // without "/" (no folder to tell by: every pattern is asked).
    const SFolderRules* RulesOfFolder(int side, const std::string& path) const;
    // The level of the folder that ends before path[last] (last > 0), made
    // with those above it as needed; the thread's chain holds it.
    const SLevel& FolderLevel(int side, const std::string& path, size_t last) const;
    void MakeLevel(int side, const SLevel* parent, SLevel& level) const;

    RawFileNameFilterSet m_builtInFilters;
    RawFileNameFilterSet m_builtInExceptions;
    SPatterns m_lists[kLists];
    size_t m_subclientPatterns = 0;
    const unsigned long long m_id; // tells one object's cached folders from another's
    unsigned long long m_generation = 0; // grows with every pattern added: cached folders are then stale
    static std::atomic<unsigned long long> s_nextId;
};
