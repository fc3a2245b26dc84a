/*
 * Pins how restore paths are split into role, core or collection, file type and remaining file
 * path. RestoreCloudFileDetail reads one fixed layout, so its tests parse directly.
 * RestoreFileDetail knows two layouts, stand-alone and KxCloud, and keeps the choice in static
 * flags that the first telling path, or a setting, fixes for the process. The core tests therefore
 * depend on the order of their rows and run inside InOwnProcess. They hand their mismatches back
 * as text, and an empty string means that everything matched.
 */
#include "ContentIndexTestSupport.h"

#include "contentindex/SolrUtils.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The template of the refusal message; the tests compare the full text, including the path.
const char* const kUnsupported = "Error: Unsupported path [%s], file type mismatch";

// Fills in the path exactly as it was passed to the parser, leading slash and brackets included.
std::string Unsupported(const std::string& path)
{
    std::string text = kUnsupported;
    return text.replace(text.find("%s"), 2, path);
}

// One stand-alone parse and what it must give; error "" for success.
struct SCoreCase {
    const char* path;
    bool skip;
    const char* role;
    const char* core;
    int type;
    const char* filePath;
    std::string error;
};

// Parses the rows in order, with a new object and a new skip flag for each, so no field carries
// over between rows. The layout decision does carry over: an earlier row can determine how later
// ones are read.
std::string CheckCoreCases(const std::vector<SCoreCase>& cases)
{
    std::string failures;
    for (const SCoreCase& c : cases) {
        RestoreFileDetail d;
        bool skip = false;
        CZuError e = d.ParseDummyFilePath(c.path, skip);
        std::string error = e.IsError() ? e.GetMessage() : "";
        // The fields are compared for failed and skipped rows too. A refused path thus has to keep
        // its role and core names while its type is 0 and its file path empty.
        if (error != c.error || skip != c.skip || d.m_strRoleName != c.role || d.m_strCoreName != c.core ||
            d.m_eFileType != c.type || d.m_strFilePath != c.filePath) {
            failures += std::string(c.path) + ": got error [" + error + "] skip " + (skip ? "1" : "0") + " role [" +
                        d.m_strRoleName + "] core [" + d.m_strCoreName + "] type " + std::to_string(d.m_eFileType) +
                        " file [" + d.m_strFilePath + "]\n";
        }
        // The stored dummy path is the input without its leading slash, even after a refusal. Rows
        // need at least one character, because substr(1) throws on an empty string.
        if (d.m_strDummyPath != std::string(c.path).substr(1)) {
            failures += std::string(c.path) + ": dummy path [" + d.m_strDummyPath + "]\n";
        }
    }
    return failures;
}

// Reports both flags, since they are independent: before a decision the mode flag already reads
// KxCloud, which gives "undecided KxCloud".
std::string Layout()
{
    return std::string(RestoreFileDetail::s_bIsKxSolrModeInitialized ? "decided " : "undecided ") +
           (RestoreFileDetail::s_bIsKxSolrMode ? "KxCloud" : "stand-alone");
}

} // namespace

