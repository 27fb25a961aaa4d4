// Processor features, checked once, and the mask that tests and the command line use to run the
// kernels of a lower level. Kernel tables are filled with the plain code first and then overridden
// level by level, in rising order, for each level the processor has and the mask allows.
#pragma once

#include <cstdint>

namespace zz {

enum CpuFlag : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuAvx2 = 1u << 2,
};

// What the processor offers (cpuid), read once.
uint32_t DetectCpuFlags();

// The levels the kernels currently use: the detected ones within the mask.
uint32_t ActiveCpuFlags();

// Lowers (or restores, with ~0u) the levels in use and refills every kernel table. Call only
// while no frame is being processed.
void SetCpuMask(uint32_t mask);

}  // namespace zz
