// Warp resampler: every interior luma sample re-sampled bicubically at a position moved down the
// slope of the blurred relief; chroma and the outer ring copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"
#include "pipeline/cubic_table.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL WarpLuma(int32_t k, int32_t n, void* context, void* planes);
void WarpLumaRange(const int16_t* bump, const int16_t* luma, const FilterTable* table,
                   const FrameInfo* frame, int32_t first, int32_t last);

inline constexpr int32_t kWarpLumaMin = -278;
inline constexpr int32_t kWarpLumaMax = 4468;

void WarpRowC(YcPixel* out, const YcPixel* in, const int16_t* luma, const int16_t* bump,
              ptrdiff_t stride, int32_t r, int32_t w, int32_t h, int32_t depth,
              const CubicEntry* table);
// The same row, several pixels at a time; bit-identical to WarpRowC (see each file's note).
void WarpRowSse2(YcPixel* out, const YcPixel* in, const int16_t* luma, const int16_t* bump,
                 ptrdiff_t stride, int32_t r, int32_t w, int32_t h, int32_t depth,
                 const CubicEntry* table);
void WarpRowAvx2(YcPixel* out, const YcPixel* in, const int16_t* luma, const int16_t* bump,
                 ptrdiff_t stride, int32_t r, int32_t w, int32_t h, int32_t depth,
                 const CubicEntry* table);

}  // namespace zz
