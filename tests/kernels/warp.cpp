// The warp row: every interior pixel of a row re-sampled bicubically at its displaced position.
// The kernels promise the plain row's bits for every int16 luma, every relief sample 0..32767
// (the stage gives 0..4080), every "depth" 0..255 and every "cubic" table, for any range of
// columns of a row and any plane stride. Where they can go wrong: the windows' placement and
// their limits at the ring (walls of relief that push them there), the 32-bit sums (luma at the
// ends of the range, the extreme tables), the blocks and their last overlapping one (every width
// and every sub-range of a row), and reads outside the planes (slack full of garbage, planes
// flush against faulting pages).
#include <cstdlib>
#include <memory>

#include "buffers.h"
#include "harness.h"
#include "pipeline/cubic_table.h"
#include "pipeline/warp.h"

namespace zz::check {

// The cases of the vector rows' two paths (warp_paths.cpp).
std::vector<Case<WarpRowFn>> WarpPathCases();

namespace {

enum class Luma { kPhoto, kUniform, kAnyInt16, kExtremes, kSpikes };
enum class Relief { kRandom, kFlat, kSteep, kWallsAtRing, kSmooth, kSlope, kBeyondTheStage };

const char* Name(Luma l) {
    switch (l) {
        case Luma::kPhoto:
            return "photo";
        case Luma::kUniform:
            return "0..4096";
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
        case Relief::kSlope:
            return "slope";
        case Relief::kBeyondTheStage:
            return "0..32767";
    }
    return "?";
}

// What a plane pair holds, and the settings: a scene with depth or cubic below kTurn takes the
// next of a rotation of settings (the extremes of both and random ones) at each geometry.
constexpr int32_t kTurn = -1000;
struct Scene {
    Luma luma;
    Relief relief;
    int32_t depth = kTurn, cubic = kTurn;
};

// Each luma kind meets the reliefs that stress it: full-range and extreme luma (overflow of the
// vertical sum, the final limit) with flat, steep and random reliefs, ordinary pictures with the
// reliefs that move the windows about most, reliefs beyond what the blur can give; and settings
// that matter with a given content: no depth at all, a depth of 1 over a slope (every
// displacement a small fraction), the strongest depth with the sharpest and the smoothest table.
const Scene kScenes[] = {
    {Luma::kPhoto, Relief::kRandom},
    {Luma::kPhoto, Relief::kSmooth},
    {Luma::kPhoto, Relief::kWallsAtRing},
    {Luma::kAnyInt16, Relief::kRandom},
    {Luma::kAnyInt16, Relief::kFlat},
    {Luma::kAnyInt16, Relief::kSteep},
    {Luma::kExtremes, Relief::kRandom},
    {Luma::kExtremes, Relief::kSteep},
    {Luma::kExtremes, Relief::kWallsAtRing},
    {Luma::kExtremes, Relief::kFlat},
    {Luma::kSpikes, Relief::kSmooth},
    {Luma::kSpikes, Relief::kRandom},
    {Luma::kPhoto, Relief::kBeyondTheStage},
    {Luma::kAnyInt16, Relief::kBeyondTheStage},
    {Luma::kUniform, Relief::kRandom, 128, -6},
    {Luma::kAnyInt16, Relief::kRandom, 255, -50},
    {Luma::kAnyInt16, Relief::kSteep, 255, 50},
    {Luma::kUniform, Relief::kRandom, 0, -6},
    {Luma::kUniform, Relief::kSlope, 1, 0},
    {Luma::kUniform, Relief::kSteep, 200, -20},
};

struct Planes {
    int32_t w, h;
    ptrdiff_t stride;
    std::vector<int16_t> luma, bump;

