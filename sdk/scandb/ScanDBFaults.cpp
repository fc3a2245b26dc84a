/*
 * Keeps one process-wide table, under one lock, of armed failures and call totals by call name.
 * ShouldFail adds to the total and, for an armed name, decides from its position in the armed
 * range; Fail arms a name afresh, and Reset forgets both.
 */
#include "scandb/ScanDBFaults.h"

#include <map>
#include <mutex>

namespace {

struct SFault {
    int64_t failFrom = 0; // the call number (1-based, since arming) that fails first; 0: none
    int64_t count = 0;    // how many fail from there; -1: all
    int64_t seen = 0;
};

struct SFaultTable {
    std::mutex lock;
    std::map<std::string, SFault> faults;
    std::map<std::string, int64_t> calls;
};

SFaultTable& Table()
{
    static SFaultTable table;
    return table;
}

} // namespace

void KxScanDBFaults::Fail(const std::string& call, int64_t nth, int64_t count)
{
    SFaultTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    SFault& f = t.faults[call];
    f.failFrom = nth;
    f.count = count;
    f.seen = 0;
}

void KxScanDBFaults::Reset()
{
    SFaultTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults.clear();
    t.calls.clear();
}

bool KxScanDBFaults::ShouldFail(const char* call)
{
    SFaultTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Counted before the early returns, so Calls also covers names with nothing armed.
    ++t.calls[call];
    if (t.faults.empty()) return false;
    auto it = t.faults.find(call);
    if (it == t.faults.end() || it->second.failFrom <= 0) return false;
    SFault& f = it->second;
    const int64_t n = ++f.seen;
    if (n < f.failFrom) return false;
    // The count includes the nth call itself: with failFrom 3 and count 2, calls 3 and 4 fail and
    // call 5 passes, as 5 < 3 + 2 is false.
    return f.count < 0 || n < f.failFrom + f.count;
}

int64_t KxScanDBFaults::Calls(const std::string& call)
{
    SFaultTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.calls.find(call);
    return it == t.calls.end() ? 0 : it->second;
}
