/*
 * Pins the exact text that CStartCharacterCollectLineFormatter gives for folder and file entries.
 * The job type in the common info chooses between a short form, a path with at most its start
 * characters before it, and a tagged form, where the formatter's keyed fields and then the entry's
 * follow the name. The tables hold functions that build a new formatter for each row, so no
 * setting leaks into the next. Text that the line could not carry is refused with an error, an
 * empty line and a log line. Later tests change settings, copy formatters and override methods,
 * and compare the lines that follow.
 */
#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

typedef CStartCharacterCollectLineFormatter Formatter;

// The defaults write no star number and no decision-point fields. A number of -1 means none even
// when the switch is on, while 0 is a number and is written as *0.
CStartCharacterCommonInfoPtr Info(EScanJobType::ENUM type, bool star = false, int starNumber = -1, bool dp = false)
{
    CStartCharacterCommonInfoPtr info(new CStartCharacterCommonInfo());
    info->m_eJobType = type;
    info->m_bAppendStarNumber = star;
    info->m_iStarNumber = starNumber;
    info->m_bAddDecisionPointInformation = dp;
    return info;
}

// TRAMO_SYNC selects the tagged form. A first character of ? also brings the AB field, while the
// rows with * or x come out without it unless ResetArchiveBit(true) is called.
Formatter Tagged(char first = '?', char second = '?', char third = '?')
{
    return Formatter(Info(EScanJobType::TRAMO_SYNC), first, second, third, nullptr);
}

// FXLOC and "scan" are the place and reason of the decision; they reach a line only in the tagged
// form with decision-point information switched on.
CCollectFileFolderEntry Folder(const std::string& path, bool notCounted = false)
{
    return CCollectFileFolderEntry(path, FXLOC, "scan", notCounted);
}

// An entry made with the not-counted flag holds no size, so its line has no FS field at all.
CCollectFileFileEntry File(const std::string& path, bool notCounted = false)
{
    return CCollectFileFileEntry(path, FXLOC, "scan", notCounted);
}

// A number in the last place selects the constructor that takes a size; a size of 0 is then still
// written, unlike that of an entry made without one.
CCollectFileFileEntry SizedFile(const std::string& path, uint64_t size)
{
    return CCollectFileFileEntry(path, FXLOC, "scan", size);
}

struct LineRow {
    const char* name;
    // A factory and not a formatter, so that each row starts from fresh settings.
    std::function<Formatter()> formatter;
    std::function<std::string(Formatter&)> format; // makes the entry and formats it
    std::string line;
};

// Makes the entry, formats it both ways and gives the line.
template <typename Entry>
std::function<std::string(Formatter&)> Of(std::function<Entry()> make)
{
    // make is copied into the returned function, which runs after Of has returned.
    return [make](Formatter& f) {
        Entry e = make();
        // FormatLine has to replace this text and not append to it.
        std::string line = "stale";
        CZuError err = f.FormatLine(e, line);
        EXPECT_FALSE(err.IsError()) << err.AsString();
        // Formats the same entry with the same formatter again, so it also shows that the first
        // call left nothing behind.
        EXPECT_EQ(f.GetFormattedLine(e), line);
        return line;
    };
}

// A lambda is not a std::function, so Entry can't be deduced from it in a call of Of. These two
// wrappers name the entry type and let the lambda convert.
std::function<std::string(Formatter&)> OfFolder(std::function<CCollectFileFolderEntry()> make) { return Of(make); }
std::function<std::string(Formatter&)> OfFile(std::function<CCollectFileFileEntry()> make) { return Of(make); }

void RunRows(const std::vector<LineRow>& rows)
{
    for (const LineRow& r : rows) {
        SCOPED_TRACE(r.name);
        Formatter f = r.formatter();
        EXPECT_EQ(r.format(f), r.line);
    }
}

} // namespace

