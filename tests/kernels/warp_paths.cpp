// The warp row's two paths. The vector rows take one of two paths for each run of neighbouring
// pixels: windows placed anywhere within 16 pixels, or, where every displacement of the run stays
// within one pixel, the window taken from row loads the run shares. These cases drive a level's
// row down both paths and across the border between them, and hold every output sample to the
// plain row's: reliefs that move every sample by less than a pixel at any depth, reliefs whose
// displacements sit on the border of a pixel so that runs mix lanes of both kinds, flat reliefs
// (the last interior column and row, held 1/256 short, never qualify), the luma of extreme
// contrast whose vertical sums pass 32 bits, and the luma that each kind of host hands the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "pipeline/cubic_table.h"
#include "pipeline/plan.h"
#include "pipeline/sample_map.h"
#include "pipeline/warp.h"

namespace zz::check {
namespace {

// Where the luma comes from: the 32-bit module's YC pixels (any int16, mostly a little beyond
// 0..4096), y4m planes of 8 bits (limited range, steps of 4096 / 219, and below black and above
// white) and of 10, 12 or 16 bits (fine steps), and RGBA photographs (0..4096 in steps of about
// 16, through the colour weights). Extremes is the contrast that overflows 32-bit sums.
enum class Source { kModule, kY4m8, kY4m16, kRgba, kExtremes };

const char* const kSourceNames[] = {"module YC", "y4m 8-bit", "y4m 16-bit", "RGBA", "extremes"};

// A picture-like field of samples in 0..top: a ramp, hard-edged blocks and noise, clipped.
std::vector<int32_t> Scene(int32_t w, int32_t h, int32_t top, std::mt19937& rng) {
    std::vector<int32_t> v(static_cast<size_t>(w) * h);
    std::normal_distribution<double> noise(0.0, top / 40.0);
    std::uniform_int_distribution<int32_t> level(-top / 8, top + top / 8);
    const int32_t block = 3 + static_cast<int32_t>(rng() % 9);
    std::vector<int32_t> blocks(static_cast<size_t>((w / block + 1) * (h / block + 1)));
    for (auto& b : blocks)
        b = level(rng);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const int32_t b =
                blocks[static_cast<size_t>((r / block) * (w / block + 1) + c / block)];
            const double ramp = static_cast<double>(c + r) * top / (w + h);
            const double x = ((c / block + r / block) % 3 == 0 ? ramp : b) + noise(rng);
            v[static_cast<size_t>(r) * w + c] = std::clamp(static_cast<int32_t>(x), 0, top);
        }
    }
    return v;
}

// Row r of the luma plane from the source, as that host's mapping makes it.
void MakeLuma(Source source, int32_t w, int32_t h, ptrdiff_t stride, int16_t* luma,
              std::mt19937& rng) {
    switch (source) {
        case Source::kModule: {
            const std::vector<int32_t> v = Scene(w, h, 4900, rng);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c)
                    luma[r * stride + c] =
                        static_cast<int16_t>(v[static_cast<size_t>(r) * w + c] - 400);
            break;
        }
        case Source::kY4m8: {
            const std::vector<int32_t> v = Scene(w, h, 255, rng);
            std::vector<uint8_t> row(static_cast<size_t>(w));
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c)
                    row[c] = static_cast<uint8_t>(v[static_cast<size_t>(r) * w + c]);
                VideoLuma8C(luma + r * stride, row.data(), w, LumaScale{255, 16, 219});
            }
            break;
        }
        case Source::kY4m16: {
            static const int32_t kBits[] = {10, 12, 16};
            const int32_t bits = kBits[rng() % 3];
            const int32_t unit = 1 << (bits - 8);
            const int32_t max = (1 << bits) - 1;
            const std::vector<int32_t> v = Scene(w, h, max, rng);
            std::vector<uint16_t> row(static_cast<size_t>(w));
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c)
                    row[c] = static_cast<uint16_t>(v[static_cast<size_t>(r) * w + c]);
                VideoLuma16C(luma + r * stride, row.data(), w,
                             LumaScale{max, 16 * unit, 219 * unit});
            }
            break;
        }
        case Source::kRgba: {
            const std::vector<int32_t> red = Scene(w, h, 255, rng), green = Scene(w, h, 255, rng),
                                       blue = Scene(w, h, 255, rng);
            std::vector<uint8_t> row(4 * static_cast<size_t>(w));
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c) {
                    const size_t i = static_cast<size_t>(r) * w + c;
                    row[4 * c] = static_cast<uint8_t>(red[i]);
                    row[4 * c + 1] = static_cast<uint8_t>(green[i]);
                    row[4 * c + 2] = static_cast<uint8_t>(blue[i]);
                    row[4 * c + 3] = static_cast<uint8_t>(rng());
                }
                PictureLuma8C(luma + r * stride, row.data(), w, 4);
            }
            break;
        }
        case Source::kExtremes: {
            // Pairs of rows and columns of -32768 and 32767, so that the negative outer taps and
            // the positive inner ones add up, in an alignment to the windows that drifts along.
            const int32_t phase = static_cast<int32_t>(rng() % 16);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c) {
                    const bool high = (((r + phase) >> 1) & 1) != (((c + phase / 4) >> 1) & 1);
                    luma[r * stride + c] = high ? 32767 : -32768;
                }
            break;
        }
    }
}

