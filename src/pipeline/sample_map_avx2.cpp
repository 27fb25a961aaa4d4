// AVX2 sample rows. Exactness: the plain rows' bits for every row, sample value and scale, by
// the arithmetic of the SSE2 rows (sample_map_sse2.cpp; the fixed-point forms are proved in
// sample_map_vector.h) in 16 lanes of 16 bits or 8 of 32. The unpacks and packs work within
// 128-bit halves, so a pack after an unpack restores the order; where bytes leave or enter a
// 256-bit vector, the halves are packed with 128-bit operations. The 8-bit rows' change back is
// a rounding high multiply, ((8 S dy >> 14) + 1) >> 1 = floor((dy S + 2048) / 4096) for
// 8 S <= 16376; the 16-bit rows clamp with an unsigned 32-bit pack and minimum. Colour pixels are
// gathered into dwords and their steps spread over their bytes with byte shuffles; three-channel
// pixels come eight at a time as the bytes 0..15 and 8..23 of their 24, one 128-bit half each.
//
// Blocks as in the SSE2 rows: from sample 0, the last one flush with the end (worked out before
// any store where the row changes in place), the sum of |dy| past the last whole block one
// sample at a time, nothing outside the row read or written; rows shorter than a block and
// scales outside the forms' reach go to the plain code.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pipeline/sample_map.h"
#include "pipeline/sample_map_vector.h"

namespace zz {

namespace {

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
inline void Store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline __m256i Pair(int32_t low, int32_t high) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                  (static_cast<uint32_t>(low) & 0xFFFF)));
}

// The 16 words of v as bytes, saturated unsigned (signed with kSigned), in order.
template <bool kSigned = false>
inline __m128i Bytes(__m256i v) {
    const __m128i lo = _mm256_castsi256_si128(v);
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    return kSigned ? _mm_packs_epi16(lo, hi) : _mm_packus_epi16(lo, hi);
}

struct AbsSums {
    __m256i bytes = _mm256_setzero_si256();
    __m256i highs = _mm256_setzero_si256();

    void Add(__m256i dy) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i a = _mm256_abs_epi16(dy);  // -32768 stays 0x8000
        bytes = _mm256_add_epi64(bytes, _mm256_sad_epu8(a, zero));
        highs = _mm256_add_epi64(highs, _mm256_sad_epu8(_mm256_srli_epi16(a, 8), zero));
    }
    uint64_t Total() const {
        uint64_t b[4], h[4];
        Store(b, bytes);
        Store(h, highs);
        return b[0] + b[1] + b[2] + b[3] + 255 * (h[0] + h[1] + h[2] + h[3]);
    }
};

// A video row changed in place by blocks of 16, changed(i, sums) the new samples of block i, and
// its sum of |dy|.
template <typename T, typename Changed>
uint64_t ApplyVideo(T* samples, const int16_t* warped, const int16_t* original, int32_t n,
                    Changed changed) {
    AbsSums sums;
    const int32_t end =
        CoverInPlace(n, 16, &sums, changed, [&](ptrdiff_t i, auto v) { Store(samples + i, v); });
    return sums.Total() + AbsChanges(warped + end, original + end, n - end);
}

// ---- luma ----

struct Narrow {
    __m256i weights, offset;
    __m128i shift, top;
};

Narrow NarrowOf(const NarrowLuma& c) {
    return Narrow{Pair(c.a_high, c.a_low), _mm256_set1_epi32(c.offset), _mm_cvtsi32_si128(c.shift),
                  _mm_set1_epi8(static_cast<char>(c.top))};
}

// y of 16 v in 0..255.
inline __m256i NarrowY(__m256i v, const Narrow& k) {
    const __m256i v128 = _mm256_slli_epi16(v, 7);
    const __m256i lo =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v128, v), k.weights), k.offset);
    const __m256i hi =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v128, v), k.weights), k.offset);
    return _mm256_packs_epi32(_mm256_sra_epi32(lo, k.shift), _mm256_sra_epi32(hi, k.shift));
}

// y of 16 bytes, clamped to the top first.
inline __m256i NarrowBytes(const uint8_t* src, const Narrow& k) {
    return NarrowY(_mm256_cvtepu8_epi16(_mm_min_epu8(Load128(src), k.top)), k);
}

