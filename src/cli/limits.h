// How large a picture or frame the command takes. The sides are bounded by the largest the filter
// takes (kMaxFrameSide, pipeline/plan.h); the pixel count by memory, with a cap the command line
// can raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/errors.h"
#include "pipeline/plan.h"

namespace zz::cli {

inline constexpr int64_t kMaxPixelsEver = int64_t{kMaxFrameSide} * kMaxFrameSide;
// 100 megapixels: more than nearly any camera takes, and what a machine of a few gigabytes can
// filter. A few bytes of header can announce a picture of gigabytes; this refuses it before any
// memory is taken for it.
inline constexpr int64_t kDefaultMaxPixels = 100'000'000;

// Throws FormatError when a picture (what: "picture" or "frame") has a side beyond kMaxFrameSide.
inline void CheckSides(std::string_view what, int64_t width, int64_t height) {
    if (width <= kMaxFrameSide && height <= kMaxFrameSide) return;
    throw FormatError(std::string(what) + " size " + std::to_string(width) + "x" +
                      std::to_string(height) + " is beyond the limit of " +
                      std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide));
}

// Throws FormatError, naming the size and the option that raises the cap, when a picture (what:
// "picture" or "frame") has more than max_pixels.
inline void CheckPixelCap(std::string_view what, int64_t width, int64_t height,
                          int64_t max_pixels) {
    const int64_t pixels = width * height;
    if (pixels <= max_pixels) return;
    throw FormatError(std::string(what) + " size " + std::to_string(width) + "x" +
                      std::to_string(height) + " is " + std::to_string(pixels) +
                      " pixels, over the limit of " + std::to_string(max_pixels) +
                      "; to go ahead, give --max-pixels " + std::to_string(pixels));
}

}  // namespace zz::cli
