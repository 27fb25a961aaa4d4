/*
 * Feeds rows of an interleaved 8- or 16-bit picture to the engine and writes its results back, and
 * inverts a rectangle in place for range display. For a streamed frame, Io hands out the load and
 * store callbacks with a pointer to the PictureRows: loading turns samples into luma, storing
 * applies the difference between warped and original luma to the samples. With a separate source,
 * loading reads from it and storing first copies each row across. Range display bypasses the
 * callbacks and goes pixel by pixel.
 */
#include "runner/picture.h"

#include <algorithm>
#include <cstring>

#include "pipeline/range_display.h"
#include "pipeline/sample_map.h"

namespace zz {

namespace {

// The photograph rows of the engine, for either depth, on single pixels.
void PictureLuma(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels) {
    PictureLuma8C(dst, px, n, channels);
}
void PictureLuma(int16_t* dst, const uint16_t* px, int32_t n, int32_t channels) {
    PictureLuma16(dst, px, n, channels);
}
void PictureApply(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                  int32_t channels) {
    PictureApply8C(px, warped, original, n, channels);
}
void PictureApply(uint16_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                  int32_t channels) {
    PictureApply16(px, warped, original, n, channels);
}

// Range display, one pixel: its (y, cb, cr) on the filter's scale, inverted, and the change taken
// back through the exact inverse matrix (R = Y + 1.402 Cr, B = Y + 1.772 Cb,
// G = Y - (0.114 * 1.772 Cb + 0.299 * 1.402 Cr) / 0.587), each channel rounded once.
template <typename T>
void InvertPixel(T* px, int32_t channels, int64_t m) {
    int16_t y = 0;
    // The sample type T selects the 8- or 16-bit overload, run here on a row of one pixel.
    PictureLuma(&y, px, 1, channels);
    const int16_t inverted = InvertedLuma(y);
    if (channels < 3) {
        // Grey has no colour differences: the change of luma alone, as the filter's own.
        PictureApply(px, &inverted, &y, 1, channels);
        return;
    }
    const int64_t r = px[0], g = px[1], b = px[2];
    // Rounded to nearest by adding half the divisor before dividing: pure blue at 8 bits gives
    // (8192 * 225930 + 451860) / 903720, floored to 2048, half of the full swing of 4096.
    const int64_t cb = FloorDiv(8192 * (886 * b - 299 * r - 587 * g) + 1772 * m, 3544 * m);
    const int64_t cr = FloorDiv(8192 * (701 * r - 587 * g - 114 * b) + 1402 * m, 2804 * m);
    const int64_t dy = inverted - y;
    const int64_t dcb = InvertedChroma(static_cast<int32_t>(cb)) - cb;
    const int64_t dcr = InvertedChroma(static_cast<int32_t>(cr)) - cr;
    // The weights stay whole numbers: red and blue are over 1000, green over 587000 because its
    // terms are divided by 0.587, so 0.114 * 1.772 becomes 202008 and 0.299 * 1.402 becomes
    // 419198.
    const int64_t numerators[3] = {
        1000 * dy + 1402 * dcr, 587000 * dy - 202008 * dcb - 419198 * dcr, 1000 * dy + 1772 * dcb};
    const int64_t denominators[3] = {1000, 587000, 1000};
    for (int k = 0; k < 3; ++k) {
        const int64_t d = denominators[k] * kLumaWhite;
        // When all three changes are 0 this is FloorDiv(d, 2 * d), which is 0, so such a pixel
        // keeps its exact samples.
        const int64_t change = FloorDiv(2 * numerators[k] * m + d, 2 * d);
        px[k] = static_cast<T>(std::clamp<int64_t>(px[k] + change, 0, m));
    }
}

template <typename T>
void InvertRect(T* samples, const Picture& p, const WorkRect& rect) {
    const int64_t m = (int64_t{1} << p.bits) - 1;
    for (int32_t r = rect.top; r < rect.top + rect.height; ++r) {
        // The rectangle is not clipped here: it must lie inside the picture.
        T* px = samples + (static_cast<size_t>(r) * p.width + rect.left) * p.channels;
        for (int32_t c = 0; c < rect.width; ++c, px += p.channels)
            InvertPixel(px, p.channels, m);
    }
}

// Where row r of the rectangle begins among the picture's samples.
size_t Offset(const PictureRows& h, int32_t r) {
    // Counted in samples, not bytes, so it is added after the cast to the sample type: in an RGB
    // picture 10 pixels wide, a rectangle at left 2, top 1 has its row 0 at (1 * 10 + 2) * 3 = 36.
    const size_t row = static_cast<size_t>(h.rect.top + r);
    return (row * static_cast<size_t>(h.picture.width) + static_cast<size_t>(h.rect.left)) *
           static_cast<size_t>(h.picture.channels);
}

void LoadPictureRows(void* self, const FramePlan& plan, int16_t* luma, int32_t first,
                     int32_t last) {
    const PictureRows& h = *static_cast<PictureRows*>(self);
    const Picture& p = h.picture;
    const void* from = h.source != nullptr ? h.source : p.samples;
    // last is itself a row to load, so a single row comes as first equal to last.
    for (int32_t r = first; r <= last; ++r) {
        int16_t* dst = luma + r * plan.stride;
        if (p.bits == 8) {
            h.kernels.picture_luma8(dst, static_cast<const uint8_t*>(from) + Offset(h, r),
                                    plan.width, p.channels);
        } else {
            PictureLuma16(dst, static_cast<const uint16_t*>(from) + Offset(h, r), plan.width,
                          p.channels);
        }
    }
}

void StorePictureRow(void* self, int32_t, int32_t r, const int16_t* warped,
                     const int16_t* original) {
    const PictureRows& h = *static_cast<PictureRows*>(self);
    const Picture& p = h.picture;
    if (h.source != nullptr) {
        // The whole row, margins included, just before the change goes into it.
        const size_t row = PictureRowBytes(p);
        const size_t at = static_cast<size_t>(h.rect.top + r) * row;
        std::memcpy(static_cast<uint8_t*>(p.samples) + at,
                    static_cast<const uint8_t*>(h.source) + at, row);
    }
    // The same pointer for both means a row without change. The test has to follow the copy above,
    // since such a row must still reach the picture from the source.
    if (warped == original) return;
    if (p.bits == 8) {
        h.kernels.picture_apply8(static_cast<uint8_t*>(p.samples) + Offset(h, r), warped, original,
                                 h.rect.width, p.channels);
    } else {
        PictureApply16(static_cast<uint16_t*>(p.samples) + Offset(h, r), warped, original,
                       h.rect.width, p.channels);
    }
}

}  // namespace

StreamIo PictureRows::Io() {
    return StreamIo{LoadPictureRows, StorePictureRow, this};
}

void InvertPictureRect(Picture& picture, const WorkRect& rect) {
    // Any depth other than 8 is handled as 16-bit words.
    if (picture.bits == 8) {
        InvertRect(static_cast<uint8_t*>(picture.samples), picture, rect);
    } else {
        InvertRect(static_cast<uint16_t*>(picture.samples), picture, rect);
    }
}

}  // namespace zz
