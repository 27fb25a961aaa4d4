/*
 * Runs one frame as two dispatches over the pool: every band's luma is loaded first, then the warp
 * works from the finished plane. Both passes share one Job on the caller's stack, which is sound
 * because the pool's Run returns only once every index is done. Memory is reserved before the
 * first dispatch, so a failed reservation leaves the picture untouched.
 */
#include "runner/frame_streamer.h"

#include "runner/worker_pool.h"

namespace zz {

namespace {

// Each band's scratch rows begin on a cache line of their own.
constexpr size_t kAlignElements = 64 / sizeof(int16_t);

struct Job {
    const FramePlan* plan;
    const StreamIo* io;
    int16_t* luma;
    int16_t* scratch;
    size_t scratch_per_band;
};

void LoadBand(int32_t k, int32_t n, void* job, void*) {
    const Job& j = *static_cast<Job*>(job);
    StreamLoad(*j.plan, *j.io, j.luma, k, n);
}

void WarpBand(int32_t k, int32_t n, void* job, void*) {
    const Job& j = *static_cast<Job*>(job);
    StreamWarp(*j.plan, *j.io, j.luma, j.scratch + static_cast<size_t>(k) * j.scratch_per_band, k,
               n);
}

}  // namespace

bool FrameStreamer::Run(WorkerPool& pool, const FramePlan& plan, const StreamIo& io) {
    const int32_t n = pool.size();
    // Rounded up to whole cache lines: with 32 elements to a line, a need of 33 becomes 64.
    const size_t per_band =
        (StreamScratchElements(plan) + kAlignElements - 1) / kAlignElements * kAlignElements;
    const size_t luma = static_cast<size_t>(plan.stride) * static_cast<size_t>(plan.height);
    // Never a request of nothing, which would give no block.
    auto* luma_plane = static_cast<int16_t*>(luma_.Reserve(sizeof(int16_t) * (luma ? luma : 1)));
    auto* scratch = static_cast<int16_t*>(
        scratch_.Reserve(sizeof(int16_t) * (per_band ? per_band : 1) * static_cast<size_t>(n)));
    if (luma_plane == nullptr || scratch == nullptr) return false;
    Job job{&plan, &io, luma_plane, scratch, per_band};
    pool.Run(LoadBand, &job, nullptr);
    pool.Run(WarpBand, &job, nullptr);
    return true;
}

void FrameStreamer::Skip() {
    // A need of 0 is below half of any block held, so the fourth small frame in a row releases it.
    luma_.Reserve(0);
    scratch_.Reserve(0);
}

}  // namespace zz
