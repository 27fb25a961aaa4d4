// Exactness: every interior sample is min(E, cap) as bump_sample.h computes it, in 32 bits;
// the vector row gives the same bits for every int16 luma and every cap from 0 to 4080.
#include "pipeline/bump_map.h"

#include <cstring>

#include "pipeline/bump_sample.h"
#include "pipeline/cpu.h"
#include "pipeline/kernels.h"

namespace zz {

void BuildBumpRowC(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                   int32_t w, int32_t cap) {
    // The end column is exclusive, so this covers the interior 1..w-2.
    BumpColumns(dst, up, mid, down, 1, w - 1, cap);
}

void InitBumpMapKernels(Kernels& k, uint32_t cpu_flags) {
    k.bump_row = BuildBumpRowC;
    // Later tests overwrite earlier choices, so the widest supported kernel wins.
    if (cpu_flags & kCpuSsse3) k.bump_row = BuildBumpRowSsse3;
    if (cpu_flags & kCpuAvx2) k.bump_row = BuildBumpRowAvx2;
    if (cpu_flags & kCpuAvx512) k.bump_row = BuildBumpRowAvx512;
}

void BuildBumpRow(const FramePlan& plan, int16_t* dst, const int16_t* up, const int16_t* mid,
                  const int16_t* down) {
    const int32_t w = plan.width;
    dst[0] = 0;
    // Below three columns there is no interior, and the two end writes cover the row.
    if (w >= 3) plan.kernels->bump_row(dst, up, mid, down, w, plan.cap);
    dst[w - 1] = 0;
}

void BuildBumpMapRange(const FramePlan& plan, int16_t* bump, const int16_t* luma, int32_t first,
                       int32_t last) {
    if (last < first) return;
    const int32_t h = plan.height;
    const ptrdiff_t stride = plan.stride;
    const size_t row_bytes = sizeof(int16_t) * static_cast<size_t>(plan.width);
    if (first == 0) std::memset(bump, 0, row_bytes);
    // Inner rows stop at h - 2 because each reads the row below. With h = 10, band 5..9 computes
    // rows 5..8 and then clears row 9; band 0..4 clears row 0 and computes 1..4.
    const int32_t end = last < h - 2 ? last : h - 2;
    for (int32_t r = first > 1 ? first : 1; r <= end; ++r) {
        const int16_t* mid = luma + r * stride;
        BuildBumpRow(plan, bump + r * stride, mid - stride, mid, mid + stride);
    }
    // With h = 1 the loop is empty and both clears hit the same row.
    if (last >= h - 1) std::memset(bump + (h - 1) * stride, 0, row_bytes);
}

}  // namespace zz
