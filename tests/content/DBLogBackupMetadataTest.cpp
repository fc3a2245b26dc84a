// The metadata string of a database log backup and the paths that its
// indexing derives from an item path.
#include "content/DBLogBackupContext.h"
#include "content/DBLogBackupMetadata.h"
#include "content/OracleLogBackupMetadata.h"

#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Needs both the level and the complete text to match, so the right message at another level does
// not count.
bool HasLine(zutest::CCaptureLog& log, int level, const std::string& text)
{
    for (const zutest::LoggedLine& line : log.Writer().Lines())
        if (line.level == level && line.text == text) return true;
    return false;
}

struct MetadataRow {
    const char* name;
    std::string metadata;
    int result;
    // Parsing consumes the string in place: first everything up to and including the marker, then
    // the number and the one character after it. A failure leaves it as far as parsing got, so
    // "7|a_b" remains of a marked string with an unknown type.
    std::string left;      // the caller's string afterwards
    const char* head;      // nullptr: no object
    const char* piece;
    int lineLevel;
    std::string line;      // "" for none expected
};

TEST(DBLogBackupMetadata, CreateReadsTheTypeAndTheOraclePart)
{
    // The Oracle part is split at its last underscore, so "a_b_c" gives head "a_b" and piece "c".
    // The character after the number may be anything, as in "80xa_b_c". A missing marker is only
    // logged, and an empty piece still succeeds, but a part without an underscore fails.
    const MetadataRow rows[] = {
        {"after the marker", "junk%DBLOGBKPMETADATAFILE%22|head_piece.bkp", 0, "head_piece.bkp", "head", "piece.bkp", 3,
         "CONTROL FILE Backuppiece from metadata [piece.bkp]"},
        {"without the marker", "22|head_piece.bkp", 0, "head_piece.bkp", "head", "piece.bkp", 3,
         "%DBLOGBKPMETADATAFILE% missing in metadata string [22|head_piece.bkp]"},
        {"any separator, type 80, a head with _", "%DBLOGBKPMETADATAFILE%80xa_b_c", 0, "a_b_c", "a_b", "c", -1, ""},
        {"no piece after the last _", "22|head_", 0, "head_", "head", "", 2,
         "Controlfile backuppiece absent in metadata string [head_]"},
        {"nothing after the number", "22", -1, "22", nullptr, nullptr, -1, "Empty metadata"},
        {"no number", "x22|a_b", -1, "x22|a_b", nullptr, nullptr, -1,
         "Apptype not passed in DBLogbackup Metadata metadata [x22|a_b] "},
        {"empty", "", -1, "", nullptr, nullptr, -1, "Apptype not passed in DBLogbackup Metadata metadata [] "},
        {"another type", "%DBLOGBKPMETADATAFILE%7|a_b", -1, "7|a_b", nullptr, nullptr, -1, ""},
        {"no _ in the Oracle part", "22|nounderscore", -1, "nounderscore", nullptr, nullptr, -1,
         "Oracle metadata string [nounderscore] does not have controlfile info"},
    };
    for (const MetadataRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CCaptureLog log(3);
        // A copy, because the call edits its argument and the row is const.
        std::string metadata = row.metadata;
        std::unique_ptr<DBLogBackupMetadata> object;
        EXPECT_EQ(DBLogBackupMetadata::CreateMetadataObject(metadata, object), row.result);
        EXPECT_EQ(metadata, row.left);
        if (!row.line.empty()) {
            EXPECT_TRUE(HasLine(log, row.lineLevel, row.line));
        }
        if (row.head == nullptr) {
            EXPECT_FALSE(object);
            // A failing row with no expected line must log nothing at all, which is the case for
            // the unknown type.
            if (row.line.empty()) {
                EXPECT_TRUE(log.Writer().Lines().empty());
            }
            continue;
        }
        OracleLogBackupMetadata* oracle = dynamic_cast<OracleLogBackupMetadata*>(object.get());
        ASSERT_NE(oracle, nullptr);
        EXPECT_EQ(oracle->GetMetadataHead(), row.head);
        EXPECT_EQ(oracle->GetControlFileBackupPiece(), row.piece);
    }
}

TEST(DBLogBackupMetadata, AnObjectHeldIsReusedAndDroppedOnFailure)
{
    zutest::CCaptureLog log(0);
    // Made with type 80 and then given metadata of type 22. The held object is filled again rather
    // than replaced, so its address and its type 80 both stay.
    std::unique_ptr<DBLogBackupMetadata> object(new OracleLogBackupMetadata(80));
    DBLogBackupMetadata* held = object.get();
    std::string metadata = "22|h1_p1";
    ASSERT_EQ(DBLogBackupMetadata::CreateMetadataObject(metadata, object), 0);
    EXPECT_EQ(object.get(), held);
    EXPECT_EQ(object->GetAppType(), 80);
    // An empty piece keeps the one read before.
    metadata = "22|h2_";
    ASSERT_EQ(DBLogBackupMetadata::CreateMetadataObject(metadata, object), 0);
    EXPECT_EQ(static_cast<OracleLogBackupMetadata*>(object.get())->GetMetadataHead(), "h2");
    EXPECT_EQ(static_cast<OracleLogBackupMetadata*>(object.get())->GetControlFileBackupPiece(), "p1");
    metadata = "22|none";
    // Failure drops even an object the caller brought along, so held must not be used from here
    // on.
    EXPECT_EQ(DBLogBackupMetadata::CreateMetadataObject(metadata, object), -1);
    EXPECT_FALSE(object);
}

