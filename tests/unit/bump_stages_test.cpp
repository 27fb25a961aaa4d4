// Known numbers of the bump map and the blur, through the range workers on the plain code: the
// definition itself (the kernel harness holds every level's kernels to it). Each case is placed
// at every column (or row) it fits, and run in the bands of several workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels/buffers.h"
#include "pipeline/bump_blur.h"
#include "pipeline/bump_map.h"
#include "pipeline/kernels.h"
#include "pipeline/plan.h"

namespace zz {
namespace {

using check::Guarded;
using check::OnlyWrote;

const Kernels& Plain() {
    static const Kernels plain = [] {
        Kernels k;
        FillKernels(&k, 0);
        return k;
    }();
    return plain;
}

// The w x h rectangle of a plane, on the plain code.
FramePlan Rect(const Guarded<int16_t>& plane) {
    FramePlan plan;
    plan.width = plane.width;
    plan.height = plane.height;
    plan.stride = plane.stride;
    plan.kernels = &Plain();
    return plan;
}

FramePlan WithCap(FramePlan plan, int32_t cap) {
    plan.cap = cap;
    return plan;
}

// A plane as the frame driver lays it out (rows 16-byte aligned, stride a multiple of 8), with
// guard samples after each row and around the whole.
Guarded<int16_t> PlaneFor(int32_t w, int32_t h, uint32_t seed) {
    return Guarded<int16_t>(w, h, check::GuardedStride(w), seed);
}

template <typename Fn>
void Set(Guarded<int16_t>& plane, Fn value) {
    for (int32_t r = 0; r < plane.height; ++r)
        for (int32_t c = 0; c < plane.width; ++c)
            plane.At(c, r) = static_cast<int16_t>(value(c, r));
}

// Every w x h sample equals want(c, r) and nothing else was written.
template <typename Fn>
::testing::AssertionResult Holds(const Guarded<int16_t>& plane, const Guarded<int16_t>& untouched,
                                 Fn want) {
    for (int32_t r = 0; r < plane.height; ++r) {
        for (int32_t c = 0; c < plane.width; ++c) {
            if (plane.At(c, r) != want(c, r))
                return ::testing::AssertionFailure() << "sample (" << c << ", " << r << ") is "
                                                     << plane.At(c, r) << ", want " << want(c, r);
        }
    }
    return OnlyWrote(plane, untouched, [](int32_t, int32_t) { return true; });
}

// The bands n threads take of N lines.
template <typename Fn>
void ForEachBand(int32_t n, int32_t lines, Fn fn) {
    for (int32_t k = 0; k < n; ++k) {
        const Band band = TakeBand(k, n, lines);
        fn(band.first, band.last);
    }
}

// Widths that give each mix of head, 16-column blocks, an 8-column block and a tail.
constexpr int32_t kBumpWidths[] = {3, 9, 10, 17, 24, 25, 26, 34, 43};

TEST(BumpStages, VerticalStepOf100) {
    struct Case {
        int32_t cap, edge;
    };
    const Case cases[] = {{4080, 1200}, {1024, 1024}, {1200, 1200}, {0, 0}};
    const int32_t h = 5;
    for (const Case& cs : cases) {
        for (int32_t w : kBumpWidths) {
            for (int32_t j = 1; j < w; ++j) {
                Guarded<int16_t> luma = PlaneFor(w, h, 1);
                Set(luma, [&](int32_t c, int32_t) { return c >= j ? 100 : 0; });
                Guarded<int16_t> bump = PlaneFor(w, h, 2);
                const Guarded<int16_t> fresh = PlaneFor(w, h, 2);
                const FramePlan rect = Rect(luma);
                ForEachBand(3, h, [&](int32_t first, int32_t last) {
                    BuildBumpMapRange(WithCap(rect, cs.cap), bump.Row(0), luma.Row(0), first, last);
                });
                ASSERT_TRUE(Holds(bump, fresh,
                                  [&](int32_t c, int32_t r) {
                                      const bool interior =
                                          c >= 1 && c <= w - 2 && r >= 1 && r <= h - 2;
                                      return interior && (c == j - 1 || c == j) ? cs.edge : 0;
                                  }))
                    << "cap " << cs.cap << ", w " << w << ", step at column " << j;
            }
        }
    }
}

// One sample unlike its flat surroundings: its four direct neighbours see it in one gradient only
// (b = 0, so 4a), the four diagonal ones in both equally (a = b, so 6a); the sample itself, the
// centre of its own neighbourhood, sees nothing.
TEST(BumpStages, LoneSample) {
    struct Case {
        int32_t background, spike, cap, diagonal, direct;
    };
    const Case cases[] = {
        {0, 100, 4080, 600, 400},
        {0, 100, 512, 512, 400},
        {500, 600, 4080, 600, 400},
        {0, 1000, 4080, 4080, 4000},
        {0, -700, 4080, 4080, 2800},
        {4096, 4000, 4080, 576, 384},
        {32767, -32768, 4080, 4080, 4080},
        {-32768, 32767, 16, 16, 16},
        {0, 100, 0, 0, 0},
    };
    const int32_t h = 5;
    for (const Case& cs : cases) {
        for (int32_t w : {10, 34, 43}) {
            for (int32_t r0 = 0; r0 < h; ++r0) {
                for (int32_t j = 0; j < w; ++j) {
                    Guarded<int16_t> luma = PlaneFor(w, h, 3);
                    Set(luma, [&](int32_t c, int32_t r) {
                        return c == j && r == r0 ? cs.spike : cs.background;
                    });
                    Guarded<int16_t> bump = PlaneFor(w, h, 4);
                    const Guarded<int16_t> fresh = PlaneFor(w, h, 4);
                    const FramePlan rect = Rect(luma);
                    BuildBumpMapRange(WithCap(rect, cs.cap), bump.Row(0), luma.Row(0), 0, h - 1);
                    ASSERT_TRUE(Holds(bump, fresh,
                                      [&](int32_t c, int32_t r) {
                                          if (c < 1 || c > w - 2 || r < 1 || r > h - 2) return 0;
                                          const int32_t dc = std::abs(c - j), dr = std::abs(r - r0);
                                          if (dc == 1 && dr == 1) return cs.diagonal;
                                          if (dc + dr == 1) return cs.direct;
                                          return 0;
                                      }))
                        << "background " << cs.background << ", spike " << cs.spike << ", cap "
                        << cs.cap << ", w " << w << ", at (" << j << ", " << r0 << ")";
                }
            }
        }
    }
}

// Without an interior row or column, and with "bump" 0, the plane is all zeros whatever the luma.
TEST(BumpStages, AllZero) {
    struct Case {
        int32_t w, h, cap;
    };
    const Case cases[] = {{1, 1, 4080}, {1, 6, 4080}, {2, 7, 4080}, {40, 1, 4080},
                          {9, 2, 4080}, {2, 2, 4080}, {41, 7, 0},   {1920, 3, 0}};
    std::mt19937 rng(5);
    for (const Case& cs : cases) {
        Guarded<int16_t> luma = PlaneFor(cs.w, cs.h, 6);
        Set(luma, [&](int32_t, int32_t) { return static_cast<int16_t>(rng()); });
        Guarded<int16_t> bump = PlaneFor(cs.w, cs.h, 7);
        const Guarded<int16_t> fresh = PlaneFor(cs.w, cs.h, 7);
        const FramePlan rect = Rect(luma);
        ForEachBand(cs.h + 2, cs.h, [&](int32_t first, int32_t last) {
            BuildBumpMapRange(WithCap(rect, cs.cap), bump.Row(0), luma.Row(0), first, last);
        });
        ASSERT_TRUE(Holds(bump, fresh, [](int32_t, int32_t) { return 0; }))
            << cs.w << " x " << cs.h << ", cap " << cs.cap;
    }
}

// Blur of one line with a few non-zero samples, at offsets from an anchor: the line's start, its
// end, anywhere from 2 to N - 3 (so the whole kernel applies), or a whole line of one length.
enum class Anchor { kStart, kEnd, kAnywhere, kWhole };
struct Tap {
    int32_t at;
    int16_t value;
};
struct LineCase {
    const char* name;
    Anchor anchor;
    int32_t length;  // of the line, for kWhole
    std::vector<Tap> input, output;
};

const std::vector<LineCase>& LineCases() {
    static const std::vector<LineCase> cases = {
        {"1600 alone",
         Anchor::kAnywhere,
         0,
         {{0, 1600}},
         {{-2, 100}, {-1, 400}, {0, 600}, {1, 400}, {2, 100}}},
        {"4095 alone",
         Anchor::kAnywhere,
         0,
         {{0, 4095}},
         {{-2, 256}, {-1, 1024}, {0, 1536}, {1, 1024}, {2, 256}}},
        // 4 + 4 + 8 is exactly a half and rounds up; 6 + 1 + 8 stays below it.
        {"ones two apart", Anchor::kAnywhere, 0, {{-1, 1}, {1, 1}}, {{0, 1}}},
        {"16 at the start", Anchor::kStart, 0, {{0, 16}}, {{0, 11}, {1, 5}, {2, 1}}},
        {"16 at the end", Anchor::kEnd, 0, {{0, 16}}, {{-2, 1}, {-1, 5}, {0, 11}}},
        {"4095 at the start", Anchor::kStart, 0, {{0, 4095}}, {{0, 2815}, {1, 1280}, {2, 256}}},
        {"4095 at the end", Anchor::kEnd, 0, {{0, 4095}}, {{-2, 256}, {-1, 1280}, {0, 2815}}},
        {"0 0 1 0 1 0 0 0", Anchor::kWhole, 8, {{2, 1}, {4, 1}}, {{3, 1}}},
        // Four samples: the first two and the last two outputs share them.
        {"ramp of 4",
         Anchor::kWhole,
         4,
         {{0, 16}, {1, 32}, {2, 48}, {3, 64}},
         {{0, 22}, {1, 33}, {2, 47}, {3, 58}}},
        // Five: the middle one alone takes the whole kernel.
        {"ramp of 5",
         Anchor::kWhole,
         5,
         {{0, 16}, {1, 32}, {2, 48}, {3, 64}, {4, 80}},
         {{0, 22}, {1, 33}, {2, 48}, {3, 63}, {4, 74}}},
    };
    return cases;
}

// Anchor positions of a case on a line of n samples.
std::vector<int32_t> Anchors(const LineCase& lc, int32_t n) {
    switch (lc.anchor) {
        case Anchor::kStart:
            return {0};
        case Anchor::kEnd:
            return {n - 1};
        case Anchor::kWhole:
            return n == lc.length ? std::vector<int32_t>{0} : std::vector<int32_t>{};
        case Anchor::kAnywhere: {
            std::vector<int32_t> at;
            for (int32_t x = 2; x <= n - 3; ++x)
                at.push_back(x);
            return at;
        }
    }
    return {};
}

int32_t TapAt(const std::vector<Tap>& taps, int32_t anchor, int32_t i) {
    for (const Tap& t : taps)
        if (anchor + t.at == i) return t.value;
    return 0;
}

TEST(BumpStages, RowPass) {
    std::vector<int32_t> widths;
    for (int32_t w = 4; w <= 40; ++w)
        widths.push_back(w);
    widths.push_back(67);
    for (const LineCase& lc : LineCases()) {
        for (int32_t w : widths) {
            for (int32_t x : Anchors(lc, w)) {
                // Row 1 holds the case; rows 0 and 2 its mirror image, so that a row blurred
                // from a neighbour's samples shows.
                Guarded<int16_t> src = PlaneFor(w, 3, 8);
                Set(src, [&](int32_t c, int32_t r) {
                    return r == 1 ? TapAt(lc.input, x, c) : TapAt(lc.input, x, w - 1 - c);
                });
                Guarded<int16_t> dst = PlaneFor(w, 3, 9);
                const Guarded<int16_t> fresh = PlaneFor(w, 3, 9);
                const FramePlan rect = Rect(src);
                BlurRowRange(rect, src.Row(0), dst.Row(0), 0, 2);
                ASSERT_TRUE(Holds(dst, fresh,
                                  [&](int32_t c, int32_t r) {
                                      return r == 1 ? TapAt(lc.output, x, c)
                                                    : TapAt(lc.output, x, w - 1 - c);
                                  }))
                    << lc.name << ", w " << w << ", at column " << x;
            }
        }
    }
}

TEST(BumpStages, ColumnPass) {
    // Even columns hold the case, odd ones its mirror image (the blur commutes with reversal), so
    // that a column blurred from a neighbour's samples shows.
    const int32_t w = 29;
    std::vector<int32_t> heights;
    for (int32_t h = 4; h <= 12; ++h)
        heights.push_back(h);
    heights.push_back(21);
    for (const LineCase& lc : LineCases()) {
        for (int32_t h : heights) {
            for (int32_t y : Anchors(lc, h)) {
                Guarded<int16_t> src = PlaneFor(w, h, 10);
                Set(src, [&](int32_t c, int32_t r) {
                    return TapAt(lc.input, y, c & 1 ? h - 1 - r : r);
                });
                for (int32_t threads : {1, 4, 11, w + 3}) {
                    Guarded<int16_t> dst = PlaneFor(w, h, 11);
                    const Guarded<int16_t> fresh = PlaneFor(w, h, 11);
                    const FramePlan rect = Rect(src);
                    ForEachBand(threads, w, [&](int32_t first, int32_t last) {
                        BlurColumnRange(rect, src.Row(0), dst.Row(0), first, last);
                    });
                    ASSERT_TRUE(Holds(dst, fresh,
                                      [&](int32_t c, int32_t r) {
                                          return TapAt(lc.output, y, c & 1 ? h - 1 - r : r);
                                      }))
                        << lc.name << ", h " << h << ", at row " << y << ", " << threads
                        << " threads";
                }
            }
        }
    }
}

// A constant relief survives any number of steps, the top of the range included, and each pass
// rewrites every sample of its destination.
TEST(BumpStages, ConstantPlanes) {
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{4, 4}, {4, 5}, {5, 4}, {20, 6}, {37, 13}, {67, 5}, {1927, 4}};
    for (int32_t value : {0, 1, 2047, 4080, 4095}) {
        for (const Size& s : sizes) {
            for (int32_t threads : {1, 3, 7, s.w + 1}) {
                Guarded<int16_t> bump = PlaneFor(s.w, s.h, 12);
                Guarded<int16_t> scratch = PlaneFor(s.w, s.h, 13);
                const Guarded<int16_t> bump_fresh = PlaneFor(s.w, s.h, 12);
                const Guarded<int16_t> scratch_fresh = PlaneFor(s.w, s.h, 13);
                const FramePlan rect = Rect(bump);
                Set(bump, [&](int32_t, int32_t) { return value; });
                const auto same = [&](int32_t, int32_t) { return value; };
                for (int step = 0; step < 3; ++step) {
                    ForEachBand(threads, s.h, [&](int32_t first, int32_t last) {
                        BlurRowRange(rect, bump.Row(0), scratch.Row(0), first, last);
                    });
                    ASSERT_TRUE(Holds(scratch, scratch_fresh, same))
                        << "rows, " << value << ", " << s.w << " x " << s.h << ", step " << step;
                    // Noise in the destination: the column pass must replace all of it.
                    bump.CopyFrom(bump_fresh);
                    ForEachBand(threads, s.w, [&](int32_t first, int32_t last) {
                        BlurColumnRange(rect, scratch.Row(0), bump.Row(0), first, last);
                    });
                    ASSERT_TRUE(Holds(bump, bump_fresh, same))
                        << "columns, " << value << ", " << s.w << " x " << s.h << ", " << threads
                        << " threads, step " << step;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zz