TEST(RestoreCloudPaths, WorkedExamples)
{
    // The parts are root, client, collection, shard and the rest. For
    // /r0/node1/coll_a/shard1/Index/seg_7 the file path starts at the shard, "shard1/Index/seg_7",
    // and the shard file path after the type folder, "seg_7". A third part "MetaData" moves the
    // collection one place to the right. Paths that stop at the collection or earlier are skipped
    // with success. The type folder matches in any letter case, and the leading slash may be
    // missing.
    struct Case {
        const char* path;
        bool skip;
        int type;
        const char* collection;
        const char* shard;
        const char* filePath;
        const char* shardFilePath;
    } cases[] = {
        {"/r0/node1/coll_a", true, 0, "", "", "", ""},
        {"/r0/node1/coll_a/state.json", false, 4, "coll_a", "state.json", "state.json", ""},
        {"/r0/node1/coll_a/shard1", false, 0, "coll_a", "shard1", "shard1", ""},
        {"/r0/node1/coll_a/shard1/core.properties", false, 2, "coll_a", "shard1", "shard1/core.properties", ""},
        {"/r0/node1/coll_a/shard1/Index/seg_7", false, 1, "coll_a", "shard1", "shard1/Index/seg_7", "seg_7"},
        {"/r0/node1/MetaData/coll_m", true, 3, "", "", "", ""},
        {"/r0/node1/MetaData/coll_m/state.json", false, 4, "coll_m", "state.json", "state.json", ""},
        {"/r0/node1/MetaData/coll_m/shard1/core.properties", false, 2, "coll_m", "shard1", "shard1/core.properties", ""},
        {"/r0/node1/MetaData/coll_m/shard1/Index/seg_7", false, 1, "coll_m", "shard1", "shard1/Index/seg_7", "seg_7"},
        {"/r0/node1/MetaData/coll_m/shard1/extra.bin", false, 3, "coll_m", "shard1", "shard1/extra.bin", ""},
        {"r0/node1/coll_a/shard1/INDEX/sub/seg", false, 1, "coll_a", "shard1", "shard1/INDEX/sub/seg", "sub/seg"},
        {"", true, 0, "", "", "", ""},
        {"/", true, 0, "", "", "", ""},
    };
    // One object serves all rows, so a value left over from an earlier path would show up: the
    // empty path directly follows one that filled every field.
    RestoreCloudFileDetail d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool skip = false;
        ASSERT_FALSE(d.ParseDummyFilePath(c.path, skip).IsError());
        EXPECT_EQ(c.skip, skip);
        EXPECT_EQ(c.type, d.m_eFileType);
        EXPECT_EQ(c.collection, d.m_strCollectionName);
        EXPECT_EQ(c.shard, d.m_strShardName);
        EXPECT_EQ(c.filePath, d.m_strFilePath);
        EXPECT_EQ(c.shardFilePath, d.m_strShardFilePath);
    }
    bool skip = false;
    ASSERT_FALSE(d.ParseDummyFilePath("/r0/node1/coll_a/shard1/Index/seg_7", skip).IsError());
    EXPECT_EQ("r0/node1/coll_a/shard1/Index/seg_7", d.m_strDummyPath);
    EXPECT_EQ("r0", d.m_strRootName);
    EXPECT_EQ("node1", d.m_strClientName);
    std::string out;
    // The target folder already ends in the shard, so the shard file path is appended. Using
    // m_strFilePath would give shard1 twice.
    d.GetInPlaceRestoreFilePath("/data/coll_a/shard1", out);
    EXPECT_EQ("/data/coll_a/shard1/seg_7", out);

    // A four-part metadata path keeps its root, client and type.
    ASSERT_FALSE(d.ParseDummyFilePath("/r0/node1/MetaData/coll_m", skip).IsError());
    EXPECT_EQ("node1", d.m_strClientName);
    EXPECT_EQ(3, d.m_eFileType);

    // The flag is only ever set.
    skip = true;
    ASSERT_FALSE(d.ParseDummyFilePath("/r0/node1/coll_a/state.json", skip).IsError());
    EXPECT_TRUE(skip);
}

