// The scanner callback of a stub scan: answers the scanner's abort test from
// the scan's options and gives it a new inspect handler per source volume.
#pragma once

#include "scanengine/BasicScanner.h"
#include "trueup/TrueUpInspectOptions.h"

#include <boost/shared_ptr.hpp>

#include <string>

// Called from the scanner's worker threads; SetOptions is called before the
// scan starts.
class CTrueUpInspectCallback : public CScannerCallback {
public:
    CTrueUpInspectCallback();
    ~CTrueUpInspectCallback() override;

    // True once the options' terminate flag is set; false without options.
    bool IsAborted() override;
    // A new handler, given this callback's options; Win32 14 when it cannot
    // be allocated.
    CZuError GetOutputHandler(const std::string& sourceVolume, COutputHandlerPtr& handler) override;

    void SetOptions(boost::shared_ptr<CTrueUpInspectOptions> options);

private:
    boost::shared_ptr<CTrueUpInspectOptions> m_options;
};
typedef boost::shared_ptr<CTrueUpInspectCallback> CTrueUpInspectCallbackPtr;
