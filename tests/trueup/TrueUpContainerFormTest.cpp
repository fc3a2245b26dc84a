// The container form of a true-up directory change: the metadata document of
// an entry (exact bytes and how it reads back), the collect mark, the buffer
// that writes items into a container in batches (checked through a
// connection of its own), and the comparison callback's reports.
#include "TrueUpTestSupport.h"

#include "foundation/FXPath.h"
#include "trueup/TrueUpContentContainerBuffer.h"
#include "trueup/TrueUpContentContainerCompareCallback.h"
#include "trueup/TrueUpContentContainerFormatter.h"

#include <boost/uuid/string_generator.hpp>

using tutest::CRecordingDifferences;
using tutest::SRecord;

namespace {

// Written in lower case because the document writes GUIDs that way: the same text goes into the
// record and is expected back in kFullXml.
const char* const kGuid = "12345678-9abc-def0-1234-56789abcdef0";

// A record with nearly everything set away from its default, so a field that gets lost shows up as
// a difference. The one false among the constructor's flags is the subclient flag, which keeps it
// distinguishable from the stub flag in the expected document. Deleted, selective sync and the
// backup frequency are set although the document does not carry them; the round-trip test relies
// on that.
CTrueUpDirChangeItemDataImplPtr Full()
{
    CTrueUpDirChangeItemDataImplPtr r = boost::make_shared<CTrueUpDirChangeItemDataImpl>(
        CTimeStamp::FromUnixTime(1000), CTimeStamp::FromUnixTime(2000), 42, true, false, 3,
        static_cast<eDirChangeItemBackupFrequency>(5), 0xAB, kGuid, true, true);
    r->SetIsDeleted(true);
    r->SetIsSelectiveSync(true);
    return r;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. After
// an error the test is marked failed but goes on with whatever text was produced. The folder
// argument decides whether the FileSystem node gets Folder="1"; it is not part of the record.
std::string Xml(const CTrueUpDirChangeItemDataPtr& record, bool folder = false)
{
    std::string xml;
    CZuError e = CTrueUpDirChangeItemDataImpl::AsXml(record, xml, folder);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    return xml;
}

// May hand back a null pointer when the text does not read, since the failed EXPECT does not stop
// the caller. Tests that go on to use several fields check the pointer first.
CTrueUpDirChangeItemDataImplPtr Read(const std::string& xml)
{
    CTrueUpDirChangeItemDataImplPtr record;
    CZuError e = CTrueUpDirChangeItemDataImpl::FromXml(record, xml);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    return record;
}

// The times are 100 ns ticks since 1601. Unix second 0 is 116444736000000000, so 1000 s adds
// 10000000000 and gives 116444746000000000, and 2000 s gives 116444756000000000. The file id is
// padded to 16 hex digits. Attribute order matters, as the text is compared byte for byte.
const std::string kFullXml =
    "<Metadata><FileSystem LastWriteTime=\"116444746000000000\" ChangeTime=\"116444756000000000\" FileSize=\"42\" "
    "FileId=\"0x00000000000000AB\"/><Derived StubDataGuid=\"12345678-9abc-def0-1234-56789abcdef0\" IsStub=\"1\" "
    "CollectField=\"3\" IsSubclientFile=\"0\" IsAclOnly=\"1\"/></Metadata>";

TEST(TrueUpMetadataDocument, ExactBytesAndRoundTrip)
{
    EXPECT_EQ(Xml(Full()), kFullXml);
    // A default record omits FileId altogether but still writes the nil GUID and a collect field
    // of -1. Folder="1" appears only because the second argument is true; kFullXml, made without
    // it, has no such attribute.
    const std::string defaults = Xml(boost::make_shared<CTrueUpDirChangeItemDataImpl>(), true);
    EXPECT_EQ(defaults, "<Metadata><FileSystem LastWriteTime=\"0\" ChangeTime=\"0\" FileSize=\"0\" Folder=\"1\"/>"
                        "<Derived StubDataGuid=\"00000000-0000-0000-0000-000000000000\" IsStub=\"0\" "
                        "CollectField=\"-1\" IsSubclientFile=\"0\" IsAclOnly=\"0\"/></Metadata>");

    CTrueUpDirChangeItemDataImplPtr back = Read(kFullXml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetLastWriteTime().AsSystemTime(), 116444746000000000LL);
    EXPECT_EQ(back->GetChangeTime().AsSystemTime(), 116444756000000000LL);
    EXPECT_EQ(back->GetSize(), 42u);
    EXPECT_EQ(back->GetFileId(), 0xABu);
    EXPECT_EQ(back->GetDataGuid(), boost::uuids::string_generator()(std::string(kGuid)));
    EXPECT_EQ(back->GetCollectField(), 3);
    EXPECT_TRUE(back->GetIsStub());
    EXPECT_TRUE(back->IsACLOnly());
    EXPECT_FALSE(back->GetIsSubclientFile());
    // Not carried by the document.
    EXPECT_FALSE(back->GetIsDeleted());
    // Full() had selective sync, deleted and frequency 5 set, yet a record read from its document
    // has them at false and 0. Whoever needs these values has to keep them elsewhere than in the
    // document.
    EXPECT_FALSE(back->GetIsSelectiveSync());
    EXPECT_FALSE(back->GetIsAddedToCollect());
    EXPECT_EQ(static_cast<int>(back->GetBackupFrequency()), 0);

    CTrueUpDirChangeItemDataImplPtr huge = boost::make_shared<CTrueUpDirChangeItemDataImpl>();
    // Above the largest signed 64-bit value and with the lowest bit set, so a signed conversion or
    // a detour through a double would change the number.
    huge->SetSize(0x8000000000000001ULL);
    EXPECT_EQ(Read(Xml(huge))->GetSize(), 0x8000000000000001ULL);
    EXPECT_EQ(Read(defaults)->GetCollectField(), -1);
}

TEST(TrueUpMetadataDocument, ReadsByPrefixWithoutCaseAndRejectsOtherRoots)
{
    // Attribute names match by their beginning and in any case, so filesizebytes is taken as
    // FileSize. Values follow different rules: issubclientfile="5" is true because the number is
    // not zero, while isstub="01" and isaclonly="yes" are false. The unreadable GUID gives nil
    // without failing the whole read, and the FileSize of the unknown node Other does not replace
    // the 7.
    CTrueUpDirChangeItemDataImplPtr r = Read(
        "<?xml version=\"1.0\"?>\n<Metadata>\n  <filesystem filesizebytes=\"7\" fileid=\"0x10\"/>\n"
        "  <DERIVED issubclientfile=\"5\" isstub=\"01\" isaclonly=\"yes\" stubdataguid=\"not-a-guid\"/>\n"
        "  <Other FileSize=\"9\"/>\n</Metadata>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetSize(), 7u);
    EXPECT_EQ(r->GetFileId(), 0x10u);
    EXPECT_TRUE(r->GetIsSubclientFile());
    EXPECT_FALSE(r->GetIsStub());
    EXPECT_FALSE(r->IsACLOnly());
    EXPECT_TRUE(r->GetDataGuid().is_nil());

    // Starts from a filled record so that the null pointer afterwards shows that a failed read
    // empties its output. This holds both for a wrong root, which gives Win32 error 87 (invalid
    // parameter) with the text quoted in the message, and for text that is not XML.
    CTrueUpDirChangeItemDataImplPtr record = Full();
    CZuError e = CTrueUpDirChangeItemDataImpl::FromXml(record, "<Meta><FileSystem FileSize=\"1\"/></Meta>");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_NE(e.AsString().find("No 'Metadata' node found, Xml=[<Meta>"), std::string::npos) << e.AsString();
    EXPECT_FALSE(record);
    EXPECT_TRUE(CTrueUpDirChangeItemDataImpl::FromXml(record, "not xml").IsError());
    EXPECT_FALSE(record);
}

TEST(TrueUpMetadataDocument, CollectMarkIsAddedOnceAndSeen)
{
    std::string updated = "untouched";
    // An entry with empty metadata is not an error: a new Metadata root is made to hold the mark.
    ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect("", updated).IsError());
    EXPECT_EQ(updated, "<Metadata><State Collect=\"1\" AddedLater=\"1\"/></Metadata>");

    ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(kFullXml, updated).IsError());
    // The expected text is the old document with its closing tag cut off and the State node put
    // before it, so every byte already there must survive and State must come last.
    const std::string marked = kFullXml.substr(0, kFullXml.size() - std::string("</Metadata>").size()) +
                               "<State Collect=\"1\" AddedLater=\"1\"/></Metadata>";
    EXPECT_EQ(updated, marked);
    std::string twice;
    // Marking a marked document gives the same bytes, so the mark may be applied repeatedly
    // without piling up State nodes or attributes.
    ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(updated, twice).IsError());
    EXPECT_EQ(twice, marked);
    // A State that is there keeps its other attributes and place.
    ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(
                     "<Metadata><State Collect=\"0\" Note=\"n\"/><Derived/></Metadata>", twice)
                     .IsError());
    // Collect changes from 0 to 1 where it stands, Note stays, and the absent AddedLater is
    // appended after them. State remains ahead of Derived instead of moving to the end.
    EXPECT_EQ(twice, "<Metadata><State Collect=\"1\" Note=\"n\" AddedLater=\"1\"/><Derived/></Metadata>");

    // The marked entry reads as the record did, now added to the collect.
    CTrueUpDirChangeItemDataImplPtr back = Read(marked);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->GetIsAddedToCollect());
    EXPECT_EQ(back->GetSize(), 42u);
    EXPECT_EQ(back->GetCollectField(), 3);

    // On failure the output keeps its earlier text, unlike FromXml, which empties its record. That
    // goes for text that does not parse and for a document with another root.
    updated = "untouched";
    CZuError e = CTrueUpContentContainerFormatter::UpdateMetadataStateCollect("<Metadata", updated);
    EXPECT_NE(e.AsString().find("LoadFromString failed, Metadata=[<Metadata]"), std::string::npos) << e.AsString();
    EXPECT_EQ(updated, "untouched");
    EXPECT_TRUE(
        FXErrorUtil::IsWin32(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect("<Other/>", updated), 87));
    EXPECT_EQ(updated, "untouched");
}

