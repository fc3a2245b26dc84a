/*
 * Puts questions to a Caché instance by feeding a short ObjectScript program to a csession child
 * and selecting the answer lines in process, with no shell in between. A query's statements come
 * from Statements; RunQuery wraps them with Program, runs the child and puts its output through
 * the filter stages of that query. DisplayPipeline writes the same query as shell text for the
 * log, so its switch and the one in RunQuery have to name the same stages and patterns. No state
 * is kept between calls.
 */
#include "platform/Unix/CacheDBPrivate.h"

#include "platform/Unix/PlatformCommand.h"
#include "foundation/FXString.h"

namespace {

// RunQuery and DisplayPipeline share these patterns, so the logged grep shows what was really
// matched. The double quotes in the wijdir pattern belong to the match: they pick the subscript as
// zw prints it, not a bare mention of the word.
const char* const kSuspendedPattern = "SUSPENDED";
const char* const kPathPattern = "/";
const char* const kWijDirPattern = "\"wijdir\"";

// Folds A to Z without tolower, so the process locale has no say and bytes above 127 stay as they
// are.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Contains(const char* begin, size_t length, const std::string& pattern, bool ignoreCase)
{
    if (pattern.size() > length) return false;
    // The bound is a sum, so nothing can wrap below zero. An empty pattern matches at offset 0,
    // even in an empty line, as it does for grep.
    for (size_t at = 0; at + pattern.size() <= length; ++at) {
        size_t i = 0;
        while (i < pattern.size() &&
               (ignoreCase ? FoldAscii(begin[at + i]) == FoldAscii(pattern[i]) : begin[at + i] == pattern[i]))
            ++i;
        if (i == pattern.size()) return true;
    }
    return false;
}

// Calls f(begin, length) for each line as grep and awk read them: a last
// line without a line feed counts, an empty input has no line.
template <typename F> void ForEachLine(const std::string& input, F f)
{
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        f(input.data() + start, end - start);
        // For "a\nb" start takes the values 0, 2 and 4: the second line ends at the size, 3, and 4
        // then fails the loop test.
        start = end + 1;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

int CacheDBFilters::Grep(const std::string& input, const std::string& pattern, bool ignoreCase, std::string& output)
{
    // The output is cleared before the input is read, so the two must be different strings; the
    // same holds for the other filters.
    output.clear();
    bool kept = false;
    ForEachLine(input, [&](const char* line, size_t length) {
        if (!Contains(line, length, pattern, ignoreCase)) return;
        output.append(line, length);
        output += '\n';
        kept = true;
    });
    return kept ? 0 : 1;
}

int CacheDBFilters::DeleteLineFeeds(const std::string& input, std::string& output)
{
    output.clear();
    output.reserve(input.size());
    for (char c : input)
        if (c != '\n') output += c;
    return 0;
}

int CacheDBFilters::FirstTwoColumns(const std::string& input, std::string& output)
{
    output.clear();
    ForEachLine(input, [&](const char* line, size_t length) {
        // "  a b c" gives "a^b". A line with one column gives "a^" and a blank line gives "^", so
        // each input line still yields one output line.
        std::string columns[2];
        size_t at = 0;
        for (std::string& column : columns) {
            while (at < length && IsBlank(line[at]))
                ++at;
            size_t start = at;
            while (at < length && !IsBlank(line[at]))
                ++at;
            column.assign(line + start, at - start);
        }
        output += columns[0];
        output += '^';
        output += columns[1];
        output += '\n';
    });
    return 0;
}

std::string CacheDBPrivate::ObjectScriptLiteral(const std::string& text)
{
    std::string literal = "\"";
    for (char c : text) {
        // A line feed closes the literal, joins the character in and opens a new literal: a"b,
        // line feed, c becomes "a""b"_$C(10)_"c".
        if (c == '"')
            literal += "\"\"";
        else if (c == '\n')
            literal += "\"_$C(10)_\"";
        else if (c == '\r')
            literal += "\"_$C(13)_\"";
        else
            literal += c;
    }
    literal += '"';
    return literal;
}

std::string CacheDBPrivate::Program(const std::vector<std::string>& statements)
{
    std::string program = "zn \"%SYS\"\n";
    for (const std::string& statement : statements)
        program += statement + "\n";
    program += "halt\n\n";
    return program;
}

std::vector<std::string> CacheDBPrivate::Statements(EQuery query, const std::string& first, const std::string& second)
{
    static const char* const kWriteStatus = "write \"STATUS^\",status";
    static const char* const kIsSuspended = "set status=##class(Backup.General).IsWDSuspended()";
    static const char* const kWriteSuspended = "write \"SUSPENDED^\",status";
    switch (query) {
    case QUERY_QUIESCE:
        // The two texts are used by this query alone, and as literals, so a quote or line break in
        // them cannot end the statement early.
        return {"set status=##class(Backup.General).ExternalFreeze(" + ObjectScriptLiteral(first) + "," +
                    ObjectScriptLiteral(second) + ",1,0,0,0,0,\"\",\"\",0)",
                kWriteStatus, kIsSuspended, kWriteSuspended};
    case QUERY_UNQUIESCE:
        return {"set status=##class(Backup.General).ExternalThaw()", kWriteStatus, kIsSuspended, kWriteSuspended};
    case QUERY_DBS:
        return {"set rs=##class(%ResultSet).%New(\"Config.Databases:List\")", "set sc = rs.Execute()",
                "do rs.%Display()", "kill rs"};
    case QUERY_JOURNALS:
        return {"set folder=##class(%SYS.Journal.System).GetPrimaryDirectory(.sc)", "write \"Primary^\",folder",
                "set folder=##class(%SYS.Journal.System).GetAlternateDirectory(.sc)", "write \"Alternate^\",folder"};
    case QUERY_WIJ_DIR: return {"set status=##class(Config.config).Get(.Properties)", "zw Properties(\"wijdir\")"};
    }
    // Reached for a value outside the enumeration; Program then gives a session that selects the
    // namespace and halts.
    return {};
}

CZuError CacheDBPrivate::CheckInstanceName(const std::string& name)
{
    // An empty name passes. RunQuery hands the name to csession as a plain argument and does not
    // repeat this check, so callers make it beforehand.
    if (!name.empty() && name[0] == '-')
        return FXErrorUtil::ErrorInt(FXLOC, 22, "Invalid Cache DB Instance name [%s], it begins with \"-\"",
                                     name.c_str());
    return CZuError::Success();
}

void CacheDBPrivate::RunQuery(const std::string& instanceName, EQuery query, const std::vector<std::string>& statements,
                              SQueryResult& result)
{
    std::string program = Program(statements);
    CPlatformCommand::SResult run =
        CPlatformCommand::Run(CPlatformCommand::KIND_CSESSION, {"csession", instanceName, "-U%SYS"}, &program);
    const std::string& answer = run.output;
    result.errorOutput = run.Ended() ? run.errorOutput : run.failure + "\n" + run.errorOutput;
    // A csession that did not end in time has no status at all, as with no child.
    const int ran = run.Ended() ? run.status : -1;
    switch (query) {
    case QUERY_QUIESCE:
    case QUERY_UNQUIESCE: {
        std::string suspended;
        CacheDBFilters::Grep(answer, kSuspendedPattern, false, suspended);
        // The status is that of the line feed stage, which is 0 even when no line matched. A
        // missing answer shows as an empty output, not as a status.
        result.status = CacheDBFilters::DeleteLineFeeds(suspended, result.output);
        break;
    }
    case QUERY_DBS: {
        std::string paths;
        CacheDBFilters::Grep(answer, kPathPattern, false, paths);
        // Here too the last stage gives 0 whatever was found, while the journal and WIJ queries
        // report grep's 1 when no line matched.
        result.status = CacheDBFilters::FirstTwoColumns(paths, result.output);
        break;
    }
    case QUERY_JOURNALS: result.status = CacheDBFilters::Grep(answer, kPathPattern, false, result.output); break;
    case QUERY_WIJ_DIR: result.status = CacheDBFilters::Grep(answer, kWijDirPattern, true, result.output); break;
    }
    // Comes after the stages so that it overrides their status; the output keeps whatever was
    // selected from a partial answer.
    if (ran == -1) result.status = -1;
}

std::string CacheDBPrivate::DisplayPipeline(const std::string& instanceName, EQuery query,
                                            const std::vector<std::string>& statements)
{
    // printf repeats its format for each argument, which gives each statement its own line feed.
    // The empty last argument stands for the empty line that Program puts after halt.
    std::string display = "printf " + ShellQuote("%s\\n") + " " + ShellQuote("zn \"%SYS\"");
    for (const std::string& statement : statements)
        display += " " + ShellQuote(statement);
    display += " " + ShellQuote("halt") + " " + ShellQuote("");
    display += " | csession " + ShellQuote(instanceName) + " " + ShellQuote("-U%SYS");
    switch (query) {
    case QUERY_QUIESCE:
    case QUERY_UNQUIESCE:
        display += " | grep " + ShellQuote(kSuspendedPattern) + " | tr -d " + ShellQuote("\\n");
        break;
    case QUERY_DBS:
        display += " | grep " + ShellQuote(kPathPattern) + " | awk " + ShellQuote("{print $1 \"^\" $2}");
        break;
    case QUERY_JOURNALS: display += " | grep " + ShellQuote(kPathPattern); break;
    case QUERY_WIJ_DIR: display += " | grep -i " + ShellQuote(kWijDirPattern); break;
    }
    return display;
}

std::string CacheDBPrivate::ShellQuote(const std::string& text)
{
    // The quote is closed, an escaped quote added and a new one opened: it's becomes 'it'\''s'.
    return "'" + FXString::CopyAndReplaceAll(text, "'", "'\\''") + "'";
}

std::vector<std::string> CacheDBPrivate::Lines(const std::string& text)
{
    std::vector<std::string> lines;
    FXString::Split(text, "\n", lines, 1);
    return lines;
}
