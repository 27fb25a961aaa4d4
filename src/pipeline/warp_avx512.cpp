// AVX-512 warp row (F, BW and VNNI). Exactness: identical to WarpRowC for the same inputs as
// WarpRowSse2 (every int16 luma, relief 0..32767, "depth" 0..255, every "cubic" table).
//
// It works on units of 32 neighbouring pixels. A unit whose displacements all lie within
// -256..255 after the limits (less than a pixel) is computed from row loads that its pixels share;
// every other unit goes to WarpRowAvx2, a run of them at a time. Why the shared loads give the
// plain code's result, bit for bit:
// - Displacement: (depth * d + 128) >> 8 is one vpmulhrsw of d by depth << 7 (at most 32640): it
//   forms (d * depth * 128 + 2^14) >> 15, which is the same value, and no product leaves 32 bits.
// - Limits: a position within a pixel of the sample's own can pass them only in column 1 (a
//   negative dx is raised to 0), column w - 2 (any other is held at -1, 1/256 short of the
//   pixel), row 1 and row h - 2 (the same for dy); there the limits are applied to the lanes they
//   concern, and everywhere else they cannot bind. So the unit qualifies, or not, on the very
//   displacements that the plain code uses.
// - Window: with sx = dx >> 8 (-1 or 0) and fx = dx & 255, a window's columns are
//   c + sx - 1 .. c + sx + 2, so each pair of taps of a pixel is the pair of samples loaded at one
//   of two columns, picked per lane by the sign of dx; likewise window row j is the horizontal sum
//   of plane row r - 2 + j or r - 1 + j, picked by the sign of dy. The pixels sit in 32-bit lanes,
//   even and odd ones apart, so that a vector of samples loaded at column c + k holds in lane m
//   the pair of columns c + k + 2m and c + k + 2m + 1: the taps of even pixels come from loads one
//   and two columns left of the unit and at and one right of it, the odd pixels' from one column
//   further right. Reads stay in rows r - 2 .. r + 2 and columns c - 2 .. c + 33; a plane row that
//   no lane needs is not read (none starts a row up in row 1, all do in row h - 2), and the two
//   samples that can lie outside the row (column -1, column w) are left out by masked loads:
//   their lanes (column 1 with sx = -1, column w - 2 with sx = 0) cannot occur. The loads two
//   columns left and right of a unit are masked in every unit (all lanes away from the row's
//   ends), so that one body serves all units.
// - Horizontal pass: the same four products per window row as the plain code, a pair of taps at a
//   time by vpdpwssd onto 1024 (the rounding term); for every int16 luma and weights whose
//   absolute sum stays under 65536 (the tests check all 101 tables) no partial sum leaves 32 bits.
// - Vertical pass: H is split into lo = H & 32767 and hi = H >> 15 as in WarpRowSse2, whose note
//   shows V = (A + ((B + 65536) >> 15)) >> 2 exactly, A and B being the sums of hi and lo times
//   the weights. Window rows j and j + 1 go together: a 32-bit lane holds the parts of both, row
//   j's in its low half and row j + 1's in its high half, against the two weights in the same
//   halves, so that one vpdpwssd adds lo_j w_j + lo_j+1 w_j+1 (each lo within 0..32767) and one
//   adds hi_j w_j + hi_j+1 w_j+1 (|H| < 2^21, so hi fits 16 bits). B starts from 65536, and its
//   partial sums stay within 65536 + 32767 * 65535 < 2^31 in magnitude.
// - Weights: the unit's 32 fractions look each tap up in the tap-by-tap table with four vpermi2w
//   of 64 entries, one per quarter of 0..255, the lanes of each quarter picked by the fraction's
//   bits 6 and 7: the table's own 16-bit values, without a gather.
// What the time goes to in a qualifying unit is mostly loads: the 32 table vectors of the
// weights, and five row loads for each of four or five plane rows, most of them across a cache
// line. Each table vector is loaded once for both coordinates of two units (see LookUp), and a
// unit's path is chosen only by which plane rows it reads, not by where in the row it lies.
// - Where every displacement of the unit is 0 and entry 0 of the table is (0, 16384, 0, 0), as
//   for every "cubic", the result is the sample itself limited to -278..4468: H is 8 L and V is L.
//   A table whose entry 0 is anything else always takes windows.
// The limit -278..4468 is applied in 32 bits, before the results are packed to 16.
#include <immintrin.h>

