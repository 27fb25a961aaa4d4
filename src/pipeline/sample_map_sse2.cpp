// SSE2 sample rows. Exactness: the plain rows' bits for every row, sample value and scale.
// - Video luma: the fixed-point forms of sample_map_vector.h (proved there), with every
//   intermediate inside its 32-bit lane and a saturating pack that never saturates (y fits 16
//   bits). v = min(Y, max) is an unsigned byte minimum (8-bit) or a signed minimum of Y - 32768
//   (16-bit), which is u itself.
// - Video change back: dy = warped - original limited to 16 bits is the saturating subtraction,
//   |dy| the larger of dy and -dy (-32768 stays 0x8000, 32768 unsigned), whose bytes are summed by
//   SAD (lows and highs together, and the highs again 255 times). floor((dy S + 2048) / 4096) =
//   floor((16 S dy + 2^15) / 2^16) is the high half of 16 S dy plus the top bit of its low half
//   (8-bit rows, S <= 2047), or, in 32 bits, the multiply-add of (dy, 1) and (S - 32768, 2048) plus
//   dy 2^15 shifted right by 12 (16-bit rows). The sum with min(Y, max) saturates only beyond
//   0..max, where the clamp lands on the same end: for 8 bits a saturating 16-bit add, an unsigned
//   pack to 0..255 and a byte minimum with max; for 16 bits base - 32768 + change in 32 bits, a
//   signed pack (clamp to 0..65535, less 32768), a minimum with max - 32768 and the bias back.
//   Samples where dy == 0 are taken as they were.
// - Photographs: grey is the video luma of black 0 and span 255. Colour P = 299 R + 587 G + 114 B
//   is exact in the multiply-adds of (R, B) and (G, A) with (299, 114) and (587, 0), and
//   y = (P A + 2^33) >> 34 is two 32 x 32 -> 64-bit products a lane pair. The change back is that
//   of the 8-bit video rows with S = 255 and dy limited to 16 bits: wherever that limit bites,
//   |change| >= 2040 and every colour sample clamps to the same end. It is added as two unsigned
//   saturating byte steps, up by min(change, 255) and down by min(-change, 255), one of them 0;
//   alpha bytes get 0 both ways.
//
// Rows are covered by blocks from sample 0, the last one flush with the end: out of place it
// overlaps the block before and writes the same values again; in place it is worked out from the
// row as it comes before any block is stored and stored last, and the sum of |dy| takes the
// samples after the last whole block one at a time. Three-channel pixels go four at a time
// through eight- and four-byte loads and stores. Nothing outside the row is read or written. Rows
// shorter than one block, and scales outside the forms' reach, go to the plain code.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "pipeline/sample_map.h"
#include "pipeline/sample_map_vector.h"

namespace zz {

namespace {

inline __m128i Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// The same 16-bit pair (low, high) in every 32-bit lane, for multiply-adds.
inline __m128i Pair(int32_t low, int32_t high) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                               (static_cast<uint32_t>(low) & 0xFFFF)));
}

// a where mask is set, else b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Sum of |dy| over 16-bit lanes, in 64-bit lanes that cannot overflow.
struct AbsSums {
    __m128i bytes = _mm_setzero_si128();
    __m128i highs = _mm_setzero_si128();

    void Add(__m128i dy) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_max_epi16(dy, _mm_sub_epi16(zero, dy));  // -32768 stays 0x8000
        bytes = _mm_add_epi64(bytes, _mm_sad_epu8(a, zero));
        highs = _mm_add_epi64(highs, _mm_sad_epu8(_mm_srli_epi16(a, 8), zero));
    }
    uint64_t Total() const {
        uint64_t b[2], h[2];
        Store(b, bytes);
        Store(h, highs);
        return b[0] + b[1] + 255 * (h[0] + h[1]);
    }
};

