// The one list of processor levels, lowest first, and what each level brings to the kernel table:
// the tables are filled from it and from nothing else (FillKernels).
//
// "plain" is the per-sample code of every stage and names every entry. Each further level needs
// its instruction set on top of those of the levels before it, and brings the vector kernels on
// its line, which are laid over the table entry by entry, in this order, for each level the CPU
// flags allow; a stage that a level brings nothing for is left out of its line. Every host, test,
// benchmark and fuzzer that runs "every level" runs this list, and `--cpu` takes its names.
//
// A level's name is the suffix of its files (STAGE_LEVEL.cpp) and of its kernels (WarpRowAvx2),
// and its kernels are those its files define: the build checks both ways, on the objects
// themselves, that each level's line names exactly its own files' kernels (tests/isa), so that a
// kernel cannot be compiled and left out of its table, nor put on another level's line.
//
// A new instruction set: its flag in cpu.h and its detection in cpu.cpp, its line here, and its
// compiler flags in ZZ_ISA_RULES (the top-level CMakeLists.txt). A new kernel: its file, its
// declaration in the stage's header, and its name on its level's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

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
    Kernels own;     // the kernels this level lays over those below it; the rest stay empty
};

inline constexpr CpuLevel kCpuLevels[] = {
    {"plain",
     0,
     {
         .luma_row = ExtractLumaRowC,
         .merge_luma = MergeLumaRowC,
         .bump_row = BuildBumpRowC,
         .blur_row = BlurRowC,
         .blur_vertical = BlurVerticalC,
         .warp_row = WarpRowC,
         .video_luma8 = VideoLuma8C,
         .video_luma16 = VideoLuma16C,
         .video_apply8 = VideoApply8C,
         .video_apply16 = VideoApply16C,
         .picture_luma8 = PictureLuma8C,
         .picture_apply8 = PictureApply8C,
     }},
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

// Each level needs everything the one before it needs, and more, so that the levels a CPU mask
// allows are always the first few, and a level's kernels may call those of the levels below.
constexpr bool EachLevelBuildsOnTheOneBefore() {
    for (size_t i = 1; i < std::size(kCpuLevels); ++i) {
        const uint32_t below = kCpuLevels[i - 1].flags, flags = kCpuLevels[i].flags;
        if ((flags & below) != below || flags == below) return false;
    }
    return true;
}
static_assert(kCpuLevels[0].flags == 0, "the list begins with the plain code");
static_assert(EachLevelBuildsOnTheOneBefore(), "each level needs more than the one before");

// Whether this processor can run the level's kernels.
inline bool ProcessorHas(const CpuLevel& level) {
    return (DetectCpuFlags() & level.flags) == level.flags;
}

}  // namespace zz
