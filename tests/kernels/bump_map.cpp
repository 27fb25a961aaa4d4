// The bump row: the capped edge strength of columns 1..w-2 between three luma rows. The vector
// rows work in 16-bit lanes, which hold the gradients exactly only while the differences within
// a neighbourhood stay below 2^13, and must notice every block where they do not; so next to
// photographic luma come neighbourhoods right at and past that, at the ends of the int16 range,
// in every column of a block.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "buffers.h"
#include "harness.h"
#include "pipeline/bump_map.h"

namespace zz::check {
namespace {

// Luma: the whole int16 range and its worst cases.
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

// Three luma rows of w samples, 16-byte aligned, with their guards, and the output row of each
// kernel, made alike before every call.
struct Rows {
    Guarded<int16_t> luma, fresh, want, got;
    Rows(int32_t w, uint32_t seed)
        : luma(w, 3, GuardedStride(w), seed),
          fresh(w, 1, GuardedStride(w), 22),
          want(fresh),
          got(fresh) {}
    template <typename Value>
    void Set(Value value) {
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < luma.width; ++c)
                luma.At(c, r) = static_cast<int16_t>(value(c, r));
    }
};

// The plain and the level's row over the same three rows.
::testing::AssertionResult SameBump(BumpRowFn plain, BumpRowFn kernel, Rows& rows, int32_t cap) {
    const int32_t w = rows.luma.width;
    const Guarded<int16_t>& l = rows.luma;
    rows.want.CopyFrom(rows.fresh);
    rows.got.CopyFrom(rows.fresh);
    plain(rows.want.Row(0), l.Row(0), l.Row(1), l.Row(2), w, cap);
    kernel(rows.got.Row(0), l.Row(0), l.Row(1), l.Row(2), w, cap);
    return SameContents(rows.want, rows.got);
}

void EveryWidthValueAndCap(BumpRowFn plain, BumpRowFn kernel) {
    const std::vector<ValueFill> fills = LumaFills();
    std::mt19937 rng(2);
    for (int32_t w : Widths(3)) {
        Rows rows(w, 21);
        for (const ValueFill& fill : fills) {
            rows.Set([&](int32_t c, int32_t r) { return fill.at(rng, c, r); });
            for (int32_t cap : {0, 16, 1024, 4064, 4080, 16 * Uniform(rng, 0, 255)})
                ASSERT_TRUE(SameBump(plain, kernel, rows, cap))
                    << "w " << w << ", " << fill.name << ", cap " << cap;
        }
    }
}

// A lane goes wrong only where samples far apart meet in one neighbourhood, and a vector block
// must notice that whichever of its columns they are in. Luma whose neighbours differ by up to
// 2^13 - 1, the most a lane takes exactly, with one pair of extremes at every place and every
// offset within a 3 x 3 neighbourhood in turn.
void PairsOfExtremes(BumpRowFn plain, BumpRowFn kernel) {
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
    std::mt19937 rng(8);
    for (int32_t w = 3; w <= 44; ++w) {
        Rows background(w, 61);
        background.Set([&](int32_t, int32_t) { return Uniform(rng, 0, 8191); });
        Rows rows(w, 61);
        for (const Extremes& ex : extremes) {
            for (const Pair& pair : pairs) {
                for (int32_t r = 0; r + pair.dr < 3; ++r) {
                    for (int32_t c = std::max(0, -pair.dc); c < w && c + pair.dc < w; ++c) {
                        rows.luma.CopyFrom(background.luma);
                        rows.luma.At(c, r) = ex.first;
                        rows.luma.At(c + pair.dc, r + pair.dr) = ex.second;
                        ASSERT_TRUE(SameBump(plain, kernel, rows, 4080))
                            << "w " << w << ", " << ex.first << " at (" << c << ", " << r << "), "
                            << ex.second << " at (" << c + pair.dc << ", " << r + pair.dr << ")";
                    }
                }
            }
        }
    }
}

// Columns c-1 to c+2 (above, middle, below) on a background where every difference is at most
// 2^13 - 1, so that column c's own vertical difference U(c) - D(c) = 24573 is the only wide one
// of its block when c begins the block: its gy then wraps in 16 bits although no sample is near
// the ends of the range. The block must be noticed by that difference alone.
void OneWideDifference(BumpRowFn plain, BumpRowFn kernel) {
    struct Column {
        int16_t up, mid, down;
    };
    const Column background{8191, 0, 8191};
    const Column pattern[4] = {{16382, 8191, 0}, {24573, 0, 0}, {8191, 0, 8191}, {8191, 0, 16382}};
    for (int32_t w : {20, 30, 43, 58, 75, 107}) {
        Rows rows(w, 71);
        for (int32_t c = 1; c + 2 < w; ++c) {
            rows.Set([&](int32_t x, int32_t r) {
                const Column& col = x >= c - 1 && x <= c + 2 ? pattern[x - c + 1] : background;
                return r == 0 ? col.up : (r == 1 ? col.mid : col.down);
            });
            ASSERT_TRUE(SameBump(plain, kernel, rows, 4080))
                << "w " << w << ", pattern at column " << c;
        }
    }
}

// One sample unlike its flat surroundings at every place of the three rows, and a step at every
// column: the place decides whether a block's head, its vector part or its tail sees it.
void LoneSamplesAndSteps(BumpRowFn plain, BumpRowFn kernel) {
    struct Lone {
        int32_t background, spike, cap;
    };
    const Lone lones[] = {{0, 100, 4080},        {0, 100, 512},       {500, 600, 4080},
                          {0, 1000, 4080},       {0, -700, 4080},     {4096, 4000, 4080},
                          {32767, -32768, 4080}, {-32768, 32767, 16}, {0, 100, 0}};
    for (int32_t w : {10, 34, 43, 77}) {
        Rows rows(w, 3);
        for (const Lone& lone : lones) {
            for (int32_t r0 = 0; r0 < 3; ++r0) {
                for (int32_t j = 0; j < w; ++j) {
                    rows.Set([&](int32_t c, int32_t r) {
                        return c == j && r == r0 ? lone.spike : lone.background;
                    });
                    ASSERT_TRUE(SameBump(plain, kernel, rows, lone.cap))
                        << "w " << w << ", " << lone.spike << " on " << lone.background << " at ("
                        << j << ", " << r0 << "), cap " << lone.cap;
                }
            }
        }
    }
    for (int32_t w : {3, 9, 10, 17, 24, 25, 26, 34, 43, 66, 75}) {
        Rows rows(w, 1);
        for (int32_t cap : {4080, 1024, 1200, 0}) {
            for (int32_t j = 1; j < w; ++j) {
                rows.Set([&](int32_t c, int32_t) { return c >= j ? 100 : 0; });
                ASSERT_TRUE(SameBump(plain, kernel, rows, cap))
                    << "w " << w << ", step at column " << j << ", cap " << cap;
            }
        }
    }
}

// Rows on their own pages, flush against the faulting page after them (where their end is
// 16-byte aligned) or before them.
void Flush(BumpRowFn plain, BumpRowFn kernel) {
    std::mt19937 rng(6);
    for (int32_t w : FenceWidths(3)) {
        for (bool back : AlignedEnds(w)) {
            const size_t n = static_cast<size_t>(w);
            Fenced up_mem(2 * n), mid_mem(2 * n), down_mem(2 * n), dst_mem(2 * n);
            int16_t* rows[3] = {up_mem.Flush<int16_t>(back, n), mid_mem.Flush<int16_t>(back, n),
                                down_mem.Flush<int16_t>(back, n)};
            for (int16_t* row : rows)
                for (int32_t c = 0; c < w; ++c)
                    row[c] = rng() % 3 ? Uniform(rng, 0, 4096) : Noise<int16_t>(rng);
            int16_t* dst = dst_mem.Flush<int16_t>(back, n);
            std::vector<int16_t> want(n, 0);
            dst[0] = dst[w - 1] = 0;
            plain(want.data(), rows[0], rows[1], rows[2], w, 4080);
            kernel(dst, rows[0], rows[1], rows[2], w, 4080);
            ASSERT_TRUE(SameRow(want.data(), dst, n)) << "w " << w << (back ? ", back" : ", front");
        }
    }
}

}  // namespace

std::vector<Entry> BumpMapEntries() {
    return {Erase(TypedEntry<BumpRowFn>{
        "bump_row",
        &Kernels::bump_row,
        {{"every_width_value_and_cap", EveryWidthValueAndCap},
         {"pairs_of_extremes", PairsOfExtremes},
         {"one_wide_difference", OneWideDifference},
         {"lone_samples_and_steps", LoneSamplesAndSteps},
         {"flush_against_faulting_pages", Flush}},
        "1920 columns, photographic",
        [](BumpRowFn fn) -> Call {
            auto rows = std::make_shared<Guarded<int16_t>>(1920, 4, 1920, 5);
            std::mt19937 rng(5);
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 1920; ++c)
                    rows->At(c, r) = static_cast<int16_t>(
                        ((c / 9 + r) % 3) * 1400 + std::uniform_int_distribution<int>(0, 90)(rng));
            return [rows, fn] {
                fn(rows->Row(3), rows->Row(0), rows->Row(1), rows->Row(2), 1920, 2048);
            };
        }})};
}

}  // namespace zz::check
