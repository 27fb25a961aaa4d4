// AVX-512 bump row. Exactness: identical to BuildBumpRowC for every int16 luma, every cap from 0
// to 4080 and every width, by the arithmetic of BuildBumpRowAvx2 (see bump_map_avx2.cpp and
// bump_map_ssse3.cpp): saturating differences and sums, exact whenever none of the four
// differences exceeds 2^13 - 1 in magnitude, and where that fails the 32 columns of the vector are
// stored over again from the 32-bit definition, out of line. Only the width differs: 32 columns a
// vector, one test each.
//
// Rows of at least 34 samples: one vector at column 1 for the head, then vectors from column 32 on
// while they fit, and one flush with column w - 2 for what remains, the head and last vectors
// overlapping their neighbours, which recompute the same values. The columns read are 0 to w - 1.
// Narrower rows go to BuildBumpRowAvx2.
#include <immintrin.h>

#include "pipeline/bump_map.h"
#include "pipeline/bump_sample.h"

namespace zz {

namespace {

inline __m512i Load32(const int16_t* p) {
    return _mm512_loadu_si512(p);
}

// Columns c..c+31 from the lanes, stored over again one sample at a time where not exact.
inline void Block32(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                    int32_t c, int32_t cap, __m512i vcap) {
    const __m512i p = _mm512_subs_epi16(Load32(up + c - 1), Load32(down + c + 1));
    const __m512i q = _mm512_subs_epi16(Load32(down + c - 1), Load32(up + c + 1));
    const __m512i r = _mm512_subs_epi16(Load32(mid + c - 1), Load32(mid + c + 1));
    const __m512i s = _mm512_subs_epi16(Load32(up + c), Load32(down + c));
    const __m512i wide = _mm512_or_si512(_mm512_or_si512(_mm512_abs_epi16(p), _mm512_abs_epi16(q)),
                                         _mm512_or_si512(_mm512_abs_epi16(r), _mm512_abs_epi16(s)));
    const __m512i a = _mm512_abs_epi16(_mm512_add_epi16(_mm512_add_epi16(p, q), r));
    const __m512i b = _mm512_abs_epi16(_mm512_add_epi16(_mm512_sub_epi16(p, q), s));
    const __m512i sum = _mm512_min_epi16(_mm512_add_epi16(a, b), _mm512_set1_epi16(4095));
    const __m512i sum3 = _mm512_add_epi16(_mm512_add_epi16(sum, sum), sum);
    const __m512i e = _mm512_adds_epi16(sum3, _mm512_abs_epi16(_mm512_sub_epi16(a, b)));
    _mm512_storeu_si512(dst + c, _mm512_min_epi16(e, vcap));
    if (_mm512_test_epi16_mask(wide, _mm512_set1_epi16(static_cast<int16_t>(0xE000))) != 0)
        BumpColumns(dst, up, mid, down, c, c + 32, cap);
}

}  // namespace

void BuildBumpRowAvx512(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                        int32_t w, int32_t cap) {
    if (w < 34) {
        BuildBumpRowAvx2(dst, up, mid, down, w, cap);
        return;
    }
    const __m512i vcap = _mm512_set1_epi16(static_cast<int16_t>(cap));
    const int32_t end = w - 1;  // one past the last interior column
    Block32(dst, up, mid, down, 1, cap, vcap);
    int32_t c = 32;
    for (; c + 32 <= end; c += 32)
        Block32(dst, up, mid, down, c, cap, vcap);
    if (c < end) Block32(dst, up, mid, down, end - 32, cap, vcap);
}

}  // namespace zz
