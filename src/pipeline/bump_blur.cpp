// Exactness: every output is (s[i-2] + 4 s[i-1] + 6 s[i] + 4 s[i+1] + s[i+2] + 8) >> 4 with the
// edge samples repeated; for samples within 0..4095 the vector passes give the same bits.
#include "pipeline/bump_blur.h"

#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/plane.h"

namespace zz {

void BlurRowC(int16_t* dst, const int16_t* src, int32_t w) {
    for (int32_t i = 0; i < w; ++i)
        dst[i] = BlurSample(src, 1, w, i);
}

void BlurColumnsC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                  int32_t b) {
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = a; c <= b; ++c)
            dst[r * stride + c] = BlurSample(src + c, stride, h, r);
    }
}

void InitBumpBlurKernels(Kernels& k, uint32_t cpu_flags) {
    k.blur_row = BlurRowC;
    k.blur_columns = BlurColumnsC;
#if defined(__SSE2__)
    if (cpu_flags & kCpuSse2) k.blur_columns = BlurColumnsSse2;
    if (cpu_flags & kCpuSsse3) k.blur_row = BlurRowSsse3;
    if (cpu_flags & kCpuAvx2) {
        k.blur_row = BlurRowAvx2;
        k.blur_columns = BlurColumnsAvx2;
    }
#else
    (void)cpu_flags;
#endif
}

void BlurRowRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                  int32_t last) {
    const int32_t w = frame->width;
    const ptrdiff_t stride = PlaneStride;
    // Lines shorter than four samples only come from tiny frames: the plain code handles them.
    const BlurRowFn row = w >= 4 ? g_kernels.blur_row : BlurRowC;
    for (int32_t r = first; r <= last; ++r)
        row(dst + r * stride, src + r * stride, w);
}

void BlurColumnRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                     int32_t last) {
    if (last < first) return;
    const int32_t h = frame->height;
    const BlurColumnsFn columns = h >= 4 ? g_kernels.blur_columns : BlurColumnsC;
    columns(dst, src, PlaneStride, h, first, last);
}

ZZ_ENTRY void ZZ_CDECL BlurRows(int32_t k, int32_t n, void* frame, void* planes) {
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, f->height);
    BlurRowRange(f, pair->first, pair->second, band.first, band.last);
}

ZZ_ENTRY void ZZ_CDECL BlurColumns(int32_t k, int32_t n, void* frame, void* planes) {
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, f->width);
    BlurColumnRange(f, pair->second, pair->first, band.first, band.last);
}

}  // namespace zz
