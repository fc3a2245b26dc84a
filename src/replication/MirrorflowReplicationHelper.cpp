/*
 * Turns sync status codes into names for display and counts the lines of a text file, keeping no
 * state between calls.
 */
#include "replication/MirrorflowReplicationHelper.h"

#include "foundation/AutoOwners.h"
#include "logging/LogWriter.h"

#include <cstdio>

namespace {
const size_t kLineBufferSize = 65536;
}

CZuError MirrorflowReplicationHelper::GetRegValue(const std::string& key, const std::string& valueName,
                                                  std::vector<std::string>& values, int type)
{
    (void)key;
    (void)valueName;
    (void)values;
    (void)type;
    return CZuError::Success();
}

std::string MirrorflowReplicationHelper::GetSyncStatusStr(int status)
{
    static const char* const kNames[] = {
        "REP_NONE",    "REP_COMPLETE", "REP_PENDING",            "REP_RUNNING",    "REP_PAUSED",        "REP_FAILED",
        "REP_DISABLED", "REP_ENABLED", "AREP_VALIDATION_FAILED", "REP_JOB_QUEUED", "REP_REVERT_FAILED", "REP_STARTING",
    };
    // The cast lets one comparison catch both ends: -1 becomes a huge number and gives UNKNOWN, as
    // does 12, while 5 gives REP_FAILED.
    unsigned int code = static_cast<unsigned int>(status);
    return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "UNKNOWN";
}

long long MirrorflowReplicationHelper::CountLines(const char* fileName)
{
    // A null name takes the same way out as a file that does not open, so fileName is not null in
    // the log line below.
    auto_fileptr file(fileName != nullptr ? fopen(fileName, "r") : nullptr);
    if (!file.is_valid()) {
        KXLOG(-1, "Failed to open collect file to count lines");
        return 0;
    }
    auto_ptr_array<char> buffer(new char[kLineBufferSize]);
    // A last line without a newline counts as well, and an empty file gives 0.
    long long lines = 0;
    while (fgets(buffer.get(), static_cast<int>(kLineBufferSize), file.get()) != nullptr) ++lines;
    KXLOG(2, "FileName=%s, Lines=%lld", fileName, lines);
    return lines;
}