// The third start character decides here: when it is ?, all three are dropped, even a * in the
// first two places; otherwise all three are written, ? included. FILE_SYSTEM, INVALID_TYPE and an
// empty common info lead to this form. In the constructor with booleans true stands for * and
// false for ?, so true, false, true gives "*?*".
TEST(StartCharacterLine, ShortForm)
{
    RunRows({
        {"default constructor, folder", [] { return Formatter(); }, OfFolder([] { return Folder("/data"); }), "/data/"},
        {"default constructor, file", [] { return Formatter(); }, OfFile([] { return File("/data/f"); }), "/data/f"},
        {"FILE_SYSTEM, not counted: no marker",
         [] { return Formatter(Info(EScanJobType::FILE_SYSTEM), '?', '?', '?', nullptr); },
         OfFolder([] { return Folder("/data", true); }), "/data/"},
        {"third start character D keeps all three",
         [] { return Formatter(Info(EScanJobType::FILE_SYSTEM), '?', '?', 'D', nullptr); },
         OfFolder([] { return Folder("/data"); }), "??D/data/"},
        {"empty common info, booleans",
         [] { return Formatter(CStartCharacterCommonInfoPtr(), true, false, true, nullptr); },
         OfFile([] { return File("/d/f"); }), "*?*/d/f"},
        {"first and second set but third ?: all dropped",
         [] { return Formatter(Info(EScanJobType::INVALID_TYPE), true, true, false, nullptr); },
         OfFile([] { return File("/d/f"); }), "/d/f"},
        {"formatter fields and entry fields are not written",
         [] {
             Formatter f(Info(EScanJobType::FILE_SYSTEM, true, 2, true), '?', '?', 'd', nullptr);
             f.SetBackupAtPath("/bap");
             f.SetDelete(true);
             f.SetWellKnownFolderMetadata("%Desktop%");
             f.SetTagsToBePreserved("|<TRP>x");
             return f;
         },
         OfFile([] {
             CCollectFileFileEntry e = SizedFile("/d/f", 10);
             e.SetStripLevel(1);
             return e;
         }),
         "??d/d/f"},
        {"UNC path as it stands", [] { return Formatter(); }, OfFolder([] { return Folder("\\\\fs1\\share"); }),
         "\\\\fs1\\share/"},
        {"name ending in ? without start characters", [] { return Formatter(); },
         OfFile([] { return File("/d/what?"); }), "/d/what?"},
    });
}

