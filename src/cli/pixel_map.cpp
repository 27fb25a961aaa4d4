/*
 * Converts photographs and y4m frames into the module's y, cb, cr pixels and carries its changes
 * back into the original samples. Both ways back find what the original sample mapped to, take the
 * difference from the module's result, scale it to the sample range and add it, so rounding on the
 * way in cannot alter an untouched sample. Photographs go pixel by pixel through exact integer
 * fractions; video goes through two tables that VideoMapper fills once and both directions read.
 * Templates on the sample type handle one-byte and two-byte planes, one share of rows at a time.
 */
#include "cli/pixel_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zz::cli {

static_assert(std::endian::native == std::endian::little,
              "deep y4m samples are little-endian words, read in place");

namespace {

// Copied rather than read through a cast pointer, because a byte buffer promises no alignment for
// two-byte samples; index counts samples, not bytes.
template <typename T>
T Load(const uint8_t* base, size_t index) {
    T value;
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}

// Narrows without a check, so the value must already fit T: the callers clamp it or pass the
// sample unchanged.
template <typename T>
void Store(uint8_t* base, size_t index, int32_t value) {
    const T v = static_cast<T>(value);
    std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

int32_t Clamp(int64_t value, int32_t max) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, max));
}

// One row of luma into the image, with the chroma of the row already mapped (per chroma sample).
template <typename T, int kShiftX>
void ToHostRow(const uint8_t* y_row, const int16_t* luma, const int16_t* cb, const int16_t* cr,
               int32_t width, YcPixel* out) {
    // With a shift of 1, columns 0 and 1 take chroma sample 0, columns 2 and 3 take sample 1.
    for (int32_t c = 0; c < width; ++c)
        out[c] = YcPixel{luma[Load<T>(y_row, c)], cb[c >> kShiftX], cr[c >> kShiftX]};
}

template <typename T>
void ToHostPlanes(const Y4mHeader& h, bool with_chroma, const std::vector<int16_t>& luma,
                  const std::vector<int16_t>& chroma, const uint8_t* frame, HostImage& image,
                  RowShare share) {
    const uint8_t* y_plane = frame;
    const uint8_t* cb_plane = frame + PlaneBytes(h, 0);
    const uint8_t* cr_plane = cb_plane + PlaneBytes(h, 1);
    with_chroma = with_chroma && h.planes > 1;
    // Without chroma the rows of zeros are read at the unshifted column, so they need the full
    // luma width.
    const int32_t cw = with_chroma ? PlaneWidth(h, 1) : h.width;
    // Without chroma both colour differences are zero; with it, one chroma row is mapped once
    // for all the luma rows it covers.
    std::vector<int16_t> cb(static_cast<size_t>(cw), 0);
    std::vector<int16_t> cr(static_cast<size_t>(cw), 0);
    // No chroma row is -1, so a share maps its first one even when it starts inside a group: from
    // luma row 5 with a vertical shift of 1, that is row 2.
    int32_t mapped_row = -1;
    const Band rows = share.Of(h.height);
    for (int32_t r = rows.first; r <= rows.last; ++r) {
        const int32_t j = r >> h.chroma_shift_y;
        if (with_chroma && j != mapped_row) {
            const size_t base = static_cast<size_t>(j) * cw;
            for (int32_t i = 0; i < cw; ++i) {
                cb[i] = chroma[Load<T>(cb_plane, base + i)];
                cr[i] = chroma[Load<T>(cr_plane, base + i)];
            }
            mapped_row = j;
        }
        const uint8_t* y_row = y_plane + static_cast<size_t>(r) * h.width * sizeof(T);
        YcPixel* out = &image.at(0, r);
        const int32_t shift = with_chroma ? h.chroma_shift_x : 0;
        if (shift == 0) {
            ToHostRow<T, 0>(y_row, luma.data(), cb.data(), cr.data(), h.width, out);
        } else if (shift == 1) {
            ToHostRow<T, 1>(y_row, luma.data(), cb.data(), cr.data(), h.width, out);
        } else {
            ToHostRow<T, 2>(y_row, luma.data(), cb.data(), cr.data(), h.width, out);
        }
    }
}