#include "pipeline/cubic_table.h"
#include "pipeline/lanes.h"
#include "pipeline/warp.h"

namespace zz {

namespace {

constexpr int32_t kUnit = 32;

inline __m512i Load32(const int16_t* p) {
    return _mm512_loadu_si512(p);
}

// A unit's 32 pixels as two vectors of 32-bit lanes: lane m holds pixel 2m in `even` and pixel
// 2m + 1 in `odd`.
struct Lanes {
    __m512i even, odd;
};

// The masks of a unit: the lanes whose window starts a column further left, or a row further
// up (their displacement is negative), even and odd pixels apart.
struct UnitMasks {
    __mmask16 left_even, left_odd, up_even, up_odd;
};

// The weights of one unit as 16-bit pairs, tap 0 with 1 and tap 2 with 3: horizontal and
// vertical.
struct UnitWeights {
    Lanes x01, x23;
    Lanes y01, y23;
};

// Tap k of 32 fractions (0..255), in pixel order, from the 256 weights of the tap: the four
// 64-entry permutes of each vector, one per quarter of 0..255, and the lanes of each quarter
// picked by the fraction's bits 6 and 7.
struct Quarters {
    __mmask32 second, upper;  // bit 6 of the fraction, bit 7
};

[[gnu::always_inline]] inline Quarters QuartersOf(__m512i f) {
    return {_mm512_test_epi16_mask(f, _mm512_set1_epi16(0x40)),
            _mm512_test_epi16_mask(f, _mm512_set1_epi16(0x80))};
}

// The fractions of two units, fx and fy of the first and then of the second, are looked up
// together, so that each table vector is loaded once for all four: loads are what a unit waits
// for. Two quarters at a time, picked by bit 6, then the halves by bit 7.
constexpr int32_t kLookUps = 4;

[[gnu::always_inline]] inline void LookUp(const int16_t* tap, const __m512i* f, const Quarters* qs,
                                          __m512i* w) {
    __m512i half[2][kLookUps];
    for (int32_t h = 0; h < 2; ++h) {
        __m512i r[2][kLookUps];
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t q = 2 * h + i;
            __m512i lower = Load32(tap + 64 * q), upper = Load32(tap + 64 * q + 32);
            // In registers: left to itself the compiler folds each load into every permute that
            // needs it, loading the vector again for each.
            __asm__("" : "+v"(lower), "+v"(upper));
            for (int32_t v = 0; v < kLookUps; ++v)
                r[i][v] = _mm512_permutex2var_epi16(lower, f[v], upper);
        }
        for (int32_t v = 0; v < kLookUps; ++v)
            half[h][v] = _mm512_mask_blend_epi16(qs[v].second, r[0][v], r[1][v]);
    }
    for (int32_t v = 0; v < kLookUps; ++v)
        w[v] = _mm512_mask_blend_epi16(qs[v].upper, half[0][v], half[1][v]);
}

// Pixel order to even and odd lanes: a pair of taps (a, b) of each pixel in one 32-bit lane, and
// one tap alone in the low half.
constexpr __mmask32 kHighHalves = 0xAAAAAAAA;

[[gnu::always_inline]] inline Lanes PairOf(__m512i a, __m512i b) {
    return {_mm512_mask_blend_epi16(kHighHalves, a, _mm512_slli_epi32(b, 16)),
            _mm512_mask_blend_epi16(kHighHalves, _mm512_srli_epi32(a, 16), b)};
}

// The weights of two units from their displacements.
[[gnu::always_inline]] inline void WeightsOf(const WarpWeights& table, __m512i dx0, __m512i dy0,
                                             __m512i dx1, __m512i dy1, UnitWeights* w0,
                                             UnitWeights* w1) {
    const __m512i low_byte = _mm512_set1_epi16(255);
    const __m512i f[kLookUps] = {_mm512_and_si512(dx0, low_byte), _mm512_and_si512(dy0, low_byte),
                                 _mm512_and_si512(dx1, low_byte), _mm512_and_si512(dy1, low_byte)};
    Quarters qs[kLookUps];
    for (int32_t v = 0; v < kLookUps; ++v)
        qs[v] = QuartersOf(f[v]);
    __m512i w[4][kLookUps];  // by tap
    for (int32_t k = 0; k < 4; ++k)
        LookUp(table.by_tap[k], f, qs, w[k]);
    auto unit = [&](int32_t x, int32_t y) {
        return UnitWeights{PairOf(w[0][x], w[1][x]), PairOf(w[2][x], w[3][x]),
                           PairOf(w[0][y], w[1][y]), PairOf(w[2][y], w[3][y])};
    };
    *w0 = unit(0, 1);
    *w1 = unit(2, 3);
}

// The samples of one plane row from two columns left of the unit to two right of it, as five
// vectors of 32 that start one column apart. The masks leave out the samples outside the row
// (column -1 and column w), which no window of the unit uses (see the note at the top).
struct RowSamples {
    __m512i at[5];
};

[[gnu::always_inline]] inline RowSamples SamplesOf(const int16_t* p, __mmask32 first_valid,
                                                   __mmask32 last_valid) {
    RowSamples s;
    s.at[0] = _mm512_maskz_loadu_epi16(first_valid, p - 2);
    s.at[4] = _mm512_maskz_loadu_epi16(last_valid, p + 2);
    s.at[1] = Load32(p - 1);
    s.at[2] = Load32(p);
    s.at[3] = Load32(p + 1);
    return s;
}

// The horizontal sums plus 1024 of one plane row. Lane m of the vector loaded at column c + k
// (at[k + 2]) holds the samples of columns c + k + 2m and c + k + 2m + 1: the taps of even pixel
// 2m are columns c + 2m - 1 .. c + 2m + 2, the pairs loaded at c - 1 and c + 1, or those at c - 2
// and c where its window starts a column further left; the odd pixel's are one column further
// right.
[[gnu::always_inline]] inline Lanes Horizontal(const RowSamples& s, const UnitMasks& m,
                                               const UnitWeights& w) {
    const __m512i round = _mm512_set1_epi32(1024);
    const __m512i e01 = _mm512_mask_blend_epi32(m.left_even, s.at[1], s.at[0]);
    const __m512i e23 = _mm512_mask_blend_epi32(m.left_even, s.at[3], s.at[2]);
    const __m512i o01 = _mm512_mask_blend_epi32(m.left_odd, s.at[2], s.at[1]);
    const __m512i o23 = _mm512_mask_blend_epi32(m.left_odd, s.at[4], s.at[3]);
    return {_mm512_dpwssd_epi32(_mm512_dpwssd_epi32(round, e01, w.x01.even), e23, w.x23.even),
            _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(round, o01, w.x01.odd), o23, w.x23.odd)};
}

