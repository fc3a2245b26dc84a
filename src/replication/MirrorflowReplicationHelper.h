// Small exported helpers of the replication bookkeeping.
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

class MirrorflowReplicationHelper {
public:
    // Registry values do not exist on this platform: success, values untouched.
    static CZuError GetRegValue(const std::string& key, const std::string& valueName, std::vector<std::string>& values,
                                int type);
    // The name of a replication status code; "UNKNOWN" for any code outside
    // 0 to 11, negative ones included.
    static std::string GetSyncStatusStr(int status);
    // The lines of a text file, read in pieces of at most 65,535 bytes (a
    // longer line counts once per piece; a last line without a line end
    // counts); 0, logged, when the file does not open.
    static long long CountLines(const char* fileName);
};
