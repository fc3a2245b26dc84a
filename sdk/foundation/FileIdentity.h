// What tells one file from another that took its name, or its inode number.
#pragma once

#include <cstdint>
#include <sys/stat.h>

// One file's identity as the library compares it. Which fields a comparison
// takes depends on what the identity must survive, so each use names its
// comparison:
// - ext4 hands a freed inode number out again at once, so device and inode
//   alone take a file another user made after deleting the one that was
//   checked for it. The generation (FS_IOC_GETVERSION: ext4, xfs, btrfs) and
//   the birth time (statx, where the file system keeps one) tell the two
//   apart; tmpfs keeps neither but counts its inode numbers up.
// - A device number may change across a restart (btrfs, device mapper), so an
//   identity kept on disk for a later process leaves the device out; every
//   file compared so lies in one known folder.
struct FXFileIdentity {
    enum : unsigned {
        kGeneration = 1u, // also read FS_IOC_GETVERSION (one more system call)
        // With kGeneration: where fd is an O_PATH descriptor (which takes no
        // ioctl) of a folder or regular file, that file is opened again
        // read-only through the descriptor for the call, so that an identity
        // read through any descriptor of it compares equal. Nothing else
        // (a link, a FIFO, a device) is opened: its generation stays unknown.
        kGenerationOfAnyDescriptor = 2u,
    };

    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t generation = 0; // 0 where the file system keeps none
    bool generationKept = false; // the generation was read: the file system keeps one
    bool born = false; // the birth time is known
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    uint64_t size = 0;
    int64_t changedSeconds = 0;
    uint32_t changedNanoseconds = 0;

    // The identity of the file fd holds (an O_PATH descriptor too, and a
    // link opened with O_PATH|O_NOFOLLOW), from one statx, fstat where the
    // kernel has none; with kGeneration in what, its generation too (left 0
    // where the call is refused). *status, when given, gets the file's
    // status. 0, or -1 with errno.
    static int Read(int fd, unsigned what, FXFileIdentity& identity, struct stat* status = nullptr);
    // The same from a statx of fd the caller made (STATX_BASIC_STATS and
    // STATX_BTIME in its mask), which spares the look of its own.
    static int ReadFrom(int fd, unsigned what, const struct statx& made, FXFileIdentity& identity,
                        struct stat* status = nullptr);

    // The fields a status holds: no generation, no birth time.
    static FXFileIdentity FromStatus(const struct stat& status);

    // The generation of the file fd holds, 0 where none is kept.
    static uint64_t Generation(int fd);

    // Whether the identity tells this file from one made later in its freed
    // inode: a generation or a birth time was read.
    bool TellsReuse() const { return generationKept || born; }

    // The same file, in this boot: device, inode and generation, and the
    // birth time where both know one.
    bool SameFile(const FXFileIdentity& other) const { return device == other.device && SameFileInFolder(other); }

    // The same file in a folder both were found in, across a restart: inode
    // and generation, and the birth time where both know one; no device.
    bool SameFileInFolder(const FXFileIdentity& other) const
    {
        return inode == other.inode && generation == other.generation &&
               (!born || !other.born || (bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds));
    }

    // SameFileInFolder, and not written or changed since: its size and
    // change time as they were.
    bool SameUnchanged(const FXFileIdentity& other) const
    {
        return SameFileInFolder(other) && size == other.size && changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};
