/*
 * Tells whether one of three byte values occurs in a buffer, using the widest scan that the length
 * and the processor allow: 32 bytes a step, then 16, then byte by byte. The vector scans compare a
 * whole block with each value at once. They do not check the length themselves; ContainsAnyOf does
 * so before it picks one.
 */
#include "foundation/ByteScan.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FX_BYTESCAN_X86 1
#endif

namespace {

bool ScanBytes(const char* text, size_t n, char a, char b, char c)
{
    for (size_t i = 0; i < n; ++i) {
        const char x = text[i];
        if (x == a || x == b || x == c) return true;
    }
    return false;
}

#if defined(FX_BYTESCAN_X86)

// 16 bytes a step, the last step overlapping the one before; n >= 16.
bool Scan16(const char* text, size_t n, char a, char b, char c)
{
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const auto any = [&](const char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
        // A matching byte compares to 0xFF and movemask collects the top bit of each byte, so
        // nonzero means at least one hit.
        return _mm_movemask_epi8(hit) != 0;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (any(text + i)) return true;
    // For n = 40 the loop stops at i = 32 and this load covers bytes 24 to 39, staying inside the
    // buffer.
    return i != n && any(text + n - 16);
}

// 32 bytes a step where the processor has AVX2 (looked up once); n >= 32.
__attribute__((target("avx2"))) bool Scan32(const char* text, size_t n, char a, char b, char c)
{
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    const __m256i vc = _mm256_set1_epi8(c);
    const auto any = [&](const char* at) __attribute__((target("avx2"))) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(x, vb)), _mm256_cmpeq_epi8(x, vc));
        return _mm256_movemask_epi8(hit) != 0;
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        if (any(text + i)) return true;
    return i != n && any(text + n - 32);
}

// Set during static initialisation; a scan that runs earlier sees false and takes the 16-byte
// path, with the same answer.
const bool g_hasAvx2 = __builtin_cpu_supports("avx2");

#endif

} // namespace

bool FXByteScan::ContainsAnyOf(const char* text, size_t n, char a, char b, char c)
{
#if defined(FX_BYTESCAN_X86)
    if (n >= 32 && g_hasAvx2) return Scan32(text, n, a, b, c);
    if (n >= 16) return Scan16(text, n, a, b, c);
#endif
    return ScanBytes(text, n, a, b, c);
}
