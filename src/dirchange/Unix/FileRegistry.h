// One folder's segments of one directory-change file, for the symbolic-link
// directory change: the byte ranges that hold the folder's file lines. A name
// is looked up by rereading the segments into a name cache that the whole
// process shares and that holds the names of one folder at a time.
//
// The name cache (owner and names) is guarded by its own lock, so
// trackers on several scan threads may ask at once; each question then
// reloads the names of its own folder when another folder owns the cache. The
// segments of one registry are not guarded: a registry belongs to one tracker,
// which is used by one thread at a time.
#pragma once

#include "dirchange/Unix/Distance.h"
#include "dirchange/Unix/SymLinkItemInfo.h"
#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "pathcache/PathCacheCommon.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class FileRegistry {
public:
    // The end of a segment that was started and not closed yet: it reaches
    // to the next folder line or the end of the file.
    static const uint64_t kOpenSegmentEnd = UINT64_MAX;

    FileRegistry() : m_packedCount(0) {}
    // A registry that owns the name cache clears it.
    virtual ~FileRegistry();
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    // Starts an open segment at offset.
    void startSegment(int64_t offset);
    // Ends the open segment at offset; nothing when no segment is open. Packs
    // when more than 1,024 segments were added since the last pack.
    void closeSegment(int64_t offset);
    // Sorts the segments by start and merges each with the followers that
    // start exactly where it ends.
    void pack();

    // With isDirChangeFile, PATHCACHE_RESULT_SELF when the name stands among
    // the folder's file lines of fileInfo's file (compared as written, no
    // unescaping), else NONE; a load that fails answers SELF and leaves the
    // cache without owner. A collect file cannot be searched: SELF.
    virtual EPathCacheResult search(const std::string& name, bool isDirChangeFile, const SymLinkItemInfo& fileInfo);

    // Empties the name cache and leaves it without owner.
    static void clearCache();
    // Makes this registry the cache's owner and reads its segments' names.
    CZuError loadCahce(const SymLinkItemInfo& fileInfo);

    const std::vector<distance_t>& GetSegments() const { return m_segments; }
    // For tests: the names cached and whether this registry owns them.
    static std::set<std::string> GetCachedNames();
    bool OwnsCache() const;

private:
    std::vector<distance_t> m_segments;
    size_t m_packedCount;

    // The process-wide name cache; made on first use and never destroyed, so
    // a registry released during static destruction still finds it.
    struct NameCache {
        FXMutex lock;
        FileRegistry* ownerObject = nullptr; // guarded by lock
        std::set<std::string> ownerData;     // guarded by lock
    };
    static NameCache& Cache();
    CZuError LoadLocked(NameCache& cache, const SymLinkItemInfo& fileInfo);
};
