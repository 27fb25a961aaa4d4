// Luma extraction: the y of every WorkRect pixel into the luma plane, bit for bit.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL ExtractLuma(int32_t k, int32_t n, void* context, void* luma_plane);
void ExtractLumaRange(int16_t* plane, const FrameInfo* frame, int32_t first, int32_t last);

void ExtractLumaRowC(int16_t* dst, const YcPixel* src, int32_t w);
void ExtractLumaRowSse2(int16_t* dst, const YcPixel* src, int32_t w);

}  // namespace zz
