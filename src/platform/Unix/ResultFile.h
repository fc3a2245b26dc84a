// One result file written by many writers (threads of one process and child
// processes) without a shared handle: each writer writes a part of its own,
// "<result>.<pid>-<thread id>" beside the result file (the process id and
// the numeric pthread_t in decimal), and one party merges the parts into the
// result with finalize.
//
// finalize waits, at most 60 seconds after the merge began or after the last
// part was opened, for each part's writer to end, polling every 3 seconds:
// - a part of the calling thread is taken at once; one of another thread of
//   this process waits while that thread runs, which finalize knows only for
//   threads that opened their part through openForWrite (a thread counts as
//   running from its first openForWrite until it ends);
// - a part of another process waits while that process is a running child of
//   the caller; a process that is no child of the caller counts as ended, and
//   so does a part whose name holds no valid process id (1..INT32_MAX) or
//   thread id. The check waits for the child without blocking (waitpid with
//   WNOHANG), so finalize MAY REAP THE CALLER'S CHILDREN: their exit status is
//   collected there and is gone for the caller.
// A writer still writing when the deadline is reached loses what it writes
// after its part was taken. Parts are taken in the folder's listing order,
// which is not sorted. The result file is opened only when the first part is
// taken, truncated then unless the append flag is set; no part means no
// result file.
//
// An entry of the result's folder is a part when its name begins with the
// result file's name and "." byte for byte, its text after the last "."
// holds at least two "-"-separated pieces, and it is a regular file (it is
// opened without following a link). A part is deleted only once it was read
// to its end without a read error and the result stream was flushed without
// error, so a part whose bytes are not all in the result stays on disk.
//
// One object serves one thread at a time; openForWrite may be called on
// several threads at once, through one object or several. Two finalize runs
// over the same result at once are not guarded against.
#pragma once

#include "foundation/ZuError.h"

#include <cstdio>
#include <string>

class ResultFile {
public:
    // Touches no file.
    ResultFile(const char* resultPath, bool append);
    // Closes and deletes nothing.
    virtual ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // The calling thread's part as a stream of its own, for appending with
    // the append flag set, truncated otherwise; the caller writes and closes
    // it. Null when the part cannot be opened (a link in its place among
    // others), with errno as the open left it. The argument has no effect.
    virtual FILE* openForWrite(bool unused);

    // Merges the parts into the result file as described above. True when
    // every part found was handled (a part that could not be opened is left
    // on disk and counts as handled); false with the last error set when the
    // folder cannot be listed, the result file cannot be opened (errno,
    // "Failed to open source file %s"), a write, flush or close of it fails
    // (errno, "Failed to write to output file %s"), a part cannot be read to
    // its end (errno, "Failed to read part file %s") or no copy buffer can be
    // had (ENOMEM).
    virtual bool finalize();

    // The outcome of finalize's last step that stored one: success, a failure
    // of the listing that finalize went past, or the failure it returned on.
    const CZuError& GetLastError() const { return m_lastError; }

private:
    std::string m_resultPath;
    bool m_append;
    CZuError m_lastError;
};

// The name with every carriage return, line feed and "%" as "%" and two
// upper-case hex digits (%0D, %0A, %25), so that it prints on one line; every
// other byte as it is ("|" and 0x1A too). Returns the output.
std::string& escapeFileNameToPrint(const std::string& input, std::string& output);
