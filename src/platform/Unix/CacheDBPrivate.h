// What the Caché queries share: the csession program and its ObjectScript
// literals, the in-process forms of the shell stages that select csession's
// answer, the check of an instance name, and the display text of a query for
// the log.
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

// The grep, tr and awk stages as they would run on a csession answer, byte
// for byte: input lines end at each line feed, a last line without one still
// counts (grep and awk then end it with a line feed); a carriage return is an
// ordinary character. Each returns the status the tool would end with.
class CacheDBFilters {
public:
    // grep PATTERN (or grep -i PATTERN, ASCII case folded as in the C
    // locale), PATTERN a fixed text without regular-expression characters:
    // the lines that contain it. 0 when a line was kept, else 1.
    static int Grep(const std::string& input, const std::string& pattern, bool ignoreCase, std::string& output);
    // tr -d '\n': every line feed deleted. 0.
    static int DeleteLineFeeds(const std::string& input, std::string& output);
    // awk '{print $1 "^" $2}': per line its first two columns, columns being
    // runs of characters other than blank and tab. 0.
    static int FirstTwoColumns(const std::string& input, std::string& output);
};

class CacheDBPrivate {
public:
    // The queries, each with its statements and its filter stages.
    enum EQuery { QUERY_QUIESCE, QUERY_UNQUIESCE, QUERY_DBS, QUERY_JOURNALS, QUERY_WIJ_DIR };

    struct SQueryResult {
        std::string output;      // what the last filter stage gave
        std::string errorOutput; // csession's standard error
        int status = 0;          // the last stage's, as the shell would report it
    };

    // A text as one ObjectScript string literal that Caché reads back as the
    // text: in double quotes, each double quote doubled, and each line feed
    // or carriage return joined in as "_$C(10)_" or "_$C(13)_", so that the
    // statement stays on one line.
    static std::string ObjectScriptLiteral(const std::string& text);
    // zn "%SYS", the statements, halt, each with a line feed, then an empty
    // line: csession's whole standard input.
    static std::string Program(const std::vector<std::string>& statements);
    static std::vector<std::string> Statements(EQuery query, const std::string& first = std::string(),
                                               const std::string& second = std::string());

    // Integer error 22 for a name the tools would read as an option.
    static CZuError CheckInstanceName(const std::string& name);

    // Runs csession for the instance with the query's program on its standard
    // input and applies the query's filter stages to what it printed.
    // csession's own status decides nothing, as in a pipeline; only a runner
    // that could not make a child at all, or a csession killed at its time
    // limit (-1, the reason first in the error output), shows as the status.
    static void RunQuery(const std::string& instanceName, EQuery query, const std::vector<std::string>& statements,
                         SQueryResult& result);
    // The same query as the shell pipeline it stands for, every value in
    // single quotes. For logs only: it is never run.
    static std::string DisplayPipeline(const std::string& instanceName, EQuery query,
                                       const std::vector<std::string>& statements);

    // A text in single quotes for a POSIX shell (' as '\'').
    static std::string ShellQuote(const std::string& text);

    // Cuts at each line feed, leaving out empty lines.
    static std::vector<std::string> Lines(const std::string& text);
};
