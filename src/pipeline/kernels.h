// Per-stage kernel pointers. InitKernels fills each entry with the plain per-sample code first and
// then overrides it, level by level in rising order, with the vector code the given CPU flags
// allow. The range workers call only through this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"

namespace zz {

struct CubicEntry;

// y of src[0..w-1] into dst[0..w-1]; dst is 16-byte aligned.
using LumaRowFn = void (*)(int16_t* dst, const YcPixel* src, int32_t w);
// Capped edge strength of columns 1..w-2 of the row mid, between rows up and down; w >= 3. The
// rows are 16-byte aligned.
using BumpRowFn = void (*)(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                           int32_t w, int32_t cap);
// 1 4 6 4 1 blur of one row, all w columns, edge samples repeated; w >= 4; samples 0..4095.
using BlurRowFn = void (*)(int16_t* dst, const int16_t* src, int32_t w);
// 1 4 6 4 1 blur down columns a..b of all h rows; h >= 4; samples 0..4095.
using BlurColumnsFn = void (*)(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h,
                               int32_t a, int32_t b);
// Warped luma of columns 1..w-2 of the interior row r (1 <= r <= h-2) of a w x h rect, w, h >= 4.
using WarpRowFn = void (*)(YcPixel* out, const YcPixel* in, const int16_t* luma,
                           const int16_t* bump, ptrdiff_t stride, int32_t r, int32_t w, int32_t h,
                           int32_t depth, const CubicEntry* table);

struct Kernels {
    LumaRowFn luma_row;
    BumpRowFn bump_row;
    BlurRowFn blur_row;
    BlurColumnsFn blur_columns;
    WarpRowFn warp_row;
};

extern Kernels g_kernels;

void InitKernels(uint32_t cpu_flags);

// Each stage's share of InitKernels.
void InitLumaKernels(Kernels& k, uint32_t cpu_flags);
void InitBumpMapKernels(Kernels& k, uint32_t cpu_flags);
void InitBumpBlurKernels(Kernels& k, uint32_t cpu_flags);
void InitWarpKernels(Kernels& k, uint32_t cpu_flags);

}  // namespace zz
