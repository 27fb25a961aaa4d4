// Per-stage kernel pointers. FillKernels takes every entry from the list of levels
// (cpu_levels.h): the plain per-sample code first, then, level by level in rising order, the
// kernels of each level the given CPU flags allow. A table is a plain value: each host keeps its
// own (the 32-bit module one for its life, tests one per level), and the stages are handed it in
// their plan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pipeline/sample_map.h"
#include "pipeline/yc_pixel.h"

namespace zz {

struct WarpWeights;

// y of src[0..w-1] into dst[0..w-1]; dst is 16-byte aligned.
using LumaRowFn = void (*)(int16_t* dst, const YcPixel* src, int32_t w);
// out[i] = (y[i], cb and cr of in[i]) for i = 0..n-1; out and in do not overlap.
using MergeLumaFn = void (*)(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n);
// Capped edge strength of columns 1..w-2 of the row mid, between rows up and down; w >= 3. The
// rows are 16-byte aligned.
using BumpRowFn = void (*)(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                           int32_t w, int32_t cap);
// 1 4 6 4 1 blur of one row, all w columns, edge samples repeated; w >= 4; samples 0..4095.
using BlurRowFn = void (*)(int16_t* dst, const int16_t* src, int32_t w);
// 1 4 6 4 1 across five rows: dst[i] from rows[0..4][i], for i = 0..n-1; n >= 1; samples
// 0..4095. The first two and last two outputs of a column are this kernel with the edge row
// repeated.
using BlurVerticalFn = void (*)(int16_t* dst, const int16_t* const* rows, int32_t n);

// One interior row of the warp, columns first..last, as the kernels take it.
struct WarpRowArgs {
    const int16_t* luma;     // row 0 of the luma plane
    ptrdiff_t stride;        // of the luma plane
    const int16_t* bump[3];  // the relief rows r - 1, r and r + 1
    int32_t r;               // 1 <= r <= h - 2
    int32_t first;           // 1 <= first <= last <= w - 2
    int32_t last;
    int32_t w;  // >= 4
    int32_t h;  // >= 4
    int32_t depth;
    const WarpWeights* weights;
};
// Warped luma of columns first..last into out[0..last-first].
using WarpRowFn = void (*)(int16_t* out, const WarpRowArgs& row);

struct Kernels {
    LumaRowFn luma_row = nullptr;
    MergeLumaFn merge_luma = nullptr;
    BumpRowFn bump_row = nullptr;
    BlurRowFn blur_row = nullptr;
    BlurVerticalFn blur_vertical = nullptr;
    WarpRowFn warp_row = nullptr;
    // The hosts of our own: their samples into the filter's luma, and its change back.
    VideoLuma8Fn video_luma8 = nullptr;
    VideoLuma16Fn video_luma16 = nullptr;
    VideoApply8Fn video_apply8 = nullptr;
    VideoApply16Fn video_apply16 = nullptr;
    PictureLuma8Fn picture_luma8 = nullptr;
    PictureApply8Fn picture_apply8 = nullptr;
};

// The table for these CPU flags (DetectCpuFlags(), or fewer to rule levels out).
void FillKernels(Kernels* kernels, uint32_t cpu_flags);

// A table read as the row of function pointers it is: every member of Kernels is one, so that a
// level's line can be laid over the table entry by entry, and the checks of the list can name
// every entry without a list of members of their own.
using AnyKernel = void (*)();
inline constexpr size_t kKernelEntries = sizeof(Kernels) / sizeof(AnyKernel);
static_assert(sizeof(Kernels) == kKernelEntries * sizeof(AnyKernel),
              "Kernels holds function pointers only");
using KernelRow = std::array<AnyKernel, kKernelEntries>;
KernelRow RowOf(const Kernels& kernels);

}  // namespace zz