struct Wide {
    __m256i a0d0, a1, d1;
    __m128i shift;
};

inline __m256i WideHalf(__m256i pairs, const Wide& k) {
    const __m256i low = _mm256_srai_epi32(_mm256_madd_epi16(pairs, k.a0d0), 16);
    const __m256i z = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, k.a1), low), k.d1);
    return _mm256_sra_epi32(z, k.shift);
}

// ---- change back ----

// floor((dy S + 2048) / 4096) for spans up to 2047, span8 = 8 S.
inline __m256i NarrowChange(__m256i dy, __m256i span8) {
    return _mm256_mulhrs_epi16(dy, span8);
}

inline __m256i WideChange(__m256i pairs, __m256i span) {
    const __m256i part = _mm256_madd_epi16(pairs, span);
    const __m256i rest = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 1);  // dy 2^15
    return _mm256_srai_epi32(_mm256_add_epi32(part, rest), 12);
}

// ---- photographs ----

// Colour luma of eight (R, G, B, x) dwords, as dwords.
inline __m256i ColourY(__m256i px) {
    const __m256i rb = _mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF));
    const __m256i ga = _mm256_srli_epi16(px, 8);
    const __m256i p = _mm256_add_epi32(_mm256_madd_epi16(rb, Pair(299, 114)),
                                       _mm256_madd_epi16(ga, Pair(587, 0)));
    const __m256i factor = _mm256_set1_epi64x(kColourFactor);
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 33);
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(p, factor), half);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(p, 32), factor), half);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 34), _mm256_srli_epi64(odd, 2), 0xAA);
}

// Sixteen dwords of y as 16 words, in order.
inline __m256i Words(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Eight three-byte pixels: bytes 0..15 in the low half, 8..23 in the high one.
inline __m256i LoadRgb8(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + 8), 1);
}
inline void StoreRgb8(uint8_t* p, __m256i v) {
    const __m128i high = _mm256_extracti128_si256(v, 1);
    Store(p, _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi64(high, high));
}

// Byte shuffles: the pixels of LoadRgb8 as (R, G, B, 0) dwords; a pixel's step (of bytes 0..7,
// in both halves) over its bytes in LoadRgb8's order, and over four-byte pixels 0..7 (kHigh:
// 8..15) with alpha 0.
inline __m256i RgbDwords() {
    const char z = -128;
    return _mm256_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z,  //
                            4, 5, 6, z, 7, 8, 9, z, 10, 11, 12, z, 13, 14, 15, z);
}
inline __m256i RgbSpread() {
    return _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,  //
                            2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7);
}
template <bool kHigh>
inline __m256i RgbaSpread() {
    const char z = -128;
    const char o = kHigh ? 8 : 0;
    return _mm256_setr_epi8(o, o, o, z, o + 1, o + 1, o + 1, z, o + 2, o + 2, o + 2, z, o + 3,
                            o + 3, o + 3, z, o + 4, o + 4, o + 4, z, o + 5, o + 5, o + 5, z, o + 6,
                            o + 6, o + 6, z, o + 7, o + 7, o + 7, z);
}

// The change of 16 pixels (8 for three channels, in 128 bits below).
inline __m256i PictureChange(const int16_t* warped, const int16_t* original) {
    return NarrowChange(_mm256_subs_epi16(Load(warped), Load(original)),
                        _mm256_set1_epi16(8 * 255));
}

inline __m256i Stepped(__m256i px, __m256i up, __m256i down) {
    return _mm256_subs_epu8(_mm256_adds_epu8(px, up), down);
}

// A 128-bit vector of steps in both halves.
inline __m256i Both(__m128i v) {
    return _mm256_broadcastsi128_si256(v);
}

struct Two {
    __m256i a, b;
};

// Eight colour pixels as (R, G, B, x) dwords.
template <int32_t kChannels>
inline __m256i ColourDwords(const uint8_t* p) {
    if constexpr (kChannels == 3) return _mm256_shuffle_epi8(LoadRgb8(p), RgbDwords());
    return Load(p);
}

