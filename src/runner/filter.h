// The filter as our own hosts run it: one record per filter a host keeps (the command's run, the
// AviUtl2 plugin's module, a frei0r plugin's instance), holding everything that lasts from frame
// to frame:
// - the workers, started on the first frame that needs them (a record that never filters starts
//   no thread) and stopped when the record goes;
// - the kernels of this processor, within a mask of levels;
// - the interpolation weights, built again when "cubic" changes;
// - the settings;
// - the memory kept for the next frame (KeptMemory), which follows the current frames' size and
//   is given back when the record goes.
//
// Nothing here throws: every failure is a result, and the picture is then as it came. Records are
// independent of one another (no state is shared between them but the SharedWorkers a host may
// give them), so a process may run several at once, each on its own thread. One record takes one
// call at a time: a host that may call into one record from several threads at once (MLT with its
// "threads" property on a frei0r instance) serialises those calls itself, together with its
// changes of the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pipeline/cubic_table.h"
#include "pipeline/kernels.h"
#include "pipeline/settings.h"
#include "runner/frame_streamer.h"
#include "runner/kept_memory.h"
#include "runner/picture.h"
#include "runner/planar_frame.h"

namespace zz {

class SharedWorkers;
class WorkerPool;

// Every track at its default (settings.h), range display off, until a host writes its own.
struct FilterSettings {
    constexpr FilterSettings() {
        for (int32_t i = 0; i < kTrackCount; ++i)
            track[i] = kTrackDefaults[i];
    }
    int32_t track[kTrackCount] = {};
    bool range_display = false;
};

// Each track held to its range (settings.h): what a record filters with, whatever a host wrote.
FilterSettings WithinRanges(const FilterSettings& settings);

struct FilterOptions {
    int32_t threads = 0;      // workers; 0 or less: one per processor
    uint32_t cpu_mask = ~0u;  // the processor levels (cpu.h flags) the kernels may use
    // Workers shared with other records (shared_workers.h), which then take the place of the
    // record's own (and `threads` is theirs): a frame runs on them when they are free, and on
    // the caller's thread alone when another record's frame has them. Must outlive the record.
    SharedWorkers* shared = nullptr;
};

enum class FilterOutcome {
    kFiltered,         // processed (or shown in range display)
    kMarginsTooLarge,  // the margins leave less than 4 x 4: the picture is as it was
    kUnsupported,      // a side below 1 or beyond kMaxFrameSide, or an unknown layout: as it was
    kOutOfMemory,      // memory or workers could not be had: the picture is as it was
};

class Filter {
  public:
    explicit Filter(const FilterOptions& options = {}) noexcept;
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // What the next frames are filtered with; any values, held to their ranges when used.
    FilterSettings settings;

    // Luma of the rectangle inside the margins processed as the editor's filter does it; or, in
    // range display, the rectangle inverted. Anything outside the rectangle, and alpha, is never
    // touched. A picture under 4 x 4 without margins goes through unchanged.
    FilterOutcome Run(Picture& picture) noexcept;
    // The same from `source`, a picture of the same layout, into `picture` (a host with separate
    // input and output buffers, such as a frei0r plugin's): `picture` becomes the result, a copy
    // of the source wherever the filter leaves it alone, and a whole copy whatever the outcome.
    // The source is copied as the filter reads it, so that no pass is spent on the copy alone.
    // `source` is the picture's own samples (in place) or does not overlap them; a layout the
    // adapters do not take copies nothing.
    FilterOutcome Run(const void* source, Picture& picture) noexcept;
    // The same on a planar frame's luma (range display inverts its chroma too). *luma_change,
    // when given, becomes the sum of the changes of luma on the filter's scale.
    FilterOutcome Run(PlanarFrame& frame, uint64_t* luma_change = nullptr) noexcept;

    // Memory of the record's own for a host that must copy its picture out before filtering it
    // (AviUtl2's get_image_data), kept like the planes: at least `bytes`, aligned to a cache
    // line, valid until the next call; null when it cannot be had.
    void* PictureMemory(size_t bytes) noexcept;

    // The record's own workers, started if they were not: for a host or a benchmark that runs
    // work of its own beside the frames on the same threads. Null when they cannot be had, and
    // for a record whose workers are shared.
    WorkerPool* Workers() noexcept;

    // The memory kept for the next frame, and how many blocks were taken for it so far.
    size_t kept_bytes() const noexcept;
    uint64_t blocks_taken() const noexcept;

  private:
    // The common part of both runs: the rectangle for the settings in force, and whether to go
    // on (kFiltered) or stop with that result.
    FilterOutcome Prepare(int32_t width, int32_t height, const FilterSettings& in_force,
                          WorkRect* rect) noexcept;
    // The streamed frame on these workers, with the weights for the settings' "cubic".
    FilterOutcome Stream(WorkerPool& pool, const FilterSettings& in_force, const WorkRect& rect,
                         const StreamIo& io) noexcept;

    // The workers of one frame (filter.cpp): the record's own, or the shared ones when they are
    // free, or else the caller alone; shared ones are given back when the frame ends.
    class FrameWorkers;

    int32_t threads_;
    SharedWorkers* shared_;
    std::unique_ptr<WorkerPool> pool_;         // the record's own; with shared_, the caller alone
    std::unique_ptr<uint64_t[]> band_change_;  // one sum per band, for the planar runs
    int32_t band_change_size_ = 0;
    FrameStreamer streamer_;
    KeptMemory picture_memory_;
    Kernels kernels_{};
    WarpWeights weights_;
    int32_t weights_cubic_;
};

}  // namespace zz
