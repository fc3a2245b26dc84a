// The Caché instance list and the csession queries against the fake ccontrol
// and csession: the exact argument vectors and standard input of every
// operation, the parse rules of each answer, the freeze and thaw outcomes,
// the refused names and the ObjectScript literals read back by an evaluator.
#include "platform/Unix/CacheDB.h"
#include "platform/Unix/CacheDBPrivate.h"

#include "baseutil/KxProcess.h"
#include "testing/FakeCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Argv;
typedef std::map<std::string, CacheDB::Instance> InstanceMap;

// The lines csession reads on standard input. The two texts passed to Quiesce stand as
// ObjectScript literals, and the verdict rests on the SUSPENDED line alone, not on STATUS. The
// empty line after halt is part of the input and counts in the comparison.
const char* const kQuiesceInput =
    "zn \"%SYS\"\n"
    "set status=##class(Backup.General).ExternalFreeze(\"first\",\"second\",1,0,0,0,0,\"\",\"\",0)\n"
    "write \"STATUS^\",status\n"
    "set status=##class(Backup.General).IsWDSuspended()\n"
    "write \"SUSPENDED^\",status\n"
    "halt\n"
    "\n";
// The same IsWDSuspended query as for the freeze closes the thaw, but here the answer 0 is the
// wanted one.
const char* const kUnquiesceInput =
    "zn \"%SYS\"\n"
    "set status=##class(Backup.General).ExternalThaw()\n"
    "write \"STATUS^\",status\n"
    "set status=##class(Backup.General).IsWDSuspended()\n"
    "write \"SUSPENDED^\",status\n"
    "halt\n"
    "\n";
const char* const kDBsInput =
    "zn \"%SYS\"\n"
    "set rs=##class(%ResultSet).%New(\"Config.Databases:List\")\n"
    "set sc = rs.Execute()\n"
    "do rs.%Display()\n"
    "kill rs\n"
    "halt\n"
    "\n";
// The words before the "^" come back in the answer and become the names of the journal entries.
const char* const kJournalsInput =
    "zn \"%SYS\"\n"
    "set folder=##class(%SYS.Journal.System).GetPrimaryDirectory(.sc)\n"
    "write \"Primary^\",folder\n"
    "set folder=##class(%SYS.Journal.System).GetAlternateDirectory(.sc)\n"
    "write \"Alternate^\",folder\n"
    "halt\n"
    "\n";
// zw prints the value as Properties("wijdir")="...", which is the line GetWIJDir then takes apart.
const char* const kWIJInput =
    "zn \"%SYS\"\n"
    "set status=##class(Config.config).Get(.Properties)\n"
    "zw Properties(\"wijdir\")\n"
    "halt\n"
    "\n";

// A csession answer as this test's Caché lays it out: the namespace prompt on
// lines of its own around what the program wrote.
std::string Session(const std::string& body) { return "\nNode: host, Instance: PROD\n\n%SYS>\n" + body + "\n%SYS>\n"; }

std::string QlistLine(const std::string& name, const std::string& dir, int extraFields = 0)
{
    // The closing "^" makes an empty eleventh field, the least SetInstanceConfig accepts. With
    // extraFields 3 the line gets "^x0^x1^x2" and has fourteen fields.
    std::string line = name + "^" + dir + "^2018.1.2^running, since Mon Dec  7 10:00:00 2026^cache.cpf^1972^57772^62972^ok^Cache^";
    for (int i = 0; i < extraFields; ++i) line += "^x" + std::to_string(i);
    return line;
}

class CacheDBTest : public ::testing::Test {
protected:
    // Number n scripts the nth call of the command; 0 is used where one answer is to serve
    // whatever call is made.
    void Answer(const std::string& command, int nth, const std::string& out, int status = 0)
    {
        zutest::SFakeAnswer answer;
        answer.out = out;
        answer.status = status;
        m_fake.Script(command, nth, answer);
    }
    std::vector<zutest::SFakeCall> Calls(const std::string& command) const { return m_fake.Calls(command); }

