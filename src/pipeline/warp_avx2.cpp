// AVX2 warp row. Exactness: identical to WarpRowC for the same inputs as WarpRowSse2 (every int16
// luma, relief 0..32767, "depth" 0..255, every "cubic" table), by the same arithmetic: the
// horizontal pass as 16-bit multiply-adds, the vertical one split into 15-bit halves so that no
// 32-bit lane can overflow (see warp_sse2.cpp). Two steps differ:
// - Displacements: one vpmulhrsw per 16 columns. With depth << 7 (at most 32640) as the factor it
//   forms (d * depth * 128 + 2^14) >> 15, which is (depth * d + 128) >> 8 for every 16-bit
//   difference d, and no product leaves 32 bits.
// - A unit of 16 columns whose displacements are all 0 after the limits (a flat relief, or
//   "depth" 0) is the luma of its own samples limited to -278..4468, without windows: its
//   positions are whole pixels, so with entry 0 of the table (0, 16384, 0, 0), as for every
//   "cubic", H is 8 L and V is L. A table whose entry 0 is anything else always takes windows.
// What differs from WarpRowSse2 is otherwise only the width: displacements and window offsets are
// worked out 16 columns at a time, and each 256-bit register carries two pixels (pixel i of a
// block of eight in the low half, pixel i + 4 in the high half), so that every in-lane operation
// serves both. Ranges narrower than 16 pixels go to WarpRowSse2.
#include <immintrin.h>

#include "pipeline/cubic_table.h"
#include "pipeline/lanes.h"
#include "pipeline/warp.h"

namespace zz {

namespace {

constexpr int32_t kUnit = 16;  // columns whose windows are placed together
constexpr int32_t kBlock = 8;  // pixels computed together
constexpr int32_t kChunk = 4 * kUnit;

struct alignas(32) ChunkWindows {
    int32_t offset[kChunk];  // elements from the undisplaced window of column 0
    int16_t fx[kChunk];      // byte offsets into the packed table
    int16_t fy[kChunk];
    int32_t column[kChunk / kBlock];  // first column of each block
};

inline __m256i Clamp16(__m256i v, __m256i lo, __m256i hi) {
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}

inline __m256i Halves(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline __m256i Sat16(int32_t v) {
    return _mm256_set1_epi16(Saturate16(v));
}

// What the units and blocks of one row work with, set up once for the row.
struct RowSetup {
    explicit RowSetup(const WarpRowArgs& a)
        : weights(reinterpret_cast<const char*>(a.weights->packed)),
          rows(a.luma + (a.r - 1) * a.stride - 1),
          stride(a.stride),
          own_row(a.luma + a.r * a.stride),
          whole(a.weights->whole_at_zero),
          depth(_mm256_set1_epi16(static_cast<int16_t>(a.depth << 7))),
          dy_lo(Sat16(-256 * (a.r - 1))),
          dy_hi(Sat16(256 * (a.h - a.r) - 513)),
          x_lo_lo(_mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_slli_epi32(LanesLow(), 8))),
          x_lo_hi(_mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_slli_epi32(LanesHigh(), 8))),
          x_hi_lo(_mm256_add_epi32(x_lo_lo, _mm256_set1_epi32(256 * a.w - 769))),
          x_hi_hi(_mm256_add_epi32(x_lo_hi, _mm256_set1_epi32(256 * a.w - 769))),
          pair_factor(_mm256_set1_epi32(1 | (static_cast<int32_t>(a.stride) << 16))) {}

    // The 32-bit halves of a unit come in the order of the in-lane unpacks: columns 0..3 and
    // 8..11, then 4..7 and 12..15.
    static __m256i LanesLow() { return _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11); }
    static __m256i LanesHigh() { return _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15); }

    const char* weights;  // the packed table
    const int16_t* rows;  // the undisplaced window of column 0, where window offsets count from
    ptrdiff_t stride;
    const int16_t* own_row;    // row r of the luma plane
    bool whole;                // whether entry 0 of the table is the whole pixel
    __m256i depth;             // depth << 7, the factor of the displacements
    __m256i dy_lo, dy_hi;      // the bounds of dy
    __m256i x_lo_lo, x_lo_hi;  // the bounds of dx, less 256 times the unit's first column
    __m256i x_hi_lo, x_hi_hi;
    __m256i pair_factor;  // (1, stride): a window's offset from its two 16-bit displacements
};