TEST(TrueUpContainerFormatter, ItemAndParentGetTheItemsDocument)
{
    CTrueUpContentContainerFormatter formatter;
    auto file = boost::make_shared<CTrueUpDirChangeItem>("/d/f", false, Full());
    auto folder = boost::make_shared<CTrueUpDirChangeItem>("/d/g", true, Full());
    std::string a;
    std::string b;
    // The parent's document is built from the child item, not from anything known about the
    // parent. For a file it is therefore identical to the file's own and lacks Folder="1", though
    // the parent is a folder; the attribute follows the kind of the item passed in.
    ASSERT_FALSE(formatter.CreateMetadata(file, a).IsError());
    ASSERT_FALSE(formatter.CreateParentMetadata(file, b).IsError());
    EXPECT_EQ(a, kFullXml);
    EXPECT_EQ(b, a);
    ASSERT_FALSE(formatter.CreateParentMetadata(folder, b).IsError());
    EXPECT_NE(b.find("Folder=\"1\""), std::string::npos);
    // An item without a data record has nothing to write, so it is refused with 87 instead of
    // getting a default document.
    auto empty = boost::make_shared<CTrueUpDirChangeItem>("/d/e", false, CTrueUpDirChangeItemDataPtr());
    EXPECT_TRUE(FXErrorUtil::IsWin32(formatter.CreateMetadata(empty, a), 87));
}

