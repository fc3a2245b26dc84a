// What the central management server holds about one subclient and its
// backup set: the content paths of every subclient of the set, the extension
// groupings, the items added to the subclient's content since a query time
// and the subclient's four raw filter lists, each turned into content items.
//
// A calling process sets the query time, calls Load and hands the extension
// groupings to the content preprocessor. Load adds to what the object holds
// and clears nothing: a second Load replaces subclient records by id, filter
// lists by type and the groupings as a whole, and appends the new content
// once more. What an earlier step of Load stored stays when a later one fails.
//
// Threads: none of its own; one object must not be used by two threads at
// once.
#pragma once

#include "content/ExtensionGroupings.h"
#include "content/SubclientInfo.h"
#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <map>

class ApplicationId;
class Subclient;
class CSubclientConfigurationPrivate;

class CSubclientConfiguration {
public:
    CSubclientConfiguration();
    virtual ~CSubclientConfiguration();

    CZuError SetQueryTime(CTimeStamp queryTime);
    // The start of the subclient's last backup becomes the query time
    // (0 seconds: a clear time); on failure the query time is unchanged.
    CZuError SetLastBackupTimeAsQueryTime(Subclient* subclient);
    // Fetches and decodes the backup set's content and groupings, the new
    // content and the filter types 2, 4, 3 and 5, stopping at the first
    // failure. The flag goes unchanged to the backup-set content request. A
    // subclient that is no file-system configuration (SubclientConf) loads
    // nothing and succeeds.
    virtual CZuError Load(ApplicationId& applicationId, Subclient* subclient, bool flag);
    // Null until an extension-grouping reply was decoded in full; the object
    // outlives the configuration in its holders.
    boost::shared_ptr<CExtensionGroupings> GetExtensionGroupings();

    // What Load stored.
    CTimeStamp GetQueryTime() const;
    const std::map<uint32_t, CSubclientInfoPtr>& GetSubclients() const;
    const CContentItemList& GetNewContentSinceLastBackup() const;

private:
    boost::shared_ptr<CSubclientConfigurationPrivate> m_ptrPrivate;
};