// The reliefs. Gentle: central differences of at most 256 across and down, so that every
// displacement lies within -255..255 at any depth. Border: a gentle relief with sparse spikes of
// about 512 (at depth 128: about one pixel), so that the displacements of the spikes' neighbours
// fall just inside or just outside a pixel and runs mix lanes of both kinds. Flat: one value
// everywhere, so that every displacement is 0.
enum class Relief { kGentle, kBorder, kFlat };

const char* const kReliefNames[] = {"gentle", "border of a pixel", "flat"};

void MakeRelief(Relief relief, int32_t w, int32_t h, ptrdiff_t stride, int16_t* bump,
                std::mt19937& rng) {
    // A walk of steps up to 200 each way, kept within 100..3900, across and down; half of it
    // across plus half of it down plus grain of up to 56 has central differences up to 256.
    auto walk = [&](int32_t n) {
        std::vector<int32_t> v(static_cast<size_t>(n));
        std::uniform_int_distribution<int32_t> step(-200, 200);
        int32_t x = 100 + static_cast<int32_t>(rng() % 3700);
        for (auto& e : v) {
            x += step(rng);
            x = x < 100 ? 200 - x : (x > 3900 ? 7800 - x : x);
            e = x;
        }
        return v;
    };
    const std::vector<int32_t> across = walk(w), down = walk(h);
    std::uniform_int_distribution<int32_t> grain(0, 56);
    std::uniform_int_distribution<int32_t> spike(496, 528);
    std::uniform_int_distribution<int32_t> one_in(0, 40);
    const int32_t flat = static_cast<int32_t>(rng() % 4081);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            int32_t b = flat;
            if (relief != Relief::kFlat) b = (across[c] + down[r]) / 2 + grain(rng);
            if (relief == Relief::kBorder && one_in(rng) == 0) b = std::min(4080, b + spike(rng));
            bump[r * stride + c] = static_cast<int16_t>(b);
        }
    }
}

struct Planes {
    int32_t w, h;
    ptrdiff_t stride;
    // Exactly stride * h samples, so that a read past the plane leaves it (and the sanitizers see
    // it); the slack after column w - 1 holds noise, so that a read of it shows in the result.
    std::vector<int16_t> luma, bump;

    Planes(int32_t width, int32_t height, ptrdiff_t s, Source source, Relief relief,
           std::mt19937& rng)
        : w(width),
          h(height),
          stride(s),
          luma(static_cast<size_t>(s) * height),
          bump(static_cast<size_t>(s) * height) {
        for (auto& v : luma)
            v = static_cast<int16_t>(rng());
        for (auto& v : bump)
            v = static_cast<int16_t>(rng());
        MakeLuma(source, w, h, stride, luma.data(), rng);
        MakeRelief(relief, w, h, stride, bump.data(), rng);
    }
};

// Each interior row through the level's row and the plain one: all interior columns, and a few
// ranges inside them (the staged path asks for its rows in pieces), into outputs with guards on
// both sides. The first difference, or an empty string.
std::string Differences(WarpRowFn plain, WarpRowFn row, const Planes& p, int32_t depth,
                        const WarpWeights& weights, std::mt19937& rng) {
    constexpr int32_t kGuard = 40;
    for (int32_t r = 1; r <= p.h - 2; ++r) {
        const int16_t* mid = p.bump.data() + r * p.stride;
        WarpRowArgs args{
            p.luma.data(), p.stride, {mid - p.stride, mid, mid + p.stride}, r, 1, p.w - 2, p.w, p.h,
            depth,         &weights};
        std::vector<std::pair<int32_t, int32_t>> ranges = {{1, p.w - 2}};
        if (p.w >= 8) ranges.push_back({2, p.w - 3});
        std::uniform_int_distribution<int32_t> column(1, p.w - 2);
        for (int i = 0; i < 2; ++i) {
            const int32_t a = column(rng), b = column(rng);
            ranges.push_back({std::min(a, b), std::max(a, b)});
        }
        for (const auto& [first, last] : ranges) {
            args.first = first;
            args.last = last;
            const int32_t n = last - first + 1;
            std::vector<int16_t> want(static_cast<size_t>(n + 2 * kGuard), 0x5A5A);
            std::vector<int16_t> got = want;
            plain(want.data() + kGuard, args);
            row(got.data() + kGuard, args);
            for (int32_t i = 0; i < n + 2 * kGuard; ++i) {
                if (want[i] == got[i]) continue;
                const int32_t c = first + i - kGuard;
                const std::string where =
                    (i < kGuard || i >= n + kGuard) ? "guard beside column " : "column ";
                return "row " + std::to_string(r) + " of columns " + std::to_string(first) + ".." +
                       std::to_string(last) + ": " + where + std::to_string(c) + " is " +
                       std::to_string(got[i]) + ", want " + std::to_string(want[i]);
            }
        }
    }
    return {};
}

