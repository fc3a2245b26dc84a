// The content preprocessor's options, the lists its stages consult, the job
// id and its one moniker resolver (made on first use).
//
// SetOptionsFromRegistry puts CollectWellKnownFolderMonikers,
// ExpandVirtualStore, UndesignatedScanItemsUseV9Syntax and
// ExpandDeviceJunctionPoints back to their defaults when their values are
// absent; bBackupClusteredSharedVolFromPhysicalNode only ever turns on.
#pragma once

#include "content/ContentPreprocessor.h"
#include "content/ExtensionGroupings.h"
#include "content/MonikerResolver.h"
#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"
#include "fssubclientcfg/WellKnownFolder.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <memory>
#include <string>

// One protected folder of the virtual store.
class CVirtualStoreProtectedFolder {
public:
    explicit CVirtualStoreProtectedFolder(const std::string& path) : m_path(path) {}
    std::string m_path;
    std::string m_prefix; // the folder prefix the virtual store takes the place of
    std::string m_reserved1;
    std::string m_reserved2;
};
typedef boost::shared_ptr<CVirtualStoreProtectedFolder> CVirtualStoreProtectedFolderPtr;

class CContentPreprocessorPrivate {
public:
    // The last stage's counters, in the order they are reported.
    enum { COUNTER_STAGE5, COUNTER_JUNCTION_POINT, COUNTER_SPLIT_PATHS, COUNTER_SET_LOOKUP, COUNTER_SET_INSERT, STAGE5_COUNTERS };

    CContentPreprocessorPrivate(CContentPreprocessor* owner, const std::string& name);
    ~CContentPreprocessorPrivate();

    // Always succeeds.
    CZuError SetOptionsFromRegistry(const std::string& section);
    // Succeeds and changes nothing on this platform.
    CZuError DetectVolumesOnCluster(const std::string& volume, std::list<std::string>& clusterVolumes);
    // Made on the first call (an allocation failure throws), then the same one.
    boost::shared_ptr<CMonikerResolver> GetResolver();

    CContentPreprocessor* m_owner;
    std::string m_name;
    boost::shared_ptr<CExtensionGroupings> m_extensionGroupings;
    std::list<CWellKnownFolderInfo> m_collectedWellKnownFolders;
    CContentPreprocessor::_EXPAND_VIRTUAL_STORE_ENUM m_expandVirtualStore;
    std::list<CVirtualStoreProtectedFolderPtr> m_virtualStoreProtectedFolders;
    bool m_userProfileFoldersDone;
    std::list<std::string> m_userProfileFolderNames;
    std::list<std::string> m_virtualStoreUserProfileFolders;
    std::unique_ptr<CTimeCounter> m_virtualStoreCounter;
    bool m_collectWellKnownFolderMonikers;
    bool m_disableAccountLookup;
    bool m_undesignatedScanItemsUseV9Syntax;
    bool m_clusterConfigured;
    bool m_backupClusteredSharedVolFromPhysicalNode;
    bool m_expandDeviceJunctionPoints;
    std::unique_ptr<CTimeCounter> m_stage5Counters[STAGE5_COUNTERS];
    std::list<std::string> m_profilesToBackup;
    long long m_jobId;
    boost::shared_ptr<CMonikerResolver> m_resolver;
};
