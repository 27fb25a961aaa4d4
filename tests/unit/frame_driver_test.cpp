/*
 * Drives whole frames through EmbeddedHost::ProcessFrame and checks the return value, the
 * FrameInfo handed back and the pixels around and inside the WorkRect. A test sets margins or
 * options on a host, fills image A of a GuardedFrame and passes its FrameInfo, with A as edit and
 * B as temp. An ordinary run that returns 1 leaves its result in B and exchanges the two pointers,
 * while range display works within A and leaves them as they were. PlaneStride and the plane
 * allocator are shared by the whole program, so they carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host/module_state.h"
#include "host/planes.h"
#include "support/embedded_host.h"
#include "test_support.h"

namespace zz {
namespace {

using test::GuardedFrame;
using test::SamePixel;

// Compares raw bytes, so an exchanged image pointer counts as a difference just as a changed size
// does.
bool SameInfo(const FrameInfo& a, const FrameInfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void SetMargins(EmbeddedHost& host, int32_t top, int32_t bottom, int32_t left, int32_t right) {
    host.track[kTrackTop] = top;
    host.track[kTrackBottom] = bottom;
    host.track[kTrackLeft] = left;
    host.track[kTrackRight] = right;
}

// Fills image A only. The generator is captured by reference and advances from pixel to pixel, so
// the same seed and frame shape give the same picture again.
void FillPattern(GuardedFrame& frame, uint32_t seed) {
    std::mt19937 rng(seed);
    frame.FillA([&](int32_t c, int32_t r) { return test::PhotoLikePixel(rng, c, r); });
}

TEST(FrameDriver, PlaneStrideFollowsTheIncomingWidth) {
    struct Case {
        int32_t width, left, right, stride;
    };
    // The stride is the width rounded up to a multiple of 8: 640 stays, 641 becomes 648. In the
    // last case the margins leave 441 columns, which would round to 448, so an expected 648 proves
    // that the margins play no part.
    for (const Case k : {Case{640, 0, 0, 640}, Case{641, 0, 0, 648}, Case{641, 100, 100, 648}}) {
        EmbeddedHost host(2);
        SetMargins(host, 0, 0, k.left, k.right);
        GuardedFrame frame(k.width, 8, k.width + 3);
        FillPattern(frame, 1);
        FrameInfo info = frame.Info();
        EXPECT_EQ(host.ProcessFrame(info), 1);
        EXPECT_EQ(PlaneStride, k.stride) << k.width;
        EXPECT_TRUE(frame.GuardsIntact());
    }
}

// At least 4 x 4 must remain inside the margins; a refusal touches nothing at all.
TEST(FrameDriver, MarginBoundary) {
    struct Case {
        int32_t top, bottom, left, right;
        int32_t expected;
    };
    const int32_t w = 40, h = 30;
    // With w = 40 and h = 30, the margins may add up to 36 across and 26 down. So 18 + 18 passes
    // and 19 + 18 is refused, and a top of 256, more than the whole height, must be refused as
    // well.
    const Case cases[] = {
        {13, 13, 0, 0, 1},  // top + bottom = h - 4: a WorkRect of 4 rows
        {14, 13, 0, 0, 0},  // h - 3
        {26, 0, 0, 0, 1},  {0, 27, 0, 0, 0}, {0, 0, 18, 18, 1}, {0, 0, 19, 18, 0},
        {0, 0, 0, 36, 1},  {0, 0, 37, 0, 0}, {1, 0, 0, 0, 1},   {256, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        EmbeddedHost host(3);
        SetMargins(host, k.top, k.bottom, k.left, k.right);
        GuardedFrame frame(w, h, w + 5);
        FillPattern(frame, 2);
        // These copies take in the guard pixels as well as the image, so the comparisons after a
        // refusal cover both buffers from end to end.
        const std::vector<YcPixel> edit_before = frame.a, temp_before = frame.b;
        FrameInfo info = frame.Info();
        const FrameInfo incoming = info;
        // Every case here expects the same stride of 40, so without this reset a value left by the
        // case before could satisfy the check below.
        PlaneStride = -1;
        const int32_t result = host.ProcessFrame(info);
        EXPECT_EQ(result, k.expected)
            << k.top << " " << k.bottom << " " << k.left << " " << k.right;
        EXPECT_EQ(PlaneStride, 40);  // set even when the margins are refused
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_TRUE(frame.GuardsIntact());
        if (result == 0) {
            EXPECT_TRUE(SameInfo(info, incoming));
            // A YcPixel is three 16-bit values, hence 6 bytes for each element.
            EXPECT_EQ(std::memcmp(frame.a.data(), edit_before.data(), frame.a.size() * 6), 0);
            EXPECT_EQ(std::memcmp(frame.b.data(), temp_before.data(), frame.b.size() * 6), 0);
        } else {
            EXPECT_EQ(info.edit, incoming.temp);
            EXPECT_EQ(info.temp, incoming.edit);
        }
    }
}

// Outside the WorkRect the result is the input; the slack of each row is never written.
TEST(FrameDriver, BorderCopyKeepsPitchSlack) {
    struct Case {
        int32_t top, bottom, left, right;
    };
    // The cases cover margins on all four sides, then left, bottom and right alone or in pairs, so
    // that each strip of the border is also seen without some of its neighbours.
    for (const Case k : {Case{3, 5, 7, 2}, Case{0, 0, 10, 0}, Case{0, 4, 0, 0}, Case{2, 0, 0, 9}}) {
        EmbeddedHost host(4);
        SetMargins(host, k.top, k.bottom, k.left, k.right);
        const int32_t w = 37, h = 23, p = 45;
        GuardedFrame frame(w, h, p);
        FillPattern(frame, 3);
        const std::vector<YcPixel> input = frame.a;
        FrameInfo info = frame.Info();
        ASSERT_EQ(host.ProcessFrame(info), 1);
        // The loop below reads frame.b directly, which is the output only if the pointers were
        // exchanged; hence an assertion that stops the test.
        ASSERT_EQ(info.edit, frame.ImageB());
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const bool outside =
                    r < k.top || r >= h - k.bottom || c < k.left || c >= w - k.right;
                if (!outside) continue;
                // Rows lie p = 45 pixels apart, not w = 37, after the leading guards: column 5 of
                // row 2 is element kMargin + 95.
                const size_t i = GuardedFrame::kMargin + static_cast<size_t>(r) * p + c;
                EXPECT_TRUE(SamePixel(frame.b[i], input[i])) << c << "," << r;
            }
        }
        EXPECT_TRUE(frame.GuardsIntact());
    }
}

TEST(FrameDriver, RangeDisplayInvertsTheWorkRectInPlace) {
    EmbeddedHost host(3);
    SetMargins(host, 2, 1, 10, 3);
    host.check[kCheckRangeDisplay] = 1;
    const int32_t w = 30, h = 12, p = 34;
    GuardedFrame frame(w, h, p);
    frame.FillA([](int32_t c, int32_t r) {
        // Three luma values alternate along the diagonals: 0 turns into 4096, 4096 into 0, and
        // -32768 gives 36864, which wraps to -28672 in 16 bits.
        const int16_t y =
            static_cast<int16_t>((c + r) % 3 == 0 ? 0 : ((c + r) % 3 == 1 ? 4096 : -32768));
        return YcPixel{y, static_cast<int16_t>(-32768), static_cast<int16_t>(c * 100 - r)};
    });
    const std::vector<YcPixel> input = frame.a, temp_before = frame.b;
    FrameInfo info = frame.Info();
    const FrameInfo incoming = info;
    ASSERT_EQ(host.ProcessFrame(info), 1);
    EXPECT_TRUE(SameInfo(info, incoming));  // nothing exchanged, size as it came
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const size_t i = GuardedFrame::kMargin + static_cast<size_t>(r) * p + c;
            const YcPixel in = input[i], out = frame.a[i];
            // Margins of 2, 1, 10 and 3 in a 30 x 12 frame leave rows 2 to 10 and columns 10 to
            // 26.
            const bool inside = r >= 2 && r < h - 1 && c >= 10 && c < w - 3;
            if (!inside) {
                EXPECT_TRUE(SamePixel(in, out)) << c << "," << r;
                continue;
            }
            EXPECT_EQ(out.y, static_cast<int16_t>(4096 - in.y));
            EXPECT_EQ(out.cb, -32768);  // -(-32768) wraps to itself
            EXPECT_EQ(out.cr, static_cast<int16_t>(-in.cr));
            // The temp image gets the border copy only; its WorkRect is left alone.
            EXPECT_TRUE(SamePixel(frame.b[i], temp_before[i]));
        }
    }
    // The pointers were not exchanged, so this second call reads what the first one wrote. 4096 -
    // (4096 - y) is y again, even where the first step wrapped.
    ASSERT_EQ(host.ProcessFrame(info), 1);
    EXPECT_EQ(std::memcmp(frame.a.data(), input.data(), input.size() * 6), 0);  // twice restores
}

// A left margin alone: the WorkRect starts at pixel 10 of row 0.
TEST(FrameDriver, LeftMarginAlone) {
    EmbeddedHost host(2);
    SetMargins(host, 0, 0, 10, 0);
    host.check[kCheckRangeDisplay] = 1;
    GuardedFrame frame(20, 6, 20);
    frame.FillA([](int32_t, int32_t) { return YcPixel{100, 0, 0}; });
    FrameInfo info = frame.Info();
    ASSERT_EQ(host.ProcessFrame(info), 1);
    // The pitch equals the width here, and inverted pixels read 4096 - 100 = 3996.
    for (int32_t c = 0; c < 20; ++c)
        EXPECT_EQ(frame.ImageA()[c].y, c < 10 ? 100 : 3996) << c;
}

// Frames smaller than 4 x 4 with no margins go back unchanged; nothing outside is touched.
TEST(FrameDriver, TinyFramesComeBackUnchanged) {
    for (int32_t range = 0; range <= 1; ++range) {
        for (int32_t w = 1; w <= 6; ++w) {
            for (int32_t h = 1; h <= 6; ++h) {
                // Sizes with at least 4 in both directions are ordinary frames; the other 27 of
                // the 36 are tested.
                if (w >= 4 && h >= 4) continue;
                EmbeddedHost host(16);
                host.check[kCheckRangeDisplay] = range;
                GuardedFrame frame(w, h, w + 2);
                FillPattern(frame, 4);
                const std::vector<YcPixel> input = frame.a;
                FrameInfo info = frame.Info();
                // Being too small without margins counts as success, unlike margins that leave too
                // little, which return 0.
                ASSERT_EQ(host.ProcessFrame(info), 1) << w << "x" << h;
                EXPECT_EQ(info.width, w);
                EXPECT_EQ(info.height, h);
                // Even without range display the pointers stay as they were, so the caller finds
                // its picture still in image A.
                EXPECT_EQ(info.edit, frame.ImageA());
                if (!range) {
                    EXPECT_EQ(std::memcmp(frame.a.data(), input.data(), input.size() * 6), 0);
                }
                EXPECT_TRUE(frame.GuardsIntact()) << w << "x" << h;
            }
        }
    }
}

// Plane allocation that fails at the first, second or third plane: nothing runs, nothing leaks,
// the frame goes back as it came and the call reports failure.
int g_allocations = 0;
// Which allocation fails, counted from 1. Zero matches none, because the counter is raised before
// the comparison, and so gives a run that only counts.
int g_fail_at = 0;
// Memory from the aligned operator new must go back through the matching aligned delete.
void* FailingAllocator(size_t bytes) {
    ++g_allocations;
    if (g_allocations == g_fail_at) return nullptr;
    return ::operator new (bytes, std::align_val_t{16}, std::nothrow);
}

TEST(FrameDriver, PlaneAllocationFailure) {
    // A frame takes three planes, so 4 is the control case: no request fails and the frame goes
    // through.
    for (int fail_at = 1; fail_at <= 4; ++fail_at) {
        EmbeddedHost host(3);
        SetMargins(host, 1, 2, 3, 4);
        GuardedFrame frame(24, 16, 26);
        FillPattern(frame, 5);
        const std::vector<YcPixel> edit_before = frame.a;
        FrameInfo info = frame.Info();
        const FrameInfo incoming = info;
        g_allocations = 0;
        g_fail_at = fail_at;
        SetPlaneAllocatorForTesting(FailingAllocator);
        const int32_t result = host.ProcessFrame(info);
        SetPlaneAllocatorForTesting(nullptr);
        // The count stops at the failing request, which shows that no further plane is asked for:
        // 2 when the second fails, 3 when none does.
        EXPECT_EQ(g_allocations, fail_at <= 3 ? fail_at : 3);
        // The margins leave rows 1 to 13 and columns 3 to 19 of the 24 x 16 frame, which gives the
        // loop bounds below; 26 is the pitch.
        if (fail_at <= 3) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(SameInfo(info, incoming));
            // No stage ran: the WorkRect of the temp image was never written.
            for (int32_t r = 1; r < 14; ++r)
                for (int32_t c = 3; c < 20; ++c)
                    EXPECT_TRUE(SamePixel(frame.ImageB()[r * 26 + c], test::kGuard));
        } else {
            EXPECT_EQ(result, 1);
        }
        // This holds for the successful case too, since the result then goes to the other image.
        EXPECT_EQ(std::memcmp(frame.a.data(), edit_before.data(), frame.a.size() * 6), 0);
        EXPECT_TRUE(frame.GuardsIntact());
    }
}

// "blur" 0 runs no pass but still takes (and gives back) the scratch plane.
TEST(FrameDriver, BlurZeroStillAllocatesScratch) {
    EmbeddedHost host(2);
    host.track[kTrackBlur] = 0;
    GuardedFrame frame(16, 16, 16);
    FillPattern(frame, 6);
    FrameInfo info = frame.Info();
    g_allocations = 0;
    g_fail_at = 0;
    SetPlaneAllocatorForTesting(FailingAllocator);
    EXPECT_EQ(host.ProcessFrame(info), 1);
    SetPlaneAllocatorForTesting(nullptr);
    // The same three requests as in the run with no failure above, where blur keeps the host's own
    // setting.
    EXPECT_EQ(g_allocations, 3);
}

}  // namespace
}  // namespace zz
