// The restore's data step: the file an item's bytes go into, made (or, for
// a resumed restore, taken again) in the job's folder by descriptor.
#pragma once

#include "filemeta/RestoreJob.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

namespace RestoreDataStep {

// Whether the data step empties what it takes (a whole restore) or goes on
// in the file an earlier run left (a resumed one).
enum class EResume { kWhole, kResume };

// The mode a file of the data step is made with: 0600 and the sticky bit,
// which no other user can put on a file of root's and the mode step takes
// off: the mark of a file a run of the restore made and has not finished.
constexpr unsigned kMadeMode = 01600;

// The data step of the item at path (absolute, no trailing "/") in job:
// the descriptor written into, recorded for the later steps, or -1 with
// errno (logged). A file made (the temporary of a replaced one before it is
// renamed into place) takes nothing from its folder (RestoreMadeItem.h).
// See KxLongPathHandler::openRestoreFile_long. keptFolder: the status
// CRestoreJob::Serving found at the name of path's folder, kept for it.
int Open(CRestoreJob& job, const std::string& path, std::map<std::string, bool>* created, EResume resume,
         const std::string& shownDestination, const struct stat* keptFolder = nullptr);

// The file of a writing call of the long-path handler (open_long,
// creat_long, truncate_long, fopen_long) at path (absolute, no trailing
// "/") in job, opened with flags as open takes them: the data step's way
// with the caller's flags, a new file made with the owner's bits of mode
// alone until the mode step (see KxLongPathHandler.h). -1 with errno
// (logged).
int OpenForCall(CRestoreJob& job, const std::string& path, int flags, unsigned mode);

// Removes from the folder held by folder the temporaries of the restore
// whose process is gone: regular files of one name, the effective user's,
// empty, with the mark, at a name of the library's temporaries.
void SweepStaleTemporaries(int folder);

// A temporary name of this process's own that no other user can guess.
std::string TemporaryName();

// The temporary name of process pid started at start (see FXProcessState)
// with random as its last part, and its reading: true only for a name
// TemporaryNameOf makes, byte for byte, so nothing else is ever swept.
std::string TemporaryNameOf(pid_t pid, uint64_t start, uint64_t random);
bool ParseTemporary(const char* name, pid_t& pid, uint64_t& start);

} // namespace RestoreDataStep
