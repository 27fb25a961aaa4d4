// Exactness: these are the definitions, in 64-bit integers; the vector rows give the same bits
// for every sample value and every scale.
#include "pipeline/sample_map.h"

#include "pipeline/cpu.h"
#include "pipeline/kernels.h"

namespace zz {

namespace {

constexpr int32_t Clamp(int64_t v, int32_t max) {
    return static_cast<int32_t>(v < 0 ? 0 : (v > max ? max : v));
}

template <typename T>
void VideoLuma(int16_t* dst, const T* src, int32_t n, const LumaScale& s) {
    for (int32_t i = 0; i < n; ++i) {
        const int64_t v = (src[i] < s.max ? src[i] : s.max) - s.black;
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
        total += static_cast<uint32_t>(dy < 0 ? -dy : dy);
        if (dy == 0) continue;
        const int32_t base = samples[i] < s.max ? samples[i] : s.max;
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
            const int64_t weighted = 299 * int64_t{px[0]} + 587 * int64_t{px[1]} + 114 * px[2];
            dst[i] = static_cast<int16_t>(FloorDiv(8192 * weighted + 1000 * m, 2000 * m));
        }
    }
}

template <typename T>
void PictureApply(T* px, const int16_t* warped, const int16_t* original, int32_t n,
                  int32_t channels, int32_t m) {
    const int32_t colours = channels < 3 ? 1 : 3;
    for (int32_t i = 0; i < n; ++i, px += channels) {
        const int64_t dy = warped[i] - original[i];
        if (dy == 0) continue;
        const int64_t change = (dy * m + 2048) >> 12;
        for (int32_t k = 0; k < colours; ++k)
            px[k] = static_cast<T>(Clamp(px[k] + change, m));
    }
}

}  // namespace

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

namespace {

// Every level that has sample rows has all six.
void SetSampleRows(Kernels& k, VideoLuma8Fn luma8, VideoLuma16Fn luma16, VideoApply8Fn apply8,
                   VideoApply16Fn apply16, PictureLuma8Fn picture_luma,
                   PictureApply8Fn picture_apply) {
    k.video_luma8 = luma8;
    k.video_luma16 = luma16;
    k.video_apply8 = apply8;
    k.video_apply16 = apply16;
    k.picture_luma8 = picture_luma;
    k.picture_apply8 = picture_apply;
}

}  // namespace

void InitSampleMapKernels(Kernels& k, uint32_t cpu_flags) {
    SetSampleRows(k, VideoLuma8C, VideoLuma16C, VideoApply8C, VideoApply16C, PictureLuma8C,
                  PictureApply8C);
    if (cpu_flags & kCpuSse2)
        SetSampleRows(k, VideoLuma8Sse2, VideoLuma16Sse2, VideoApply8Sse2, VideoApply16Sse2,
                      PictureLuma8Sse2, PictureApply8Sse2);
    if (cpu_flags & kCpuAvx2)
        SetSampleRows(k, VideoLuma8Avx2, VideoLuma16Avx2, VideoApply8Avx2, VideoApply16Avx2,
                      PictureLuma8Avx2, PictureApply8Avx2);
}

}  // namespace zz
