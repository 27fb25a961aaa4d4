// Exactness: these are the definitions, in 64-bit integers; the vector rows give the same bits
// for every sample value and every scale.
#include "pipeline/sample_map.h"

namespace zz {

namespace {

// Takes 64 bits so that a change far outside the range is limited before it is narrowed to the
// sample type.
constexpr int32_t Clamp(int64_t v, int32_t max) {
    return static_cast<int32_t>(v < 0 ? 0 : (v > max ? max : v));
}

template <typename T>
void VideoLuma(int16_t* dst, const T* src, int32_t n, const LumaScale& s) {
    for (int32_t i = 0; i < n; ++i) {
        const int64_t v = (src[i] < s.max ? src[i] : s.max) - s.black;
        // Samples below black give negative luma, so the division must floor: with black 16 and
        // span 219, sample 15 has v = -1 and gives floor(-7973 / 438) = -19, where plain division
        // would give -18.
        dst[i] = static_cast<int16_t>(FloorDiv(8192 * v + s.span, 2 * int64_t{s.span}));
    }
}

template <typename T>
uint64_t VideoApply(T* samples, const int16_t* warped, const int16_t* original, int32_t n,
                    const LumaScale& s) {
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t dy = warped[i] - original[i];
        dy = dy < -32768 ? -32768 : (dy > 32767 ? 32767 : dy);
        // Counted before rounding to samples: at span 219 a dy of 9 adds 9 here, yet its change,
        // 4019 >> 12, is 0.
        total += static_cast<uint32_t>(dy < 0 ? -dy : dy);
        // Without this skip, an unchanged sample above max would be pulled down to max.
        if (dy == 0) continue;
        const int32_t base = samples[i] < s.max ? samples[i] : s.max;
        // The right shift floors negative values too: at span 219, dy = -10 gives -142 >> 12 = -1.
        samples[i] = static_cast<T>(Clamp(base + ((int64_t{dy} * s.span + 2048) >> 12), s.max));
    }
    return total;
}

template <typename T>
void PictureLuma(int16_t* dst, const T* px, int32_t n, int32_t channels, int64_t m) {
    for (int32_t i = 0; i < n; ++i, px += channels) {
        if (channels < 3) {
            dst[i] = static_cast<int16_t>(FloorDiv(8192 * int64_t{px[0]} + m, 2 * m));
        } else {
            // The weights add up to 1000, so white gives 1000 m and maps to exactly 4096.
            const int64_t weighted = 299 * int64_t{px[0]} + 587 * int64_t{px[1]} + 114 * px[2];
            dst[i] = static_cast<int16_t>(FloorDiv(8192 * weighted + 1000 * m, 2000 * m));
        }
    }
}

template <typename T>
void PictureApply(T* px, const int16_t* warped, const int16_t* original, int32_t n,
                  int32_t channels, int32_t m) {
    // Leaves out the alpha of two- and four-channel pixels, while the pointer still steps over it.
    const int32_t colours = channels < 3 ? 1 : 3;
    for (int32_t i = 0; i < n; ++i, px += channels) {
        const int64_t dy = warped[i] - original[i];
        if (dy == 0) continue;
        // dy needs no 16-bit limit here: from 32768 up the change is at least 8 m, which clamps to
        // the same end. At m = 255, dy = 100 gives 6, so (250, 10, 0) becomes (255, 16, 6).
        const int64_t change = (dy * m + 2048) >> 12;
        for (int32_t k = 0; k < colours; ++k)
            px[k] = static_cast<T>(Clamp(px[k] + change, m));
    }
}

}  // namespace

// The AVX2 row also falls back to this for fewer than 16 samples or a scale its arithmetic cannot
// match exactly.
void VideoLuma8C(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s) {
    VideoLuma(dst, src, n, s);
}
void VideoLuma16C(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s) {
    VideoLuma(dst, src, n, s);
}
uint64_t VideoApply8C(uint8_t* samples, const int16_t* warped, const int16_t* original, int32_t n,
                      const LumaScale& s) {
    return VideoApply(samples, warped, original, n, s);
}
uint64_t VideoApply16C(uint16_t* samples, const int16_t* warped, const int16_t* original, int32_t n,
                       const LumaScale& s) {
    return VideoApply(samples, warped, original, n, s);
}
void PictureLuma8C(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels) {
    PictureLuma(dst, px, n, channels, 255);
}
void PictureApply8C(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                    int32_t channels) {
    PictureApply(px, warped, original, n, channels, 255);
}
void PictureLuma16(int16_t* dst, const uint16_t* px, int32_t n, int32_t channels) {
    PictureLuma(dst, px, n, channels, 65535);
}
void PictureApply16(uint16_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                    int32_t channels) {
    PictureApply(px, warped, original, n, channels, 65535);
}

}  // namespace zz
