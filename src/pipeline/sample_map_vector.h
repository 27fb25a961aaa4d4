// What the vector sample rows share: the fixed-point forms by which they divide, and why they give
// the bits of the plain rows' 64-bit divisions; the scales they serve; and the way they cover a
// row with blocks. Included only by the vector sample-map files; static, so that a copy compiled
// with an instruction set's flags stays inside that file.
//
// Video luma is y = floor(x), x = (8192 (v - K) + S) / (2 S), of v = min(Y, max) in 0..M, M the
// smaller of max and the largest sample. Let W = max(M, K), 2^s > 2 S W, and
// A = ceil(2^(s+12) / S) = 2^(s+12) / S + a with 0 <= a < 1. Then
//     ((v - K) A + 2^(s-1) + K) / 2^s = x + e / 2^s,   e = (v - K) a + K,
// and 0 <= e <= W: (v - K) a >= -K a >= -K, and (v - K) a + K lies below M where v > K and is at
// most K elsewhere. So x <= x + e / 2^s < x + 1 / (2 S). x is a multiple of 1 / (2 S), so no
// integer lies in (x, x + 1 / (2 S)), and
//     y = floor(((v - K) A + 2^(s-1) + K) / 2^s).                                        (1)
// The rows take this for scales with black and max in 0..65535, span in 1..65535 and
// 4096 W <= 32766 S, where |x| <= 4096 W / S + 1/2 <= 32766.5, so y fits 16 bits and needs no
// wrapping; every other scale goes to the plain code.
//
// Colour luma is y = floor((8192 P + 255000) / 510000) = floor(x), x = 1024 P / 63750 + 1/2, of
// P = 299 R + 587 G + 114 B in 0..255000. With A = ceil(2^44 / 63750) = 2^44 / 63750 + a,
// (P A + 2^33) / 2^34 = x + P a / 2^34, and P a / 2^34 < 255000 / 2^34 < 1 / 63750 while x is a
// multiple of 1 / 63750: y = (P A + 2^33) >> 34, a product of 48 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/sample_map.h"

