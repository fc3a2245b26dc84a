// The stub-scan operations of this platform: Run() configures the platform's
// scanner, hands it the inspect callback and the content, and waits for the
// end of the scan.
#pragma once

#include "trueup/TrueupBasicScannerOps.h"

class CTrueUpUnixBasicScannerOps : public CTrueUpBasicScannerOps {
public:
    CTrueUpUnixBasicScannerOps();
    ~CTrueUpUnixBasicScannerOps() override;

    CZuError Initialize(int workers, const std::string& jobResultsDirectory) override;
    using CTrueUpBasicScannerOps::Initialize;
    // One complete scan of the content (none: the scanner is started without
    // content items). Win32 87 before a successful Initialize, since the scan
    // counts into the options it makes; 14 when an object of the scan cannot
    // be allocated; otherwise the scanner's first error, the first content
    // path it refuses ending the run before the scan starts.
    CZuError Run() override;
    // Win32 50: nothing writes stub-GUID files on this platform.
    CZuError CreateStubGUIDWriter() override;
};
