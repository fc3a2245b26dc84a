// The state of a collect-file writer and the writing of single lines. Shared
// between the public writer and derived writers (GetPrivate); the output is
// closed when the last holder goes. Not thread-safe, like the writer.
#pragma once

#include "collect/BasicCollectFile.h"
#include "foundation/AutoOwners.h"
#include "foundation/TimeStamp.h"
#include "foundation/WorkFile.h"
#include "pathcache/PathCacheUnorderedT.h"

#include <memory>

typedef CPathCacheUnorderedT<unsigned int> CCollectPathCache;
typedef boost::shared_ptr<CCollectPathCache> CCollectPathCachePtr;

class CBasicCollectFilePrivate {
public:
    CBasicCollectFilePrivate();
    ~CBasicCollectFilePrivate();
    CBasicCollectFilePrivate(const CBasicCollectFilePrivate&) = delete;
    CBasicCollectFilePrivate& operator=(const CBasicCollectFilePrivate&) = delete;

    // Write one line each; the folder step works on its own copy.
    CZuError WriteEntry(CCollectFileFolderEntry entry, CCollectLineFormatter& formatter);
    CZuError WriteEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter);
    // Whether the formatter accepts the entry as the write step would give it.
    CZuError CheckEntry(const CCollectFileEntry& entry, CCollectLineFormatter& formatter) const;
    // The word that "PathsNotCounted" holds for the path itself, else 0.
    unsigned int GetSurfaceFlags(const std::string& path) const;
    // One write of the whole text; a stream that failed before fails again.
    CZuError WriteText(const std::string& text);
    // Whether "Paths" (or the delegate, with delegate paths on) has the folder.
    bool IsWritten(const std::string& path) const;
    // Records a written folder in "Paths" or through the delegate.
    CZuError RecordWritten(const std::string& path);
    bool IsTooLong(const std::string& path);

    std::string m_outputFilePath;
    // The line being written, kept so that its buffer serves every line.
    std::string m_line;
    // A folder known to be in "Paths" (the one IsWritten last found or was
    // told of by a search, or the one last recorded): entries come folder by
    // folder, and "Paths" never forgets a folder, so a repeat of it is
    // answered without a tree lookup.
    mutable std::string m_lastWritten;
    // The buffer of the ancestor walk (lent to one walk at a time).
    std::string m_ancestorPath;
    bool m_ancestorPathLent;
    FXWorkFile m_output; // written in place: appended to on a resumed scan
    CCollectPathCachePtr m_paths;
    CCollectPathCachePtr m_pathsNotCounted;
    // False until a word goes into "PathsNotCounted", so that writers without
    // surfaces or affinities skip its lookups.
    bool m_hasWords;
    bool m_isFullBackup;
    bool m_allowFolders;
    bool m_allowFoldersBelowSurface;
    bool m_addAncestorPaths;
    bool m_modifyMetadataForAncestor;
    uint64_t m_pathMaximumLength;
    CCheckIfAlreadyPresentPtr m_delegate;
    bool m_delegatePaths;
    long long m_countedFoldersWritten;
    long long m_countedFilesWritten;
    long long m_skippedLongPaths;
    std::unique_ptr<CTimeCounter> m_addFileCounter;
    std::unique_ptr<CTimeCounter> m_addFolderCounter;
    std::unique_ptr<CTimeCounter> m_isFolderAlreadyAddedCounter;
};
