/*
 * Drives the basic collect-file writer through temporary files and compares the lines, counters
 * and log texts it leaves with literal expectations. The shared fixture opens the writer, adds
 * files and folders and closes it before reading the lines. Around that, a recording delegate
 * stands in for outside knowledge of folders, surface and affinity words are read through the
 * writer's private part, and failed entries are checked for what they leave behind. Options,
 * surfaces and affinities are set before the entries they are meant to affect.
 */
#include "collect/BasicCollectFile.h"

#include "collect/BasicCollectFileAffinity.h"
#include "collect/BasicCollectFilePrivate.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/FaultInjection.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

typedef std::vector<std::string> Lines;

struct WriterFixture {
    WriterFixture() : path(dir.File("NumColTot1.kxf"))
    {
        writer.SetOutputFilePath(path);
        EXPECT_FALSE(writer.OpenOutputFile(false).IsError());
    }
    CZuError File(const std::string& p, bool notCounted = false)
    {
        return writer.AddEntry(CCollectFileFileEntry(p, FXLOC, "test", notCounted), formatter);
    }
    CZuError Folder(const std::string& p, bool notCounted = false)
    {
        return writer.AddEntry(CCollectFileFolderEntry(p, FXLOC, "test", notCounted), formatter);
    }
    Lines Written()
    {
        EXPECT_FALSE(writer.Close().IsError());
        return zutest::ReadLines(path);
    }
    // Gives the raw word kept for a path, where the root is the empty string. Surface marks sit in
    // the low bits and affinity from 0x10000 upwards.
    unsigned int Word(const std::string& p) { return writer.GetPrivate()->GetSurfaceFlags(p); }

    // Declared before path and writer: path is built from it, and being destroyed last it outlives
    // the writer's file.
    zutest::CTempDir dir;
    std::string path;
    CCollectLineFormatter formatter;  // the bare path, "?" when not counted
    CBasicCollectFile writer;
};

// Records what the writer asks and answers from its sets. The writer asks
// about ancestors without their trailing "/" and records folders with it, so
// the written set is kept without.
class CRecordingDelegate : public CCheckIfAlreadyPresent {
public:
    // Matches the text exactly, so a folder has to be listed with its trailing "/" to be found,
    // whereas IsWritten ignores that delimiter.
    bool IsAlreadyPresent(const std::string& path) override { return present.count(path) != 0; }
    bool IsItemInPreviousJob(const std::string& path) override { return previous.count(path) != 0; }
    bool IsWritten(const std::string& path) override { return written.count(Bare(path)) != 0; }
    CZuError SetWritten(const std::string& path) override
    {
        written.insert(Bare(path));
        return CZuError::Success();
    }
    // Strips each trailing "/": "/a//" becomes "/a", and the root "/" becomes an empty string.
    static std::string Bare(std::string path)
    {
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    }
    std::set<std::string> present, previous, written;
};

boost::shared_ptr<CStartCharacterCommonInfo> TaggedInfo()
{
    boost::shared_ptr<CStartCharacterCommonInfo> info(new CStartCharacterCommonInfo);
    info->m_eJobType = EScanJobType::TRAMO_SYNC;
    return info;
}

} // namespace

TEST(BasicCollectFile, AncestorsComeFirstTopmostFirstAndOnce)
{
    WriterFixture f;
    ASSERT_FALSE(f.File("/a/b/f").IsError());
    ASSERT_FALSE(f.File("/a/b/g").IsError());
    ASSERT_FALSE(f.Folder("/a/b").IsError());  // already written as an ancestor
    ASSERT_FALSE(f.Folder("/a/c/").IsError());
    ASSERT_FALSE(f.File("/a/c/h", true).IsError());
    // "/a/d" is new and takes the uncounted state of its file, while "/a/c" above stays counted
    // because its line was already written.
    ASSERT_FALSE(f.File("/a/d/i", true).IsError());
    ASSERT_FALSE(f.File("rel/x/y").IsError());
    ASSERT_FALSE(f.File("plain").IsError());
    EXPECT_EQ(f.Written(), (Lines{"/", "/a/", "/a/b/", "/a/b/f", "/a/b/g", "/a/c/", "/a/c/h?", "/a/d/?", "/a/d/i?",
                                  "rel/", "rel/x/", "rel/x/y", "plain"}));
    // The six are "/", "/a/", "/a/b/", "/a/c/", "rel/" and "rel/x/"; "/a/d/?" is left out. The
    // four files are f, g, y and "plain".
    EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 6);
    EXPECT_EQ(f.writer.GetCountedFilesWritten(), 4);
}

