// The comparison picture: before and after side by side, and under them the quarter of the
// picture where the filter changed most, enlarged twice (pixel for pixel), so the effect shows at
// a glance even on a large photograph.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/photo_io.h"
#include "cli/y4m.h"

namespace zz::cli {

struct Rgb8Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // three bytes per pixel, row after row
    // How to show the colours: the photograph's colour tags, its ICC profile when that is an RGB
    // one, and its code points and mastering display.
    ColourDescription colour;
};

// For display: 16-bit samples rounded to 8 bits, grey repeated, alpha laid over mid grey, turned
// upright as the EXIF orientation says, with the photograph's colour description.
Rgb8Image PhotoToRgb8(const Photo& photo);
// For display: a frame as read, through BT.601 with the stream's range, chroma by nearest sample.
Rgb8Image VideoFrameToRgb8(const Y4mHeader& header, const uint8_t* frame);

struct CropWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
// The window of half the width and height with the largest sum of |change| over the three
// channels; the centre one when nothing changed.
CropWindow FindMostChanged(const Rgb8Image& before, const Rgb8Image& after);

// Turned as an EXIF orientation (2 to 8) says a picture stored that way is shown.
Rgb8Image Orient(const Rgb8Image& image, int orientation);

// The comparison as an 8-bit RGB photograph, with the colour description of before,
// and the words "before" and "after" over their halves. Both images have the same size.
Photo ComposeComparison(const Rgb8Image& before, const Rgb8Image& after);

}  // namespace zz::cli