// A second connection to a container file.
class CReader {
public:
    // SQLite shows one connection only what another has committed, so counts taken here tell
    // written batches from items still held in the buffer. The path is split because the database
    // class takes folder and name separately. The open is checked with EXPECT because a fatal
    // assertion cannot be used in a constructor.
    explicit CReader(const std::string& file)
    {
        std::string folder;
        std::string name;
        FXPath::SplitParentPath(file, folder, name).IgnoreError();
        m_db.SetDatabasePath(folder);
        m_db.SetDatabaseName(name);
        EXPECT_FALSE(m_db.OpenDatabase().IsError());
    }
    // Reads the first column of the first row. Without a result it returns -1, which no COUNT can
    // yield, so a failed query cannot pass for an empty table.
    long long Count(const std::string& sql)
    {
        FX::CSQLite3QueryPtr rows;
        CZuError e = m_db.Query(sql, rows);
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return rows ? rows->GetBigIntField(0) : -1;
    }
    // Gives direct access to the connection, which the failed-batch test needs to hold a
    // transaction open.
    FX::CDatabaseBase& Db() { return m_db; }

private:
    FX::CDatabaseBase m_db;
};

class TrueUpContainerBufferTest : public ::testing::Test {
protected:
    // Each test starts with a new, open container. The fatal assertions keep a test body from
    // running when the container could not be set up.
    void SetUp() override
    {
        file = dir.File("trueup.db");
        container = boost::make_shared<TZ::CContentContainer>();
        ASSERT_FALSE(container->SetName(file).IsError());
        ASSERT_FALSE(container->OpenExistingOrCreate().IsError());
    }

