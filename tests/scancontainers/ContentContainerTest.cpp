// The content-container stand-in over real SQLite files: what a container
// holds and how a transaction lands, read back through a connection of its
// own; and the comparison of two containers: which side each container is,
// the walk order, the recursion option, switched-off operations, errors and
// aborts.
#include "foundation/FXPath.h"
#include "scancontainers/CompareContentContainers.h"
#include "scancontainers/ContentContainer.h"
#include "testing/TestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Counts rows through a connection that is not the container's.
long long CountRows(const std::string& file, const std::string& table)
{
    FX::CDatabaseBase db;
    std::string folder;
    std::string name;
    // The database object takes the folder and the file name separately, so the full path is split
    // first.
    FXPath::SplitParentPath(file, folder, name).IgnoreError();
    db.SetDatabasePath(folder);
    db.SetDatabaseName(name);
    EXPECT_FALSE(db.OpenDatabase().IsError());
    FX::CSQLite3QueryPtr rows;
    // A table name cannot be bound as a parameter, so it is joined into the statement; the callers
    // here pass the fixed names Folders and Files.
    CZuError e = db.Query("SELECT COUNT(*) FROM " + table, rows);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    // Without a result the count is -1, which no real table can give, so a failed query cannot
    // pass for an empty table.
    return rows ? rows->GetBigIntField(0) : -1;
}

// Containers are real files in a temporary directory that belongs to one test. Path only builds a
// name in it; Write creates and fills a container that a comparison can then open by that name.
class ContainerTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return dir.Path() + "/" + name; }

    // A container of folders, each with files (name -> metadata).
    void Write(const std::string& file, const std::map<std::string, std::map<std::string, std::string>>& folders)
    {
        TZ::CContentContainer c;
        ASSERT_FALSE(c.SetName(file).IsError());
        ASSERT_FALSE(c.OpenExistingOrCreate().IsError());
        for (const auto& folder : folders) {
            int64_t id = -1;
            // The folder goes in first because its new id ties the files to it. Its metadata is
            // "F" plus its path, which is where texts such as "F/a" in the expected calls come
            // from.
            ASSERT_FALSE(c.InsertFolder(folder.first, "F" + folder.first, CTimeStamp(1), id).IsError());
            for (const auto& f : folder.second) {
                int64_t fileId = -1;
                ASSERT_FALSE(c.InsertOrUpdateFile(id, f.first, f.second, CTimeStamp(1), fileId).IsError());
            }
        }
    }

    zutest::CTempDir dir;
};

TEST_F(ContainerTest, StoresFoldersFilesAndOriginAsBoundValues)
{
    const std::string file = Path("c.db");
    TZ::CContentContainer c;
    EXPECT_TRUE(FXErrorUtil::IsWin32(c.OpenExisting(), 87)); // no name yet
    ASSERT_FALSE(c.SetName(file).IsError());
    // With a name but no file, OpenExisting answers 2 (file not found); OpenExistingOrCreate is
    // the call that makes the file.
    EXPECT_TRUE(FXErrorUtil::IsWin32(c.OpenExisting(), 2));
    ASSERT_FALSE(c.OpenExistingOrCreate().IsError());

    // Quotes and SQL in values are data.
    const std::string folder = "/d'; DROP TABLE Files; --";
    int64_t folderId = -1;
    int64_t found = -2;
    EXPECT_TRUE(FXErrorUtil::IsWin32(c.QueryFolderId(folder, found), 1168));
    ASSERT_FALSE(c.InsertFolder(folder, "<m a=\"'\"/>", CTimeStamp(7), folderId).IsError());
    ASSERT_FALSE(c.QueryFolderId(folder, found).IsError());
    // The two ids started as -2 and -1, so being equal means that both calls filled them in.
    EXPECT_EQ(found, folderId);

    int64_t first = -1;
    int64_t second = -1;
    ASSERT_FALSE(c.InsertOrUpdateFile(folderId, "x'y", "one", CTimeStamp(8), first).IsError());
    ASSERT_FALSE(c.InsertOrUpdateFile(folderId, "x'y", "two", CTimeStamp(9), second).IsError());
    // A file is identified by its folder and name, so the second call changes the row of the first
    // and returns the same id.
    EXPECT_EQ(first, second); // updated in place
    std::string metadata;
    ASSERT_FALSE(c.GetFileMetadata(folder, "x'y", metadata).IsError());
    EXPECT_EQ(metadata, "two");
    EXPECT_TRUE(FXErrorUtil::IsWin32(c.GetFileMetadata(folder, "other", metadata), 1168));
    int64_t orphan = -1;
    // No folder has this id, so SQLite refuses the row with 787, its foreign-key error: constraint
    // code 19 plus 3 times 256.
    EXPECT_TRUE(FXErrorUtil::IsSQLite(c.InsertOrUpdateFile(folderId + 100, "z", "", CTimeStamp(1), orphan), 787));

    // The variable starts as "set", so the empty text afterwards shows that an origin never
    // written is answered with success and cleared output.
    std::string origin = "set";
    ASSERT_FALSE(c.GetOrigin(origin).IsError());
    EXPECT_EQ(origin, "");
    ASSERT_FALSE(c.SetOrigin("o'rigin").IsError());
    ASSERT_FALSE(c.SetOriginQuery("<q/>").IsError());
    ASSERT_FALSE(c.GetOrigin(origin).IsError());
    EXPECT_EQ(origin, "o'rigin");
    ASSERT_FALSE(c.GetOriginQuery(origin).IsError());
    EXPECT_EQ(origin, "<q/>");
    EXPECT_FALSE(c.FlushQueue().IsError());
    ASSERT_FALSE(c.Close().IsError());
    // The same call that succeeded while the container was open answers 6 (invalid handle) once it
    // is closed.
    EXPECT_TRUE(FXErrorUtil::IsWin32(c.FlushQueue(), 6));

    // One folder is left although its name contained a DROP TABLE, and one file although
    // InsertOrUpdateFile succeeded twice.
    EXPECT_EQ(CountRows(file, "Folders"), 1);
    EXPECT_EQ(CountRows(file, "Files"), 1);
}