// A video row changed in place by blocks of `step`, changed(i, sums) the new samples of block i,
// and its sum of |dy|.
template <typename T, typename Changed>
uint64_t ApplyVideo(T* samples, const int16_t* warped, const int16_t* original, int32_t n,
                    int32_t step, Changed changed) {
    AbsSums sums;
    const int32_t end = CoverInPlace(n, step, &sums, changed,
                                     [&](ptrdiff_t i, __m128i v) { Store(samples + i, v); });
    return sums.Total() + AbsChanges(warped + end, original + end, n - end);
}

// ---- luma ----

struct Narrow {
    __m128i weights, offset, shift, top;
};

Narrow NarrowOf(const NarrowLuma& c) {
    return Narrow{Pair(c.a_high, c.a_low), _mm_set1_epi32(c.offset), _mm_cvtsi32_si128(c.shift),
                  _mm_set1_epi8(static_cast<char>(c.top))};
}

// y of eight v in 0..255.
inline __m128i NarrowY(__m128i v, const Narrow& k) {
    const __m128i v128 = _mm_slli_epi16(v, 7);
    const __m128i lo =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v128, v), k.weights), k.offset);
    const __m128i hi =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v128, v), k.weights), k.offset);
    return _mm_packs_epi32(_mm_sra_epi32(lo, k.shift), _mm_sra_epi32(hi, k.shift));
}

// y of 16 bytes.
inline void NarrowRow16(int16_t* dst, const uint8_t* src, const Narrow& k) {
    const __m128i v = _mm_min_epu8(Load(src), k.top);
    Store(dst, NarrowY(_mm_unpacklo_epi8(v, _mm_setzero_si128()), k));
    Store(dst + 8, NarrowY(_mm_unpackhi_epi8(v, _mm_setzero_si128()), k));
}

struct Wide {
    __m128i a0d0, a1, d1, shift, top;
};

// y >> shift of four (u, 1) pairs.
inline __m128i WideHalf(__m128i pairs, const Wide& k) {
    const __m128i low = _mm_srai_epi32(_mm_madd_epi16(pairs, k.a0d0), 16);
    const __m128i z = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, k.a1), low), k.d1);
    return _mm_sra_epi32(z, k.shift);
}

// ---- change back ----

// floor((dy S + 2048) / 4096) for spans up to 2047, span16 = 16 S.
inline __m128i NarrowChange(__m128i dy, __m128i span16) {
    const __m128i high = _mm_mulhi_epi16(dy, span16);
    const __m128i low = _mm_mullo_epi16(dy, span16);
    return _mm_add_epi16(high, _mm_srli_epi16(low, 15));
}

// The same in 32 bits for four (dy, 1) pairs and spans up to 65535; span = (S - 32768, 2048).
inline __m128i WideChange(__m128i pairs, __m128i span) {
    const __m128i part = _mm_madd_epi16(pairs, span);
    const __m128i rest = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 1);  // dy 2^15
    return _mm_srai_epi32(_mm_add_epi32(part, rest), 12);
}

// ---- photographs ----

// Colour luma of four (R, G, B, x) dwords, as dwords.
inline __m128i ColourY(__m128i px) {
    const __m128i rb = _mm_and_si128(px, _mm_set1_epi32(0x00FF00FF));
    const __m128i ga = _mm_srli_epi16(px, 8);
    const __m128i p =
        _mm_add_epi32(_mm_madd_epi16(rb, Pair(299, 114)), _mm_madd_epi16(ga, Pair(587, 0)));
    const __m128i factor = _mm_set_epi32(0, static_cast<int32_t>(kColourFactor), 0,
                                         static_cast<int32_t>(kColourFactor));
    const __m128i half = _mm_set_epi32(2, 0, 2, 0);  // 2^33 in each 64-bit lane
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(p, factor), half);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(p, 32), factor), half);
    // The odd products shifted by 2 hold their y in the high dword.
    return _mm_or_si128(_mm_srli_epi64(even, 34),
                        _mm_and_si128(_mm_srli_epi64(odd, 2), _mm_set_epi32(-1, 0, -1, 0)));
}

