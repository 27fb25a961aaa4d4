// The loads and stores of 16-bit samples that the vector kernels share, by the number of lanes.
// Included only by the vector files (STAGE_ISA.cpp); every function is static, so that each file
// keeps its own copy, built with its own instruction set (tests/isa holds the build to that).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace zz {

// 8 samples from p: anywhere, or 16-byte aligned; 4 samples into the low half.
static inline __m128i Load8(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static inline __m128i Load8Aligned(const int16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
static inline __m128i Load4(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// 4 samples from p in the low half and 4 from q in the high half.
static inline __m128i Load4Pair(const int16_t* p, const int16_t* q) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(Load4(p)), reinterpret_cast<const double*>(q)));
}
static inline void Store8(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
static inline void Store8Aligned(int16_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

#if defined(__AVX2__)
// 16 samples from p, anywhere.
static inline __m256i Load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
static inline void Store16(int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
#endif

// v limited to the int16 range.
static inline int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace zz
