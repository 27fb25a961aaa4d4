// Exactness: every sample is the source y unchanged; the plain and the vector row give the same
// bits for every int16 value and every width.
#include "pipeline/luma.h"

#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/plane.h"

namespace zz {

void ExtractLumaRowC(int16_t* dst, const YcPixel* src, int32_t w) {
    for (int32_t c = 0; c < w; ++c)
        dst[c] = src[c].y;
}

void InitLumaKernels(Kernels& k, uint32_t cpu_flags) {
    k.luma_row = ExtractLumaRowC;
#if defined(__SSE2__)
    if (cpu_flags & kCpuSse2) k.luma_row = ExtractLumaRowSse2;
#else
    (void)cpu_flags;
#endif
}

void ExtractLumaRange(int16_t* plane, const FrameInfo* frame, int32_t first, int32_t last) {
    const LumaRowFn row = g_kernels.luma_row;
    for (int32_t r = first; r <= last; ++r) {
        row(plane + static_cast<ptrdiff_t>(r) * PlaneStride,
            frame->edit + static_cast<ptrdiff_t>(r) * frame->pitch, frame->width);
    }
}

ZZ_ENTRY void ZZ_CDECL ExtractLuma(int32_t k, int32_t n, void* context, void* luma_plane) {
    const FrameInfo* frame = static_cast<StageContext*>(context)->frame;
    const Band band = TakeBand(k, n, frame->height);
    ExtractLumaRange(static_cast<int16_t*>(luma_plane), frame, band.first, band.last);
}

}  // namespace zz
