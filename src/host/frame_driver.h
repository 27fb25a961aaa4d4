// The per-frame driver: margins, border copy, range display and the stage sequence.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

ZZ_ENTRY int32_t ZZ_CDECL ProcessFrame(FilterTable* table, FrameInfo* frame);
ZZ_ENTRY void ZZ_CDECL InvertRange(int32_t k, int32_t n, void* table, void* frame);

}  // namespace zz