template <typename T>
uint64_t FromHostPlanes(const Y4mHeader& h, bool with_chroma, const VideoScale& s,
                        const std::vector<int16_t>& luma, const std::vector<int16_t>& chroma,
                        const HostImage& image, uint8_t* frame, RowShare share) {
    // Sums luma changes only, in the module's units before they are scaled to samples.
    uint64_t total = 0;
    uint8_t* y_plane = frame;
    const Band rows = share.Of(h.height);
    for (int32_t r = rows.first; r <= rows.last; ++r) {
        const YcPixel* px = &image.at(0, r);
        const size_t row = static_cast<size_t>(r) * h.width;
        // Most samples change, so no branch: an unchanged one is written back as it was.
        // Changes beyond 32767 take any sample past either end, so they can be capped there, and
        // then the product with the span stays within 32 bits.
        for (int32_t c = 0; c < h.width; ++c) {
            const T sample = Load<T>(y_plane, row + c);
            // The table holds what ToHost gave the module for this sample, so an untouched pixel
            // yields exactly 0.
            const int32_t delta = std::clamp(px[c].y - luma[sample], -32768, 32767);
            total += static_cast<uint32_t>(delta < 0 ? -delta : delta);
            // A stray 10-bit sample of 5000 was mapped as 1023, so its change is added to 1023
            // too.
            const int32_t base = std::min<int32_t>(sample, s.max);
            // At 8 bits in limited range a change of 187 gives (187 * 219 + 2048) >> 12 = 10, so
            // sample 100 becomes 110.
            const int32_t moved = std::clamp(base + ((delta * s.span + 2048) >> 12), 0, s.max);
            Store<T>(y_plane, row + c, delta == 0 ? sample : moved);
        }
    }
    if (!with_chroma || h.planes == 1) return total;
    const int32_t cw = PlaneWidth(h, 1);
    const int32_t ch = PlaneHeight(h, 1);
    uint8_t* planes[2] = {frame + PlaneBytes(h, 0), frame + PlaneBytes(h, 0) + PlaneBytes(h, 1)};
    // Split by the chroma plane's own row count, so a share may read image rows outside its luma
    // band; the image is only read here.
    const Band chroma_rows = share.Of(ch);
    for (int32_t p = 0; p < 2; ++p) {
        for (int32_t j = chroma_rows.first; j <= chroma_rows.last; ++j) {
            const YcPixel* px = &image.at(0, j << h.chroma_shift_y);
            const size_t row = static_cast<size_t>(j) * cw;
            for (int32_t i = 0; i < cw; ++i) {
                const YcPixel& pixel = px[i << h.chroma_shift_x];
                const T sample = Load<T>(planes[p], row + i);
                const int32_t delta = (p == 0 ? pixel.cb : pixel.cr) - chroma[sample];
                // Skipping keeps even a sample above the maximum as it was, where the clamp below
                // would pull it down.
                if (delta == 0) continue;
                const int32_t base = std::min<int32_t>(sample, s.max);
                Store<T>(planes[p], row + i, Clamp(base + ScaleDelta(delta, s.chroma_span), s.max));
            }
        }
    }
    return total;
}

}  // namespace

// Each quotient is round(a / b) written as floor((2a + b) / 2b), which avoids floating point and
// takes halves upward for negative differences too. Grey 128 of 255 gives (8192 * 128 + 255) /
// 510, floored to 2056; pure blue gives cb = 2048. One or two channels count as grey, and alpha is
// not read.
YcPixel PhotoPixelToHost(const uint16_t* pixel, int32_t channels, int32_t max) {
    const int64_t m = max;
    if (channels < 3) {
        const int64_t y = FloorDiv(8192 * int64_t{pixel[0]} + m, 2 * m);
        return YcPixel{static_cast<int16_t>(y), 0, 0};
    }
    const int64_t r = pixel[0];
    const int64_t g = pixel[1];
    const int64_t b = pixel[2];
    const int64_t y = FloorDiv(8192 * (299 * r + 587 * g + 114 * b) + 1000 * m, 2000 * m);
    const int64_t cb = FloorDiv(8192 * (886 * b - 299 * r - 587 * g) + 1772 * m, 3544 * m);
    const int64_t cr = FloorDiv(8192 * (701 * r - 587 * g - 114 * b) + 1402 * m, 2804 * m);
    return YcPixel{static_cast<int16_t>(y), static_cast<int16_t>(cb), static_cast<int16_t>(cr)};
}

HostImage PhotoToHost(const Photo& photo) {
    HostImage image(photo.width, photo.height, photo.width);
    const size_t pixels = static_cast<size_t>(photo.width) * photo.height;
    for (size_t i = 0; i < pixels; ++i)
        image.edit[i] =
            PhotoPixelToHost(&photo.samples[i * photo.channels], photo.channels, photo.max());
    return image;
}

