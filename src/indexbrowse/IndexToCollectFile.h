// The index-to-collect conversion: the entries that the last backups' index
// holds for each output resource become lines of that resource's collect
// file, so that a backup can take its items from the index instead of
// walking the volume. The caller sets the subclient's identity and the
// browse options, gives a writer factory (and, to be able to stop the work,
// an abort check) and calls Run: one query per resource, run by at most
// three worker threads, or on the caller's thread when none can start.
//
// The caller keeps its list of resources alive and unchanged while the
// object exists. Setters and Run are called from one thread; the factory and
// the abort check are shared by the workers and must take concurrent calls.
#pragma once

#include "flatindex/AbortOperationCheck.h"
#include "foundation/ZuError.h"
#include "indexbrowse/Unix/IndexToCollectFileWriterFactory.h"
#include "scanengine/OutputResources.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

class CIndexToCollectFilePrivate;

class CIndexToCollectFile {
public:
    explicit CIndexToCollectFile(COutputResourcesList& outputResources);
    virtual ~CIndexToCollectFile();

    // 87 when an id or the factory is missing; 14 when a worker cannot be
    // allocated; 1627 "Fetch task failed" when a query failed.
    CZuError Run();

    void setFromAndToTime(int64_t fromTime, int64_t toTime);
    void setJobId(int64_t jobId);
    void setInstanceId(int32_t instanceId);
    void setClientId(int32_t clientId);
    void setSubclientId(int32_t subclientId);
    void setPlexonId(int32_t plexonId);
    void setBackupsetId(int32_t backupsetId);
    void setApplicationId(int32_t appTypeId);
    void setContentUNC();
    void setAbortObject(const boost::shared_ptr<CAbortOperationCheck>& abort);
    void setWriterFactoryObject(const CIndexToCollectFileWriterFactoryPtr& factory);
    // Requests carry a change-time criterion from now on (when the reference
    // is above 0 and the setting allows it).
    void setChangeTimeReferenceTime(int64_t referenceTime);
    void setSnapshotJobId(int64_t snapshotJobId);
    void setRootVolumeSnapped(bool rootVolumeSnapped);

private:
    boost::shared_ptr<CIndexToCollectFilePrivate> m_ptrPrivate;
};
