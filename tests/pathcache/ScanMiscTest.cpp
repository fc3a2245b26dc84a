/*
 * Checks the conversions between UNC paths and their "UNC-NT_" moniker form, the test for either
 * form, and the split of such a path into server, share and rest. The conversions come in two
 * overloads, one with an output argument and one in place, and both must agree. Tables of inputs
 * drive most tests, with SCOPED_TRACE naming the failing row.
 */
#include "pathcache/ScanMisc.h"

#include <gtest/gtest.h>

TEST(ScanMisc, ConvertToUncMoniker)
{
    // The two leading backslashes, or the long "?" form with UNC in either case, are replaced by
    // the moniker prefix. Drive paths in the long form, device paths and ordinary paths come back
    // unchanged.
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"\\\\fs1\\share", "UNC-NT_fs1\\share"},
        {"\\\\fs1\\data\\dir", "UNC-NT_fs1\\data\\dir"},
        {"\\\\?\\UNC\\fs1\\share", "UNC-NT_fs1\\share"},
        {"\\\\?\\unc\\fs1\\share", "UNC-NT_fs1\\share"},
        {"\\\\?\\C:\\dir", "\\\\?\\C:\\dir"},
        {"\\\\.\\pipe", "\\\\.\\pipe"},
        {"/home/u", "/home/u"},
        {"\\\\", "UNC-NT_"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // A preset value shows that the output is overwritten even when the input is empty or
        // needs no conversion.
        std::string out = "stale";
        SXScanMisc::ConvertToUncMoniker(r.in, out);
        EXPECT_EQ(out, r.out);
        std::string inPlace = r.in;
        SXScanMisc::ConvertToUncMoniker(inPlace);
        EXPECT_EQ(inPlace, r.out);
    }
}

TEST(ScanMisc, ConvertFromUncMoniker)
{
    // The prefix is recognised in upper or lower case and after one optional slash, but only at
    // the start: "/home/UNC-NT_x" stays as it is.
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"UNC-NT_fs1\\share", "\\\\fs1\\share"},
        {"/UNC-NT_fs1\\share", "\\\\fs1\\share"},
        {"unc-nt_fs1\\data", "\\\\fs1\\data"},
        {"/unc-nt_fs1\\data", "\\\\fs1\\data"},
        {"/home/UNC-NT_x", "/home/UNC-NT_x"},
        {"UNC-NT_", "\\\\"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        std::string out = "stale";
        SXScanMisc::ConvertFromUncMoniker(r.in, out);
        EXPECT_EQ(out, r.out);
        std::string inPlace = r.in;
        SXScanMisc::ConvertFromUncMoniker(inPlace);
        EXPECT_EQ(inPlace, r.out);
    }
    // A round trip gives back the original path, including its blank.
    std::string moniker;
    SXScanMisc::ConvertToUncMoniker("\\\\fs1\\data\\a b", moniker);
    std::string back;
    SXScanMisc::ConvertFromUncMoniker(moniker, back);
    EXPECT_EQ(back, "\\\\fs1\\data\\a b");
}

TEST(ScanMisc, IsUncPath)
{
    EXPECT_TRUE(SXScanMisc::IsUncPath(std::string("UNC-NT_fs1\\share")));
    EXPECT_TRUE(SXScanMisc::IsUncPath(std::string("\\\\fs1\\share")));
    EXPECT_FALSE(SXScanMisc::IsUncPath(std::string("unc-nt_fs1\\share"))); // the moniker test is exact
    EXPECT_FALSE(SXScanMisc::IsUncPath(std::string("\\\\?\\C:\\x")));
    EXPECT_FALSE(SXScanMisc::IsUncPath(std::string("/home/u")));
    EXPECT_TRUE(SXScanMisc::IsUncPath(std::wstring(L"UNC-NT_fs1\\share")));
    EXPECT_TRUE(SXScanMisc::IsUncPath(std::wstring(L"\\\\fs1\\share")));
    // Without the underscore the text is not a moniker.
    EXPECT_FALSE(SXScanMisc::IsUncPath(std::wstring(L"UNC-NT")));
    EXPECT_FALSE(SXScanMisc::IsUncPath(std::wstring(L"")));
}

TEST(ScanMisc, ParseUncPath)
{
    const char* kNoServer = "File server name not found, Path=[";
    const char* kFailed = "Failed to parse path, Path=[";
    // Success needs both a server and a share; the rest may be empty. For "\\fs1\data\dir\f.txt"
    // the parts are fs1, data and dir\f.txt. Only backslashes separate parts, so the moniker row
    // with forward slashes finds no server.
    struct Row {
        std::string path;
        const char* error; // message prefix, null for success
        std::string server, share, rest;
    } rows[] = {
        {"\\\\fs1\\data\\dir\\f.txt", nullptr, "fs1", "data", "dir\\f.txt"},
        {"\\\\?\\UNC\\fs1\\data", nullptr, "fs1", "data", ""},
        {"/UNC-NT_fs1\\data\\x", nullptr, "fs1", "data", "x"},
        {"\\\\fs1\\data\\", nullptr, "fs1", "data", ""},
        {"", "Path is empty", "", "", ""},
        {"\\\\fs1", kNoServer, "", "", ""},
        {"\\\\", kNoServer, "", "", ""},
        {"/UNC-NT_fs1/data/dir", kNoServer, "", "", ""},
        {"\\\\fs1\\", kFailed, "fs1", "", ""},
        {"\\\\\\data", kFailed, "", "data", ""},
        // Forms the library also produces or accepts, which a blind skip of two
        // characters would split at the wrong place.
        {"UNC-NT_fs1\\data\\x", kFailed, "", "", ""},
        {"\\\\?\\unc\\fs1\\data", kFailed, "", "", ""},
        {"\\\\?\\C:\\dir\\f", kFailed, "", "", ""},
        {"\\\\.\\pipe\\x", kFailed, "", "", ""},
        {"abc\\d\\e", kFailed, "", "", ""},
        {"\\", kFailed, "", "", ""},
        {"x", kFailed, "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // The preset letters reveal an output that was left untouched. Failures clear the outputs
        // too, except that a part already split off remains: a missing share still reports fs1,
        // and a missing server still reports data.
        std::string server = "s", share = "h", rest = "r";
        CZuError e = SXScanMisc::ParseUncPath(r.path, server, share, rest);
        if (r.error == nullptr) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. Apart from the empty path, the message must then be exactly the prefix, the
            // path and a closing bracket.
            EXPECT_EQ(e.GetMessage().rfind(r.error, 0), 0u) << e.GetMessage();
            if (std::string(r.error) != "Path is empty") {
                EXPECT_EQ(e.GetMessage(), r.error + r.path + "]");
            }
        }
        EXPECT_EQ(server, r.server);
        EXPECT_EQ(share, r.share);
        EXPECT_EQ(rest, r.rest);
    }
}

TEST(ScanMisc, FixedAnswers)
{
    for (uint32_t t : {1u, 11u, 33u, 34u, 42u, 43u}) EXPECT_TRUE(SXScanMisc::IsFileSystemAppType(t)) << t;
    // The direct neighbours of the accepted values are refused, so the accepted ones are single
    // values and not ranges.
    for (uint32_t t : {0u, 2u, 10u, 12u, 32u, 35u, 41u, 44u, 0xFFFFFFFFu}) EXPECT_FALSE(SXScanMisc::IsFileSystemAppType(t)) << t;
    EXPECT_EQ(SXScanMisc::GetMaxDefaultStreamsPerNode(), 4);
    EXPECT_EQ(SXScanMisc::GetMaxDefaultStreams(), 4);
}