// The vertical sums' two parts (B from 65536, and A; see the note at the top).
struct Vertical {
    Lanes b{_mm512_set1_epi32(65536), _mm512_set1_epi32(65536)};
    Lanes a{_mm512_setzero_si512(), _mm512_setzero_si512()};

    // Window rows j and j + 1 (h0, h1: H + 1024 as the horizontal pass left it) against their
    // weights as a pair: lo and hi of row j in the low half of each lane, of row j + 1 in the
    // high half.
    [[gnu::always_inline]] static void Add(__m512i h0, __m512i h1, __m512i wy, __m512i* b_part,
                                           __m512i* a_part) {
        const __m512i lo =
            _mm512_and_si512(_mm512_mask_blend_epi16(kHighHalves, _mm512_srli_epi32(h0, 11),
                                                     _mm512_slli_epi32(h1, 5)),
                             _mm512_set1_epi32(0x7FFF7FFF));
        const __m512i hi = _mm512_mask_blend_epi16(kHighHalves, _mm512_srai_epi32(h0, 26),
                                                   _mm512_srai_epi32(h1, 10));
        *b_part = _mm512_dpwssd_epi32(*b_part, lo, wy);
        *a_part = _mm512_dpwssd_epi32(*a_part, hi, wy);
    }
    [[gnu::always_inline]] void Add(const Lanes& h0, const Lanes& h1, const Lanes& wy) {
        Add(h0.even, h1.even, wy.even, &b.even, &a.even);
        Add(h0.odd, h1.odd, wy.odd, &b.odd, &a.odd);
    }
    // V of the 32 pixels, limited, in pixel order.
    [[gnu::always_inline]] __m512i Result() const {
        auto v = [](__m512i bb, __m512i aa) {
            const __m512i vv =
                _mm512_srai_epi32(_mm512_add_epi32(aa, _mm512_srai_epi32(bb, 15)), 2);
            return _mm512_min_epi32(_mm512_max_epi32(vv, _mm512_set1_epi32(kWarpLumaMin)),
                                    _mm512_set1_epi32(kWarpLumaMax));
        };
        return _mm512_mask_blend_epi16(kHighHalves, v(b.even, a.even),
                                       _mm512_slli_epi32(v(b.odd, a.odd), 16));
    }
};

