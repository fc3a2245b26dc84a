// The proxy path mapper: translations both ways, filling from the subclient's
// content, the lists it hands out, reading lines and the last failure.
#include "content/ContentMapper.h"

#include "appmanager/ApplicationId.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <list>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kSep("\x15");

// A mapper filled and enabled as the replication bookkeeping fills its own.
class CFilledMapper : public ContentMapper {
public:
    // SetProxyToHostMap fills the map but leaves the mapper disabled, so the flag is set here;
    // with enabled false the entries are there and translations are still refused. The list is
    // taken by value because its address is passed on.
    explicit CFilledMapper(std::list<std::string> entries, bool enabled = true)
    {
        SetProxyToHostMap(&entries);
        mEnabled = enabled;
    }
};

std::string Entry(const std::string& proxy, const std::string& host)
{
    return proxy + kSep + host;
}

struct TranslateRow {
    const char* name;
    std::list<std::string> entries;
    bool toProxy;
    std::string input;
    int result;
    std::string output;
};

// Entries are tried in the order of their proxy paths, not by the longest match, and the first
// base that contains the path is replaced. Containing means equal to the base or followed by a
// slash: /data covers /data/x but not /database/x. With /a for /h and /b for /h/deep, the path
// /h/deep/x meets /a first and becomes /a/deep/x; with the hosts swapped, /a stands for the deeper
// one and the result is /a/x.
TEST(ContentMapper, TranslatesUnderTheFirstEntryThatContainsThePath)
{
    const std::list<std::string> data{Entry("/proxy/vol1", "/data")};
    const std::list<std::string> root{Entry("/proxy/root", "")};
    // A base that keeps its trailing slash still needs another one after it: /h/ covers /h//x but
    // not /h/x. By the same rule a host base of / doesn't cover /x, while an empty host base
    // stands for the root and covers /etc/hosts.
    const TranslateRow rows[] = {
        {"below the host base", data, true, "/data/x/y", 0, "/proxy/vol1/x/y"},
        {"the host base itself", data, true, "/data", 0, "/proxy/vol1"},
        {"the host base with a slash", data, true, "/data/", 0, "/proxy/vol1"},
        {"a sibling sharing the characters", data, true, "/database/x", -2, "/database/x"},
        {"proxy to host", data, false, "/proxy/vol1/x/y", 0, "/data/x/y"},
        {"proxy sibling", data, false, "/proxy/vol10/x", -2, "/proxy/vol10/x"},
        {"case counts", data, true, "/Data/x", -2, "/Data/x"},
        {"root host, host to proxy", root, true, "/etc/hosts", 0, "/proxy/root/etc/hosts"},
        {"root host, proxy to host", root, false, "/proxy/root/etc", 0, "/etc"},
        {"root host, the proxy base", root, false, "/proxy/root", 0, "/"},
        {"nested hosts: the smaller proxy path wins", {Entry("/a", "/h"), Entry("/b", "/h/deep")}, true, "/h/deep/x", 0,
         "/a/deep/x"},
        {"nested hosts, other way round", {Entry("/a", "/h/deep"), Entry("/b", "/h")}, true, "/h/deep/x", 0, "/a/x"},
        {"nested proxies: the outermost wins", {Entry("/p", "/h1"), Entry("/p/q", "/h2")}, false, "/p/q/x", 0, "/h1/q/x"},
        {"proxy base /", {Entry("/", "/h")}, true, "/h/x", 0, "/x"},
        {"host base / gives two slashes", {Entry("/p", "/")}, false, "/p/x", 0, "//x"},
        {"host base / matches only paths with //", {Entry("/p", "/")}, true, "/x", -2, "/x"},
        {"kept trailing slashes: the base itself", {Entry("/p/", "/h/")}, true, "/h/", 0, "/p/"},
        {"kept trailing slashes: a child needs a further /", {Entry("/p/", "/h/")}, true, "/h/x", -2, "/h/x"},
        {"kept trailing slashes: the further /", {Entry("/p/", "/h/")}, true, "/h//x", 0, "/p//x"},
        {"kept trailing slashes: without the slash", {Entry("/p/", "/h/")}, true, "/h", -2, "/h"},
        {"line ends of a base are stripped", {Entry("/p", "/h\n\t")}, false, "/p/x", 0, "/h/x"},
        {"an empty path is refused", data, true, "", -2, ""},
    };
    for (const TranslateRow& row : rows) {
        SCOPED_TRACE(row.name);
        CFilledMapper mapper(row.entries);
        // Preset so that a result of -2 has to replace it with the input, not leave it alone.
        std::string out = "junk";
        int result = row.toProxy ? mapper.MakeProxyPathFromHostPath(row.input, out)
                                 : mapper.MakeHostPathFromProxyPath(row.input, out);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(out, row.output);
        // The input and the output may be one string.
        std::string inPlace = row.input;
        result = row.toProxy ? mapper.MakeProxyPathFromHostPath(inPlace, inPlace)
                             : mapper.MakeHostPathFromProxyPath(inPlace, inPlace);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(inPlace, row.output);
    }
}

