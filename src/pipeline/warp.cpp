// Exactness: this is the warp's fixed-point arithmetic itself, pixel by pixel, which the vector
// rows are held to. The horizontal sums fit
// 32 bits for every int16 luma and every "cubic"; the vertical sum is formed in 64 bits, which is
// the 32-bit result wherever that one does not overflow and the true sum where it would.
#include "pipeline/warp.h"

#include <cstring>

#include "pipeline/cpu.h"
#include "pipeline/cubic_table.h"
#include "pipeline/luma.h"
#include "pipeline/settings.h"

namespace zz {

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The staged path puts a row's luma back among its pixels this many columns at a time, through a
// buffer on the stack: the plan's width is unbounded and a frame call allocates nothing else.
constexpr int32_t kMergeColumns = 512;

}  // namespace

void WarpRowC(int16_t* out, const WarpRowArgs& a) {
    const ptrdiff_t stride = a.stride;
    const int16_t* up = a.bump[0];
    const int16_t* mid = a.bump[1];
    const int16_t* down = a.bump[2];
    const CubicEntry* table = a.weights->entry;
    const int32_t y_max = 256 * (a.h - 2) - 1;
    const int32_t x_max = 256 * (a.w - 2) - 1;
    for (int32_t c = a.first; c <= a.last; ++c) {
        const int32_t dx = (a.depth * (mid[c - 1] - mid[c + 1]) + 128) >> 8;
        const int32_t dy = (a.depth * (up[c] - down[c]) + 128) >> 8;
        const int32_t x = Clamp(256 * c + dx, 256, x_max);
        const int32_t y = Clamp(256 * a.r + dy, 256, y_max);
        const int32_t* wx = table[x & 255].w;
        const int32_t* wy = table[y & 255].w;
        const int16_t* s = a.luma + ((y >> 8) - 1) * stride + (x >> 8) - 1;
        int64_t v = 0;
        for (int32_t j = 0; j < 4; ++j, s += stride) {
            const int32_t hsum = s[0] * wx[0] + s[1] * wx[1] + s[2] * wx[2] + s[3] * wx[3];
            v += static_cast<int64_t>((hsum + 1024) >> 11) * wy[j];
        }
        const int64_t vv = (v + 65536) >> 17;
        out[c - a.first] = static_cast<int16_t>(
            vv < kWarpLumaMin ? kWarpLumaMin
                              : (vv > kWarpLumaMax ? kWarpLumaMax : static_cast<int32_t>(vv)));
    }
}

void InitWarpKernels(Kernels& k, uint32_t cpu_flags) {
    k.warp_row = WarpRowC;
    if (cpu_flags & kCpuSse2) k.warp_row = WarpRowSse2;
    if (cpu_flags & kCpuAvx2) k.warp_row = WarpRowAvx2;
    if (cpu_flags & kCpuAvx512) k.warp_row = WarpRowAvx512;
}

namespace {

WarpRowArgs RowArgs(const FramePlan& plan, const int16_t* luma, const int16_t* const* bump,
                    int32_t r) {
    return WarpRowArgs{luma,        plan.stride, {bump[0], bump[1], bump[2]},
                       r,           1,           plan.width - 2,
                       plan.width,  plan.height, plan.depth,
                       plan.weights};
}

}  // namespace

void WarpRow(const FramePlan& plan, int16_t* out, const int16_t* luma, const int16_t* const* bump,
             int32_t r) {
    const int16_t* own = luma + r * plan.stride;
    out[0] = own[0];
    plan.kernels->warp_row(out + 1, RowArgs(plan, luma, bump, r));
    out[plan.width - 1] = own[plan.width - 1];
}

void WarpLumaRange(const FramePlan& plan, const int16_t* bump, const int16_t* luma,
                   const YcPixel* in, YcPixel* out, ptrdiff_t pitch, int32_t first, int32_t last) {
    if (last < first) return;
    const int32_t w = plan.width;
    const int32_t h = plan.height;
    const size_t row_bytes = sizeof(YcPixel) * static_cast<size_t>(w);
    auto copy_row = [&](int32_t r) { std::memcpy(out + r * pitch, in + r * pitch, row_bytes); };
    if (w < kMinWorkSide || h < kMinWorkSide) {
        // Too small for a window: the frame driver never sends such a rect, and passing the
        // rows through keeps every read inside the images.
        for (int32_t r = first; r <= last; ++r)
            copy_row(r);
        return;
    }
    if (first == 0) copy_row(0);
    const int32_t end = last < h - 2 ? last : h - 2;
    const ptrdiff_t stride = plan.stride;
    alignas(32) int16_t warped[kMergeColumns];
    for (int32_t r = first > 1 ? first : 1; r <= end; ++r) {
        YcPixel* o = out + r * pitch;
        const YcPixel* i = in + r * pitch;
        const int16_t* const rows[3] = {bump + (r - 1) * stride, bump + r * stride,
                                        bump + (r + 1) * stride};
        WarpRowArgs args = RowArgs(plan, luma, rows, r);
        o[0] = i[0];
        for (int32_t c = 1; c <= w - 2; c += kMergeColumns) {
            args.first = c;
            args.last = c + kMergeColumns - 1 < w - 2 ? c + kMergeColumns - 1 : w - 2;
            plan.kernels->warp_row(warped, args);
            plan.kernels->merge_luma(o + c, i + c, warped, args.last - c + 1);
        }
        o[w - 1] = i[w - 1];
    }
    if (last >= h - 1) copy_row(h - 1);
}

}  // namespace zz
