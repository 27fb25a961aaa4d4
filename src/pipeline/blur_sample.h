// One output of the 1 4 6 4 1 blur, as the vector passes compute their edges and short lines.
// Included only by the blur files; static, so that a copy compiled with an instruction set's
// flags stays inside that file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz {

// Low 16 bits of the sign-extended 32-bit sum plus 8, shifted right logically by 4.
static inline int16_t BlurRound(int32_t sum) {
    return static_cast<int16_t>(static_cast<uint32_t>(sum + 8) >> 4);
}

// Output i of a line of n samples at distance `step` apart, edge samples repeated past both ends.
static inline int16_t BlurSample(const int16_t* s, ptrdiff_t step, int32_t n, int32_t i) {
    auto at = [&](int32_t j) -> int32_t {
        j = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
        return s[j * step];
    };
    return BlurRound(at(i - 2) + 4 * at(i - 1) + 6 * at(i) + 4 * at(i + 1) + at(i + 2));
}

// Element i of five rows.
static inline int16_t BlurVerticalSample(const int16_t* const* rows, int32_t i) {
    return BlurRound(rows[0][i] + 4 * rows[1][i] + 6 * rows[2][i] + 4 * rows[3][i] + rows[4][i]);
}

// Elements 0..n-1 of five rows, one at a time.
static inline void BlurVerticalSamples(int16_t* dst, const int16_t* const* rows, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dst[i] = BlurVerticalSample(rows, i);
}

// Outputs 0, 1, w - 2 and w - 1 of a row of w >= 4 samples: those with repeated edge samples.
static inline void BlurRowEnds(int16_t* dst, const int16_t* src, int32_t w) {
    dst[0] = BlurSample(src, 1, w, 0);
    dst[1] = BlurSample(src, 1, w, 1);
    dst[w - 2] = BlurSample(src, 1, w, w - 2);
    dst[w - 1] = BlurSample(src, 1, w, w - 1);
}

}  // namespace zz
