#include "trueup/FSTrueUpJobState.h"

#include "logging/LogWriter.h"

namespace {

const char* const kJobInfo = "JobInfo";
const char* const kJobId = "JobId";
const char* const kLastSuccessFullJobID = "LastSuccessFullJobID";
const char* const kJobType = "JobType";
const char* const kJobRefTime = "JobRefTime";
const char* const kTrueUpDCReadyForScan = "TrueUpDCReadyForScan";
const char* const kQueryIndex = "QueryIndex";
const char* const kLaptopBackup = "LaptopBackup";

// The node's 64-bit types are int64_t and uint64_t, which are not the long
// long types of the state's fields; the field changes only on success.
template <class Wide, class Field, class Getter>
CZuError ReadWide(Getter get, Field& value)
{
    Wide read = 0;
    CZuError e = get(read);
    if (!e.IsError()) value = static_cast<Field>(read);
    return e;
}

} // namespace

XJobInfo::XJobInfo(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XJobInfo::~XJobInfo() {}

CZuError XJobInfo::Get_JobId(long long& value) const
{
    return ReadWide<LONGLONG>([this](LONGLONG& v) { return GetAttributeAsLONGLONG(kJobId, v); }, value);
}
CZuError XJobInfo::Set_JobId(long long value) { return SetAttributeLONGLONG(kJobId, value); }
CZuError XJobInfo::Get_LastSuccessFullJobID(long long& value) const
{
    return ReadWide<LONGLONG>([this](LONGLONG& v) { return GetAttributeAsLONGLONG(kLastSuccessFullJobID, v); }, value);
}
CZuError XJobInfo::Set_LastSuccessFullJobID(long long value) { return SetAttributeLONGLONG(kLastSuccessFullJobID, value); }
CZuError XJobInfo::Get_JobType(int& value) const { return GetAttributeAsINT(kJobType, value); }
CZuError XJobInfo::Set_JobType(int value) { return SetAttributeINT(kJobType, value); }
CZuError XJobInfo::Get_JobRefTime(unsigned long long& value) const
{
    return ReadWide<ULONGLONG>([this](ULONGLONG& v) { return GetAttributeAsULONGLONG(kJobRefTime, v); }, value);
}
CZuError XJobInfo::Set_JobRefTime(unsigned long long value) { return SetAttributeULONGLONG(kJobRefTime, value); }
CZuError XJobInfo::Get_TrueUpDCReadyForScan(bool& value) const { return GetAttributeAsBOOL(kTrueUpDCReadyForScan, value); }
CZuError XJobInfo::Set_TrueUpDCReadyForScan(bool value) { return SetAttributeBOOL(kTrueUpDCReadyForScan, value); }
CZuError XJobInfo::Get_QueryIndex(bool& value) const { return GetAttributeAsBOOL(kQueryIndex, value); }
CZuError XJobInfo::Set_QueryIndex(bool value) { return SetAttributeBOOL(kQueryIndex, value); }
CZuError XJobInfo::Get_LaptopBackup(bool& value) const { return GetAttributeAsBOOL(kLaptopBackup, value); }
CZuError XJobInfo::Set_LaptopBackup(bool value) { return SetAttributeBOOL(kLaptopBackup, value); }

XTrueUpStateDoc::XTrueUpStateDoc() {}
XTrueUpStateDoc::~XTrueUpStateDoc() {}

XJobInfoPtr XTrueUpStateDoc::Get_JobInfo() const { return XJobInfoPtr(new XJobInfo(GetNode(kJobInfo))); }
XJobInfoPtr XTrueUpStateDoc::Add_JobInfo() { return XJobInfoPtr(new XJobInfo(AppendNode(kJobInfo))); }

CZuError XTrueUpStateDoc::Clear()
{
    CZuError e = LoadFromString(std::string("<") + DefaultRootName + "/>");
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

TrueUpStateManager::TrueUpStateManager()
    : m_jobId(0), m_lastSuccessFullJobId(0), m_jobType(0), m_jobRefTime(0), m_trueUpDCReadyForScan(false),
      m_queryIndex(false), m_laptopBackup(false)
{
}

TrueUpStateManager::TrueUpStateManager(long long jobId, long long lastSuccessFullJobId, int jobType,
                                       unsigned long long jobRefTime, bool trueUpDCReadyForScan, bool laptopBackup)
    : m_jobId(jobId), m_lastSuccessFullJobId(lastSuccessFullJobId), m_jobType(jobType), m_jobRefTime(jobRefTime),
      m_trueUpDCReadyForScan(trueUpDCReadyForScan), m_queryIndex(false), m_laptopBackup(laptopBackup)
{
}

CZuError TrueUpStateManager::SaveStatetoDoc(const std::string& path)
{
    CZuError e = m_stateDoc.LoadFromFile(path);
    if (e.IsError()) {
        // A failed load leaves the document as it was last loaded, which may
        // be another file's: the state would be saved beside that file's
        // content, and a second "JobInfo" would hide it from the next load.
        e = m_stateDoc.Clear();
        if (e.IsError()) return e.Push(FXLOC);
    }
    XJobInfoPtr jobInfo = m_stateDoc.Get_JobInfo();
    // A document that loads without the element would otherwise be saved
    // without the state.
    if (!jobInfo->Exists()) jobInfo = m_stateDoc.Add_JobInfo();

    // The element exists, so the writes cannot fail on it.
    jobInfo->Set_JobId(m_jobId).IgnoreError();
    jobInfo->Set_JobRefTime(m_jobRefTime).IgnoreError();
    jobInfo->Set_JobType(m_jobType).IgnoreError();
    jobInfo->Set_LastSuccessFullJobID(m_lastSuccessFullJobId).IgnoreError();
    jobInfo->Set_TrueUpDCReadyForScan(m_trueUpDCReadyForScan).IgnoreError();
    jobInfo->Set_QueryIndex(m_queryIndex).IgnoreError();
    jobInfo->Set_LaptopBackup(m_laptopBackup).IgnoreError();

    e = m_stateDoc.SaveToFile(path);
    if (e.IsError()) {
        KXLOG(-1, "Failed to save the TrueUp job state information, error=%s", e.AsString().c_str());
        return e.Push(FXLOC);
    }
    return CZuError::Success();
}

CZuError TrueUpStateManager::LoadStateFromDoc(const std::string& path)
{
    CZuError e = m_stateDoc.LoadFromFile(path);
    if (e.IsError()) return e.Push(FXLOC);
    XJobInfoPtr jobInfo = m_stateDoc.Get_JobInfo();
    // A missing or unreadable attribute keeps the field's value: the state
    // of an older client may lack the later attributes.
    jobInfo->Get_JobId(m_jobId).IgnoreError();
    jobInfo->Get_JobType(m_jobType).IgnoreError();
    jobInfo->Get_JobRefTime(m_jobRefTime).IgnoreError();
    jobInfo->Get_LastSuccessFullJobID(m_lastSuccessFullJobId).IgnoreError();
    jobInfo->Get_TrueUpDCReadyForScan(m_trueUpDCReadyForScan).IgnoreError();
    jobInfo->Get_QueryIndex(m_queryIndex).IgnoreError();
    jobInfo->Get_LaptopBackup(m_laptopBackup).IgnoreError();
    return CZuError::Success();
}
