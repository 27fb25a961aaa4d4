// Exactness: every interior sample is min(E, cap) of the definition, computed in 32 bits here;
// the vector row gives the same bits for every int16 luma and every cap from 0 to 4080.
#include "pipeline/bump_map.h"

#include <cstring>

#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/plane.h"

namespace zz {

void BuildBumpRowC(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                   int32_t w, int32_t cap) {
    for (int32_t c = 1; c <= w - 2; ++c)
        dst[c] = static_cast<int16_t>(BumpSample(up, mid, down, c, cap));
}

void InitBumpMapKernels(Kernels& k, uint32_t cpu_flags) {
    k.bump_row = BuildBumpRowC;
#if defined(__SSE2__)
    if (cpu_flags & kCpuSsse3) k.bump_row = BuildBumpRowSsse3;
    if (cpu_flags & kCpuAvx2) k.bump_row = BuildBumpRowAvx2;
#else
    (void)cpu_flags;
#endif
}

void BuildBumpMapRange(int16_t* bump, const int16_t* luma, const FrameInfo* frame, int32_t cap,
                       int32_t first, int32_t last) {
    if (last < first) return;
    const int32_t w = frame->width;
    const int32_t h = frame->height;
    const ptrdiff_t stride = PlaneStride;
    const size_t row_bytes = sizeof(int16_t) * static_cast<size_t>(w);
    if (first == 0) std::memset(bump, 0, row_bytes);
    const BumpRowFn row = g_kernels.bump_row;
    const int32_t end = last < h - 2 ? last : h - 2;
    for (int32_t r = first > 1 ? first : 1; r <= end; ++r) {
        int16_t* dst = bump + r * stride;
        const int16_t* mid = luma + r * stride;
        dst[0] = 0;
        if (w >= 3) row(dst, mid - stride, mid, mid + stride, w, cap);
        dst[w - 1] = 0;
    }
    if (last >= h - 1) std::memset(bump + (h - 1) * stride, 0, row_bytes);
}

ZZ_ENTRY void ZZ_CDECL BuildBumpMap(int32_t k, int32_t n, void* context, void* planes) {
    const StageContext* ctx = static_cast<StageContext*>(context);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const int32_t cap = ctx->table->track_values[kTrackBump] << 4;
    const Band band = TakeBand(k, n, ctx->frame->height);
    BuildBumpMapRange(pair->first, pair->second, ctx->frame, cap, band.first, band.last);
}

}  // namespace zz
