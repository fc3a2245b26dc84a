// Caché content of a backup: from the records of a machine's Caché
// instances, the physical paths to back up (installation directory, WIJ
// path, journal and database directories) and, for any file below one of
// them, the logical path a restore finds it under: "/%CACHEDB%/<instance>/
// <kind>/<leaf>/..." with the kinds INSTALL, WIJ, JOURNAL and DB.
//
// The object is a message: its instance list (field 1, a list of
// FileScan::CacheDBSingleInstance) is its persistent state, which a resource
// file carries to another process (8 bytes of the XML text's length, in the
// machine's byte order, then the text). The physical-to-logical map is
// derived from the list whenever it is set or loaded.
//
// One object serves one thread at a time; the moniker tests are pure.
#pragma once

#include "foundation/ZuError.h"
#include "messages/CacheDBMessages.h"
#include "messages/NMessageBase.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class CacheDBMgr : public CNMessageBase {
public:
    // The identity of this library's own message: no platform message has it.
    enum { MESSAGE_FAMILY = 0x4653, MESSAGE_TYPE = 1 };
    enum { FIELD_INSTANCES = 1 };
    // The longest XML text a resource file holds.
    static constexpr size_t kMaxResourceText = 0x100000;

    CacheDBMgr();

    // "%CACHEDB%" (all Caché content), "%CACHEDB%/<instance>" or
    // "%CACHEDB/<instance>%", any case, after any number of leading "/".
    static bool IsCacheDBMoniker(const std::string& text);
    // The instance a moniker names; empty for "%CACHEDB%" and for no moniker.
    static std::string GetCacheDBMonikerInstanceName(const std::string& text);

    // Stores the list (in the caller's order) and rebuilds the map.
    CZuError SetCacheDBInstances(const std::vector<FileScan::CacheDBSingleInstance>& instances);
    // Integer error 1 while no list was set or loaded.
    CZuError GetCacheDBInstances(std::vector<FileScan::CacheDBSingleInstance>& instances) const;

    // Replaces the file at the path with the instance list: written to a
    // temporary file beside it, synced and renamed over it, so a reader
    // finds the old list or the new one, and a failed write leaves the old
    // file whole. A text longer than kMaxResourceText is refused.
    CZuError WriteCacheDBResourceFile(const std::string& path) const;
    // Loads the instance list from such a file and rebuilds the map. A stored
    // length of 0 or above kMaxResourceText is refused before anything is
    // allocated; a file shorter than its length field or its text fails.
    CZuError ReadCacheDBResourceFile(const std::string& path);

    // The nearest mapped folder of a physical path (the path itself, then
    // each ancestor up to "/") and its logical path. Integer error 1 when
    // none is mapped.
    CZuError GetSourceAndLogicalBaseFromSourcePath(const std::string& sourcePath, std::string& sourceBase,
                                                   std::string& logicalBase) const;
    // The logical path of a physical one ("/" stays "/"); logicalPath is
    // unchanged on failure.
    CZuError MakeLogicalPathFromSourcePath(const std::string& sourcePath, std::string& logicalPath) const;

    // The physical paths, in byte order: all of them, or those whose kind is
    // in the selection ("EVERYTHING" selects every kind).
    CZuError GetContent(std::vector<std::string>& content) const;
    CZuError GetContent(std::vector<std::string>& content, const std::set<std::string>& selection) const;
    // A copy of the whole physical-to-logical map.
    CZuError GetContent(std::map<std::string, std::string>& contentMap) const;
    // Rebuilds the map from the instance list; a journal or database text
    // without "name=directory" ends it with the entries made before.
    CZuError GetContentWorker();

private:
    std::map<std::string, std::string> m_contentMap; // physical -> logical, without "/%CACHEDB%"
};
