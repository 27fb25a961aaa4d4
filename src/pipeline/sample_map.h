// Between the samples of the pictures our own hosts read and the filter's luma, which runs from
// 0 (black) to 4096 (white). Going in, a sample is mapped with rounding; coming out, only the
// filter's change of a pixel's luma is mapped back and added to the pixel's own samples, so that
// whatever the filter leaves alone comes out bit-identical. Every rounding is to the nearest,
// halves upward (floor of the value plus one half).
#pragma once

#include <cstdint>

namespace zz {

// floor(a / b) for b > 0: the roundings of the mappings, halves upward, are floors of
// (2 a + b) / (2 b).
static constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Video luma: black K and span S (K + S is white) of samples that go up to max.
struct LumaScale {
    int32_t max;
    int32_t black;
    int32_t span;
};

// Video luma rows. In: y = round((min(Y, max) - K) 4096 / S). Out: a sample whose pixel the
// filter left alone keeps its value; any other becomes
// clamp(min(Y, max) + round(dy S / 4096), 0, max), dy = warped - original limited to 16 bits.
// The way out returns the sum of |dy| over the row.
using VideoLuma8Fn = void (*)(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s);
using VideoLuma16Fn = void (*)(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s);
using VideoApply8Fn = uint64_t (*)(uint8_t* samples, const int16_t* warped, const int16_t* original,
                                   int32_t n, const LumaScale& s);
using VideoApply16Fn = uint64_t (*)(uint16_t* samples, const int16_t* warped,
                                    const int16_t* original, int32_t n, const LumaScale& s);

// Photograph rows of interleaved 8-bit pixels: channels 1 (grey), 2 (grey, alpha), 3 (R, G, B) or
// 4 (R, G, B, alpha). In: grey y = round(4096 G / M); colour
// y = round(4096 (299 R + 587 G + 114 B) / (1000 M)); M = 255. Out: every colour sample (or the
// grey) becomes clamp(C + round(dy M / 4096), 0, M), dy = warped - original; alpha is not
// touched. (That is the change of luma alone taken back through the inverse BT.601 matrix: with
// the colour differences unchanged, R, G and B all move by the change of Y.)
using PictureLuma8Fn = void (*)(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels);
using PictureApply8Fn = void (*)(uint8_t* px, const int16_t* warped, const int16_t* original,
                                 int32_t n, int32_t channels);

// The plain rows (the definitions) and their vector twins, which give the same bits for every
// row: any length n >= 0, any alignment, nothing read or written outside the row.
void VideoLuma8C(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s);
void VideoLuma8Sse2(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s);
void VideoLuma8Avx2(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s);
void VideoLuma16C(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s);
void VideoLuma16Sse2(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s);
void VideoLuma16Avx2(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s);
uint64_t VideoApply8C(uint8_t* samples, const int16_t* warped, const int16_t* original, int32_t n,
                      const LumaScale& s);
uint64_t VideoApply8Sse2(uint8_t* samples, const int16_t* warped, const int16_t* original,
                         int32_t n, const LumaScale& s);
uint64_t VideoApply8Avx2(uint8_t* samples, const int16_t* warped, const int16_t* original,
                         int32_t n, const LumaScale& s);
uint64_t VideoApply16C(uint16_t* samples, const int16_t* warped, const int16_t* original, int32_t n,
                       const LumaScale& s);
uint64_t VideoApply16Sse2(uint16_t* samples, const int16_t* warped, const int16_t* original,
                          int32_t n, const LumaScale& s);
uint64_t VideoApply16Avx2(uint16_t* samples, const int16_t* warped, const int16_t* original,
                          int32_t n, const LumaScale& s);
void PictureLuma8C(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels);
void PictureLuma8Sse2(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels);
void PictureLuma8Avx2(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels);
void PictureApply8C(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                    int32_t channels);
void PictureApply8Sse2(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                       int32_t channels);
void PictureApply8Avx2(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                       int32_t channels);
// 16-bit photographs (M = 65535, host-order samples), for which there are no vector rows.
void PictureLuma16(int16_t* dst, const uint16_t* px, int32_t n, int32_t channels);
void PictureApply16(uint16_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                    int32_t channels);

}  // namespace zz
