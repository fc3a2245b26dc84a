/*
 * Turns the mount paths and moved mount paths that an instance's file-system agent reports into
 * folder filters on this object. Process focuses one agent accessor on the instance, stops early
 * with success when the agent's switch disables the filtering, and then runs the same indexed walk
 * twice, once per list. A path that cannot be read is logged and skipped, whereas a filter that
 * cannot be added ends the call with an error.
 */
#include "filters/Unix/FilterVastelMagneticMountPaths.h"

#include "config/PlatformAccessors.h"
#include "logging/LogWriter.h"

#include <functional>

namespace {

const unsigned kPathBufferSize = 4096;

struct SMountPathList {
    const char* failedLine;
    const char* filteringLine;
    const char* noneLine;
};

} // namespace

// Both lists are walked the same way; only the calls and the lines differ.
static CZuError AddMountPaths(CEnumeratedFilters& filter, int count, const SMountPathList& lines,
                              const std::function<int(char*, unsigned*, int)>& read)
{
    for (int index = 0; index < count; ++index) {
        char buffer[kPathBufferSize] = {};
        // Set afresh each round: the read gets it by pointer, so a value it leaves behind must not
        // become the next path's capacity.
        unsigned length = kPathBufferSize;
        if (read(buffer, &length, index) == 0) {
            KXLOG(-1, lines.failedLine, index);
            continue;
        }
        KXLOG(2, lines.filteringLine, buffer);
        CZuError err = filter.AddFolderFilter(buffer);
        if (err.IsError()) return err.Push(FXLOC);
    }
    // Looks at the reported count, not at the filters added: a count of 2 with both reads failed
    // logs two errors and not this line.
    if (count == 0) KXLOG(2, "%s", lines.noneLine);
    return CZuError::Success();
}

CZuError CFilterVastelMagneticMountPaths::Process()
{
    KXPI_FileSystemAgent agent;
    if (agent.setFocus(m_sInstanceName) == 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "setFocus failed, Instance=%s", m_sInstanceName.c_str());
    }
    if (agent.getDisableVastelMtPathFiltering() != 0) return CZuError::Success();

    CZuError err = AddMountPaths(
        *this, agent.getMagneticMountPathCount(),
        {"Failed to get magnetic mount path for path number [%d]", "Filtering Magnetic mount path [%s]",
         "No magnetic mount path filters present; Either not defined or disabled"},
        [&agent](char* buffer, unsigned* length, int index) {
            return agent.getMagneticMountPath(buffer, length, index, nullptr);
        });
    if (err.IsError()) return err.Push(FXLOC);
    err = AddMountPaths(
        *this, agent.getMovedMagneticMountPathCount(),
        {"Failed to get moved magnetic mount path for path number [%d]", "Filtering Moved Magnetic mount path [%s]",
         "No moved magnetic mount path filters present; Either not defined or disabled"},
        [&agent](char* buffer, unsigned* length, int index) {
            return agent.getMovedMagneticMountPath(buffer, length, index);
        });
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}
