// The only floating point of the filter. Every operation below is a separately rounded IEEE
// double operation in exactly this order: the build compiles this file with -ffp-contract=off
// (no fused multiply-add) and, on 32-bit x86, with SSE2 doubles rather than x87, so that the
// table is the same bit for bit on every target.
#include "pipeline/cubic_table.h"

namespace zz {

namespace {

// Rounds towards minus infinity with SSE2 conversions alone (|x| stays far below 2^31). On 32-bit
// Windows std::floor is an x87 routine, and a host may leave the x87 stack full after MMX code
// without EMMS: a load onto the full stack gives NaN without any fault, and wrong weights.
int32_t FloorToInt(double x) {
    const int32_t t = static_cast<int32_t>(x);  // towards zero, exact
    return x < static_cast<double>(t) ? t - 1 : t;
}

int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace

void ComputeCubicTable(int32_t cubic, CubicEntry* table) {
    const double a = static_cast<double>(cubic) * 0.1;
    const double p2 = 2.0 + a;
    const double p3 = 3.0 + a;
    const double p4 = p3 + a;  // (3 + A) + A, which rounds differently from 3 + 2A
    for (int32_t f = 0; f < 256; ++f) {
        const double t = static_cast<double>(f) / 256.0;
        const double a1 = a * t;
        const double a2 = a1 * t;
        const double a3 = a2 * t;
        const double p = ((p2 * t) * t) * t;
        const double q = (p3 * t) * t;
        const double x[4] = {
            ((a1 - 2.0 * a2) + a3) * 16384.0 + 0.5,
            ((1.0 - q) + p) * 16384.0 + 0.5,
            (((p4 * t) - a) * t - p) * 16384.0 + 0.5,
            (a2 - a3) * 16384.0 + 0.5,
        };
        // Each weight is 16384 times its polynomial, rounded to the nearest (halves upward). The
        // four polynomials sum to exactly 1 for every A, so the four roundings, each off by at
        // most a half, leave the sum of an entry within 16383..16386 (the double error is far
        // too small to reach the next integer, for any "cubic" whose weights fit 32 bits): a
        // normalisation that added a quarter of the shortfall from 16384, truncated, to each
        // weight would add 0 everywhere, and there is none.
        for (int32_t k = 0; k < 4; ++k)
            table[f].w[k] = FloorToInt(x[k]);
    }
}

void PackWarpWeights(WarpWeights* weights) {
    for (int32_t f = 0; f < 256; ++f) {
        for (int32_t k = 0; k < 8; ++k)
            weights->packed[f].w[k] = Saturate16(weights->entry[f].w[k & 3]);
        for (int32_t k = 0; k < 4; ++k)
            weights->by_tap[k][f] = Saturate16(weights->entry[f].w[k]);
    }
    const CubicEntry& e = weights->entry[0];
    weights->whole_at_zero = e.w[0] == 0 && e.w[1] == 16384 && e.w[2] == 0 && e.w[3] == 0;
}

void BuildWarpWeights(int32_t cubic, WarpWeights* weights) {
    ComputeCubicTable(cubic, weights->entry);
    PackWarpWeights(weights);
}

}  // namespace zz
