// Processor levels. Every kernel table is filled with the plain per-sample code first and then
// overridden level by level, in the rising order of kCpuLevels, for each level the flags allow.
#pragma once

#include <cstdint>

namespace zz {

enum CpuFlag : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuAvx2 = 1u << 2,
};

struct CpuLevel {
    const char* name;
    uint32_t flags;  // everything this level needs, the lower levels' flags included
};

// The one list of levels a kernel table can be filled for, lowest first: "plain" is the
// per-sample code of every stage, and each further level adds its own instruction set to those
// before it. A new instruction set is one more line here (and its flag above and in the
// detection); tests, benchmarks and the frame cases run every level of this list that the
// processor has.
inline constexpr CpuLevel kCpuLevels[] = {
    {"plain", 0},
    {"sse2", kCpuSse2},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuAvx2},
};

// What the processor offers (cpuid), read once.
uint32_t DetectCpuFlags();

}  // namespace zz
