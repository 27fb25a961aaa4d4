// AVX2 row and column blur. Exactness: identical to BlurRowC and BlurColumnsC for every w >= 4,
// h >= 4 and every column band while the samples lie in 0 to 4095, by the arithmetic of
// BlurRowSsse3 and BlurColumnsSse2: unsigned 16-bit lanes that wrap (the largest sum,
// 16 * 4095 + 8, still fits), the weights 6, 5 and 11 as low-half multiplies, the 4 of the full
// kernel as a shift of the neighbour sum, 8 added once and a logical shift right by 4, as in the
// 32-bit plain sum whose low 16 bits are kept. Only the width differs: 16 lanes per vector.
//
// Row: columns 0, 1, w - 2 and w - 1 (the formulas with repeated edge samples) one at a time; in
// between, vectors of 16 outputs from column 2 on and one more flush with column w - 3, which
// overlaps the one before it and stores the same values again. The neighbours of a vector are
// five unaligned loads at the output columns - 2 to + 2 (AVX2 byte-alignment shifts work within
// 128-bit halves, and loads are cheaper than rebuilding the neighbours across them), so the
// columns read are exactly 0 to w - 1. Rows narrower than 20 samples go to BlurRowSsse3.
//
// Columns: rows 0 and 1 together from rows 0 to 3, rows 2 to h - 3 one at a time, rows h - 2 and
// h - 1 together from the last four. Column bands of different threads meet at any column and
// those threads store concurrently, so every vector store stays inside the band a..b: a band of
// at least 16 columns is covered by vectors of 16 from a, the last one flush with b (overlapping
// the one before it, which stores the same values); a band of 8 to 15 columns by two vectors of
// 8, flush with a and with b; a narrower band one column at a time. No column outside a..b is
// read either. The full-kernel rows go in the order of FirstFullRow, with PrefetchFullRow.
#include <immintrin.h>

#include "pipeline/bump_blur.h"