    // The size acts as a label: it ends up in the metadata text, so a test can tell which of
    // several items wrote a row.
    static CTrueUpDirChangeItemPtr Item(const std::string& path, bool folder = false, unsigned long long size = 1)
    {
        SRecord r;
        r.size = size;
        return boost::make_shared<CTrueUpDirChangeItem>(path, folder, tutest::Make(r));
    }

    // Declared first and so destroyed last, after the fixture has let go of its container.
    zutest::CTempDir dir;
    std::string file;
    TZ::CContentContainerPtr container;
};

TEST_F(TrueUpContainerBufferTest, BatchOf15000LandsInOneGo)
{
    CTrueUpContentContainerBuffer buffer(container);
    ASSERT_FALSE(buffer.SetFormatter(boost::make_shared<CTrueUpContentContainerFormatter>()).IsError());
    CReader reader(file);
    // Stops one short of the batch limit. The 14999 items stay in memory and the reader sees no
    // rows; the 15000th AddItem then writes them all before it returns, without a call to
    // Complete.
    for (int i = 0; i < 14999; ++i) ASSERT_FALSE(buffer.AddItem(Item("/data/f" + std::to_string(i))).IsError());
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Files"), 0);
    EXPECT_EQ(buffer.GetCachedItemCount(), 14999u);
    ASSERT_FALSE(buffer.AddItem(Item("/data/last")).IsError());
    EXPECT_EQ(buffer.GetCachedItemCount(), 0u);
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Files"), 15000);
    // One time stamp for the whole batch; the parent inserted once.
    EXPECT_EQ(reader.Count("SELECT COUNT(DISTINCT Time) FROM Files"), 1);
    // All 15000 items name /data as their parent, yet the table holds a single row for it.
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Folders WHERE Path = '/data'"), 1);
}

TEST_F(TrueUpContainerBufferTest, ParentsFoldersAndUpdates)
{
    {
        CTrueUpContentContainerBuffer buffer(container);
        ASSERT_FALSE(buffer.SetFormatter(boost::make_shared<CTrueUpContentContainerFormatter>()).IsError());
        // The sizes 5, 6 and 9 mark who wrote what. This first item creates /a/b with a document
        // of size 5; the folder item of size 6 finds that row, its trailing slash notwithstanding,
        // and adds only its own parent /a.
        ASSERT_FALSE(buffer.AddItem(Item("/a/b/file", false, 5)).IsError());
        ASSERT_FALSE(buffer.AddItem(Item("/a/b/", true, 6)).IsError()); // there already: not written again
        ASSERT_FALSE(buffer.AddItem(Item("/top", true)).IsError());
        ASSERT_FALSE(buffer.AddItem(Item("/", true)).IsError());
        ASSERT_FALSE(buffer.AddItem(Item("relative", false)).IsError()); // no parent: skipped
        // The same path twice in a batch updates the row: one file remains and the later size 9
        // wins. The parent /a/b keeps the document of size 5 from the first time.
        ASSERT_FALSE(buffer.AddItem(Item("/a/b/file", false, 9)).IsError());
        ASSERT_FALSE(buffer.Complete().IsError());
    }
    CReader reader(file);
    // /a/b for the file, /a for the folder /a/b, / for /top, and /top; the
    // root has no parent. Only the immediate parent is inserted.
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Folders"), 4);
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Files"), 1);
    std::string metadata;
    ASSERT_FALSE(container->GetFileMetadata("/a/b", "file", metadata).IsError());
    EXPECT_NE(metadata.find("FileSize=\"9\""), std::string::npos) << metadata;
    // The parent made for the file carries the file's document.
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Folders WHERE Path = '/a/b' AND Metadata LIKE '%FileSize=\"5\"%' "
                           "AND Metadata NOT LIKE '%Folder=%'"),
              1);

    // Without a formatter the texts are empty.
    CTrueUpContentContainerBuffer plain(container);
    ASSERT_FALSE(plain.AddItem(Item("/x/y")).IsError());
    ASSERT_FALSE(plain.Complete().IsError());
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Files WHERE Name = 'y' AND Metadata = ''"), 1);
}