    // Lives as long as one test, so call numbers and recorded calls start anew with each.
    zutest::CScopedFakeCommands m_fake;
};

TEST_F(CacheDBTest, InstanceLineParse)
{
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        std::string expectName, expectDir, expectLast;
        int64_t code;
    };
    // A line needs at least eleven fields, empty ones included. On a shorter line the error's code
    // is the number of fields found: 10 for the letters a to j and 1 for "PROD".
    const Case cases[] = {
        {"eleven fields", QlistLine("PROD", "/usr/cachesys"), true, "PROD", "/usr/cachesys", "", 0},
        {"twelve and more: the rest ignored", QlistLine("PROD", "/usr/cachesys", 3), true, "PROD", "/usr/cachesys", "", 0},
        {"trailing delimiter of the directory dropped", QlistLine("T", "/opt/t/"), true, "T", "/opt/t", "", 0},
        {"empty fields count", "a^^^^^^^^^^last", true, "a", "", "last", 0},
        {"ten fields", "a^b^c^d^e^f^g^h^i^j", false, "", "", "", 10},
        {"no delimiter", "PROD", false, "", "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing "/" of the old directory shows below that a failed parse changes nothing,
        // not even by tidying the earlier value.
        CacheDB::Instance instance("old", "/old/");
        CZuError e = instance.SetInstanceConfig(c.line);
        if (c.ok) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            cacheInstCfgStr config = instance.GetInstanceConfig();
            EXPECT_EQ(c.expectName, config.name);
            EXPECT_EQ(c.expectDir, config.installDir);
            // Name and directory are the first two fields, so other[8] is the eleventh.
            if (!c.expectLast.empty()) EXPECT_EQ(c.expectLast, config.other[8]);
        } else {
            EXPECT_TRUE(FXErrorUtil::IsInt(e, c.code)) << e.AsString();
            EXPECT_EQ("Invalid config string [" + c.line + "]", e.GetMessage());
            EXPECT_EQ(std::make_pair(std::string("old"), std::string("/old/")), instance.GetInstanceNameDir());
        }
    }
    // The two-argument constructor keeps what it is given.
    EXPECT_EQ("/x/", CacheDB::Instance("X", "/x/").GetInstanceNameDir().second);
}

TEST_F(CacheDBTest, NameAndDirectoryLineParse)
{
    CacheDB::DB db;
    // Two fields are enough here, a third is ignored, and the directory's trailing "/" is dropped.
    ASSERT_FALSE(db.SetDBConfig("USER^/db/user/^more").IsError());
    EXPECT_EQ(std::make_pair(std::string("USER"), std::string("/db/user")), db.GetDBNameDir());
    CZuError e = db.SetDBConfig("USER");
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
    EXPECT_EQ("Invalid config string [USER]", e.GetMessage());
    // After the failed parse the entry still holds the values of the last good line.
    EXPECT_EQ("USER", db.GetDBConfig().name);

    CacheDB::Journal journal;
    ASSERT_FALSE(journal.SetJournalConfig("Primary^/j/").IsError());
    EXPECT_EQ("/j", journal.GetJournalConfig().dir);
    e = journal.SetJournalConfig("");
    EXPECT_TRUE(e.IsError());
    EXPECT_EQ("Invalid config string []", e.GetMessage());
    EXPECT_EQ("Primary", journal.GetJournalNameDir().first);
}

