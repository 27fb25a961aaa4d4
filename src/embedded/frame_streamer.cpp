/*
 * Runs a frame through the engine in two passes over the pool, first loading luma, then warping
 * it. Both passes share one Job, which lends the workers the plan, the luma plane and a scratch
 * area cut into one slice per band.
 */
#include "embedded/frame_streamer.h"

#include <new>

namespace zz {

namespace {

// Cache lines, so that no two bands' scratch rows share one.
constexpr std::align_val_t kAlignment{64};
constexpr size_t kAlignElements = 64 / sizeof(int16_t);

struct Job {
    const FramePlan* plan;
    const StreamIo* io;
    int16_t* luma;
    int16_t* scratch;
    size_t scratch_per_band;
};

void ZZ_CDECL LoadBand(int32_t k, int32_t n, void* job, void*) {
    const Job& j = *static_cast<Job*>(job);
    StreamLoad(*j.plan, *j.io, j.luma, k, n);
}

void ZZ_CDECL WarpBand(int32_t k, int32_t n, void* job, void*) {
    const Job& j = *static_cast<Job*>(job);
    StreamWarp(*j.plan, *j.io, j.luma, j.scratch + static_cast<size_t>(k) * j.scratch_per_band, k,
               n);
}

}  // namespace

void FrameStreamer::AlignedFree::operator()(int16_t* p) const {
    ::operator delete[](p, kAlignment);
}

bool FrameStreamer::Reserve(Buffer& buffer, size_t& have, size_t elements) {
    if (elements <= have && buffer) return true;
    // The old buffer goes first, so both are never held at once. If the allocation then fails, the
    // size stays 0 and the next call tries again.
    buffer.reset();
    have = 0;
    void* p =
        ::operator new[](sizeof(int16_t) * (elements ? elements : 1), kAlignment, std::nothrow);
    if (p == nullptr) return false;
    buffer.reset(static_cast<int16_t*>(p));
    have = elements;
    return true;
}

bool FrameStreamer::Run(const FramePlan& plan, const StreamIo& io) {
    const int32_t n = pool_.size();
    // Rounded up to whole cache lines of 32 elements: 33 become 64.
    const size_t per_band =
        (StreamScratchElements(plan) + kAlignElements - 1) / kAlignElements * kAlignElements;
    const size_t luma = static_cast<size_t>(plan.stride) * static_cast<size_t>(plan.height);
    if (!Reserve(luma_, luma_elements_, luma) ||
        !Reserve(scratch_, scratch_elements_, per_band * static_cast<size_t>(n)))
        return false;
    Job job{&plan, &io, luma_.get(), scratch_.get(), per_band};
    // Returns only when every band is loaded, so warping may read luma rows that another band
    // wrote. The same wait lets the job live on this stack.
    pool_.Run(LoadBand, &job, nullptr);
    pool_.Run(WarpBand, &job, nullptr);
    return true;
}

}  // namespace zz
