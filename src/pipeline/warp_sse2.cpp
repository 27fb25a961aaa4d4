// SSE2 warp row. Exactness: identical to WarpRowC for every luma value of the int16 range, every
// relief sample from 0 to 32767 (the stage gets 0..4080), every "depth" from 0 to 255 and every
// "cubic" table from -50 to 50; memory-safe for any relief, since every window is still limited
// to the WorkRect. How each step stays exact:
// - Displacements: the relief differences fit 16 bits, and depth * diff + 128 is one pmaddwd of
//   (diff, 1) with (depth, 128) in a 32-bit lane; after the shift the value fits 16 bits again,
//   so the limits are 16-bit minimum and maximum against bounds saturated to 16 bits (a bound
//   that lies outside them cannot bind a displacement, which stays within -32640..32639).
// - Horizontal pass: the weights fit 16 bits, none is -32768, and no entry's absolute sum reaches
//   65536 (all checked over the 101 tables by the tests), so each pmaddwd pair, the four-tap sum
//   and the sum plus 1024 stay inside 32 bits for every 16-bit luma.
// - Vertical pass: H does not fit 16 bits (it is 8 times the luma and more; |H| < 2^20), and its
//   sum of products can overflow 32 bits. Each H is split into hi = H >> 15 (-32..31) and
//   lo = H & 32767, both 16-bit, so one pmaddwd per pixel gives the low sum B (|B| < 2^31 - 2^16)
//   and the high sum A of the true total A * 2^15 + B, and neither can overflow. Writing
//   B + 65536 = q * 2^15 + s with 0 <= s < 2^15, the total plus 65536 is (A + q) * 2^15 + s, and
//   s is too small to change a shift by 17, so
//     V = (A * 2^15 + B + 65536) >> 17 = (A + ((B + 65536) >> 15)) >> 2
//   exactly. The true total is never formed, and no 64-bit fallback is needed.
// - Limit: V saturated to 16 bits and then limited to -278..4468 is V limited to -278..4468.
// - A block whose displacements are all 0 after the limits (a flat relief, or "depth" 0) is the
//   luma of its own samples limited to -278..4468, without windows: its positions are whole
//   pixels, so with entry 0 of the table (0, 16384, 0, 0), as for every "cubic", H is 8 L and V is
//   L. A table whose entry 0 is anything else always takes windows.
// Pixels are computed in blocks of 8, the windows of a chunk of blocks being placed first; the
// last block is moved left to end on the last column and recomputes a few pixels with the same
// result. Ranges narrower than one block, and plane strides over 32767 (the window offsets are
// formed with 16-bit factors), go to WarpRowC. The weights come packed (PackedCubicEntry).
#include <emmintrin.h>

#include "pipeline/cubic_table.h"
#include "pipeline/lanes.h"
#include "pipeline/warp.h"

namespace zz {

namespace {

constexpr int32_t kBlock = 8;
constexpr int32_t kChunk = 8 * kBlock;

// The windows of one chunk: where each starts, as elements from the undisplaced window of column
// 0, and its table entries as byte offsets into the packed table.
struct alignas(16) ChunkWindows {
    int32_t offset[kChunk];
    int16_t fx[kChunk];
    int16_t fy[kChunk];
    int32_t column[kChunk / kBlock];  // first column of each block
};

// (depth * d + 128) >> 8 for eight 16-bit differences, in 32-bit lanes.
inline __m128i Displace(__m128i d, __m128i depth_round) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(d, one), depth_round);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(d, one), depth_round);
    return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
}

inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) {
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// The four window rows of one pixel, two to a register, times the horizontal weights and summed
// per row: the vertical pass's inputs H(0..3), still to be rounded.
inline __m128i WindowRows(const int16_t* s, ptrdiff_t stride, __m128i wx) {
    const __m128i r01 = Load4Pair(s, s + stride);
    const __m128i r23 = Load4Pair(s + 2 * stride, s + 3 * stride);
    const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(r01, wx));
    const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(r23, wx));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Rounds H and multiplies it with the vertical weights, split into 15-bit halves:
// lanes (B half, B half, A half, A half) as in the note at the top.
inline __m128i VerticalParts(__m128i sums, __m128i wy) {
    const __m128i h = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1024)), 11);
    const __m128i lo = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
    const __m128i hi = _mm_srai_epi32(h, 15);
    return _mm_madd_epi16(_mm_packs_epi32(lo, hi), wy);
}

// V of four pixels from their VerticalParts.
inline __m128i FinishFour(__m128i t0, __m128i t1, __m128i t2, __m128i t3) {
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi32(t2, t3);
    const __m128i b = _mm_add_epi32(_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2));
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi64(u1, u3), _mm_unpackhi_epi64(u1, u3));
    const __m128i carry = _mm_srai_epi32(_mm_add_epi32(b, _mm_set1_epi32(65536)), 15);
    return _mm_srai_epi32(_mm_add_epi32(a, carry), 2);
}

inline __m128i Sat16(int32_t v) {
    return _mm_set1_epi16(Saturate16(v));
}

}  // namespace