TEST_F(TrueUpContainerBufferTest, DestructionWritesWhatIsLeft)
{
    {
        CTrueUpContentContainerBuffer buffer(container);
        // Complete is not called here, so the row counted below can only come from the buffer's
        // destructor. The null item is refused with 87 and does not disturb the item already held.
        ASSERT_FALSE(buffer.AddItem(Item("/d/one")).IsError());
        EXPECT_TRUE(FXErrorUtil::IsWin32(buffer.AddItem(CTrueUpDirChangeItemPtr()), 87));
    }
    CReader reader(file);
    EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM Files"), 1);
    // A failure of that last write is only logged.
    ASSERT_FALSE(container->Close().IsError());
    // The capture has to be in place before the inner scope ends, because a destructor cannot
    // return an error and the log is the only sign of it. AddItem still succeeds on the closed
    // container, since a single item is merely cached.
    zutest::CCaptureLog log(-1);
    {
        CTrueUpContentContainerBuffer buffer(container);
        ASSERT_FALSE(buffer.AddItem(Item("/d/two")).IsError());
    }
    EXPECT_TRUE(log.Writer().Contains("Complete failed, error="));
}

TEST_F(TrueUpContainerBufferTest, FailedBatchIsKeptWholeAndWrittenAgain)
{
    CTrueUpContentContainerBuffer buffer(container);
    ASSERT_FALSE(buffer.AddItem(Item("/d/one")).IsError());
    ASSERT_FALSE(buffer.AddItem(Item("/d/two")).IsError());
    CReader other(file);
    ASSERT_FALSE(other.Db().Execute("BEGIN IMMEDIATE").IsError()); // another writer holds the lock
    // The other connection's BEGIN IMMEDIATE holds SQLite's write lock, so the write fails with
    // code 5, SQLITE_BUSY. Both items stay cached, which is what makes the second Complete below a
    // full retry.
    CZuError e = buffer.Complete();
    EXPECT_TRUE(FXErrorUtil::IsSQLite(e, 5)) << e.AsString();
    EXPECT_EQ(buffer.GetCachedItemCount(), 2u);
    // The lock must be released before the retry, or that would fail in the same way. The folder
    // count that follows shows that no parent row of the failed attempt was left behind.
    ASSERT_FALSE(other.Db().Execute("ROLLBACK").IsError());
    EXPECT_EQ(other.Count("SELECT COUNT(*) FROM Folders"), 0); // nothing of the failed batch
    ASSERT_FALSE(buffer.Complete().IsError());
    EXPECT_EQ(other.Count("SELECT COUNT(*) FROM Files"), 2);
    EXPECT_EQ(buffer.GetCachedItemCount(), 0u);
}

// Difference reports of the container callback, by the metadata of each side.
class TrueUpContainerCallbackTest : public ::testing::Test {
protected:
    std::string Doc(const SRecord& r) { return Xml(tutest::Make(r)); }
    // The value of reasons is copied into the options here, so changing it later affects only
    // callbacks made afterwards. Callbacks made in one test share the same recorder. The abort
    // check is null, and such a callback reports that it is not aborted.
    CTrueUpContentContainerCompareCallback Callback()
    {
        auto options = boost::make_shared<CTrueUpCompareOptions>();
        options->m_bAddDecisionPointInformation = reasons;
        return CTrueUpContentContainerCompareCallback(differences, CAbortOperationCheckPtr(), options);
    }
    boost::shared_ptr<CRecordingDifferences> differences = boost::make_shared<CRecordingDifferences>();
    bool reasons = true;
};