TEST(RestoreCloudPaths, PathsThatWouldLeaveTheirFolderFail)
{
    // A drive or a "." or ".." step makes the path fail instead of being skipped. "/C:/dir/file"
    // has three parts, as many as "/r0/node1/coll_a", which is skipped with success, so the
    // refusal has to come before that skip.
    for (const char* path : {"/C:/dir/file", "/r0/node1/../shard1/Index/x", "/r0/node1/coll_a/shard1/Index/../../x",
                             "/r0/node1/coll_a/./Index/x", "/r0/node1/MetaData/coll_m/shard1/Index/..",
                             "/r0/node1/coll_a/.."}) {
        SCOPED_TRACE(path);
        RestoreCloudFileDetail d;
        bool skip = false;
        CZuError e = d.ParseDummyFilePath(path, skip);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ(Unsupported(path), e.GetMessage());
        // The caller must be able to tell a refusal from a skip, so the flag stays false here.
        EXPECT_FALSE(skip);
        // Both file paths stay empty, which leaves a caller no remainder to join to a folder.
        EXPECT_EQ("", d.m_strFilePath);
        EXPECT_EQ("", d.m_strShardFilePath);
    }
    // A drive with nothing behind it is one part, too short to name a file, and is skipped like
    // other short paths.
    RestoreCloudFileDetail shortPath;
    bool skip = false;
    EXPECT_FALSE(shortPath.ParseDummyFilePath("/C:", skip).IsError());
    EXPECT_TRUE(skip);
}

// The layout is decided once per process: each scenario runs in its own.
TEST(RestoreCorePaths, FirstThreePartPathDecidesStandAlone)
{
    // The single-part path decides nothing. The next one has "Index" as its third part, which
    // fixes stand-alone: role, core, type, then the file path. Brackets around names are dropped
    // and may be absent, and type words match in any letter case. "MetaData" depends on the role:
    // "Mail Index" gets type 3, "Files Index" is refused.
    citest::InOwnProcess([] {
        std::string failures = CheckCoreCases({
            {"/[Files Index]", true, "", "", 0, "", ""},
            {"/[Files Index]/[core_a]/Index", false, "Files Index", "core_a", 1, "", ""},
            {"/[Files Index]/[core_a]/Index/segments_7", false, "Files Index", "core_a", 1, "segments_7", ""},
            {"/[Files Index]/[core_a]/Config/lang/stop.txt", false, "Files Index", "core_a", 2, "lang/stop.txt", ""},
            {"/[Mail Index]/[core_m]/MetaData/props.dat", false, "Mail Index", "core_m", 3, "props.dat", ""},
            {"/[Files Index]/[core_a]/MetaData/props.dat", false, "Files Index", "core_a", 0, "",
             Unsupported("/[Files Index]/[core_a]/MetaData/props.dat")},
            {"/Files Index/core_b/index/x", false, "Files Index", "core_b", 1, "x", ""},
            {"/[Files Index]/[core_a]/CONFIG", false, "Files Index", "core_a", 2, "", ""},
            // A five-part KxCloud path now has its third part as the type.
            {"/[Files Index]/[b]/[c]/[core_a]/Index", false, "Files Index", "b", 0, "",
             Unsupported("/[Files Index]/[b]/[c]/[core_a]/Index")},
        });
        if (Layout() != "decided stand-alone") failures += "layout: " + Layout() + "\n";
        RestoreFileDetail d;
        bool skip = false;
        if (d.ParseDummyFilePath("/[Files Index]/[core_a]/Index", skip).IsError()) failures += "reparse\n";
        std::string out;
        // The path just parsed ends at its type folder, so the file path is empty and the base
        // folder must come back without an added slash.
        d.GetCompleteFilePath("/srv/core_a/data", out);
        if (out != "/srv/core_a/data") failures += "join of an empty file path: " + out + "\n";
        return failures;
    });
}