void WarpRowSse2(int16_t* out, const WarpRowArgs& a) {
    const ptrdiff_t stride = a.stride;
    if (a.last - a.first + 1 < kBlock || stride > 32767) {
        WarpRowC(out, a);
        return;
    }
    const char* const weights = reinterpret_cast<const char*>(a.weights->packed);
    const int32_t r = a.r;
    const int16_t* const mid = a.bump[1];
    // Window starts are kept as offsets from the undisplaced window of column 0.
    const int16_t* const rows = a.luma + (r - 1) * stride - 1;
    const __m128i depth_round = _mm_set1_epi32(a.depth | (128 << 16));
    const __m128i dy_lo = Sat16(-256 * (r - 1));
    const __m128i dy_hi = Sat16(256 * (a.h - r) - 513);
    // Bounds of dx for the lanes of a block at column c: 256 - 256 (c + i) and
    // 256 w - 513 - 256 (c + i).
    const __m128i lane_x0 = _mm_setr_epi32(0, 256, 512, 768);
    const __m128i lane_x1 = _mm_setr_epi32(1024, 1280, 1536, 1792);
    const __m128i x_lo_base = _mm_set1_epi32(256);
    const __m128i x_hi_base = _mm_set1_epi32(256 * a.w - 513);
    const __m128i pair_factor = _mm_set1_epi32(1 | (static_cast<int32_t>(stride) << 16));
    const __m128i lane_index0 = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i lane_index1 = _mm_setr_epi32(4, 5, 6, 7);
    const __m128i low_byte = _mm_set1_epi16(255);
    const __m128i y_min = _mm_set1_epi16(kWarpLumaMin);
    const __m128i y_max = _mm_set1_epi16(kWarpLumaMax);
    const bool whole = a.weights->whole_at_zero;
    const int16_t* const own_row = a.luma + r * stride;

    // A chunk of blocks at a time: first every window of the chunk, then the pixels, so that the
    // window loads never wait on the arithmetic that places them.
    ChunkWindows win;
    for (int32_t chunk = a.first; chunk <= a.last; chunk += kChunk) {
        int32_t blocks = 0;
        for (int32_t c0 = chunk; c0 < chunk + kChunk && c0 <= a.last; c0 += kBlock) {
            // The last block ends on the last column, overlapping the one before.
            const int32_t c = c0 + kBlock - 1 <= a.last ? c0 : a.last + 1 - kBlock;
            const __m128i gx = _mm_sub_epi16(Load8(mid + c - 1), Load8(mid + c + 1));
            const __m128i gy = _mm_sub_epi16(Load8(a.bump[0] + c), Load8(a.bump[2] + c));
            const __m128i col = _mm_set1_epi32(256 * c);
            const __m128i x0 = _mm_add_epi32(col, lane_x0);
            const __m128i x1 = _mm_add_epi32(col, lane_x1);
            const __m128i dx_lo =
                _mm_packs_epi32(_mm_sub_epi32(x_lo_base, x0), _mm_sub_epi32(x_lo_base, x1));
            const __m128i dx_hi =
                _mm_packs_epi32(_mm_sub_epi32(x_hi_base, x0), _mm_sub_epi32(x_hi_base, x1));
            const __m128i dx = Clamp16(Displace(gx, depth_round), dx_lo, dx_hi);
            const __m128i dy = Clamp16(Displace(gy, depth_round), dy_lo, dy_hi);
            if (whole && _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(dx, dy),
                                                           _mm_setzero_si128())) == 0xFFFF) {
                Store8(out + c - a.first, Clamp16(Load8(own_row + c), y_min, y_max));
                continue;
            }
            const int32_t k = kBlock * blocks;
            win.column[blocks++] = c;
            Store8Aligned(win.fx + k, _mm_slli_epi16(_mm_and_si128(dx, low_byte), 4));
            Store8Aligned(win.fy + k, _mm_slli_epi16(_mm_and_si128(dy, low_byte), 4));
            const __m128i ox = _mm_srai_epi16(dx, 8);
            const __m128i oy = _mm_srai_epi16(dy, 8);
            const __m128i col_index = _mm_set1_epi32(c);
            const __m128i off0 = _mm_madd_epi16(_mm_unpacklo_epi16(ox, oy), pair_factor);
            const __m128i off1 = _mm_madd_epi16(_mm_unpackhi_epi16(ox, oy), pair_factor);
            _mm_store_si128(reinterpret_cast<__m128i*>(win.offset + k),
                            _mm_add_epi32(off0, _mm_add_epi32(col_index, lane_index0)));
            _mm_store_si128(reinterpret_cast<__m128i*>(win.offset + k + 4),
                            _mm_add_epi32(off1, _mm_add_epi32(col_index, lane_index1)));
        }
        for (int32_t block = 0; block < blocks; ++block) {
            const int32_t* const offset = win.offset + kBlock * block;
            const int16_t* const fx = win.fx + kBlock * block;
            const int16_t* const fy = win.fy + kBlock * block;
            __m128i v[2];
            for (int32_t half = 0; half < 2; ++half) {
                __m128i t[4];
                for (int32_t i = 0; i < 4; ++i) {
                    const int32_t p = 4 * half + i;
                    const __m128i wx =
                        _mm_load_si128(reinterpret_cast<const __m128i*>(weights + fx[p]));
                    const __m128i wy =
                        _mm_load_si128(reinterpret_cast<const __m128i*>(weights + fy[p]));
                    t[i] = VerticalParts(WindowRows(rows + offset[p], stride, wx), wy);
                }
                v[half] = FinishFour(t[0], t[1], t[2], t[3]);
            }
            Store8(out + win.column[block] - a.first,
                   Clamp16(_mm_packs_epi32(v[0], v[1]), y_min, y_max));
        }
    }
}

}  // namespace zz
