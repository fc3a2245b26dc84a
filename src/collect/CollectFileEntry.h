// One item (file or folder) for which the collect-file writer writes one line.
// A plain value record: copied freely, no lock, no checks beyond the validity
// tests below. Only the two derived records can be made.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class CCollectFileEntry {
public:
    virtual ~CCollectFileEntry() = 0;

    // The path as it goes into the line (unescaped); a folder's ends in "/".
    const std::string& GetFullPath() const { return m_fullPath; }
    // Why the item is collected (free text; "Ancestor" for folders the writer adds).
    const std::string& GetReason() const { return m_reason; }
    // The code that made the entry.
    const FXCodeLocation& GetCodeLocation() const { return m_location; }

    // Listed but left out of the job's totals.
    bool IsNotCounted() const { return m_notCounted; }
    void SetNotCounted(bool notCounted) { m_notCounted = notCounted; }

    // Leading path components that the consumer strips; 0 means none.
    unsigned int GetStripLevel() const { return m_stripLevel; }
    void SetStripLevel(unsigned int level) { m_stripLevel = level; }
    bool IsStripLevelValid() const { return m_stripLevel != 0; }

    // The path under which the item is presented instead of its own; empty for none.
    const std::string& GetPseudoPath() const { return m_pseudoPath; }
    void SetPseudoPath(const std::string& path) { m_pseudoPath = path; }
    bool IsPseudoPathValid() const { return !m_pseudoPath.empty(); }

    // Added outside the configured content.
    bool IsAdhocItem() const { return m_adhoc; }
    void SetAdhocItem(bool adhoc) { m_adhoc = adhoc; }

    bool IsTzHdrHideInBrowse() const { return m_hideInBrowse; }
    void SetTzHdrHideInBrowse(bool hide) { m_hideInBrowse = hide; }

protected:
    // The derived records take the texts by value and move them on here.
    CCollectFileEntry(std::string&& fullPath, const FXCodeLocation& location, std::string&& reason, bool notCounted);
    CCollectFileEntry(const CCollectFileEntry&) = default;
    CCollectFileEntry& operator=(const CCollectFileEntry&) = default;

    std::string m_fullPath;

private:
    std::string m_reason;
    bool m_notCounted;
    FXCodeLocation m_location;
    unsigned int m_stripLevel;
    std::string m_pseudoPath;
    bool m_adhoc;
    bool m_hideInBrowse;
};
