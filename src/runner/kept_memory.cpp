#include "runner/kept_memory.h"

#include <new>

namespace zz {

namespace {

// A cache line, so that no two bands' scratch rows share one; more than the engine's 16 bytes.
constexpr std::align_val_t kAlignment{64};

}  // namespace

void* KeptMemory::Reserve(size_t bytes) noexcept {
    if (bytes <= bytes_ && block_ != nullptr) {
        // Held is more than twice the need: one more frame of the run that gives it back.
        if (bytes < bytes_ / 2) {
            if (++smaller_frames_ < kFramesBeforeGivingBack) return block_;
        } else {
            smaller_frames_ = 0;
            return block_;
        }
    }
    // The old block goes first, so that the two are never held at once.
    Release();
    if (bytes == 0) return nullptr;
    void* p = ::operator new(bytes, kAlignment, std::nothrow);
    if (p == nullptr) return nullptr;
    block_ = p;
    bytes_ = bytes;
    ++blocks_taken_;
    return block_;
}

void KeptMemory::Release() noexcept {
    if (block_ != nullptr) ::operator delete(block_, kAlignment);
    block_ = nullptr;
    bytes_ = 0;
    smaller_frames_ = 0;
}

}  // namespace zz
