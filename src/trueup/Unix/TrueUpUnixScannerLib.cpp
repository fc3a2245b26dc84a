#include "trueup/Unix/TrueUpUnixScannerLib.h"

#include "trueup/Unix/TrueUpUnixScannerOps.h"

namespace {

const int kStubScanWorkers = 100;

} // namespace

CTrueUpUnixBasicScannerLib::CTrueUpUnixBasicScannerLib(unsigned int clientId, unsigned int appTypeId)
    : CTrueUpBasicScannerLib(clientId, appTypeId)
{
    m_ops.reset(new CTrueUpUnixBasicScannerOps());
}

CTrueUpUnixBasicScannerLib::~CTrueUpUnixBasicScannerLib() {}

CZuError CTrueUpUnixBasicScannerLib::ScanLocalPaths()
{
    // The map only labels what a stub record would carry, and this platform
    // records no stubs: a listing failure does not stop the scan.
    PopulateSubclientInfo().IgnoreError();
    // Without options Run() fails on its own, so a failed Initialize is seen there.
    m_ops->Initialize(kStubScanWorkers, m_jobResultsDirectory).IgnoreError();
    m_ops->ClearContent();
    m_ops->SetSubClientBackupSetmap(m_subclientMap);
    CZuError e = m_ops->Run();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