struct Geometry {
    int32_t w, h;
    ptrdiff_t stride;
};

// Widths through every split into units of 8, 16 and 32 columns and the columns 2..w-3 that a
// run must lie in, some wider ones, and heights from the least up; strides as the stages lay
// them out, tight (no slack: a read past a row is the next row, or past the plane), and wide.
std::vector<Geometry> Geometries(std::mt19937& rng) {
    std::vector<Geometry> g;
    std::uniform_int_distribution<int32_t> height(4, 9);
    for (int32_t w = 4; w <= 76; ++w) {
        const ptrdiff_t strides[3] = {StrideFor(w), w, w + 11};
        g.push_back({w, height(rng), strides[w % 3]});
    }
    for (int32_t w : {95, 96, 97, 130, 257, 515, 1030})
        g.push_back({w, height(rng), w % 2 ? w : StrideFor(w)});
    g.push_back({1920, 7, 1920});
    g.push_back({100, 6, 40000});  // too wide for the 16-bit window offsets of the other path
    return g;
}

// Every geometry with each luma source in turn, the relief, and the given settings.
void Run(WarpRowFn plain, WarpRowFn row, Relief relief, const std::vector<Source>& sources,
         const std::vector<int32_t>& depths, const std::vector<int32_t>& cubics, uint32_t seed) {
    std::mt19937 rng(seed);
    WarpWeights weights;
    size_t turn = 0;
    for (const Geometry& geo : Geometries(rng)) {
        for (const Source source : sources) {
            const int32_t depth = depths[turn % depths.size()];
            const int32_t cubic = cubics[turn / depths.size() % cubics.size()];
            ++turn;
            BuildWarpWeights(cubic, &weights);
            const Planes planes(geo.w, geo.h, geo.stride, source, relief, rng);
            ASSERT_EQ(Differences(plain, row, planes, depth, weights, rng), "")
                << geo.w << " x " << geo.h << " stride " << geo.stride << ", "
                << kSourceNames[static_cast<int>(source)] << " luma, "
                << kReliefNames[static_cast<int>(relief)] << " relief, depth " << depth
                << ", cubic " << cubic;
        }
    }
}

const std::vector<Source> kHostSources = {Source::kModule, Source::kY4m8, Source::kY4m16,
                                          Source::kRgba};

}  // namespace

std::vector<Case<WarpRowFn>> WarpPathCases() {
    return {
        {"gentle_relief_at_any_depth",
         [](WarpRowFn plain, WarpRowFn row) {
             Run(plain, row, Relief::kGentle, kHostSources, {1, 37, 128, 200, 255},
                 {-6, 0, -50, 50, 2, -33}, 11);
         }},
        {"displacements_on_the_border_of_a_pixel",
         [](WarpRowFn plain, WarpRowFn row) {
             // Depth 128 puts spikes of 512 on the border exactly; the others move it about.
             Run(plain, row, Relief::kBorder, kHostSources, {128, 127, 129, 255}, {-6, 50, -50},
                 12);
         }},
        {"flat_relief_up_to_the_last_interior_column_and_row",
         [](WarpRowFn plain, WarpRowFn row) {
             Run(plain, row, Relief::kFlat, kHostSources, {0, 128, 255}, {-6, 0, 50}, 13);
             // Depth 0 on any relief: nothing moves either.
             Run(plain, row, Relief::kBorder, {Source::kModule, Source::kRgba}, {0}, {-6}, 14);
         }},
        {"vertical_sums_beyond_32_bits_on_both_paths",
         [](WarpRowFn plain, WarpRowFn row) {
             for (const Relief relief : {Relief::kGentle, Relief::kBorder, Relief::kFlat})
                 Run(plain, row, relief, {Source::kExtremes}, {255, 128, 64},
                     {-50, -45, -40, -33, 40, 50}, 15);
         }},
    };
}

}  // namespace zz::check
