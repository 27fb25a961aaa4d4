// Frames through the engine on a pool of workers, for the hosts of our own (the command and the
// AviUtl2 plugin): the luma plane and every band's scratch rows are kept from one frame to the
// next while the size stays, so that a stream obtains its memory once, on its first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "embedded/worker_pool.h"
#include "pipeline/plan.h"
#include "pipeline/stream.h"

namespace zz {

class FrameStreamer {
  public:
    explicit FrameStreamer(WorkerPool& pool) : pool_(pool) {}

    // One frame: every band's rows loaded, then relief, blur and warp of every band, each on
    // the pool's workers, with one wait between. False, with nothing loaded or stored, when the
    // memory for a new size cannot be had.
    bool Run(const FramePlan& plan, const StreamIo& io);

    WorkerPool& pool() const { return pool_; }
    int32_t bands() const { return pool_.size(); }

  private:
    struct AlignedFree {
        void operator()(int16_t* p) const;
    };
    using Buffer = std::unique_ptr<int16_t[], AlignedFree>;
    // At least `elements`, keeping what there is when it is large enough.
    static bool Reserve(Buffer& buffer, size_t& have, size_t elements);

    WorkerPool& pool_;
    Buffer luma_;
    size_t luma_elements_ = 0;
    Buffer scratch_;
    size_t scratch_elements_ = 0;
};

}  // namespace zz
