// The state of a write buffer: one buffered folder with the decision point
// that made it so and its record, and the items added to it since the last
// flush, in name order.
#pragma once

#include "flatindex/PathCacheFlatFileIndex.h"

#include <string>

class CPathCacheFlatFileIndexBufferPrivate {
public:
    // More waiting items than this make the next addition flush first.
    static const size_t kFlushThreshold = 10000;

    explicit CPathCacheFlatFileIndexBufferPrivate(const CPathCacheFlatFileIndexPtr& index);
    ~CPathCacheFlatFileIndexBufferPrivate() {}

    // Writes the buffered folder and its items; the folder stays buffered.
    CZuError FlushBuffer();
    CZuError SetBufferedFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason);
    CZuError SetBufferedFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                               const FVBasePtr& info);
    CZuError ClearBufferedFolder();
    // Before an item of the folder is buffered.
    CZuError CheckBufferedFolder(const std::string& folder, const std::string& item, const FXCodeLocation& location,
                                 const std::string& reason, const FVBasePtr& info);
    // Before the folder is removed from the index.
    CZuError CheckNotBufferedFolderOrDescendant(const std::string& folder);

    CPathCacheFlatFileIndexPtr m_ptrIndex;
    CAncestorItemInfoFactoryPtr m_ptrAncestorItemInfoFactory;
    std::string m_strBufferedFolder;
    FXCodeLocation m_oBufferedFolderLocation;
    std::string m_strBufferedFolderReason;
    FVBasePtr m_ptrBufferedFolderInfo;
    bool m_bBufferedFolderWritten;
    FlatFileIndexFileItemMap m_mapBufferedItems;
};
