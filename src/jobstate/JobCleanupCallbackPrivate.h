// The rename of CJobCleanupCallback; see JobCleanupCallback.h.
#pragma once

#include "jobstate/StateDoc.h"

class CJobCleanupCallbackPrivate {
public:
    // Win32 2 when the temporary file is missing, 87 for a name that leaves
    // the folder, the move's error otherwise; nothing moved on failure.
    CZuError RenameDirChange(const XJobRefPtr& jobRef, const XJobPtr& job);
};
