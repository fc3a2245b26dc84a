// The merge mark of the folder timestamp results: what keeps the result
// lines of one timestamp file from reaching the restore results twice, or
// in part, whatever fails or is killed in between.
//
// Where it lies. Beside the result file of a task, "<result file>.merge" in
// the job-results folder: a regular file of this process's own (anything
// else at its name fails the merge with Win32 774), written whole by
// FXFile::WriteFileAtomically (a temporary "<mark>.tmp.<pid>.<n>" renamed
// over it), except for the count of a "put" entry, which is rewritten in
// place.
//
// What an entry means. One entry per timestamp file (by device, inode and
// generation) whose processing has not ended:
// - "merging" (the handler's own store): a block of that file's lines is
//   going into the target at start (up to end); what stands from start on
//   is not settled. Before it, the first `first` lines of the file (their
//   hash `firstHash`) stand in the target already.
// - "merged": the block stands whole and synced; `count` lines of the file
//   (their hash) stand in the target in all.
// - "put" (the caller's store): the store took the first `count` lines of
//   the file (their hash); the count follows each put.
// A mark of an older version is read too: an entry without counts (its
// lines are counted from its block when needed) and one without any file
// ("<start>\n<target>\n", the oldest form, taken as "merging" of no file).
//
// Transitions, and what a kill at each step leaves:
// - A merge writes its file's entry "merging" (or "put" with the count of
//   what the store holds) before anything goes in. Killed before: the old
//   entry stands, and the retry does as this merge would have done.
// - The block is written and synced, then the entry says "merged". Killed
//   between: the entry says "merging", and the next merge of any file cuts
//   the target back to its start (a target grown past the block, or that is
//   another file than the one marked, is never cut); the file keeps the
//   lines it had before.
// - Each put is followed by its count. Killed between: that one line is put
//   again by the retry; a count that cannot be written in place is written
//   with the whole mark anew, and only when both fail does the merge fail.
// - The entry goes once the processing removed its result file and synced
//   the folder (TakeOutFile). Killed before: the entry stays, and the retry
//   adds none of the lines that stand (a retry whose lines differ adds them
//   all); a merge of the same file whose last block ends the target and
//   holds all its lines replaces that block.
//
// Who may remove an entry. Its own file's processing (TakeOutFile, or its
// next merge, which replaces it); a merge of any file, for an unfinished
// block it cuts away; and a merge of another file, for a settled entry whose
// timestamp file is gone (DropEntriesOfGoneFiles): the kernel, asked by the
// file handle the entry records, answers that no such file is, or it has no
// name left. A file processed from another folder or renamed since stands;
// one that cannot be looked up for a passing reason (EMFILE, EIO, its file
// system not mounted) keeps its entry. An entry without a handle (of an
// earlier version, or of a file system that gives none) is judged by the
// files of the job-results folder under any name, and one the process may
// not look up by handle (EPERM) the same way. Nothing else: a mark that
// cannot be read fails the merge, it is never taken for none.
//
// The bound. A mark is written within kMarkLimit, or no larger than the one
// read and within kMarkBound, or by a file that has an entry already: a
// merge that would add an entry past that is refused before anything goes
// in (Win32 774, naming the timestamp files that wait), while the
// processings of those files go on and take theirs out. Such a processing
// is never refused for room below the reader's bound: its own entries are
// counted as freed, and the room between kMarkBound and the reader's bound
// (kMarkReadLimit) is left for those processings alone, so that a mark can
// always shrink. It is read up to kMarkReadLimit, so that a larger one of
// an earlier version shrinks the same way; no mark past that is ever
// written, nor one naming a target its line cannot carry, since no reader
// would take it.
//
// One CTimestampMergeMark serves one merge of one processing, on one thread.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/FileIdentity.h"
#include "foundation/ZuError.h"

#include <sys/stat.h>

#include <string>
#include <vector>

class StoreResults;

// One entry of the mark. With the handler's own store:
//   "merging|merged <start> <end> <target: dev ino gen> <file: dev ino gen> <result: dev ino gen> <first> <hash of those before it> <count> <hash> [<file handle>]\n<target>\n"
// (versions before wrote one entry without the four counts, read as one
// whose lines are not known, "... <target dev> <target ino> <file dev> <file ino>\n<target>\n",
// and "<start>\n<target>\n", read as "merging" of no file). With the
// caller's store, at fixed places that each put rewrites:
//   "put <count, 20 digits> <hash, 16 hex digits> <file: dev ino gen> <result: dev ino gen> [<file handle>]\n"
// (before: "... <file dev> <file ino>\n"). The file handle, written where
// the file system gives one, is "<type>:<bytes in hex>". Hashes are FNV-1a over the lines,
// each with its line end.
struct SMergeMark {
    enum EState { None, Merging, Merged, Put } state = None;
    bool sizeOnly = false;    // the oldest form: no end and no identities
    bool identified = false;  // generations and the result file recorded
    bool counted = false;     // the lines that stand are known
    unsigned long long start = 0, end = 0;
    // Device, inode and generation only: what the mark records of a file.
    FXFileIdentity target, file, result;
    unsigned long long count = 0, hash = 0;
    unsigned long long first = 0, firstHash = 0;
    std::string targetPath;
    // What finds the timestamp file again wherever it lies now (its file
    // handle, "<type>:<hex>", see timestampfiles::HandleOf): by it alone is
    // the file known to be gone. Empty in the forms before, and where the
    // file system gives none.
    std::string handle;
    // The entry as read: written back as it stood while nothing in it
    // changes, so that an entry of an older form keeps its meaning.
    std::string text;

