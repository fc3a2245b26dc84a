// The fetch and decode steps behind CSubclientConfiguration.
#pragma once

#include "content/ExtensionGroupings.h"
#include "content/SubclientInfo.h"
#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

class ApplicationId;
class Subclient;

// The members are public because CSubclientConfiguration writes the query time and hands out the
// results directly.
class CSubclientConfigurationPrivate {
public:
    CZuError GetRawContent(ApplicationId& applicationId, Subclient* subclient, bool flag);
    CZuError GetRawNewContentSinceLastBackup(Subclient* subclient);
    // Needs a stored record for the subclient, so GetRawContent has to succeed first.
    CZuError GetRawFilterItems(Subclient* subclient, int filterType);

    CZuError DecodeExtensionGrouping(const std::string& reply);
    CZuError DecodeBackupsetContent(const std::string& reply);
    CZuError DecodeNewContentSinceLastBackup(const std::string& reply);

    // Read by all three fetch steps, so set it before the first.
    CTimeStamp m_queryTime;
    boost::shared_ptr<CExtensionGroupings> m_ptrExtensionGroupings;
    // Keyed by subclient id; stored records are non-null.
    std::map<uint32_t, CSubclientInfoPtr> m_subclients;
    CContentItemList m_newContentSinceLastBackup;
};