TEST_F(CacheDBTest, InstanceListFromQlist)
{
    // The output mixes in a blank line and a line with an empty name, which are skipped, a DEV
    // that appears twice, where the later line wins, and a last line without a line feed.
    Answer("ccontrol", 0,
           QlistLine("PROD", "/usr/cachesys/") + "\n\n" + QlistLine("", "/nameless") + "\n" + QlistLine("DEV", "/dev1") +
               "\n" + QlistLine("DEV", "/dev2"));
    InstanceMap instances;
    // An entry from before must not survive: the map is emptied, not added to.
    instances["stale"] = CacheDB::Instance("stale", "/s");
    zutest::CCaptureLog log(5);
    ASSERT_FALSE(GetInstances(instances).IsError());
    ASSERT_EQ(2u, instances.size());
    EXPECT_EQ("/dev2", instances["DEV"].GetInstanceNameDir().second);
    EXPECT_EQ("/usr/cachesys", instances["PROD"].GetInstanceNameDir().second);
    std::vector<zutest::SFakeCall> calls = Calls("ccontrol");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(Argv{"qlist"}, calls[0].argv);
    EXPECT_TRUE(log.Writer().Contains("setting Instance Name PROD InstallDir /usr/cachesys"));
    EXPECT_TRUE(log.Writer().Contains("ccontrol qlist output: [" + QlistLine("PROD", "/usr/cachesys/")));
}

TEST_F(CacheDBTest, InstanceListStopsAtTheFirstBadLine)
{
    // "C^/c" has two fields, which gives the code 2 below. A and B were stored before it and stay;
    // D comes after it and is not stored.
    Answer("ccontrol", 0, QlistLine("A", "/a") + "\n" + QlistLine("B", "/b") + "\nC^/c\n" + QlistLine("D", "/d") + "\n");
    InstanceMap instances;
    CZuError e = GetInstances(instances);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 2)) << e.AsString();
    EXPECT_EQ("Invalid config string [C^/c]", e.GetMessage());
    ASSERT_EQ(2u, instances.size());
    EXPECT_EQ(1u, instances.count("A"));
    EXPECT_EQ(1u, instances.count("B"));
}

TEST_F(CacheDBTest, FailedQlistLeavesNoInstance)
{
    // The output holds a good line although the command fails. The status must win over it: no
    // instance is taken from the output, and the A already in the map is cleared.
    zutest::SFakeAnswer answer;
    answer.out = QlistLine("A", "/a") + "\n";
    answer.err = "no instances";
    answer.status = 3;
    m_fake.Script("ccontrol", 0, answer);
    InstanceMap instances;
    instances["A"] = CacheDB::Instance("A", "/a");
    CZuError e = GetInstances(instances);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 3)) << e.AsString();
    EXPECT_EQ("ccontrol qlist failed, could not retrieve list of Instances [" + QlistLine("A", "/a") + "\n][no instances]",
              e.GetMessage());
    EXPECT_TRUE(instances.empty());
}

// A Caché tool that hangs is killed at its time limit, and the caller is told.
TEST_F(CacheDBTest, HungToolsEndAtTheirTimeLimits)
{
    zutest::CScopedSettings settings;
    // The limits are read from the settings; one second keeps the test short and is far below the
    // 60 seconds the fakes pause.
    settings.Set("FileSystemAgent", "nCcontrolCommandTimeout", "1");
    settings.Set("FileSystemAgent", "nCsessionCommandTimeout", "1");
    zutest::SFakeAnswer hang;
    hang.pauseSeconds = 60;
    m_fake.Script("ccontrol", 0, hang);
    m_fake.Script("csession", 0, hang);
    InstanceMap instances;
    CZuError e = GetInstances(instances);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, -1)) << e.AsString();
    EXPECT_EQ("ccontrol qlist failed, could not retrieve list of Instances [][the command did not end within 1 seconds "
              "and was killed\n]",
              e.GetMessage());
    zutest::CCaptureLog log(0);
    // A killed csession gives a message of its own, without "to stop Write Daemon", which is kept
    // for a command that ran and did not suspend.
    e = CacheDB::Instance("PROD", "/p").Quiesce("first", "second");
    EXPECT_EQ("Quiesce of Cache DB Instance Failed [PROD]", e.GetMessage()) << e.AsString();
    EXPECT_TRUE(log.Writer().Contains("Cache DB QUIESCE CMD failed, rc -1 cmd [printf ")) ;
    EXPECT_TRUE(log.Writer().Contains("err [the command did not end within 1 seconds and was killed"));
    // A fake records its end when it finishes; 0 shows that both were stopped before that.
    EXPECT_EQ(0, Calls("ccontrol")[0].end);
    EXPECT_EQ(0, Calls("csession")[0].end);
}