// The writer knows a folder as written however its path names it: the
// cache counts a trailing "/", a leading "/" and repeated ones as the tree
// does, and entries that come back to a folder after others find it again.
TEST(BasicCollectFile, AFolderIsWrittenOnceWhateverNamesIt)
{
    struct Op {
        bool folder;
        std::string path;
    };
    // The ops run in order on a fresh writer. In the row "relative and absolute", "/a/b/g" adds no
    // folder because "a/b" already stands for "/a/b", and "/a/c/h" then needs just "/a/c/".
    struct Row {
        const char* name;
        std::vector<Op> ops;
        Lines lines;
    };
    // The NUL row gives lengths because a plain string literal would end at the NUL: "/d\0x/f"
    // holds 6 bytes. Its folder makes "/d" known too, so "/d/y" brings no folder line, yet "/d/x/"
    // still gets one.
    const Row rows[] = {
        // "/a/" and "/a" are two ancestors of the walk, found missing before
        // either is written.
        {"an empty component",
         {{true, "/a//b"}, {false, "/a/b/f"}, {false, "/a/b/g"}, {true, "/a/b/"}, {false, "/a/c/f"}},
         {"/", "/a/", "/a/", "/a//b/", "/a/b/f", "/a/b/g", "/a/c/", "/a/c/f"}},
        {"relative and absolute", {{false, "a/b/f"}, {false, "/a/b/g"}, {false, "/a/c/h"}, {false, "a/c/i"}}, {"a/", "a/b/", "a/b/f", "/a/b/g", "/a/c/", "/a/c/h", "a/c/i"}},
        {"a second trailing delimiter", {{true, "/c//"}, {false, "/c/f"}, {false, "/c//g"}, {false, "/c/d/e"}}, {"/", "/c/", "/c//", "/c/f", "/c//g", "/c/d/", "/c/d/e"}},
        {"a NUL", {{false, std::string("/d\0x/f", 6)}, {false, "/d/y"}, {false, "/d/x/z"}}, {"/", std::string("/d\0x/", 5), std::string("/d\0x/f", 6), "/d/y", "/d/x/", "/d/x/z"}},
        {"siblings, cousins and a return",
         {{false, "/p/q/f"}, {false, "/p/r/f"}, {false, "/p/q/g"}, {false, "/p/q/s/t/f"}, {false, "/p/q/h"},
          {false, "/p/f"}, {true, "/p/q/s"}, {true, "/p/q/u"}},
         {"/", "/p/", "/p/q/", "/p/q/f", "/p/r/", "/p/r/f", "/p/q/g", "/p/q/s/", "/p/q/s/t/", "/p/q/s/t/f", "/p/q/h", "/p/f",
          "/p/q/u/"}},
        // After a path of another shape the tree of written folders answers
        // alone, and knows every folder of a walk.
        {"the tree after another shape",
         {{false, "/p/q/s/t/f"}, {true, "/x//y"}, {true, "/p/q/s"}, {true, "/p/q"}, {false, "/p/q/s/t/g"}, {true, "/p"},
          {false, "/p/q/h"}},
         {"/", "/p/", "/p/q/", "/p/q/s/", "/p/q/s/t/", "/p/q/s/t/f", "/x/", "/x/", "/x//y/", "/p/q/s/t/g", "/p/q/h"}},
        // Folders recorded below one already known, and again below those,
        // are in the tree when it answers alone.
        {"the tree after chains below known folders",
         {{false, "/p/q/f"}, {false, "/p/r/s/f"}, {false, "/p/r/s/t/f"}, {true, "/x//y"}, {true, "/p/r"}, {true, "/p/r/s"},
          {true, "/p/r/s/t"}, {false, "/p/r/s/t/g"}, {false, "/p/h"}},
         {"/", "/p/", "/p/q/", "/p/q/f", "/p/r/", "/p/r/s/", "/p/r/s/f", "/p/r/s/t/", "/p/r/s/t/f", "/x/", "/x/", "/x//y/",
          "/p/r/s/t/g", "/p/h"}},
        {"files at the root", {{false, "/f"}, {false, "/g"}, {false, "h"}, {false, "/i/j"}, {false, "/k"}}, {"/", "/f", "/g", "h", "/i/", "/i/j", "/k"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriterFixture f;
        for (const Op& op : r.ops) ASSERT_FALSE((op.folder ? f.Folder(op.path) : f.File(op.path)).IsError()) << op.path;
        EXPECT_EQ(f.Written(), r.lines);
    }
    {
        SCOPED_TRACE("files below the folder of a surface");
        WriterFixture f;
        zutest::CCaptureLog log(2);
        f.writer.AddSurface("/top");
        for (const char* p : {"/top/f", "/top/g", "/top/x/f", "/top/h"}) ASSERT_FALSE(f.File(p).IsError());
        EXPECT_EQ(f.Written(), (Lines{"/top/", "/top/f", "/top/g", "/top/x/", "/top/x/f", "/top/h"}));
        const std::vector<std::string> texts = log.Writer().Texts();
        // The first file walks up to the root and logs that it is ignored. The later files stop at
        // "/top", which is known by then, so a second message would mean a needless walk.
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [](const std::string& t) { return t.find("AncestorFolderIgnored, Folder=[]") != std::string::npos; }),
                  1);
    }
}

