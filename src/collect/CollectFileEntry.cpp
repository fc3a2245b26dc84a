/*
 * Sets up the state that file and folder entries share.
 */
#include "collect/CollectFileEntry.h"

#include <utility>

CCollectFileEntry::CCollectFileEntry(std::string&& fullPath, const FXCodeLocation& location, std::string&& reason,
                                     bool notCounted)
    : m_fullPath(std::move(fullPath)), m_reason(std::move(reason)), m_notCounted(notCounted), m_location(location), m_stripLevel(0),
      m_adhoc(false), m_hideInBrowse(false)
{
}

// Pure virtual, but the derived destructors call it, so it needs a body.
CCollectFileEntry::~CCollectFileEntry() {}
