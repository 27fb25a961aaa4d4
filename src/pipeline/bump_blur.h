// Bump blur: one 1 4 6 4 1 step along rows (bump -> scratch) and then along columns (back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL BlurRows(int32_t k, int32_t n, void* frame, void* planes);
ZZ_ENTRY void ZZ_CDECL BlurColumns(int32_t k, int32_t n, void* frame, void* planes);
void BlurRowRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                  int32_t last);
void BlurColumnRange(const FrameInfo* frame, const int16_t* src, int16_t* dst, int32_t first,
                     int32_t last);

// Output i of a line of n samples at distance `step` apart, edge samples repeated past both
// ends; for n >= 4 these are exactly the start, full and end formulas. Sign-extended 32-bit sum,
// logical shift, low 16 bits kept.
inline int16_t BlurSample(const int16_t* s, ptrdiff_t step, int32_t n, int32_t i) {
    auto at = [&](int32_t j) -> int32_t {
        j = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
        return s[j * step];
    };
    const int32_t sum = at(i - 2) + 4 * at(i - 1) + 6 * at(i) + 4 * at(i + 1) + at(i + 2) + 8;
    return static_cast<int16_t>(static_cast<uint32_t>(sum) >> 4);
}

// The order in which the vector column passes sweep the full-kernel rows 2..h-3 of a band, and
// what they ask for ahead of time. In a frame the source rows were just written by the row pass,
// each band of rows by another thread, so they sit in other processors' caches, and a column band
// is narrow (128 columns for 15 threads at 1920): going down the rows, a thread needs a few new
// lines a row from far away, which neither the processor's prefetching (it does not follow the
// stride of the plane) nor one thread alone keeps in flight. So each band starts at a row that
// depends on its place in the row and wraps round, which spreads the threads over the rows
// (and the processors that hold them) instead of having all of them read the same rows at once,
// and every row asks for the lines that the band will read and write kFullRowsAhead rows further
// on. Outputs do not depend on the order.
constexpr int32_t kFullRowsAhead = 6;

// First full-kernel row of the band starting at column a; any a and stride give a row in 2..h-3.
inline int32_t FirstFullRow(int32_t h, int32_t a, ptrdiff_t stride) {
    return h > 5 ? 2 + static_cast<int32_t>(int64_t{h - 4} * a / stride) : 2;
}
inline int32_t NextFullRow(int32_t r, int32_t h) {
    return r == h - 3 ? 2 : r + 1;
}

// The band's lines of the source row that the full-kernel row r + kFullRowsAhead will newly read
// and of the destination row it will write, while they lie inside the planes.
inline void PrefetchFullRow(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h,
                            int32_t r, int32_t a, int32_t b) {
    const int32_t ahead = r + kFullRowsAhead;
    if (ahead + 2 > h - 1) return;
    const int16_t* s = src + (ahead + 2) * stride;
    int16_t* d = dst + ahead * stride;
    for (int32_t c = a & ~31; c <= b; c += 32) {  // 32 samples to a 64-byte line
        __builtin_prefetch(s + c, 0, 3);
        __builtin_prefetch(d + c, 1, 3);
    }
}

void BlurRowC(int16_t* dst, const int16_t* src, int32_t w);
void BlurColumnsC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                  int32_t b);
void BlurRowSsse3(int16_t* dst, const int16_t* src, int32_t w);
void BlurColumnsSse2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b);
void BlurRowAvx2(int16_t* dst, const int16_t* src, int32_t w);
void BlurColumnsAvx2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b);

}  // namespace zz
