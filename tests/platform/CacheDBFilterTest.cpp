// The in-process forms of the grep, tr and awk stages that select csession's
// answer, compared byte for byte, with their statuses, against the real tools
// (awk is mawk here) run by a real shell in the C locale.
#include "platform/Unix/CacheDBPrivate.h"

#include "baseutil/KxProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pairs a shell pipeline with the function that must match it; a new pairing is tested by adding
// one row to the table in the test.
struct SPipeline {
    const char* shell; // the stages as a shell runs them
    // The same in process; the status of the last stage.
    int (*inProcess)(const std::string& input, std::string& output);
};

int Suspended(const std::string& input, std::string& output)
{
    // Grep's status is dropped because a shell reports the last stage of a pipeline: input without
    // a match still yields tr's status here, while GrepSuspended yields grep's own.
    std::string kept;
    CacheDBFilters::Grep(input, "SUSPENDED", false, kept);
    return CacheDBFilters::DeleteLineFeeds(kept, output);
}

int Databases(const std::string& input, std::string& output)
{
    // The order matters: Grep first drops the lines without a "/", such as a heading or a row
    // count, so FirstTwoColumns prints nothing for them.
    std::string kept;
    CacheDBFilters::Grep(input, "/", false, kept);
    return CacheDBFilters::FirstTwoColumns(kept, output);
}

int Paths(const std::string& input, std::string& output) { return CacheDBFilters::Grep(input, "/", false, output); }

int WijDir(const std::string& input, std::string& output)
{
    // True stands for grep's -i. The quotes belong to the pattern, so a line with a bare wijdir
    // must not match.
    return CacheDBFilters::Grep(input, "\"wijdir\"", true, output);
}

int GrepSuspended(const std::string& input, std::string& output)
{
    return CacheDBFilters::Grep(input, "SUSPENDED", false, output);
}

int Tr(const std::string& input, std::string& output) { return CacheDBFilters::DeleteLineFeeds(input, output); }

int Awk(const std::string& input, std::string& output) { return CacheDBFilters::FirstTwoColumns(input, output); }

TEST(CacheDBFilterTest, SameBytesAndStatusAsTheRealTools)
{
    const SPipeline pipelines[] = {
        {"grep SUSPENDED | tr -d '\\n'", Suspended},
        {"grep / | awk '{print $1 \"^\" $2}'", Databases},
        {"grep /", Paths},
        {"grep -i '\"wijdir\"'", WijDir},
        {"grep SUSPENDED", GrepSuspended},
        {"tr -d '\\n'", Tr},
        {"awk '{print $1 \"^\" $2}'", Awk},
    };
    // The inputs cover empty text, blank lines, a last line without a line feed, carriage returns,
    // tabs, leading blanks and bytes above 0x7F, among them a UTF-8 em space that the C locale
    // must treat as plain bytes.
    const std::string inputs[] = {
        "",
        "\n",
        "\n\n\n",
        "STATUS^1\nSUSPENDED^1\n",
        "STATUS^1\nSUSPENDED^1",
        "SUSPENDED^1\r\n",
        "%SYS>SUSPENDED^0\n%SYS>\n",
        "suspended^1\nSUSPENDED^1SUSPENDED^1\n",
        "USER   /db/user/   0\nCACHESYS\t/usr/cachesys/mgr/\tUnlimited\n",
        " \t lead /db/x \t trail\t\n",
        "ONECOLUMN/\n/\n",
        "NAME /db/with blank/ 1\nNAME2\t\t/db/two\n",
        "CR /db/cr\r\nCRONLY/\r\n",
        "no end /db/last",
        "Name Directory\n3 Rows(s) Affected\n",
        "Properties(\"wijdir\")=\"/wij/\"\n",
        "PROPERTIES(\"WIJDIR\")=\"/W/\"\nProperties(\"WijDir\")=\"\"\r\n",
        "Properties(wijdir)=\"/no quotes\"\nwijdir\n",
        "a\vb /c\fd\n",
        "\xc3\xa9t\xc3\xa9 /caf\xc3\xa9 \xe2\x80\x83x\n",
    };
    for (const SPipeline& p : pipelines) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(p.shell) + " <<< [" + input + "]");
            std::string expected, err;
            int expectedStatus = KxProcess::system({"env", "LC_ALL=C", "sh", "-c", p.shell}, expected, err, &input);
            // Text on stderr means the real tools did not run as intended, which leaves nothing to
            // compare with.
            ASSERT_TRUE(err.empty()) << err;
            std::string output;
            int status = p.inProcess(input, output);
            EXPECT_EQ(expected, output);
            EXPECT_EQ(expectedStatus, status);
        }
    }
}

} // namespace