// Four three-byte pixels as (R, G, B, 0) dwords, reading exactly their 12 bytes.
inline __m128i LoadRgb4(const uint8_t* p) {
    const __m128i front = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i back =
        _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)), 16);
    const __m128i q = _mm_unpacklo_epi64(front, back);  // two pixels at bytes 0..5 of each half
    return _mm_or_si128(
        _mm_and_si128(q, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF)),
        _mm_and_si128(_mm_slli_epi64(q, 8), _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0)));
}

// The inverse: four (R, G, B, x) dwords back to 12 bytes, writing exactly those.
inline void StoreRgb4(uint8_t* p, __m128i v) {
    const __m128i q =
        _mm_or_si128(_mm_and_si128(v, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF)),
                     _mm_and_si128(_mm_srli_epi64(v, 8),
                                   _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000),
                                                 0x0000FFFF, static_cast<int32_t>(0xFF000000))));
    const __m128i back = _mm_srli_si128(q, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_or_si128(q, _mm_slli_epi64(back, 48)));
    _mm_storeu_si32(p + 8, _mm_srli_epi64(back, 16));
}

// The change of eight pixels, in 16-bit lanes.
inline __m128i PictureChange(const int16_t* warped, const int16_t* original) {
    return NarrowChange(_mm_subs_epi16(Load(warped), Load(original)), _mm_set1_epi16(16 * 255));
}

// The steps up and down of a change, each limited to 0..255.
struct Steps {
    __m128i up, down;
};

// As bytes (eight pixels' in the low half, repeated).
inline Steps ByteSteps(__m128i change) {
    const __m128i down = _mm_sub_epi16(_mm_setzero_si128(), change);
    return Steps{_mm_packus_epi16(change, change), _mm_packus_epi16(down, down)};
}

inline __m128i Stepped(__m128i px, __m128i up, __m128i down) {
    return _mm_subs_epu8(_mm_adds_epu8(px, up), down);
}

// Pixels 0..3 (or 4..7, high) of byte steps as (s, s, s, 0) dwords.
template <bool kHigh>
inline __m128i ColourSteps(__m128i steps) {
    const __m128i twice = _mm_unpacklo_epi8(steps, steps);
    const __m128i once = _mm_unpacklo_epi8(steps, _mm_setzero_si128());
    return kHigh ? _mm_unpackhi_epi16(twice, once) : _mm_unpacklo_epi16(twice, once);
}

// Eight colour pixels' dwords, a and b, stepped by the change of eight pixels.
struct Dwords {
    __m128i a, b;
};
inline Dwords StepColour(Dwords px, __m128i change) {
    const Steps s = ByteSteps(change);
    return Dwords{Stepped(px.a, ColourSteps<false>(s.up), ColourSteps<false>(s.down)),
                  Stepped(px.b, ColourSteps<true>(s.up), ColourSteps<true>(s.down))};
}

// Eight colour pixels as (R, G, B, x) dwords, and back.
template <int32_t kChannels>
inline Dwords LoadColour(const uint8_t* p) {
    if constexpr (kChannels == 3) return Dwords{LoadRgb4(p), LoadRgb4(p + 12)};
    return Dwords{Load(p), Load(p + 16)};
}
template <int32_t kChannels>
inline void StoreColour(uint8_t* p, Dwords v) {
    if constexpr (kChannels == 3) {
        StoreRgb4(p, v.a);
        StoreRgb4(p + 12, v.b);
    } else {
        Store(p, v.a);
        Store(p + 16, v.b);
    }
}

template <int32_t kChannels>
void ColourLuma(int16_t* dst, const uint8_t* px, int32_t n) {
    Cover(n, 8, [&](ptrdiff_t i) {
        const Dwords d = LoadColour<kChannels>(px + kChannels * i);
        Store(dst + i, _mm_packs_epi32(ColourY(d.a), ColourY(d.b)));
    });
}

