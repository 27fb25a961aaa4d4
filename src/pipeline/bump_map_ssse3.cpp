// SSSE3 bump row. Exactness: identical to BuildBumpRowC for every int16 luma, every cap from 0 to
// 4080 and every width.
//
// The lanes are signed 16 bits. With the four differences P = U(c-1) - D(c+1),
// Q = D(c-1) - U(c+1), R = M(c-1) - M(c+1) and S = U(c) - D(c), the gradients are gx = P + Q + R
// and gy = P - Q + S. The differences are taken with signed saturation; when all four are at most
// 2^13 - 1 in magnitude they are exact (a saturated one is 32767 or -32768), and then so are gx,
// gy (at most 3 * 8191), a - b and a + b = max(|2P + R + S|, |2Q + R - S|) (at most 4 * 8191).
// The lane value is min(a + b, 4095) * 3 plus |a - b| with signed saturation, then the minimum with
// the cap: for a + b <= 4095 nothing clamps or saturates, and above that both the exact E and the
// lane value are at least 3 * 4095, above any cap, so both give the cap.
//
// Larger differences only come from synthetic luma (photographic luma spans 0 to 4096 and a little
// more). Eight columns any of which has one are computed again one sample at a time with the
// 32-bit definition; the test costs an absolute value and an or per difference, and is made for
// each vector on its own, which keeps few vectors live (the 32-bit build has eight registers).
//
// Columns 1 to 7 are done one at a time so that the vector part starts at column 8, on a 16-byte
// boundary: the loads of the rows above and below at the block's own columns and the stores are
// aligned, the loads one column to either side are not. Then come blocks of 16 columns, at most
// one block of 8, and the last (w - 9) mod 8 columns one at a time. The largest column read is
// w - 1.
#include <tmmintrin.h>

#include "pipeline/bump_map.h"
#include "pipeline/bump_sample.h"
#include "pipeline/lanes.h"

namespace zz {

namespace {

// Capped edge strength of the 8 columns from c, and in `wide` the or of the magnitudes of their
// four differences: bits 13 to 15 clear in every lane when the strengths are exact.
inline __m128i Strength8(const int16_t* up, const int16_t* mid, const int16_t* down, int32_t c,
                         __m128i cap, __m128i* wide) {
    const __m128i p = _mm_subs_epi16(Load8(up + c - 1), Load8(down + c + 1));
    const __m128i q = _mm_subs_epi16(Load8(down + c - 1), Load8(up + c + 1));
    const __m128i r = _mm_subs_epi16(Load8(mid + c - 1), Load8(mid + c + 1));
    const __m128i s = _mm_subs_epi16(Load8Aligned(up + c), Load8Aligned(down + c));
    *wide = _mm_or_si128(_mm_or_si128(_mm_abs_epi16(p), _mm_abs_epi16(q)),
                         _mm_or_si128(_mm_abs_epi16(r), _mm_abs_epi16(s)));
    const __m128i a = _mm_abs_epi16(_mm_add_epi16(_mm_add_epi16(p, q), r));
    const __m128i b = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(p, q), s));
    const __m128i sum = _mm_min_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(4095));
    const __m128i sum3 = _mm_add_epi16(_mm_add_epi16(sum, sum), sum);
    const __m128i e = _mm_adds_epi16(sum3, _mm_abs_epi16(_mm_sub_epi16(a, b)));
    return _mm_min_epi16(e, cap);
}

inline bool Exact(__m128i wide) {
    const __m128i high = _mm_srli_epi16(wide, 13);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// Columns c..c+7 from the lanes; where the lanes were not exact, stored over again one sample at
// a time. Storing first keeps only the test result live across the branch.
inline void Block8(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                   int32_t c, int32_t cap, __m128i vcap) {
    __m128i wide;
    Store8Aligned(dst + c, Strength8(up, mid, down, c, vcap, &wide));
    if (!Exact(wide)) BumpColumns(dst, up, mid, down, c, c + 8, cap);
}

}  // namespace

void BuildBumpRowSsse3(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                       int32_t w, int32_t cap) {
    BumpColumns(dst, up, mid, down, 1, (w - 1 < 8 ? w - 1 : 8), cap);
    if (w <= 9) return;
    const int32_t n = w - 9;
    const int32_t e16 = 8 + (n & ~15);
    const int32_t e8 = 8 + (n & ~7);
    const __m128i vcap = _mm_set1_epi16(static_cast<int16_t>(cap));

    for (int32_t c = 8; c < e16; c += 16) {
        Block8(dst, up, mid, down, c, cap, vcap);
        Block8(dst, up, mid, down, c + 8, cap, vcap);
    }
    if (e8 != e16) Block8(dst, up, mid, down, e16, cap, vcap);
    BumpColumns(dst, up, mid, down, e8, w - 1, cap);
}

}  // namespace zz