// The row with star, BAP and depth shows the order: three start characters, the path, *2, then
// FILE, BAP, DEPTH and AB from the formatter, then FS and STRIP from the entry. A not-counted
// entry gets its ? right after the path and before the star, as in "/d/f?*7". The star number is
// written as unsigned 32-bit, so -2 becomes 4294967296 - 2 = 4294967294, but -1 is taken as none.
TEST(StartCharacterLine, TaggedForm)
{
    RunRows({
        {"TRAMO_SYNC counted folder", [] { return Tagged(); }, OfFolder([] { return Folder("/data"); }),
         "???" "/data/|<DIR>|<AB>"},
        {"TRAMO_SYNC not counted folder", [] { return Tagged(); }, OfFolder([] { return Folder("/data", true); }),
         "???" "/data/?|<DIR>|<AB>"},
        {"root folder", [] { return Tagged(); }, OfFolder([] { return Folder("/"); }), "???" "/|<DIR>|<AB>"},
        {"SOLR_CLOUD_BACKUP with star, BAP and depth",
         [] {
             Formatter f(Info(EScanJobType::SOLR_CLOUD_BACKUP, true, 2), '?', '?', '?', nullptr);
             f.SetBackupAtPath("/bap");
             f.SetFolderDepth(3);
             return f;
         },
         OfFile([] {
             CCollectFileFileEntry e = SizedFile("/d/f", 10);
             e.SetStripLevel(1);
             return e;
         }),
         "???" "/d/f*2|<FILE>|<BAP>/bap|<DEPTH>3|<AB>|<FS>10|<STRIP>1"},
        {"first start character * writes no AB", [] { return Tagged('*'); }, OfFile([] { return SizedFile("/d/f", 10); }),
         "*??" "/d/f|<FILE>|<FS>10"},
        {"ResetArchiveBit(true) writes AB, start character stays *",
         [] {
             Formatter f = Tagged('*');
             // Only the AB field changes; the line still begins with the * that had switched it
             // off.
             f.ResetArchiveBit(true);
             return f;
         },
         OfFile([] { return SizedFile("/d/f", 10); }), "*??" "/d/f|<FILE>|<AB>|<FS>10"},
        {"ResetArchiveBit(false) drops AB",
         [] {
             Formatter f = Tagged();
             f.ResetArchiveBit(false);
             return f;
         },
         OfFile([] { return File("/d/f"); }), "???" "/d/f|<FILE>"},
        {"size 0 is written", [] { return Tagged(); }, OfFile([] { return SizedFile("/d/f", 0); }),
         "???" "/d/f|<FILE>|<AB>|<FS>0"},
        {"no size, no FS", [] { return Tagged(); }, OfFile([] { return File("/d/f"); }), "???" "/d/f|<FILE>|<AB>"},
        {"largest size", [] { return Tagged(); }, OfFile([] { return SizedFile("/d/f", ~0ull); }),
         "???" "/d/f|<FILE>|<AB>|<FS>18446744073709551615"},
        {"star 0", [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, true, 0), '?', '?', '?', nullptr); },
         OfFolder([] { return Folder("/d"); }), "???" "/d/*0|<DIR>|<AB>"},
        {"star -1 writes nothing", [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, true, -1), '?', '?', '?', nullptr); },
         OfFolder([] { return Folder("/d"); }), "???" "/d/|<DIR>|<AB>"},
        {"star -2 as unsigned 32-bit",
         [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, true, -2), '?', '?', '?', nullptr); },
         OfFolder([] { return Folder("/d"); }), "???" "/d/*4294967294|<DIR>|<AB>"},
        {"star number with switch off", [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, false, 5), '?', '?', '?', nullptr); },
         OfFolder([] { return Folder("/d"); }), "???" "/d/|<DIR>|<AB>"},
        {"star after not-counted marker", [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, true, 7), '?', '?', '?', nullptr); },
         OfFile([] { return File("/d/f", true); }), "???" "/d/f?*7|<FILE>|<AB>"},
        {"depth 0 and below write nothing",
         [] {
             Formatter f = Tagged();
             f.SetFolderDepth(-1);
             return f;
         },
         OfFolder([] { return Folder("/d"); }), "???" "/d/|<DIR>|<AB>"},
        {"every formatter field in its order, with the well-known folder",
         [] {
             Formatter f = Tagged();
             // The setters are called in the order of the output. AB stands between DEPTH and
             // CPUSH without a setter, because the first start character is ?, and the volume path
             // gains its closing slash.
             f.SetWellKnownFolderMetadata("%Desktop%");
             f.SetBackupAtPath("/bap");
             f.SetBackupHeaderOnly(true);
             f.SetDirDoesNotExist(true);
             f.SetTzHdrHideInBrowse(true);
             f.SetTzHdrRename(true);
             f.SetDelete(true);
             f.SetSourceVolumePath("/vol");
             f.SetMigrationAssistantPath(true);
             f.SetFolderDepth(2);
             f.SetContentPush(true);
             f.SetSelectedForAccess(true);
             f.SetJobResultsDir("/jr");
             return f;
         },
         OfFolder([] { return Folder("/d"); }),
         "???" "/d/|%Desktop%|<DIR>|<BAP>/bap|<BHO>|<DDNE>|<HIB>|<REN>|<DEL>|<SRCVOLPATH>/vol/|<MA>|<DEPTH>2|<AB>"
         "|<CPUSH>|<ACCESS>|<JR>/jr"},
        {"folder entry fields in folder order, HIB twice",
         [] {
             Formatter f = Tagged();
             // HIB has one source in the formatter and one in the entry; with both set the line
             // holds it twice.
             f.SetTzHdrHideInBrowse(true);
             return f;
         },
         OfFolder([] {
             CCollectFileFolderEntry e = Folder("/d");
             e.SetAdhocItem(true);
             e.SetStripLevel(2);
             e.SetPseudoPath("/p");
             e.SetTzHdrHideInBrowse(true);
             return e;
         }),
         "???" "/d/|<DIR>|<HIB>|<AB>|<ADHOC>|<STRIP>2|<PSEUDO>/p|<HIB>"},
        {"file entry fields in file order",
         [] { return Tagged(); },
         OfFile([] {
             CCollectFileFileEntry e = SizedFile("/d/f", 3);
             e.SetCheckSum("c0ffee");
             // The output does not follow the order of these calls: a file writes ADHOC after
             // STRIP and PSEUDO, a folder before them.
             e.SetAdhocItem(true);
             // The largest 32-bit value has to come out unsigned and not as -1.
             e.SetStripLevel(4294967295u);
             e.SetPseudoPath("/p");
             e.SetTzHdrHideInBrowse(true);
             return e;
         }),
         "???" "/d/f|<FILE>|<AB>|<FS>3|<CSUM>c0ffee|<STRIP>4294967295|<PSEUDO>/p|<ADHOC>|<HIB>"},
        {"valid empty checksum", [] { return Tagged(); },
         OfFile([] {
             CCollectFileFileEntry e = File("/d/f");
             // An empty checksum still counts as set, so CSUM is written with nothing after it;
             // without this call the key is absent.
             e.SetCheckSum("");
             return e;
         }),
         "???" "/d/f|<FILE>|<AB>|<CSUM>"},
        {"checksum and pseudo path end at their first NUL", [] { return Tagged(); },
         OfFile([] {
             CCollectFileFileEntry e = File("/d/f");
             // The length is given because a plain literal would lose the text after the NUL
             // before it reached the entry. The line then carries "c0" and "/p".
             e.SetCheckSum(std::string("c0\0ff", 5));
             e.SetPseudoPath(std::string("/p\0q", 4));
             return e;
         }),
         "???" "/d/f|<FILE>|<AB>|<CSUM>c0|<PSEUDO>/p"},
        {"tags to be preserved replace star, well-known folder and every field",
         [] {
             Formatter f(Info(EScanJobType::TRAMO_SYNC, true, 3), '?', '?', '?', nullptr);
             // These tags stand in for what follows the name, except the ? of a not-counted entry:
             // star 3, the well-known folder, FILE, BAP, DEL, AB and STRIP are all missing from
             // the line.
             f.SetTagsToBePreserved("|<TRP>/real|<TPG>guid");
             f.SetWellKnownFolderMetadata("%Desktop%");
             f.SetBackupAtPath("/bap");
             f.SetDelete(true);
             return f;
         },
         OfFile([] {
             CCollectFileFileEntry e = CCollectFileFileEntry("/d/f", FXLOC, "scan", true);
             e.SetStripLevel(1);
             return e;
         }),
         "???" "/d/f?|<TRP>/real|<TPG>guid"},
        {"UNC folder in moniker form", [] { return Tagged(); }, OfFolder([] { return Folder("\\\\fs1\\share"); }),
         "???UNC-NT_fs1\\share/|<DIR>|<AB>"},
        {"UNC file in moniker form", [] { return Tagged(); }, OfFile([] { return File("\\\\fs1\\share\\f.txt"); }),
         "???UNC-NT_fs1\\share\\f.txt|<FILE>|<AB>"},
        {"long UNC path is not a volume path", [] { return Tagged(); },
         OfFile([] { return File("\\\\?\\UNC\\fs1\\f"); }), "???\\\\?\\UNC\\fs1\\f|<FILE>|<AB>"},
        {"path under mount point", [] {
             Formatter f = Tagged();
             // Puts * in the second start character; the other two keep their values.
             f.SetPathUnderMountPoint(true);
             return f;
         },
         OfFolder([] { return Folder("/m"); }), "?*?/m/|<DIR>|<AB>"},
        {"constructor with booleans * ? ?",
         [] { return Formatter(Info(EScanJobType::TRAMO_SYNC), true, false, false, nullptr); },
         OfFolder([] { return Folder("/d"); }), "*??" "/d/|<DIR>"},
        {"constructor with booleans ? * *",
         [] { return Formatter(Info(EScanJobType::TRAMO_SYNC), false, true, true, nullptr); },
         OfFolder([] { return Folder("/d"); }), "?**/d/|<DIR>|<AB>"},
        {"constructor with a second character",
         [] { return Formatter(Info(EScanJobType::TRAMO_SYNC), false, 'c', false, nullptr); },
         OfFolder([] { return Folder("/d"); }), "?c?/d/|<DIR>|<AB>"},
        {"| as a later start character is consumed as one", [] { return Tagged('?', '|', 'd'); },
         OfFolder([] { return Folder("/d"); }), "?|d/d/|<DIR>|<AB>"},
        {"constructor with characters x c p", [] { return Tagged('x', 'c', 'p'); },
         OfFolder([] { return Folder("/d"); }), "xcp/d/|<DIR>"},
        {"percent, tab and UTF-8 pass unescaped", [] { return Tagged(); },
         OfFile([] { return File("/d/50%\tcaf\xC3\xA9"); }), "???" "/d/50%\tcaf\xC3\xA9|<FILE>|<AB>"},
        {"not-counted file ending in ? keeps both", [] { return Tagged(); },
         OfFile([] { return File("/d/what?", true); }), "???" "/d/what??|<FILE>|<AB>"},
        {"folder ending in ? gets its /", [] { return Tagged(); }, OfFolder([] { return Folder("/d/what?"); }),
         "???" "/d/what?/|<DIR>|<AB>"},
        {"values that are not written are not checked",
         [] {
             Formatter f = Tagged();
             f.SetTagsToBePreserved("|<TRP>x");
             // This bar and the key-like folder text below would be refused if they were written.
             // Preserved tags take their place in the line, so the check does not reach them.
             f.SetBackupAtPath("a|b");
             f.SetWellKnownFolderMetadata("<DEL>");
             return f;
         },
         OfFolder([] { return Folder("/d"); }), "???" "/d/|<TRP>x"},
    });
}

