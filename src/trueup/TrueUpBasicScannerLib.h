// The driver of one stub scan, which a client process constructs, initializes
// and runs: it resolves the client's job-results directory, removes the
// previous stub-GUID files ("StubGUID_*" in its folder "TrueUp"), maps each
// subclient to its backup set and runs the scan through its operations
// object. CTrueUpUnixBasicScannerLib is this platform's driver.
#pragma once

#include "foundation/ZuError.h"
#include "trueup/TrueupBasicScannerOps.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

// Runs on the caller's thread and takes no lock; the scan's workers are the
// platform scanner's, and Run() returns once the scan has completed.
class CTrueUpBasicScannerLib {
public:
    CTrueUpBasicScannerLib(unsigned int clientId, unsigned int appTypeId);
    virtual ~CTrueUpBasicScannerLib();

    // The job-results directory (an integer-code error with the platform's
    // result when it cannot be had), then the removal of the previous
    // stub-GUID files.
    virtual CZuError Initialize();
    virtual CZuError Run();
    // Removes every "StubGUID_" entry of the folder; none, or no folder, is
    // success. The first entry that cannot be removed ends it with its error.
    virtual CZuError CleanupPreviousOutput();
    // Has nothing to send on this platform.
    virtual CZuError SendStubResultsToIndex();
    // Not supported (Win32 50).
    virtual CZuError ScanNasPaths() { return FXErrorUtil::ErrorWin32(FXLOC, 50); }
    // The subclient map from the client's backup sets of its application
    // type; a subclient of several backup sets maps to the one listed last.
    // Win32 1627 when a listing fails, the map keeping what was added.
    virtual CZuError PopulateSubclientInfo();
    virtual CZuError ScanLocalPaths() = 0;

protected:
    boost::shared_ptr<CTrueUpBasicScannerOps> m_ops;
    unsigned int m_clientId;
    unsigned int m_appTypeId;
    std::string m_jobResultsDirectory;
    std::map<unsigned int, unsigned int> m_subclientMap;
};
