// The one writer of work files. In its usual mode it writes a temporary file
// beside the target and Commit puts it in place (flush, fsync of the file,
// rename over the target, fsync of the folder), so that a reader, or the next
// run after a crash, finds either the whole previous file or the whole new
// one. Formats that are written in place (collect files, which are appended
// to and read while they grow) open the target itself and get the same error
// rule without the rename.
//
// The error rule: a failed step makes an errno error of that call's errno (EIO
// when the call left none, as a short write may), and the first failure
// sticks: every later write, flush or commit returns a copy of it, so a file
// that lost a line can never be reported whole.
//
// One owner at a time: a writer is not locked; callers that share one guard
// it with their own lock.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstddef>
#include <string>

class FXWorkFile {
public:
    FXWorkFile();
    // Abandons a file that was not committed.
    ~FXWorkFile();
    FXWorkFile(const FXWorkFile&) = delete;
    FXWorkFile& operator=(const FXWorkFile&) = delete;

    // Creates the temporary file, the target's path with ".tmp" unless
    // temporaryPath names another, truncating what an earlier run left
    // there. The target is not touched before Commit. A writer that is open
    // is abandoned first.
    CZuError Create(const std::string& target, const std::string& temporaryPath = std::string());
    // Creates the temporary file under a name of its own beside the target
    // ("<target>.tmp.<pid>.<n>", unique in the process), made with
    // O_CREAT|O_EXCL|O_NOFOLLOW: nothing that stands at a name beforehand (a
    // link, another user's file, a leftover) is opened or written, so only
    // the new file is. Its Commit makes the fsyncs and the rename through
    // FXSystemCall, where tests see their order or fail one.
    CZuError CreateExclusive(const std::string& target);
    // Opens the target itself with an fopen mode ("w", "wb", "a", "ab+").
    CZuError OpenInPlace(const std::string& path, const char* mode);
    // Writes in place through a stream that the caller keeps: never closed
    // or synced here; Commit only flushes it. name is for the errors.
    void Attach(FILE* stream, const std::string& name);

    // A block as it stands, or a line with a line feed after it. Win32 6 when
    // nothing is open.
    CZuError Write(const char* data, size_t length);
    CZuError Write(const std::string& block) { return Write(block.data(), block.size()); }
    CZuError WriteLine(const char* data, size_t length);
    CZuError WriteLine(const std::string& line) { return WriteLine(line.data(), line.size()); }
    // Hands the stream's buffer to the file without closing it.
    CZuError Flush();

    // Flush, fsync, close, then (not in place) rename over the target and
    // fsync of its folder. On any failure before the rename the temporary
    // file is removed (or kept, below) and the target left as it was. A
    // special file opened in place that cannot be synced (/dev/null) is not
    // an error. An attached stream is only flushed, and then let go.
    CZuError Commit();
    // Flush and close in place without fsync, for scratch files that no
    // reader needs after a crash; not in place it is Commit.
    CZuError Close();
    // Closes without reporting; removes the temporary file (in place the
    // file stays as written), unless it is kept. A temporary of
    // CreateExclusive's that cannot be removed (its unlink, made through
    // FXSystemCall, fails) is held by no write from then on: a sweep of its
    // folder may take it (HeldByAWrite).
    void Abandon();

    // Whether a write in progress of this process holds the temporary at
    // path, a name CreateExclusive makes ("<target>.tmp.<pid>.<n>"): from
    // before its file is made until it is renamed into place or removed, or
    // its removal failed. A sweep removes a temporary named for this process
    // only when none does; one named for another process is never held here.
    // Thread-safe.
    static bool HeldByAWrite(const std::string& path);
    // From now on a temporary file that does not reach the target (a failed
    // Commit, or an abandon before it, the destructor's included) is closed
    // and left where it is with all that was written to it, for the formats
    // whose readers or whose next run expect it there; the default removes it.
    void KeepTemporaryOnFailure() { m_keepTemporary = true; }

    bool IsOpen() const { return m_file.is_valid(); }
    bool IsInPlace() const { return m_inPlace; }
    bool Failed() const { return m_error.IsError(); }
    // A copy of the first failure (Success when none), for the caller to push.
    CZuError GetError() const { return m_error.Copy(); }
    // The target, and the temporary file while one exists (empty in place).
    const std::string& GetPath() const { return m_target; }
    const std::string& GetTemporaryPath() const { return m_temporary; }
    // The stream's position: where the next write lands.
    CZuError Tell(uint64_t& offset) const;
    // Bytes handed to the stream since it was opened (not counting what an
    // appended file held before).
    uint64_t GetBytesWritten() const { return m_written; }

private:
    CZuError Open(const std::string& path, const char* mode);
    // Records the failure of a step, unless one is recorded already.
    CZuError Fail(CZuError error);
    CZuError Sticky() const;
    bool Injected(int step, int& err) const;
    CZuError SyncFolder();
    CZuError CloseStream();

    std::string m_target;
    std::string m_temporary;
    bool m_inPlace;
    bool m_attached;
    bool m_keepTemporary;
    // Made by CreateExclusive: Commit's durable steps go through FXSystemCall.
    bool m_throughSeam;
    // CreateExclusive's number of the temporary while this writer holds it
    // (0: none), in the process's list of held temporaries.
    unsigned long long m_held;
    auto_fileptr m_file;
    CZuError m_error;
    uint64_t m_written;
};
