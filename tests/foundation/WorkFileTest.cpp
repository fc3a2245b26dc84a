#include "foundation/FXPath.h"
#include "foundation/RegularFile.h"
#include "foundation/WorkFile.h"
#include "testing/FileSizeLimit.h"
#include "testing/SystemCallFault.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The target of a work file, holding what the previous run wrote.
std::string OldTarget(const zutest::CTempDir& dir)
{
    const std::string target = dir.File("out.kxf");
    zutest::WriteFile(target, "old\n");
    return target;
}

} // namespace

TEST(WorkFile, CommitPutsTheWholeFileInPlaceAndTheOldOneStaysUntilThen)
{
    zutest::CTempDir dir;
    const std::string target = OldTarget(dir);
    FXWorkFile w;
    ASSERT_FALSE(w.Create(target).IsError());
    EXPECT_EQ(w.GetTemporaryPath(), target + ".tmp");
    ASSERT_FALSE(w.WriteLine("one").IsError());
    ASSERT_FALSE(w.Write(std::string("tw")).IsError());
    ASSERT_FALSE(w.Write("o\n", 2).IsError());
    ASSERT_FALSE(w.WriteLine(std::string()).IsError());
    ASSERT_FALSE(w.Flush().IsError());
    EXPECT_EQ(zutest::ReadFile(target), "old\n");
    EXPECT_EQ(w.GetBytesWritten(), 9u);
    ASSERT_FALSE(w.Commit().IsError());
    EXPECT_EQ(zutest::ReadFile(target), "one\ntwo\n\n");
    EXPECT_FALSE(Exists(target + ".tmp"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(w.WriteLine("late"), 6));
    EXPECT_TRUE(FXErrorUtil::IsWin32(w.Commit(), 6));
}

TEST(WorkFile, AnAbandonedOrDestroyedFileLeavesTheTargetAndNoTemporary)
{
    zutest::CTempDir dir;
    const std::string target = OldTarget(dir);
    {
        FXWorkFile w;
        ASSERT_FALSE(w.Create(target, dir.File("other.part")).IsError());
        ASSERT_FALSE(w.WriteLine("new").IsError());
        ASSERT_FALSE(w.Flush().IsError());
        EXPECT_TRUE(Exists(dir.File("other.part")));
    }
    EXPECT_FALSE(Exists(dir.File("other.part")));
    FXWorkFile w;
    ASSERT_FALSE(w.Create(target).IsError());
    w.Abandon();
    EXPECT_FALSE(Exists(target + ".tmp"));
    EXPECT_EQ(zutest::ReadFile(target), "old\n");
}

TEST(WorkFile, EachFailedStepLeavesThePreviousFileWholeAndReturnsItsErrno)
{
    // By default the temporary file goes; a writer that keeps it finds it
    // closed with what was written (nothing was made when the open failed).
    struct Row {
        const char* name;
        EWorkFileStep step;
        int64_t nth;
        bool opened;
    };
    const Row rows[] = {
        {"open", EWorkFileStep::Open, 1, false}, {"second write", EWorkFileStep::Write, 2, true},
        {"flush", EWorkFileStep::Flush, 1, true}, {"fsync", EWorkFileStep::Sync, 1, true},
        {"close", EWorkFileStep::Close, 1, true}, {"rename", EWorkFileStep::Rename, 1, true},
    };
    for (bool keep : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (keep ? ", kept" : ""));
            zutest::CTempDir dir;
            const std::string target = OldTarget(dir);
            zutest::CScopedWorkFileFault fault(r.step, r.nth, ENOSPC);
            FXWorkFile w;
            if (keep) w.KeepTemporaryOnFailure();
            CZuError e = w.Create(target);
            if (!e.IsError()) {
                EXPECT_FALSE(w.WriteLine("first").IsError());
                if (r.step == EWorkFileStep::Write) {
                    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.WriteLine("second"), ENOSPC));
                }
                e = w.Commit();
            }
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
            EXPECT_EQ(zutest::ReadFile(target), "old\n");
            EXPECT_FALSE(w.IsOpen());
            if (keep && r.opened)
                EXPECT_EQ(zutest::ReadFile(target + ".tmp"), "first\n");
            else
                EXPECT_FALSE(Exists(target + ".tmp"));
        }
    }
}

