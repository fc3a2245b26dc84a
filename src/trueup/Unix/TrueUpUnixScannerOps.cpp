/*
 * Runs one blocking stub scan. Each Run() builds a new callback, scanner, configuration bag and
 * diagnostic writer, then adds the content, starts the scanner and waits for it. The callback gets
 * the same options object that the base keeps, so the counts can still be read after the scanner
 * is gone.
 */
#include "trueup/Unix/TrueUpUnixScannerOps.h"

#include "foundation/MakeShared.h"
#include "scanengine/Bag.h"
#include "scanengine/BasicScanner.h"
#include "trueup/TrueUpInspectCallback.h"

namespace {

// Stops at the first path that the scanner refuses. Paths added before it stay in the scanner,
// which Run() then gives up without starting.
CZuError AddContentItems(CBasicScanner& scanner, const std::list<std::string>& content)
{
    for (const std::string& path : content) {
        CZuError e = scanner.AddLocalContentItem(path);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

} // namespace

CTrueUpUnixBasicScannerOps::CTrueUpUnixBasicScannerOps() {}
CTrueUpUnixBasicScannerOps::~CTrueUpUnixBasicScannerOps() {}

CZuError CTrueUpUnixBasicScannerOps::Initialize(int workers, const std::string& jobResultsDirectory)
{
    CZuError e = CTrueUpBasicScannerOps::Initialize(workers, jobResultsDirectory);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpUnixBasicScannerOps::Run()
{
    if (!m_inspectOptions) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The stub scan is not initialized");
    m_inspectOptions->SetJRFolder(m_jobResultsDirectory);

    CTrueUpInspectCallbackPtr callback = make_shared_nothrow<CTrueUpInspectCallback>();
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    callback->SetOptions(m_inspectOptions);

    boost::shared_ptr<CBasicScanner> scanner = make_shared_nothrow<CBasicScanner>(0, std::string(), callback);
    if (!scanner) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // The scanner's configuration calls cannot fail in a way that would make
    // the scan wrong: an unset writer or bag leaves the scanner's defaults.
    scanner->SetLogWriter(m_logWriter).IgnoreError();

    CBagPtr bag = make_shared_nothrow<CBag>();
    if (!bag) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    scanner->SetConfigurationBag(bag).IgnoreError();
    bag->Write(SXScannerConfigurationBagId::idUseDataClassification, false);
    bag->Write(SXScannerConfigurationBagId::idUseChangeJournal, false);
    // SetWorkerCount and the constructor keep the count within 1 to 100, so the cast to an
    // unsigned type cannot wrap a negative number.
    bag->Write(SXScannerConfigurationBagId::idMaxWorkers, static_cast<uint64_t>(m_workerCount));

    CLineWriterPtr diagnostics = make_shared_nothrow<CLogWriterLineWriter>(g_ptrLogWriter.Load(), FXLOC);
    if (!diagnostics) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    scanner->SetDiagnosticWriter(diagnostics).IgnoreError();

    CZuError e = AddContentItems(*scanner, m_content);
    if (e.IsError()) return e.Push(FXLOC);
    e = scanner->Start();
    if (e.IsError()) return e.Push(FXLOC);
    // Without the wait, Run() would return and give up its reference to the scanner with the scan
    // still under way, and a caller could read totals that are not final.
    e = scanner->WaitForScanToComplete();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpUnixBasicScannerOps::CreateStubGUIDWriter() { return FXErrorUtil::ErrorWin32(FXLOC, 50); }
