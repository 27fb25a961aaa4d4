// SSE2 column blur. Exactness: identical to BlurVerticalC for every n while the samples lie in
// 0 to 4095. The lanes are unsigned 16 bits and wrap: the largest sum, 16 * 4095 + 8, still
// fits, and the shift right by 4 is logical, as in the 32-bit plain sum whose low 16 bits are
// kept. The 6 is a low-half multiply, the 4 a shift of the sum of the two neighbouring rows.
//
// Vectors of 8 from element 0, the last one flush with element n - 1 (it overlaps the one before
// and stores the same values again), so that nothing outside 0..n-1 is read or written: column
// bands of different workers meet at any column and store concurrently. Fewer than 8 elements go
// one at a time.
#include <emmintrin.h>

#include "pipeline/blur_sample.h"
#include "pipeline/bump_blur.h"
#include "pipeline/lanes.h"

namespace zz {

namespace {

inline __m128i FiveTaps8(const int16_t* const* s, int32_t i) {
    const __m128i outer = _mm_add_epi16(Load8(s[0] + i), Load8(s[4] + i));
    const __m128i inner = _mm_slli_epi16(_mm_add_epi16(Load8(s[1] + i), Load8(s[3] + i)), 2);
    const __m128i centre = _mm_mullo_epi16(Load8(s[2] + i), _mm_set1_epi16(6));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(outer, inner), centre);
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
}

}  // namespace

void BlurVerticalSse2(int16_t* dst, const int16_t* const* rows, int32_t n) {
    if (n < 8) {
        BlurVerticalSamples(dst, rows, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        Store8(dst + i, FiveTaps8(rows, i));
    if (i < n) Store8(dst + n - 8, FiveTaps8(rows, n - 8));
}

}  // namespace zz