TEST(WorkFile, AKeptTemporaryFileOutlivesAnAbandonButNotACommit)
{
    // A writer given up before its commit keeps the file as well, its
    // buffered lines included; a committed one leaves nothing behind.
    zutest::CTempDir dir;
    const std::string target = OldTarget(dir);
    {
        FXWorkFile w;
        w.KeepTemporaryOnFailure();
        ASSERT_FALSE(w.Create(target).IsError());
        ASSERT_FALSE(w.WriteLine("buffered").IsError());
    }
    EXPECT_EQ(zutest::ReadFile(target + ".tmp"), "buffered\n");
    EXPECT_EQ(zutest::ReadFile(target), "old\n");
    FXWorkFile w;
    w.KeepTemporaryOnFailure();
    ASSERT_FALSE(w.Create(target).IsError());
    ASSERT_FALSE(w.WriteLine("new").IsError());
    ASSERT_FALSE(w.Commit().IsError());
    EXPECT_EQ(zutest::ReadFile(target), "new\n");
    EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST(WorkFile, AFailedFolderSyncReportsTheErrorAfterTheRename)
{
    zutest::CTempDir dir;
    const std::string target = dir.File("out.kxf");
    zutest::CScopedWorkFileFault fault(EWorkFileStep::SyncFolder, 1, EIO);
    FXWorkFile w;
    ASSERT_FALSE(w.Create(target).IsError());
    ASSERT_FALSE(w.WriteLine("new").IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.Commit(), EIO));
    EXPECT_EQ(zutest::ReadFile(target), "new\n");
    EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST(WorkFile, AFaultArmedForOneFileLeavesTheOthersAlone)
{
    zutest::CTempDir dir;
    zutest::CScopedWorkFileFault fault(EWorkFileStep::Rename, 1, EXDEV, "b.kxf");
    FXWorkFile a;
    FXWorkFile b;
    ASSERT_FALSE(a.Create(dir.File("a.kxf")).IsError());
    ASSERT_FALSE(b.Create(dir.File("b.kxf")).IsError());
    EXPECT_FALSE(a.Commit().IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(b.Commit(), EXDEV));
    EXPECT_TRUE(Exists(dir.File("a.kxf")));
    EXPECT_FALSE(Exists(dir.File("b.kxf")));
}

TEST(WorkFile, TheFirstErrorSticksThroughLaterWritesAndTheCommit)
{
    zutest::CTempDir dir;
    const std::string target = OldTarget(dir);
    FXWorkFile w;
    ASSERT_FALSE(w.Create(target).IsError());
    {
        // A real failure: the buffered block meets the limit at the flush.
        CScopedFileSizeLimit limit(4);
        ASSERT_FALSE(w.Write(std::string(64, 'x')).IsError());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(w.Flush(), EFBIG));
    }
    zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, 1, EIO);
    EXPECT_TRUE(w.Failed());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.WriteLine("more"), EFBIG));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.Flush(), EFBIG));
    CZuError e = w.Commit();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EFBIG)) << e.AsString();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.GetError(), EFBIG));
    EXPECT_EQ(zutest::ReadFile(target), "old\n");
    EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST(WorkFile, WhatIsPushedOnAReturnedErrorNeverReachesTheKeptOne)
{
    zutest::CTempDir dir;
    zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, 1, ENOSPC);
    FXWorkFile w;
    ASSERT_FALSE(w.Create(dir.File("out.kxf")).IsError());
    CZuError first = w.WriteLine("x");
    first.Push(FXLOC, "caller one");
    EXPECT_EQ(w.GetError().AsString().find("caller one"), std::string::npos);
}

