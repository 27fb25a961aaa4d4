// Bump blur: one 1 4 6 4 1 step along rows (bump -> scratch) and then along columns (back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/kernels.h"
#include "pipeline/plan.h"

namespace zz {

// Rows first..last of the destination, each from the same row of the source.
void BlurRowRange(const FramePlan& plan, const int16_t* src, int16_t* dst, int32_t first,
                  int32_t last);
// Columns first..last of the destination, all rows, from the same columns of the source.
void BlurColumnRange(const FramePlan& plan, const int16_t* src, int16_t* dst, int32_t first,
                     int32_t last);

// One row of a line of w samples, through the plan's kernel (the plain code for w < 4).
void BlurRow(const FramePlan& plan, int16_t* dst, const int16_t* src);
// Row r of a column pass of height h, over n elements: the source rows r - 2 .. r + 2 of
// `rows(i)`, with the edge rows repeated past both ends.
template <typename RowAt>
void BlurVerticalRow(const FramePlan& plan, int16_t* dst, int32_t r, int32_t h, int32_t n,
                     RowAt rows) {
    const int16_t* five[5];
    for (int32_t d = 0; d < 5; ++d) {
        const int32_t i = r - 2 + d;
        five[d] = rows(i < 0 ? 0 : (i > h - 1 ? h - 1 : i));
    }
    plan.kernels->blur_vertical(dst, five, n);
}

void BlurRowC(int16_t* dst, const int16_t* src, int32_t w);
void BlurVerticalC(int16_t* dst, const int16_t* const* rows, int32_t n);
void BlurRowSsse3(int16_t* dst, const int16_t* src, int32_t w);
void BlurVerticalSse2(int16_t* dst, const int16_t* const* rows, int32_t n);
void BlurRowAvx2(int16_t* dst, const int16_t* src, int32_t w);
void BlurVerticalAvx2(int16_t* dst, const int16_t* const* rows, int32_t n);
void BlurRowAvx512(int16_t* dst, const int16_t* src, int32_t w);
void BlurVerticalAvx512(int16_t* dst, const int16_t* const* rows, int32_t n);

}  // namespace zz
