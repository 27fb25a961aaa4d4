// Cubic convolution weights for the warp, in 1/16384, one entry per 1/256-pixel fraction.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

struct alignas(16) CubicEntry {
    int32_t w[4];  // taps at -1, 0, +1, +2 pixels
};

extern CubicEntry CubicTable[256];
extern int32_t LastCubic;  // the "cubic" value the table holds

// Overwrites all 256 entries with the weights for this "cubic" (A = cubic / 10).
void BuildCubicTable(int32_t cubic);
// Fills a caller's table the same way, leaving the module's one alone.
void ComputeCubicTable(int32_t cubic, CubicEntry* table);

ZZ_ENTRY int32_t ZZ_CDECL UpdateFilter(FilterTable* table);

}  // namespace zz