// The mapper keeps the text of its last failure until another one replaces it, so the text says
// something about a call only if that call failed. The refusal texts differ by direction: host to
// proxy ends in "bad input parameter", proxy to host in "Bad Parameter".
TEST(ContentMapper, FailuresKeepTheInputAndTheirReason)
{
    CFilledMapper mapper({Entry("/p", "/h")});
    std::string text;
    int code = 7;
    mapper.GetLastError(text, &code);
    EXPECT_EQ(text, "No Error");
    EXPECT_EQ(code, 0);

    std::string out;
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/elsewhere", out), -2);
    EXPECT_EQ(out, "/elsewhere");
    mapper.GetLastError(text, &code);
    EXPECT_EQ(text, "Failed to look up host/proxy base");
    EXPECT_EQ(code, 0);
    // A success leaves the last failure in place.
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/p/x", out), 0);
    mapper.GetLastError(text, nullptr);
    EXPECT_EQ(text, "Failed to look up host/proxy base");
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("", out), -2);
    mapper.GetLastError(text, nullptr);
    EXPECT_EQ(text, "Mapping not enabled or bad input parameter");

    CFilledMapper disabled({Entry("/p", "/h")}, false);
    zutest::CCaptureLog log(3);
    EXPECT_EQ(disabled.MakeHostPathFromProxyPath("/p/x", out), -2);
    EXPECT_EQ(out, "/p/x");
    disabled.GetLastError(text, nullptr);
    EXPECT_EQ(text, "Mapping not enabled or Bad Parameter");
    EXPECT_TRUE(log.Writer().Contains("ERROR_CANT_CONVERT_PROXY_TO_HOST"));
    EXPECT_EQ(disabled.MakeProxyPathFromHostPath("/h/x", out), -2);
    EXPECT_EQ(out, "/h/x");
}

// The size counts the NUL, and a result that doesn't fit is refused rather than cut. Only the
// input that is copied in its place may be cut.
TEST(ContentMapper, BufferFormsNeverWriteBeyondTheirSize)
{
    CFilledMapper mapper({Entry("/proxy/vol1", "/data")});
    char buffer[32];
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/data/x", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "/proxy/vol1/x");
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/proxy/vol1/x", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "/data/x");
    // An empty path is looked up like any other in the buffer form: the
    // empty host base of the root contains it.
    CFilledMapper root({Entry("/proxy/root", "")});
    EXPECT_EQ(root.MakeProxyPathFromHostPath("", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "/proxy/root");

    // A result that does not fit (14 bytes with its NUL) fails; the input is
    // copied, cut to fit, and nothing past the size is touched.
    char small[12];
    memset(small, '#', sizeof(small));
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/data/x", small, 10), -2);
    EXPECT_STREQ(small, "/data/x");
    EXPECT_EQ(small[10], '#');
    // The result /data/abcdef would need 13 bytes. The input is longer still, so its first nine
    // characters are kept and the NUL takes the tenth byte.
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/proxy/vol1/abcdef", small, 10), -2);
    EXPECT_STREQ(small, "/proxy/vo");
    EXPECT_EQ(small[10], '#');
    std::string text;
    mapper.GetLastError(text, nullptr);
    EXPECT_NE(text.find("does not fit in 10 bytes"), std::string::npos) << text;

    memset(small, '#', sizeof(small));
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath(nullptr, small, 10), -2);
    EXPECT_EQ(small[0], '#');
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/data/x", nullptr, 10), -2);
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/data/x", small, 0), -2);
    EXPECT_EQ(small[0], '#');
}