TEST_F(ContainerTest, TransactionLandsOnlyWhenCommitted)
{
    const std::string file = Path("t.db");
    TZ::CContentContainer c;
    ASSERT_FALSE(c.SetName(file).IsError());
    ASSERT_FALSE(c.OpenExistingOrCreate().IsError());
    int64_t id = -1;
    {
        // The transaction lives as long as this object: leaving the block without Commit rolls the
        // insert back, so the count below is 0.
        FX::CDatabaseTransactionPtr t = c.GetTransaction();
        ASSERT_FALSE(t->GetBeginResult().IsError());
        ASSERT_FALSE(c.InsertFolder("/dropped", "", CTimeStamp(1), id).IsError());
    }
    EXPECT_EQ(CountRows(file, "Folders"), 0);
    {
        FX::CDatabaseTransactionPtr t = c.GetTransaction();
        ASSERT_FALSE(c.InsertFolder("/kept", "", CTimeStamp(1), id).IsError());
        // The count uses a second connection, which sees committed rows only; the container's own
        // connection could not show this.
        EXPECT_EQ(CountRows(file, "Folders"), 0); // not before the commit
        ASSERT_FALSE(t->Commit().IsError());
    }
    EXPECT_EQ(CountRows(file, "Folders"), 1);
}

// Records every call as "<operation> <path>"; kinds in `off` answer 50, the
// path in `failAt` answers Win32 5.
class CRecorder : public TZ::CCompareContentContainersCallback {
public:
    // The abort starts once the number of recorded calls reaches abortAfter: 0 aborts before the
    // first call, and a negative value never does.
    bool IsAborted() override { return abortAfter >= 0 && static_cast<int>(calls.size()) >= abortAfter; }
    CZuError OnFolderInIndex1(const std::string& p, const std::string& m) override { return Call("Folder1", p, m); }
    CZuError OnFolderInIndex1(const std::string& p, const std::string& m, bool& recurse) override
    {
        // The flag works both ways: it arrives with the comparison's own choice, and what is left
        // in it decides whether the folder's contents are walked.
        if (flipRecurse) recurse = !recurse;
        return Call("Folder1+", p, m);
    }
    CZuError OnFileInIndex1(const std::string& p, const std::string&, const std::string&, const std::string& m) override
    {
        return Call("File1", p, m);
    }
    CZuError OnFolderInIndex2(const std::string& p, const std::string& m, bool&) override { return Call("Folder2+", p, m); }
    CZuError OnFileInIndex2(const std::string& p, const std::string&, const std::string&, const std::string& m) override
    {
        return Call("File2", p, m);
    }
    CZuError OnFolderInBothIndexes(const std::string& p, const std::string& m1, const std::string& m2, bool&) override
    {
        // The two metadata texts are joined with index 1 first, so "k1|k2" means k1 from index 1
        // and k2 from index 2.
        return Call("FolderBoth+", p, m1 + "|" + m2);
    }
    CZuError OnFileInBothIndexes(const std::string& p, const std::string&, const std::string&, const std::string& m1,
                                 const std::string& m2) override
    {
        return Call("FileBoth", p, m1 + "|" + m2);
    }

