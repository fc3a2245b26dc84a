/*
 * Sets the defaults of the preprocessor's options, replaces them with values from a settings
 * section, and makes the moniker resolver on first use. The preprocessor's stages read these
 * members directly, so a change counts from the next entry on.
 */
#include "content/ContentPreprocessorPrivate.h"

#include "config/PlatformInfo.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

CContentPreprocessorPrivate::CContentPreprocessorPrivate(CContentPreprocessor* owner, const std::string& name)
    : m_owner(owner), m_name(name), m_expandVirtualStore(CContentPreprocessor::EXPAND_VIRTUAL_STORE_ALL),
      m_userProfileFoldersDone(false), m_collectWellKnownFolderMonikers(false), m_disableAccountLookup(false),
      m_undesignatedScanItemsUseV9Syntax(true), m_clusterConfigured(false), m_backupClusteredSharedVolFromPhysicalNode(false),
      m_expandDeviceJunctionPoints(false), m_jobId(0)
{
}

CContentPreprocessorPrivate::~CContentPreprocessorPrivate() {}

CZuError CContentPreprocessorPrivate::SetOptionsFromRegistry(const std::string& section)
{
    unsigned int value = 0;
    m_collectWellKnownFolderMonikers = false;
    if (KXPlatformInfo::getNumber(section, "CollectWellKnownFolderMonikers", &value) != 0 && value == 1) {
        m_collectWellKnownFolderMonikers = true;
        KXLOG(0, "CollectWellKnownFolderMonikers=[%u]", 1u);
    }

    m_expandVirtualStore = CContentPreprocessor::EXPAND_VIRTUAL_STORE_ALL;
    value = 0;
    // Only 0 and 2 are taken over, which also keeps the cast within the enum. A 1 equals the
    // default set above, and a value such as 7 leaves that default standing.
    if (KXPlatformInfo::getNumber(section, "ExpandVirtualStore", &value) != 0 && (value == 0 || value == 2)) {
        m_expandVirtualStore = static_cast<CContentPreprocessor::_EXPAND_VIRTUAL_STORE_ENUM>(value);
        KXLOG(0, "ExpandVirtualStore=[%u]", kxcast::u(m_expandVirtualStore));
    }

    m_undesignatedScanItemsUseV9Syntax = true;
    // Starts at 1, unlike the others, because this option is on by default and only a stored 0
    // turns it off.
    value = 1;
    if (KXPlatformInfo::getNumber(section, "UndesignatedScanItemsUseV9Syntax", &value) != 0 && value == 0) {
        m_undesignatedScanItemsUseV9Syntax = false;
        KXLOG(0, "UndesignatedScanItemsUseV9Syntax=[%u]", 0u);
    }

    value = 0;
    // Any nonzero value counts here, while ExpandDeviceJunctionPoints below wants exactly 1: a
    // stored 5 turns on this option but not that one.
    if (KXPlatformInfo::getNumber(section, "bBackupClusteredSharedVolFromPhysicalNode", &value) != 0 && value != 0) {
        m_backupClusteredSharedVolFromPhysicalNode = true;
        KXLOG(0, "May include cluster shared volumes to the physical node backup");
    }

    m_expandDeviceJunctionPoints = false;
    value = 0;
    if (KXPlatformInfo::getNumber(section, "ExpandDeviceJunctionPoints", &value) != 0 && value == 1) {
        m_expandDeviceJunctionPoints = true;
        KXLOG(0, "ExpandDeviceJunctionPoints=[%u]", 1u);
    }
    return CZuError::Success();
}

CZuError CContentPreprocessorPrivate::DetectVolumesOnCluster(const std::string&, std::list<std::string>&)
{
    return CZuError::Success();
}

// Stage 1 and the profile folder lookup share this one resolver. The null check takes no lock and
// relies on the preprocessor being used by one thread at a time.
boost::shared_ptr<CMonikerResolver> CContentPreprocessorPrivate::GetResolver()
{
    if (!m_resolver) m_resolver = boost::make_shared<CMonikerResolver>();
    return m_resolver;
}