template <int32_t kChannels>
void ColourLuma(int16_t* dst, const uint8_t* px, int32_t n) {
    Cover(n, 16, [&](ptrdiff_t i) {
        const uint8_t* p = px + kChannels * i;
        Store(dst + i, Words(ColourY(ColourDwords<kChannels>(p)),
                             ColourY(ColourDwords<kChannels>(p + 8 * kChannels))));
    });
}

}  // namespace

void VideoLuma8Avx2(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s) {
    const NarrowLuma c = NarrowLumaOf(s);
    if (n < 16 || !c.exact) {
        VideoLuma8C(dst, src, n, s);
        return;
    }
    const Narrow k = NarrowOf(c);
    Cover(n, 16, [&](ptrdiff_t i) { Store(dst + i, NarrowBytes(src + i, k)); });
}

void VideoLuma16Avx2(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s) {
    const WideLuma c = WideLumaOf(s);
    if (n < 16 || !c.exact) {
        VideoLuma16C(dst, src, n, s);
        return;
    }
    const Wide k{Pair(c.a0, c.d0), Pair(c.a1, 0), _mm256_set1_epi32(c.d1),
                 _mm_cvtsi32_si128(c.shift)};
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(c.top + 32768));
    const __m256i flip = _mm256_set1_epi16(-32768);
    const __m256i one = _mm256_set1_epi16(1);
    Cover(n, 16, [&](ptrdiff_t i) {
        const __m256i u = _mm256_xor_si256(_mm256_min_epu16(Load(src + i), top), flip);
        Store(dst + i, _mm256_packs_epi32(WideHalf(_mm256_unpacklo_epi16(u, one), k),
                                          WideHalf(_mm256_unpackhi_epi16(u, one), k)));
    });
}

uint64_t VideoApply8Avx2(uint8_t* samples, const int16_t* warped, const int16_t* original,
                         int32_t n, const LumaScale& s) {
    if (n < 16 || !NarrowApplyExact(s)) return VideoApply8C(samples, warped, original, n, s);
    const __m128i top = _mm_set1_epi8(static_cast<char>(s.max));
    const __m256i span8 = _mm256_set1_epi16(static_cast<int16_t>(8 * s.span));
    return ApplyVideo(samples, warped, original, n, [&](ptrdiff_t i, AbsSums* add) {
        const __m256i dy = _mm256_subs_epi16(Load(warped + i), Load(original + i));
        if (add) add->Add(dy);
        const __m128i px = Load128(samples + i);
        const __m256i base = _mm256_cvtepu8_epi16(_mm_min_epu8(px, top));
        const __m128i changed =
            _mm_min_epu8(Bytes(_mm256_adds_epi16(base, NarrowChange(dy, span8))), top);
        const __m128i keep = Bytes<true>(_mm256_cmpeq_epi16(dy, _mm256_setzero_si256()));
        return _mm_blendv_epi8(changed, px, keep);
    });
}

uint64_t VideoApply16Avx2(uint16_t* samples, const int16_t* warped, const int16_t* original,
                          int32_t n, const LumaScale& s) {
    if (n < 16 || !WideApplyExact(s)) return VideoApply16C(samples, warped, original, n, s);
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(s.max));
    const __m256i span = Pair(s.span - 32768, 2048);
    return ApplyVideo(samples, warped, original, n, [&](ptrdiff_t i, AbsSums* add) {
        const __m256i dy = _mm256_subs_epi16(Load(warped + i), Load(original + i));
        if (add) add->Add(dy);
        const __m256i px = Load(samples + i);
        const __m256i base = _mm256_min_epu16(px, top);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i t0 = _mm256_add_epi32(WideChange(_mm256_unpacklo_epi16(dy, one), span),
                                            _mm256_unpacklo_epi16(base, zero));
        const __m256i t1 = _mm256_add_epi32(WideChange(_mm256_unpackhi_epi16(dy, one), span),
                                            _mm256_unpackhi_epi16(base, zero));
        const __m256i changed = _mm256_min_epu16(_mm256_packus_epi32(t0, t1), top);
        return _mm256_blendv_epi8(changed, px, _mm256_cmpeq_epi16(dy, zero));
    });
}