    std::vector<std::string> calls;
    std::vector<std::string> off;
    std::string failAt;
    bool flipRecurse = false;
    int abortAfter = -1;

private:
    CZuError Call(const std::string& kind, const std::string& path, const std::string& metadata)
    {
        // The call is recorded before its answer is chosen, so calls that fail or answer 50 are in
        // the list too.
        calls.push_back(kind + " " + path + " " + metadata);
        for (const std::string& o : off) {
            // Kinds are compared whole, so switching off "Folder1+" leaves "Folder1" in use.
            if (o == kind) return FXErrorUtil::ErrorWin32(FXLOC, 50);
        }
        if (path == failAt) return FXErrorUtil::ErrorWin32(FXLOC, 5);
        return CZuError::Success();
    }
};

// The two containers cover each kind of difference: /a is in both, with one file removed, one
// changed and one added; /a/fresh is only in the scan; /a/old, /a/old/deeper and "/a b" are only
// on the TrueUp side.
class CompareContainersTest : public ContainerTest {
protected:
    void SetUp() override
    {
        // The TrueUp side (index 1) and the Comparison side (index 2).
        Write(Path("trueup.db"), {{"/a", {{"gone", "g1"}, {"kept", "k1"}}},
                                  {"/a b", {}},
                                  {"/a/old", {{"x", "x1"}}},
                                  {"/a/old/deeper", {{"y", "y1"}}}});
        Write(Path("scan.db"), {{"/a", {{"kept", "k2"}, {"new", "n2"}}}, {"/a/fresh", {{"z", "z2"}}}});
    }

    CZuError Compare(const boost::shared_ptr<CRecorder>& recorder, const boost::shared_ptr<CBag>& bag = nullptr)
    {
        // The constructor takes the index 2 file first and the index 1 file second; swapping them
        // would report deleted items as new.
        TZ::CCompareContentContainers compare(Path("scan.db"), Path("trueup.db"), recorder);
        // Without a bag the defaults apply, under which deleted folders are walked to the bottom.
        if (bag) {
            EXPECT_FALSE(compare.SetConfigurationBag(bag).IsError());
        }
        return compare.CompareDatabases();
    }
};

TEST_F(CompareContainersTest, SecondContainerIsIndexOneInTreeOrder)
{
    auto recorder = boost::make_shared<CRecorder>();
    ASSERT_FALSE(Compare(recorder).IsError());
    // A folder's files come first, merged by name over both sides, then its subfolders. "/a b"
    // comes after everything below /a, although a space sorts before a slash and a plain sort of
    // the paths would put it straight after /a.
    const std::vector<std::string> expected = {
        "FolderBoth+ /a F/a|F/a",  "File1 /a/gone g1",        "FileBoth /a/kept k1|k2",   "File2 /a/new n2",
        "Folder2+ /a/fresh F/a/fresh", "File2 /a/fresh/z z2", "Folder1+ /a/old F/a/old",  "File1 /a/old/x x1",
        "Folder1+ /a/old/deeper F/a/old/deeper", "File1 /a/old/deeper/y y1", "Folder1+ /a b F/a b",
    };
    EXPECT_EQ(recorder->calls, expected);
}

TEST_F(CompareContainersTest, DeletedFolderWithoutRecursionIsOneCall)
{
    auto bag = boost::make_shared<CBag>();
    bag->Write(TZ::CCompareContentContainers::idRecurseDeletedFolders, false);
    auto recorder = boost::make_shared<CRecorder>();
    // The 50 that these two kinds answer does not keep the walk out of the folder: the files of /a
    // and /a/fresh are still reported.
    recorder->off = {"FolderBoth+", "Folder2+"};
    ASSERT_FALSE(Compare(recorder, bag).IsError());
    // Of the 11 calls of the full walk, three are gone: the file x in /a/old, the folder
    // /a/old/deeper and its file y.
    const std::vector<std::string> expected = {
        "FolderBoth+ /a F/a|F/a", "File1 /a/gone g1", "FileBoth /a/kept k1|k2", "File2 /a/new n2",
        "Folder2+ /a/fresh F/a/fresh", "File2 /a/fresh/z z2", "Folder1+ /a/old F/a/old", "Folder1+ /a b F/a b",
    };
    EXPECT_EQ(recorder->calls, expected);

    // The callback may take up recursion for the folder it is told about.
    recorder = boost::make_shared<CRecorder>();
    // The option passes false and the recorder turns it into true for each deleted folder, so all
    // 11 calls are back.
    recorder->flipRecurse = true;
    ASSERT_FALSE(Compare(recorder, bag).IsError());
    EXPECT_EQ(recorder->calls.size(), 11u);

    auto wrong = boost::make_shared<CBag>();
    // The text "no" is not taken for false: a value of the wrong type is refused with 13 (invalid
    // data).
    wrong->Write(TZ::CCompareContentContainers::idRecurseDeletedFolders, "no");
    TZ::CCompareContentContainers compare(Path("scan.db"), Path("trueup.db"), recorder);
    EXPECT_TRUE(FXErrorUtil::IsWin32(compare.SetConfigurationBag(wrong), 13));
}