// The windows of the 16 columns from c: each one's offset and table entries, as blocks k / 8 and
// k / 8 + 1 of the chunk. False, with nothing placed, where no column moves (the 16 results are
// then in `unmoved`).
[[gnu::always_inline]] inline bool PlaceUnit(const RowSetup& s, const WarpRowArgs& a, int32_t c,
                                             int32_t k, ChunkWindows* win, __m256i* unmoved) {
    const int16_t* const b = a.bump[1];
    const __m256i gx = _mm256_sub_epi16(Load16(b + c - 1), Load16(b + c + 1));
    const __m256i gy = _mm256_sub_epi16(Load16(a.bump[0] + c), Load16(a.bump[2] + c));
    // dx limited to 256 - 256 (c + i) .. 256 w - 513 - 256 (c + i).
    const __m256i col = _mm256_set1_epi32(256 * c);
    const __m256i dx_lo =
        _mm256_packs_epi32(_mm256_sub_epi32(s.x_lo_lo, col), _mm256_sub_epi32(s.x_lo_hi, col));
    const __m256i dx_hi =
        _mm256_packs_epi32(_mm256_sub_epi32(s.x_hi_lo, col), _mm256_sub_epi32(s.x_hi_hi, col));
    const __m256i dx = Clamp16(_mm256_mulhrs_epi16(gx, s.depth), dx_lo, dx_hi);
    const __m256i dy = Clamp16(_mm256_mulhrs_epi16(gy, s.depth), s.dy_lo, s.dy_hi);
    const __m256i moved = _mm256_or_si256(dx, dy);
    if (s.whole && _mm256_testz_si256(moved, moved)) {
        *unmoved = Clamp16(Load16(s.own_row + c), _mm256_set1_epi16(kWarpLumaMin),
                           _mm256_set1_epi16(kWarpLumaMax));
        return false;
    }
    win->column[k / kBlock] = c;
    win->column[k / kBlock + 1] = c + kBlock;
    const __m256i low_byte = _mm256_set1_epi16(255);
    _mm256_store_si256(reinterpret_cast<__m256i*>(win->fx + k),
                       _mm256_slli_epi16(_mm256_and_si256(dx, low_byte), 4));
    _mm256_store_si256(reinterpret_cast<__m256i*>(win->fy + k),
                       _mm256_slli_epi16(_mm256_and_si256(dy, low_byte), 4));
    const __m256i ox = _mm256_srai_epi16(dx, 8);
    const __m256i oy = _mm256_srai_epi16(dy, 8);
    const __m256i col_index = _mm256_set1_epi32(c);
    const __m256i off_lo =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(ox, oy), s.pair_factor),
                         _mm256_add_epi32(col_index, RowSetup::LanesLow()));
    const __m256i off_hi =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(ox, oy), s.pair_factor),
                         _mm256_add_epi32(col_index, RowSetup::LanesHigh()));
    _mm256_store_si256(reinterpret_cast<__m256i*>(win->offset + k),
                       _mm256_permute2x128_si256(off_lo, off_hi, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(win->offset + k + kBlock),
                       _mm256_permute2x128_si256(off_lo, off_hi, 0x31));
    return true;
}