TEST(RestoreCorePaths, FirstThreePartPathWithoutATypeDecidesKxCloud)
{
    // "[part_c]" is no type word, so the three-part path fixes KxCloud: role, two more parts,
    // core, type, then the file path. That path is itself short of five parts and is skipped. So
    // is the last row, whose four parts would have been a valid stand-alone path.
    citest::InOwnProcess([] {
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[part_b]/[part_c]", true, "", "", 0, "", ""},
            {"/[Files Index]/[part_b]/[part_c]/[core_a]/Index/segments_7", false, "Files Index", "core_a", 1, "segments_7", ""},
            {"/[Share Index]/[part_b]/[part_c]/[core_a]/MetaData/m1", false, "Share Index", "core_a", 3, "m1", ""},
            {"/[Files Index]/[core_a]/Index/x", true, "", "", 0, "", ""},
        });
        if (Layout() != "decided KxCloud") failures += "layout: " + Layout() + "\n";
        RestoreFileDetail d;
        bool skip = false;
        if (d.ParseDummyFilePath("/[Files Index]/[part_b]/[part_c]/[core_a]/Index/segments_7", skip).IsError()) {
            failures += "reparse\n";
        }
        if (d.m_strPathPart2 != "part_b" || d.m_strPathPart3 != "part_c") failures += "KxCloud parts\n";
        // After a reset the core name is empty, but m_strPathPart2 still holds the value of the
        // path parsed before.
        d.ResetValue();
        if (d.m_strPathPart2 != "part_b" || !d.m_strCoreName.empty()) failures += "ResetValue keeps the KxCloud parts only\n";
        return failures;
    });
}

TEST(RestoreCorePaths, FourPartStandAlonePathIsNotLost)
{
    citest::InOwnProcess([] {
        // Left undecided, this path would fall under the KxCloud minimum of
        // five parts and be skipped with success: a lost file.
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[core_a]/Index/segments_1", false, "Files Index", "core_a", 1, "segments_1", ""},
            {"/[Files Index]/[core_a]/Config/conf/solrconfig.xml", false, "Files Index", "core_a", 2,
             "conf/solrconfig.xml", ""},
        });
        if (Layout() != "decided stand-alone") failures += "layout: " + Layout() + "\n";
        return failures;
    });
}

TEST(RestoreCorePaths, FivePartKxCloudPathDecidesKxCloud)
{
    // The four-part path has no type word in third place and is skipped. The six-part one has
    // "Config" in fifth place, so its core is the fourth part and its file path is "x".
    citest::InOwnProcess([] {
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[b]/[c]/[core_a]", true, "", "", 0, "", ""},
            {"/[Files Index]/[b]/[c]/[core_a]/Config/x", false, "Files Index", "core_a", 2, "x", ""},
        });
        if (Layout() != "decided KxCloud") failures += "layout: " + Layout() + "\n";
        return failures;
    });
}

// A path of exactly five parts whose fifth is a type word is the first
// KxCloud path a restore can see (a core's type folder): it decides, and a
// later three-part path of the stand-alone form is then short of the five.
TEST(RestoreCorePaths, ExactFivePartPathDecidesKxCloud)
{
    citest::InOwnProcess([] {
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[b]/[c]/[core_a]/Index", false, "Files Index", "core_a", 1, "", ""},
        });
        if (Layout() != "decided KxCloud") failures += "layout: " + Layout() + "\n";
        // This batch runs in the same process and meets the layout fixed above. In an undecided
        // process the same path would select stand-alone.
        failures += CheckCoreCases({
            {"/[Files Index]/[core_a]/Index", true, "", "", 0, "", ""},
        });
        if (Layout() != "decided KxCloud") failures += "layout after: " + Layout() + "\n";
        return failures;
    });
}

TEST(RestoreCorePaths, SettingDecidesBeforeAnyPath)
{
    // Without the setting, the first row would select KxCloud through its fifth part. With "0" it
    // is read as stand-alone, where the third part "[c]" is no type, and is refused.
    citest::InOwnProcess([] {
        zutest::CScopedSettings settings;
        settings.Set("FileSystemAgent", "bRestoreFromKxCloud", "0");
        // The log capture and the setting must both be in place before the first parse, because
        // the decision and its log line happen there.
        zutest::CCaptureLog log(0);
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[b]/[c]/[core_a]/Index/x", false, "Files Index", "b", 0, "",
             Unsupported("/[Files Index]/[b]/[c]/[core_a]/Index/x")},
            {"/[Files Index]/[core_a]/Index/x", false, "Files Index", "core_a", 1, "x", ""},
        });
        if (Layout() != "decided stand-alone") failures += "layout: " + Layout() + "\n";
        if (!log.Writer().Contains("Additional setting key bRestoreFromKxCloud is set to disable KxCloud mode restore")) {
            failures += "log line\n";
        }
        return failures;
    });
}