// Files of several folders in turn, as when several scanners feed one
// writer: a folder shares its upper components with one written a few
// entries before, or only the first bytes of a name, or comes back after
// many others; a refused file leaves its folders unknown, which a later
// entry then writes.
TEST(BasicCollectFile, InterleavedFoldersAreEachWrittenOnce)
{
    WriterFixture f;
    CStartCharacterCollectLineFormatter tagged(TaggedInfo(), '?', '?', '?', nullptr);
    // "/p/qr" begins with the same bytes as "/p/q" but is another folder, so it needs its own
    // line, while "/p/q/f" after it needs none.
    for (const char* p : {"/p/q/r/f", "/s/t/f", "/p/q/r/g", "/s/t/u/f", "/p/qr/f", "/p/q/f", "/p/q/r/v/w/f"})
        ASSERT_FALSE(f.File(p).IsError()) << p;
    // Nine unrelated folders pass before the return to "/p/q/r/v", which must still be known: the
    // last entry adds just its file line.
    for (const char* p : {"/x1/f", "/x2/f", "/x3/f", "/x4/f", "/x5/f", "/x6/f", "/x7/f", "/x8/f", "/x9/f", "/p/q/r/v/h"})
        ASSERT_FALSE(f.File(p).IsError()) << p;
    // Refused: a counted file of the tagged form whose path ends in "?".
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.writer.AddEntry(CCollectFileFileEntry("/a/b/c/why?", FXLOC, "t", false), tagged), 87));
    // Had the refusal recorded its ancestors, "/a/", "/a/b/" and "/a/b/c/" would be missing from
    // the file. "/a/b/g" writes the first two and "/a/b/c/h" the third.
    for (const char* p : {"/z/f", "/a/b/g", "/z/g", "/a/b/c/h", "/a/bc/i", "/a/b/c/j"}) ASSERT_FALSE(f.File(p).IsError()) << p;
    EXPECT_EQ(f.Written(),
              (Lines{"/", "/p/", "/p/q/", "/p/q/r/", "/p/q/r/f", "/s/", "/s/t/", "/s/t/f", "/p/q/r/g", "/s/t/u/", "/s/t/u/f",
                     "/p/qr/", "/p/qr/f", "/p/q/f", "/p/q/r/v/", "/p/q/r/v/w/", "/p/q/r/v/w/f", "/x1/", "/x1/f", "/x2/",
                     "/x2/f", "/x3/", "/x3/f", "/x4/", "/x4/f", "/x5/", "/x5/f", "/x6/", "/x6/f", "/x7/", "/x7/f", "/x8/",
                     "/x8/f", "/x9/", "/x9/f", "/p/q/r/v/h", "/z/", "/z/f", "/a/", "/a/b/", "/a/b/g", "/z/g", "/a/b/c/",
                     "/a/b/c/h", "/a/bc/", "/a/bc/i", "/a/b/c/j"}));
    // The root and the folders under "/p" and "/s" make 10, the "/x" folders 9, "/z/" 1, and
    // "/a/", "/a/b/", "/a/b/c/" and "/a/bc/" the last 4.
    EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 24);
}