TEST_F(CacheDBTest, SingleInstance)
{
    // The three answers serve three calls in turn: one instance, none, and two for the call
    // without a name. Anything but exactly one is an error, with the count and the name in the
    // message, so the empty name ends in "[2 ]".
    Answer("ccontrol", 1, QlistLine("PROD", "/p") + "\n");
    Answer("ccontrol", 2, "");
    Answer("ccontrol", 3, QlistLine("PROD", "/p") + "\n" + QlistLine("DEV", "/d") + "\n");
    CacheDB::Instance instance("keep", "/k");
    ASSERT_FALSE(GetInstance("PROD", instance).IsError());
    EXPECT_EQ("/p", instance.GetInstanceNameDir().second);

    CacheDB::Instance untouched("keep", "/k");
    CZuError e = GetInstance("NONE", untouched);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
    EXPECT_EQ("GetInstanceWorker for single instance did not return exactly one [0 NONE]", e.GetMessage());
    e = GetInstance("", untouched);
    EXPECT_EQ("GetInstanceWorker for single instance did not return exactly one [2 ]", e.GetMessage());
    EXPECT_EQ("keep", untouched.GetInstanceNameDir().first);

    std::vector<zutest::SFakeCall> calls = Calls("ccontrol");
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((Argv{"qlist", "PROD"}), calls[0].argv);
    EXPECT_EQ((Argv{"qlist", "NONE"}), calls[1].argv);
    EXPECT_EQ(Argv{"qlist"}, calls[2].argv);
}

TEST_F(CacheDBTest, OutsideValuesStayOneArgument)
{
    // The name holds a single quote, a command separator, two kinds of command substitution,
    // double quotes and a backslash. Had a shell seen it unquoted, the fakes would record several
    // arguments or a changed one.
    const std::string name = "a'b;$(x) \"c\"\\n`id`";
    Answer("ccontrol", 0, "");
    Answer("csession", 0, Session("SUSPENDED^1"));
    InstanceMap instances;
    ASSERT_FALSE(GetInstanceWorker(name, instances).IsError());
    ASSERT_FALSE(CacheDB::Instance(name, "/d").Quiesce("x", "y").IsError());
    ASSERT_EQ(1u, Calls("ccontrol").size());
    EXPECT_EQ((Argv{"qlist", name}), Calls("ccontrol")[0].argv);
    ASSERT_EQ(1u, Calls("csession").size());
    EXPECT_EQ((Argv{name, "-U%SYS"}), Calls("csession")[0].argv);
}

TEST_F(CacheDBTest, NameLikeAnOptionIsRefusedBeforeAnyCommand)
{
    // A leading "-" would make the tools read the name as an option, like the "-U%SYS" that the
    // library itself passes.
    CacheDB::Instance instance("-U%SYS", "/d");
    std::map<std::string, CacheDB::DB> dbs;
    std::map<std::string, CacheDB::Journal> journals;
    std::string wij = "unchanged";
    InstanceMap instances;
    // The first five calls refuse the name held by the instance, the last one the name it is
    // given. Each must fail before its outputs are written.
    std::vector<CZuError> errors = {instance.Quiesce("a", "b"), instance.Unquiesce(),   instance.GetDBs(dbs),
                                    instance.GetJournals(journals), instance.GetWIJDir(wij),
                                    GetInstanceWorker("-h", instances)};
    for (const CZuError& e : errors) {
        EXPECT_TRUE(FXErrorUtil::IsInt(e, 22)) << e.AsString();
        EXPECT_NE(std::string::npos, e.GetMessage().find("Invalid Cache DB Instance name [-")) << e.GetMessage();
    }
    EXPECT_EQ("unchanged", wij);
    // The absence of recorded calls shows that the refusal comes before a command is started.
    EXPECT_TRUE(Calls("csession").empty());
    EXPECT_TRUE(Calls("ccontrol").empty());
}

