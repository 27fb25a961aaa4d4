// Cubic convolution weights for the warp, in 1/16384, one entry per 1/256-pixel fraction, and the
// same weights packed for the vector rows. Built once per value of "cubic" and kept by the host.
#pragma once

#include <cstdint>

namespace zz {

struct alignas(16) CubicEntry {
    int32_t w[4];  // taps at -1, 0, +1, +2 pixels
};

// An entry as eight 16-bit weights, the four taps twice, so that one load serves the two window
// rows a vector register holds. Every weight of every "cubic" fits 16 bits (a test checks all
// 101 tables).
struct alignas(16) PackedCubicEntry {
    int16_t w[8];
};

struct WarpWeights {
    CubicEntry entry[256];
    PackedCubicEntry packed[256];
    // The 16-bit weights tap by tap, by[k][f] being tap k of entry f, so that a vector of
    // fractions can look its weights up with permutes.
    int16_t by_tap[4][256];
    // Whether entry 0 is (0, 16384, 0, 0), as for every "cubic": a position on a whole pixel then
    // gives that pixel's own luma, which the vector rows use for samples that do not move.
    bool whole_at_zero;
};

// The entries for this "cubic" (A = cubic / 10), in double arithmetic, into a caller's table.
void ComputeCubicTable(int32_t cubic, CubicEntry* table);
// Every form for this "cubic".
void BuildWarpWeights(int32_t cubic, WarpWeights* weights);
// The packed forms again from the entries, after they were changed in place.
void PackWarpWeights(WarpWeights* weights);

}  // namespace zz
