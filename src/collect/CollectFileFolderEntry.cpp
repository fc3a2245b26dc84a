#include "collect/CollectFileFolderEntry.h"

#include "foundation/FXPath.h"

CCollectFileFolderEntry::CCollectFileFolderEntry(const std::string& fullPath, const FXCodeLocation& location,
                                                 const std::string& reason, bool notCounted)
    : CCollectFileEntry(fullPath, location, reason, notCounted), m_skipFolderFromCollect(false)
{
    FXPath::AppendTrailingDelimiter(m_fullPath).IgnoreError(); // joining texts cannot fail
}

CCollectFileFolderEntry::~CCollectFileFolderEntry() {}
