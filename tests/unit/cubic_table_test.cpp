#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/module_state.h"
#include "pipeline/cubic_table.h"
#include "support/embedded_host.h"

namespace zz {
namespace {

using Taps = std::array<int32_t, 4>;

Taps EntryOf(const CubicEntry* table, int f) {
    return {table[f].w[0], table[f].w[1], table[f].w[2], table[f].w[3]};
}

struct KnownEntry {
    int32_t cubic;
    int f;
    Taps taps;
};

// Entries the weight formulas must reproduce exactly, including ones where the order of the
// double operations decides the rounding ("cubic" 2, entry 56).
const KnownEntry kKnownEntries[] = {
    {-6, 0, {0, 16384, 0, 0}},
    {-6, 1, {-38, 16383, 39, 0}},
    {-6, 64, {-1382, 14285, 3942, -461}},
    {-6, 128, {-1229, 9421, 9421, -1229}},
    {-6, 192, {-461, 3942, 14285, -1382}},
    {-6, 255, {0, 39, 16383, -38}},
    {0, 128, {0, 8192, 8192, 0}},
    {0, 64, {0, 13824, 2560, 0}},
    {50, 128, {10240, -2048, -2048, 10240}},
    {-50, 128, {-10240, 18432, 18432, -10240}},
    {2, 56, {438, 14253, 1572, 123}},
};

TEST(CubicTable, KnownEntries) {
    CubicEntry table[256];
    for (const KnownEntry& k : kKnownEntries) {
        ComputeCubicTable(k.cubic, table);
        EXPECT_EQ(EntryOf(table, k.f), k.taps) << "cubic " << k.cubic << " entry " << k.f;
    }
}

TEST(CubicTable, SumsForMinusSix) {
    CubicEntry table[256];
    ComputeCubicTable(-6, table);
    std::map<int32_t, int> sums;
    for (int f = 0; f < 256; ++f)
        ++sums[table[f].w[0] + table[f].w[1] + table[f].w[2] + table[f].w[3]];
    const std::map<int32_t, int> expected = {{16383, 36}, {16384, 188}, {16385, 31}, {16386, 1}};
    EXPECT_EQ(sums, expected);
}

TEST(CubicTable, EverySettingKeepsItsInvariants) {
    CubicEntry table[256];
    for (int32_t cubic = -50; cubic <= 50; ++cubic) {
        ComputeCubicTable(cubic, table);
        EXPECT_EQ(EntryOf(table, 0), (Taps{0, 16384, 0, 0})) << cubic;
        for (int f = 0; f < 256; ++f) {
            const int32_t sum = table[f].w[0] + table[f].w[1] + table[f].w[2] + table[f].w[3];
            EXPECT_GE(sum, 16383) << cubic << " " << f;
            EXPECT_LE(sum, 16386) << cubic << " " << f;
            if (cubic == 0) {
                EXPECT_EQ(table[f].w[0], 0);
                EXPECT_EQ(table[f].w[3], 0);
            }
        }
    }
}

// All 101 tables, entry for entry: a 64-bit FNV-1a digest of their weights in order ("cubic" -50
// to 50, entries 0 to 255, taps -1 to +2, each as four bytes, low first), taken from the formulas
// with the normalisation step they once had, which added 0 to every weight. Any change of an
// operation's order or rounding changes some entry of some table, and shows here.
TEST(CubicTable, EveryTableIsTheFormulasOwn) {
    CubicEntry table[256];
    uint64_t digest = 14695981039346656037u;
    for (int32_t cubic = -50; cubic <= 50; ++cubic) {
        ComputeCubicTable(cubic, table);
        for (const CubicEntry& entry : table) {
            for (int32_t w : entry.w) {
                for (int shift = 0; shift < 32; shift += 8) {
                    digest ^= (static_cast<uint32_t>(w) >> shift) & 255;
                    digest *= 1099511628211u;
                }
            }
        }
    }
    EXPECT_EQ(digest, 0x6e5448ca55abf522u);
}

// The vector warp rows form the horizontal pass with 16-bit multiply-adds and split the vertical
// one into 15-bit halves; both rely on every weight fitting 16 bits and on no entry's absolute
// sum reaching 65536 (so 32768 times it, plus the rounding, stays inside 32 bits).
TEST(CubicTable, EveryTableFitsSixteenBitMultiplyAdds) {
    CubicEntry table[256];
    int32_t widest = 0;
    for (int32_t cubic = -50; cubic <= 50; ++cubic) {
        ComputeCubicTable(cubic, table);
        for (int32_t f = 0; f < 256; ++f) {
            int32_t abs_sum = 0;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t w = table[f].w[k];
                EXPECT_GE(w, -32767) << "cubic " << cubic << " entry " << f;
                EXPECT_LE(w, 32767) << "cubic " << cubic << " entry " << f;
                abs_sum += std::abs(w);
            }
            EXPECT_LT(abs_sum, 65536) << "cubic " << cubic << " entry " << f;
            widest = abs_sum > widest ? abs_sum : widest;
        }
    }
    // The extreme tables really are extreme: the bound above is not met by accident of a test
    // that never saw "cubic" -50.
    EXPECT_GT(widest, 57000);
}

// The module-load table and UpdateFilter: rebuild only on a change of "cubic", and return 1.
TEST(CubicTable, UpdateFilterRebuildsOnlyOnChange) {
    EmbeddedHost host(1);
    CubicEntry load_time[256];
    ComputeCubicTable(-6, load_time);
    ASSERT_EQ(LastCubic, -6);
    ASSERT_EQ(std::memcmp(CubicTable.entry, load_time, sizeof load_time), 0);

    // A marked entry survives an UpdateFilter that finds "cubic" unchanged.
    CubicTable.entry[77].w[2] = 12345;
    host.track[kTrackDepth] = 7;  // another setting changed: no rebuild either
    EXPECT_EQ(host.UpdateFilter(), 1);
    EXPECT_EQ(CubicTable.entry[77].w[2], 12345);

    host.track[kTrackCubic] = -5;
    EXPECT_EQ(host.UpdateFilter(), 1);
    EXPECT_EQ(LastCubic, -5);
    CubicEntry minus_five[256];
    ComputeCubicTable(-5, minus_five);
    EXPECT_EQ(std::memcmp(CubicTable.entry, minus_five, sizeof minus_five), 0);

    host.track[kTrackCubic] = -6;
    EXPECT_EQ(host.UpdateFilter(), 1);
    EXPECT_EQ(LastCubic, -6);
    EXPECT_EQ(std::memcmp(CubicTable.entry, load_time, sizeof load_time), 0);
}

}  // namespace
}  // namespace zz
