// The one list of processor levels, lowest first, and what each level brings to the kernel table.
//
// "plain" is the per-sample code of every stage; each further level needs its instruction set on
// top of those of the levels before it, and brings the vector kernels named on its line. Every
// host, test, benchmark and fuzzer that runs "every level" runs this list; `--cpu` takes its
// names.
//
// The table itself is filled by each stage's Init*Kernels (through FillKernels): the plain code
// first, then level by level in this order, for each level the flags allow. The kernels named
// here are what those entries must give, and the wiring test holds the two to each other at every
// level, so that a vector kernel cannot drop out of its table unnoticed. A stage that a level
// deliberately brings nothing for is simply left out of its line.
//
// A new instruction set: its flag in cpu.h and its detection in cpu.cpp, one line here, and one
// in ZZ_ISA_RULES (the top-level CMakeLists.txt) for the flags of its files; a new kernel: its
// file, its entry in the stage's Init*Kernels and its name on its level's line here.
#pragma once

#include <cstdint>

#include "pipeline/bump_blur.h"
#include "pipeline/bump_map.h"
#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/luma.h"
#include "pipeline/sample_map.h"
#include "pipeline/warp.h"

namespace zz {

struct CpuLevel {
    const char* name;
    uint32_t flags;  // everything this level needs, the lower levels' flags included
    Kernels own;     // the kernels this level puts over those below it; the rest stay empty
};

inline constexpr CpuLevel kCpuLevels[] = {
    {"plain", 0, {}},
    {"sse2",
     kCpuSse2,
     {
         .luma_row = ExtractLumaRowSse2,
         .merge_luma = MergeLumaRowSse2,
         .blur_vertical = BlurVerticalSse2,
         .warp_row = WarpRowSse2,
         .video_luma8 = VideoLuma8Sse2,
         .video_luma16 = VideoLuma16Sse2,
         .video_apply8 = VideoApply8Sse2,
         .video_apply16 = VideoApply16Sse2,
         .picture_luma8 = PictureLuma8Sse2,
         .picture_apply8 = PictureApply8Sse2,
     }},
    {"ssse3",
     kCpuSse2 | kCpuSsse3,
     {
         .bump_row = BuildBumpRowSsse3,
         .blur_row = BlurRowSsse3,
     }},
    {"avx2",
     kCpuSse2 | kCpuSsse3 | kCpuAvx2,
     {
         .merge_luma = MergeLumaRowAvx2,
         .bump_row = BuildBumpRowAvx2,
         .blur_row = BlurRowAvx2,
         .blur_vertical = BlurVerticalAvx2,
         .warp_row = WarpRowAvx2,
         .video_luma8 = VideoLuma8Avx2,
         .video_luma16 = VideoLuma16Avx2,
         .video_apply8 = VideoApply8Avx2,
         .video_apply16 = VideoApply16Avx2,
         .picture_luma8 = PictureLuma8Avx2,
         .picture_apply8 = PictureApply8Avx2,
     }},
    {"avx512",
     kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuAvx512,
     {
         .bump_row = BuildBumpRowAvx512,
         .blur_row = BlurRowAvx512,
         .blur_vertical = BlurVerticalAvx512,
         .warp_row = WarpRowAvx512,
     }},
};

// Whether this processor can run the level's kernels.
inline bool ProcessorHas(const CpuLevel& level) {
    return (DetectCpuFlags() & level.flags) == level.flags;
}

}  // namespace zz
