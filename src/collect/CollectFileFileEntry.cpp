/*
 * Builds file entries in two forms that differ in whether a size is known; neither has a checksum
 * until SetCheckSum is called.
 */
#include "collect/CollectFileFileEntry.h"

#include <utility>

CCollectFileFileEntry::CCollectFileFileEntry(std::string fullPath, const FXCodeLocation& location, std::string reason,
                                             bool notCounted)
    : CCollectFileEntry(std::move(fullPath), location, std::move(reason), notCounted), m_size(0), m_sizeValid(false), m_checkSumValid(false)
{
}

// The trim works on m_fullPath because fullPath has already been moved from. "/a/b/" becomes
// "/a/b", and "/" becomes empty.
CCollectFileFileEntry::CCollectFileFileEntry(std::string fullPath, const FXCodeLocation& location, std::string reason,
                                             uint64_t size)
    : CCollectFileEntry(std::move(fullPath), location, std::move(reason), false), m_size(size), m_sizeValid(true), m_checkSumValid(false)
{
    // FXPath::RemoveTrailingDelimiter in place (one "/" goes): this runs for
    // every file of a scan.
    if (!m_fullPath.empty() && m_fullPath.back() == '/') m_fullPath.pop_back();
}

CCollectFileFileEntry::~CCollectFileFileEntry() {}
