// One restore job: the folder it restores into, held open, and every item
// it made or opened there, known by identity for the job's whole life.
//
// Lifetime, as the caller sees it: a job begins when its destination is
// named (KxLongPathHandler::SetJobDestination, the destination argument of
// openRestoreFile_long, KxACL::Helper::setRestoreDestination; with none
// named, at the first step, as a job for the whole tree); it ends when the
// caller ends it (EndJob, or SetJobDestination("")), when another
// destination is named, or with the handler (KxLongPathHandler::
// ReleaseHandler), as the long-path handler's calling order has it. A new
// job knows none of the items of the last. A step in flight keeps the job it
// began with (shared ownership) while another thread ends it.
//
// Destinations: "" (kNoDestination) names none: a step then acts within the
// current job, and every walk starts at "/" and follows only the links
// FXTrustedPath allows. "/" names the whole tree as the destination (a
// restore in place), walked the same way. Any other absolute path is
// reached once by the rule of FXTrustedPath and held: every step below it
// starts from that descriptor, with no link below it. Named again, a
// destination is walked afresh: the job goes on only while the name still
// leads to the folder it holds, else a new job begins there.
//
// What the job knows of an item (the rule its steps follow): an item is the
// job's when the job made it, opened it for its data, reached it as a folder
// of the restore, or was told the caller wrote it (RecordWritten), at that
// name; a later step finds there the same file (device, inode, generation,
// birth time) or refuses. An identity the job holds under another name is
// not taken at this one, unless it is a second name of it (a hard link) and
// the step grants nothing. Records grow with the job, not to a count (one
// per item: about 160 bytes and the path; 206 bytes an item at a million
// items of 42-byte paths) and are freed at its end.
#pragma once

#include "foundation/FileIdentity.h"

#include <map>
#include <memory>
#include <string>

class CRestoreJobPrivate;

class CRestoreJob {
public:
    static const char* const kNoDestination; // ""

    // How a step finds the item at a name.
    enum class EStanding {
        kJobs,                 // the job made, opened or reached this very item at this name
        kAnotherStands,        // the job's item at this name was another one: refused
        kJobsUnderAnotherName, // the item is one the job holds at another name
        kUnknown,              // the job holds no record of the item
    };
    // How the job came to know an item.
    enum EHow : unsigned char {
        kMade = 1,    // made by the library (a file, a folder)
        kOpened = 2,  // an existing file opened for its data, a folder reached
        kWritten = 4, // the caller wrote it and said so
    };

    // Whether reaching a folder makes what is missing of it.
    enum class EMissing { kMake, kLeave };

    // Begins a job for destination (made when missing, each folder made
    // recorded in created), ending the current one; the same destination
    // named again keeps the job while its name leads to the folder held.
    // "" ends the job. 0, or -1 with errno (logged): EINVAL for a relative
    // path, ELOOP for a link another user could have made on the way.
    static int Begin(const std::string& destination, std::map<std::string, bool>* created);
    // Ends the current job, if any.
    static void End();
    // The current job, begun with no destination when there is none.
    static std::shared_ptr<CRestoreJob> Current();
    // The current job when it serves destination as a step names it (""
    // any; the job's own name; else the job is begun for it, made when
    // missing with kMake). Null with errno when refused.
    static std::shared_ptr<CRestoreJob> Serving(const std::string& destination, EMissing missing,
                                            std::map<std::string, bool>* created);

    ~CRestoreJob();
    CRestoreJob(const CRestoreJob&) = delete;
    CRestoreJob& operator=(const CRestoreJob&) = delete;

    // The destination ("" for the whole tree, walked from "/"), as paths
    // are compared with it: absolute, no trailing "/".
    const std::string& Destination() const;
    // Its held descriptor (O_PATH), -1 for the whole tree.
    int DestinationFd() const;
    const FXFileIdentity& DestinationIdentity() const;

    // Records the item at path (absolute, no trailing "/").
    void Record(const std::string& path, const FXFileIdentity& identity, EHow how);
    // How the item found at path stands; otherName gets the name the job
    // holds it under for kJobsUnderAnotherName.
    EStanding Look(const std::string& path, const FXFileIdentity& identity, std::string* otherName = nullptr) const;
    // What the job recorded of path: 0 when nothing.
    unsigned HowKnown(const std::string& path) const;
    // A folder found where no other user could have moved it, remembered
    // for the job's life (its chain of folders cannot change but by root).
    void RecordTrustedFolder(const FXFileIdentity& identity);
    bool IsTrustedFolder(const FXFileIdentity& identity) const;
    // A link the job made or was told the caller made, remembered for the
    // job's life: its walks follow none of them (its target is the backup's
    // or the caller's, not the system's, whoever owns the link now).
    void RecordLink(const FXFileIdentity& identity);
    bool IsJobsLink(const FXFileIdentity& identity) const;
    // The folder the last data step wrote the item at path into, kept for
    // that item's next steps (they act on the item it made, wherever the
    // folder went): the job takes fd over; KeptFolder gives a copy of it,
    // or -1.
    void KeepFolder(const std::string& path, int fd);
    int KeptFolder(const std::string& path) const;
    // Whether the temporaries another process of the library left in the
    // folder were looked for by this job; marks it looked at.
    bool FirstLookAtFolder(const FXFileIdentity& identity);
    // Whether dir is not the folder the last data step looked at (by name,
    // for the look above); marks it the last.
    bool OtherFolderThanLast(const std::string& dir);

    // The items recorded.
    size_t RecordedItems() const;

private:
    CRestoreJob();
    friend class CRestoreJobPrivate;
    std::unique_ptr<CRestoreJobPrivate> d;
};