TEST(WorkFile, InPlaceKeepsTheRuleWithoutARename)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("collect.kxf");
    zutest::WriteFile(path, "a\n");
    {
        FXWorkFile w;
        ASSERT_FALSE(w.OpenInPlace(path, "ab+").IsError());
        EXPECT_TRUE(w.GetTemporaryPath().empty());
        ASSERT_FALSE(w.WriteLine("b").IsError());
        ASSERT_FALSE(w.Flush().IsError());
        EXPECT_EQ(zutest::ReadFile(path), "a\nb\n");
        ASSERT_FALSE(w.WriteLine("c").IsError());
        // Abandoned in place: what reached the file stays.
    }
    EXPECT_EQ(zutest::ReadFile(path), "a\nb\nc\n");

    FXWorkFile full;
    ASSERT_FALSE(full.OpenInPlace("/dev/full", "w").IsError());
    ASSERT_FALSE(full.WriteLine("x").IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(full.Commit(), ENOSPC));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(full.WriteLine("y"), ENOSPC));

    FXWorkFile null; // cannot be synced, which is no fault of the writer
    ASSERT_FALSE(null.OpenInPlace("/dev/null", "w").IsError());
    ASSERT_FALSE(null.WriteLine("x").IsError());
    EXPECT_FALSE(null.Commit().IsError());
}

TEST(WorkFile, ATemporaryFileThatCannotBeCreatedIsTheErrnoOfTheOpen)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("plain"), "");
    FXWorkFile w;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(w.Create(dir.File("plain/out.kxf")), ENOTDIR));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_TRUE(FXErrorUtil::IsWin32(w.WriteLine("x"), 6));
}

TEST(WorkFile, AnAttachedStreamIsFlushedByCommitAndStaysOpenForItsOwner)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("stream.kxf");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    {
        FXWorkFile w;
        w.Attach(f, "deleted items");
        ASSERT_FALSE(w.WriteLine("a").IsError());
        ASSERT_FALSE(w.Commit().IsError());
        EXPECT_FALSE(w.IsOpen());
    }
    EXPECT_EQ(zutest::ReadFile(path), "a\n");
    // Still open: the owner writes on and closes it.
    EXPECT_GE(fputs("b\n", f), 0);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(zutest::ReadFile(path), "a\nb\n");
}

TEST(WorkFile, AScratchFileClosesInPlaceAndTellsItsPosition)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("run0");
    zutest::WriteFile(path, "12345");
    FXWorkFile w;
    ASSERT_FALSE(w.OpenInPlace(path, "ab").IsError());
    ASSERT_FALSE(w.WriteLine("x").IsError());
    uint64_t offset = 0;
    ASSERT_FALSE(w.Tell(offset).IsError());
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(w.GetBytesWritten(), 2u);
    zutest::CScopedWorkFileFault fault(EWorkFileStep::Sync, 1, EIO); // a scratch file is not synced
    EXPECT_FALSE(w.Close().IsError());
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(zutest::ReadFile(path), "12345x\n");
    EXPECT_TRUE(FXErrorUtil::IsWin32(w.Tell(offset), 6));
}

