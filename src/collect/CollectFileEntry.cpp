#include "collect/CollectFileEntry.h"

CCollectFileEntry::CCollectFileEntry(const std::string& fullPath, const FXCodeLocation& location,
                                     const std::string& reason, bool notCounted)
    : m_fullPath(fullPath), m_reason(reason), m_notCounted(notCounted), m_location(location), m_stripLevel(0),
      m_adhoc(false), m_hideInBrowse(false)
{
}

CCollectFileEntry::~CCollectFileEntry() {}
