#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/cubic_table.h"
#include "pipeline/plan.h"
#include "pipeline/warp.h"
#include "test_support.h"

namespace zz {
namespace {

// A WorkRect of w x h with hand-made luma and relief planes, warped whole on one band.
struct WarpFixture {
    int32_t w, h, stride;
    std::vector<int16_t> luma, bump;
    std::vector<YcPixel> edit, temp;
    int32_t track[kTrackCount] = {128, 3, 128, -6, 0, 0, 0, 0};

    WarpFixture(int32_t width, int32_t height)
        : w(width),
          h(height),
          stride((width + 7) & ~7),
          luma(static_cast<size_t>(stride) * height),
          bump(static_cast<size_t>(stride) * height),
          edit(static_cast<size_t>(width) * height),
          temp(static_cast<size_t>(width) * height, test::kGuard) {}
    int16_t& L(int32_t c, int32_t r) { return luma[static_cast<size_t>(r) * stride + c]; }
    int16_t& B(int32_t c, int32_t r) { return bump[static_cast<size_t>(r) * stride + c]; }
    const YcPixel& Out(int32_t c, int32_t r) const { return temp[static_cast<size_t>(r) * w + c]; }

    void SetLuma(const std::function<int16_t(int32_t, int32_t)>& fn) {
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                L(c, r) = fn(c, r);
                edit[static_cast<size_t>(r) * w + c] =
                    YcPixel{L(c, r), static_cast<int16_t>(c - 77), static_cast<int16_t>(r * 3)};
            }
        }
    }
    void SetBump(const std::function<int16_t(int32_t, int32_t)>& fn) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                B(c, r) = fn(c, r);
    }
    void Run(int32_t depth) {
        track[kTrackDepth] = depth;
        FrameInfo frame{};
        frame.width = w;
        frame.height = h;
        PlaneStride = stride;
        WarpLumaRange(ModulePlan(&frame, track), bump.data(), luma.data(), edit.data(), temp.data(),
                      w, 0, h - 1);
    }
};

int16_t Limit(int32_t v) {
    return static_cast<int16_t>(v < kWarpLumaMin ? kWarpLumaMin
                                                 : (v > kWarpLumaMax ? kWarpLumaMax : v));
}

// The parameter is a level's place in kCpuLevels.
class WarpAtEveryLevel : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        const CpuLevel& level = kCpuLevels[GetParam()];
        if (!ProcessorHas(level)) GTEST_SKIP() << "no " << level.name << " on this processor";
        SetCpuMask(level.flags);
        BuildCubicTable(-6);
    }
    void TearDown() override { SetCpuMask(~0u); }
};

// No displacement: interior luma is the sample itself (limited), except in column w-2 and row
// h-2, which are held 1/256 pixel short and so read entry 255; the ring and chroma pass through.
TEST_P(WarpAtEveryLevel, ZeroDisplacement) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-1000, 6000);
    for (int32_t flat_relief = 0; flat_relief <= 1; ++flat_relief) {
        WarpFixture f(13, 9);
        f.SetLuma([&](int32_t, int32_t) { return static_cast<int16_t>(any(rng)); });
        f.SetBump([&](int32_t c, int32_t r) {
            return static_cast<int16_t>(flat_relief ? 900 : (c * 91 + r * 7) % 4081);
        });
        f.Run(flat_relief ? 255 : 0);
        for (int32_t r = 0; r < f.h; ++r) {
            for (int32_t c = 0; c < f.w; ++c) {
                const YcPixel& in = f.edit[static_cast<size_t>(r) * f.w + c];
                const YcPixel& out = f.Out(c, r);
                EXPECT_EQ(out.cb, in.cb);
                EXPECT_EQ(out.cr, in.cr);
                const bool ring = r == 0 || c == 0 || r == f.h - 1 || c == f.w - 1;
                if (ring) {
                    EXPECT_EQ(out.y, in.y) << c << "," << r;  // no limit on the ring
                } else if (c <= f.w - 3 && r <= f.h - 3) {
                    EXPECT_EQ(out.y, Limit(in.y)) << c << "," << r;
                }
            }
        }
    }
}