namespace {

// The temporary files that writes of the target left behind.
std::vector<std::string> Temporaries(const std::string& target)
{
    std::vector<std::string> names;
    glob_t found;
    if (glob((target + ".tmp*").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) names.push_back(found.gl_pathv[i]);
    globfree(&found);
    return names;
}

} // namespace

// What stands beside the target before the write (a link to another file,
// another user's file, a leftover) is neither written nor followed: the new
// content reaches the target only, through a file of the write's own, made
// durable in order and gone from its temporary name.
TEST(WriteFileAtomically, OnlyANewFileOfItsOwnIsWrittenThenRenamedOverTheTarget)
{
    zutest::CTempDir dir;
    const std::string target = dir.File("mark"), victim = dir.File("victim");
    zutest::WriteFile(victim, "victim\n");
    ASSERT_EQ(0, symlink(victim.c_str(), (target + ".tmp").c_str()));
    zutest::WriteFile(target + ".tmp." + std::to_string(getpid()) + ".1", "theirs\n");
    ASSERT_EQ(0, chown((target + ".tmp." + std::to_string(getpid()) + ".1").c_str(), 65534, 65534));
    std::vector<SSystemCallRecord> calls;
    {
        zutest::CScopedSystemCallRecord record;
        ASSERT_FALSE(FXFile::WriteFileAtomically(target, "new\n").IsError());
        ASSERT_FALSE(FXFile::WriteFileAtomically(target, "newer\n").IsError());
        calls = record.Calls();
    }
    EXPECT_EQ("newer\n", zutest::ReadFile(target));
    EXPECT_EQ("victim\n", zutest::ReadFile(victim));
    EXPECT_EQ("theirs\n", zutest::ReadFile(target + ".tmp." + std::to_string(getpid()) + ".1"));
    struct stat st;
    ASSERT_EQ(0, lstat((target + ".tmp").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> planted = {target + ".tmp", target + ".tmp." + pid + ".1"};
    EXPECT_EQ(planted, Temporaries(target));

    // Each write: the temporary file synced, renamed over the target, the
    // folder synced; two writes, two names.
    ASSERT_EQ(6u, calls.size());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SSystemCallRecord &synced = calls[3 * i], &renamed = calls[3 * i + 1], &folder = calls[3 * i + 2];
        EXPECT_EQ(ESystemCall::Fsync, synced.call);
        EXPECT_EQ(0u, synced.path.find(target + ".tmp." + pid + "."));
        EXPECT_EQ(ESystemCall::Rename, renamed.call);
        EXPECT_EQ(synced.path, renamed.path);
        EXPECT_EQ(target, renamed.to);
        EXPECT_EQ(ESystemCall::Fsync, folder.call);
        EXPECT_EQ(dir.Path(), folder.path);
    }
    EXPECT_NE(calls[0].path, calls[3].path);

    // A rename that fails leaves the target and no temporary file behind.
    {
        zutest::CScopedSystemCallFault fault(ESystemCall::Rename, 1, EIO, target);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::WriteFileAtomically(target, "lost\n"), EIO));
    }
    EXPECT_EQ("newer\n", zutest::ReadFile(target));
    EXPECT_EQ(planted, Temporaries(target));
}

// A temporary of a name of its own is held by its write from its making to
// its rename or removal, and by no write once its removal failed, so that
// a sweep may take it then; a name of another process, or no such name, is
// never held here.
TEST(WorkFile, ATemporaryIsHeldWhileItsWriteIsInProgress)
{
    zutest::CTempDir dir;
    const std::string target = dir.File("mark");
    {
        FXWorkFile writer;
        ASSERT_FALSE(writer.CreateExclusive(target).IsError());
        const std::string temporary = writer.GetTemporaryPath();
        EXPECT_TRUE(FXWorkFile::HeldByAWrite(temporary));
        ASSERT_FALSE(writer.Commit().IsError());
        EXPECT_FALSE(FXWorkFile::HeldByAWrite(temporary));
    }
    std::string left;
    {
        FXWorkFile writer;
        ASSERT_FALSE(writer.CreateExclusive(target).IsError());
        left = writer.GetTemporaryPath();
        zutest::CScopedSystemCallFault fault(ESystemCall::Rename, 1, EIO, target);
        fault.Fail(ESystemCall::Unlink, 1, EIO, target);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(writer.Commit(), EIO));
    }
    EXPECT_TRUE(FXFile::Exists(left));
    EXPECT_FALSE(FXWorkFile::HeldByAWrite(left));
    const std::string pid = std::to_string(getpid()), other = std::to_string(getpid() + 1);
    FXWorkFile writer;
    ASSERT_FALSE(writer.CreateExclusive(target).IsError());
    const std::string held = writer.GetTemporaryPath(), number = held.substr(held.rfind('.'));
    EXPECT_TRUE(FXWorkFile::HeldByAWrite(held));
    for (const std::string& name : {target + ".tmp." + other + number, target + ".tmp." + pid + ".x", target + ".tmp" + number,
                                    target + ".tmp." + pid + number + "/x", std::string("x")})
        EXPECT_FALSE(FXWorkFile::HeldByAWrite(name)) << name;
}

