// AVX2 bump row. Exactness: identical to BuildBumpRowC for every int16 luma, every cap from 0 to
// 4080 and every width, by the arithmetic of BuildBumpRowSsse3 (see bump_map_ssse3.cpp): the four
// differences P, Q, R, S with signed saturation, gx = P + Q + R and gy = P - Q + S, then
// min(a + b, 4095) * 3 plus |a - b| with signed saturation and the minimum with the cap. The lanes
// are exact whenever none of the four differences exceeds 2^13 - 1 in magnitude.
//
// Only the width and the exactness test differ. Each vector holds 16 columns. The test is the or
// of the magnitudes of the four differences, bits 13 to 15 clear in every lane; it is made once
// for every 32 columns (the or of two vectors' magnitudes, one vptest). Where it fails, all 32
// columns, already stored from the lanes, are stored over again from the 32-bit definition, out
// of line: the rare path (only synthetic luma has such differences) gives up 32 columns at once
// for a test that costs one instruction per 32 columns in the common case.
//
// Rows of at least 18 samples, so that one vector fits the interior: one vector at column 1 for
// the head, then from column 8 blocks of 32 columns and at most one of 16, and one vector flush
// with column w - 2 for what remains. The head and last vectors overlap their neighbours, which
// recompute the same values (the row belongs to one thread). The largest column read is w - 1,
// the smallest 0. Narrower rows go to BuildBumpRowSsse3.
#include <immintrin.h>

#include "pipeline/bump_map.h"
#include "pipeline/bump_sample.h"
#include "pipeline/lanes.h"

namespace zz {

namespace {

// Capped edge strength of the 16 columns from c, and in `wide` the or of the magnitudes of their
// four differences.
inline __m256i Strength16(const int16_t* up, const int16_t* mid, const int16_t* down, int32_t c,
                          __m256i cap, __m256i* wide) {
    const __m256i p = _mm256_subs_epi16(Load16(up + c - 1), Load16(down + c + 1));
    const __m256i q = _mm256_subs_epi16(Load16(down + c - 1), Load16(up + c + 1));
    const __m256i r = _mm256_subs_epi16(Load16(mid + c - 1), Load16(mid + c + 1));
    const __m256i s = _mm256_subs_epi16(Load16(up + c), Load16(down + c));
    *wide = _mm256_or_si256(_mm256_or_si256(_mm256_abs_epi16(p), _mm256_abs_epi16(q)),
                            _mm256_or_si256(_mm256_abs_epi16(r), _mm256_abs_epi16(s)));
    const __m256i a = _mm256_abs_epi16(_mm256_add_epi16(_mm256_add_epi16(p, q), r));
    const __m256i b = _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(p, q), s));
    const __m256i sum = _mm256_min_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(4095));
    const __m256i sum3 = _mm256_add_epi16(_mm256_add_epi16(sum, sum), sum);
    const __m256i e = _mm256_adds_epi16(sum3, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
    return _mm256_min_epi16(e, cap);
}

inline bool Exact(__m256i wide) {
    return _mm256_testz_si256(wide, _mm256_set1_epi16(static_cast<int16_t>(0xE000))) != 0;
}

// Columns c..c+15 from the lanes, stored over again one sample at a time where not exact.
inline void Block16(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                    int32_t c, int32_t cap, __m256i vcap) {
    __m256i wide;
    Store16(dst + c, Strength16(up, mid, down, c, vcap, &wide));
    if (!Exact(wide)) BumpColumns(dst, up, mid, down, c, c + 16, cap);
}

// Columns c..c+31, with one test for both vectors. Storing first keeps only the or of the
// magnitudes live across the branch.
inline void Block32(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                    int32_t c, int32_t cap, __m256i vcap) {
    __m256i wide0, wide1;
    Store16(dst + c, Strength16(up, mid, down, c, vcap, &wide0));
    Store16(dst + c + 16, Strength16(up, mid, down, c + 16, vcap, &wide1));
    if (!Exact(_mm256_or_si256(wide0, wide1))) BumpColumns(dst, up, mid, down, c, c + 32, cap);
}

}  // namespace

void BuildBumpRowAvx2(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                      int32_t w, int32_t cap) {
    if (w < 18) {
        BuildBumpRowSsse3(dst, up, mid, down, w, cap);
        return;
    }
    const __m256i vcap = _mm256_set1_epi16(static_cast<int16_t>(cap));
    const int32_t end = w - 1;  // one past the last interior column
    Block16(dst, up, mid, down, 1, cap, vcap);
    int32_t c = 8;
    for (; c + 32 <= end; c += 32)
        Block32(dst, up, mid, down, c, cap, vcap);
    if (c + 16 <= end) {
        Block16(dst, up, mid, down, c, cap, vcap);
        c += 16;
    }
    if (c < end) Block16(dst, up, mid, down, end - 16, cap, vcap);
}

}  // namespace zz