TEST(BasicCollectFile, OptionsDecideWhichFoldersAreWrittenDirectly)
{
    {
        SCOPED_TRACE("no ancestors");
        WriterFixture f;
        f.writer.SetAddAncestorPaths(false);
        ASSERT_FALSE(f.File("/a/b/f").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/a/b/f"}));
    }
    {
        SCOPED_TRACE("incremental without a delegate: folders only as ancestors");
        WriterFixture f;
        // Turning full backup off also makes IsAllowFolders false, though SetAllowFolders is not
        // called. The direct folder then succeeds without a line.
        f.writer.SetIsFullBackup(false);
        EXPECT_FALSE(f.writer.IsAllowFolders());
        ASSERT_FALSE(f.Folder("/a/b").IsError());
        ASSERT_FALSE(f.File("/a/c/f").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/", "/a/", "/a/c/", "/a/c/f"}));
    }
    {
        SCOPED_TRACE("incremental with a delegate: folders new since the previous job");
        WriterFixture f;
        boost::shared_ptr<CRecordingDelegate> d(new CRecordingDelegate);
        d->previous = {"/old/"};
        d->present = {"/here/", "/x/present"};
        f.writer.SetCheckIfAlreadyPresent(d);
        f.writer.SetIsFullBackup(false);
        ASSERT_FALSE(f.Folder("/old").IsError());
        ASSERT_FALSE(f.Folder("/new").IsError());
        ASSERT_FALSE(f.Folder("/here").IsError());
        ASSERT_FALSE(f.File("/x/present").IsError());
        // Without the delegate the same file is no longer held back, so its line appears once,
        // from the second call.
        f.writer.ResetCheckIfAlreadyPresent();
        ASSERT_FALSE(f.File("/x/present").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/", "/new/", "/x/", "/x/present"}));
    }
    {
        SCOPED_TRACE("delegate paths: the delegate records the written folders");
        WriterFixture f;
        boost::shared_ptr<CRecordingDelegate> d(new CRecordingDelegate);
        // The walk up from "/a/b/f" stops at "/a", which the delegate reports as written, so
        // neither "/a/" nor "/" appears. Afterwards the delegate also holds "/a/b", which spares
        // the second file the folder line.
        d->written = {"/a"};
        f.writer.SetCheckIfAlreadyPresent(d);
        f.writer.SetDelegatePaths(true);
        ASSERT_FALSE(f.File("/a/b/f").IsError());
        ASSERT_FALSE(f.File("/a/b/g").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/a/b/", "/a/b/f", "/a/b/g"}));
        EXPECT_EQ(d->written, (std::set<std::string>{"/a", "/a/b"}));
    }
    {
        SCOPED_TRACE("delegate paths without a delegate: nothing is recorded");
        WriterFixture f;
        f.writer.SetDelegatePaths(true);
        // With nobody to record the folders, the second call finds none of them known and writes
        // the root and "/a/" again.
        ASSERT_FALSE(f.Folder("/a").IsError());
        ASSERT_FALSE(f.Folder("/a").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/", "/a/", "/", "/a/"}));
    }
}

TEST(BasicCollectFile, OverLongPathsAreSkippedAndCounted)
{
    WriterFixture f;
    zutest::CCaptureLog log(1);
    // Delimiters count towards the length: "/a/long_name" has 12 characters against the limit of
    // 8, while its folder "/a/" fits and is written.
    f.writer.SetPathMaximumLength(8);
    ASSERT_FALSE(f.File("/a/long_name").IsError());
    ASSERT_FALSE(f.File("/toolongfolder/x").IsError());
    ASSERT_FALSE(f.File("/toolongfolder/y").IsError());
    EXPECT_EQ(f.Written(), (Lines{"/", "/a/"}));
    // One for the first file, then a folder and a file for each of the other two. The long folder
    // is counted twice, as a skipped folder is not remembered as written.
    EXPECT_EQ(f.writer.GetSkippedLongPaths(), 5);
    EXPECT_EQ(f.writer.GetCountedFilesWritten(), 0);
    EXPECT_TRUE(log.Writer().Contains("Ignoring item with name that exceeds maximum size, FileName=[/a/long_name], "
                                      "Length=[12], PathMaximumLength=[8]"));
}

TEST(BasicCollectFile, SurfacesAreWrittenNotCountedAndTheRootNever)
{
    {
        WriterFixture f;
        // Walks up from the surface: the folders above get 1, the root gets 2, and the surface
        // itself stays at 0. A word of 1 gives a line with "?", and 2 gives no line.
        f.writer.AddSurface("/home/u/docs/");
        EXPECT_EQ(f.Word(""), 2u);
        EXPECT_EQ(f.Word("/home"), 1u);
        EXPECT_EQ(f.Word("/home/u"), 1u);
        EXPECT_EQ(f.Word("/home/u/docs"), 0u);
        ASSERT_FALSE(f.File("/home/u/docs/f").IsError());
        ASSERT_FALSE(f.Folder("/").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/home/?", "/home/u/?", "/home/u/docs/", "/home/u/docs/f"}));
        EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 1);
    }
    {
        WriterFixture f;
        f.writer.SetAllowFoldersBelowSurface(false);
        f.writer.AddSurface("/a");
        // "/a" is a surface itself, but lying above a second one it is marked as well. With
        // folders below the surface disallowed, such marked folders get no line at all.
        f.writer.AddSurface("/a/b/c");
        EXPECT_EQ(f.Word("/a"), 1u);
        EXPECT_EQ(f.Word("/a/b"), 1u);
        ASSERT_FALSE(f.File("/a/b/c/f").IsError());
        ASSERT_FALSE(f.Folder("/a").IsError());
        EXPECT_EQ(f.Written(), (Lines{"/a/b/c/", "/a/b/c/f"}));
    }
    {
        WriterFixture f;
        f.writer.AddSurface("a/b");
        EXPECT_EQ(f.Word("a"), 1u);
        EXPECT_EQ(f.Word(""), 0u);
    }
}

TEST(BasicCollectFile, UpdatePoliciesKeepTheTwoGroupsApart)
{
    // Both policies change the stored word in place and return it. stored is the word already
    // there, incoming the new one, and the last two fields are the results from KeepAffinity and
    // CombineAffinity.
    struct Row {
        const char* name;
        unsigned int stored, incoming, keep, combine;
    };
    // KeepAffinity lets a new surface part replace the old beside an affinity: 0x10001 with 2
    // gives 0x10002. CombineAffinity leaves the stored word when the incoming one has no affinity
    // and otherwise adds the affinity bits: 1 with 0x20000 gives 0x20001. In the last row it adds
    // 0x10000 but not 0x2000000, which lies above the affinity bits.
    const Row rows[] = {
        {"surface over surface", 1, 2, 2, 1},
        {"surface over surface and affinity", 0x10001, 2, 0x10002, 0x10001},
        {"surface over affinity only", 0x20000, 1, 0x20000, 0x20000},
        {"affinity over surface", 1, 0x20000, 0x20000, 0x20001},
        {"high bits are not affinity", 0x1000000, 0x3010000, 0x3010000, 0x1010000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        unsigned int stored = r.stored;
        EXPECT_EQ(KeepAffinity::OnExists(stored, r.incoming), r.keep);
        EXPECT_EQ(stored, r.keep);
        stored = r.stored;
        EXPECT_EQ(CombineAffinity::OnExists(stored, r.incoming), r.combine);
        EXPECT_EQ(stored, r.combine);
    }
}

TEST(BasicCollectFile, SetAffinityMarksThePathItsParentOrItsAncestors)
{
    // In flags, bit 1 extends the mark to the ancestors up to the root, and bit 2 starts at the
    // parent instead of the path itself. The value 3 therefore marks "/a/b", "/a" and the root.
    struct Row {
        DWORD flags;
        std::vector<std::string> marked;
    };
    const Row rows[] = {
        {0, {"/a/b/c"}},
        {2, {"/a/b"}},
        {1, {"/a/b/c", "/a/b", "/a", ""}},
        {3, {"/a/b", "/a", ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        WriterFixture f;
        ASSERT_FALSE(f.writer.SetAffinity("/a/b/c/", 1, r.flags).IsError());
        for (const char* p : {"/a/b/c", "/a/b", "/a", ""}) {
            bool expected = std::find(r.marked.begin(), r.marked.end(), p) != r.marked.end();
            // Affinity 1 is stored shifted left by 16 bits, which gives 0x10000; 2 and 4 below
            // give 0x20000 and 0x40000.
            EXPECT_EQ(f.Word(p), expected ? 0x10000u : 0u) << p;
        }
    }
    WriterFixture f;
    ASSERT_FALSE(f.writer.SetAffinity("top", 2, 2).IsError());
    EXPECT_EQ(f.Word(""), 0x20000u);
    // An affinity word reached by a surface later keeps its word and is
    // written as a normal, counted folder.
    ASSERT_FALSE(f.writer.SetAffinity("/s", 4, 0).IsError());
    f.writer.AddSurface("/s/content");
    EXPECT_EQ(f.Word("/s"), 0x40000u);
}

TEST(BasicCollectFile, FabricatedFoldersFromAffinityRequests)
{
    WriterFixture f;
    // Finalizing reduces nested requests of the same affinity to the topmost: "/a/x" keeps 0x20000
    // and "/a/x/y" goes back to 0. The folders above get 0x10000, which shows up in their lines as
    // the fabricated tag.
    ASSERT_FALSE(f.writer.SetAffinity("/a/x", 2, 0).IsError());
    ASSERT_FALSE(f.writer.SetAffinity("/a/x/y", 2, 0).IsError());
    ASSERT_FALSE(f.writer.FinalizeAffinityFabricated().IsError());
    EXPECT_EQ(f.Word("/a/x"), 0x20000u);
    EXPECT_EQ(f.Word("/a/x/y"), 0u);
    EXPECT_EQ(f.Word("/a"), 0x10000u);
    EXPECT_EQ(f.Word(""), 0x10000u);
    ASSERT_FALSE(f.File("/a/x/y/f").IsError());
    EXPECT_EQ(f.Written(), (Lines{"/|<FABRICATED>", "/a/|<FABRICATED>", "/a/x/", "/a/x/y/", "/a/x/y/f"}));

    WriterFixture none;
    ASSERT_FALSE(none.writer.SetAffinity("/b", 1, 0).IsError());
    ASSERT_FALSE(none.writer.FinalizeAffinityFabricated().IsError());
    EXPECT_EQ(none.Word("/b"), 0x10000u);
    EXPECT_EQ(none.Word(""), 0u);
}

TEST(BasicCollectFile, FailuresAreReportedAndChangeNothing)
{
    {
        SCOPED_TRACE("no open file");
        zutest::CTempDir dir;
        CBasicCollectFile writer;
        CCollectLineFormatter formatter;
        // 6 is the Win32 code for an invalid handle. The failed folder is not counted, and its
        // root ancestor is not recorded either.
        CZuError e = writer.AddEntry(CCollectFileFolderEntry("/a", FXLOC, "t", false), formatter);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 6)) << e.AsString();
        EXPECT_TRUE(FXErrorUtil::IsWin32(writer.RawWriteLine("x"), 6));
        EXPECT_EQ(writer.GetCountedFoldersWritten(), 0);
        EXPECT_FALSE(writer.IsFolderAlreadyAdded("/"));
        EXPECT_FALSE(writer.Close().IsError());
        writer.SetOutputFilePath(dir.File("no/such/folder.kxf"));
        e = writer.OpenOutputFile(true);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
        EXPECT_NE(e.AsString().find("OpenForAppend=[1]"), std::string::npos);
    }
    {
        SCOPED_TRACE("names the line cannot carry");
        WriterFixture f;
        CStartCharacterCollectLineFormatter sc(TaggedInfo(), '?', '?', '?', nullptr);
        for (const char* name : {"/a/b\nc", "/x\r/f"}) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(f.File(name), 87)) << name;
            EXPECT_TRUE(FXErrorUtil::IsWin32(f.Folder(name), 87)) << name;
        }
        // The start-character formatter refuses these; the writer then writes
        // none of the entry's ancestors either.
        for (const char* name : {"/a/b|<DEL>", "/a/why?"}) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(f.writer.AddEntry(CCollectFileFileEntry(name, FXLOC, "t", false), sc), 87))
                << name;
        }
        EXPECT_TRUE(FXErrorUtil::IsWin32(f.writer.AddEntry(CCollectFileFolderEntry("/c|d", FXLOC, "t", false), sc), 87));
        EXPECT_EQ(f.Written(), Lines{});
        EXPECT_EQ(f.writer.GetCountedFilesWritten() + f.writer.GetCountedFoldersWritten(), 0);
    }
    {
        SCOPED_TRACE("an ancestor entry cannot be allocated");
        WriterFixture f;
        // The path needs three ancestor entries: "/", "/a/" and "/a/b/". An allocation failure
        // among them must leave no line, not even for an ancestor built before it.
        FXFaultInjection::FailAllocationAfter(1);
        CZuError e = f.File("/a/b/f");
        // Reset comes before the checks, which allocate memory themselves.
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
        EXPECT_EQ(f.Written(), Lines{});
    }
}

// A file-size limit makes a write really fail part way through the file.
TEST(BasicCollectFile, ShortWriteIsAFailureAndLeavesTheStateAlone)
{
    WriterFixture f;
    boost::shared_ptr<CStartCharacterCommonInfo> info = TaggedInfo();
    CStartCharacterCollectLineFormatter sc(info, '?', '?', '?', nullptr);
    sc.SetSourceVolumePath("/vol");
    // Each line is a little over 3000 bytes, so a third cannot fit whole below the limit of 8192.
    // The loop still allows 100 entries, so the test does not depend on which write reports the
    // failure.
    const std::string longName(3000, 'n');
    CZuError e;
    int written = 0;
    {
        // The limit object lives for this loop alone; the failures expected after it come from the
        // state of the writer.
        CScopedFileSizeLimit limit(8192);
        for (int i = 0; i < 100 && !e.IsError(); ++i) {
            e = f.writer.AddEntry(CCollectFileFolderEntry("/other/" + longName + std::to_string(i), FXLOC, "t", false), sc);
            if (!e.IsError()) ++written;
        }
    }
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EFBIG)) << e.AsString();
    EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 2 + written);  // "/" and "/other/" as ancestors
    // Entries were numbered from 0, so the number of successes is also the index of the entry that
    // failed.
    EXPECT_FALSE(f.writer.IsFolderAlreadyAdded("/other/" + longName + std::to_string(written)));
    // These folders lie outside "/vol", so their lines leave the source volume path out; the
    // formatter must have it back even after a failed write.
    EXPECT_EQ(sc.GetSourceVolumePath(), "/vol/");
    // Later writes and the close fail as well: the file ends in part of a line.
    EXPECT_TRUE(f.writer.RawWriteLine("after").IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.writer.Close(), 774));
}