// The vertical pass's parts of pixels i (low half) and i + 4 (high half) of a block: their four
// window rows times the horizontal weights, summed per row into H, rounded, split into 15-bit
// halves and multiplied with the vertical weights: (B half, B half, A half, A half) twice.
[[gnu::always_inline]] inline __m256i PixelPair(const RowSetup& s, const int32_t* offset,
                                                const int16_t* fx, const int16_t* fy, int32_t i) {
    const ptrdiff_t stride = s.stride;
    const int16_t* const sa = s.rows + offset[i];
    const int16_t* const sb = s.rows + offset[i + 4];
    const __m256i wx = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s.weights + fx[i + 4]),
                                           reinterpret_cast<const __m128i*>(s.weights + fx[i]));
    const __m256i wy = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s.weights + fy[i + 4]),
                                           reinterpret_cast<const __m128i*>(s.weights + fy[i]));
    const __m256 m01 = _mm256_castsi256_ps(
        _mm256_madd_epi16(Halves(Load4Pair(sa, sa + stride), Load4Pair(sb, sb + stride)), wx));
    const __m256 m23 =
        _mm256_castsi256_ps(_mm256_madd_epi16(Halves(Load4Pair(sa + 2 * stride, sa + 3 * stride),
                                                     Load4Pair(sb + 2 * stride, sb + 3 * stride)),
                                              wx));
    // Per pixel and window row: the sum of the two products pairs, then H.
    const __m256i sums =
        _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm256_castps_si256(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m256i hv = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1024)), 11);
    const __m256i parts = _mm256_packs_epi32(_mm256_and_si256(hv, _mm256_set1_epi32(0x7FFF)),
                                             _mm256_srai_epi32(hv, 15));
    return _mm256_madd_epi16(parts, wy);
}

// The eight results of block `block` of the chunk, limited.
[[gnu::always_inline]] inline __m128i WarpBlock(const RowSetup& s, const ChunkWindows& win,
                                                int32_t block) {
    const int32_t* const offset = win.offset + kBlock * block;
    const int16_t* const fx = win.fx + kBlock * block;
    const int16_t* const fy = win.fy + kBlock * block;
    __m256i t[4];
    for (int32_t i = 0; i < 4; ++i)
        t[i] = PixelPair(s, offset, fx, fy, i);
    const __m256i u0 = _mm256_unpacklo_epi32(t[0], t[1]);
    const __m256i u1 = _mm256_unpackhi_epi32(t[0], t[1]);
    const __m256i u2 = _mm256_unpacklo_epi32(t[2], t[3]);
    const __m256i u3 = _mm256_unpackhi_epi32(t[2], t[3]);
    const __m256i low_sum =
        _mm256_add_epi32(_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2));
    const __m256i high_sum =
        _mm256_add_epi32(_mm256_unpacklo_epi64(u1, u3), _mm256_unpackhi_epi64(u1, u3));
    const __m256i carry =
        _mm256_srai_epi32(_mm256_add_epi32(low_sum, _mm256_set1_epi32(65536)), 15);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(high_sum, carry), 2);
    return _mm_min_epi16(
        _mm_max_epi16(_mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)),
                      _mm_set1_epi16(kWarpLumaMin)),
        _mm_set1_epi16(kWarpLumaMax));
}

}  // namespace

void WarpRowAvx2(int16_t* out, const WarpRowArgs& a) {
    if (a.last - a.first + 1 < kUnit || a.stride > 32767) {
        WarpRowSse2(out, a);
        return;
    }
    const RowSetup s(a);
    // A chunk at a time: first every window of the chunk, then the pixels, so that the window
    // loads never wait on the arithmetic that places them.
    ChunkWindows win;
    for (int32_t chunk = a.first; chunk <= a.last; chunk += kChunk) {
        int32_t blocks = 0;
        for (int32_t c0 = chunk; c0 < chunk + kChunk && c0 <= a.last; c0 += kUnit) {
            // The last unit ends on the last column, overlapping the one before.
            const int32_t c = c0 + kUnit - 1 <= a.last ? c0 : a.last + 1 - kUnit;
            __m256i unmoved;
            if (PlaceUnit(s, a, c, kBlock * blocks, &win, &unmoved)) {
                blocks += 2;
            } else {
                Store16(out + c - a.first, unmoved);
            }
        }
        for (int32_t block = 0; block < blocks; ++block)
            Store8(out + win.column[block] - a.first, WarpBlock(s, win, block));
    }
}

}  // namespace zz