namespace zz {

namespace {

inline __m256i Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m128i Load8(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The lane arithmetic, for 16 lanes (__m256i) and for 8 (__m128i).
struct Lanes16 {
    using V = __m256i;
    static V Load(const int16_t* p) { return zz::Load(p); }
    static void Store(int16_t* p, V v) { zz::Store(p, v); }
    static V Add(V x, V y) { return _mm256_add_epi16(x, y); }
    static V Times4(V x) { return _mm256_slli_epi16(x, 2); }
    static V Times(V x, int16_t k) { return _mm256_mullo_epi16(x, _mm256_set1_epi16(k)); }
    static V Round(V sum) {
        return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
    }
};
struct Lanes8 {
    using V = __m128i;
    static V Load(const int16_t* p) { return Load8(p); }
    static void Store(int16_t* p, V v) { Store8(p, v); }
    static V Add(V x, V y) { return _mm_add_epi16(x, y); }
    static V Times4(V x) { return _mm_slli_epi16(x, 2); }
    static V Times(V x, int16_t k) { return _mm_mullo_epi16(x, _mm_set1_epi16(k)); }
    static V Round(V sum) { return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4); }
};

// s0 + 4 (s1 + s3) + 6 s2 + s4, rounded.
template <typename L>
inline typename L::V Full(typename L::V s0, typename L::V s1, typename L::V s2, typename L::V s3,
                          typename L::V s4) {
    const typename L::V outer = L::Add(s0, s4);
    const typename L::V inner = L::Times4(L::Add(s1, s3));
    return L::Round(L::Add(L::Add(outer, inner), L::Times(s2, 6)));
}

// Outputs c..c+15 of a row, from source columns c - 2 to c + 17.
inline void RowBlock(int16_t* dst, const int16_t* src, int32_t c) {
    const int16_t* s = src + c;
    Store(dst + c, Full<Lanes16>(Load(s - 2), Load(s - 1), Load(s), Load(s + 1), Load(s + 2)));
}

// The band a..b of one sweep: vec16(c) and vec8(c) for the 16 or 8 columns from c, one(c) for a
// single column.
template <typename One, typename Vec16, typename Vec8>
inline void Sweep(int32_t a, int32_t b, One one, Vec16 vec16, Vec8 vec8) {
    const int32_t n = b - a + 1;
    if (n >= 16) {
        int32_t c = a;
        for (; c + 16 <= b + 1; c += 16)
            vec16(c);
        if (c <= b) vec16(b - 15);
    } else if (n >= 8) {
        vec8(a);
        vec8(b - 7);
    } else {
        for (int32_t c = a; c <= b; ++c)
            one(c);
    }
}

// Rows 0 and 1 of the 16 or 8 columns from c: 11 s0 + 4 s1 + s2 and 5 s0 + 6 s1 + 4 s2 + s3.
template <typename L>
inline void Start(int16_t* d0, int16_t* d1, const int16_t* s0, const int16_t* s1, const int16_t* s2,
                  const int16_t* s3, int32_t c) {
    const typename L::V v0 = L::Load(s0 + c);
    const typename L::V v1 = L::Load(s1 + c);
    const typename L::V v2 = L::Load(s2 + c);
    const typename L::V v3 = L::Load(s3 + c);
    const typename L::V o0 = L::Add(L::Add(L::Times(v0, 11), L::Times4(v1)), v2);
    const typename L::V o1 =
        L::Add(L::Add(L::Times(v0, 5), L::Times(v1, 6)), L::Add(L::Times4(v2), v3));
    L::Store(d0 + c, L::Round(o0));
    L::Store(d1 + c, L::Round(o1));
}

// Rows h - 2 and h - 1: s0 + 4 s1 + 6 s2 + 5 s3 and s1 + 4 s2 + 11 s3.
template <typename L>
inline void End(int16_t* d0, int16_t* d1, const int16_t* s0, const int16_t* s1, const int16_t* s2,
                const int16_t* s3, int32_t c) {
    const typename L::V v0 = L::Load(s0 + c);
    const typename L::V v1 = L::Load(s1 + c);
    const typename L::V v2 = L::Load(s2 + c);
    const typename L::V v3 = L::Load(s3 + c);
    const typename L::V o0 =
        L::Add(L::Add(v0, L::Times4(v1)), L::Add(L::Times(v2, 6), L::Times(v3, 5)));
    const typename L::V o1 = L::Add(L::Add(v1, L::Times4(v2)), L::Times(v3, 11));
    L::Store(d0 + c, L::Round(o0));
    L::Store(d1 + c, L::Round(o1));
}

template <typename L>
inline void Middle(int16_t* d, const int16_t* s0, const int16_t* s1, const int16_t* s2,
                   const int16_t* s3, const int16_t* s4, int32_t c) {
    L::Store(d + c, Full<L>(L::Load(s0 + c), L::Load(s1 + c), L::Load(s2 + c), L::Load(s3 + c),
                            L::Load(s4 + c)));
}

}  // namespace

void BlurRowAvx2(int16_t* dst, const int16_t* src, int32_t w) {
    if (w < 20) {
        BlurRowSsse3(dst, src, w);
        return;
    }
    dst[0] = BlurSample(src, 1, w, 0);
    dst[1] = BlurSample(src, 1, w, 1);
    const int32_t last = w - 18;  // the vector flush with column w - 3
    for (int32_t c = 2; c < last; c += 16)
        RowBlock(dst, src, c);
    RowBlock(dst, src, last);
    dst[w - 2] = BlurSample(src, 1, w, w - 2);
    dst[w - 1] = BlurSample(src, 1, w, w - 1);
}

void BlurColumnsAvx2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b) {
    {
        const int16_t* s0 = src;
        const int16_t* s1 = s0 + stride;
        const int16_t* s2 = s1 + stride;
        const int16_t* s3 = s2 + stride;
        int16_t* d0 = dst;
        int16_t* d1 = d0 + stride;
        Sweep(
            a, b,
            [&](int32_t c) {
                d0[c] = BlurSample(src + c, stride, h, 0);
                d1[c] = BlurSample(src + c, stride, h, 1);
            },
            [&](int32_t c) { Start<Lanes16>(d0, d1, s0, s1, s2, s3, c); },
            [&](int32_t c) { Start<Lanes8>(d0, d1, s0, s1, s2, s3, c); });
    }

    // Rows 2..h-3, from a row that depends on the band (see FirstFullRow).
    for (int32_t i = 0, r = FirstFullRow(h, a, stride); i < h - 4; ++i, r = NextFullRow(r, h)) {
        const int16_t* s2 = src + r * stride;
        const int16_t* s0 = s2 - 2 * stride;
        const int16_t* s1 = s2 - stride;
        const int16_t* s3 = s2 + stride;
        const int16_t* s4 = s2 + 2 * stride;
        int16_t* d = dst + r * stride;
        PrefetchFullRow(dst, src, stride, h, r, a, b);
        Sweep(
            a, b, [&](int32_t c) { d[c] = BlurSample(src + c, stride, h, r); },
            [&](int32_t c) { Middle<Lanes16>(d, s0, s1, s2, s3, s4, c); },
            [&](int32_t c) { Middle<Lanes8>(d, s0, s1, s2, s3, s4, c); });
    }

    {
        const int16_t* s3 = src + (h - 1) * stride;
        const int16_t* s2 = s3 - stride;
        const int16_t* s1 = s2 - stride;
        const int16_t* s0 = s1 - stride;
        int16_t* d1 = dst + (h - 1) * stride;
        int16_t* d0 = d1 - stride;
        Sweep(
            a, b,
            [&](int32_t c) {
                d0[c] = BlurSample(src + c, stride, h, h - 2);
                d1[c] = BlurSample(src + c, stride, h, h - 1);
            },
            [&](int32_t c) { End<Lanes16>(d0, d1, s0, s1, s2, s3, c); },
            [&](int32_t c) { End<Lanes8>(d0, d1, s0, s1, s2, s3, c); });
    }
}

}  // namespace zz
