// The inspect handler of this platform. Its stub test answers false for
// every file: this platform has no archive stubs, so a scan includes nothing
// and writes nothing.
#pragma once

#include "trueup/TrueUpInspectHandler.h"

class CTrueUpUnixInspectHandler : public CTrueUpInspectHandler {
public:
    CTrueUpUnixInspectHandler();
    ~CTrueUpUnixInspectHandler() override;

    CZuError Initialize() override;
    // As the common handler's, logging the count at level 0.
    CZuError Complete() override;
    // Folders pass silently; a file is included when it is a stub, whose
    // record then goes to the output.
    CZuError BasicEvaluation(CItemPtr item, bool& include, std::string& reason) override;

    bool IsOstrelStub(CItemPtr item);
    // Under the process-wide output lock; writes nothing on this platform.
    CZuError WriteToOutputFile(CItemPtr item);
};
