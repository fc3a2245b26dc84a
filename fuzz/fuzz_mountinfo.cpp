// The mount table as /proc/self/mountinfo gives it, judged for each mount id
// that stands first on one of its lines (and for one that stands nowhere):
// every answer is 0 with no reason, or an errno with one, and the same when
// asked again. A FUSE file system that user 65534 mounted below any mount of
// the table is never answered 0, whatever the lines before it hold.
#include "FuzzSupport.h"

#include "foundation/MountInfo.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

namespace {

const unsigned long long kTheirs = 4000000001ULL;

void CheckAnswer(const std::string& table, unsigned long long id)
{
    std::string why;
    const int answer = FXMountInfo::JudgeMount(table, id, why);
    FUZZ_CHECK(answer >= 0);
    FUZZ_CHECK((answer == 0) == why.empty());
    std::string again;
    FUZZ_CHECK(FXMountInfo::JudgeMount(table, id, again) == answer);
    FUZZ_CHECK(again == why);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzsupport::WorkDir(); // the quiet log
    const std::string table(reinterpret_cast<const char*>(data), size);
    std::set<unsigned long long> ids;
    for (size_t at = 0; at < table.size() && ids.size() < 64;) {
        char* end = nullptr;
        const unsigned long long id = std::strtoull(table.c_str() + at, &end, 10);
        if (end != table.c_str() + at) ids.insert(id);
        const size_t eol = table.find('\n', at);
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    ids.insert(kTheirs - 1);
    for (unsigned long long id : ids) {
        CheckAnswer(table, id);
        if (id == kTheirs || table.find(std::to_string(kTheirs)) != std::string::npos) continue;
        // Another user's FUSE mount below this one.
        std::string theirs = table;
        if (!theirs.empty() && theirs.back() != '\n') theirs += '\n';
        theirs += std::to_string(kTheirs) + " " + std::to_string(id) +
                  " 0:99 / /their rw - fuse.theirs theirs rw,user_id=65534,group_id=65534\n";
        std::string why;
        FUZZ_CHECK(FXMountInfo::JudgeMount(theirs, kTheirs, why) != 0);
    }
    return 0;
}
