// What every stage of one frame is given: the frame plan, the one way settings become one, and
// the band rule that splits its rows or columns among workers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/settings.h"

namespace zz {

struct Kernels;
struct WarpWeights;

// Made by PlanFor from the geometry and the settings and handed to every range worker: the stages
// keep no state of their own, so any number of frames, each with its own plan, can be in flight
// in one process. Our own hosts make one per frame; the 32-bit module makes one in every thread
// body of every stage, from the settings it reads there.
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

// The plan of a width x height rectangle whose planes have `stride` elements a row, with what
// the stages take of the settings (track values, in the order of settings.h: "depth", "bump"
// times 16 as the cap, "blur" as the passes), the weights for its "cubic" and the kernels. The one
// place settings become a plan, for every host. A null track gives the plan of the stages that
// take no setting: no depth, no cap, no passes.
constexpr FramePlan PlanFor(int32_t width, int32_t height, ptrdiff_t stride, const int32_t* track,
                            const WarpWeights* weights, const Kernels* kernels) {
    FramePlan plan;
    plan.width = width;
    plan.height = height;
    plan.stride = stride;
    if (track != nullptr) {
        plan.depth = track[kTrackDepth];
        plan.cap = track[kTrackBump] << 4;
        plan.blur_passes = track[kTrackBlur];
    }
    plan.weights = weights;
    plan.kernels = kernels;
    return plan;
}

// The largest side of a frame our own hosts hand the engine: as far as it is tested, and what
// every camera and video format stays within.
inline constexpr int32_t kMaxFrameSide = 16384;

constexpr bool SidesFit(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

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
