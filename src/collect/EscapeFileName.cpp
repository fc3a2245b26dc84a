#include "collect/EscapeFileName.h"

#include "config/PlatformInfo.h"
#include "foundation/KxException.h"
#include "foundation/MakeShared.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
bool ReadEncodeAllOnce()
{
    std::lock_guard<std::mutex> guard(s_settingLock);
    int state = s_encodeAllState.load(std::memory_order_relaxed);
    if (state == SETTING_NOT_READ) {
        state = ReadEncodeAllSetting() ? SETTING_ON : SETTING_OFF;
        s_encodeAllState.store(state, std::memory_order_release);
    }
    return state == SETTING_ON;
}

// Called for every name: the answer once read is taken without a call.
inline bool EncodeAllSpecialSymbols()
{
    const int state = s_encodeAllState.load(std::memory_order_acquire);
    return state != SETTING_NOT_READ ? state == SETTING_ON : ReadEncodeAllOnce();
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

// What the appending escape does with each byte: copy it, escape it, or end
// the name there. One table per value of the setting.
enum EByteClass : unsigned char { BYTE_COPY = 0, BYTE_ESCAPE = 1, BYTE_END = 2 };

struct SByteClasses {
    unsigned char of[256];
    explicit SByteClasses(bool encodeAll)
    {
        for (int c = 0; c < 256; ++c)
            of[c] = MustEscape(static_cast<unsigned char>(c), encodeAll) ? BYTE_ESCAPE : BYTE_COPY;
        of[0] = BYTE_END;
    }
};

// True when some byte of the eight may be below 0x20, "%" or "|": every byte
// either setting escapes, and the 0x00 that ends a name, is one of those. It
// never misses one; a rare false alarm only costs the byte-wise look.
bool MayHoldSpecialByte(uint64_t word)
{
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    const uint64_t percent = word ^ (ones * '%');
    const uint64_t bar = word ^ (ones * '|');
    const uint64_t below = (word - ones * 0x20) & ~word;
    const uint64_t zeroPercent = (percent - ones) & ~percent;
    const uint64_t zeroBar = (bar - ones) & ~bar;
    return ((below | zeroPercent | zeroBar) & highs) != 0;
}

bool MaySpecialByte(unsigned char c) { return c < 0x20 || c == '%' || c == '|'; }

// The first position from i on whose byte is below 0x20, "%" or "|", or
// length when there is none. Names are mostly long runs of plain bytes: they
// are passed over sixteen (or eight) at a time.
size_t NextMaybeSpecial(const char* p, size_t i, size_t length)
{
#if defined(__SSE2__)
    if (length >= 16) {
        const __m128i percent = _mm_set1_epi8('%');
        const __m128i bar = _mm_set1_epi8('|');
        const __m128i control = _mm_set1_epi8(0x1F);
        const auto hits = [&](size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, control), x); // x <= 0x1F, unsigned
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, percent), _mm_cmpeq_epi8(x, bar)), low);
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= length; i += 16)
            if (unsigned mask = hits(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
        if (i >= length) return length;
        // The last bytes, as the sixteen that end the name, without those
        // before i.
        const size_t start = length - 16;
        const unsigned mask = hits(start) & (0xFFFFu << (i - start));
        return mask != 0 ? start + static_cast<size_t>(__builtin_ctz(mask)) : length;
    }
#endif
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, sizeof(word));
        if (MayHoldSpecialByte(word)) break;
    }
    for (; i < length; ++i)
        if (MaySpecialByte(static_cast<unsigned char>(p[i]))) return i;
    return length;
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

void AppendEscapedFileName(std::string& out, std::string_view name)
{
    static const SByteClasses s_some(false);
    static const SByteClasses s_all(true);
    const unsigned char* classes = EncodeAllSpecialSymbols() ? s_all.of : s_some.of;
    const char* p = name.data();
    const size_t length = name.size();
    // Runs of bytes that pass unchanged are copied whole; only the bytes that
    // may be escaped or end the name are looked at one by one.
    size_t run = 0;
    for (size_t i = NextMaybeSpecial(p, 0, length); i < length; i = NextMaybeSpecial(p, i + 1, length)) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const unsigned char cls = classes[c];
        if (cls == BYTE_COPY) continue;
        out.append(p + run, i - run);
        if (cls == BYTE_END) return;
        const char escaped[3] = {'%', getHexDig(c >> 4), getHexDig(c)};
        out.append(escaped, 3);
        run = i + 1;
    }
    out.append(p + run, length - run);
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
