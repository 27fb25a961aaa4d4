// SSE2 luma gather. Exactness: identical to ExtractLumaRowC for every value and width; blocks of
// 32 pixels are gathered with 16-bit lane inserts (the 6-byte pixels have no useful alignment) and
// stored aligned, the rest one at a time. Reads exactly w pixels.
#include <emmintrin.h>

#include "pipeline/luma.h"

namespace zz {

namespace {

inline __m128i Gather8(const YcPixel* s) {
    __m128i v = _mm_cvtsi32_si128(static_cast<uint16_t>(s[0].y));
    v = _mm_insert_epi16(v, s[1].y, 1);
    v = _mm_insert_epi16(v, s[2].y, 2);
    v = _mm_insert_epi16(v, s[3].y, 3);
    v = _mm_insert_epi16(v, s[4].y, 4);
    v = _mm_insert_epi16(v, s[5].y, 5);
    v = _mm_insert_epi16(v, s[6].y, 6);
    v = _mm_insert_epi16(v, s[7].y, 7);
    return v;
}

}  // namespace

void ExtractLumaRowSse2(int16_t* dst, const YcPixel* src, int32_t w) {
    int32_t c = 0;
    for (; c + 32 <= w; c += 32) {
        const __m128i a = Gather8(src + c);
        const __m128i b = Gather8(src + c + 8);
        const __m128i d = Gather8(src + c + 16);
        const __m128i e = Gather8(src + c + 24);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + c), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + c + 8), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + c + 16), d);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + c + 24), e);
    }
    for (; c < w; ++c)
        dst[c] = src[c].y;
}

}  // namespace zz
