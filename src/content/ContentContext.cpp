/*
 * Builds contexts with every flag off and folder id 0, or by copying another context's four
 * values, so that changing the copy leaves its source alone, and writes the id as text.
 */
#include "content/ContentContext.h"

#include "foundation/FXString.h"

CContentContext::CContentContext()
    : m_wildcardMoniker(false), m_allowRootWildcards(false), m_syncFolderId(0), m_volumeLetterWildCard(false)
{
}

CContentContext::CContentContext(const boost::shared_ptr<CContentContext>& other)
    : m_wildcardMoniker(other->m_wildcardMoniker), m_allowRootWildcards(other->m_allowRootWildcards),
      m_syncFolderId(other->m_syncFolderId), m_volumeLetterWildCard(other->m_volumeLetterWildCard)
{
}

CContentContext::~CContentContext() {}

std::string CContentContext::AsSerialized() const { return FXString::Format("WFID=%lu", m_syncFolderId); }