// Replaces the lookups and the trimming, as a derived mapper may.
class COverridingMapper : public ContentMapper {
public:
    COverridingMapper() { mEnabled = true; }
    int GetHostAndProxyFromHostPath(std::string, std::string& hostBase, std::string& proxyBase) override
    {
        hostBase = "/h";
        proxyBase = "/p\n";
        return 0;
    }
    int GetHostAndProxyFromProxyPath(std::string, std::string&, std::string&) override { return -1; }
    void ProxyStripEOL(std::string& text) override
    {
        ++strips;
        ContentMapper::ProxyStripEOL(text);
    }
    int strips = 0;
};

// Both forms of the translation go through the virtual lookup, and the object's own trim runs once
// for each base, host and proxy, hence two strips after one call. A lookup that answers -1 comes
// out of the translation as -2.
TEST(ContentMapper, TranslationsCallTheLookupsAndTheTrimmingOfTheObject)
{
    COverridingMapper mapper;
    std::string out;
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/h/x", out), 0);
    EXPECT_EQ(out, "/p/x");
    EXPECT_EQ(mapper.strips, 2);
    char buffer[16];
    EXPECT_EQ(mapper.MakeProxyPathFromHostPath("/h/y", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "/p/y");
    // The map is empty: only the replaced lookup could answer.
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/p/x", out), -2);
}

struct InitRow {
    const char* name;
    unsigned long appType;
    int appTypeResult;
    bool enabled;
    unsigned long reads;
    const char* line;
};

// Of the types tried, initialize fetches the content only for 25, 40 and 87, and not when the type
// can't be read. Each entry is split at its first 0x15, an entry without one is logged and
// skipped, and the mapper ends up enabled.
TEST(ContentMapper, InitializeMapsTheContentOfProxyApplicationTypes)
{
    const InitRow rows[] = {
        {"type 25", 25, 0, true, 1, "Proxy Enabled"},
        {"type 40", 40, 0, true, 1, "Proxy Enabled"},
        {"type 87", 87, 0, true, 1, "Proxy Enabled"},
        {"another type", 29, 0, false, 0, "Proxy Disabled"},
        {"type unreadable", 25, 5, false, 0, "Proxy Disabled"},
    };
    for (const InitRow& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CScopedCentralServer server;
        // Covers several kinds of entry: a slash at both ends, no delimiter, a second 0x15 inside
        // the host path, and / on both sides, which becomes a pair of empty strings.
        SCentralServerSubclient subclient(
            row.appType, {Entry("/p/", "/h/"), "/no/delimiter", Entry("/q", "/k" + kSep + "tail"), Entry("/", "/")});
        subclient.appTypeResult = row.appTypeResult;
        server.World().DefineSubclient(12, subclient);
        zutest::CCaptureLog log(1);
        ContentMapper mapper;
        EXPECT_EQ(mapper.initialize("12"), row.enabled);
        EXPECT_EQ(mapper.IsEnabled(), row.enabled);
        EXPECT_EQ(server.World().ContentReads(12), row.reads);
        EXPECT_TRUE(log.Writer().Contains(row.line));
        if (!row.enabled) {
            EXPECT_TRUE(mapper.GetSourceToLocalMap().empty());
            continue;
        }
        // One trailing "/" goes from both sides; the host keeps later 0x15s.
        const std::map<std::string, std::string> expected{{"", ""}, {"/p", "/h"}, {"/q", "/k" + kSep + "tail"}};
        EXPECT_EQ(mapper.GetSourceToLocalMap(), expected);
        EXPECT_TRUE(log.Writer().Contains("Failed to find Delimiter in [/no/delimiter]"));
        EXPECT_TRUE(log.Writer().Contains("Map: mProxyToHostMap[/p(Proxy-IndexingPath)] = /h(BackupHostPath)"));
        // Enabled once: the content is not read again.
        EXPECT_TRUE(mapper.initialize("12"));
        EXPECT_EQ(server.World().ContentReads(12), 1u);
    }
}

// Each failure leaves the mapper disabled, and initialize can be called on it again. The causes
// are an id that can't be resolved, a configuration or content that can't be read, and content in
// which no entry has the delimiter.
TEST(ContentMapper, InitializeFailsWithoutTheSubclientOrItsContent)
{
    zutest::CScopedCentralServer server;
    SCentralServerSubclient unreadable(25, {Entry("/p", "/h")});
    unreadable.configReadable = false;
    server.World().DefineSubclient(1, unreadable);
    SCentralServerSubclient failing(40, {Entry("/p", "/h")});
    failing.contentResult = 53;
    server.World().DefineSubclient(2, failing);
    server.World().DefineSubclient(3, SCentralServerSubclient(87, {"/a", "/b"}));

    zutest::CCaptureLog log(0);
    // The id 1x fails although subclient 1 is defined, so leading digits aren't enough; 99 is a
    // number without a subclient.
    for (const char* id : {"abc", "", "0", "99", "1x"}) {
        SCOPED_TRACE(id);
        ContentMapper mapper;
        EXPECT_FALSE(mapper.initialize(id));
        EXPECT_TRUE(log.Writer().Contains(std::string("Failed to get ApplicationId. idString[") + id + "]"));
    }
    ContentMapper nullId;
    EXPECT_FALSE(nullId.initialize(nullptr));

    ContentMapper mapper;
    EXPECT_FALSE(mapper.initialize("1"));
    EXPECT_TRUE(log.Writer().Contains("AppManager get of Subclient config failed"));
    EXPECT_FALSE(mapper.initialize("2"));
    bool errorLine = false;
    // The text alone isn't enough: the line must have been logged at level -1. Without such a line
    // the flag stays false.
    for (const zutest::LoggedLine& line : log.Writer().Lines())
        if (line.text == "Get Files failed") errorLine = line.level == -1;
    EXPECT_TRUE(errorLine);
    EXPECT_FALSE(mapper.initialize("3"));
    EXPECT_FALSE(mapper.IsEnabled());
    std::string out;
    EXPECT_EQ(mapper.MakeHostPathFromProxyPath("/a", out), -2);
}

// Merges into the entries already held: /e/ stays, and /p gets the new host /h in place of /old.
// SetProxyToHostMap keeps the trailing slashes of /e/ and /f/, which initialize would have cut.
TEST(ContentMapper, InitializeAddsToTheMapItHolds)
{
    zutest::CScopedCentralServer server;
    server.World().DefineSubclient(4, SCentralServerSubclient(25, {Entry("/p", "/h")}));
    ContentMapper mapper;
    std::list<std::string> earlier{Entry("/e/", "/f/"), Entry("/p", "/old")};
    mapper.SetProxyToHostMap(&earlier);
    EXPECT_FALSE(mapper.IsEnabled());
    EXPECT_TRUE(mapper.initialize("4"));
    const std::map<std::string, std::string> expected{{"/e/", "/f/"}, {"/p", "/h"}};
    EXPECT_EQ(mapper.GetSourceToLocalMap(), expected);
}

// Unlike initialize, SetSourceToLocalMap drops what was there, so /p is gone, and it doesn't
// enable the mapper.
TEST(ContentMapper, SourceToLocalMapReplacesTheMapAndKeepsTheState)
{
    CFilledMapper mapper({Entry("/p", "/h")}, false);
    mapper.SetSourceToLocalMap({{"/s", "/l"}});
    EXPECT_FALSE(mapper.IsEnabled());
    const std::map<std::string, std::string>& map = mapper.GetSourceToLocalMap();
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"/s", "/l"}}));
    mapper.SetSourceToLocalMap({});
    EXPECT_TRUE(map.empty()); // the mapper's own map, not a copy
}

