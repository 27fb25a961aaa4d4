#include "pipeline/kernels.h"

namespace zz {

void FillKernels(Kernels* kernels, uint32_t cpu_flags) {
    Kernels k{};
    InitLumaKernels(k, cpu_flags);
    InitBumpMapKernels(k, cpu_flags);
    InitBumpBlurKernels(k, cpu_flags);
    InitWarpKernels(k, cpu_flags);
    InitSampleMapKernels(k, cpu_flags);
    *kernels = k;
}

}  // namespace zz
