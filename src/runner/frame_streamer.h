// Frames through the engine on a pool of workers, for our own hosts: the luma plane and every
// band's scratch rows are kept from one frame to the next (KeptMemory), so that a stream obtains
// its memory once, on its first frame, and a stream that shrinks gives back what it no longer
// needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/plan.h"
#include "pipeline/stream.h"
#include "runner/kept_memory.h"

namespace zz {

class WorkerPool;

class FrameStreamer {
  public:
    // One frame in pool.size() bands: every band's rows loaded, then relief, blur and warp of
    // every band, each on the pool's workers, with one wait between. False, with nothing loaded
    // or stored, when the memory for a new size cannot be had.
    bool Run(WorkerPool& pool, const FramePlan& plan, const StreamIo& io);

    // A frame that needs no planes (range display): it counts towards giving them back.
    void Skip();

    size_t kept_bytes() const { return luma_.bytes() + scratch_.bytes(); }
    uint64_t blocks_taken() const { return luma_.blocks_taken() + scratch_.blocks_taken(); }

  private:
    KeptMemory luma_;
    KeptMemory scratch_;
};

}  // namespace zz