void PictureLuma8Avx2(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels) {
    if (n < 16 || channels < 1 || channels > 4) {
        PictureLuma8C(dst, px, n, channels);
        return;
    }
    const Narrow grey = NarrowOf(kGreyLuma);
    switch (channels) {
        case 1:
            Cover(n, 16, [&](ptrdiff_t i) { Store(dst + i, NarrowBytes(px + i, grey)); });
            break;
        case 2:
            Cover(n, 16, [&](ptrdiff_t i) {
                Store(dst + i,
                      NarrowY(_mm256_and_si256(Load(px + 2 * i), _mm256_set1_epi16(0xFF)), grey));
            });
            break;
        case 3:
            ColourLuma<3>(dst, px, n);
            break;
        default:
            ColourLuma<4>(dst, px, n);
            break;
    }
}

void PictureApply8Avx2(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                       int32_t channels) {
    const int32_t step = channels == 3 ? 8 : 16;
    if (n < step || channels < 1 || channels > 4) {
        PictureApply8C(px, warped, original, n, channels);
        return;
    }
    AbsSums* none = nullptr;
    const __m256i zero = _mm256_setzero_si256();
    switch (channels) {
        case 1:
            CoverInPlace(
                n, 16, none,
                [&](ptrdiff_t i, AbsSums*) {
                    const __m256i c = PictureChange(warped + i, original + i);
                    const __m128i up = Bytes(c);
                    const __m128i down = Bytes(_mm256_sub_epi16(zero, c));
                    return _mm_subs_epu8(_mm_adds_epu8(Load128(px + i), up), down);
                },
                [&](ptrdiff_t i, __m128i v) { Store(px + i, v); });
            break;
        case 2:
            CoverInPlace(
                n, 16, none,
                [&](ptrdiff_t i, AbsSums*) {
                    const __m256i c = PictureChange(warped + i, original + i);
                    const __m256i full = _mm256_set1_epi16(255);
                    const __m256i up = _mm256_min_epi16(_mm256_max_epi16(c, zero), full);
                    const __m256i down =
                        _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(zero, c), zero), full);
                    return Stepped(Load(px + 2 * i), up, down);
                },
                [&](ptrdiff_t i, __m256i v) { Store(px + 2 * i, v); });
            break;
        case 3:
            CoverInPlace(
                n, 8, none,
                [&](ptrdiff_t i, AbsSums*) {
                    const __m128i c =
                        _mm_mulhrs_epi16(_mm_subs_epi16(Load128(warped + i), Load128(original + i)),
                                         _mm_set1_epi16(8 * 255));
                    const __m128i down = _mm_sub_epi16(_mm_setzero_si128(), c);
                    const __m256i up8 = Both(_mm_packus_epi16(c, c));
                    const __m256i down8 = Both(_mm_packus_epi16(down, down));
                    return Stepped(LoadRgb8(px + 3 * i), _mm256_shuffle_epi8(up8, RgbSpread()),
                                   _mm256_shuffle_epi8(down8, RgbSpread()));
                },
                [&](ptrdiff_t i, __m256i v) { StoreRgb8(px + 3 * i, v); });
            break;
        default:
            CoverInPlace(
                n, 16, none,
                [&](ptrdiff_t i, AbsSums*) {
                    const __m256i c = PictureChange(warped + i, original + i);
                    const __m256i up = Both(Bytes(c));
                    const __m256i down = Both(Bytes(_mm256_sub_epi16(zero, c)));
                    const uint8_t* p = px + 4 * i;
                    return Two{Stepped(Load(p), _mm256_shuffle_epi8(up, RgbaSpread<false>()),
                                       _mm256_shuffle_epi8(down, RgbaSpread<false>())),
                               Stepped(Load(p + 32), _mm256_shuffle_epi8(up, RgbaSpread<true>()),
                                       _mm256_shuffle_epi8(down, RgbaSpread<true>()))};
                },
                [&](ptrdiff_t i, Two v) {
                    Store(px + 4 * i, v.a);
                    Store(px + 4 * i + 32, v.b);
                });
            break;
    }
}

}  // namespace zz