enum class Rows { kBelow, kAbove, kMixed };

// A qualifying unit whose row r starts at `centre`: every window row taken from plane rows
// r - 1 .. r + 2 (kBelow: no window starts a row up), r - 2 .. r + 1 (kAbove: all do) or, lane by
// lane, from both (kMixed). Plane rows that no window uses are not read.
template <Rows kRows>
[[gnu::always_inline]] inline __m512i SmallUnit(const int16_t* centre, ptrdiff_t stride,
                                                const UnitMasks& m, const UnitWeights& w,
                                                __mmask32 first_valid, __mmask32 last_valid) {
    auto row = [&](ptrdiff_t dr) {
        return Horizontal(SamplesOf(centre + dr * stride, first_valid, last_valid), m, w);
    };
    Lanes h[4];
    if constexpr (kRows == Rows::kMixed) {
        Lanes above = row(-2);
        for (int32_t j = 0; j < 4; ++j) {
            const Lanes below = row(j - 1);
            h[j] = Lanes{_mm512_mask_blend_epi32(m.up_even, below.even, above.even),
                         _mm512_mask_blend_epi32(m.up_odd, below.odd, above.odd)};
            above = below;
        }
    } else {
        const ptrdiff_t top = kRows == Rows::kAbove ? -2 : -1;
        for (int32_t j = 0; j < 4; ++j)
            h[j] = row(top + j);
    }
    Vertical v;
    v.Add(h[0], h[1], w.y01);
    v.Add(h[2], h[3], w.y23);
    return v.Result();
}

// A qualifying unit that has moved: its first column and its displacements after the limits.
struct Unit {
    int32_t c;
    __m512i dx, dy;
    __mmask32 at_first, at_last;  // the lane of column 1, of column w - 2, if it has them
};

[[gnu::always_inline]] inline __m512i SmallUnitOf(const int16_t* own_row, ptrdiff_t stride,
                                                  const Unit& u, const UnitWeights& w) {
    const __m512i dx = u.dx, dy = u.dy;
    const int16_t* const centre = own_row + u.c;
    const __mmask32 first_valid = ~u.at_first, last_valid = ~u.at_last;
    const __m512i even_sign = _mm512_set1_epi32(0x8000);
    const __m512i odd_sign = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u));
    const UnitMasks m{_mm512_test_epi32_mask(dx, even_sign), _mm512_test_epi32_mask(dx, odd_sign),
                      _mm512_test_epi32_mask(dy, even_sign), _mm512_test_epi32_mask(dy, odd_sign)};
    const __mmask32 up = _mm512_movepi16_mask(dy);
    if (up == 0) return SmallUnit<Rows::kBelow>(centre, stride, m, w, first_valid, last_valid);
    if (up == ~__mmask32{0})
        return SmallUnit<Rows::kAbove>(centre, stride, m, w, first_valid, last_valid);
    return SmallUnit<Rows::kMixed>(centre, stride, m, w, first_valid, last_valid);
}

}  // namespace

