/*
 * Takes one frame from a host's buffers to its result. Both kinds of run clamp the settings into a
 * local copy, let Prepare settle the work rectangle or stop early, and then either invert that
 * rectangle or hand row adapters to Stream, which runs the streamer under a plan. Workers are held
 * by a scoped FrameWorkers, so that each return path gives shared ones back. Kernels, weights,
 * pools and buffers stay in the record between frames, which is why calls on one record must not
 * overlap.
 */
#include "runner/filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pipeline/cpu.h"
#include "runner/shared_workers.h"
#include "runner/worker_pool.h"

namespace zz {

// Starts from a full copy, so range_display passes through as it is and only the tracks are
// clamped.
FilterSettings WithinRanges(const FilterSettings& settings) {
    FilterSettings held = settings;
    for (int32_t i = 0; i < kTrackCount; ++i)
        held.track[i] = std::clamp(settings.track[i], kTrackMinimums[i], kTrackMaximums[i]);
    return held;
}

class Filter::FrameWorkers {
  public:
    explicit FrameWorkers(Filter& filter) noexcept : filter_(filter) {
        if (filter.shared_ == nullptr) {
            pool_ = filter.Workers();
            return;
        }
        pool_ = filter.shared_->TryTake();
        if (pool_ != nullptr) {
            shared_ = true;
            return;
        }
        // Another record's frame has the shared workers: this one runs on its caller's thread
        // (a pool of one starts no thread), beside them rather than after them.
        if (filter.pool_ == nullptr) {
            // The constructor is noexcept, so an exception leaving it would end the process.
            // Swallowed here, it leaves pool_ null, which Run tests through pool(), and a later
            // frame tries again.
            try {
                filter.pool_ = std::make_unique<WorkerPool>(1);
            } catch (...) {
            }
        }
        pool_ = filter.pool_.get();
    }
    ~FrameWorkers() {
        // The flag is set only when TryTake succeeded. The record's own pool, including the
        // fallback of one, must not be handed to Give.
        if (shared_) filter_.shared_->Give();
    }
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;

    // Null when no workers can be had.
    WorkerPool* pool() const { return pool_; }