TEST(StartCharacterLine, DecisionPointFields)
{
    // Of the location only the function and the line number are written, as "void Scan(int)(42)";
    // the file name is left out.
    FXCodeLocation where("scan.cpp", "void Scan(int)", 42);
    // An empty reason still gives the DPrsn key, with nothing after it.
    CCollectFileFolderEntry folder("/d", where, "", false);
    CCollectFileFileEntry file("/d/f", where, "new file", 5ull);
    // The time of writing, "YYYY-MM-DD hh:mm:ss.fffffff", becomes T.
    auto withoutStamp = [](const std::string& line) {
        const std::string key = "|<DPtim>";
        // A d stands for a digit and the other characters for themselves.
        const std::string shape = "dddd-dd-dd dd:dd:dd.ddddddd";
        size_t at = line.find(key);
        // The length test makes sure that a whole time follows the key before it is cut out.
        if (at == std::string::npos || line.size() < at + key.size() + shape.size()) {
            ADD_FAILURE() << "no time in " << line;
            // Returned unchanged, so that the caller's comparison fails too and shows the full
            // text.
            return line;
        }
        std::string stamp = line.substr(at + key.size(), shape.size());
        for (size_t i = 0; i < shape.size(); ++i) {
            // isdigit is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == shape[i];
            EXPECT_TRUE(ok) << "time [" << stamp << "] at " << i;
        }
        return line.substr(0, at + key.size()) + "T" + line.substr(at + key.size() + shape.size());
    };

    Formatter f(Info(EScanJobType::TRAMO_SYNC, false, -1, true), '?', '?', '?', nullptr);
    EXPECT_EQ(withoutStamp(f.GetFormattedLine(folder)), "???" "/d/|<DIR>|<AB>|<DPtim>T|<DPloc>void Scan(int)(42)|<DPrsn>");
    // Decision-point fields follow the formatter's fields and precede the entry's, so FS comes
    // last.
    EXPECT_EQ(withoutStamp(f.GetFormattedLine(file)),
              "???" "/d/f|<FILE>|<AB>|<DPtim>T|<DPloc>void Scan(int)(42)|<DPrsn>new file|<FS>5");
    // Preserved tags replace the formatter's fields but not the decision-point ones, which are
    // added after them.
    f.SetTagsToBePreserved("|<TRP>x");
    EXPECT_EQ(withoutStamp(f.GetFormattedLine(folder)), "???" "/d/|<TRP>x|<DPtim>T|<DPloc>void Scan(int)(42)|<DPrsn>");

    // The short form carries no decision-point fields even when they are switched on.
    Formatter shortForm(Info(EScanJobType::FILE_SYSTEM, false, -1, true), '?', '?', 'D', nullptr);
    EXPECT_EQ(shortForm.GetFormattedLine(file), "??D/d/f");
    Formatter noInfo(CStartCharacterCommonInfoPtr(), 'x', 'y', 'z', nullptr);
    EXPECT_EQ(noInfo.GetFormattedLine(folder), "xyz/d/");
    // Asked for directly, the entry's fields are given although this formatter writes its lines in
    // the short form; without common info no decision-point fields are among them.
    EXPECT_EQ(noInfo.GetMetadataFromEntry(file), "|<FS>5");
}