TEST_F(CacheDBTest, QuiesceSucceedsOnlyOnSuspended)
{
    struct Case {
        const char* name;
        std::string answer;
        int csessionStatus;
        bool ok;
    };
    // The answer is filtered as by grep SUSPENDED | tr -d '\n', and what is left must equal
    // "SUSPENDED^1" exactly. Two such lines join to "SUSPENDED^1SUSPENDED^1", and
    // "STATUS^1SUSPENDED^1" on one line is kept whole, so both fail. csession's status has no say,
    // as a pipeline's status is that of its last stage.
    const Case cases[] = {
        {"suspended", Session("STATUS^1\nSUSPENDED^1"), 0, true},
        {"csession's own status decides nothing", Session("STATUS^0\nSUSPENDED^1"), 1, true},
        {"still running", Session("STATUS^1\nSUSPENDED^0"), 0, false},
        {"nothing printed", "", 0, false},
        {"text before it", Session("STATUS^1SUSPENDED^1"), 0, false},
        {"text after it", Session("SUSPENDED^1 "), 0, false},
        {"two lines", Session("SUSPENDED^1\nSUSPENDED^1"), 0, false},
    };
    // The fixture's fake counts calls across the cases, so the nth case scripts the nth call and
    // finds its own at the back.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer("csession", ++n, c.answer, c.csessionStatus);
        zutest::CCaptureLog log(6);
        CZuError e = CacheDB::Instance("PROD", "/p").Quiesce("first", "second");
        std::vector<zutest::SFakeCall> calls = Calls("csession");
        ASSERT_EQ(static_cast<size_t>(n), calls.size());
        EXPECT_EQ((Argv{"PROD", "-U%SYS"}), calls.back().argv);
        EXPECT_EQ(kQuiesceInput, calls.back().input);
        if (c.ok) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
            continue;
        }
        // Code 0, and still an error: the caller must not take it for a freeze.
        EXPECT_TRUE(e.IsError());
        EXPECT_TRUE(FXErrorUtil::IsInt(e, 0)) << e.AsString();
        EXPECT_EQ("Quiesce of Cache DB Instance Failed to stop Write Daemon [PROD]", e.GetMessage());
        EXPECT_TRUE(log.Writer().Contains("Cache DB QUIESCE CMD did not suspend Write Daemon, rc 0 cmd [printf "));
    }
}

TEST_F(CacheDBTest, UnquiesceSucceedsOnlyOnResumed)
{
    // One good thaw, then two failures: a daemon still suspended and a csession that prints
    // nothing. Silence must not count as a thaw.
    Answer("csession", 1, Session("STATUS^1\nSUSPENDED^0"));
    Answer("csession", 2, Session("STATUS^0\nSUSPENDED^1"));
    Answer("csession", 3, "");
    zutest::CCaptureLog log(0);
    CacheDB::Instance instance("PROD", "/p");
    EXPECT_FALSE(instance.Unquiesce().IsError());
    for (int i = 0; i < 2; ++i) {
        CZuError e = instance.Unquiesce();
        EXPECT_TRUE(FXErrorUtil::IsInt(e, 0)) << e.AsString();
        EXPECT_EQ("Unquiesce of Cache DB Instance Failed to start Write Daemon [PROD]", e.GetMessage());
    }
    std::vector<zutest::SFakeCall> calls = Calls("csession");
    ASSERT_EQ(3u, calls.size());
    for (const zutest::SFakeCall& call : calls) {
        EXPECT_EQ((Argv{"PROD", "-U%SYS"}), call.argv);
        EXPECT_EQ(kUnquiesceInput, call.input);
    }
}

