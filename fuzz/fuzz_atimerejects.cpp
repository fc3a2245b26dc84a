// The access-time rejects file as an earlier run may have left it (any
// bytes: a torn last line, lines twice, lines a run keeps again) and the
// records a run refused, kept as a run keeps them (its start cuts a torn
// last line, its end appends what it refused): that never loses or changes
// a whole line the file held, leaves no torn line, adds each refused line
// that the file does not hold once, after the file's whole lines, even when
// the run refused nothing, and a run that keeps the same lines again adds
// nothing. A failed keep leaves the file as it stood or cut back to its
// whole lines.
//
// Input: the planted file's bytes, a NUL, then the refused lines, one per
// line feed (the planted bytes run to the last NUL, so they may hold some).
#include "FuzzSupport.h"

#include "filemeta/ATimePreserver.h"

#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

// A preserver whose job results folder is the harness's own, holding the
// lines of a merge that the database refused (as the merge keeps them:
// empty lines never reach it, each line once).
class CRejectingPreserver : public CATimePreserver {
public:
    CRejectingPreserver(const std::string& jobResults, const std::vector<std::string>& refused)
        : m_refused(refused)
    {
        m_strJobResultsDir = jobResults;
    }
    // The run's start, its merge refusing the lines, then its keeping of them.
    CZuError Run(const std::string& guid)
    {
        CZuError e = CutTornRejects(guid);
        if (e.IsError()) return e;
        for (const std::string& line : m_refused)
            if (m_setRejected.insert(line).second) m_vecRejected.push_back(line);
        return SaveRejectedRecords(guid);
    }

private:
    std::vector<std::string> m_refused;
};

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at))
        if (end > at) lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string results = fuzzsupport::WorkFile("results");
    static const bool made = [] {
        mkdir(results.c_str(), 0700);
        mkdir((results + "/FSMetaDB").c_str(), 0700);
        return true;
    }();
    (void)made;
    const std::string rejects = results + "/FSMetaDB/G_Rejects.kxf";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.rfind('\0');
    const std::string before = input.substr(0, nul);
    const std::vector<std::string> refused = Split(nul == std::string::npos ? std::string() : input.substr(nul + 1));
    fuzzsupport::WriteBytes(rejects, reinterpret_cast<const uint8_t*>(before.data()), before.size());

    // What the file must hold: its whole lines as they stand, then each
    // refused line it does not hold, once, in the order refused.
    const std::string whole = before.substr(0, before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1);
    std::set<std::string> held;
    for (size_t at = 0, end; at < whole.size(); at = end + 1) {
        end = whole.find('\n', at);
        held.insert(whole.substr(at, end - at));
    }
    std::string expected = whole;
    for (const std::string& line : refused)
        if (held.insert(line).second) expected += line + "\n";

    CZuError e;
    {
        CRejectingPreserver preserver(results, refused);
        e = preserver.Run("G");
    }
    std::string after = fuzzsupport::ReadBytes(rejects);
    if (e.IsError()) {
        e.IgnoreError(); // refused: only what the file holds is checked
        FUZZ_CHECK(after == before || after == whole);
        return 0;
    }
    FUZZ_CHECK(after == expected);

    // The same records kept again, as by a run that stopped before it
    // consumed its FSMeta files: nothing is added, nothing is cut.
    {
        CRejectingPreserver preserver(results, refused);
        e = preserver.Run("G");
    }
    FUZZ_CHECK(!e.IsError());
    const std::string again = fuzzsupport::ReadBytes(rejects);
    FUZZ_CHECK(again == after);
    return 0;
}