void WarpRowAvx512(int16_t* out, const WarpRowArgs& a) {
    if (a.last - a.first + 1 < kUnit) {
        WarpRowAvx2(out, a);
        return;
    }
    const WarpWeights& table = *a.weights;
    const ptrdiff_t stride = a.stride;
    const int16_t* const own_row = a.luma + a.r * stride;
    const int16_t* const mid = a.bump[1];
    const bool whole = table.whole_at_zero;
    const __m512i depth = _mm512_set1_epi16(static_cast<int16_t>(a.depth << 7));
    const __m512i bias = _mm512_set1_epi16(256);
    const __m512i beyond = _mm512_set1_epi16(static_cast<int16_t>(0xFE00));
    // The limits that can bind on a displacement within a pixel: in row 1 a negative dy is
    // raised to 0, in row h - 2 any other held at -1; the same across in columns 1 and w - 2.
    const __m512i dy_lo = _mm512_set1_epi16(a.r == 1 ? 0 : -32768);
    const __m512i dy_hi = _mm512_set1_epi16(a.r == a.h - 2 ? -1 : 32767);

    // Units that do not qualify are gathered into runs of columns for WarpRowAvx2.
    int32_t run_first = 0, run_last = -1;
    auto flush = [&] {
        if (run_last < run_first) return;
        WarpRowArgs part = a;
        part.first = run_first;
        part.last = run_last;
        WarpRowAvx2(out + run_first - a.first, part);
        run_last = -1;
    };
    Unit held{};
    bool waiting = false;
    for (int32_t c0 = a.first; c0 <= a.last; c0 += kUnit) {
        // The last unit ends on the last column, overlapping the one before.
        const int32_t c = c0 + kUnit - 1 <= a.last ? c0 : a.last + 1 - kUnit;
        __m512i dx =
            _mm512_mulhrs_epi16(_mm512_sub_epi16(Load32(mid + c - 1), Load32(mid + c + 1)), depth);
        __m512i dy = _mm512_mulhrs_epi16(
            _mm512_sub_epi16(Load32(a.bump[0] + c), Load32(a.bump[2] + c)), depth);
        dy = _mm512_min_epi16(_mm512_max_epi16(dy, dy_lo), dy_hi);
        // The lanes of columns 1 and w - 2, if the unit has them, and the samples that lie
        // outside the row: column -1 for the first lane's, column w for the last lane's.
        const __mmask32 at_first = c == 1 ? 1u : 0u;
        const __mmask32 at_last = c + kUnit - 1 == a.w - 2 ? 1u << (kUnit - 1) : 0u;
        if ((at_first | at_last) != 0) {
            dx = _mm512_mask_max_epi16(dx, at_first, dx, _mm512_setzero_si512());
            dx = _mm512_mask_min_epi16(dx, at_last, dx, _mm512_set1_epi16(-1));
        }
        // dx + 256 and dy + 256 within 0..511 in every lane (an int16 wraps to a value that has
        // bits of 0xFE00 set).
        const __m512i reach =
            _mm512_or_si512(_mm512_add_epi16(dx, bias), _mm512_add_epi16(dy, bias));
        if (_mm512_test_epi16_mask(reach, beyond) != 0) {
            if (run_last >= run_first && c <= run_last + 1) {
                run_last = c + kUnit - 1;
            } else {
                flush();
                run_first = c;
                run_last = c + kUnit - 1;
            }
            continue;
        }
        const __m512i moved = _mm512_or_si512(dx, dy);
        if (whole && _mm512_test_epi16_mask(moved, moved) == 0) {
            _mm512_storeu_si512(out + c - a.first,
                                _mm512_min_epi16(_mm512_max_epi16(Load32(own_row + c),
                                                                  _mm512_set1_epi16(kWarpLumaMin)),
                                                 _mm512_set1_epi16(kWarpLumaMax)));
            continue;
        }
        // Qualifying units go in pairs, which look their weights up together.
        const Unit unit{c, dx, dy, at_first, at_last};
        if (!waiting) {
            held = unit;
            waiting = true;
            continue;
        }
        waiting = false;
        UnitWeights w0, w1;
        WeightsOf(table, held.dx, held.dy, unit.dx, unit.dy, &w0, &w1);
        _mm512_storeu_si512(out + held.c - a.first, SmallUnitOf(own_row, stride, held, w0));
        _mm512_storeu_si512(out + unit.c - a.first, SmallUnitOf(own_row, stride, unit, w1));
    }
    if (waiting) {
        UnitWeights w0, unused;
        WeightsOf(table, held.dx, held.dy, held.dx, held.dy, &w0, &unused);
        _mm512_storeu_si512(out + held.c - a.first, SmallUnitOf(own_row, stride, held, w0));
    }
    flush();
}

}  // namespace zz