TEST_F(CacheDBTest, CommandLinesAreLoggedAsTheShellWouldRunThem)
{
    Answer("csession", 0, Session("SUSPENDED^1"));
    zutest::CCaptureLog log(6);
    ASSERT_FALSE(CacheDB::Instance("PR'OD", "/p").Quiesce("it's \"x\"", "b\nc").IsError());
    // Two layers of quoting are applied, ObjectScript first and the shell second: it's "x" becomes
    // "it's ""x""", and then its single quote is written as '\'' inside the shell's quotes. The
    // line feed in the second text can't stand in a literal, so it becomes $C(10) between two
    // literals. The final '' prints the empty line after halt.
    const std::string expected =
        "QUIESCE CMD [printf '%s\\n' 'zn \"%SYS\"' "
        "'set status=##class(Backup.General).ExternalFreeze(\"it'\\''s \"\"x\"\"\",\"b\"_$C(10)_\"c\",1,0,0,0,0,\"\",\"\",0)' "
        "'write \"STATUS^\",status' 'set status=##class(Backup.General).IsWDSuspended()' 'write \"SUSPENDED^\",status' "
        "'halt' '' | csession 'PR'\\''OD' '-U%SYS' | grep 'SUSPENDED' | tr -d '\\n']";
    std::string logged;
    for (const std::string& text : log.Writer().Texts())
        if (text.compare(0, 13, "QUIESCE CMD [") == 0) logged = text;
    EXPECT_EQ(expected, logged);

    // The display text is a faithful pipeline: run by a real shell against
    // the fake csession, it feeds csession what the library wrote itself.
    ASSERT_FALSE(logged.empty());
    // What stays after the prefix is cut is the pipeline and a closing "]", which pop_back
    // removes.
    std::string display = logged.substr(std::string("QUIESCE CMD [").size());
    display.pop_back();
    std::string out, err;
    ASSERT_EQ(0, KxProcess::system({"sh", "-c", display}, out, err)) << err;
    EXPECT_EQ("SUSPENDED^1", out);
    std::vector<zutest::SFakeCall> calls = Calls("csession");
    // The first call is the library's own, the second comes from the shell; equal arguments and
    // input show that the logged text can be run by hand to the same effect.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(calls[0].argv, calls[1].argv);
    EXPECT_EQ(calls[0].input, calls[1].input);
}

