// Every kernel of the table, at every processor level this machine has, against its plain
// per-sample twin: every width across the block boundaries and some large ones, values over the
// whole range each kernel accepts plus its worst cases, rows inside guard elements that must come
// through unchanged, and rows flush against pages that fault, so that a read past either end of a
// row shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pipeline/bump_blur.h"
#include "pipeline/bump_map.h"
#include "pipeline/cubic_table.h"
#include "pipeline/kernels.h"
#include "pipeline/luma.h"
#include "pipeline/warp.h"

namespace zz {
namespace {

using test::Fenced;
using test::Guarded;
using test::GuardedStride;
using test::OnlyWrote;
using test::SameContents;
using test::Widths;

// A named way to fill samples (c, r).
struct ValueFill {
    std::string name;
    std::function<int16_t(std::mt19937&, int32_t c, int32_t r)> at;
};

int16_t Uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int32_t>(lo, hi)(rng));
}

// Luma: the whole int16 range. 16-bit lanes give the bump map exactly only while the differences
// within a neighbourhood stay below 2^13, so next to photographic luma come neighbourhoods right
// at and past that, at the ends of the range, and rows where only a few blocks are wide.
std::vector<ValueFill> LumaFills() {
    std::vector<ValueFill> fills = {
        {"any int16", [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, -32768, 32767); }},
        {"photographic 0..4096",
         [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 4096); }},
        {"gentle around 2048",
         [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 2048 - 40, 2048 + 40); }},
        {"slight under- and overshoot",
         [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, -300, 4700); }},
        {"checkerboard of extremes",
         [](std::mt19937&, int32_t c, int32_t r) -> int16_t {
             return (c + r) & 1 ? 32767 : -32768;
         }},
        {"columns of extremes",
         [](std::mt19937&, int32_t c, int32_t) -> int16_t { return c & 1 ? 32767 : -32768; }},
        {"rows of extremes",
         [](std::mt19937&, int32_t, int32_t r) -> int16_t { return r & 1 ? -32768 : 32767; }},
        {"random extremes",
         [](std::mt19937& g, int32_t, int32_t) -> int16_t { return g() & 1 ? 32767 : -32768; }},
        // Each column's own U - D is +-65535, which wraps to -+1 in 16 bits, while every other
        // difference is 0.
        {"opposite extremes above and below every other column",
         [](std::mt19937&, int32_t c, int32_t r) -> int16_t {
             if (r % 3 == 1 || c % 2 == 1) return 0;
             return (c % 4 == 0) == (r % 3 == 0) ? 32767 : -32768;
         }},
        {"gentle with rare wild samples",
         [](std::mt19937& g, int32_t, int32_t) {
             return g() % 97 == 0 ? Uniform(g, -32768, 32767) : Uniform(g, 1000, 1100);
         }},
    };
    // Two values a span apart, both inside int16, anywhere from the bottom to the top of it.
    for (int32_t span : {8190, 8191, 8192, 8193, 16383, 32767, 65535}) {
        for (int32_t base : {-32768, -8192, -1, 0, 4096, 32767 - 8193}) {
            if (base + span > 32767) continue;
            fills.push_back({"two values " + std::to_string(base) + " and +" + std::to_string(span),
                             [base, span](std::mt19937& g, int32_t, int32_t) {
                                 return static_cast<int16_t>(base + (g() & 1 ? span : 0));
                             }});
        }
    }
    return fills;
}

// Relief: the blur accepts 0..4095; the relief itself never exceeds 4080.
std::vector<ValueFill> ReliefFills() {
    return {
        {"0..4095", [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 4095); }},
        {"0 or 4095",
         [](std::mt19937& g, int32_t, int32_t) -> int16_t { return g() & 1 ? 4095 : 0; }},
        {"checkerboard 0 and 4095",
         [](std::mt19937&, int32_t c, int32_t r) -> int16_t { return (c + r) & 1 ? 4095 : 0; }},
        {"constant 4095", [](std::mt19937&, int32_t, int32_t) -> int16_t { return 4095; }},
        {"constant 4080", [](std::mt19937&, int32_t, int32_t) -> int16_t { return 4080; }},
        {"small 0..3 (rounding)",
         [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 3); }},
    };
}

