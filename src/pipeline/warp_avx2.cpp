// AVX2 warp row. Exactness: identical to WarpRowC for the same inputs as WarpRowSse2 (every int16
// luma, relief 0..32767, "depth" 0..255, every "cubic" table), by the same arithmetic: 16-bit
// displacements from one multiply-add per lane, the horizontal pass as 16-bit multiply-adds, the
// vertical one split into 15-bit halves so that no 32-bit lane can overflow (see warp_sse2.cpp).
// What differs is only the width: displacements and window offsets are worked out 16 columns at
// a time, and each 256-bit register carries two pixels (pixel i of a block of eight in the low
// half, pixel i + 4 in the high half), so that every in-lane operation serves both. Ranges
// narrower than 16 pixels go to WarpRowSse2.
#include <immintrin.h>

#include "pipeline/cubic_table.h"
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

// (depth * d + 128) >> 8 for sixteen 16-bit differences.
inline __m256i Displace(__m256i d, __m256i depth_round) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(d, one), depth_round);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(d, one), depth_round);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 8), _mm256_srai_epi32(hi, 8));
}

inline __m256i Clamp16(__m256i v, __m256i lo, __m256i hi) {
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}

inline __m256i Load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two window rows of one pixel in one 128-bit half.
inline __m128i TwoRows(const int16_t* s, ptrdiff_t stride) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))),
                     reinterpret_cast<const double*>(s + stride)));
}