template <int32_t kChannels>
void ColourApply(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n) {
    CoverInPlace(
        n, 8, static_cast<AbsSums*>(nullptr),
        [&](ptrdiff_t i, AbsSums*) {
            return StepColour(LoadColour<kChannels>(px + kChannels * i),
                              PictureChange(warped + i, original + i));
        },
        [&](ptrdiff_t i, Dwords v) { StoreColour<kChannels>(px + kChannels * i, v); });
}

}  // namespace

void VideoLuma8Sse2(int16_t* dst, const uint8_t* src, int32_t n, const LumaScale& s) {
    const NarrowLuma c = NarrowLumaOf(s);
    if (n < 16 || !c.exact) {
        VideoLuma8C(dst, src, n, s);
        return;
    }
    const Narrow k = NarrowOf(c);
    Cover(n, 16, [&](ptrdiff_t i) { NarrowRow16(dst + i, src + i, k); });
}

void VideoLuma16Sse2(int16_t* dst, const uint16_t* src, int32_t n, const LumaScale& s) {
    const WideLuma c = WideLumaOf(s);
    if (n < 8 || !c.exact) {
        VideoLuma16C(dst, src, n, s);
        return;
    }
    const Wide k{Pair(c.a0, c.d0), Pair(c.a1, 0), _mm_set1_epi32(c.d1), _mm_cvtsi32_si128(c.shift),
                 _mm_set1_epi16(c.top)};
    const __m128i flip = _mm_set1_epi16(-32768);
    const __m128i one = _mm_set1_epi16(1);
    Cover(n, 8, [&](ptrdiff_t i) {
        const __m128i u = _mm_min_epi16(_mm_xor_si128(Load(src + i), flip), k.top);
        Store(dst + i, _mm_packs_epi32(WideHalf(_mm_unpacklo_epi16(u, one), k),
                                       WideHalf(_mm_unpackhi_epi16(u, one), k)));
    });
}

uint64_t VideoApply8Sse2(uint8_t* samples, const int16_t* warped, const int16_t* original,
                         int32_t n, const LumaScale& s) {
    if (n < 16 || !NarrowApplyExact(s)) return VideoApply8C(samples, warped, original, n, s);
    const __m128i top = _mm_set1_epi8(static_cast<char>(s.max));
    const __m128i span16 = _mm_set1_epi16(static_cast<int16_t>(16 * s.span));
    return ApplyVideo(samples, warped, original, n, 16, [&](ptrdiff_t i, AbsSums* add) {
        const __m128i dy0 = _mm_subs_epi16(Load(warped + i), Load(original + i));
        const __m128i dy1 = _mm_subs_epi16(Load(warped + i + 8), Load(original + i + 8));
        if (add) {
            add->Add(dy0);
            add->Add(dy1);
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i px = Load(samples + i);
        const __m128i base = _mm_min_epu8(px, top);
        const __m128i n0 = _mm_adds_epi16(_mm_unpacklo_epi8(base, zero), NarrowChange(dy0, span16));
        const __m128i n1 = _mm_adds_epi16(_mm_unpackhi_epi8(base, zero), NarrowChange(dy1, span16));
        const __m128i keep =
            _mm_packs_epi16(_mm_cmpeq_epi16(dy0, zero), _mm_cmpeq_epi16(dy1, zero));
        return Select(keep, px, _mm_min_epu8(_mm_packus_epi16(n0, n1), top));
    });
}

uint64_t VideoApply16Sse2(uint16_t* samples, const int16_t* warped, const int16_t* original,
                          int32_t n, const LumaScale& s) {
    if (n < 8 || !WideApplyExact(s)) return VideoApply16C(samples, warped, original, n, s);
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(s.max - 32768));
    const __m128i span = Pair(s.span - 32768, 2048);
    const __m128i flip = _mm_set1_epi16(-32768);
    return ApplyVideo(samples, warped, original, n, 8, [&](ptrdiff_t i, AbsSums* add) {
        const __m128i dy = _mm_subs_epi16(Load(warped + i), Load(original + i));
        if (add) add->Add(dy);
        const __m128i px = Load(samples + i);
        const __m128i base = _mm_min_epi16(_mm_xor_si128(px, flip), top);  // less 32768
        const __m128i sign = _mm_srai_epi16(base, 15);
        const __m128i one = _mm_set1_epi16(1);
        const __m128i t0 = _mm_add_epi32(WideChange(_mm_unpacklo_epi16(dy, one), span),
                                         _mm_unpacklo_epi16(base, sign));
        const __m128i t1 = _mm_add_epi32(WideChange(_mm_unpackhi_epi16(dy, one), span),
                                         _mm_unpackhi_epi16(base, sign));
        const __m128i changed = _mm_xor_si128(_mm_min_epi16(_mm_packs_epi32(t0, t1), top), flip);
        return Select(_mm_cmpeq_epi16(dy, _mm_setzero_si128()), px, changed);
    });
}

