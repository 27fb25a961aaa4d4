// AVX-512 row and column blur. Exactness: identical to BlurRowC and BlurVerticalC for every w >= 4
// and every n while the samples lie in 0 to 4095, by the arithmetic of BlurRowAvx2 and
// BlurVerticalAvx2 (unsigned 16-bit lanes that wrap, the 6 as a low-half multiply, the 4 as a
// shift, 8 added once and a logical shift right by 4); only the width differs: 32 lanes per
// vector.
//
// Row: columns 0, 1, w - 2 and w - 1 one at a time, and in between vectors of 32 outputs from
// column 2 on and one more flush with column w - 3, from five unaligned loads at the output
// columns - 2 to + 2, so that the columns read are exactly 0 to w - 1. Columns: n elements of five
// rows in vectors of 32 from element 0, the last one flush with element n - 1, nothing outside
// 0..n-1 read or written (column bands of different workers meet at any column). Rows narrower
// than 36 samples and columns shorter than 32 elements go to the AVX2 kernels.
#include <immintrin.h>

#include "pipeline/blur_sample.h"
#include "pipeline/bump_blur.h"

namespace zz {

namespace {

inline __m512i Load32(const int16_t* p) {
    return _mm512_loadu_si512(p);
}

// s0 + 4 (s1 + s3) + 6 s2 + s4, rounded.
inline __m512i FiveTaps(__m512i s0, __m512i s1, __m512i s2, __m512i s3, __m512i s4) {
    const __m512i outer = _mm512_add_epi16(s0, s4);
    const __m512i inner = _mm512_slli_epi16(_mm512_add_epi16(s1, s3), 2);
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(outer, inner),
                                         _mm512_mullo_epi16(s2, _mm512_set1_epi16(6)));
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(8)), 4);
}

// Outputs c..c+31 of a row, from source columns c - 2 to c + 33.
inline void RowBlock(int16_t* dst, const int16_t* src, int32_t c) {
    const int16_t* s = src + c;
    _mm512_storeu_si512(
        dst + c, FiveTaps(Load32(s - 2), Load32(s - 1), Load32(s), Load32(s + 1), Load32(s + 2)));
}

// Elements i..i+31 of the column pass.
inline void ColumnBlock(int16_t* dst, const int16_t* const* s, int32_t i) {
    _mm512_storeu_si512(dst + i, FiveTaps(Load32(s[0] + i), Load32(s[1] + i), Load32(s[2] + i),
                                          Load32(s[3] + i), Load32(s[4] + i)));
}

}  // namespace

void BlurRowAvx512(int16_t* dst, const int16_t* src, int32_t w) {
    if (w < 36) {
        BlurRowAvx2(dst, src, w);
        return;
    }
    BlurRowEnds(dst, src, w);
    const int32_t last = w - 34;  // the vector flush with column w - 3
    for (int32_t c = 2; c < last; c += 32)
        RowBlock(dst, src, c);
    RowBlock(dst, src, last);
}

void BlurVerticalAvx512(int16_t* dst, const int16_t* const* s, int32_t n) {
    if (n < 32) {
        BlurVerticalAvx2(dst, s, n);
        return;
    }
    int32_t i = 0;
    for (; i + 32 <= n; i += 32)
        ColumnBlock(dst, s, i);
    if (i < n) ColumnBlock(dst, s, n - 32);
}

}  // namespace zz