inline __m256i Halves(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline __m256i Sat16(int32_t v) {
    return _mm256_set1_epi16(static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
}

}  // namespace

void WarpRowAvx2(int16_t* out, const WarpRowArgs& a) {
    const ptrdiff_t stride = a.stride;
    if (a.last - a.first + 1 < kUnit || stride > 32767) {
        WarpRowSse2(out, a);
        return;
    }
    const char* const weights = reinterpret_cast<const char*>(a.weights->packed);
    const int32_t r = a.r;
    const int32_t w = a.w;
    const int16_t* const b = a.bump[1];
    const int16_t* const rows = a.luma + (r - 1) * stride - 1;
    const __m256i depth_round = _mm256_set1_epi32(a.depth | (128 << 16));
    const __m256i dy_lo = Sat16(-256 * (r - 1));
    const __m256i dy_hi = Sat16(256 * (a.h - r) - 513);
    // The 32-bit halves of a unit come in the order of the in-lane unpacks: columns 0..3 and
    // 8..11, then 4..7 and 12..15.
    const __m256i lane_lo = _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i lane_hi = _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15);
    const __m256i x_lo_lo = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_slli_epi32(lane_lo, 8));
    const __m256i x_lo_hi = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_slli_epi32(lane_hi, 8));
    const __m256i x_hi_lo = _mm256_add_epi32(x_lo_lo, _mm256_set1_epi32(256 * w - 769));
    const __m256i x_hi_hi = _mm256_add_epi32(x_lo_hi, _mm256_set1_epi32(256 * w - 769));
    const __m256i pair_factor = _mm256_set1_epi32(1 | (static_cast<int32_t>(stride) << 16));
    const __m256i low_byte = _mm256_set1_epi16(255);
    const __m256i round_h = _mm256_set1_epi32(1024);
    const __m256i low15 = _mm256_set1_epi32(0x7FFF);
    const __m256i round_v = _mm256_set1_epi32(65536);
    const __m128i y_min = _mm_set1_epi16(kWarpLumaMin);
    const __m128i y_max = _mm_set1_epi16(kWarpLumaMax);

    ChunkWindows win;
    for (int32_t chunk = a.first; chunk <= a.last; chunk += kChunk) {
        int32_t blocks = 0;
        for (int32_t c0 = chunk; c0 < chunk + kChunk && c0 <= a.last; c0 += kUnit) {
            // The last unit ends on the last column, overlapping the one before.
            const int32_t c = c0 + kUnit - 1 <= a.last ? c0 : a.last + 1 - kUnit;
            const __m256i gx = _mm256_sub_epi16(Load16(b + c - 1), Load16(b + c + 1));
            const __m256i gy = _mm256_sub_epi16(Load16(a.bump[0] + c), Load16(a.bump[2] + c));
            // dx limited to 256 - 256 (c + i) .. 256 w - 513 - 256 (c + i).
            const __m256i col = _mm256_set1_epi32(256 * c);
            const __m256i dx_lo =
                _mm256_packs_epi32(_mm256_sub_epi32(x_lo_lo, col), _mm256_sub_epi32(x_lo_hi, col));
            const __m256i dx_hi =
                _mm256_packs_epi32(_mm256_sub_epi32(x_hi_lo, col), _mm256_sub_epi32(x_hi_hi, col));
            const __m256i dx = Clamp16(Displace(gx, depth_round), dx_lo, dx_hi);
            const __m256i dy = Clamp16(Displace(gy, depth_round), dy_lo, dy_hi);
            const int32_t k = kBlock * blocks;
            win.column[blocks++] = c;
            win.column[blocks++] = c + kBlock;
            _mm256_store_si256(reinterpret_cast<__m256i*>(win.fx + k),
                               _mm256_slli_epi16(_mm256_and_si256(dx, low_byte), 4));
            _mm256_store_si256(reinterpret_cast<__m256i*>(win.fy + k),
                               _mm256_slli_epi16(_mm256_and_si256(dy, low_byte), 4));
            const __m256i ox = _mm256_srai_epi16(dx, 8);
            const __m256i oy = _mm256_srai_epi16(dy, 8);
            const __m256i col_index = _mm256_set1_epi32(c);
            const __m256i off_lo =
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(ox, oy), pair_factor),
                                 _mm256_add_epi32(col_index, lane_lo));
            const __m256i off_hi =
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(ox, oy), pair_factor),
                                 _mm256_add_epi32(col_index, lane_hi));
            _mm256_store_si256(reinterpret_cast<__m256i*>(win.offset + k),
                               _mm256_permute2x128_si256(off_lo, off_hi, 0x20));
            _mm256_store_si256(reinterpret_cast<__m256i*>(win.offset + k + kBlock),
                               _mm256_permute2x128_si256(off_lo, off_hi, 0x31));
        }
        for (int32_t block = 0; block < blocks; ++block) {
            const int32_t* const offset = win.offset + kBlock * block;
            const int16_t* const fx = win.fx + kBlock * block;
            const int16_t* const fy = win.fy + kBlock * block;
            __m256i t[4];
            for (int32_t i = 0; i < 4; ++i) {
                const int16_t* const sa = rows + offset[i];
                const int16_t* const sb = rows + offset[i + 4];
                const __m256i wx =
                    _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(weights + fx[i + 4]),
                                        reinterpret_cast<const __m128i*>(weights + fx[i]));
                const __m256i wy =
                    _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(weights + fy[i + 4]),
                                        reinterpret_cast<const __m128i*>(weights + fy[i]));
                const __m256 m01 = _mm256_castsi256_ps(
                    _mm256_madd_epi16(Halves(TwoRows(sa, stride), TwoRows(sb, stride)), wx));
                const __m256 m23 = _mm256_castsi256_ps(_mm256_madd_epi16(
                    Halves(TwoRows(sa + 2 * stride, stride), TwoRows(sb + 2 * stride, stride)),
                    wx));
                // Per pixel and window row: the sum of the two products pairs, then H.
                const __m256i sums = _mm256_add_epi32(
                    _mm256_castps_si256(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0))),
                    _mm256_castps_si256(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1))));
                const __m256i hv = _mm256_srai_epi32(_mm256_add_epi32(sums, round_h), 11);
                const __m256i parts =
                    _mm256_packs_epi32(_mm256_and_si256(hv, low15), _mm256_srai_epi32(hv, 15));
                t[i] = _mm256_madd_epi16(parts, wy);  // (B half, B half, A half, A half) x 2
            }
            const __m256i u0 = _mm256_unpacklo_epi32(t[0], t[1]);
            const __m256i u1 = _mm256_unpackhi_epi32(t[0], t[1]);
            const __m256i u2 = _mm256_unpacklo_epi32(t[2], t[3]);
            const __m256i u3 = _mm256_unpackhi_epi32(t[2], t[3]);
            const __m256i low_sum =
                _mm256_add_epi32(_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2));
            const __m256i high_sum =
                _mm256_add_epi32(_mm256_unpacklo_epi64(u1, u3), _mm256_unpackhi_epi64(u1, u3));
            const __m256i carry = _mm256_srai_epi32(_mm256_add_epi32(low_sum, round_v), 15);
            const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(high_sum, carry), 2);
            const __m128i y = _mm_min_epi16(
                _mm_max_epi16(
                    _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)),
                    y_min),
                y_max);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + win.column[block] - a.first), y);
        }
    }
}

}  // namespace zz