template <typename T>
void Fill(Guarded<T>& plane, const ValueFill& fill, std::mt19937& rng) {
    for (int32_t r = 0; r < plane.height; ++r)
        for (int32_t c = 0; c < plane.width; ++c)
            plane.At(c, r) = fill.at(rng, c, r);
}

class KernelsVsPlain : public test::KernelLevels {};

TEST_F(KernelsVsPlain, LumaRowMatchesPlain) {
    const std::vector<ValueFill> fills = LumaFills();
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(1);
        for (int32_t w : Widths(1)) {
            for (const ValueFill& fill : fills) {
                Guarded<YcPixel> src(w, 1, w, 11);
                for (int32_t c = 0; c < w; ++c)
                    src.At(c, 0) = YcPixel{fill.at(rng, c, 0), test::Noise<int16_t>(rng),
                                           test::Noise<int16_t>(rng)};
                Guarded<int16_t> want(w, 1, GuardedStride(w), 12), got(w, 1, GuardedStride(w), 12);
                ExtractLumaRowC(want.Row(0), src.Row(0), w);
                kernels.luma_row(got.Row(0), src.Row(0), w);
                ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", " << fill.name;
            }
        }
    });
}

// The way back into the pixels, for the warp's rows: new luma, the pixels' own chroma, and not a
// pixel written outside the row.
TEST_F(KernelsVsPlain, MergeLumaRowMatchesPlain) {
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(10);
        for (int32_t w : Widths(1)) {
            Guarded<YcPixel> in(w, 1, w, 13);
            Guarded<int16_t> y(w, 1, GuardedStride(w), 14);
            Guarded<YcPixel> want(w, 1, w + 5, 15), got(w, 1, w + 5, 15);
            MergeLumaRowC(want.Row(0), in.Row(0), y.Row(0), w);
            kernels.merge_luma(got.Row(0), in.Row(0), y.Row(0), w);
            ASSERT_TRUE(SameContents(want, got)) << "w " << w;
        }
    });
}

TEST_F(KernelsVsPlain, BumpRowMatchesPlain) {
    const std::vector<ValueFill> fills = LumaFills();
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(2);
        for (int32_t w : Widths(3)) {
            for (const ValueFill& fill : fills) {
                Guarded<int16_t> luma(w, 3, GuardedStride(w), 21);
                Fill(luma, fill, rng);
                for (int32_t cap : {0, 16, 1024, 4064, 4080, 16 * Uniform(rng, 0, 255)}) {
                    Guarded<int16_t> want(w, 1, GuardedStride(w), 22),
                        got(w, 1, GuardedStride(w), 22);
                    BuildBumpRowC(want.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w, cap);
                    kernels.bump_row(got.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w, cap);
                    ASSERT_TRUE(SameContents(want, got))
                        << "w " << w << ", " << fill.name << ", cap " << cap;
                }
            }
        }
    });
}