Photo HostToPhoto(const Photo& before, const HostImage& result) {
    Photo after = before;
    const int64_t m = before.max();
    const int32_t n = before.channels;
    const size_t pixels = static_cast<size_t>(before.width) * before.height;
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t* px = &after.samples[i * n];
        // Taken from the copy before this pixel is changed, so it equals what PhotoToHost
        // produced.
        const YcPixel was = PhotoPixelToHost(px, n, before.max());
        // The result's rows may be longer than the photograph's, so the running index is split
        // into row and column.
        const YcPixel& now =
            result.edit[static_cast<size_t>(i / before.width) * result.pitch + i % before.width];
        const int64_t dy = now.y - was.y;
        const int64_t dcb = now.cb - was.cb;
        const int64_t dcr = now.cr - was.cr;
        if (dy == 0 && dcb == 0 && dcr == 0) continue;
        if (n < 3) {
            px[0] = static_cast<uint16_t>(Clamp(px[0] + ScaleDelta(dy, m), before.max()));
            continue;
        }
        // Inverse BT.601 with exact coefficients: R = Y + 1.402 Cr, B = Y + 1.772 Cb,
        // G = Y - (0.114 * 1.772 Cb + 0.299 * 1.402 Cr) / 0.587; each change over its
        // denominator, then scaled to samples with one rounding.
        const int64_t numerators[3] = {1000 * dy + 1402 * dcr,
                                       587000 * dy - 202008 * dcb - 419198 * dcr,
                                       1000 * dy + 1772 * dcb};
        // Green's fraction is multiplied through by 587000, which makes all its coefficients whole
        // numbers: 0.114 * 1.772 / 0.587 becomes 202008.
        const int64_t denominators[3] = {1000, 587000, 1000};
        for (int k = 0; k < 3; ++k) {
            const int64_t d = denominators[k] * 4096;
            // With a maximum of 255 and only cr raised by 100, red changes by 9 (8.73 rounded),
            // green by -4 (-4.45 rounded) and blue by 0.
            const int64_t change = FloorDiv(2 * numerators[k] * m + d, 2 * d);
            px[k] = static_cast<uint16_t>(Clamp(px[k] + change, before.max()));
        }
    }
    return after;
}

// Needs bits of at least 8, since the 8-bit figures are scaled up by a shift of bits - 8. Ten bits
// in limited range give black 64, span 876, chroma centre 512 and chroma span 896.
VideoScale MakeVideoScale(int32_t bits, bool full_range) {
    VideoScale s;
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

// Values outside the nominal range are kept, not clipped: at 8 bits in limited range 16 maps to 0
// and 235 to 4096, but 0 maps to -299 and 255 to 4470.
int32_t VideoLumaToHost(int32_t sample, const VideoScale& s) {
    const int64_t v = std::min(sample, s.max) - s.black;
    return static_cast<int32_t>(FloorDiv(8192 * v + s.span, 2 * int64_t{s.span}));
}

int32_t VideoChromaToHost(int32_t sample, const VideoScale& s) {
    const int64_t v = std::min(sample, s.max) - s.chroma_centre;
    return static_cast<int32_t>(FloorDiv(8192 * v + s.chroma_span, 2 * int64_t{s.chroma_span}));
}

VideoMapper::VideoMapper(const Y4mHeader& header, bool with_chroma)
    : header_(header),
      with_chroma_(with_chroma),
      scale_(MakeVideoScale(header.bits, header.full_range)) {
    // Every value a sample can hold, so that a stray out-of-range sample cannot index past the
    // tables.
    const size_t entries = header.bits > 8 ? 65536 : 256;
    luma_.resize(entries);
    chroma_.resize(entries);
    for (size_t v = 0; v < entries; ++v) {
        luma_[v] = static_cast<int16_t>(VideoLumaToHost(static_cast<int32_t>(v), scale_));
        chroma_[v] = static_cast<int16_t>(VideoChromaToHost(static_cast<int32_t>(v), scale_));
    }
}

// Each call writes only its share's image rows and keeps its mapped chroma rows in local buffers;
// the tables are only read.
void VideoMapper::ToHost(const uint8_t* frame, HostImage& image, RowShare share) const {
    if (header_.bits > 8) {
        ToHostPlanes<uint16_t>(header_, with_chroma_, luma_, chroma_, frame, image, share);
    } else {
        ToHostPlanes<uint8_t>(header_, with_chroma_, luma_, chroma_, frame, image, share);
    }
}

// The frame must still hold the samples ToHost read, because they are both the reference for the
// change and the base it is added to. With several shares the caller has to add up the returned
// sums.
uint64_t VideoMapper::FromHost(const HostImage& image, uint8_t* frame, RowShare share) const {
    if (header_.bits > 8)
        return FromHostPlanes<uint16_t>(header_, with_chroma_, scale_, luma_, chroma_, image, frame,
                                        share);
    return FromHostPlanes<uint8_t>(header_, with_chroma_, scale_, luma_, chroma_, image, frame,
                                   share);
}

}  // namespace zz::cli