TEST_F(ContainerTest, PassingOverADeletedFolderSeesThroughOtherFolders)
{
    // Folder /old exists on the index 1 side only, while /old/y below it exists on the index 2
    // side only and sorts between /old/x and /old/z.
    Write(Path("one.db"), {{"/old", {}}, {"/old/x", {{"f", "1"}}}, {"/old/z", {}}, {"/other", {}}});
    Write(Path("two.db"), {{"/old/y", {{"g", "2"}}}, {"/other", {}}});
    auto bag = boost::make_shared<CBag>();
    bag->Write(TZ::CCompareContentContainers::idRecurseDeletedFolders, false);
    bag->Write(TZ::CCompareContentContainers::idAbortCheckPeriod, static_cast<uint64_t>(1));
    auto recorder = boost::make_shared<CRecorder>();
    TZ::CCompareContentContainers compare(Path("two.db"), Path("one.db"), recorder);
    ASSERT_FALSE(compare.SetConfigurationBag(bag).IsError());
    ASSERT_FALSE(compare.CompareDatabases().IsError());
    // With recursion off, /old is reported once and /old/x, its file and /old/z are passed over.
    // The new /old/y among them must still be reported, and passing over has to end before /other.
    const std::vector<std::string> expected = {"Folder1+ /old F/old", "Folder2+ /old/y F/old/y", "File2 /old/y/g 2",
                                               "FolderBoth+ /other F/other|F/other"};
    EXPECT_EQ(recorder->calls, expected);
}

TEST_F(CompareContainersTest, NotSupportedSwitchesOffOtherErrorsStop)
{
    // The flag form answers 50: the form without the flag is asked, once
    // for every folder, and its own 50 switches it off as well.
    auto recorder = boost::make_shared<CRecorder>();
    // Index 1 alone has three folders: /a/old, /a/old/deeper and "/a b". Folder1+ is asked once,
    // at /a/old, and the plain form then takes all three, that one included. File2 has no other
    // form, so it is asked for /a/new and not again for /a/fresh/z.
    recorder->off = {"Folder1+", "File2"};
    ASSERT_FALSE(Compare(recorder).IsError());
    int folder1 = 0;
    int file2 = 0;
    int plain = 0;
    for (const std::string& call : recorder->calls) {
        // rfind with position 0 tests whether the text starts with the prefix, and the space at
        // its end keeps "Folder1 " from matching "Folder1+ ".
        folder1 += call.rfind("Folder1+ ", 0) == 0;
        file2 += call.rfind("File2 ", 0) == 0;
        plain += call.rfind("Folder1 ", 0) == 0;
    }
    EXPECT_EQ(folder1, 1);
    EXPECT_EQ(file2, 1);
    EXPECT_EQ(plain, 3);

    recorder = boost::make_shared<CRecorder>();
    recorder->failAt = "/a/kept";
    CZuError e = Compare(recorder);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5)) << e.AsString();
    // Any error other than 50 ends the comparison with that error, so the failing call is the last
    // one recorded.
    EXPECT_EQ(recorder->calls.back(), "FileBoth /a/kept k1|k2");

    recorder = boost::make_shared<CRecorder>();
    recorder->abortAfter = 0;
    EXPECT_TRUE(FXErrorUtil::IsWin32(Compare(recorder), 995));
    EXPECT_TRUE(recorder->calls.empty());

    // The recorder would still abort at once, yet the answer is 2 and not 995: the missing file is
    // noticed before the callback is asked about aborting. The comparison must not create that
    // file either.
    TZ::CCompareContentContainers missing(Path("none.db"), Path("trueup.db"), recorder);
    EXPECT_TRUE(FXErrorUtil::IsWin32(missing.CompareDatabases(), 2));
    EXPECT_FALSE(FXFile::DoesFileExist(Path("none.db")));
}

} // namespace
