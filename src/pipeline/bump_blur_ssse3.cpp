// SSSE3 row blur. Exactness: identical to BlurRowC for every width >= 4 while the samples lie in
// 0 to 4095. The lanes are unsigned 16 bits and wrap: the largest sum, 16 * 4095 + 8, still fits,
// and the shift right by 4 is logical, as in the 32-bit plain sum whose low 16 bits are kept.
//
// Columns 0, 1, w - 2 and w - 1 (the formulas with repeated edge samples) and the last
// (w - 4) & 7 interior columns are done one at a time. In between, blocks of 16 outputs start at
// column 16j + 2 and read columns 16j to 16j + 19: aligned loads at 16j and 16j + 8 and an 8-byte
// load at 16j + 16, so that nothing right of column w - 1 is ever read; the neighbours one to four
// columns on come from byte-alignment shifts of adjacent vectors instead of reloads. The outputs
// start two columns in, so the stores are unaligned. One block of 8 outputs follows when
// (w - 4) & 8 is set.
#include <tmmintrin.h>

#include "pipeline/blur_sample.h"
#include "pipeline/bump_blur.h"
#include "pipeline/lanes.h"

namespace zz {

namespace {

// Outputs 2..9 of the samples 0..7 in lo and 8..11 in the low half of hi.
inline __m128i Blur8(__m128i lo, __m128i hi) {
    const __m128i s1 = _mm_alignr_epi8(hi, lo, 2);
    const __m128i s2 = _mm_alignr_epi8(hi, lo, 4);
    const __m128i s3 = _mm_alignr_epi8(hi, lo, 6);
    const __m128i s4 = _mm_alignr_epi8(hi, lo, 8);
    const __m128i outer = _mm_add_epi16(lo, s4);
    const __m128i inner = _mm_slli_epi16(_mm_add_epi16(s1, s3), 2);
    const __m128i centre = _mm_mullo_epi16(s2, _mm_set1_epi16(6));
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(outer, inner), _mm_add_epi16(centre, _mm_set1_epi16(8)));
    return _mm_srli_epi16(sum, 4);
}

}  // namespace

void BlurRowSsse3(int16_t* dst, const int16_t* src, int32_t w) {
    BlurRowEnds(dst, src, w);
    const int32_t m = (w - 4) >> 4;
    for (int32_t j = 0; j < m; ++j) {
        const int16_t* s = src + 16 * j;
        const __m128i v0 = Load8Aligned(s);
        const __m128i v1 = Load8Aligned(s + 8);
        const __m128i v2 = Load4(s + 16);
        Store8(dst + 16 * j + 2, Blur8(v0, v1));
        Store8(dst + 16 * j + 10, Blur8(v1, v2));
    }
    if ((w - 4) & 8) {
        const int16_t* s = src + 16 * m;
        Store8(dst + 16 * m + 2, Blur8(Load8Aligned(s), Load4(s + 8)));
    }
    for (int32_t i = ((w - 4) & ~7) + 2; i <= w - 3; ++i)
        dst[i] = BlurSample(src, 1, w, i);
}

}  // namespace zz