// A lane goes wrong only where samples far apart meet in one neighbourhood, and a vector block
// must notice that whichever of its columns they are in. Luma whose neighbours differ by up to
// 2^13 - 1, the most a lane takes exactly, with one pair of extremes at every place and every
// offset within a 3 x 3 neighbourhood in turn.
TEST_F(KernelsVsPlain, BumpRowMatchesPlainAroundPairsOfExtremes) {
    struct Pair {
        int32_t dc, dr;  // from the first sample of the pair to the second
    };
    std::vector<Pair> pairs = {{1, 0}, {2, 0}};
    for (int32_t dr : {1, 2})
        for (int32_t dc = -2; dc <= 2; ++dc)
            pairs.push_back({dc, dr});
    struct Extremes {
        int16_t first, second;
    };
    const Extremes extremes[] = {{32767, -32768}, {-32768, 32767}, {-32768, -32768}};
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(8);
        for (int32_t w = 3; w <= 44; ++w) {
            Guarded<int16_t> background(w, 3, GuardedStride(w), 61);
            Fill(background,
                 {"0..8191", [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 8191); }},
                 rng);
            Guarded<int16_t> luma(w, 3, GuardedStride(w), 61);
            const Guarded<int16_t> fresh(w, 1, GuardedStride(w), 62);
            Guarded<int16_t> want(w, 1, GuardedStride(w), 62), got(w, 1, GuardedStride(w), 62);
            for (const Extremes& ex : extremes) {
                for (const Pair& pair : pairs) {
                    for (int32_t r = 0; r + pair.dr < 3; ++r) {
                        for (int32_t c = std::max(0, -pair.dc); c < w && c + pair.dc < w; ++c) {
                            luma.CopyFrom(background);
                            luma.At(c, r) = ex.first;
                            luma.At(c + pair.dc, r + pair.dr) = ex.second;
                            want.CopyFrom(fresh);
                            got.CopyFrom(fresh);
                            BuildBumpRowC(want.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w,
                                          4080);
                            kernels.bump_row(got.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w,
                                             4080);
                            ASSERT_TRUE(SameContents(want, got))
                                << "w " << w << ", " << ex.first << " at (" << c << ", " << r
                                << "), " << ex.second << " at (" << c + pair.dc << ", "
                                << r + pair.dr << ")";
                        }
                    }
                }
            }
        }
    });
}

// Columns c-1 to c+2 (above, middle, below) on a background where every difference is at most
// 2^13 - 1, so that column c's own vertical difference U(c) - D(c) = 24573 is the only wide one
// of its block when c begins the block: its gy then wraps in 16 bits although no sample is near
// the ends of the range. The block must be noticed by that difference alone.
TEST_F(KernelsVsPlain, BumpRowMatchesPlainWhereOneDifferenceAloneIsWide) {
    struct Column {
        int16_t up, mid, down;
    };
    const Column background{8191, 0, 8191};
    const Column pattern[4] = {{16382, 8191, 0}, {24573, 0, 0}, {8191, 0, 8191}, {8191, 0, 16382}};
    ForEachLevel([&](const Kernels& kernels) {
        for (int32_t w : {20, 30, 43, 58}) {
            for (int32_t c = 1; c + 2 < w; ++c) {
                Guarded<int16_t> luma(w, 3, GuardedStride(w), 71);
                for (int32_t x = 0; x < w; ++x) {
                    const Column& col = x >= c - 1 && x <= c + 2 ? pattern[x - c + 1] : background;
                    luma.At(x, 0) = col.up;
                    luma.At(x, 1) = col.mid;
                    luma.At(x, 2) = col.down;
                }
                Guarded<int16_t> want(w, 1, GuardedStride(w), 72), got(w, 1, GuardedStride(w), 72);
                BuildBumpRowC(want.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w, 4080);
                kernels.bump_row(got.Row(0), luma.Row(0), luma.Row(1), luma.Row(2), w, 4080);
                ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", pattern at column " << c;
            }
        }
    });
}

TEST_F(KernelsVsPlain, BlurRowMatchesPlain) {
    const std::vector<ValueFill> fills = ReliefFills();
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(3);
        for (int32_t w : Widths(4)) {
            for (const ValueFill& fill : fills) {
                Guarded<int16_t> src(w, 1, GuardedStride(w), 31);
                Fill(src, fill, rng);
                Guarded<int16_t> want(w, 1, GuardedStride(w), 32), got(w, 1, GuardedStride(w), 32);
                BlurRowC(want.Row(0), src.Row(0), w);
                kernels.blur_row(got.Row(0), src.Row(0), w);
                ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", " << fill.name;
            }
        }
    });
}

