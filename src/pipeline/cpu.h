// Processor features, as the kernel tables are filled for them.
#pragma once

#include <cstdint>

namespace zz {

// One bit per instruction set that a kernel may need (the levels that combine them are in
// cpu_levels.h).
enum CpuFlag : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuAvx2 = 1u << 2,
    kCpuAvx512 = 1u << 3,  // F, BW and VNNI
};

// What the processor offers (cpuid), read once.
uint32_t DetectCpuFlags();

}  // namespace zz
