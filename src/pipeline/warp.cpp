// Exactness: the fixed-point arithmetic of the definition, pixel by pixel. The horizontal sums fit
// 32 bits for every int16 luma and every "cubic"; the vertical sum is formed in 64 bits, which is
// the 32-bit result wherever that one does not overflow and the true sum where it would.
#include "pipeline/warp.h"

#include <cstring>

#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/plane.h"

namespace zz {

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void WarpRowC(YcPixel* out, const YcPixel* in, const int16_t* luma, const int16_t* bump,
              ptrdiff_t stride, int32_t r, int32_t w, int32_t h, int32_t depth,
              const CubicEntry* table) {
    const int16_t* b = bump + r * stride;
    const int32_t y_max = 256 * (h - 2) - 1;
    const int32_t x_max = 256 * (w - 2) - 1;
    for (int32_t c = 1; c <= w - 2; ++c) {
        const int32_t dx = (depth * (b[c - 1] - b[c + 1]) + 128) >> 8;
        const int32_t dy = (depth * (b[c - stride] - b[c + stride]) + 128) >> 8;
        const int32_t x = Clamp(256 * c + dx, 256, x_max);
        const int32_t y = Clamp(256 * r + dy, 256, y_max);
        const int32_t* wx = table[x & 255].w;
        const int32_t* wy = table[y & 255].w;
        const int16_t* s = luma + ((y >> 8) - 1) * stride + (x >> 8) - 1;
        int64_t v = 0;
        for (int32_t j = 0; j < 4; ++j, s += stride) {
            const int32_t hsum = s[0] * wx[0] + s[1] * wx[1] + s[2] * wx[2] + s[3] * wx[3];
            v += static_cast<int64_t>((hsum + 1024) >> 11) * wy[j];
        }
        const int64_t vv = (v + 65536) >> 17;
        const int32_t yv = vv < kWarpLumaMin ? kWarpLumaMin
                                             : (vv > kWarpLumaMax ? kWarpLumaMax
                                                                  : static_cast<int32_t>(vv));
        out[c] = YcPixel{static_cast<int16_t>(yv), in[c].cb, in[c].cr};
    }
}

void InitWarpKernels(Kernels& k, uint32_t cpu_flags) {
    k.warp_row = WarpRowC;
#if defined(__SSE2__)
    if (cpu_flags & kCpuSse2) k.warp_row = WarpRowSse2;
    if (cpu_flags & kCpuAvx2) k.warp_row = WarpRowAvx2;
#else
    (void)cpu_flags;
#endif
}

void WarpLumaRange(const int16_t* bump, const int16_t* luma, const FilterTable* table,
                   const FrameInfo* frame, int32_t first, int32_t last) {
    if (last < first) return;
    const int32_t w = frame->width;
    const int32_t h = frame->height;
    const ptrdiff_t p = frame->pitch;
    const size_t row_bytes = sizeof(YcPixel) * static_cast<size_t>(w);
    auto copy_row = [&](int32_t r) { std::memcpy(frame->temp + r * p, frame->edit + r * p, row_bytes); };
    if (w < 4 || h < 4) {
        // Too small for a window: the frame driver never sends such a rect, and passing the
        // rows through keeps every read inside the images.
        for (int32_t r = first; r <= last; ++r) copy_row(r);
        return;
    }
    const int32_t depth = table->track_values[kTrackDepth];
    const WarpRowFn row = g_kernels.warp_row;
    if (first == 0) copy_row(0);
    const int32_t end = last < h - 2 ? last : h - 2;
    for (int32_t r = first > 1 ? first : 1; r <= end; ++r) {
        YcPixel* out = frame->temp + r * p;
        const YcPixel* in = frame->edit + r * p;
        out[0] = in[0];
        row(out, in, luma, bump, PlaneStride, r, w, h, depth, CubicTable);
        out[w - 1] = in[w - 1];
    }
    if (last >= h - 1) copy_row(h - 1);
}

ZZ_ENTRY void ZZ_CDECL WarpLuma(int32_t k, int32_t n, void* context, void* planes) {
    const StageContext* ctx = static_cast<StageContext*>(context);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, ctx->frame->height);
    WarpLumaRange(pair->first, pair->second, ctx->table, ctx->frame, band.first, band.last);
}

}  // namespace zz
