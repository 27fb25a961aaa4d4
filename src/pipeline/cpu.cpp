#include "pipeline/cpu.h"

#include <cpuid.h>

namespace zz {

namespace {

uint32_t ReadCpuid() {
    uint32_t flags = 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    if (edx & bit_SSE2) flags |= kCpuSse2;
    if (flags & kCpuSse2 && ecx & bit_SSSE3) flags |= kCpuSsse3;
    // AVX2 needs the OS to save the upper halves of the vector registers (OSXSAVE and XCR0 bits 1
    // and 2); AVX-512 needs it to save the mask registers and all 512 bits of all 32 vector
    // registers as well (XCR0 bits 5, 6 and 7).
    const bool os_saves_ymm = (ecx & bit_OSXSAVE) && (ecx & bit_AVX);
    if (os_saves_ymm) {
        unsigned xcr0_lo = 0, xcr0_hi = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
        if ((xcr0_lo & 6) == 6 && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) &&
            (ebx7 & bit_AVX2) && (flags & kCpuSsse3)) {
            flags |= kCpuAvx2;
#if defined(__x86_64__)
            // 32-bit code can name only eight vector registers: there the AVX-512 rows spill so
            // much that they run no faster than the AVX2 ones, and the 32-bit module keeps to
            // those.
            const bool os_saves_zmm = (xcr0_lo & 0xE6) == 0xE6;
            if (os_saves_zmm && (ebx7 & bit_AVX512F) && (ebx7 & bit_AVX512BW) &&
                (ecx7 & bit_AVX512VNNI))
                flags |= kCpuAvx512;
#endif
        }
    }
    return flags;
}

}  // namespace

uint32_t DetectCpuFlags() {
    static const uint32_t detected = ReadCpuid();
    return detected;
}

}  // namespace zz