// Where the neighbourhood is flat, the held-short column and row still give the sample.
TEST_P(WarpAtEveryLevel, HeldShortEdgesOnFlatLuma) {
    WarpFixture f(10, 8);
    f.SetLuma([](int32_t, int32_t) { return static_cast<int16_t>(1234); });
    f.SetBump([](int32_t, int32_t) { return static_cast<int16_t>(0); });
    f.Run(128);
    for (int32_t r = 1; r <= f.h - 2; ++r)
        EXPECT_EQ(f.Out(f.w - 2, r).y, 1234);
    for (int32_t c = 1; c <= f.w - 2; ++c)
        EXPECT_EQ(f.Out(c, f.h - 2).y, 1234);
}

// A relief rising by 512 over two columns with "depth" 128 moves every sample one whole pixel
// left: dx = -256 exactly.
TEST_P(WarpAtEveryLevel, WholePixelShift) {
    WarpFixture f(14, 9);
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> any(-200, 4400);
    f.SetLuma([&](int32_t, int32_t) { return static_cast<int16_t>(any(rng)); });
    f.SetBump([](int32_t c, int32_t) { return static_cast<int16_t>(256 * c); });
    f.Run(128);
    for (int32_t r = 1; r <= f.h - 3; ++r)
        for (int32_t c = 2; c <= f.w - 2; ++c)
            EXPECT_EQ(f.Out(c, r).y, Limit(f.L(c - 1, r))) << c << "," << r;
}

// Half a pixel left between a black and a white pair of columns gives exactly mid grey.
TEST_P(WarpAtEveryLevel, HalfPixelBetweenBlackAndWhite) {
    const int32_t c0 = 5;
    WarpFixture f(12, 9);
    f.SetLuma([&](int32_t c, int32_t) { return static_cast<int16_t>(c < c0 ? 0 : 4096); });
    f.SetBump([](int32_t c, int32_t) { return static_cast<int16_t>(128 * c); });
    f.Run(128);
    for (int32_t r = 1; r <= f.h - 3; ++r)
        EXPECT_EQ(f.Out(c0, r).y, 2048) << r;
}

// A steep relief pushes the window against the ring: column 1 stops at a whole pixel, column
// w-2 at 1/256 short of it (entry 255, whose taps sum to 16384 for "cubic" -6).
TEST_P(WarpAtEveryLevel, SteepReliefStopsAtTheRing) {
    WarpFixture f(12, 10);
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> any(0, 4096);
    std::vector<int16_t> row_value(f.h);
    for (auto& v : row_value)
        v = static_cast<int16_t>(any(rng));
    f.SetLuma([&](int32_t c, int32_t r) {
        return static_cast<int16_t>(c == 1 ? any(rng) : row_value[r]);
    });
    // Left half: a wall rising to the right (dx strongly negative at column 1); right half: a
    // wall falling to the right (dx strongly positive at column w-2).
    f.SetBump([&](int32_t c, int32_t) {
        return static_cast<int16_t>(c <= 2 ? c * 2000
                                           : (c >= f.w - 3 ? (f.w - 1 - c) * 2000 : 4000));
    });
    f.Run(255);
    for (int32_t r = 1; r <= f.h - 3; ++r) {
        EXPECT_EQ(f.Out(1, r).y, f.L(1, r)) << r;
        EXPECT_EQ(f.Out(f.w - 2, r).y, row_value[r]) << r;
    }
}

TEST_P(WarpAtEveryLevel, InterpolationOvershootIsLimited) {
    WarpFixture f(12, 12);
    f.SetLuma([](int32_t c, int32_t r) {
        return static_cast<int16_t>(((c / 2 + r / 2) & 1) ? 32767 : -32768);
    });
    f.SetBump([](int32_t c, int32_t r) { return static_cast<int16_t>((c * 37 + r * 53) % 4081); });
    BuildCubicTable(-50);
    f.Run(255);
    for (int32_t r = 1; r <= f.h - 2; ++r) {
        for (int32_t c = 1; c <= f.w - 2; ++c) {
            EXPECT_GE(f.Out(c, r).y, kWarpLumaMin);
            EXPECT_LE(f.Out(c, r).y, kWarpLumaMax);
        }
    }
    EXPECT_EQ(f.Out(0, 0).y, f.L(0, 0));  // the ring keeps values far outside the limits
    BuildCubicTable(-6);
}

INSTANTIATE_TEST_SUITE_P(Levels, WarpAtEveryLevel,
                         ::testing::Range(size_t{0}, std::size(kCpuLevels)),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(kCpuLevels[param.param].name);
                         });

}  // namespace
}  // namespace zz
