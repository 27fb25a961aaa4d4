// AVX2-level merge of the warp's luma into the pixels. Exactness: identical to MergeLumaRowC for
// every value and width, as MergeLumaRowSse2 is; only the byte moves differ. Eight pixels are 48
// bytes, three 16-byte vectors: a byte shuffle puts the eight new y values where each vector's
// pixels keep their y, and a 16-bit blend takes them there, chroma from the pixels. The last
// block is flush with pixel n - 1; fewer than 8 pixels go one at a time. Exactly n pixels are read
// and written.
#include <immintrin.h>

#include "pipeline/lanes.h"
#include "pipeline/luma.h"

namespace zz {

namespace {

// Where y's lanes go among the 24 16-bit lanes of eight pixels: y of pixel i is lane 3 i.
inline void Merge8(YcPixel* out, const YcPixel* in, __m128i y) {
    const __m128i to0 = _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i to1 = _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11);
    const __m128i to2 =
        _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1);
    const __m128i* src = reinterpret_cast<const __m128i*>(in);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst, _mm_blend_epi16(_mm_loadu_si128(src), _mm_shuffle_epi8(y, to0), 0x49));
    _mm_storeu_si128(dst + 1,
                     _mm_blend_epi16(_mm_loadu_si128(src + 1), _mm_shuffle_epi8(y, to1), 0x92));
    _mm_storeu_si128(dst + 2,
                     _mm_blend_epi16(_mm_loadu_si128(src + 2), _mm_shuffle_epi8(y, to2), 0x24));
}

}  // namespace

void MergeLumaRowAvx2(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n) {
    if (n < 8) {
        MergeLumaRowC(out, in, y, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        Merge8(out + i, in + i, Load8(y + i));
    if (i < n) Merge8(out + n - 8, in + n - 8, Load8(y + n - 8));
}

}  // namespace zz
