// SSE2 column blur. Exactness: identical to BlurColumnsC for every h >= 4 and every band while the
// samples lie in 0 to 4095. The lanes are unsigned 16 bits and wrap: the largest sum,
// 16 * 4095 + 8, still fits, and the shift right by 4 is logical, as in the 32-bit plain sum whose
// low 16 bits are kept. The weights 6, 5 and 11 are low-half multiplies, the 4 of the full kernel
// a shift of the neighbour sum.
//
// Rows 0 and 1 are made together from rows 0 to 3, then rows 2 to h - 3 one at a time, then rows
// h - 2 and h - 1 together from the last four. In each of these sweeps the band's columns a..b
// split into a head up to the first multiple of 8, A8; aligned groups of 16 (full kernel only)
// and 8 columns; and a tail of 1 to 8 columns that always holds b. Column bands of different
// threads meet at any column and those threads store concurrently, so every vector store must
// stay inside a..b: the groups begin at A8 and end at or before b. In the four edge rows, and in
// bands narrower than 8 columns, head and tail go one column at a time; in the full-kernel rows
// of a wider band they are one unaligned vector each, of the 8 columns from a and of the 8
// columns up to b, which stay inside the band and read no column outside it. The full-kernel
// rows go in the order of FirstFullRow, with PrefetchFullRow.
#include <emmintrin.h>

#include "pipeline/bump_blur.h"

namespace zz {

namespace {

inline __m128i Load(const int16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int16_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i LoadU(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Round(__m128i sum) {
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
}

inline __m128i Times(__m128i v, int16_t k) {
    return _mm_mullo_epi16(v, _mm_set1_epi16(k));
}

// The full kernel for the 8 columns from c, from the five source rows around the output row.
template <bool kAligned>
inline __m128i Full8(const int16_t* s0, const int16_t* s1, const int16_t* s2, const int16_t* s3,
                     const int16_t* s4, int32_t c) {
    auto load = [](const int16_t* p) { return kAligned ? Load(p) : LoadU(p); };
    const __m128i outer = _mm_add_epi16(load(s0 + c), load(s4 + c));
    const __m128i inner = _mm_slli_epi16(_mm_add_epi16(load(s1 + c), load(s3 + c)), 2);
    const __m128i centre = Times(load(s2 + c), 6);
    return Round(_mm_add_epi16(_mm_add_epi16(outer, inner), centre));
}

struct BandSplit {
    int32_t head_end;  // one past the last head column
    int32_t e16;       // end of the groups of 16
    int32_t e8;        // end of the groups of 8, start of the tail
    bool groups;       // whether anything follows the head
};

inline BandSplit SplitBand(int32_t a, int32_t b) {
    const int32_t a8 = (a + 7) & ~7;
    if (a8 > b) return BandSplit{b + 1, a8, a8, false};
    return BandSplit{a8, a8 + ((b - a8) & ~15), a8 + ((b - a8) & ~7), true};
}

// One sweep over the band: one(c) for a single column, eight(c) for the 8 columns from c.
template <typename One, typename Eight>
inline void Sweep(const BandSplit& s, int32_t a, int32_t b, bool sixteens, One one, Eight eight) {
    for (int32_t c = a; c < s.head_end; ++c)
        one(c);
    if (!s.groups) return;
    int32_t c = s.head_end;
    if (sixteens) {
        for (; c < s.e16; c += 16) {
            eight(c);
            eight(c + 8);
        }
    }
    for (; c < s.e8; c += 8)
        eight(c);
    for (c = s.e8; c <= b; ++c)
        one(c);
}

}  // namespace

void BlurColumnsSse2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b) {
    const BandSplit split = SplitBand(a, b);
    // At least one whole vector between a and b: the full-kernel rows need no single samples.
    const bool wide = b - a >= 7;

    {
        const int16_t* s0 = src;
        const int16_t* s1 = s0 + stride;
        const int16_t* s2 = s1 + stride;
        const int16_t* s3 = s2 + stride;
        int16_t* d0 = dst;
        int16_t* d1 = d0 + stride;
        Sweep(
            split, a, b, false,
            [&](int32_t c) {
                d0[c] = BlurSample(src + c, stride, h, 0);
                d1[c] = BlurSample(src + c, stride, h, 1);
            },
            [&](int32_t c) {
                const __m128i v0 = Load(s0 + c);
                const __m128i v1 = Load(s1 + c);
                const __m128i v2 = Load(s2 + c);
                const __m128i v3 = Load(s3 + c);
                // 11 s0 + 4 s1 + s2 and 5 s0 + 6 s1 + 4 s2 + s3.
                const __m128i o0 =
                    _mm_add_epi16(_mm_add_epi16(Times(v0, 11), _mm_slli_epi16(v1, 2)), v2);
                const __m128i o1 = _mm_add_epi16(_mm_add_epi16(Times(v0, 5), Times(v1, 6)),
                                                 _mm_add_epi16(_mm_slli_epi16(v2, 2), v3));
                Store(d0 + c, Round(o0));
                Store(d1 + c, Round(o1));
            });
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
        const auto eight = [&](int32_t c) { Store(d + c, Full8<true>(s0, s1, s2, s3, s4, c)); };
        if (wide) {
            // The ragged ends as one unaligned vector each, flush with a and with b: a band is
            // often only a few groups wide (128 columns for 15 threads at 1920), and eight
            // single samples a row would cost as much as the rest of it. Those vectors overlap
            // the aligned groups, which store the same values again.
            // (A band is at least 8 wide here, so it always has a tail, not always a head.)
            if (a < split.head_end) StoreU(d + a, Full8<false>(s0, s1, s2, s3, s4, a));
            StoreU(d + b - 7, Full8<false>(s0, s1, s2, s3, s4, b - 7));
            Sweep(
                split, a, b, true, [](int32_t) {}, eight);
        } else {
            Sweep(
                split, a, b, true, [&](int32_t c) { d[c] = BlurSample(src + c, stride, h, r); },
                eight);
        }
    }

    {
        const int16_t* s3 = src + (h - 1) * stride;
        const int16_t* s2 = s3 - stride;
        const int16_t* s1 = s2 - stride;
        const int16_t* s0 = s1 - stride;
        int16_t* d1 = dst + (h - 1) * stride;
        int16_t* d0 = d1 - stride;
        Sweep(
            split, a, b, false,
            [&](int32_t c) {
                d0[c] = BlurSample(src + c, stride, h, h - 2);
                d1[c] = BlurSample(src + c, stride, h, h - 1);
            },
            [&](int32_t c) {
                const __m128i v0 = Load(s0 + c);
                const __m128i v1 = Load(s1 + c);
                const __m128i v2 = Load(s2 + c);
                const __m128i v3 = Load(s3 + c);
                // s0 + 4 s1 + 6 s2 + 5 s3 and s1 + 4 s2 + 11 s3.
                const __m128i o0 = _mm_add_epi16(_mm_add_epi16(v0, _mm_slli_epi16(v1, 2)),
                                                 _mm_add_epi16(Times(v2, 6), Times(v3, 5)));
                const __m128i o1 =
                    _mm_add_epi16(_mm_add_epi16(v1, _mm_slli_epi16(v2, 2)), Times(v3, 11));
                Store(d0 + c, Round(o0));
                Store(d1 + c, Round(o1));
            });
    }
}

}  // namespace zz
