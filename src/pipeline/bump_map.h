// Bump map: capped 3x3 edge strength of the luma plane, zero on the outer ring.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL BuildBumpMap(int32_t k, int32_t n, void* context, void* planes);
void BuildBumpMapRange(int16_t* bump, const int16_t* luma, const FrameInfo* frame, int32_t cap,
                       int32_t first, int32_t last);

// min(E, cap) of one interior sample, straight from the definition, in 32 bits.
inline int32_t BumpSample(const int16_t* up, const int16_t* mid, const int16_t* down, int32_t c,
                          int32_t cap) {
    const int32_t gx =
        (up[c - 1] + mid[c - 1] + down[c - 1]) - (up[c + 1] + mid[c + 1] + down[c + 1]);
    const int32_t gy = (up[c - 1] + up[c] + up[c + 1]) - (down[c - 1] + down[c] + down[c + 1]);
    const int32_t a = gx < 0 ? -gx : gx;
    const int32_t b = gy < 0 ? -gy : gy;
    const int32_t e = 3 * (a + b) + (a > b ? a - b : b - a);
    return e < cap ? e : cap;
}

void BuildBumpRowC(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                   int32_t w, int32_t cap);
void BuildBumpRowSsse3(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                       int32_t w, int32_t cap);
void BuildBumpRowAvx2(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                      int32_t w, int32_t cap);

}  // namespace zz