// A work file's name may hold what another user or a crash left: only a
// regular file is kept, found without following a link or waiting on a
// FIFO, and the descriptor blocks again; what stands there is told.
TEST(RegularFile, OnlyARegularFileAtTheNameIsOpened)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("file"), "x");
    ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.File("file").c_str(), dir.File("link").c_str()));
    struct SCase {
        const char* name;
        int flags;
        int err;        // 0: opened
        mode_t type;    // what the status tells
    } cases[] = {
        {"file", O_RDWR, 0, S_IFREG},
        {"new", O_RDWR | O_CREAT, 0, S_IFREG},
        {"fifo", O_WRONLY, ENXIO, 0}, // no reader: the open itself refuses
        {"fifo", O_RDONLY, EINVAL, S_IFIFO},
        {"folder", O_RDONLY, EINVAL, S_IFDIR},
        {"link", O_RDWR, ELOOP, 0},
        {"missing", O_RDONLY, ENOENT, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat status;
        errno = 0;
        const int fd = FXRegularFile::Open(dir.File(c.name), c.flags, 0600, status);
        EXPECT_EQ(c.type, status.st_mode & S_IFMT);
        if (c.err != 0) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.err, errno);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
        close(fd);
    }
}

// A file of the caller's own is one it made or one that is its own regular
// file of one name: another owner's file, a second name or a link planted at
// the name is refused and left as it is, never emptied.
TEST(RegularFile, OnlyTheCallersOwnFileIsTakenAndANewOneIsMadeExclusively)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("own"), "kept");
    zutest::WriteFile(dir.File("others"), "theirs");
    ASSERT_EQ(0, chown(dir.File("others").c_str(), 65534, 65534));
    zutest::WriteFile(dir.File("twice"), "two names");
    ASSERT_EQ(0, link(dir.File("twice").c_str(), dir.File("twice2").c_str()));
    zutest::WriteFile(dir.File("aim"), "aimed at");
    ASSERT_EQ(0, symlink(dir.File("aim").c_str(), dir.File("link").c_str()));
    ASSERT_EQ(0, symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()));
    struct SCase {
        const char* name;
        int flags;
        int err; // 0: opened
        const char* after; // the file's bytes afterwards (null: none there)
    } cases[] = {
        {"own", O_RDWR | O_CREAT, 0, "kept"},
        {"own", O_RDWR | O_CREAT | O_TRUNC, 0, ""},
        {"new", O_RDWR | O_CREAT | O_TRUNC, 0, ""},
        {"others", O_RDWR | O_CREAT | O_TRUNC, EPERM, "theirs"},
        {"twice", O_RDWR | O_TRUNC, EMLINK, "two names"},
        {"link", O_RDWR | O_CREAT | O_TRUNC, ELOOP, "aimed at"},
        {"dangling", O_RDWR | O_CREAT, ELOOP, nullptr},
        {"missing", O_RDONLY, ENOENT, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ((c.flags & O_TRUNC) != 0 ? " truncated" : ""));
        struct stat status;
        errno = 0;
        const int fd = FXRegularFile::OpenOwn(dir.File(c.name), c.flags, 0600, status);
        if (c.err != 0) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.err, errno);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(geteuid(), status.st_uid);
            close(fd);
        }
        struct stat now;
        if (c.after == nullptr) {
            EXPECT_NE(0, stat(dir.File(c.name).c_str(), &now)); // nothing made behind the link
        } else {
            EXPECT_EQ(c.after, zutest::ReadFile(dir.File(c.name)));
        }
    }
    struct stat gone;
    EXPECT_NE(0, lstat(dir.File("gone").c_str(), &gone));
}
