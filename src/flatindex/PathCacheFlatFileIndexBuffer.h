// A write buffer in front of a flat-file index: items reported one at a
// time are gathered per folder (the buffered folder) and handed to the
// index's AddCurrentFolder in one call, so that the current backing file
// gets one block per folder. A block is written when another folder becomes
// the buffered one, before an item arrives while more than 10,000 wait, before
// a folder at or above the buffered one is removed, on FlushBuffer and at
// destruction.
//
// Every addition carries a decision point (code location and reason); the
// first addition of a name since the last flush wins.
//
// One caller thread at a time: the buffer has no lock (the index's
// operations take the index's own). Destruction writes what is left and
// only logs a failure: a caller that must know calls FlushBuffer itself.
#pragma once

#include "flatindex/PathCacheFlatFileIndex.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CPathCacheFlatFileIndexBufferPrivate;

class CPathCacheFlatFileIndexBuffer {
public:
    explicit CPathCacheFlatFileIndexBuffer(const CPathCacheFlatFileIndexPtr& index);
    ~CPathCacheFlatFileIndexBuffer();
    CPathCacheFlatFileIndexBuffer(const CPathCacheFlatFileIndexBuffer&) = delete;
    CPathCacheFlatFileIndexBuffer& operator=(const CPathCacheFlatFileIndexBuffer&) = delete;

    // The index's current backing file, "" without an index.
    std::string GetCurrentBackingFilePath() const;
    CZuError FlushBuffer();

    // A path without a parent folder is refused with Win32 87: it would
    // otherwise be written as an item of the next folder.
    CZuError AddFile(const std::string& path, const FXCodeLocation& location, const std::string& reason);
    CZuError AddFile(const std::string& path, const FXCodeLocation& location, const std::string& reason, FVBasePtr info);
    CZuError AddFolder(const std::string& path, const FXCodeLocation& location, const std::string& reason);
    CZuError AddFolder(const std::string& path, const FXCodeLocation& location, const std::string& reason,
                       FVBasePtr info);
    // Appended at once, before the items waiting (Win32 1168 without an index).
    CZuError RawWriteLine(const std::string& line);
    // A file of the current backing file is written again as deleted; one
    // that only waits here is dropped. info goes only to the ancestor factory.
    CZuError RemoveFile(const std::string& path, const FXCodeLocation& location, const std::string& reason);
    CZuError RemoveFile(const std::string& path, const FXCodeLocation& location, const std::string& reason,
                        FVBasePtr info);
    CZuError RenameFile(const std::string& from, const std::string& to, const FXCodeLocation& location,
                        const std::string& reason);
    CZuError RemoveFolder(const std::string& path, const FXCodeLocation& location, const std::string& reason);
    // Replaces the buffer's factory; the index's own stays.
    void SetAncestorItemInfoFactory(const CAncestorItemInfoFactoryPtr& factory);

private:
    boost::shared_ptr<CPathCacheFlatFileIndexBufferPrivate> m_ptrPrivate;
};
