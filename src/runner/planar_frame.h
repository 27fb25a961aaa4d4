// The filter on a planar frame of video, in place: its luma plane mapped into the engine and the
// change mapped back, or, in range display, every plane inverted inside the rectangle. On the
// filter's scale luma runs from 0 (black) to 4096 (white) and the colour differences around 0 with
// a full swing of 4096; the luma goes in and out through the engine's sample rows
// (pipeline/sample_map.h), and this holds the frame's scales and its range display, which changes
// chroma too. The command's YUV4MPEG2 frames come through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/kernels.h"
#include "pipeline/plan.h"
#include "pipeline/sample_map.h"
#include "pipeline/settings.h"
#include "pipeline/stream.h"

namespace zz {

// Luma black K and span S are 16 and 219 times 2^(bits - 8) in limited range, 0 and 2^bits - 1
// in full range; chroma is centred on 128 times 2^(bits - 8) with span 224 times 2^(bits - 8)
// (limited) or 2^bits - 1 (full).
struct VideoScale {
    int32_t max = 255;
    int32_t black = 16;
    int32_t span = 219;
    int32_t chroma_centre = 128;
    int32_t chroma_span = 224;
};
VideoScale MakeVideoScale(int32_t bits, bool full_range);
LumaScale LumaScaleOf(const VideoScale& scale);

// A frame's planes, each row after row with no padding: 8-bit samples, or for 9 to 16 bits
// 16-bit words in host order (their bits above the depth clear), aligned for them. Any plane
// besides these (alpha) is never touched.
struct PlanarFrame {
    uint8_t* luma = nullptr;  // width x height
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;  // 8 to 16
    bool full_range = false;
    // Null for a frame without colour; otherwise chroma_width x chroma_height each, sample (i, j)
    // sitting at the pixel (i << chroma_shift_x, j << chroma_shift_y).
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    int32_t chroma_shift_x = 0;
    int32_t chroma_shift_y = 0;
};

// The engine's host for the rectangle of a frame: luma rows from the luma plane, the change of
// each result row back into it. Band k adds the sum of its |change| to change[k].
struct PlanarRows {
    PlanarFrame& frame;
    WorkRect rect;
    const Kernels& kernels;
    uint64_t* change;

    // The streamed frame's rows of this frame, for as long as this lives.
    StreamIo Io();
};

// Range display, in place: inside the rectangle, (y, cb, cr) inverted as range_display.h has it,
// each change taken back to the samples as for filtered luma; a chroma sample takes the change
// of the pixel at its top-left corner. Everything else stays as it is. Returns the sum of the
// changes of y.
uint64_t InvertPlanarRect(PlanarFrame& frame, const WorkRect& rect);

}  // namespace zz
