// SSE2 luma gather and merge. Exactness: identical to ExtractLumaRowC and MergeLumaRowC for every
// value and width. The gather takes blocks of 32 pixels with 16-bit lane inserts (the 6-byte
// pixels have no useful alignment) and stores them aligned, the rest one at a time; it reads
// exactly w pixels. The merge writes blocks of 8 pixels (48 bytes, three vectors) by masking the
// new luma into the pixels' own bytes, the last block flush with pixel n - 1; it reads and writes
// exactly n pixels, and fewer than 8 go one at a time.
#include <emmintrin.h>

#include "pipeline/lanes.h"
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

// Eight pixels: y from v, chroma from the input. The y of pixel i is 16-bit lane 3 i of the 48
// bytes, so the three registers take v's lanes (0, 1, 2), (3, 4, 5) and (6, 7) at lanes (0, 3, 6),
// (1, 4, 7) and (2, 5).
inline void Merge8(YcPixel* out, const YcPixel* in, __m128i v) {
    const __m128i* src = reinterpret_cast<const __m128i*>(in);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    const __m128i y0 = _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 1, 0)), _MM_SHUFFLE(1, 0, 0, 0)),
        _MM_SHUFFLE(0, 2, 0, 0));
    const __m128i y1 = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1));
    const __m128i y2 = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i m0 = _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i m1 = _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i m2 = _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0);
    _mm_storeu_si128(
        dst, _mm_or_si128(_mm_andnot_si128(m0, _mm_loadu_si128(src)), _mm_and_si128(m0, y0)));
    _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_andnot_si128(m1, _mm_loadu_si128(src + 1)),
                                           _mm_and_si128(m1, y1)));
    _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_andnot_si128(m2, _mm_loadu_si128(src + 2)),
                                           _mm_and_si128(m2, y2)));
}

}  // namespace

void MergeLumaRowSse2(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n) {
    if (n < 8) {
        MergeLumaRowC(out, in, y, n);
        return;
    }
    const auto block = [&](int32_t i) { Merge8(out + i, in + i, Load8(y + i)); };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        block(i);
    if (i < n) block(n - 8);
}

void ExtractLumaRowSse2(int16_t* dst, const YcPixel* src, int32_t w) {
    int32_t c = 0;
    for (; c + 32 <= w; c += 32) {
        const __m128i a = Gather8(src + c);
        const __m128i b = Gather8(src + c + 8);
        const __m128i d = Gather8(src + c + 16);
        const __m128i e = Gather8(src + c + 24);
        Store8Aligned(dst + c, a);
        Store8Aligned(dst + c + 8, b);
        Store8Aligned(dst + c + 16, d);
        Store8Aligned(dst + c + 24, e);
    }
    for (; c < w; ++c)
        dst[c] = src[c].y;
}

}  // namespace zz
