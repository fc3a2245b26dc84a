// The names a process leaves behind for a later sweep to find, and the
// /proc line that tells the sweep whether that process is gone.
//
// The bytes are read as a folder entry: as the result merge's claim on a
// result ("<result>.merging.lock.<pid>.<start>.<16 hex>", or of the fixed
// form "<result>.merging.k<19 digits of 5 bits>") and as a
// restore's temporary (".fsscan-restore.<pid>.<start>.<16 hex>"), both
// whole and after each one's fixed start. A name that is taken is the very
// name the library makes of what was read back (so no sign, blank, leading
// zero, extra byte, missing part, "/" or number beyond its type), for a pid
// of 1 up. A name made of numbers drawn from the bytes is read back to them,
// and the same name with one byte changed is taken only as such a name too.
//
// The bytes are then a /proc/<pid>/stat line, in a buffer of their size
// alone: reading it stays within it and gives what follows the last ")".
// And they are the command name of a stat line the kernel could write,
// whatever it holds (a name "a) Z 1 2" included): the state and start time
// read are those after the name, never ones the name spelt. Last, they are
// a /proc/<pid>/status text and the command name in one.
#include "FuzzSupport.h"

#include "filemeta/RestoreDataStep.h"
#include "foundation/ProcessState.h"
#include "platform/Unix/ResultFilePrivate.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

const std::string kResult = "result.txt";
const std::string kClaimStem = kResult + ".merging.lock.";
const std::string kTemporaryStem = ".fsscan-restore.";
const size_t kIdDigits = 16;

// The last part of a name that was taken: 16 lowercase hex digits, so
// strtoull reads them all.
uint64_t LastPart(const std::string& name)
{
    FUZZ_CHECK(name.size() > kIdDigits);
    return std::strtoull(name.c_str() + name.size() - kIdDigits, nullptr, 16);
}

// The draw of a claim of the fixed form that was taken: its last 5 digits of
// 5 bits.
uint64_t ShortDraw(const std::string& name)
{
    FUZZ_CHECK(name.size() > 5);
    return std::strtoull(name.c_str() + name.size() - 5, nullptr, 32);
}

void CheckClaim(const std::string& name)
{
    pid_t pid = 0;
    uint64_t start = 0;
    uint64_t startMask = 0;
    if (!ResultFilePrivate::ReadLockClaimName(name, kResult, pid, start, &startMask)) return;
    FUZZ_CHECK(pid >= 1);
    if (startMask == UINT64_MAX)
        FUZZ_CHECK(name == ResultFilePrivate::LockClaimName(kResult, pid, start, LastPart(name)));
    else
        FUZZ_CHECK(startMask == 0xFFFFFFFFull && start <= startMask &&
                   name == ResultFilePrivate::ShortLockClaimName(kResult, pid, start, ShortDraw(name)));
}

// An entry name ends at its first NUL, as readdir hands it over.
void CheckTemporary(const std::string& bytes)
{
    const std::string name(bytes.c_str());
    pid_t pid = 0;
    uint64_t start = 0;
    if (!RestoreDataStep::ParseTemporary(name.c_str(), pid, start)) return;
    FUZZ_CHECK(pid >= 1);
    FUZZ_CHECK(name == RestoreDataStep::TemporaryNameOf(pid, start, LastPart(name)));
}

uint64_t Take(const uint8_t*& data, size_t& size, size_t bytes)
{
    uint64_t value = 0;
    for (; bytes > 0 && size > 0; --bytes, --size, ++data) value = (value << 8) | *data;
    return value;
}

