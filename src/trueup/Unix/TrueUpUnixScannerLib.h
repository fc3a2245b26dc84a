// This platform's stub-scan driver: its local scan maps the subclients and
// runs its operations object with 100 workers over no content items.
#pragma once

#include "trueup/TrueUpBasicScannerLib.h"

class CTrueUpUnixBasicScannerLib : public CTrueUpBasicScannerLib {
public:
    // Creates the operations object; an allocation failure throws.
    CTrueUpUnixBasicScannerLib(unsigned int clientId, unsigned int appTypeId);
    ~CTrueUpUnixBasicScannerLib() override;

    // A failed subclient listing leaves the map empty or partial and the scan
    // still runs; the scan's own failure is returned.
    CZuError ScanLocalPaths() override;
};