// Column bands as threads get them: the whole width, single columns, bands narrower than a
// vector, bands that begin or end on a multiple of 8 or just beside one, and random ones. For
// small widths every band.
std::vector<std::pair<int32_t, int32_t>> Bands(int32_t w, std::mt19937& rng) {
    std::vector<std::pair<int32_t, int32_t>> bands;
    if (w <= 20 || w == 33) {
        for (int32_t a = 0; a < w; ++a)
            for (int32_t b = a; b < w; ++b)
                bands.emplace_back(a, b);
        return bands;
    }
    auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    bands.emplace_back(0, w - 1);
    for (int i = 0; i < 6; ++i) {
        const int32_t a = pick(0, w - 1);
        bands.emplace_back(a, a);
        bands.emplace_back(a, std::min(w - 1, a + pick(1, 7)));
    }
    for (int32_t edge = 8; edge < w; edge += 8 * pick(1, 4)) {
        for (int32_t a : {edge - 1, edge, edge + 1}) {
            if (a >= w) continue;
            for (int32_t b : {a + 6, a + 7, a + 8, a + 15, a + 16, a + 17, w - 1})
                if (b < w) bands.emplace_back(a, b);
        }
    }
    for (int i = 0; i < 12; ++i) {
        const int32_t a = pick(0, w - 1);
        bands.emplace_back(a, pick(a, w - 1));
    }
    return bands;
}

TEST_F(KernelsVsPlain, BlurVerticalMatchesPlain) {
    const std::vector<ValueFill> fills = ReliefFills();
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(9);
        for (int32_t n : Widths(1)) {
            for (const ValueFill& fill : fills) {
                Guarded<int16_t> src(n, 5, GuardedStride(n), 43);
                Fill(src, fill, rng);
                const int16_t* rows[5] = {src.Row(0), src.Row(1), src.Row(2), src.Row(3),
                                          src.Row(4)};
                Guarded<int16_t> want(n, 1, GuardedStride(n), 44), got(n, 1, GuardedStride(n), 44);
                BlurVerticalC(want.Row(0), rows, n);
                kernels.blur_vertical(got.Row(0), rows, n);
                ASSERT_TRUE(SameContents(want, got)) << "n " << n << ", " << fill.name;
            }
        }
    });
}

// The column pass as threads run it, over bands of columns: the same samples as the plain code,
// and nothing written outside the band.
TEST_F(KernelsVsPlain, BlurColumnsMatchPlainAndStayInTheirBand) {
    const std::vector<ValueFill> all = ReliefFills();
    const std::vector<ValueFill> fills = {all[0], all[1], all[4]};
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 72; ++w)
        widths.push_back(w);
    for (int32_t w : {100, 259, 1927})
        widths.push_back(w);
    Kernels plain;
    FillKernels(&plain, 0);
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(4);
        for (int32_t w : widths) {
            const ptrdiff_t stride = GuardedStride(w);
            for (int32_t h : {1, 2, 3, 4, 5, 6, 7, 9, 16}) {
                if (w > 300 && h != 7) continue;
                FramePlan plan;
                plan.width = w;
                plan.height = h;
                plan.stride = stride;
                plan.kernels = &kernels;
                FramePlan plain_plan = plan;
                plain_plan.kernels = &plain;
                for (const ValueFill& fill : fills) {
                    Guarded<int16_t> src(w, h, stride, 41);
                    Fill(src, fill, rng);
                    const Guarded<int16_t> fresh(w, h, stride, 42);
                    Guarded<int16_t> want(w, h, stride, 42), got(w, h, stride, 42);
                    for (auto [a, b] : Bands(w, rng)) {
                        want.CopyFrom(fresh);
                        got.CopyFrom(fresh);
                        BlurColumnRange(plain_plan, src.Row(0), want.Row(0), a, b);
                        BlurColumnRange(plan, src.Row(0), got.Row(0), a, b);
                        const auto in_band = [a = a, b = b](int32_t c, int32_t) {
                            return c >= a && c <= b;
                        };
                        ASSERT_TRUE(OnlyWrote(want, fresh, in_band))
                            << "plain, w " << w << ", h " << h;
                        ASSERT_TRUE(SameContents(want, got))
                            << "w " << w << ", h " << h << ", " << fill.name << ", band " << a
                            << ".." << b;
                    }
                }
            }
        }
    });
}

// The warp's accepted range: any luma, relief 0..4080, "depth" 0..255, any "cubic".
struct WarpCase {
    const char* name;
    int32_t depth, cubic;
    std::function<int16_t(std::mt19937&, int32_t, int32_t)> luma, bump;
};

