#include "pipeline/kernels.h"

namespace zz {

Kernels g_kernels{};

void InitKernels(uint32_t cpu_flags) {
    Kernels k{};
    InitLumaKernels(k, cpu_flags);
    InitBumpMapKernels(k, cpu_flags);
    InitBumpBlurKernels(k, cpu_flags);
    InitWarpKernels(k, cpu_flags);
    g_kernels = k;
}

}  // namespace zz