TEST_F(TrueUpContainerCallbackTest, ReportsByTheRules)
{
    CTrueUpContentContainerCompareCallback cb = Callback();
    EXPECT_FALSE(cb.IsAborted());
    // Index 1 is the earlier state and index 2 the later one. The two records differ only in size,
    // 10 against 20, so the size is the sole reason a change can be reported; the third is the
    // later record with the subclient flag added.
    SRecord before;
    before.lwt = 100;
    before.ctime = 100;
    before.size = 10;
    SRecord after = before;
    after.size = 20;
    SRecord subclient = after;
    subclient.scf = true;
    bool recurse = true;
    ASSERT_FALSE(cb.OnFolderInIndex1("/gone", "", recurse).IsError());
    // Deleted entries are reported with size 0 and collect field 0 even though this document says
    // 20: the report does not take its values from the metadata.
    ASSERT_FALSE(cb.OnFileInIndex1("/d/gone", "/d", "gone", Doc(after)).IsError());
    ASSERT_FALSE(cb.OnFileInIndex2("/d/new", "/d", "new", Doc(after)).IsError());
    // A new file whose record has the subclient flag gives no report, while /d/new, with the same
    // size and times, does.
    ASSERT_FALSE(cb.OnFileInIndex2("/d/scf", "/d", "scf", Doc(subclient)).IsError());
    ASSERT_FALSE(cb.OnFileInBothIndexes("/d/mail.PST", "/d", "mail.PST", Doc(before), Doc(after)).IsError());
    ASSERT_FALSE(cb.OnFileInBothIndexes("/d/same", "/d", "same", Doc(before), Doc(before)).IsError());
    // System state paths are passed over before their metadata is read, so text that is not XML
    // causes no error. The match ignores case and accepts a leading backslash.
    ASSERT_FALSE(cb.OnFileInIndex2("[System State]/x", "", "", "not even xml").IsError());
    ASSERT_FALSE(cb.OnFileInBothIndexes("\\[system state]/y", "", "", "", "").IsError());
    // Of the folder calls only the one for index 1 alone leads to a report. Folders that are new
    // or on both sides give none, and recurse stays true so that the walk goes on below them.
    ASSERT_FALSE(cb.OnFolderInIndex2("/fresh", "", recurse).IsError());
    ASSERT_FALSE(cb.OnFolderInBothIndexes("/both", "", "", recurse).IsError());
    EXPECT_TRUE(recurse);
    EXPECT_EQ(differences->Text(),
              "Deleted /gone size=0 ci=0 folder TrueUp(Delete); Deleted /d/gone size=0 ci=0 TrueUp(Delete); "
              "New /d/new size=20 ci=-1 TrueUp(New); "
              "Changed /d/mail.PST size=20 ci=-1 TrueUp([CurrentSize != PreviousSize] [20 != 10])");

    // The scan's collect mark: in its collect already, not reported again.
    std::string marked;
    ASSERT_FALSE(CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(Doc(after), marked).IsError());
    // The recorder keeps everything reported so far, so it is emptied to let the checks below see
    // new lines only.
    differences->lines.clear();
    ASSERT_FALSE(cb.OnFileInIndex2("/d/n2", "/d", "n2", marked).IsError());
    ASSERT_FALSE(cb.OnFileInBothIndexes("/d/c2", "/d", "c2", Doc(before), marked).IsError());
    EXPECT_EQ(differences->Text(), "");

    // Documents that cannot be read return 87 to the caller and add no report. The folder
    // overloads without a recurse argument answer 50, not supported.
    CZuError e = cb.OnFileInIndex2("/d/bad", "/d", "bad", "<Other/>");
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(cb.OnFileInBothIndexes("/d/bad", "/d", "bad", Doc(before), "<x/>"), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(cb.OnFolderInIndex1("/f", ""), 50));
    EXPECT_TRUE(FXErrorUtil::IsWin32(cb.OnFolderInIndex2("/f", ""), 50));
    EXPECT_TRUE(FXErrorUtil::IsWin32(cb.OnFolderInBothIndexes("/f", "", ""), 50));
    EXPECT_EQ(differences->Text(), "");

    reasons = false;
    // A new callback is needed for the changed setting to count. Its report ends after the collect
    // field, without the TrueUp(...) part, and the empty metadata of a deleted file is accepted.
    CTrueUpContentContainerCompareCallback quiet = Callback();
    ASSERT_FALSE(quiet.OnFileInIndex1("/q", "/", "q", "").IsError());
    EXPECT_EQ(differences->lines.back(), "Deleted /q size=0 ci=0");
}

} // namespace