// Names made of the bytes' numbers read back to them, and stay the only
// spelling taken once a byte of them is changed.
void CheckMadeNames(const uint8_t* data, size_t size)
{
    const pid_t pid = static_cast<pid_t>(Take(data, size, 4) % INT32_MAX) + 1;
    const uint64_t start = Take(data, size, 8) >> (Take(data, size, 1) % 64);
    const uint64_t draw = Take(data, size, 8);
    const size_t at = static_cast<size_t>(Take(data, size, 1));
    const char changed = static_cast<char>(Take(data, size, 1));

    std::string claim = ResultFilePrivate::LockClaimName(kResult, pid, start, draw);
    pid_t readPid = 0;
    uint64_t readStart = 0;
    FUZZ_CHECK(ResultFilePrivate::ReadLockClaimName(claim, kResult, readPid, readStart));
    FUZZ_CHECK(readPid == pid && readStart == start);
    claim[at % claim.size()] = changed;
    CheckClaim(claim);

    std::string fixed = ResultFilePrivate::ShortLockClaimName(kResult, pid, start, draw);
    FUZZ_CHECK(fixed.size() == kResult.size() + 29);
    uint64_t mask = 0;
    FUZZ_CHECK(ResultFilePrivate::ReadLockClaimName(fixed, kResult, readPid, readStart, &mask));
    FUZZ_CHECK(readPid == pid && readStart == (start & 0xFFFFFFFFull) && mask == 0xFFFFFFFFull);
    fixed[at % fixed.size()] = changed;
    CheckClaim(fixed);

    std::string temporary = RestoreDataStep::TemporaryNameOf(pid, start, draw);
    readPid = 0;
    readStart = 0;
    FUZZ_CHECK(RestoreDataStep::ParseTemporary(temporary.c_str(), readPid, readStart));
    FUZZ_CHECK(readPid == pid && readStart == start);
    temporary[at % temporary.size()] = changed;
    CheckTemporary(temporary);
}

// The bytes as the line itself, NUL-ended in a buffer of exactly that size.
void CheckStatLine(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::string line(text.get());
    const size_t close = line.rfind(')');
    std::string fields;
    const bool read = FXProcessState::StatFields(text.get(), fields);
    FUZZ_CHECK(read == (close != std::string::npos && close + 1 < line.size() && line[close + 1] == ' '));
    if (!read) return;
    FUZZ_CHECK(fields == line.substr(close + 2));
    (void)FXProcessState::StartTimeOf(fields);
}

// The bytes as the command name of a line as the kernel writes it: the
// state, 18 numbers, then the start time and the fields after it.
void CheckCommandName(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const char states[] = "RSDZTtWXxKPI";
    const char state = states[data[0] % (sizeof states - 1)];
    const uint64_t start = static_cast<uint64_t>(data[1]) * 1000003u;
    std::string name(reinterpret_cast<const char*>(data + 2), size - 2);
    for (char& c : name)
        if (c == '\0') c = ' ';
    std::string line = "4242 (" + name + ") " + state;
    for (int field = 4; field < 22; ++field) line += " " + std::to_string(field);
    line += " " + std::to_string(start) + " 1 2 3\n";
    std::string fields;
    FUZZ_CHECK(FXProcessState::StatFields(line.c_str(), fields));
    FUZZ_CHECK(!fields.empty() && fields[0] == state);
    FUZZ_CHECK(FXProcessState::StartTimeOf(fields) == start);
}

// The bytes as a /proc/<pid>/status text, and as the command name of one
// the kernel could write (a line end in it escaped, as the kernel does):
// the count read is the group's own field, never one the name spelt.
void CheckStatus(const std::string& bytes)
{
    const unsigned long any = FXProcessState::ThreadsOf(bytes);
    if (any != 0) FUZZ_CHECK(bytes.find("\nThreads:") != std::string::npos);
    std::string name;
    for (char c : bytes) {
        if (c == '\n') name += "\\n";
        else if (c != '\0') name += c;
    }
    const unsigned long count = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) + 1;
    const std::string status = "Name:\t" + name + "\nUmask:\t0022\nState:\tZ (zombie)\nThreads:\t" +
                               std::to_string(count) + "\nSigQ:\t0/1\n";
    FUZZ_CHECK(FXProcessState::ThreadsOf(status) == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckClaim(bytes);
    CheckClaim(kClaimStem + bytes);
    CheckTemporary(bytes);
    CheckTemporary(kTemporaryStem + bytes);
    CheckMadeNames(data, size);
    CheckStatLine(data, size);
    CheckCommandName(data, size);
    CheckStatus(bytes);
    return 0;
}
