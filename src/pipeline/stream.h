// A frame streamed through every stage in bands of rows, for hosts that own their threads.
//
// Two phases, with one barrier between them. First each band's luma comes into a shared luma
// plane (the host maps its own samples: StreamIo::load). Then each band computes its rows from
// that plane: the relief, every blur pass and the warp follow each other row by row, so that the
// relief's intermediate rows live in a few small rings that stay in the processor's caches, and
// each result row goes straight back to the host (StreamIo::store). A band reaches into its
// neighbours only by reading the shared luma plane, which nobody writes in the second phase; the
// relief rows it needs beyond its own (2 per blur pass and 1 for the warp, on each side) it
// computes again itself. So the result is that of the staged stages, bit for bit, for any number
// of bands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/plan.h"
#include "pipeline/settings.h"

namespace zz {

// The most blur passes a streamed frame takes (the settings' maximum); a plan with more is
// streamed with this many.
inline constexpr int32_t kMaxBlurPasses = kTrackMaximums[kTrackBlur];

struct StreamIo {
    // Luma rows first..last of the processed rectangle into the plane (plan.stride apart).
    void (*load)(void* host, const FramePlan& plan, int16_t* luma, int32_t first, int32_t last);
    // Row r of the result, for band k: warped[0..w-1]; original is the plane's row r. Rows the
    // filter leaves alone (the top and bottom ones, and all of a frame narrower or lower than
    // kMinWorkSide) come with warped == original.
    void (*store)(void* host, int32_t k, int32_t r, const int16_t* warped, const int16_t* original);
    void* host;
};

// Elements of scratch memory one band needs for this plan; the memory must be 16-byte aligned.
size_t StreamScratchElements(const FramePlan& plan);

// Phase one, band k of n: loads the band's rows.
void StreamLoad(const FramePlan& plan, const StreamIo& io, int16_t* luma, int32_t k, int32_t n);
// Phase two, band k of n: every result row of the band, in order, handed to io.store.
void StreamWarp(const FramePlan& plan, const StreamIo& io, const int16_t* luma, int16_t* scratch,
                int32_t k, int32_t n);

}  // namespace zz
