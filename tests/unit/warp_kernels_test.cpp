// The vector warp rows against the plain one, sample for sample, over many widths, heights,
// strides, reliefs, luma ranges and "cubic" tables, with guard pixels around every output row
// and garbage in the plane slack, so that a kernel that writes or reads one column too far shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/cubic_table.h"
#include "pipeline/kernels.h"
#include "pipeline/warp.h"

namespace zz {
namespace {

// The vector rows form the horizontal pass with 16-bit multiply-adds and split the vertical one
// into 15-bit halves; both rely on every weight fitting 16 bits and on no entry's absolute sum
// reaching 65536 (so 32768 times it, plus the rounding, stays inside 32 bits).
TEST(WarpWeights, EveryTableFitsSixteenBitMultiplyAdds) {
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

// The vector rows of the levels this processor has, each level's own as kCpuLevels names it
// (the wiring test shows that the table holds them).
std::vector<std::pair<std::string, WarpRowFn>> VectorRows() {
    std::vector<std::pair<std::string, WarpRowFn>> rows;
    for (const CpuLevel& level : kCpuLevels)
        if (level.own.warp_row != nullptr && ProcessorHas(level))
            rows.emplace_back(level.name, level.own.warp_row);
    return rows;
}

enum class Luma { kPhoto, kAnyInt16, kExtremes, kSpikes };
enum class Relief { kRandom, kFlat, kSteep, kWallsAtRing, kSmooth, kBeyondTheStage };

const char* Name(Luma l) {
    switch (l) {
        case Luma::kPhoto:
            return "photo";
        case Luma::kAnyInt16:
            return "any-int16";
        case Luma::kExtremes:
            return "extremes";
        case Luma::kSpikes:
            return "spikes";
    }
    return "?";
}

const char* Name(Relief r) {
    switch (r) {
        case Relief::kRandom:
            return "random";
        case Relief::kFlat:
            return "flat";
        case Relief::kSteep:
            return "steep";
        case Relief::kWallsAtRing:
            return "walls-at-ring";
        case Relief::kSmooth:
            return "smooth";
        case Relief::kBeyondTheStage:
            return "0..32767";
    }
    return "?";
}

struct Content {
    Luma luma;
    Relief relief;
};

// Each luma kind meets the reliefs that stress it: full-range and extreme luma (overflow of the
// vertical sum, the final limit) with flat, steep and random reliefs, ordinary pictures with the
// reliefs that move the windows about most, and reliefs beyond what the blur can give (the
// kernels promise exact results up to 32767).
const Content kContents[] = {
    {Luma::kPhoto, Relief::kRandom},         {Luma::kPhoto, Relief::kSmooth},
    {Luma::kPhoto, Relief::kWallsAtRing},    {Luma::kAnyInt16, Relief::kRandom},
    {Luma::kAnyInt16, Relief::kFlat},        {Luma::kAnyInt16, Relief::kSteep},
    {Luma::kExtremes, Relief::kRandom},      {Luma::kExtremes, Relief::kSteep},
    {Luma::kExtremes, Relief::kWallsAtRing}, {Luma::kExtremes, Relief::kFlat},
    {Luma::kSpikes, Relief::kSmooth},        {Luma::kSpikes, Relief::kRandom},
    {Luma::kPhoto, Relief::kBeyondTheStage}, {Luma::kAnyInt16, Relief::kBeyondTheStage},
};

struct Planes {
    int32_t w, h;
    ptrdiff_t stride;
    std::vector<int16_t> luma, bump;

    Planes(int32_t width, int32_t height, ptrdiff_t s, const Content& content, std::mt19937& rng)
        : w(width),
          h(height),
          stride(s),
          luma(static_cast<size_t>(s) * height),
          bump(static_cast<size_t>(s) * height) {
        std::uniform_int_distribution<int> any(-32768, 32767);
        std::uniform_int_distribution<int> relief(0, 4080);
        std::uniform_int_distribution<int> wide(0, 32767);
        std::uniform_int_distribution<int> noise(-80, 80);
        std::uniform_int_distribution<int> coin(0, 1);
        std::uniform_int_distribution<int> one_in_nine(0, 8);
        // The slack past column w - 1 holds garbage: a kernel that reads it gives other results.
        for (auto& v : luma)
            v = static_cast<int16_t>(any(rng));
        for (auto& v : bump)
            v = static_cast<int16_t>(any(rng));
        const int flat = relief(rng);
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                int32_t l = 0;
                switch (content.luma) {
                    case Luma::kPhoto:
                        l = ((c / 9 + r / 6) % 3) * 1600 + (c * 13 + r * 7) % 400 + noise(rng);
                        break;
                    case Luma::kAnyInt16:
                        l = any(rng);
                        break;
                    case Luma::kExtremes:
                        l = coin(rng) ? 32767 : -32768;
                        break;
                    case Luma::kSpikes:
                        l = one_in_nine(rng) ? 0 : (coin(rng) ? 32767 : -32768);
                        break;
                }
                int32_t b = 0;
                switch (content.relief) {
                    case Relief::kRandom:
                        b = relief(rng);
                        break;
                    case Relief::kFlat:
                        b = flat;
                        break;
                    case Relief::kSteep:
                        b = ((c + r) & 1) ? 4080 : 0;
                        break;
                    case Relief::kWallsAtRing:
                        // Strongly down towards the ring on every side, so windows pile up
                        // against it; noise elsewhere.
                        b = (c < 3 || r < 3 || c > w - 4 || r > h - 4) ? (c + r) % 2 * 4080
                                                                       : relief(rng);
                        if (c <= 2) b = 2040 * c;
                        if (c >= w - 3) b = 2040 * (w - 1 - c);
                        break;
                    case Relief::kSmooth:
                        b = 2040 + ((c * 37 + r * 23) % 200 - 100) * 20;
                        break;
                    case Relief::kBeyondTheStage:
                        b = wide(rng);
                        break;
                }
                luma[static_cast<size_t>(r) * s + c] = static_cast<int16_t>(l);
                bump[static_cast<size_t>(r) * s + c] = static_cast<int16_t>(b);
            }
        }
    }
};

// Every interior row of the planes through both rows, over all interior columns and over a
// range inside them (as the staged path asks for its rows in pieces), into outputs inside guard
// elements; returns a description of the first difference, or an empty string.
std::string CompareRows(WarpRowFn fn, const Planes& p, int32_t depth, const WarpWeights& weights) {
    for (int32_t r = 1; r <= p.h - 2; ++r) {
        WarpRowArgs args =
            test::WarpArgs(p.luma.data(), p.bump.data(), p.stride, r, p.w, p.h, depth, &weights);
        const int32_t inner_first = 1 + r % 5;
        const int32_t inner_last = p.w - 2 - r % 3;
        for (const auto& [first, last] :
             {std::pair{1, p.w - 2}, std::pair{inner_first, inner_last}}) {
            if (first > last) continue;
            args.first = first;
            args.last = last;
            const int32_t n = last - first + 1;
            test::Guarded<int16_t> want(n, 1, n, 91), got(n, 1, n, 91);
            WarpRowC(want.Row(0), args);
            fn(got.Row(0), args);
            const ::testing::AssertionResult same = test::SameContents(want, got);
            if (!same)
                return "row " + std::to_string(r) + " columns " + std::to_string(first) + ".." +
                       std::to_string(last) + " (samples from column " + std::to_string(first) +
                       "): " + same.message();
        }
    }
    return {};
}

struct Geometry {
    int32_t w, h;
    ptrdiff_t stride;
};

std::vector<Geometry> Geometries(std::mt19937& rng) {
    std::vector<Geometry> g;
    std::uniform_int_distribution<int> height(4, 20);
    std::uniform_int_distribution<int> pick(0, 2);
    for (int32_t w = 4; w <= 70; ++w) {
        // The stage's own stride, a tight one (the slack is where reads past the row would go,
        // or, with none, past the plane) and an odd wide one.
        const ptrdiff_t strides[3] = {(w + 7) & ~7, w, w + 13};
        g.push_back({w, height(rng), strides[pick(rng)]});
    }
    for (int32_t h = 4; h <= 20; ++h)
        g.push_back({17 + 3 * h, h, 17 + 3 * h});
    g.push_back({1920, 6, 1920});
    g.push_back({2053, 5, 2056});
    g.push_back({40, 4, 40000});  // a stride too wide for 16-bit window offsets
    return g;
}

TEST(WarpKernels, VectorRowsMatchThePlainRow) {
    const auto rows = VectorRows();
    if (rows.empty()) GTEST_SKIP() << "no vector warp on this processor";
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> any_cubic(-50, 50);
    std::uniform_int_distribution<int> any_depth(0, 255);
    const int32_t cubics[] = {-50, -33, -32, -6, 0, 2, 50};
    const int32_t depths[] = {0, 1, 128, 255};
    WarpWeights weights;
    int32_t cases = 0;
    for (const Geometry& geo : Geometries(rng)) {
        for (const Content& content : kContents) {
            const int32_t cubic = (cases % 3) ? any_cubic(rng) : cubics[cases / 3 % 7];
            const int32_t depth = (cases % 2) ? any_depth(rng) : depths[cases / 2 % 4];
            ++cases;
            BuildWarpWeights(cubic, &weights);
            const Planes planes(geo.w, geo.h, geo.stride, content, rng);
            for (const auto& [name, fn] : rows) {
                const std::string diff = CompareRows(fn, planes, depth, weights);
                EXPECT_EQ(diff, "")
                    << name << ": " << geo.w << " x " << geo.h << " stride " << geo.stride
                    << ", luma " << Name(content.luma) << ", relief " << Name(content.relief)
                    << ", depth " << depth << ", cubic " << cubic;
            }
        }
    }
}

// The extreme contrast that overflows a 32-bit vertical sum: luma of -32768 and 32767 in pairs
// of rows and columns (so that the negative outer taps and the positive inner ones all add up),
// in every alignment to the windows, for the "cubic" settings where that can happen and the
// extreme positive ones, with the vertical fraction swept across each row.
TEST(WarpKernels, VerticalSumBeyondThirtyTwoBits) {
    const auto rows = VectorRows();
    if (rows.empty()) GTEST_SKIP() << "no vector warp on this processor";
    std::mt19937 rng(7);
    const int32_t w = 64, h = 12;
    WarpWeights weights;
    for (int32_t cubic : {-50, -45, -40, -33, 40, 50}) {
        BuildWarpWeights(cubic, &weights);
        for (int32_t phase = 0; phase < 16; ++phase) {
            Planes p(w, h, w, Content{Luma::kExtremes, Relief::kFlat}, rng);
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c) {
                    const bool high = (((r + phase) >> 1) & 1) != (((c + phase / 4) >> 1) & 1);
                    p.luma[static_cast<size_t>(r) * w + c] = high ? 32767 : -32768;
                    // Vertical differences of up to 2 * 360 with "depth" 255: dy, and with it
                    // the vertical fraction, runs through many values along the row.
                    p.bump[static_cast<size_t>(r) * w + c] =
                        static_cast<int16_t>(r * ((c * 8) % 360) + 40);
                }
            }
            for (const auto& [name, fn] : rows) {
                EXPECT_EQ(CompareRows(fn, p, 255, weights), "")
                    << name << ", cubic " << cubic << ", phase " << phase;
            }
        }
    }
}

}  // namespace
}  // namespace zz
