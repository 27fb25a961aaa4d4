// Bump blur: one 1 4 6 4 1 step along rows (bump -> scratch) and then along columns (back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL BlurRows(int32_t k, int32_t n, void* frame, void* planes);
ZZ_ENTRY void ZZ_CDECL BlurColumns(int32_t k, int32_t n, void* frame, void* planes);
void BlurRowRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                  int32_t last);
void BlurColumnRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                     int32_t last);

// Output i of a line of n samples at distance `step` apart, edge samples repeated past both
// ends; for n >= 4 these are exactly the start, full and end formulas. Sign-extended 32-bit sum,
// logical shift, low 16 bits kept.
inline int16_t BlurSample(const int16_t* s, ptrdiff_t step, int32_t n, int32_t i) {
    auto at = [&](int32_t j) -> int32_t {
        j = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
        return s[j * step];
    };
    const int32_t sum = at(i - 2) + 4 * at(i - 1) + 6 * at(i) + 4 * at(i + 1) + at(i + 2) + 8;
    return static_cast<int16_t>(static_cast<uint32_t>(sum) >> 4);
}

void BlurRowC(int16_t* dst, const int16_t* src, int32_t w);
void BlurColumnsC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                  int32_t b);
void BlurRowSsse3(int16_t* dst, const int16_t* src, int32_t w);
void BlurColumnsSse2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b);

}  // namespace zz