TEST(StartCharacterLine, RefusesWhatCannotReadBack)
{
    struct Row {
        const char* name;
        std::function<Formatter()> formatter;
        std::function<CZuError(Formatter&, std::string&)> format;
        const char* why; // fragment of the message
    };
    // path is captured by value, since the row's function runs after this call has ended.
    auto folder = [](const std::string& path) {
        return [path](Formatter& f, std::string& line) { return f.FormatLine(Folder(path), line); };
    };
    auto file = [](std::function<CCollectFileFileEntry()> make) {
        return [make](Formatter& f, std::string& line) { return f.FormatLine(make(), line); };
    };
    auto tagged = [](std::function<void(Formatter&)> set) {
        // Starts from a tagged formatter and applies the one setting that the row is about.
        return [set] {
            Formatter f = Tagged();
            set(f);
            return f;
        };
    };
    auto nothing = [](Formatter&) {};
    auto plainFile = file([] { return File("/d/f"); });
    const char* kBreak = "line feed or carriage return";
    const char* kBar = "holds a \"|\"";
    // The rows hold text that a reader would take for something else: a bar starts a field, a line
    // break ends the line, and a ? at the end marks an item as not counted. So "/d/what?" is
    // refused for a counted tagged file, while a tagged folder of that name passes, because its
    // closing slash comes after the ?.
    std::vector<Row> rows = {
        {"line feed in a tagged path", tagged(nothing), folder("/d/a\nb"), kBreak},
        {"carriage return in a short path", [] { return Formatter(); }, folder("/d/a\rb"), kBreak},
        {"bar in a short path", [] { return Formatter(); }, file([] { return File("/d/a|b"); }), kBar},
        {"field marker in a tagged path", tagged(nothing), file([] { return File("/d/a|<DEL>"); }), kBar},
        {"double bar in a tagged folder", tagged(nothing), folder("/d/a||b"), kBar},
        {"counted tagged file ending in ?", tagged(nothing), file([] { return SizedFile("/d/what?", 1); }),
         "not-counted marker"},
        {"short path with start characters ending in ?",
         [] { return Formatter(Info(EScanJobType::FILE_SYSTEM), '?', '?', 'D', nullptr); },
         file([] { return File("/d/x?"); }),
         "not-counted marker"},
        {"first start character |", [] { return Tagged('|'); }, folder("/d"), "legal-hold line"},
        {"line feed as a short-form start character",
         [] { return Formatter(Info(EScanJobType::FILE_SYSTEM), '?', '\n', 'D', nullptr); }, folder("/d"),
         "start character is a line feed"},
        {"bar in BAP", tagged([](Formatter& f) { f.SetBackupAtPath("/b|ap"); }), plainFile, "BAP value holds"},
        {"line feed in the job-results folder", tagged([](Formatter& f) { f.SetJobResultsDir("/jr\n"); }), plainFile,
         kBreak},
        {"bar in the source volume path", tagged([](Formatter& f) { f.SetSourceVolumePath("/v|<DEL>"); }), plainFile,
         "SRCVOLPATH value holds"},
        {"bar in the pseudo path", tagged(nothing),
         file([] {
             CCollectFileFileEntry e = File("/d/f");
             e.SetPseudoPath("/p|x");
             return e;
         }),
         "PSEUDO value holds"},
        {"carriage return in the checksum", tagged(nothing),
         file([] {
             CCollectFileFileEntry e = File("/d/f");
             e.SetCheckSum("ab\r");
             return e;
         }),
         kBreak},
        {"well-known folder that reads as a key", tagged([](Formatter& f) { f.SetWellKnownFolderMetadata("<DEL>"); }),
         folder("/d"), "keyed field"},
        {"bar in the well-known folder", tagged([](Formatter& f) { f.SetWellKnownFolderMetadata("%A%|%B%"); }),
         folder("/d"), "well-known-folder text holds"},
        {"tags without a leading bar", tagged([](Formatter& f) { f.SetTagsToBePreserved("<TRP>x"); }), folder("/d"),
         "part of the name"},
        {"tags holding a double bar", tagged([](Formatter& f) { f.SetTagsToBePreserved("|<TRP>x||<DEL>"); }),
         folder("/d"), "ignores the line"},
        {"line feed in the tags", tagged([](Formatter& f) { f.SetTagsToBePreserved("|<TRP>x\n"); }), folder("/d"),
         kBreak},
        {"field marker in the decision-point reason",
         [] { return Formatter(Info(EScanJobType::TRAMO_SYNC, false, -1, true), '?', '?', '?', nullptr); },
         [](Formatter& f, std::string& line) {
             // Built by hand because the Folder helper has a fixed reason.
             return f.FormatLine(CCollectFileFolderEntry("/d", FXLOC, "why|<DEL>", false), line);
         },
         "decision-point reason holds"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture for each row, so that the single line counted below belongs to this
        // refusal alone.
        zutest::CCaptureLog log;
        Formatter f = r.formatter();
        // A refusal has to clear this, so that a caller who writes the line anyway does not repeat
        // old text.
        std::string line = "stale";
        CZuError e = r.format(f, line);
        ASSERT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        EXPECT_EQ(line, "");
        EXPECT_NE(e.AsString().find(r.why), std::string::npos) << e.AsString();
        // The refused text may itself hold a line break; the message must not pass it on raw, or
        // one refusal would fill several log lines.
        EXPECT_EQ(e.AsString().find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(log.Writer().Lines().size(), 1u);
        EXPECT_EQ(log.Writer().Lines()[0].level, -1);
    }

    // The same text is accepted where it is not written, and the plain getter
    // gives no line for a refused entry.
    Formatter dpOff = Tagged();
    std::string line;
    // Decision points are off, so the bar in the reason does not matter.
    EXPECT_FALSE(dpOff.FormatLine(CCollectFileFolderEntry("/d", FXLOC, "why|<DEL>", false), line).IsError());
    EXPECT_EQ(line, "???" "/d/|<DIR>|<AB>");
    zutest::CCaptureLog log;
    // Both calls go through the base class. The getter has no error to return, so it gives an
    // empty line instead, and each of the two refusals is logged once.
    CCollectLineFormatter& base = dpOff;
    EXPECT_EQ(base.GetFormattedLine(File("/d/a\nb")), "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(base.FormatLine(File("/d/a|b"), line), 87));
    EXPECT_EQ(log.Writer().Lines().size(), 2u);
}

TEST(StartCharacterLine, SettingsAndTheirCopies)
{
    Formatter f = Tagged('?', 'c', '?');
    EXPECT_FALSE(f.IsPathUnderMountPointSet());
    f.SetPathUnderMountPoint(true);
    EXPECT_TRUE(f.IsPathUnderMountPointSet());
    f.SetPathUnderMountPoint(false);
    EXPECT_FALSE(f.IsPathUnderMountPointSet());
    EXPECT_EQ(f.GetFormattedLine(Folder("/d")), "???" "/d/|<DIR>|<AB>"); // "c" replaced by "?"

    struct Row {
        // The setter adds a closing slash where it is absent but leaves an empty text empty, so
        // that no root path arises from it.
        std::string set, stored;
    } rows[] = {{"/vol", "/vol/"}, {"/vol/", "/vol/"}, {"", ""}, {"/", "/"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        f.SetSourceVolumePath(r.set);
        EXPECT_EQ(f.GetSourceVolumePath(), r.stored);
        // Storing the stored value again must not add a second slash.
        f.SetSourceVolumePath(f.GetSourceVolumePath());
        EXPECT_EQ(f.GetSourceVolumePath(), r.stored);
    }
    // Clears the volume path, or SRCVOLPATH would stand in the lines compared below.
    f.SetSourceVolumePath("");

    f.SetTagsToBePreserved("|<TRP>x");
    EXPECT_EQ(f.GetTagsToBePreserved(), "|<TRP>x");
    // The copy keeps the tags and start characters of this moment; assigning it back undoes the
    // two changes made in between.
    Formatter saved = f;
    f.SetTagsToBePreserved("");
    f.SetPathUnderMountPoint(true);
    EXPECT_EQ(f.GetFormattedLine(Folder("/d")), "?*?/d/|<DIR>|<AB>");
    f = saved;
    EXPECT_EQ(f.GetFormattedLine(Folder("/d")), "???" "/d/|<TRP>x");
    // Copies point to the same common info, so a change made through one formatter reaches the
    // other.
    EXPECT_EQ(f.GetCommonInfo(), saved.GetCommonInfo());

    // The default constructor makes a common info of its own, in its defaults.
    Formatter own;
    ASSERT_TRUE(own.GetCommonInfo());
    EXPECT_TRUE(own.GetCommonInfo()->m_eJobType.IsSelected(EScanJobType::INVALID_TYPE));
    EXPECT_EQ(own.GetCommonInfo()->m_iStarNumber, -1);
    // The form is chosen from the common info when a line is made, so a change through the pointer
    // turns the short form into the tagged one.
    own.GetCommonInfo()->m_eJobType = EScanJobType::SOLR_CLOUD_BACKUP;
    EXPECT_EQ(own.GetFormattedLine(File("/d/f")), "???" "/d/f|<FILE>|<AB>");
}

// Every setting holds from the next line on, whatever lines came before.
TEST(StartCharacterLine, SettingChangedBetweenLinesShowsInTheNextLine)
{
    struct Row {
        const char* name;
        std::function<void(Formatter&)> set;
        std::string line;
    } rows[] = {
        {"BAP", [](Formatter& f) { f.SetBackupAtPath("/bap"); }, "???" "/d/f|<FILE>|<BAP>/bap|<AB>|<FS>1"},
        {"BHO", [](Formatter& f) { f.SetBackupHeaderOnly(true); }, "???" "/d/f|<FILE>|<BHO>|<AB>|<FS>1"},
        {"DDNE", [](Formatter& f) { f.SetDirDoesNotExist(true); }, "???" "/d/f|<FILE>|<DDNE>|<AB>|<FS>1"},
        {"HIB", [](Formatter& f) { f.SetTzHdrHideInBrowse(true); }, "???" "/d/f|<FILE>|<HIB>|<AB>|<FS>1"},
        {"REN", [](Formatter& f) { f.SetTzHdrRename(true); }, "???" "/d/f|<FILE>|<REN>|<AB>|<FS>1"},
        {"DEL", [](Formatter& f) { f.SetDelete(true); }, "???" "/d/f|<FILE>|<DEL>|<AB>|<FS>1"},
        {"SRCVOLPATH", [](Formatter& f) { f.SetSourceVolumePath("/v"); }, "???" "/d/f|<FILE>|<SRCVOLPATH>/v/|<AB>|<FS>1"},
        {"MA", [](Formatter& f) { f.SetMigrationAssistantPath(true); }, "???" "/d/f|<FILE>|<MA>|<AB>|<FS>1"},
        {"DEPTH", [](Formatter& f) { f.SetFolderDepth(4); }, "???" "/d/f|<FILE>|<DEPTH>4|<AB>|<FS>1"},
        {"AB off", [](Formatter& f) { f.ResetArchiveBit(false); }, "???" "/d/f|<FILE>|<FS>1"},
        {"CPUSH", [](Formatter& f) { f.SetContentPush(true); }, "???" "/d/f|<FILE>|<AB>|<CPUSH>|<FS>1"},
        {"ACCESS", [](Formatter& f) { f.SetSelectedForAccess(true); }, "???" "/d/f|<FILE>|<AB>|<ACCESS>|<FS>1"},
        {"JR", [](Formatter& f) { f.SetJobResultsDir("/jr"); }, "???" "/d/f|<FILE>|<AB>|<JR>/jr|<FS>1"},
        {"well-known folder", [](Formatter& f) { f.SetWellKnownFolderMetadata("%W%"); }, "???" "/d/f|%W%|<FILE>|<AB>|<FS>1"},
        {"star number", [](Formatter& f) { f.GetCommonInfo()->m_bAppendStarNumber = true; f.GetCommonInfo()->m_iStarNumber = 5; },
         "???" "/d/f*5|<FILE>|<AB>|<FS>1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Formatter f = Tagged();
        // A line is made before the setting changes, so a part kept from it would show up as a
        // wrong second line.
        ASSERT_EQ(f.GetFormattedLine(SizedFile("/d/f", 1)), "???" "/d/f|<FILE>|<AB>|<FS>1");
        r.set(f);
        EXPECT_EQ(f.GetFormattedLine(SizedFile("/d/f", 1)), r.line);
        // A value that the line cannot carry is refused from the next line on.
        f.SetBackupAtPath("/a|b");
        std::string line;
        EXPECT_TRUE(FXErrorUtil::IsWin32(f.FormatLine(SizedFile("/d/f", 1), line), 87));
    }
}

// A subclass that overrides AddMetadata or GetMetadata gets its calls for
// every field, as when each field went through them.
TEST(StartCharacterLine, SubclassOverridesMakeTheFields)
{
    // Shows which overload a field goes through: plain brackets for a key alone, = for text and #
    // for a number. FS arrives as a number but STRIP as text, hence FS#7 and STRIP=2.
    class CBracketFormatter : public Formatter {
    public:
        CBracketFormatter() : Formatter(Info(EScanJobType::TRAMO_SYNC), '?', '?', '?', nullptr) {}
        void AddMetadata(std::string& line, const std::string& key) const override { line += "[" + key + "]"; }
        void AddMetadata(std::string& line, const std::string& key, const std::string& value) const override
        {
            line += "[" + key + "=" + value + "]";
        }
        void AddMetadata(std::string& line, const std::string& key, unsigned long long value) const override
        {
            line += "[" + key + "#" + std::to_string(value) + "]";
        }
    };
    class CExtraFormatter : public Formatter {
    public:
        CExtraFormatter() : Formatter(Info(EScanJobType::TRAMO_SYNC), '?', '?', '?', nullptr) {}
        // GetMetadata supplies the formatter's part and not the entry's, so the text added here
        // lands between AB and FS.
        std::string GetMetadata() const override { return Formatter::GetMetadata() + "|<X>"; }
    };
    CBracketFormatter bracket;
    bracket.SetSourceVolumePath("/v");
    CCollectFileFileEntry file = SizedFile("/d/f", 7);
    file.SetStripLevel(2);
    EXPECT_EQ(bracket.GetFormattedLine(file), "???" "/d/f[FILE][SRCVOLPATH=/v/][AB][FS#7][STRIP=2]");
    EXPECT_EQ(bracket.GetFormattedLine(Folder("/d")), "???" "/d/[DIR][SRCVOLPATH=/v/][AB]");
    CExtraFormatter extra;
    EXPECT_EQ(extra.GetFormattedLine(SizedFile("/d/f", 7)), "???" "/d/f|<FILE>|<AB>|<X>|<FS>7");
}
