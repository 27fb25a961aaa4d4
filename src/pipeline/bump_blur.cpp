// Exactness: every output is (s[i-2] + 4 s[i-1] + 6 s[i] + 4 s[i+1] + s[i+2] + 8) >> 4 with the
// edge samples repeated; for samples within 0..4095 the vector passes give the same bits. The
// first two and last two outputs of a column (weights 11 4 1 and 5 6 4 1, and their mirror
// images) are the same kernel over the edge row repeated, so the column pass is one kernel over
// five row pointers.
#include "pipeline/bump_blur.h"

#include "pipeline/blur_sample.h"
#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/settings.h"

namespace zz {

namespace {

// The order in which the column pass of a band of columns a..b sweeps the inner rows 2..h-3 of a
// frame (those whose five source rows all lie inside it), and what it asks for ahead of time. The
// source rows were just written by the row pass, each band of rows by another worker, so they sit
// in other processors' caches, and a column band is narrow (128 columns for 15 workers at 1920):
// going down the rows, a worker needs a few new lines a row from far away, which neither the
// processor's prefetching (it does not follow the stride of the plane) nor one worker alone keeps
// in flight. So each band starts at a row that depends on its place in the row and wraps round,
// which spreads the workers over the rows (and the processors that hold them) instead of having
// all of them read the same rows at once, and every row asks for the lines that the band will
// read and write kInnerRowsAhead rows further on. Outputs do not depend on the order.
constexpr int32_t kInnerRowsAhead = 6;

int32_t FirstInnerRow(int32_t h, int32_t a, ptrdiff_t stride) {
    return h > 5 ? 2 + static_cast<int32_t>(int64_t{h - 4} * a / stride) : 2;
}

void PrefetchInnerRow(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t r,
                      int32_t a, int32_t b) {
    const int32_t ahead = r + kInnerRowsAhead;
    if (ahead + 2 > h - 1) return;
    const int16_t* s = src + (ahead + 2) * stride;
    int16_t* d = dst + ahead * stride;
    for (int32_t c = a & ~31; c <= b; c += 32) {  // 32 samples to a 64-byte line
        __builtin_prefetch(s + c, 0, 3);
        __builtin_prefetch(d + c, 1, 3);
    }
}

}  // namespace

void BlurRowC(int16_t* dst, const int16_t* src, int32_t w) {
    for (int32_t i = 0; i < w; ++i)
        dst[i] = BlurSample(src, 1, w, i);
}

void BlurVerticalC(int16_t* dst, const int16_t* const* rows, int32_t n) {
    BlurVerticalSamples(dst, rows, n);
}

void InitBumpBlurKernels(Kernels& k, uint32_t cpu_flags) {
    k.blur_row = BlurRowC;
    k.blur_vertical = BlurVerticalC;
    if (cpu_flags & kCpuSse2) k.blur_vertical = BlurVerticalSse2;
    if (cpu_flags & kCpuSsse3) k.blur_row = BlurRowSsse3;
    if (cpu_flags & kCpuAvx2) {
        k.blur_row = BlurRowAvx2;
        k.blur_vertical = BlurVerticalAvx2;
    }
    if (cpu_flags & kCpuAvx512) {
        k.blur_row = BlurRowAvx512;
        k.blur_vertical = BlurVerticalAvx512;
    }
}

void BlurRow(const FramePlan& plan, int16_t* dst, const int16_t* src) {
    // Shorter lines only come from tiny frames: the plain code handles them.
    const BlurRowFn row = plan.width >= kMinWorkSide ? plan.kernels->blur_row : BlurRowC;
    row(dst, src, plan.width);
}

void BlurRowRange(const FramePlan& plan, const int16_t* src, int16_t* dst, int32_t first,
                  int32_t last) {
    for (int32_t r = first; r <= last; ++r)
        BlurRow(plan, dst + r * plan.stride, src + r * plan.stride);
}

void BlurColumnRange(const FramePlan& plan, const int16_t* src, int16_t* dst, int32_t first,
                     int32_t last) {
    if (last < first) return;
    const int32_t h = plan.height;
    const ptrdiff_t stride = plan.stride;
    const int32_t n = last - first + 1;
    const auto rows = [&](int32_t i) { return src + i * stride + first; };
    const auto row = [&](int32_t r) {
        BlurVerticalRow(plan, dst + r * stride + first, r, h, n, rows);
    };
    if (h < 5) {
        for (int32_t r = 0; r < h; ++r)
            row(r);
        return;
    }
    row(0);
    row(1);
    for (int32_t i = 0, r = FirstInnerRow(h, first, stride); i < h - 4;
         ++i, r = r == h - 3 ? 2 : r + 1) {
        PrefetchInnerRow(dst, src, stride, h, r, first, last);
        row(r);
    }
    row(h - 2);
    row(h - 1);
}

}  // namespace zz
