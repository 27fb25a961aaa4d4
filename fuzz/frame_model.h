// The whole filter once more, written the slow and obvious way: one sample at a time, wide
// integers, no bands, no planes with a stride, no vectors. The frame fuzzer holds the module's
// plain path against it, so a fault that the plain and the vector code share still shows.
#pragma once

#include <cstdint>
#include <vector>

#include "host/records.h"

namespace zz::fuzz {

// A frame as w x h pixels, row after row, without pitch.
struct DenseImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<YcPixel> pixels;
    YcPixel& at(int32_t c, int32_t r) { return pixels[static_cast<size_t>(r) * width + c]; }
    const YcPixel& at(int32_t c, int32_t r) const {
        return pixels[static_cast<size_t>(r) * width + c];
    }
};

struct ModelResult {
    int32_t returned = 0;
    // False for a frame under 4 x 4 without margins outside range display: what happens to it is
    // the module's own choice, so only its agreement across paths and its guards are checked.
    bool content_defined = true;
    DenseImage image;
};

// The result ProcessFrame must give for this frame (w x h, no pitch) and these settings.
ModelResult ModelFrame(const DenseImage& in, const int32_t track[kTrackCount],
                       int32_t range_display);

}  // namespace zz::fuzz