TEST(RestoreCorePaths, UndecidedUntilAPathTells)
{
    // Two parts say nothing about the layout. The five-part path has a type word neither in third
    // nor in fifth place, so it is refused without deciding, although its core is already read
    // from the KxCloud position.
    citest::InOwnProcess([] {
        std::string failures = CheckCoreCases({
            {"/[Files Index]/[core_a]", true, "", "", 0, "", ""},
            {"/[Files Index]/[b]/[c]/[core_a]/Other", false, "Files Index", "core_a", 0, "",
             Unsupported("/[Files Index]/[b]/[c]/[core_a]/Other")},
        });
        if (Layout() != "undecided KxCloud") failures += "layout: " + Layout() + "\n";
        return failures;
    });
}

TEST(RestoreCorePaths, DotStepsFail)
{
    // The first row fixes stand-alone for the rest. Dot steps are refused in the role, the core
    // and the file path alike. "[..]" shows that the test applies to the name without its
    // brackets. The type goes back to 0 even where a valid type word was present.
    citest::InOwnProcess([] {
        return CheckCoreCases({
            {"/[Files Index]/[core_a]/Index/x", false, "Files Index", "core_a", 1, "x", ""},
            {"/[Files Index]/[..]/Index/x", false, "Files Index", "..", 0, "", Unsupported("/[Files Index]/[..]/Index/x")},
            {"/../[core_a]/Config/x", false, "..", "core_a", 0, "", Unsupported("/../[core_a]/Config/x")},
            {"/[Files Index]/[core_a]/Index/../../etc/passwd", false, "Files Index", "core_a", 0, "",
             Unsupported("/[Files Index]/[core_a]/Index/../../etc/passwd")},
            {"/[Files Index]/[core_a]/Config/./x", false, "Files Index", "core_a", 0, "",
             Unsupported("/[Files Index]/[core_a]/Config/./x")},
        });
    });
}

TEST(RestoreCorePathsMT, FirstPathsOfManyThreadsMakeOneDecision)
{
    citest::InOwnProcess([] {
        const int kThreads = 8;
        std::vector<std::thread> threads;
        // Each thread writes only its own element, so no lock is needed. The start value -1 would
        // expose a thread that stored nothing.
        std::vector<int> types(kThreads, -1);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &types] {
                RestoreFileDetail d;
                bool skip = false;
                // Half the threads see a path that tells stand-alone, half
                // one that tells KxCloud: whichever decides, all agree.
                const char* path = t % 2 == 0 ? "/[Files Index]/[core_a]/Index/x" : "/[Files Index]/[b]/[c]/[core_a]/Index/x";
                CZuError e = d.ParseDummyFilePath(path, skip);
                // A refusal is stored as 0, the same value a skipped parse leaves as its type, so
                // one expected number covers both outcomes.
                types[t] = e.IsError() ? 0 : d.m_eFileType;
            });
        }
        // The flags and results are read after the joins, when no thread can still be deciding or
        // writing.
        for (std::thread& t : threads) t.join();
        bool kxCloud = RestoreFileDetail::s_bIsKxSolrMode;
        std::string failures;
        if (!RestoreFileDetail::s_bIsKxSolrModeInitialized) failures += "undecided\n";
        for (int t = 0; t < kThreads; ++t) {
            bool standAlonePath = t % 2 == 0;
            // A path of the other layout is skipped (too few parts for
            // KxCloud) or refused (no type part where stand-alone has it).
            int expected = standAlonePath == !kxCloud ? 1 : 0;
            if (types[t] != expected) failures += "thread " + std::to_string(t) + " type " + std::to_string(types[t]) + "\n";
        }
        return failures;
    });
}