TEST_F(KernelsVsPlain, WarpRowMatchesPlain) {
    auto any = [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, -32768, 32767); };
    auto photo = [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 4096); };
    auto relief = [](std::mt19937& g, int32_t, int32_t) { return Uniform(g, 0, 4080); };
    auto cliffs = [](std::mt19937&, int32_t c, int32_t r) -> int16_t {
        return (c + r) & 1 ? 4080 : 0;
    };
    auto slope = [](std::mt19937&, int32_t c, int32_t r) {
        return static_cast<int16_t>((c * 37 + r * 11) % 4081);
    };
    const std::vector<WarpCase> cases = {
        {"photographic, default settings", 128, -6, photo, relief},
        {"any luma, strongest depth, sharpest cubic", 255, -50, any, relief},
        {"any luma, smoothest cubic, steepest relief", 255, 50, any, cliffs},
        {"photographic, no depth", 0, -6, photo, relief},
        {"depth 1 over a slope", 1, 0, photo, slope},
        {"photographic, steepest relief", 200, -20, photo, cliffs},
    };
    const int32_t h = 40;
    std::vector<int32_t> widths;
    for (int32_t w = 4; w <= 80; ++w)
        widths.push_back(w);
    for (int32_t w : {129, 1920})
        widths.push_back(w);
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(5);
        for (const WarpCase& wc : cases) {
            WarpWeights weights;
            BuildWarpWeights(wc.cubic, &weights);
            for (int32_t w : widths) {
                const ptrdiff_t stride = StrideFor(w);
                Guarded<int16_t> luma(w, h, stride, 51), bump(w, h, stride, 52);
                for (int32_t r = 0; r < h; ++r) {
                    for (int32_t c = 0; c < w; ++c) {
                        luma.At(c, r) = wc.luma(rng, c, r);
                        bump.At(c, r) = wc.bump(rng, c, r);
                    }
                }
                for (int32_t r : {1, 2, 17, h - 3, h - 2}) {
                    Guarded<int16_t> want(w - 2, 1, w + 3, 54), got(w - 2, 1, w + 3, 54);
                    const WarpRowArgs args = test::WarpArgs(luma.Row(0), bump.Row(0), stride, r, w,
                                                            h, wc.depth, &weights);
                    WarpRowC(want.Row(0), args);
                    kernels.warp_row(got.Row(0), args);
                    ASSERT_TRUE(SameContents(want, got)) << wc.name << ", w " << w << ", row " << r;
                }
            }
        }
    });
}

// Each row on its own page run, flush against the fault page after it (for widths whose rows end
// on a 16-byte boundary) or before it. Any read or write outside columns 0..w-1 faults.
enum class Flush { kFront, kBack };

template <typename T>
T* Place(Fenced& fence, Flush flush, size_t count) {
    return flush == Flush::kFront ? fence.Front<T>() : fence.Back<T>(count);
}

std::vector<std::pair<int32_t, Flush>> FenceCases(int32_t lo) {
    std::vector<std::pair<int32_t, Flush>> cases;
    for (int32_t w = lo; w <= 72; ++w) {
        cases.emplace_back(w, Flush::kFront);
        if (w % 8 == 0) cases.emplace_back(w, Flush::kBack);
    }
    cases.emplace_back(1920, Flush::kFront);
    cases.emplace_back(1920, Flush::kBack);
    return cases;
}

