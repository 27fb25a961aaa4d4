/*
 * Inverts a rectangle of a planar frame in place, and derives black, centre and spans from bit
 * depth and range. InvertVideoRect picks the sample type by depth, and InvertPlanes walks luma and
 * then, unless the stream is mono, both chroma planes. Inverted adds the change to the old sample
 * instead of converting the new value back, so a zero change keeps the sample exactly.
 */
#include "cli/video_map.h"

#include <algorithm>
#include <cstring>

namespace zz::cli {

namespace {

template <typename T>
T Load(const uint8_t* base, size_t index) {
    T value;
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void Store(uint8_t* base, size_t index, int64_t value) {
    const T v = static_cast<T>(value);
    std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

// A sample on a scale of black (or centre) and span: its value on the filter's scale, the
// inverse of it, and the sample that the change between them gives; *delta is the change.
int64_t Inverted(int64_t sample, int64_t max, int64_t zero, int64_t span, int64_t flip,
                 int64_t* delta) {
    const int64_t base = std::min(sample, max);
    // Rounds 4096 * (base - zero) / span to the nearest, halves up. With zero 16 and span 219,
    // sample 16 gives 0; flip 4096 makes the change 4096, and the sample becomes 16 + 219 = 235.
    const int64_t v = FloorDiv(8192 * (base - zero) + span, 2 * span);
    *delta = static_cast<int16_t>(flip - v) - v;
    if (*delta == 0) return sample;
    // Samples beyond the nominal range need the clamp: in 8-bit limited luma, 255 has v 4470 and
    // change -4844, which lands on -4 and becomes 0.
    return std::clamp<int64_t>(base + ((*delta * span + 2048) >> 12), 0, max);
}

template <typename T>
uint64_t InvertPlanes(const Y4mHeader& h, uint8_t* frame, const WorkRect& rect) {
    const VideoScale s = MakeVideoScale(h.bits, h.full_range);
    uint64_t total = 0;
    int64_t delta = 0;
    for (int32_t r = rect.top; r < rect.top + rect.height; ++r) {
        const size_t row = static_cast<size_t>(r) * h.width;
        for (int32_t c = rect.left; c < rect.left + rect.width; ++c) {
            Store<T>(frame, row + c,
                     Inverted(Load<T>(frame, row + c), s.max, s.black, s.span, 4096, &delta));
            // Magnitudes, so that lightened and darkened pixels do not cancel out.
            total += static_cast<uint64_t>(delta < 0 ? -delta : delta);
        }
    }
    if (h.planes == 1) return total;
    const int32_t cw = PlaneWidth(h, 1);
    const int32_t ch = PlaneHeight(h, 1);
    uint8_t* plane = frame + PlaneBytes(h, 0);
    for (int32_t p = 1; p <= 2; ++p, plane += PlaneBytes(h, 1)) {
        for (int32_t j = 0; j < ch; ++j) {
            // In 4:2:0 with rect.top 3, chroma row 1 sits at luma row 2 and is skipped; row 2 sits
            // at 4 and is taken.
            const int32_t r = j << h.chroma_shift_y;
            if (r < rect.top || r >= rect.top + rect.height) continue;
            for (int32_t i = 0; i < cw; ++i) {
                const int32_t c = i << h.chroma_shift_x;
                if (c < rect.left || c >= rect.left + rect.width) continue;
                const size_t at = static_cast<size_t>(j) * cw + i;
                Store<T>(
                    plane, at,
                    Inverted(Load<T>(plane, at), s.max, s.chroma_centre, s.chroma_span, 0, &delta));
            }
        }
    }
    return total;
}

}  // namespace

VideoScale MakeVideoScale(int32_t bits, bool full_range) {
    VideoScale s;
    // 10 bits give unit 4: limited black 64, span 876, max 1023.
    const int32_t unit = 1 << (bits - 8);
    s.max = (1 << bits) - 1;
    if (full_range) {
        s.black = 0;
        s.span = s.max;
        s.chroma_span = s.max;
    } else {
        s.black = 16 * unit;
        s.span = 219 * unit;
        s.chroma_span = 224 * unit;
    }
    s.chroma_centre = 128 * unit;
    return s;
}

LumaScale LumaScaleOf(const VideoScale& scale) {
    return LumaScale{scale.max, scale.black, scale.span};
}

uint64_t InvertVideoRect(const Y4mHeader& header, uint8_t* frame, const WorkRect& rect) {
    if (header.bits > 8) return InvertPlanes<uint16_t>(header, frame, rect);
    return InvertPlanes<uint8_t>(header, frame, rect);
}

}  // namespace zz::cli
