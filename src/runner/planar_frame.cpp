/*
 * Maps the luma rows of a planar video frame to the engine's scale and adds the engine's change
 * back, and inverts luma and chroma inside a rectangle for range display. Both paths take their
 * black, span and maximum from MakeVideoScale, by bit depth and range. In a streamed frame,
 * reached through PlanarRows::Io, each band adds its change to a slot of its own, so the bands
 * need no lock for it. Range display goes sample by sample through Inverted and returns the luma
 * total itself.
 */
#include "runner/planar_frame.h"

#include <algorithm>
#include <cstring>

#include "pipeline/range_display.h"

namespace zz {

namespace {

template <typename T>
T Load(const uint8_t* base, size_t index) {
    T value;
    // Copied rather than cast, so one template serves both sample sizes without asking for
    // alignment.
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void Store(uint8_t* base, size_t index, int64_t value) {
    const T v = static_cast<T>(value);
    std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

// Deep samples are 16-bit words, read in place: the frame's planes are aligned for them.
uint16_t* Samples16(uint8_t* plane) {
    return reinterpret_cast<uint16_t*>(plane);
}

// A sample on a scale of black (or centre) and span: its value on the filter's scale, that value
// inverted, and the sample that the change between them gives; *delta is the change.
int64_t Inverted(int64_t sample, int64_t max, int64_t zero, int64_t span,
                 int16_t (*invert)(int32_t), int64_t* delta) {
    const int64_t base = std::min(sample, max);
    // To the nearest step of the filter's scale: 8-bit limited luma 126 gives (8192 * 110 + 219) /
    // 438, floored to 2057.
    const int64_t v = FloorDiv(8192 * (base - zero) + span, 2 * span);
    *delta = invert(static_cast<int32_t>(v)) - v;
    // Returns the sample as it was read, not base, so a value that the inversion leaves alone is
    // stored back bit for bit.
    if (*delta == 0) return sample;
    // Back to sample steps, with 2048 added to round to nearest: a change of 1000 at span 219
    // gives (219000 + 2048) >> 12 = 53.
    return std::clamp<int64_t>(base + ((*delta * span + 2048) >> 12), 0, max);
}

template <typename T>
void InvertChroma(uint8_t* plane, const PlanarFrame& f, const WorkRect& rect, const VideoScale& s) {
    int64_t delta = 0;
    for (int32_t j = 0; j < f.chroma_height; ++j) {
        // The luma row this chroma row sits at decides whether it is inside. With a shift of 1 and
        // a rectangle from row 3, chroma row 1 sits at row 2 and stays, while chroma row 2 sits at
        // row 4 and is inverted.
        const int32_t r = j << f.chroma_shift_y;
        if (r < rect.top || r >= rect.top + rect.height) continue;
        for (int32_t i = 0; i < f.chroma_width; ++i) {
            const int32_t c = i << f.chroma_shift_x;
            if (c < rect.left || c >= rect.left + rect.width) continue;
            const size_t at = static_cast<size_t>(j) * f.chroma_width + i;
            Store<T>(plane, at,
                     Inverted(Load<T>(plane, at), s.max, s.chroma_centre, s.chroma_span,
                              InvertedChroma, &delta));
        }
    }
}

template <typename T>
uint64_t InvertPlanes(PlanarFrame& f, const WorkRect& rect) {
    const VideoScale s = MakeVideoScale(f.bits, f.full_range);
    uint64_t total = 0;
    int64_t delta = 0;
    for (int32_t r = rect.top; r < rect.top + rect.height; ++r) {
        const size_t row = static_cast<size_t>(r) * f.width;
        for (int32_t c = rect.left; c < rect.left + rect.width; ++c) {
            Store<T>(
                f.luma, row + c,
                Inverted(Load<T>(f.luma, row + c), s.max, s.black, s.span, InvertedLuma, &delta));
            // Magnitudes on the filter's scale, before conversion to sample steps, so rises and
            // falls do not cancel out.
            total += static_cast<uint64_t>(delta < 0 ? -delta : delta);
        }
    }
    if (f.cb != nullptr) InvertChroma<T>(f.cb, f, rect, s);
    if (f.cr != nullptr) InvertChroma<T>(f.cr, f, rect, s);
    return total;
}

// Where row r of the rectangle begins in the luma plane.
size_t Offset(const PlanarRows& h, int32_t r) {
    return static_cast<size_t>(h.rect.top + r) * static_cast<size_t>(h.frame.width) +
           static_cast<size_t>(h.rect.left);
}

LumaScale ScaleOf(const PlanarFrame& f) {
    return LumaScaleOf(MakeVideoScale(f.bits, f.full_range));
}

void LoadPlanarRows(void* self, const FramePlan& plan, int16_t* luma, int32_t first, int32_t last) {
    const PlanarRows& h = *static_cast<PlanarRows*>(self);
    const LumaScale scale = ScaleOf(h.frame);
    for (int32_t r = first; r <= last; ++r) {
        int16_t* dst = luma + r * plan.stride;
        if (h.frame.bits > 8) {
            h.kernels.video_luma16(dst, Samples16(h.frame.luma) + Offset(h, r), plan.width, scale);
        } else {
            h.kernels.video_luma8(dst, h.frame.luma + Offset(h, r), plan.width, scale);
        }
    }
}

void StorePlanarRow(void* self, int32_t k, int32_t r, const int16_t* warped,
                    const int16_t* original) {
    // The frame is filtered in place, so an unchanged row already holds its result and adds
    // nothing to the band's sum.
    if (warped == original) return;
    const PlanarRows& h = *static_cast<PlanarRows*>(self);
    const LumaScale scale = ScaleOf(h.frame);
    // Adds up over all rows of band k. Nothing here clears the slot, so the caller provides one
    // for each band, set to its starting value before the frame.
    h.change[k] += h.frame.bits > 8
                       ? h.kernels.video_apply16(Samples16(h.frame.luma) + Offset(h, r), warped,
                                                 original, h.rect.width, scale)
                       : h.kernels.video_apply8(h.frame.luma + Offset(h, r), warped, original,
                                                h.rect.width, scale);
}

}  // namespace

VideoScale MakeVideoScale(int32_t bits, bool full_range) {
    VideoScale s;
    // The shift needs at least 8 bits. At 10 bits the unit is 4, so limited range has black 64,
    // luma span 876 and chroma span 896, around a centre of 512.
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

StreamIo PlanarRows::Io() {
    return StreamIo{LoadPlanarRows, StorePlanarRow, this};
}

uint64_t InvertPlanarRect(PlanarFrame& frame, const WorkRect& rect) {
    // Depths of 9 to 16 bits share the word path and differ only in the scale made from
    // frame.bits.
    if (frame.bits > 8) return InvertPlanes<uint16_t>(frame, rect);
    return InvertPlanes<uint8_t>(frame, rect);
}

}  // namespace zz