    Planes(int32_t width, int32_t height, ptrdiff_t s, Luma luma_kind, Relief relief_kind,
           std::mt19937& rng)
        : w(width),
          h(height),
          stride(s),
          luma(static_cast<size_t>(s) * height),
          bump(static_cast<size_t>(s) * height) {
        std::uniform_int_distribution<int> any(-32768, 32767);
        std::uniform_int_distribution<int> uniform(0, 4096);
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
                switch (luma_kind) {
                    case Luma::kPhoto:
                        l = ((c / 9 + r / 6) % 3) * 1600 + (c * 13 + r * 7) % 400 + noise(rng);
                        break;
                    case Luma::kUniform:
                        l = uniform(rng);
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
                switch (relief_kind) {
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
                    case Relief::kSlope:
                        b = (c * 37 + r * 11) % 4081;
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

// The arguments of interior row r of a w x h warp over planes of the given stride, all columns.
WarpRowArgs ArgsFor(const int16_t* luma, const int16_t* bump, ptrdiff_t stride, int32_t r,
                    int32_t w, int32_t h, int32_t depth, const WarpWeights* weights) {
    const int16_t* mid = bump + r * stride;
    return WarpRowArgs{luma,  stride, {mid - stride, mid, mid + stride}, r, 1, w - 2, w, h,
                       depth, weights};
}

// The given rows of the planes through both rows, over all interior columns and over a range
// inside them (as the staged path asks for its rows in pieces), into outputs inside guard
// elements at an alignment that changes with the row; returns a description of the first
// difference, or an empty string.
std::string CompareRows(WarpRowFn plain, WarpRowFn kernel, const Planes& p,
                        const std::vector<int32_t>& rows, int32_t depth,
                        const WarpWeights& weights) {
    for (int32_t r : rows) {
        WarpRowArgs args =
            ArgsFor(p.luma.data(), p.bump.data(), p.stride, r, p.w, p.h, depth, &weights);
        const int32_t inner_first = 1 + r % 5;
        const int32_t inner_last = p.w - 2 - r % 3;
        for (const auto& [first, last] :
             {std::pair{1, p.w - 2}, std::pair{inner_first, inner_last}}) {
            if (first > last) continue;
            args.first = first;
            args.last = last;
            const int32_t n = last - first + 1;
            Guarded<int16_t> want(n, 1, n, 91, r % 8), got(n, 1, n, 91, r % 8);
            plain(want.Row(0), args);
            kernel(got.Row(0), args);
            const ::testing::AssertionResult same = SameContents(want, got);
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
    bool some_rows = false;  // the first two, one in the middle and the last two, not every one
};

std::vector<Geometry> Geometries(std::mt19937& rng) {
    std::vector<Geometry> g;
    std::uniform_int_distribution<int> height(4, 20);
    for (int32_t w = 4; w <= kEveryWidthUpTo; ++w) {
        // The stage's own stride, a tight one (the slack is where reads past the row would go,
        // or, with none, past the plane) and an odd wide one.
        const ptrdiff_t strides[3] = {StrideFor(w), w, w + 13};
        g.push_back({w, height(rng), strides[w % 3]});
    }
    for (int32_t h = 4; h <= 20; ++h)
        g.push_back({17 + 3 * h, h, 17 + 3 * h});
    // Tall enough that no window reaches the top or bottom rows from the middle ones.
    for (int32_t w = 4; w <= 80; ++w)
        g.push_back({w, 40, StrideFor(w), true});
    g.push_back({129, 40, StrideFor(129), true});
    g.push_back({1920, 40, 1920, true});
    g.push_back({1920, 6, 1920});
    g.push_back({2053, 5, 2056});
    g.push_back({40, 4, 40000});  // a stride too wide for 16-bit window offsets
    return g;
}

void ScenesAndGeometries(WarpRowFn plain, WarpRowFn kernel) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> any_cubic(-50, 50);
    std::uniform_int_distribution<int> any_depth(0, 255);
    const int32_t cubics[] = {-50, -33, -32, -6, 0, 2, 50};
    const int32_t depths[] = {0, 1, 128, 255};
    WarpWeights weights;
    int32_t turn = 0;
    for (const Geometry& geo : Geometries(rng)) {
        std::vector<int32_t> rows;
        if (geo.some_rows) {
            rows = {1, 2, geo.h / 2, geo.h - 3, geo.h - 2};
        } else {
            for (int32_t r = 1; r <= geo.h - 2; ++r)
                rows.push_back(r);
        }
        for (const Scene& scene : kScenes) {
            int32_t cubic = scene.cubic, depth = scene.depth;
            if (cubic == kTurn) cubic = (turn % 3) ? any_cubic(rng) : cubics[turn / 3 % 7];
            if (depth == kTurn) depth = (turn % 2) ? any_depth(rng) : depths[turn / 2 % 4];
            ++turn;
            BuildWarpWeights(cubic, &weights);
            const Planes planes(geo.w, geo.h, geo.stride, scene.luma, scene.relief, rng);
            const std::string diff = CompareRows(plain, kernel, planes, rows, depth, weights);
            ASSERT_EQ(diff, "") << geo.w << " x " << geo.h << " stride " << geo.stride << ", luma "
                                << Name(scene.luma) << ", relief " << Name(scene.relief)
                                << ", depth " << depth << ", cubic " << cubic;
        }
    }
}

// The extreme contrast that overflows a 32-bit vertical sum: luma of -32768 and 32767 in pairs
// of rows and columns (so that the negative outer taps and the positive inner ones all add up),
// in every alignment to the windows, for the "cubic" settings where that can happen and the
// extreme positive ones, with the vertical fraction swept across each row.
void VerticalSumPast32Bits(WarpRowFn plain, WarpRowFn kernel) {
    std::mt19937 rng(7);
    const int32_t w = 64, h = 12;
    std::vector<int32_t> rows;
    for (int32_t r = 1; r <= h - 2; ++r)
        rows.push_back(r);
    WarpWeights weights;
    for (int32_t cubic : {-50, -45, -40, -33, 40, 50}) {
        BuildWarpWeights(cubic, &weights);
        for (int32_t phase = 0; phase < 16; ++phase) {
            Planes p(w, h, w, Luma::kExtremes, Relief::kFlat, rng);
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
            ASSERT_EQ(CompareRows(plain, kernel, p, rows, 255, weights), "")
                << "cubic " << cubic << ", phase " << phase;
        }
    }
}

// Planes and the output row on their own pages, flush against the faulting page after them
// (where their ends are 16-byte aligned) or before them: a window or a store outside them
// faults.
void Flush(WarpRowFn plain, WarpRowFn kernel) {
    WarpWeights weights;
    BuildWarpWeights(-6, &weights);
    std::mt19937 rng(7);
    for (int32_t w : FenceWidths(4)) {
        const ptrdiff_t stride = StrideFor(w);
        for (bool back : AlignedEnds(w)) {
            const int32_t h = 24;
            const size_t n = static_cast<size_t>(stride * h), out_n = static_cast<size_t>(w - 2);
            Fenced luma_mem(2 * n), bump_mem(2 * n), out_mem(2 * out_n);
            int16_t* luma = luma_mem.Flush<int16_t>(back, n);
            int16_t* bump = bump_mem.Flush<int16_t>(back, n);
            int16_t* got = out_mem.Flush<int16_t>(back, out_n);
            for (size_t i = 0; i < n; ++i) {
                luma[i] = Uniform(rng, 0, 4096);
                bump[i] = rng() & 1 ? 4080 : 0;
            }
            std::vector<int16_t> want(out_n);
            for (int32_t r : {1, h / 2, h - 2}) {
                const WarpRowArgs args = ArgsFor(luma, bump, stride, r, w, h, 255, &weights);
                plain(want.data(), args);
                kernel(got, args);
                ASSERT_TRUE(SameRow(want.data(), got, out_n))
                    << "w " << w << ", row " << r << (back ? ", back" : ", front");
            }
        }
    }
}

// A row in the middle of a 1080p frame, with a relief as the blur leaves it.
struct Frame {
    static constexpr int32_t kW = 1920, kH = 64;
    WarpWeights weights;
    std::vector<int16_t> luma, bump, out;
    Frame() : luma(kW * kH), bump(kW * kH), out(kW) {
        BuildWarpWeights(-6, &weights);
        std::mt19937 rng(11);
        for (int32_t r = 0; r < kH; ++r) {
            for (int32_t c = 0; c < kW; ++c) {
                luma[r * kW + c] = static_cast<int16_t>(((c / 9 + r / 6) % 3) * 1400 + rng() % 90);
                bump[r * kW + c] = static_cast<int16_t>(600 + ((c * 7 + r * 5) % 300));
            }
        }
    }
};

}  // namespace

std::vector<Entry> WarpEntries() {
    std::vector<Case<WarpRowFn>> cases = {{"scenes_and_geometries", ScenesAndGeometries},
                                          {"vertical_sum_past_32_bits", VerticalSumPast32Bits},
                                          {"flush_against_faulting_pages", Flush}};
    for (Case<WarpRowFn>& c : WarpPathCases())
        cases.push_back(std::move(c));
    return {Erase(TypedEntry<WarpRowFn>{"warp_row", &Kernels::warp_row, std::move(cases),
                                        "1918 columns, depth 128", [](WarpRowFn fn) -> Call {
                                            auto frame = std::make_shared<Frame>();
                                            return [frame, fn] {
                                                const WarpRowArgs args =
                                                    ArgsFor(frame->luma.data(), frame->bump.data(),
                                                            Frame::kW, Frame::kH / 2, Frame::kW,
                                                            Frame::kH, 128, &frame->weights);
                                                fn(frame->out.data(), args);
                                            };
                                        }})};
}

}  // namespace zz::check
