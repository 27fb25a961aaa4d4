#include "runner/filter.h"

#include <algorithm>
#include <new>

#include "pipeline/cpu.h"
#include "runner/worker_pool.h"

namespace zz {

FilterSettings WithinRanges(const FilterSettings& settings) {
    FilterSettings held = settings;
    for (int32_t i = 0; i < kTrackCount; ++i)
        held.track[i] = std::clamp(settings.track[i], kTrackMinimums[i], kTrackMaximums[i]);
    return held;
}

Filter::Filter(const FilterOptions& options) noexcept
    : threads_(options.threads), weights_cubic_(kTrackDefaults[kTrackCubic]) {
    FillKernels(&kernels_, DetectCpuFlags() & options.cpu_mask);
    BuildWarpWeights(weights_cubic_, &weights_);
}

Filter::~Filter() = default;

WorkerPool* Filter::Workers() noexcept {
    if (pool_ != nullptr) return pool_.get();
    try {
        auto pool = std::make_unique<WorkerPool>(WorkersFor(threads_));
        band_change_ = std::make_unique<uint64_t[]>(static_cast<size_t>(pool->size()));
        pool_ = std::move(pool);
    } catch (...) {
        // No memory for the pool's records (a thread the system refuses only makes the pool
        // smaller): no workers this frame; the next one tries again.
        band_change_.reset();
    }
    return pool_.get();
}

void* Filter::PictureMemory(size_t bytes) noexcept {
    return picture_memory_.Reserve(bytes);
}

size_t Filter::kept_bytes() const noexcept {
    return streamer_.kept_bytes() + picture_memory_.bytes();
}

uint64_t Filter::blocks_taken() const noexcept {
    return streamer_.blocks_taken() + picture_memory_.blocks_taken();
}

FilterOutcome Filter::Prepare(int32_t width, int32_t height, const FilterSettings& in_force,
                              WorkRect* rect) noexcept {
    if (!SidesFit(width, height)) return FilterOutcome::kUnsupported;
    if (!WorkRectFor(width, height, in_force.track, rect)) return FilterOutcome::kMarginsTooLarge;
    if (in_force.range_display) streamer_.Skip();
    return FilterOutcome::kFiltered;
}

FilterOutcome Filter::Stream(const FilterSettings& in_force, const WorkRect& rect,
                             const StreamIo& io) noexcept {
    WorkerPool* pool = Workers();
    if (pool == nullptr) return FilterOutcome::kOutOfMemory;
    if (in_force.track[kTrackCubic] != weights_cubic_) {
        weights_cubic_ = in_force.track[kTrackCubic];
        BuildWarpWeights(weights_cubic_, &weights_);
    }
    const FramePlan plan = PlanFor(rect.width, rect.height, StrideFor(rect.width), in_force.track,
                                   &weights_, &kernels_);
    if (!streamer_.Run(*pool, plan, io)) return FilterOutcome::kOutOfMemory;
    return FilterOutcome::kFiltered;
}

FilterOutcome Filter::Run(Picture& picture) noexcept {
    if (!PictureLayoutKnown(picture)) return FilterOutcome::kUnsupported;
    const FilterSettings in_force = WithinRanges(settings);
    WorkRect rect;
    const FilterOutcome prepared = Prepare(picture.width, picture.height, in_force, &rect);
    if (prepared != FilterOutcome::kFiltered) return prepared;
    if (in_force.range_display) {
        InvertPictureRect(picture, rect);
        return FilterOutcome::kFiltered;
    }
    PictureRows rows{picture, rect, kernels_};
    return Stream(in_force, rect, rows.Io());
}

FilterOutcome Filter::Run(PlanarFrame& frame, uint64_t* luma_change) noexcept {
    const auto shift_known = [](int32_t shift) { return shift >= 0 && shift < 8; };
    if (frame.luma == nullptr || frame.bits < 8 || frame.bits > 16 ||
        (frame.cb == nullptr) != (frame.cr == nullptr) || !shift_known(frame.chroma_shift_x) ||
        !shift_known(frame.chroma_shift_y))
        return FilterOutcome::kUnsupported;
    const FilterSettings in_force = WithinRanges(settings);
    WorkRect rect;
    const FilterOutcome prepared = Prepare(frame.width, frame.height, in_force, &rect);
    if (prepared != FilterOutcome::kFiltered) return prepared;
    if (in_force.range_display) {
        const uint64_t change = InvertPlanarRect(frame, rect);
        if (luma_change != nullptr) *luma_change = change;
        return FilterOutcome::kFiltered;
    }
    // The workers first: the sums of the bands are made with them.
    WorkerPool* pool = Workers();
    if (pool == nullptr) return FilterOutcome::kOutOfMemory;
    const int32_t bands = pool->size();
    std::fill(band_change_.get(), band_change_.get() + bands, uint64_t{0});
    PlanarRows rows{frame, rect, kernels_, band_change_.get()};
    const FilterOutcome outcome = Stream(in_force, rect, rows.Io());
    if (luma_change != nullptr) {
        uint64_t total = 0;
        for (int32_t k = 0; k < bands; ++k)
            total += band_change_[k];
        *luma_change = total;
    }
    return outcome;
}

}  // namespace zz
