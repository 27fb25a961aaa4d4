// Warp resampler: every interior luma sample re-sampled bicubically at a position moved down the
// slope of the blurred relief; the outer ring passes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/kernels.h"
#include "pipeline/plan.h"
#include "pipeline/yc_pixel.h"

namespace zz {

// Interior output luma is limited to this range: the warp's rounding can overshoot the luma of
// a whole white or black neighbourhood by this much, and no further.
inline constexpr int32_t kWarpLumaMin = -278;
inline constexpr int32_t kWarpLumaMax = 4468;

// Rows first..last of a frame of YcPixels: the processed rectangle of `out` from the relief,
// the luma plane and `in` (chroma and the outer ring copied from it), both images `pitch` pixels
// a row. Nothing for an empty range.
void WarpLumaRange(const FramePlan& plan, const int16_t* bump, const int16_t* luma,
                   const YcPixel* in, YcPixel* out, ptrdiff_t pitch, int32_t first, int32_t last);

// Interior row r of the warp as 16-bit luma: out[c] for c = 0..w-1, the ring columns copied from
// the luma plane. bump holds the relief rows r - 1, r and r + 1. Needs w, h >= 4.
void WarpRow(const FramePlan& plan, int16_t* out, const int16_t* luma, const int16_t* const* bump,
             int32_t r);

void WarpRowC(int16_t* out, const WarpRowArgs& row);
// The same row, several pixels at a time; bit-identical to WarpRowC (see each file's note).
void WarpRowSse2(int16_t* out, const WarpRowArgs& row);
void WarpRowAvx2(int16_t* out, const WarpRowArgs& row);
void WarpRowAvx512(int16_t* out, const WarpRowArgs& row);

}  // namespace zz
