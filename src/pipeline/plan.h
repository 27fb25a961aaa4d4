// What every stage of one frame is given: the frame plan, and the band rule that splits its rows
// or columns among workers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz {

struct Kernels;
struct WarpWeights;

// Built once per frame from the geometry and the settings, and handed to every range worker: the
// stages keep no state of their own, so any number of frames, each with its own plan, can be in
// flight in one process.
struct FramePlan {
    int32_t width = 0;   // of the processed rectangle
    int32_t height = 0;  // of the processed rectangle
    // Elements from one work-plane row to the next: a multiple of 8, so that with 16-byte aligned
    // planes every row begins on a 16-byte boundary.
    ptrdiff_t stride = 0;
    int32_t depth = 0;        // strength of the warp, 0..255
    int32_t cap = 0;          // cap on the edge strength, 16 times "bump": 0..4080
    int32_t blur_passes = 0;  // smoothing steps over the relief
    const WarpWeights* weights = nullptr;
    const Kernels* kernels = nullptr;
};

// Rows (or columns) first..last of worker k of n over `lines`; empty when last < first.
struct Band {
    int32_t first;
    int32_t last;
};

constexpr Band TakeBand(int32_t k, int32_t n, int32_t lines) {
    return Band{k * lines / n, (k + 1) * lines / n - 1};
}

// The plane stride for a width: rounded up to a multiple of 8 elements.
constexpr int32_t StrideFor(int32_t width) {
    return (width + 7) & ~7;
}

}  // namespace zz
