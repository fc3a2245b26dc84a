// File types as the central server defines them: each a name and the
// file-name patterns that make it up. Plain records; the subclient
// configuration loader fills them and the content preprocessor reads them.
#pragma once

#include "content/ContentItem.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

// One file type: one content item per pattern, the pattern as its content.
class CExtensionGroupingInfo {
public:
    explicit CExtensionGroupingInfo(const std::string& fileType);
    ~CExtensionGroupingInfo();

    std::string m_fileType;
    CContentItemList m_extensions;
};
typedef boost::shared_ptr<CExtensionGroupingInfo> CExtensionGroupingInfoPtr;

// All file types of a subclient by exact, case-sensitive name; a later record
// for a name replaces the earlier one.
class CExtensionGroupings {
public:
    CExtensionGroupings();
    ~CExtensionGroupings();

    std::map<std::string, CExtensionGroupingInfoPtr> m_groupings;
};
typedef boost::shared_ptr<CExtensionGroupings> CExtensionGroupingsPtr;
