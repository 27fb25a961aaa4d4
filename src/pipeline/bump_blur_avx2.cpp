// AVX2 row and column blur. Exactness: identical to BlurRowC and BlurVerticalC for every w >= 4
// and every n while the samples lie in 0 to 4095, by the arithmetic of BlurRowSsse3 and
// BlurVerticalSse2: unsigned 16-bit lanes that wrap (the largest sum, 16 * 4095 + 8, still fits),
// the 6 as a low-half multiply, the 4 as a shift of the neighbour sum, 8 added once and a logical
// shift right by 4, as in the 32-bit plain sum whose low 16 bits are kept. Only the width
// differs: 16 lanes per vector.
//
// Row: columns 0, 1, w - 2 and w - 1 (the formulas with repeated edge samples) one at a time; in
// between, vectors of 16 outputs from column 2 on and one more flush with column w - 3, which
// overlaps the one before it and stores the same values again. The neighbours of a vector are
// five unaligned loads at the output columns - 2 to + 2 (AVX2 byte-alignment shifts work within
// 128-bit halves, and loads are cheaper than rebuilding the neighbours across them), so the
// columns read are exactly 0 to w - 1. Rows narrower than 20 samples go to BlurRowSsse3.
//
// Columns: n elements of five rows, covered by vectors of 16 from element 0, the last one flush
// with element n - 1; 8 to 15 elements by two vectors of 8, flush with either end; fewer one at a
// time. Nothing outside 0..n-1 is read or written, since column bands of different workers meet
// at any column and store concurrently.
#include <immintrin.h>

#include "pipeline/blur_sample.h"
#include "pipeline/bump_blur.h"
#include "pipeline/lanes.h"

namespace zz {

namespace {

// The lane arithmetic, for 16 lanes (__m256i) and for 8 (__m128i).
struct Lanes16 {
    using V = __m256i;
    static V Load(const int16_t* p) { return Load16(p); }
    static void Store(int16_t* p, V v) { Store16(p, v); }
    static V Add(V x, V y) { return _mm256_add_epi16(x, y); }
    static V Times4(V x) { return _mm256_slli_epi16(x, 2); }
    static V Times(V x, int16_t k) { return _mm256_mullo_epi16(x, _mm256_set1_epi16(k)); }
    static V Round(V sum) {
        return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
    }
};
struct Lanes8 {
    using V = __m128i;
    static V Load(const int16_t* p) { return Load8(p); }
    static void Store(int16_t* p, V v) { Store8(p, v); }
    static V Add(V x, V y) { return _mm_add_epi16(x, y); }
    static V Times4(V x) { return _mm_slli_epi16(x, 2); }
    static V Times(V x, int16_t k) { return _mm_mullo_epi16(x, _mm_set1_epi16(k)); }
    static V Round(V sum) { return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4); }
};

// s0 + 4 (s1 + s3) + 6 s2 + s4, rounded.
template <typename L>
inline typename L::V FiveTaps(typename L::V s0, typename L::V s1, typename L::V s2,
                              typename L::V s3, typename L::V s4) {
    const typename L::V outer = L::Add(s0, s4);
    const typename L::V inner = L::Times4(L::Add(s1, s3));
    return L::Round(L::Add(L::Add(outer, inner), L::Times(s2, 6)));
}

// Outputs c..c+15 of a row, from source columns c - 2 to c + 17.
inline void RowBlock(int16_t* dst, const int16_t* src, int32_t c) {
    const int16_t* s = src + c;
    Store16(dst + c, FiveTaps<Lanes16>(Load16(s - 2), Load16(s - 1), Load16(s), Load16(s + 1),
                                       Load16(s + 2)));
}

// Elements i.. of the column pass, as many as L has lanes.
template <typename L>
inline void ColumnBlock(int16_t* dst, const int16_t* const* s, int32_t i) {
    L::Store(dst + i, FiveTaps<L>(L::Load(s[0] + i), L::Load(s[1] + i), L::Load(s[2] + i),
                                  L::Load(s[3] + i), L::Load(s[4] + i)));
}

}  // namespace

void BlurRowAvx2(int16_t* dst, const int16_t* src, int32_t w) {
    if (w < 20) {
        BlurRowSsse3(dst, src, w);
        return;
    }
    BlurRowEnds(dst, src, w);
    const int32_t last = w - 18;  // the vector flush with column w - 3
    for (int32_t c = 2; c < last; c += 16)
        RowBlock(dst, src, c);
    RowBlock(dst, src, last);
}

void BlurVerticalAvx2(int16_t* dst, const int16_t* const* s, int32_t n) {
    if (n >= 16) {
        int32_t i = 0;
        for (; i + 16 <= n; i += 16)
            ColumnBlock<Lanes16>(dst, s, i);
        if (i < n) ColumnBlock<Lanes16>(dst, s, n - 16);
    } else if (n >= 8) {
        ColumnBlock<Lanes8>(dst, s, 0);
        ColumnBlock<Lanes8>(dst, s, n - 8);
    } else {
        BlurVerticalSamples(dst, s, n);
    }
}

}  // namespace zz
