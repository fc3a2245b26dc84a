// One difference that a true-up comparison reports: a new, changed or
// deleted item or a deleted folder. A new object per difference; once handed
// to the caller's callback it is the caller's to keep.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CTrueUpDifferenceItem {
public:
    CTrueUpDifferenceItem() : m_bIsDeleted(false), m_nSize(0), m_bIsFolder(false), m_nCollectField(0), m_bIsACLOnly(false)
    {
    }
    virtual ~CTrueUpDifferenceItem() {}

    // The full path of the item or folder.
    std::string m_strPath;
    // Why it is a difference; filled only when the options ask for it.
    std::string m_strReason;
    // A deleted item or folder.
    bool m_bIsDeleted;
    // The current size (new and changed items); 0 for deletions.
    uint64_t m_nSize;
    // Only a deleted folder.
    bool m_bIsFolder;
    // The current item's collect field (new and changed items).
    int m_nCollectField;
    // Only the item's security information changed (changed items).
    bool m_bIsACLOnly;
};
typedef boost::shared_ptr<CTrueUpDifferenceItem> CTrueUpDifferenceItemPtr;
