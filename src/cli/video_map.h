// Between a YUV4MPEG2 frame's samples and the filter's scale, where luma runs from 0 (black) to
// 4096 (white) and the colour differences around 0 with a full swing of 4096. The filter's luma
// goes in and out through the engine's sample rows (pipeline/sample_map.h); this holds the
// stream's scales, and range display, which changes chroma too.
#pragma once

#include <cstdint>

#include "cli/y4m.h"
#include "pipeline/sample_map.h"
#include "pipeline/settings.h"

namespace zz::cli {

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

// Range display, in place: inside the rectangle, y becomes 4096 - y and cb and cr their
// negatives (in 16 bits, as the editor's filter inverts its pixels), each change taken back to
// the samples as for filtered luma; a chroma sample takes the change of the pixel at its top-left
// corner. Everything else, alpha included, stays as it is. Returns the sum of the changes of y.
uint64_t InvertVideoRect(const Y4mHeader& header, uint8_t* frame, const WorkRect& rect);

}  // namespace zz::cli
