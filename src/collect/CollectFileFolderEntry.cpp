#include "collect/CollectFileFolderEntry.h"

#include <utility>

CCollectFileFolderEntry::CCollectFileFolderEntry(std::string fullPath, const FXCodeLocation& location, std::string reason,
                                                 bool notCounted)
    : CCollectFileEntry(std::move(fullPath), location, std::move(reason), notCounted), m_skipFolderFromCollect(false)
{
    // FXPath::AppendTrailingDelimiter in place ("" becomes "/"): the writer
    // makes one of these for every ancestor folder it adds.
    if (m_fullPath.empty() || m_fullPath.back() != '/') m_fullPath.push_back('/');
}

CCollectFileFolderEntry::~CCollectFileFolderEntry() {}
