// Range display: the processed rectangle shown inverted instead of processed, as the editor's
// filter inverts its pixels: y becomes white - y, cb and cr their negatives, each computed in 32
// bits and kept in its low 16 (two's-complement wrap-around), so that inverting twice restores
// every value, and a colour difference of -32768 stays as it is. The 32-bit module inverts its
// pixels with these; our own hosts invert their samples' (y, cb, cr) on the same scale and take
// the change back to the samples.
#pragma once

#include <cstdint>

#include "pipeline/yc_pixel.h"

namespace zz {

constexpr int16_t InvertedLuma(int32_t y) {
    return static_cast<int16_t>(kLumaWhite - y);
}

constexpr int16_t InvertedChroma(int32_t c) {
    return static_cast<int16_t>(-c);
}

}  // namespace zz
