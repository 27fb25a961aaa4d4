// Memory a filter keeps from one frame to the next (the luma plane, the bands' scratch rows, a
// host's copy of its picture), which follows what the current frames need:
// - a stream of one size takes its memory once, on its first frame, and never again;
// - a larger frame takes a block of its own size at once;
// - after a run of smaller frames that need less than half of what is held, the block is given
//   back and one of the current size taken instead. An editor that filtered one huge object, or a
//   stream that shrank, does not keep the memory of the largest frame for the rest of the session,
//   while sizes that alternate within a factor of two never reallocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz {

class KeptMemory {
  public:
    // Frames in a row that need less than half of what is held before it is given back.
    static constexpr int32_t kFramesBeforeGivingBack = 4;

    KeptMemory() = default;
    ~KeptMemory() { Release(); }
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;

    // One frame's need: a block of at least `bytes`, aligned to a cache line, that keeps its
    // contents only while the block stays. Null when a new block was needed and cannot be had;
    // then nothing is held. A need of 0 (a frame that needs none of it) takes nothing, may give
    // null, and counts as a smaller frame.
    void* Reserve(size_t bytes) noexcept;

    // Gives the block back now.
    void Release() noexcept;

    size_t bytes() const noexcept { return bytes_; }
    // Blocks taken so far: how a test sees that a steady size does not reallocate.
    uint64_t blocks_taken() const noexcept { return blocks_taken_; }

  private:
    void* block_ = nullptr;
    size_t bytes_ = 0;
    int32_t smaller_frames_ = 0;
    uint64_t blocks_taken_ = 0;
};

}  // namespace zz
