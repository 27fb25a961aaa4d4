// The edge strength of one sample, as the plain row computes it and the vector rows recompute it
// where their lanes are not exact. Included only by the bump-map files; static, so that a copy
// compiled with an instruction set's flags stays inside that file.
#pragma once

#include <cstdint>

namespace zz {

// min(E, cap) of one interior sample, in 32 bits: gx is the sum of the three samples to the left
// less the three to the right, gy the three above less the three below, and with a = |gx| and
// b = |gy|, E = 3 (a + b) + |a - b|.
static inline int32_t BumpSample(const int16_t* up, const int16_t* mid, const int16_t* down,
                                 int32_t c, int32_t cap) {
    const int32_t gx =
        (up[c - 1] + mid[c - 1] + down[c - 1]) - (up[c + 1] + mid[c + 1] + down[c + 1]);
    const int32_t gy = (up[c - 1] + up[c] + up[c + 1]) - (down[c - 1] + down[c] + down[c + 1]);
    const int32_t a = gx < 0 ? -gx : gx;
    const int32_t b = gy < 0 ? -gy : gy;
    const int32_t e = 3 * (a + b) + (a > b ? a - b : b - a);
    return e < cap ? e : cap;
}

// Columns from..to-1 of a row, one sample at a time. Out of line: it is the vector rows' rare
// path, which must not crowd the registers of their loops.
[[gnu::noinline]] static void BumpColumns(int16_t* dst, const int16_t* up, const int16_t* mid,
                                          const int16_t* down, int32_t from, int32_t to,
                                          int32_t cap) {
    for (int32_t c = from; c < to; ++c)
        dst[c] = static_cast<int16_t>(BumpSample(up, mid, down, c, cap));
}

}  // namespace zz
