#include "foundation/ByteScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool FXByteScan::ContainsAnyOf(const char* text, size_t n, char a, char b, char c)
{
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const __m128i vc = _mm_set1_epi8(c);
        const auto any = [&](const char* at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
            return _mm_movemask_epi8(hit) != 0;
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (any(text + i)) return true;
        // The last bytes in one block that overlaps the one before it.
        return i != n && any(text + n - 16);
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        const char x = text[i];
        if (x == a || x == b || x == c) return true;
    }
    return false;
}