namespace zz {

// Whether (1) serves the scale, and its s and A for samples up to `top`.
struct LumaShift {
    bool exact;
    int32_t m;  // M = min(max, top)
    int32_t s;
    int64_t a;
};

// s is the smallest shift from `least` up with 2^s > 2 S W.
static constexpr LumaShift LumaShiftOf(const LumaScale& sc, int32_t top, int32_t least) {
    LumaShift r{false, 0, 0, 0};
    if (sc.max < 0 || sc.max > 65535 || sc.black < 0 || sc.black > 65535 || sc.span < 1 ||
        sc.span > 65535)
        return r;
    r.m = sc.max < top ? sc.max : top;
    const int64_t w = r.m > sc.black ? r.m : sc.black;
    if (4096 * w > 32766 * int64_t{sc.span}) return r;
    r.s = least;
    while ((int64_t{1} << r.s) <= 2 * sc.span * w)
        ++r.s;
    r.a = ((int64_t{1} << (r.s + 12)) + sc.span - 1) / sc.span;
    r.exact = true;
    return r;
}

// 8-bit samples, in 32-bit lanes: (1) as (v A + e) >> s, e = 2^(s-1) + K - K A. Here K <= W <= 255,
// and for s > 1 (s = 1 only where W = 0) 2^(s-1) <= 2 S W, so A <= 2^14 W + 1 < 2^22: v A, the
// multiply-add of the 16-bit pairs (128 v, v) and (A >> 7, A & 127), stays below 2^30; |K A| <
// 2^30 and 2^(s-1) < 2^25, so e and v A + e = (v - K) A + 2^(s-1) + K lie within 32 bits, and the
// arithmetic shift is the floor.
struct NarrowLuma {
    bool exact;
    uint8_t top;  // M, the clamp of the samples
    int16_t a_high, a_low;
    int32_t offset;  // e
    int32_t shift;   // s
};

static constexpr NarrowLuma NarrowLumaOf(const LumaScale& sc) {
    const LumaShift f = LumaShiftOf(sc, 255, 1);
    if (!f.exact || sc.black > 255) return NarrowLuma{false, 0, 0, 0, 0, 0};
    return NarrowLuma{true,
                      static_cast<uint8_t>(f.m),
                      static_cast<int16_t>(f.a >> 7),
                      static_cast<int16_t>(f.a & 127),
                      static_cast<int32_t>((int64_t{1} << (f.s - 1)) + sc.black - sc.black * f.a),
                      f.s};
}

// The photographs' grey, round(4096 G / 255), is the video luma of black 0 and span 255.
static constexpr NarrowLuma kGreyLuma = NarrowLumaOf(LumaScale{255, 0, 255});
static_assert(kGreyLuma.exact);

// 16-bit samples, in 32-bit lanes. With u = v - 32768 (a signed 16-bit lane), the numerator of (1)
// is u A + D, D = (32768 - K) A + 2^(s-1) + K. s >= 16 makes 2^(s-1) <= max(2^15, 2 S W), so
// A <= max(2^28 / S, 2^14 W) + 1 < 2^30, and |D| < 2^46. Split A = 2^16 A1 + A0 and
// D = 2^16 D1 + D0, A0 and D0 in -32768..32767: then 0 <= A1 <= 16384, |D1| < 2^30, and
//     Z = floor((u A + D) / 2^16) = u A1 + D1 + floor((u A0 + D0) / 2^16),   y = Z >> (s - 16).
// u A0 + D0 (at most 2^30 + 2^15) and u A1 (at most 2^29) are multiply-adds of 16-bit pairs. Z
// lies in [2^(s-16) y, 2^(s-16) (y + 1)), so |Z| <= 2^(s-16) (|x| + 1): for s = 16 that is below
// 2^15, and otherwise 2^(s-16) <= 4 S W / 2^16 and |Z| <= W^2 / 4 + 6 S W / 2^16 < 2^31. Z is in
// range, so the 32-bit sums, wrapping or not on the way, end on it exactly.
struct WideLuma {
    bool exact;
    int16_t top;  // M - 32768, the clamp of the samples in signed lanes
    int16_t a0, a1, d0;
    int32_t d1;
    int32_t shift;  // s - 16
};

static constexpr int64_t Low16(int64_t v) {
    return ((v + 32768) & 0xFFFF) - 32768;
}

static constexpr WideLuma WideLumaOf(const LumaScale& sc) {
    const LumaShift f = LumaShiftOf(sc, 65535, 16);
    if (!f.exact) return WideLuma{false, 0, 0, 0, 0, 0, 0};
    const int64_t d = (32768 - int64_t{sc.black}) * f.a + (int64_t{1} << (f.s - 1)) + sc.black;
    return WideLuma{true,
                    static_cast<int16_t>(f.m - 32768),
                    static_cast<int16_t>(Low16(f.a)),
                    static_cast<int16_t>((f.a - Low16(f.a)) / 65536),
                    static_cast<int16_t>(Low16(d)),
                    static_cast<int32_t>((d - Low16(d)) / 65536),
                    f.s - 16};
}

// The colour luma's A and its range, as above.
static constexpr uint32_t kColourFactor =
    static_cast<uint32_t>(((int64_t{1} << 44) + 63749) / 63750);
static_assert(int64_t{255000} * 63750 < (int64_t{1} << 34));

// The video rows' change back, floor((dy S + 2048) / 4096) of a 16-bit dy, is exact in 16-bit
// lanes for spans up to 2047 (the 8-bit rows: |dy S / 4096| < 2^14) and in 32-bit lanes for any
// span up to 65535 (|dy S + 2048| < 2^31). Other scales go to the plain code.
static constexpr bool NarrowApplyExact(const LumaScale& sc) {
    return sc.max >= 0 && sc.max <= 255 && sc.span >= 0 && sc.span <= 2047;
}
static constexpr bool WideApplyExact(const LumaScale& sc) {
    return sc.max >= 0 && sc.max <= 65535 && sc.span >= 0 && sc.span <= 65535;
}

// Blocks of `step` from 0, the last one flush with the end: out of place it overlaps the block
// before and writes the same values again. n >= step; the block index is wide enough for any
// product with a pixel's bytes.
template <typename Block>
static inline void Cover(int32_t n, int32_t step, Block block) {
    ptrdiff_t i = 0;
    for (; i <= n - step; i += step)
        block(i);
    if (i < n) block(ptrdiff_t{n} - step);
}

// The same in place: work(i, sums) computes block i from the row as it stands (adding to the sums
// where they are given), put(i, v) stores it. The last block is worked out before any store,
// since the blocks before it change what it overlaps, and stored last. Returns where the whole
// blocks end; the sums leave out the samples after that.
template <typename Sums, typename Work, typename Put>
static inline int32_t CoverInPlace(int32_t n, int32_t step, Sums* sums, Work work, Put put) {
    const bool ragged = n % step != 0;
    const ptrdiff_t tail = ptrdiff_t{n} - step;
    decltype(work(tail, sums)) last{};
    if (ragged) last = work(tail, static_cast<Sums*>(nullptr));
    ptrdiff_t i = 0;
    for (; i <= tail; i += step)
        put(i, work(i, sums));
    if (ragged) put(tail, last);
    return static_cast<int32_t>(i);
}

// |dy| of one sample, dy limited to 16 bits: the rows' scalar end of the sum.
static inline uint64_t AbsChanges(const int16_t* warped, const int16_t* original, int32_t n) {
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t dy = warped[i] - original[i];
        dy = dy < -32768 ? -32768 : (dy > 32767 ? 32767 : dy);
        total += static_cast<uint32_t>(dy < 0 ? -dy : dy);
    }
    return total;
}

}  // namespace zz