// Reads an ObjectScript expression of string literals and $C(n) terms joined
// by "_" back into its text, as Caché evaluates it; false on anything else.
bool EvaluateObjectScript(const std::string& expression, std::string& value)
{
    // The position marks the next unread character and stays at or below the size, which compare
    // below relies on, since it throws beyond the end.
    value.clear();
    size_t at = 0;
    // Each pass reads one term, then either ends with the text or steps over a "_". An empty
    // expression or a trailing "_" finds no term and is refused.
    while (true) {
        if (at < expression.size() && expression[at] == '"') {
            ++at;
            while (true) {
                if (at >= expression.size()) return false;
                if (expression[at] == '"') {
                    // Inside a literal two quotes stand for one: in "a""b" the scan meets the
                    // pair, adds a single quote character and goes on; a lone quote closes the
                    // literal.
                    if (at + 1 < expression.size() && expression[at + 1] == '"') {
                        value += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                if (expression[at] == '\n' || expression[at] == '\r') return false; // the statement would break
                value += expression[at++];
            }
        } else if (expression.compare(at, 3, "$C(") == 0) {
            size_t close = expression.find(')', at);
            if (close == std::string::npos) return false;
            // Three characters are skipped for "$C(". With "$C(10)" at position 0 the bracket is
            // at 5, so 5 - 0 - 3 = 2 digits are read, giving the line feed.
            value += static_cast<char>(std::atoi(expression.substr(at + 3, close - at - 3).c_str()));
            at = close + 1;
        } else {
            return false;
        }
        if (at == expression.size()) return true;
        if (expression[at] != '_') return false;
        ++at;
    }
}

TEST_F(CacheDBTest, FreezeTextsReadBackAsThemselves)
{
    // The text "_$C(10)_" with its quotes looks like the end of a literal and a line feed term; it
    // must come back as those characters and not be evaluated. Others put quotes and line ends
    // first, last and side by side, where empty literals can arise.
    const std::string texts[] = {"",       "plain",       "\"",          "\"\"",         "a\"b",  "\n",
                                 "\r",     "\r\n",        "\nmiddle\n",  "\"_$C(10)_\"", "'$(id)'", "end\"",
                                 "\"start", "tab\tand;semi", "\n\"\r"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string literal = CacheDBPrivate::ObjectScriptLiteral(text), back;
        ASSERT_TRUE(EvaluateObjectScript(literal, back)) << literal;
        EXPECT_EQ(text, back);
    }
    // Here the exact form is fixed too: the text ends in a carriage return, and an empty literal
    // follows the last $C(13).
    EXPECT_EQ("\"a\"\"b\"_$C(10)_\"c\"_$C(13)_\"\"", CacheDBPrivate::ObjectScriptLiteral("a\"b\nc\r"));
}

TEST_F(CacheDBTest, DatabasesFromTheListing)
{
    // Lines without a "/" are left out, which drops the heading and the row count, and the first
    // two columns of the others become name and directory.
    Answer("csession", 1,
           Session("Name\tDirectory\tMaxSize\n"
                   "CACHESYS      /usr/cachesys/mgr/      Unlimited\n"
                   "USER\t/db/user/\t0\n"
                   "  SPACED   /db/with blank/  x\n"
                   "ONECOLUMN/\n"
                   "USER /db/user2\r\n"
                   "3 Rows(s) Affected"));
    Answer("csession", 2, "");
    CacheDB::Instance instance("PROD", "/p");
    std::map<std::string, CacheDB::DB> dbs;
    dbs["stale"] = CacheDB::DB();
    zutest::CCaptureLog log(5);
    ASSERT_FALSE(instance.GetDBs(dbs).IsError());
    std::map<std::string, std::string> got;
    for (const auto& db : dbs) got[db.first] = db.second.GetDBNameDir().second;
    const std::map<std::string, std::string> expected = {
        {"CACHESYS", "/usr/cachesys/mgr"}, {"SPACED", "/db/with"}, {"ONECOLUMN/", ""}, {"USER", "/db/user2\r"}};
    EXPECT_EQ(expected, got);
    // Five lines pass the filter, but USER occurs twice and the later one replaces the earlier, so
    // the map has four entries.
    EXPECT_TRUE(log.Writer().Contains("Database Configuration size is 5"));
    EXPECT_TRUE(log.Writer().Contains("pushing DB Name CACHESYS DB Dir /usr/cachesys/mgr"));

    // csession printing nothing lists nothing, and is no error.
    ASSERT_FALSE(instance.GetDBs(dbs).IsError());
    EXPECT_TRUE(dbs.empty());
    for (const zutest::SFakeCall& call : Calls("csession")) {
        EXPECT_EQ((Argv{"PROD", "-U%SYS"}), call.argv);
        EXPECT_EQ(kDBsInput, call.input);
    }
}

TEST_F(CacheDBTest, JournalsLeaveOutAnAlternateEqualToThePrimary)
{
    struct Case {
        const char* name;
        std::string answer;
        std::map<std::string, std::string> expected;
    };
    // The directories are compared after the trailing "/" is dropped, so "/j/one" and "/j/one/"
    // count as the same. An alternate without a directory is left out as well.
    const Case cases[] = {
        {"two directories", Session("Primary^/j/one/\nAlternate^/j/two"), {{"Primary", "/j/one"}, {"Alternate", "/j/two"}}},
        {"the same directory", Session("Primary^/j/one\nAlternate^/j/one/"), {{"Primary", "/j/one"}}},
        {"no alternate", Session("Primary^/j/one\nAlternate^"), {{"Primary", "/j/one"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer("csession", ++n, c.answer);
        std::map<std::string, CacheDB::Journal> journals;
        ASSERT_FALSE(CacheDB::Instance("PROD", "/p").GetJournals(journals).IsError());
        std::map<std::string, std::string> got;
        for (const auto& j : journals) got[j.first] = j.second.GetJournalNameDir().second;
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(kJournalsInput, Calls("csession").back().input);
    }
}

TEST_F(CacheDBTest, WriteImageJournalDirectory)
{
    const std::string dbListing = Session("CACHESYS /usr/cachesys/mgr/ x\nUSER /db/user x");
    struct Case {
        const char* name;
        std::string answer;
        std::string dbAnswer; // when the query falls back to the databases
        bool ok;
        std::string expected; // the directory, or the error's message
    };
    // The prefix is compared without regard to case but must start the line, so a leading blank is
    // refused. A configured value is returned as printed, with its "/". An empty value makes
    // GetWIJDir run the database query and take the directory of CACHESYS, which then comes
    // without a trailing "/"; if there is no such database, it fails.
    const Case cases[] = {
        {"as configured", Session("Properties(\"wijdir\")=\"/wij/\""), "", true, "/wij/"},
        {"prefix in capitals", Session("PROPERTIES(\"WIJDIR\")=\"/W\""), "", true, "/W"},
        {"only the first line counts", Session("Properties(\"wijdir\")=\"/a\"\nProperties(\"wijdir\")=\"/b\""), "", true, "/a"},
        {"nothing configured", Session("Properties(\"wijdir\")=\"\""), dbListing, true, "/usr/cachesys/mgr"},
        {"no CACHESYS database", Session("Properties(\"wijdir\")=\"\""), Session("USER /db/user x"), false,
         "Could not find CACHESYS directory for WIJ query"},
        {"no answer", Session("nothing here"), "", false, "Could not Query WIJ Dir, no valid output received"},
        {"another prefix", Session(" Properties(\"wijdir\")=\"/w\""), "", false,
         "Could not parse prefix of WIJ Dir output [ Properties(\"wijdir\")=\"/w\"]"},
        {"no closing quote", Session("Properties(\"wijdir\")=\"/w"), "", false,
         "Could not find ending quote in WIJ Dir [Properties(\"wijdir\")=\"/w]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fake of its own for each case hides the fixture's, so the calls are numbered from 1
        // again: first the WIJ query, then the database query if there is one.
        zutest::CScopedFakeCommands fake;
        zutest::SFakeAnswer answer;
        answer.out = c.answer;
        fake.Script("csession", 1, answer);
        answer.out = c.dbAnswer;
        fake.Script("csession", 2, answer);
        std::string wij = "unchanged";
        CZuError e = CacheDB::Instance("PROD", "/p").GetWIJDir(wij);
        std::vector<zutest::SFakeCall> calls = fake.Calls("csession");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(kWIJInput, calls[0].input);
        // A non-empty database answer marks the cases that must make the second call.
        if (!c.dbAnswer.empty()) {
            ASSERT_EQ(2u, calls.size());
            EXPECT_EQ(kDBsInput, calls[1].input);
        }
        if (c.ok) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(c.expected, wij);
        } else {
            EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
            EXPECT_EQ(c.expected, e.GetMessage());
            // The output is written on success only; after an error the caller keeps its value.
            EXPECT_EQ("unchanged", wij);
        }
    }
}

TEST(CacheDBErrorTest, IntegerErrorOfCodeZeroIsStillAnError)
{
    // The failed freeze carries code 0; its caller must still see a failure.
    CZuError e = FXErrorUtil::ErrorInt(FXLOC, 0, "Quiesce of Cache DB Instance Failed to stop Write Daemon [%s]", "P");
    EXPECT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 0));
    EXPECT_TRUE(FXErrorUtil::ErrorInt(FXLOC, 0).IsError());
    // Errors are returned by value, so a copy must keep the failure even with code 0.
    CZuError copy = e;
    EXPECT_TRUE(copy.IsError());
}

} // namespace
