/*
 * Builds a kernel table by laying the allowed levels over one another, the last non-null pointer
 * winning.
 */
#include "pipeline/kernels.h"

#include <bit>

#include "pipeline/cpu_levels.h"

namespace zz {

KernelRow RowOf(const Kernels& kernels) {
    return std::bit_cast<KernelRow>(kernels);
}

void FillKernels(Kernels* kernels, uint32_t cpu_flags) {
    KernelRow row{};
    for (const CpuLevel& level : kCpuLevels) {
        if ((cpu_flags & level.flags) != level.flags) continue;
        const KernelRow own = RowOf(level.own);
        // A null entry keeps the lower level's kernel: ssse3 names no warp_row, so WarpRowSse2
        // stays.
        for (size_t e = 0; e < kKernelEntries; ++e)
            if (own[e] != nullptr) row[e] = own[e];
    }
    *kernels = std::bit_cast<Kernels>(row);
}

}  // namespace zz