void PictureLuma8Sse2(int16_t* dst, const uint8_t* px, int32_t n, int32_t channels) {
    const int32_t step = channels == 1 ? 16 : 8;
    if (n < step || channels < 1 || channels > 4) {
        PictureLuma8C(dst, px, n, channels);
        return;
    }
    const Narrow grey = NarrowOf(kGreyLuma);
    switch (channels) {
        case 1:
            Cover(n, 16, [&](ptrdiff_t i) { NarrowRow16(dst + i, px + i, grey); });
            break;
        case 2:
            Cover(n, 8, [&](ptrdiff_t i) {
                Store(dst + i,
                      NarrowY(_mm_and_si128(Load(px + 2 * i), _mm_set1_epi16(0xFF)), grey));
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

void PictureApply8Sse2(uint8_t* px, const int16_t* warped, const int16_t* original, int32_t n,
                       int32_t channels) {
    const int32_t step = channels == 1 ? 16 : 8;
    if (n < step || channels < 1 || channels > 4) {
        PictureApply8C(px, warped, original, n, channels);
        return;
    }
    AbsSums* none = nullptr;
    switch (channels) {
        case 1:
            CoverInPlace(
                n, 16, none,
                [&](ptrdiff_t i, AbsSums*) {
                    const __m128i c0 = PictureChange(warped + i, original + i);
                    const __m128i c1 = PictureChange(warped + i + 8, original + i + 8);
                    const __m128i zero = _mm_setzero_si128();
                    return Stepped(
                        Load(px + i), _mm_packus_epi16(c0, c1),
                        _mm_packus_epi16(_mm_sub_epi16(zero, c0), _mm_sub_epi16(zero, c1)));
                },
                [&](ptrdiff_t i, __m128i v) { Store(px + i, v); });
            break;
        case 2:
            CoverInPlace(
                n, 8, none,
                [&](ptrdiff_t i, AbsSums*) {
                    // Steps in the low byte of each pixel's word, 0 for alpha.
                    const __m128i c = PictureChange(warped + i, original + i);
                    const __m128i zero = _mm_setzero_si128();
                    const __m128i full = _mm_set1_epi16(255);
                    const __m128i up = _mm_min_epi16(_mm_max_epi16(c, zero), full);
                    const __m128i down =
                        _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(zero, c), zero), full);
                    return Stepped(Load(px + 2 * i), up, down);
                },
                [&](ptrdiff_t i, __m128i v) { Store(px + 2 * i, v); });
            break;
        case 3:
            ColourApply<3>(px, warped, original, n);
            break;
        default:
            ColourApply<4>(px, warped, original, n);
            break;
    }
}

}  // namespace zz