  private:
    Filter& filter_;
    WorkerPool* pool_ = nullptr;
    bool shared_ = false;
};

Filter::Filter(const FilterOptions& options) noexcept
    : threads_(options.threads),
      shared_(options.shared),
      weights_cubic_(kTrackDefaults[kTrackCubic]) {
    // The weights are built for the value already in weights_cubic_, so the pair agrees from the
    // start and Stream can trust its comparison on the first frame.
    FillKernels(&kernels_, DetectCpuFlags() & options.cpu_mask);
    BuildWarpWeights(weights_cubic_, &weights_);
}

Filter::~Filter() = default;

WorkerPool* Filter::Workers() noexcept {
    // This test comes first because a sharing record may also own a pool_, the fallback of one,
    // which is not to be passed out as its workers.
    if (shared_ != nullptr) return nullptr;
    if (pool_ != nullptr) return pool_.get();
    try {
        pool_ = std::make_unique<WorkerPool>(WorkersFor(threads_));
    } catch (...) {
        // No memory for the pool's records (a thread the system refuses only makes the pool
        // smaller): no workers this frame; the next one tries again.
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
    // The sides are checked before the rectangle is worked out from them. Callers may read *rect
    // only after kFiltered.
    if (!SidesFit(width, height)) return FilterOutcome::kUnsupported;
    if (!WorkRectFor(width, height, in_force.track, rect)) return FilterOutcome::kMarginsTooLarge;
    // A range display frame never reaches Stream, so the streamer is told here that it is passed
    // over.
    if (in_force.range_display) streamer_.Skip();
    return FilterOutcome::kFiltered;
}

FilterOutcome Filter::Stream(WorkerPool& pool, const FilterSettings& in_force, const WorkRect& rect,
                             const StreamIo& io) noexcept {
    // Must come before the plan is made and run, since the plan is given the address of weights_
    // and not a table for one "cubic".
    if (in_force.track[kTrackCubic] != weights_cubic_) {
        weights_cubic_ = in_force.track[kTrackCubic];
        BuildWarpWeights(weights_cubic_, &weights_);
    }
    const FramePlan plan = PlanFor(rect.width, rect.height, StrideFor(rect.width), in_force.track,
                                   &weights_, &kernels_);
    if (!streamer_.Run(pool, plan, io)) return FilterOutcome::kOutOfMemory;
    return FilterOutcome::kFiltered;
}

FilterOutcome Filter::Run(Picture& picture) noexcept {
    return Run(picture.samples, picture);
}

namespace {

// Rows first..last of a source, whole, into a picture of its layout (none when they are one).
void CopyRows(const void* source, Picture& picture, int32_t first, int32_t last) {
    // The empty range matters: with rect.top 0 the rows above are 0..-1, and nothing is copied. A
    // range further reversed would turn into a huge size_t count. The offsets are multiplied as
    // size_t so that large pictures do not overflow 32 bits.
    if (source == picture.samples || first > last) return;
    const size_t row = PictureRowBytes(picture);
    std::memcpy(static_cast<uint8_t*>(picture.samples) + static_cast<size_t>(first) * row,
                static_cast<const uint8_t*>(source) + static_cast<size_t>(first) * row,
                static_cast<size_t>(last - first + 1) * row);
}

// Range display on the workers: each takes a band of the rectangle's rows, copies them from the
// source and inverts them.
struct InvertJob {
    const void* source;
    Picture* picture;
    WorkRect rect;
};

// Band rows count from the top of the rectangle, so with rect.top 10 a band 5..9 covers picture
// rows 15..19. Whole rows are copied before the inversion, which brings over the columns beside
// the rectangle too; copying afterwards would undo the inversion. Called with k 0 and n 1, it
// serves as the path without workers.
void InvertBand(int32_t k, int32_t n, void* job, void*) {
    const InvertJob& j = *static_cast<const InvertJob*>(job);
    const Band band = TakeBand(k, n, j.rect.height);
    if (band.last < band.first) return;
    CopyRows(j.source, *j.picture, j.rect.top + band.first, j.rect.top + band.last);
    WorkRect part = j.rect;
    part.top += band.first;
    part.height = band.last - band.first + 1;
    InvertPictureRect(*j.picture, part);
}

}  // namespace

FilterOutcome Filter::Run(const void* source, Picture& picture) noexcept {
    if (!PictureLayoutKnown(picture) || source == nullptr) return FilterOutcome::kUnsupported;
    const auto unchanged = [&](FilterOutcome outcome) {
        // Prepare also rejects impossible sizes, and those outcomes come through here, so negative
        // sides must not reach the row arithmetic. A height of 0 gives the range 0..-1 and copies
        // nothing.
        if (picture.width >= 0 && picture.height >= 0)
            CopyRows(source, picture, 0, picture.height - 1);
        return outcome;
    };
    const FilterSettings in_force = WithinRanges(settings);
    WorkRect rect;
    const FilterOutcome prepared = Prepare(picture.width, picture.height, in_force, &rect);
    if (prepared != FilterOutcome::kFiltered) return unchanged(prepared);
    const FrameWorkers workers(*this);
    // Range display goes on without workers, on the caller alone; the filter does not.
    if (workers.pool() == nullptr && !in_force.range_display)
        return unchanged(FilterOutcome::kOutOfMemory);
    // The rows of the rectangle come with the work on them, those above and below it here.
    CopyRows(source, picture, 0, rect.top - 1);
    // With height 100, rect.top 10 and rect.height 80, rows 0..9 and 90..99 are copied here, and
    // 10..89 are left to the bands or the stream.
    CopyRows(source, picture, rect.top + rect.height, picture.height - 1);
    if (in_force.range_display) {
        InvertJob job{source, &picture, rect};
        if (workers.pool() != nullptr)
            workers.pool()->Run(InvertBand, &job, nullptr);
        else
            InvertBand(0, 1, &job, nullptr);
        return FilterOutcome::kFiltered;
    }
    // For a run in place the adapter gets null instead of the picture's own address.
    PictureRows rows{picture, rect, kernels_, source != picture.samples ? source : nullptr};
    const FilterOutcome outcome = Stream(*workers.pool(), in_force, rect, rows.Io());
    // A stream that fails has loaded nothing.
    return outcome == FilterOutcome::kFiltered ? outcome : unchanged(outcome);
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
    // Handled before any workers are taken, so this display runs on the caller and cannot fail for
    // want of a pool.
    if (in_force.range_display) {
        const uint64_t change = InvertPlanarRect(frame, rect);
        if (luma_change != nullptr) *luma_change = change;
        return FilterOutcome::kFiltered;
    }
    // The workers first: one sum per band they make.
    const FrameWorkers workers(*this);
    if (workers.pool() == nullptr) return FilterOutcome::kOutOfMemory;
    const int32_t bands = workers.pool()->size();
    // The array only grows, because the pool can differ between frames: shared workers one time,
    // the caller alone the next. After a failed allocation the size returns to 0; a stale size
    // would let a later frame skip this branch and use a null array.
    if (bands > band_change_size_) {
        band_change_.reset(new (std::nothrow) uint64_t[static_cast<size_t>(bands)]);
        band_change_size_ = band_change_ != nullptr ? bands : 0;
        if (band_change_ == nullptr) return FilterOutcome::kOutOfMemory;
    }
    // Clears the sums left by the previous frame. Entries past this frame's bands may stay stale,
    // as the total below reads only the first `bands`.
    std::fill(band_change_.get(), band_change_.get() + bands, uint64_t{0});
    PlanarRows rows{frame, rect, kernels_, band_change_.get()};
    const FilterOutcome outcome = Stream(*workers.pool(), in_force, rect, rows.Io());
    // Summed once Stream has returned, whatever its outcome. The earlier error returns leave the
    // caller's value unwritten.
    if (luma_change != nullptr) {
        uint64_t total = 0;
        for (int32_t k = 0; k < bands; ++k)
            total += band_change_[k];
        *luma_change = total;
    }
    return outcome;
}

}  // namespace zz