TEST_F(KernelsVsPlain, RowKernelsStayWithinTheirRows) {
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(6);
        // The luma source has no alignment to keep: it goes flush against either end for every
        // width.
        for (auto [w, flush] : FenceCases(1)) {
            for (Flush src_flush : {Flush::kFront, Flush::kBack}) {
                const size_t n = static_cast<size_t>(w);
                Fenced src_mem(n * sizeof(YcPixel)), dst_mem(n * sizeof(int16_t));
                YcPixel* src = Place<YcPixel>(src_mem, src_flush, n);
                for (int32_t c = 0; c < w; ++c)
                    src[c] = test::Noise<YcPixel>(rng);
                int16_t* dst = Place<int16_t>(dst_mem, flush, n);
                std::vector<int16_t> want(n);
                ExtractLumaRowC(want.data(), src, w);
                kernels.luma_row(dst, src, w);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst)) << "luma, w " << w;
            }
        }
        for (auto [w, flush] : FenceCases(3)) {
            const size_t n = static_cast<size_t>(w);
            Fenced up_mem(2 * n), mid_mem(2 * n), down_mem(2 * n), dst_mem(2 * n);
            int16_t* rows[3] = {Place<int16_t>(up_mem, flush, n), Place<int16_t>(mid_mem, flush, n),
                                Place<int16_t>(down_mem, flush, n)};
            for (int16_t* row : rows)
                for (int32_t c = 0; c < w; ++c)
                    row[c] = Uniform(rng, 0, 4096);
            int16_t* dst = Place<int16_t>(dst_mem, flush, n);
            std::vector<int16_t> want(n, 0);
            dst[0] = dst[w - 1] = 0;
            BuildBumpRowC(want.data(), rows[0], rows[1], rows[2], w, 4080);
            kernels.bump_row(dst, rows[0], rows[1], rows[2], w, 4080);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), dst)) << "bump, w " << w;
        }
        for (auto [w, flush] : FenceCases(4)) {
            const size_t n = static_cast<size_t>(w);
            Fenced src_mem(2 * n), dst_mem(2 * n);
            int16_t* src = Place<int16_t>(src_mem, flush, n);
            for (int32_t c = 0; c < w; ++c)
                src[c] = Uniform(rng, 0, 4095);
            int16_t* dst = Place<int16_t>(dst_mem, flush, n);
            std::vector<int16_t> want(n);
            BlurRowC(want.data(), src, w);
            kernels.blur_row(dst, src, w);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), dst)) << "blur row, w " << w;
        }
    });
}

TEST_F(KernelsVsPlain, PlaneKernelsStayWithinTheirPlanes) {
    Kernels plain;
    FillKernels(&plain, 0);
    ForEachLevel([&](const Kernels& kernels) {
        std::mt19937 rng(7);
        for (auto [w, flush] : FenceCases(4)) {
            // Flush at the back, the last row's column w - 1 is the block's last sample.
            const ptrdiff_t stride = StrideFor(w);
            for (int32_t h : {4, 5, 9}) {
                const size_t n = static_cast<size_t>(stride * h);
                Fenced src_mem(2 * n), dst_mem(2 * n);
                int16_t* src = Place<int16_t>(src_mem, flush, n);
                int16_t* dst = Place<int16_t>(dst_mem, flush, n);
                for (size_t i = 0; i < n; ++i)
                    src[i] = Uniform(rng, 0, 4095);
                std::vector<int16_t> want(n, 0);
                std::fill(dst, dst + n, 0);
                FramePlan plan;
                plan.width = w;
                plan.height = h;
                plan.stride = stride;
                plan.kernels = &plain;
                BlurColumnRange(plan, src, want.data(), 0, w - 1);
                plan.kernels = &kernels;
                BlurColumnRange(plan, src, dst, 0, w - 1);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst))
                    << "blur columns, w " << w << ", h " << h;
            }
            const int32_t h = 24;
            const size_t n = static_cast<size_t>(stride * h);
            Fenced luma_mem(2 * n), bump_mem(2 * n), out_mem(2 * static_cast<size_t>(w - 2));
            int16_t* luma = Place<int16_t>(luma_mem, flush, n);
            int16_t* bump = Place<int16_t>(bump_mem, flush, n);
            int16_t* got = Place<int16_t>(out_mem, flush, static_cast<size_t>(w - 2));
            for (size_t i = 0; i < n; ++i) {
                luma[i] = Uniform(rng, 0, 4096);
                bump[i] = rng() & 1 ? 4080 : 0;
            }
            std::vector<int16_t> want(static_cast<size_t>(w - 2));
            for (int32_t r : {1, h / 2, h - 2}) {
                const WarpRowArgs args =
                    test::WarpArgs(luma, bump, stride, r, w, h, 255, &CubicTable);
                WarpRowC(want.data(), args);
                kernels.warp_row(got, args);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), got))
                    << "warp, w " << w << ", row " << r;
            }
        }
    });
}

}  // namespace
}  // namespace zz
