// Luma extraction: the y of every pixel of the processed rectangle of a frame of YcPixels into
// the luma plane, bit for bit; and the way back, new luma among the pixels' own chroma.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/plan.h"
#include "pipeline/yc_pixel.h"

namespace zz {

// Rows first..last: plane row r from the `pitch` pixels apart image row r. Nothing for an empty
// range.
void ExtractLumaRange(const FramePlan& plan, int16_t* plane, const YcPixel* image, ptrdiff_t pitch,
                      int32_t first, int32_t last);

void ExtractLumaRowC(int16_t* dst, const YcPixel* src, int32_t w);
void ExtractLumaRowSse2(int16_t* dst, const YcPixel* src, int32_t w);
// The way back, for the warp's output: new luma among the pixels' own chroma.
void MergeLumaRowC(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n);
void MergeLumaRowSse2(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n);
void MergeLumaRowAvx2(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n);

}  // namespace zz