// The order is that of the map's keys by bytes: the empty path, /a/b/, /a/b/c, /z and x/y, so the
// hosts come as h5, h3, h2, h1, h4.
TEST(ContentMapper, ListsFollowTheOrderOfTheProxyPaths)
{
    CFilledMapper mapper({Entry("/z", "/h1"), Entry("/a/b/c", "/h2"), Entry("/a/b/", "/h3"), Entry("x/y", "/h4"),
                          Entry("", "/h5")});
    std::list<std::string> hosts, proxies, ancestors{"kept"};
    EXPECT_EQ(mapper.GetHostPathList(&hosts), 0);
    EXPECT_EQ(mapper.GetProxyPathList(&proxies), 0);
    EXPECT_EQ(hosts, (std::list<std::string>{"/h5", "/h3", "/h2", "/h1", "/h4"}));
    EXPECT_EQ(proxies, hosts);
    EXPECT_EQ(mapper.GetHostPathsForDirChange(&ancestors), 0);
    // For each proxy path its parents are appended from the nearest up: /a/b/c gives /a/b, /a and
    // the empty string, /z only the empty string, and the empty path nothing. Repeats are kept,
    // and so is what the list held before.
    EXPECT_EQ(ancestors, (std::list<std::string>{"kept", "/a/b", "/a", "", "/a/b", "/a", "", "", "x/", ""}));
    EXPECT_EQ(mapper.GetHostPathList(nullptr), -1);
    EXPECT_EQ(mapper.GetHostPathsForDirChange(nullptr), -1);
}

