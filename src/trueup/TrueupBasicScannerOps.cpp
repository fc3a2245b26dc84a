/*
 * Holds the settings of a stub scan and makes the options object that its handlers count into.
 * Both forms of Initialize replace that object, so the totals restart, while the content paths and
 * the subclient map carry over until they are cleared or set again.
 */
#include "trueup/TrueupBasicScannerOps.h"

#include "foundation/MakeShared.h"

namespace {

const int kMinWorkers = 1;
const int kMaxWorkers = 100;

} // namespace

CTrueUpBasicScannerOps::CTrueUpBasicScannerOps() : m_flag(true), m_workerCount(1) {}
CTrueUpBasicScannerOps::~CTrueUpBasicScannerOps() {}

void CTrueUpBasicScannerOps::SetWorkerCount(int workers)
{
    // For example, 0 and -5 become 1, 40 stays 40 and 250 becomes 100.
    m_workerCount = workers < kMinWorkers ? kMinWorkers : (workers > kMaxWorkers ? kMaxWorkers : workers);
}

CZuError CTrueUpBasicScannerOps::MakeInspectOptions()
{
    boost::shared_ptr<CTrueUpInspectOptions> options = make_shared_nothrow<CTrueUpInspectOptions>();
    if (!options) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // Replaced only once the new object exists, so a failed allocation keeps the old options and
    // their counts. A handler that still holds the old object keeps it alive through its shared
    // pointer.
    m_inspectOptions = options;
    return CZuError::Success();
}

CZuError CTrueUpBasicScannerOps::Initialize(int workers, const std::string& jobResultsDirectory)
{
    SetWorkerCount(workers);
    CZuError e = MakeInspectOptions();
    if (e.IsError()) return e.Push(FXLOC);
    // Stored after the options are made, so a failure keeps the old directory; the worker count
    // has already changed by then.
    m_jobResultsDirectory = jobResultsDirectory;
    return CZuError::Success();
}

CZuError CTrueUpBasicScannerOps::Initialize(int workers, const std::string& jobResultsDirectory,
                                            const std::string& option1, const std::string& option2,
                                            const std::string& option3, bool flag)
{
    m_jobResultsDirectory = jobResultsDirectory;
    m_option1 = option1;
    m_option2 = option2;
    m_option3 = option3;
    m_flag = flag;
    SetWorkerCount(workers);
    CZuError e = MakeInspectOptions();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

void CTrueUpBasicScannerOps::AddContent(const std::string& path) { m_content.push_back(path); }
void CTrueUpBasicScannerOps::ClearContent() { m_content.clear(); }

void CTrueUpBasicScannerOps::SetSubClientBackupSetmap(const std::map<unsigned int, unsigned int>& subclientMap)
{
    m_subclientMap = subclientMap;
}

void CTrueUpBasicScannerOps::SetCredentials(const std::string&, const std::string&, const std::string&)
{
    KXLOG(-1, "Not implemented");
}

void CTrueUpBasicScannerOps::SetStubType(StubType) { KXLOG(-1, "Not implemented"); }

CZuError CTrueUpBasicScannerOps::DecryptLogonCredentials(CLogonCredentialsPtr&) { return FXErrorUtil::ErrorWin32(FXLOC, 50); }

long long CTrueUpBasicScannerOps::GetTotalFilesInspected() const
{
    return m_inspectOptions ? m_inspectOptions->GetItemsInspected() : 0;
}