    // A file the mark records is the one now open, by all that the mark
    // records of it: the same file in this boot (a mark outlives no boot
    // that matters: a result file or target of another boot is merged as
    // another's); the oldest marks knew device and inode alone.
    bool Records(const FXFileIdentity& marked, const FXFileIdentity& now) const
    {
        return identified ? marked.SameFile(now) : marked.device == now.device && marked.inode == now.inode;
    }
    bool SameFile(const FXFileIdentity& other) const { return !sizeOnly && Records(file, other); }
    bool OfBlocks() const { return state == Merging || state == Merged; }
};

class CTimestampMergeMark {
public:
    // The mark at path, in the job-results folder, for the merge of the
    // timestamp file `file` (its handle as HandleOf gives it) whose lines
    // the result file `result` holds.
    CTimestampMergeMark(const std::string& folder, const std::string& path, const FXFileIdentity& file,
                        const std::string& fileHandle, const FXFileIdentity& result);

    // The entries; none when there is no mark. A mark that is not this
    // process's own regular file, or not one this handler writes, is an
    // error: it decides which bytes of the restore results are cut away.
    CZuError Read(std::vector<SMergeMark>& marks);
    // Takes out of marks the settled entries of timestamp files that are
    // gone; the names of the files whose entries stay are kept for a
    // refusal of the bound.
    void DropEntriesOfGoneFiles(std::vector<SMergeMark>& marks);
    // Win32 774 (naming the waiting files) when the mark that a merge into
    // the target (or a put to the caller's store) writes would pass the
    // bound.
    CZuError CheckRoomForBlock(const std::string& target, const std::vector<SMergeMark>& marks) const;
    CZuError CheckRoomForPuts(const std::vector<SMergeMark>& marks) const;
    // Adds the lines of the timestamp file that the target does not hold
    // yet as one framed block to its end, whole or not at all.
    CZuError AppendBlock(const std::string& target, const std::vector<std::string>& lines,
                         std::vector<SMergeMark> marks) const;
    // Hands the lines to the caller's results store, after those of the
    // same timestamp file that it took before.
    CZuError PutLines(StoreResults& store, const std::vector<std::string>& lines, std::vector<SMergeMark> marks) const;
    // Takes the timestamp file's entry out, once its processing is done;
    // the mark goes with its last entry.
    CZuError TakeOutFile() const;

    // Removes the mark temporaries of the result files named
    // "<stem>*" in the folder that a merge of a process that is gone left,
    // and those of this process that no write holds.
    static void RemoveDeadTemporaries(const std::string& folder, const std::string& stem);

private:
    // What a look for the timestamp file of an entry found.
    enum class EFound { Standing, Gone, Unknown, NoHandle };
    EFound FindByHandle(const SMergeMark& m, std::string& where) const;
    int MountOf(unsigned long long device) const;
    void JudgeByFolder(const std::vector<SMergeMark>& marks, std::vector<EFound>& found);
    CZuError CheckRoom(size_t bytes, bool ofThisFile) const;
    std::string InFolder(const std::string& name) const;

    const std::string m_folder, m_path;
    const FXFileIdentity m_file;
    const std::string m_handle;
    const FXFileIdentity m_resultId;
    // The mark as Read found it: its size, and the timestamp files of the
    // job-results folder whose entries wait in it.
    size_t m_markBytes = 0;
    std::vector<std::string> m_waiting;
};

// The handler's own files, as the mark and the handler open them.
namespace timestampfiles {

// Opens a file of the caller's own (FXRegularFile::OpenOwn): no link at its
// name, no FIFO waited on, no second name, no other owner. What stands
// there otherwise is refused with Win32 774, a failed open with its errno.
CZuError OpenOwn(const std::string& path, int flags, auto_handle& fd, struct stat& status, const char* what);

// The identity of a file the handler opened, with its generation (and its
// birth time where kept): what tells it from the next file made in its freed
// inode (ext4 hands the number out again at once).
FXFileIdentity IdentityOf(int fd, const struct stat& status);

// The file handle of the file fd holds (name_to_handle_at), by which the
// kernel finds that very file again wherever it lies (open_by_handle_at):
// "<type>:<bytes in hex>", empty where the file system gives none.
std::string HandleOf(int fd);

// Removes the file at the path when it is a file of the caller's own (and,
// given one, the very file of that identity), and the name still leads to
// the file that was checked. A missing file is success.
CZuError RemoveOwn(const std::string& path, const FXFileIdentity* expected, const char* what);

} // namespace timestampfiles