// Only line feeds and tabs at the end go; a carriage return stops the trimming and stays. A text
// made of nothing else, such as two line feeds, is left as it is.
TEST(ContentMapper, StripRemovesTrailingLineFeedsAndTabs)
{
    const std::pair<std::string, std::string> rows[] = {
        {"a\n\t\n", "a"}, {"\n\n", "\n\n"}, {"a\r\n", "a\r"}, {"", ""}, {"a\tb", "a\tb"}, {"\ta", "\ta"},
    };
    ContentMapper mapper;
    for (const auto& row : rows) {
        std::string text = row.first;
        mapper.ProxyStripEOL(text);
        EXPECT_EQ(text, row.second);
    }
}

// A pipe that holds the given bytes and then ends, to feed ProxyReadLine a fixed input. The bytes
// are written before anyone reads, so they must fit the pipe's buffer, or the constructor would
// block.
class CPipe {
public:
    explicit CPipe(const std::string& bytes)
    {
        EXPECT_EQ(pipe(m_fds), 0);
        EXPECT_EQ(write(m_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the write end closed the reader gets end of file after the last byte; left open,
        // the final read would wait forever.
        close(m_fds[1]);
    }
    ~CPipe() { close(m_fds[0]); }
    int Fd() const { return m_fds[0]; }

private:
    int m_fds[2];
};

// The line feed stays in the buffer but isn't counted: abc plus line feed returns 3. The maximum
// leaves out the NUL, so a buffer needs one byte more than the number passed. A line longer than
// the maximum comes in pieces, here fghi and then j.
TEST(ContentMapper, ReadLineKeepsTheLineFeedAndAlwaysTerminates)
{
    ContentMapper mapper;
    CPipe lines("abc\nde\nfghij");
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(mapper.ProxyReadLine(lines.Fd(), buffer, 4), 3);
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\n\0", 5));
    EXPECT_EQ(mapper.ProxyReadLine(lines.Fd(), buffer, 4), 2);
    EXPECT_STREQ(buffer, "de\n");
    // No line feed within the maximum: the NUL goes one past it.
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(mapper.ProxyReadLine(lines.Fd(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 6), std::string("fghi\0#", 6));
    EXPECT_EQ(mapper.ProxyReadLine(lines.Fd(), buffer, 4), 1);
    EXPECT_STREQ(buffer, "j");
    zutest::CCaptureLog log(1);
    EXPECT_EQ(mapper.ProxyReadLine(lines.Fd(), buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(log.Writer().Contains("Nothing read"));
}

TEST(ContentMapper, ReadLineFailureIsReturnedNotFatal)
{
    zutest::CTempDir dir;
    // On Linux read() on a directory fails with EISDIR, error 21, which gives a read failure on a
    // valid descriptor.
    int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ContentMapper mapper;
    zutest::CCaptureLog log(0);
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(mapper.ProxyReadLine(folder, buffer, 4), -1);
    close(folder);
    EXPECT_STREQ(buffer, "");
    bool logged = false;
    for (const zutest::LoggedLine& line : log.Writer().Lines())
        logged = logged || (line.level == -1 && line.text.find("read()") != std::string::npos &&
                            line.text.find("21") != std::string::npos);
    EXPECT_TRUE(logged);
    EXPECT_EQ(mapper.ProxyReadLine(0, nullptr, 4), -1);
}

// Each thread counts into its own element of wrong, so the counters need no lock. All failures
// here have the same text and a success doesn't touch it; since each thread has failed at least
// once before it asks, it must see that text whichever thread failed last.
TEST(ContentMapperMT, ThreadsTranslateAndFailAtOnce)
{
    CFilledMapper mapper({Entry("/p", "/h"), Entry("/q", "/k")});
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mapper, &wrong, t]() {
            for (int i = 0; i < 2000; ++i) {
                std::string out;
                const std::string n = std::to_string(i);
                if (mapper.MakeHostPathFromProxyPath("/p/" + n, out) != 0 || out != "/h/" + n) ++wrong[t];
                if (mapper.MakeProxyPathFromHostPath("/none/" + n, out) != -2) ++wrong[t];
                std::string text;
                mapper.GetLastError(text, nullptr);
                if (text != "Failed to look up host/proxy base") ++wrong[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
