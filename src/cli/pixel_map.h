// Between the files' samples and the module's pixels. The module works on y from 0 (black) to
// 4096 (white) and cb, cr around 0 on the same scale (the full colour-difference swing is 4096).
// Going in, every sample is mapped with rounding; coming out, only the module's change is mapped
// back and added to the original sample, so whatever the module leaves alone is bit-identical.
// Rounding is always to the nearest, halves upward.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/photo_io.h"
#include "cli/y4m.h"
#include "embedded/embedded_host.h"
#include "pipeline/plan.h"

namespace zz::cli {

// floor(a / b) for b > 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// round(delta * span / 4096), halves upward: the change of one sample for a change of the
// module's value by delta, on a sample scale where span corresponds to 4096.
constexpr int64_t ScaleDelta(int64_t delta, int64_t span) {
    return (delta * span + 2048) >> 12;
}

// Photographs. Colour: y = round(4096 (299 R + 587 G + 114 B) / (1000 M)), and BT.601 colour
// differences cb = round(4096 (B - Y) / (1.772 M)), cr = round(4096 (R - Y) / (1.402 M)) with
// Y the exact weighted sum; grey: y = round(4096 G / M), cb = cr = 0. M = 2^bits - 1.
YcPixel PhotoPixelToHost(const uint16_t* pixel, int32_t channels, int32_t max);
HostImage PhotoToHost(const Photo& photo);
// The photograph with the module's changes: a colour channel becomes clamp(C + round(dC M / 4096),
// 0, M), dC the change of y, cb and cr taken back through the inverse BT.601 matrix; alpha and
// every unchanged pixel are copied.
Photo HostToPhoto(const Photo& before, const HostImage& result);

// Video samples: luma black K and span S are 16 and 219 times 2^(bits - 8) in limited range, 0
// and 2^bits - 1 in full range; chroma is centred on 128 times 2^(bits - 8) with span 224 times
// 2^(bits - 8) (limited) or 2^bits - 1 (full).
struct VideoScale {
    int32_t max = 255;
    int32_t black = 16;
    int32_t span = 219;
    int32_t chroma_centre = 128;
    int32_t chroma_span = 224;
};
VideoScale MakeVideoScale(int32_t bits, bool full_range);
// y = round((Y - K) 4096 / S); a sample above the depth's maximum counts as the maximum.
int32_t VideoLumaToHost(int32_t sample, const VideoScale& scale);
int32_t VideoChromaToHost(int32_t sample, const VideoScale& scale);

// Share k of n of a plane's rows, so that several threads can map one frame: the luma rows and,
// for the colour planes, the chroma rows are each split into n bands as the filter's stages split
// theirs.
struct RowShare {
    int32_t k = 0;
    int32_t n = 1;
    Band Of(int32_t rows) const { return TakeBand(k, n, rows); }
};

// One stream's mapping, with tables for the per-sample work. The module changes chroma only in
// range display; without it, chroma is neither mapped in (cb and cr are zero) nor looked at on the
// way back, and its planes pass through as they are.
class VideoMapper {
  public:
    VideoMapper(const Y4mHeader& header, bool with_chroma);

    const Y4mHeader& header() const { return header_; }
    const VideoScale& scale() const { return scale_; }

    // A frame (planes as read) into the module's image: y from luma, cb and cr from the chroma
    // sample that covers each pixel (zero for mono, or without chroma).
    // The rows of one share only, when share is given; shares of one frame may run concurrently.
    void ToHost(const uint8_t* frame, HostImage& image, RowShare share = {}) const;
    // The module's changes into the frame's planes, in place: a luma sample becomes
    // clamp(Y + round(dy S / 4096), 0, 2^bits - 1); a chroma sample takes the change of the pixel
    // at its top-left corner. Returns the sum of |dy| over the frame (over the share's rows).
    uint64_t FromHost(const HostImage& image, uint8_t* frame, RowShare share = {}) const;

  private:
    Y4mHeader header_;
    bool with_chroma_;
    VideoScale scale_;
    std::vector<int16_t> luma_;    // by sample value
    std::vector<int16_t> chroma_;  // by sample value
};

}  // namespace zz::cli