TEST(BasicCollectFile, RawLinesCloseAndAppend)
{
    WriterFixture f;
    ASSERT_FALSE(f.writer.RawWriteLine("raw|<X>").IsError());
    ASSERT_FALSE(f.writer.RawWriteLine("").IsError());
    EXPECT_FALSE(f.writer.Close().IsError());
    EXPECT_FALSE(f.writer.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(f.path), "raw|<X>\n\n");

    CBasicCollectFile again;
    again.SetOutputFilePath(f.path);
    // Passing true opens for append, so the earlier lines stay, including the bare line break that
    // the empty raw line left.
    ASSERT_FALSE(again.OpenOutputFile(true).IsError());
    ASSERT_FALSE(again.RawWriteLine("more").IsError());
    EXPECT_FALSE(again.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(f.path), "raw|<X>\n\nmore\n");
}

TEST(BasicCollectFile, LogsOptionsStatisticsAndDumps)
{
    zutest::CCaptureLog log(5);
    {
        CBasicCollectFile writer;
        writer.SetAllowFolders(false);
        writer.SetAllowFoldersBelowSurface(false);
        writer.SetAddAncestorPaths(false);
        writer.SetAllowFolders(true, true);
        writer.SetAddAncestorPaths(false);  // no change, no line
        writer.AddSurface("/a/b");
        zutest::CStringLineWriter* lines = new zutest::CStringLineWriter;
        CLineWriterPtr sink(lines);
        writer.DumpDiagnosticData(sink, "T");
        bool titled = false;
        for (const std::string& l : lines->lines) titled = titled || l.find("T PathsNotCounted") != std::string::npos;
        EXPECT_TRUE(titled);
    }
    const std::vector<std::string> texts = log.Writer().Texts();
    auto count = [&](const std::string& fragment) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.find(fragment) != std::string::npos; });
    };
    EXPECT_EQ(count("Not allowing folders be added directly to collect file"), 1);
    EXPECT_EQ(count("Not allowing folders below surface in collect file"), 1);
    EXPECT_EQ(count("Disabling ancestor path collection in collect file"), 1);
    // The search is case-sensitive, so the capital "A" keeps this from matching the "Not allowing"
    // message as well.
    EXPECT_EQ(count("Allowing folders be added directly to collect file"), 1);
    EXPECT_EQ(count("CollectFile=[], CountedFolders=[0], CountedFiles=[0], PathsMemoryUsage=["), 1);
}

