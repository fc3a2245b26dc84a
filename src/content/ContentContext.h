// The expansion flags that travel with a content item to the process that
// receives the expanded lists. This library sets and copies them; it never
// reads them.
#pragma once

#include "foundation/SerializedContext.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CContentContext : public CSerializedContext {
public:
    CContentContext();
    // A copy of the pointed-to context; the pointer must be present.
    explicit CContentContext(const boost::shared_ptr<CContentContext>& other);
    ~CContentContext() override;

    void SetWildcardMoniker(bool value) { m_wildcardMoniker = value; }
    void SetAllowRootWildcards(bool value) { m_allowRootWildcards = value; }
    void SetSyncFolderId(unsigned long value) { m_syncFolderId = value; }
    void SetVolumeLetterWildCard(bool value) { m_volumeLetterWildCard = value; }

    bool IsWildcardMoniker() const { return m_wildcardMoniker; }
    bool IsAllowRootWildcards() const { return m_allowRootWildcards; }
    unsigned long GetSyncFolderId() const { return m_syncFolderId; }
    bool IsVolumeLetterWildCard() const { return m_volumeLetterWildCard; }

    // "WFID=<sync folder id>"; the flags are not part of the text.
    std::string AsSerialized() const override;

private:
    bool m_wildcardMoniker;
    bool m_allowRootWildcards;
    unsigned long m_syncFolderId;
    bool m_volumeLetterWildCard;
};
typedef boost::shared_ptr<CContentContext> CContentContextPtr;
