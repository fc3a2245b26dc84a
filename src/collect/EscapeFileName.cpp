#include "collect/EscapeFileName.h"

#include "config/PlatformInfo.h"
#include "foundation/KxException.h"
#include "foundation/MakeShared.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

enum ESettingState { SETTING_NOT_READ = 0, SETTING_OFF = 1, SETTING_ON = 2 };

std::atomic<int> s_encodeAllState{SETTING_NOT_READ};
std::mutex s_settingLock; // serialises the one read of the setting

const size_t kMinimumBuffer = 1024;

bool ReadEncodeAllSetting()
{
    std::string value;
    if (KXPlatformInfo::getString("FileSystemAgent", "encodeAllSpecialSymbols", &value) == 0) return false;
    return !value.empty() && (value[0] == 'y' || value[0] == 'Y');
}

// A thread that arrives while another reads the setting waits for its answer,
// so no call ever escapes with a provisional value.
bool EncodeAllSpecialSymbols()
{
    int state = s_encodeAllState.load(std::memory_order_acquire);
    if (state != SETTING_NOT_READ) return state == SETTING_ON;
    std::lock_guard<std::mutex> guard(s_settingLock);
    state = s_encodeAllState.load(std::memory_order_relaxed);
    if (state == SETTING_NOT_READ) {
        state = ReadEncodeAllSetting() ? SETTING_ON : SETTING_OFF;
        s_encodeAllState.store(state, std::memory_order_release);
    }
    return state == SETTING_ON;
}

char getHexDig(int value) { return "0123456789ABCDEF"[value & 0xF]; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int decodeHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int decodeHexNum(const char* two) { return 16 * decodeHexDigit(two[0]) + decodeHexDigit(two[1]); }

bool MustEscape(unsigned char c, bool encodeAll)
{
    if (c == '\r' || c == '\n' || c == '%' || c == '|' || c == 0x1A) return true;
    return encodeAll && c >= 0x01 && c < 0x20;
}

boost::shared_ptr<char[]> AllocateNameBuffer(size_t size)
{
    boost::shared_ptr<char[]> buffer = make_shared_nothrow<char[]>(size);
    if (!buffer) throw KxException(FXLOC, "Not enough memory to allocate file name buffer", -1);
    return buffer;
}

// Decodes from src into dst (dst may equal src: every escape shrinks) and
// returns the number of escapes decoded; dst is terminated.
size_t DecodeInto(const char* src, char* dst)
{
    size_t escapes = 0;
    size_t out = 0;
    for (size_t in = 0; src[in] != '\0';) {
        if (src[in] == '%' && isHexDigit(src[in + 1]) && isHexDigit(src[in + 2])) {
            dst[out++] = static_cast<char>(decodeHexNum(src + in + 1));
            in += 3;
            ++escapes;
        } else {
            dst[out++] = src[in++];
        }
    }
    dst[out] = '\0';
    return escapes;
}

} // namespace

std::string escapeFileName(const char* name)
{
    bool encodeAll = EncodeAllSpecialSymbols();
    if (name == nullptr) return std::string();
    // Counted first, so that the buffer is sized once: every escape takes
    // three bytes for one.
    size_t length = 0;
    size_t escapes = 0;
    for (; name[length] != '\0'; ++length)
        if (MustEscape(static_cast<unsigned char>(name[length]), encodeAll)) ++escapes;
    size_t capacity = length + 2 * escapes + 1;
    if (capacity < kMinimumBuffer) capacity = kMinimumBuffer;
    boost::shared_ptr<char[]> buffer = AllocateNameBuffer(capacity);
    size_t out = 0;
    for (size_t in = 0; in < length; ++in) {
        unsigned char c = static_cast<unsigned char>(name[in]);
        if (MustEscape(c, encodeAll)) {
            buffer[out++] = '%';
            buffer[out++] = getHexDig(c >> 4);
            buffer[out++] = getHexDig(c);
        } else {
            buffer[out++] = static_cast<char>(c);
        }
    }
    return std::string(buffer.get(), out);
}

std::string decodeFileName(const char* name)
{
    if (name == nullptr) return std::string();
    size_t capacity = strlen(name) + 1;
    if (capacity < kMinimumBuffer) capacity = kMinimumBuffer;
    boost::shared_ptr<char[]> buffer = AllocateNameBuffer(capacity);
    DecodeInto(name, buffer.get());
    return std::string(buffer.get());
}

bool decodeEscapeChars(char* name)
{
    if (name == nullptr) return false;
    return DecodeInto(name, name) > 0;
}

bool HasSpecialCharacters(const std::string& name)
{
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '%' || c == '|') return true;
    }
    return false;
}

void ResetEscapeFileNameSettingForTests()
{
    std::lock_guard<std::mutex> guard(s_settingLock);
    s_encodeAllState.store(SETTING_NOT_READ, std::memory_order_release);
}