TEST(BasicCollectFile, SourceVolumePathIsLeftOutForFabricatedAndOutsideFolders)
{
    WriterFixture f;
    CStartCharacterCollectLineFormatter sc(TaggedInfo(), '?', '?', '?', nullptr);
    sc.SetSourceVolumePath("/vol");
    // "/vol/a" gets the word for affinity 1, so it is written as fabricated and without the source
    // volume path, though it lies inside the volume. The root lies outside, while the file keeps
    // the path.
    ASSERT_FALSE(f.writer.SetAffinity("/vol/a", 1, 0).IsError());
    ASSERT_FALSE(f.writer.AddEntry(CCollectFileFileEntry("/vol/a/f", FXLOC, "t", false), sc).IsError());
    EXPECT_EQ(f.Written(), (Lines{
                               "?\?\?/|<DIR>|<AB>",
                               "?\?\?/vol/|<DIR>|<SRCVOLPATH>/vol/|<AB>",
                               "?\?\?/vol/a/|<DIR>|<AB>|<FABRICATED>",
                               "?\?\?/vol/a/f|<FILE>|<SRCVOLPATH>/vol/|<AB>",
                           }));
    EXPECT_EQ(sc.GetSourceVolumePath(), "/vol/");
}

namespace {
// Marks ancestor lines as under a mount point with tags of their own.
class CMarkingWriter : public CBasicCollectFile {
public:
    CZuError ModifyAncestorMetadata(const CCollectFileFolderEntryPtr& ancestor, CCollectLineFormatter& formatter,
                                    bool& savedFlag, std::string& savedText) override
    {
        // The base class runs first so that the saved values are the formatter's own, taken before
        // the marks below replace them.
        CZuError e = CBasicCollectFile::ModifyAncestorMetadata(ancestor, formatter, savedFlag, savedText);
        if (CStartCharacterCollectLineFormatter* sc = dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter)) {
            sc->SetPathUnderMountPoint(true);
            sc->SetTagsToBePreserved("|<KEEP>");
        }
        return e;
    }
};
} // namespace