TEST(DBLogBackupMetadata, OutOfMemoryLeavesNoObject)
{
    zutest::CCaptureLog log(0);
    std::string metadata = "22|h_p";
    std::unique_ptr<DBLogBackupMetadata> object;
    // The metadata is valid, so the failure can come only from the allocation of the object.
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_EQ(DBLogBackupMetadata::CreateMetadataObject(metadata, object), -1);
    FXFaultInjection::Reset();
    EXPECT_FALSE(object);
    EXPECT_TRUE(HasLine(log, -1, "Out of memory: Failed to create OracleLogBackupMetadata object"));
}

TEST(DBLogBackupMetadata, OffsetIsRequiredForTheControlFilePieceOnly)
{
    OracleLogBackupMetadata piece(22);
    // The split at the underscore leaves "cf-123.BKP" as the piece, in the case it was given.
    ASSERT_EQ(piece.parseMetadataStr("x_cf-123.BKP"), 0);
    zutest::CCaptureLog log(3);
    // The file name of the path is compared with the piece without regard to case. The whole name
    // must match, so the longer "cf-123.bkp.old" is refused below.
    EXPECT_TRUE(piece.IsArchFileOffsetRequired(5, "/arch/CF-123.bkp"));
    EXPECT_TRUE(HasLine(log, 3,
                        "Controlfile backup path [/arch/CF-123.bkp], controlfile backuppiece [cf-123.BKP] we will fetch "
                        "the offset from archive manager"));
    EXPECT_FALSE(piece.IsArchFileOffsetRequired(5, "/arch/cf-123.bkp.old"));

    OracleLogBackupMetadata empty(22);
    // Leaves the piece empty, which must match no file; even the empty path, equal to it as text,
    // gives false.
    ASSERT_EQ(empty.parseMetadataStr("head_"), 0);
    EXPECT_FALSE(empty.IsArchFileOffsetRequired(5, "/arch/anything"));
    EXPECT_FALSE(empty.IsArchFileOffsetRequired(5, ""));
    EXPECT_TRUE(HasLine(log, 3, "Metadata str object  for controlfile backuppiece empty ignoring offset"));
}

struct IndexingRow {
    const char* name;
    std::string guid;
    char delimiter;
    unsigned long appType;
    std::string path;
    int result;
    std::string indexingPath;
};

TEST(DBLogBackupContext, IndexingPathFollowsTheBackupSetGuid)
{
    // The result starts at the slash after the GUID, with slashes turned into the delimiter:
    // "/x/G/y/z" gives "/y/z". Type 135 also cuts the last underscore and what follows, so
    // "/y/z_5" becomes "/y/z". The GUID needs a slash on both sides, and a failed search leaves
    // the path unchanged. An empty path succeeds even though a GUID is set.
    const IndexingRow rows[] = {
        {"after the GUID", "G", '/', 22, "/x/G/y/z", 0, "/y/z"},
        {"with another delimiter", "G", '\\', 22, "/x/G/y/z", 0, "\\y\\z"},
        {"type 135 drops the last _ part", "G", '/', 135, "/x/G/y/z_5", 0, "/y/z"},
        {"type 135 without _", "G", '/', 135, "/x/G/y/z", 0, "/y/z"},
        {"the GUID must be a whole component", "G", '/', 22, "/x/GG/y", -1, "/x/GG/y"},
        {"the GUID last, without a / after it", "G", '/', 22, "/x/G", -1, "/x/G"},
        {"no GUID: only the delimiter", "", '\\', 22, "/a/b", 0, "\\a\\b"},
        {"an empty path", "G", '/', 135, "", 0, ""},
    };
    for (const IndexingRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CCaptureLog log(0);
        DBLogBackupContext context(row.guid, row.delimiter);
        std::string path = row.path;
        EXPECT_EQ(context.getIndexingPath(path, row.appType), row.result);
        EXPECT_EQ(path, row.indexingPath);
        // The failing rows all use the GUID "G", hence the fixed text; the path is logged as it
        // came in.
        if (row.result != 0) {
            EXPECT_TRUE(HasLine(log, -1, "Unable to find the backupset guid [G] in item path [" + row.path + "]"));
        }
    }
}

TEST(DBLogBackupContext, CreateTimeFromThePathOfItsType)
{
    // Type 3 wants exactly two dots in the file name and takes the number between them:
    // "log.977.arc" gives 977, while dots in a directory do not help. Type 135 reads what follows
    // the last underscore, or the whole text if there is none, so "17" gives 17. Its unreadable
    // "z_x" gives 0 without a line, as does type 22.
    const struct {
        unsigned long appType;
        std::string path;
        long time;
        bool errorLine;
    } rows[] = {
        {3, "/a/b/log.977.arc", 977, false},
        {3, "/a/b/log.arc", 0, true},
        {3, "/a/b/log.1.2.arc", 0, true},
        {3, "/a.5.b/log", 0, true},
        {135, "/a/b/z_42", 42, false},
        {135, "17", 17, false},
        {135, "/a/b/z_x", 0, false},
        {22, "/a/b/log.977.arc", 0, false},
    };
    DBLogBackupContext context;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        zutest::CCaptureLog log(0);
        std::string path = row.path;
        EXPECT_EQ(context.getCreateTimeFromPath(path, row.appType), row.time);
        // Compares in both directions, so an error line that appears for a well-formed path fails
        // the row too.
        EXPECT_EQ(HasLine(log, -1, "indexPath " + row.path + " is in incorrect format"), row.errorLine);
    }
}

} // namespace
