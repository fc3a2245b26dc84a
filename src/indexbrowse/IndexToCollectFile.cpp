/*
 * A thin front that keeps its whole state in one private object. The setters store their values
 * there unchecked, and Run hands over to the private object's Run, which does the work. Settings
 * and factory therefore belong before the call to Run.
 */
#include "indexbrowse/IndexToCollectFile.h"

#include "indexbrowse/IndexToCollectFilePrivate.h"

// The private type must be complete here for new. Since the pointer is shared, a copy of this
// object would work on the same settings.
CIndexToCollectFile::CIndexToCollectFile(COutputResourcesList& outputResources)
    : m_ptrPrivate(new CIndexToCollectFilePrivate(outputResources))
{
}

CIndexToCollectFile::~CIndexToCollectFile() {}

CZuError CIndexToCollectFile::Run()
{
    CZuError e = m_ptrPrivate->Run();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

void CIndexToCollectFile::setFromAndToTime(int64_t fromTime, int64_t toTime)
{
    m_ptrPrivate->m_fromTime = fromTime;
    m_ptrPrivate->m_toTime = toTime;
}

void CIndexToCollectFile::setJobId(int64_t jobId) { m_ptrPrivate->m_jobId = jobId; }
void CIndexToCollectFile::setInstanceId(int32_t instanceId) { m_ptrPrivate->m_instanceId = instanceId; }
void CIndexToCollectFile::setClientId(int32_t clientId) { m_ptrPrivate->m_clientId = clientId; }
void CIndexToCollectFile::setSubclientId(int32_t subclientId) { m_ptrPrivate->m_subclientId = subclientId; }
void CIndexToCollectFile::setPlexonId(int32_t plexonId) { m_ptrPrivate->m_plexonId = plexonId; }
void CIndexToCollectFile::setBackupsetId(int32_t backupsetId) { m_ptrPrivate->m_backupsetId = backupsetId; }
void CIndexToCollectFile::setApplicationId(int32_t appTypeId) { m_ptrPrivate->m_appTypeId = appTypeId; }
// This only switches the option on; no setter here switches it off.
void CIndexToCollectFile::setContentUNC() { m_ptrPrivate->m_bContentUNC = true; }

void CIndexToCollectFile::setAbortObject(const boost::shared_ptr<CAbortOperationCheck>& abort)
{
    // processResp tests this pointer before using it, so an abort check may be left unset.
    m_ptrPrivate->m_ptrAbort = abort;
}

void CIndexToCollectFile::setWriterFactoryObject(const CIndexToCollectFileWriterFactoryPtr& factory)
{
    m_ptrPrivate->m_ptrFactory = factory;
}

void CIndexToCollectFile::setChangeTimeReferenceTime(int64_t referenceTime)
{
    m_ptrPrivate->m_changeTimeReference = referenceTime;
    // The flag is raised whatever the value, even 0, and no setter here lowers it again.
    m_ptrPrivate->m_bUseChangeTimeFilter = true;
}

void CIndexToCollectFile::setSnapshotJobId(int64_t snapshotJobId) { m_ptrPrivate->m_snapshotJobId = snapshotJobId; }

void CIndexToCollectFile::setRootVolumeSnapped(bool rootVolumeSnapped)
{
    m_ptrPrivate->m_bRootVolumeSnapped = rootVolumeSnapped;
}