TEST(BasicCollectFile, AncestorMetadataHooksBracketEachAncestorLine)
{
    zutest::CTempDir dir;
    CMarkingWriter writer;
    writer.SetOutputFilePath(dir.File("c.kxf"));
    ASSERT_FALSE(writer.OpenOutputFile(false).IsError());
    writer.SetModifyMetadataForAncestor(true);
    EXPECT_TRUE(writer.IsModifyMetadataForAncestor());
    CStartCharacterCollectLineFormatter sc(TaggedInfo(), '?', '?', '?', nullptr);
    ASSERT_FALSE(writer.AddEntry(CCollectFileFileEntry("/a/f", FXLOC, "t", false), sc).IsError());
    EXPECT_FALSE(sc.IsPathUnderMountPointSet());
    EXPECT_EQ(sc.GetTagsToBePreserved(), "");
    // Any other formatter goes through the hooks untouched.
    CCollectLineFormatter plain;
    ASSERT_FALSE(writer.AddEntry(CCollectFileFileEntry("/b/g", FXLOC, "t", false), plain).IsError());
    ASSERT_FALSE(writer.Close().IsError());
    // Ancestor lines show '*' as the second character and the preserved tag in place of the usual
    // ones; the file's line shows neither. "/b/g" brings no second root line.
    EXPECT_EQ(zutest::ReadLines(dir.File("c.kxf")),
              (Lines{"?*?/|<KEEP>", "?*?/a/|<KEEP>", "?\?\?/a/f|<FILE>|<AB>", "/b/", "/b/g"}));
}

TEST(BasicCollectFile, ADelegateThatCannotRecordFailsTheFolderAfterItsLine)
{
    // Overrides a single method, so the base class answers SetWritten; the test expects that to
    // fail with 50, the Win32 code for an unsupported request.
    class CPresentOnly : public CCheckIfAlreadyPresent {
    public:
        bool IsAlreadyPresent(const std::string&) override { return false; }
    };
    WriterFixture f;
    f.writer.SetCheckIfAlreadyPresent(boost::shared_ptr<CCheckIfAlreadyPresent>(new CPresentOnly));
    f.writer.SetDelegatePaths(true);
    // The root is first in the walk: its line is written, then recording it fails, and "/a/" is
    // not reached.
    CZuError e = f.Folder("/a");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 50)) << e.AsString();
    // The line stays written and counted; the walk stopped at the root's failure.
    EXPECT_EQ(f.Written(), (Lines{"/"}));
    EXPECT_EQ(f.writer.GetCountedFoldersWritten(), 1);
}
