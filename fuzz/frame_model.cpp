/*
 * Computes the expected output of the luma warp for one frame. The result starts as a copy of the
 * input, so the margins, the outermost ring of the work area and, outside range display, all
 * chroma keep their values unless a step writes them. Range display inverts the work area and ends
 * there. Otherwise luma becomes capped edge strengths, these are blurred in place, and their slope
 * shifts the point where each inner pixel samples the unfiltered luma.
 */
#include "frame_model.h"

#include <algorithm>
#include <cstdlib>

#include "pipeline/cubic_table.h"
#include "pipeline/settings.h"
#include "pipeline/warp.h"

namespace zz::fuzz {

namespace {

// The bounds apply in 64 bits before narrowing, so a far-off value lands on a bound instead of
// wrapping.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

ModelResult ModelFrame(const DenseImage& in, const int32_t track[kTrackCount],
                       int32_t range_display) {
    ModelResult result{1, true, in};
    const int32_t w = in.width, h = in.height;
    const int32_t top = track[kTrackTop], bottom = track[kTrackBottom];
    const int32_t left = track[kTrackLeft], right = track[kTrackRight];
    const bool margins = top != 0 || bottom != 0 || left != 0 || right != 0;
    if (margins && (top + bottom > h - kMinWorkSide || left + right > w - kMinWorkSide)) {
        // The image is still the untouched input and content_defined stays true, so a refusal has
        // a definite content too.
        result.returned = 0;
        return result;
    }
    const int32_t ww = w - left - right, wh = h - top - bottom;
    DenseImage& out = result.image;
    auto src = [&](int32_t c, int32_t r) { return in.at(left + c, top + r); };
    auto dst = [&](int32_t c, int32_t r) -> YcPixel& { return out.at(left + c, top + r); };

    if (range_display != 0) {
        for (int32_t r = 0; r < wh; ++r) {
            for (int32_t c = 0; c < ww; ++c) {
                const YcPixel p = src(c, r);
                dst(c, r) = YcPixel{static_cast<int16_t>(4096 - p.y), static_cast<int16_t>(-p.cb),
                                    static_cast<int16_t>(-p.cr)};
            }
        }
        return result;
    }
    // Tested after range display, which needs no neighbours and so inverts even smaller areas.
    if (ww < kMinWorkSide || wh < kMinWorkSide) {
        result.content_defined = false;
        return result;
    }

    // Dense planes of the WorkRect, one int32 per sample.
    const size_t n = static_cast<size_t>(ww) * wh;
    std::vector<int32_t> luma(n), bump(n, 0), line;
    auto at = [ww](int32_t c, int32_t r) { return static_cast<size_t>(r) * ww + c; };
    for (int32_t r = 0; r < wh; ++r)
        for (int32_t c = 0; c < ww; ++c)
            luma[at(c, r)] = src(c, r).y;

    // Edge strength, capped; zero on the ring.
    const int64_t cap = 16 * static_cast<int64_t>(track[kTrackBump]);
    for (int32_t r = 1; r < wh - 1; ++r) {
        for (int32_t c = 1; c < ww - 1; ++c) {
            auto l = [&](int32_t dc, int32_t dr) { return int64_t{luma[at(c + dc, r + dr)]}; };
            const int64_t gx = (l(-1, -1) + l(-1, 0) + l(-1, 1)) - (l(1, -1) + l(1, 0) + l(1, 1));
            const int64_t gy = (l(-1, -1) + l(0, -1) + l(1, -1)) - (l(-1, 1) + l(0, 1) + l(1, 1));
            // The sum equals 4 * max(a, b) + 2 * min(a, b): gx = -100 and gy = 40 give 420 + 60 =
            // 480, before the cap.
            const int64_t a = std::abs(gx), b = std::abs(gy);
            bump[at(c, r)] =
                static_cast<int32_t>(std::min<int64_t>(3 * (a + b) + std::abs(a - b), cap));
        }
    }

    // "blur" passes, rows then columns, the ends of each line repeated.
    auto blur = [&](int32_t length, size_t first, size_t step) {
        line.resize(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i)
            line[static_cast<size_t>(i)] = bump[first + step * static_cast<size_t>(i)];
        // Reads come from the copy in line, since bump is overwritten as the loop advances. A lone
        // 16 among zeros becomes 1, 4, 6, 4, 1.
        auto s = [&](int32_t i) { return line[static_cast<size_t>(std::clamp(i, 0, length - 1))]; };
        for (int32_t i = 0; i < length; ++i)
            bump[first + step * static_cast<size_t>(i)] =
                (s(i - 2) + 4 * s(i - 1) + 6 * s(i) + 4 * s(i + 1) + s(i + 2) + 8) >> 4;
    };
    for (int32_t pass = 0; pass < track[kTrackBlur]; ++pass) {
        for (int32_t r = 0; r < wh; ++r)
            blur(ww, at(0, r), 1);
        for (int32_t c = 0; c < ww; ++c)
            blur(wh, at(c, 0), static_cast<size_t>(ww));
    }

    // Warp: the position moved down the slope, kept inside the rect, then 4 x 4 cubic taps.
    CubicEntry weights[256];
    ComputeCubicTable(track[kTrackCubic], weights);
    const int64_t depth = track[kTrackDepth];
    for (int32_t r = 1; r < wh - 1; ++r) {
        for (int32_t c = 1; c < ww - 1; ++c) {
            // Shifts are in 1/256 pixel, rounded: depth 64 and a difference of 10 give (640 + 128)
            // >> 8 = 3.
            const int64_t dx = (depth * (bump[at(c - 1, r)] - bump[at(c + 1, r)]) + 128) >> 8;
            const int64_t dy = (depth * (bump[at(c, r - 1)] - bump[at(c, r + 1)]) + 128) >> 8;
            // Keeps all four taps inside: x >> 8 lies in 1..ww - 3, so columns 0..ww - 1 are read.
            // With ww = 4, x is 256..511. At c = ww - 2 even a zero shift is pulled back by 1/256.
            const int32_t x = Clamp(256 * int64_t{c} + dx, 256, 256 * int64_t{ww - 2} - 1);
            const int32_t y = Clamp(256 * int64_t{r} + dy, 256, 256 * int64_t{wh - 2} - 1);
            const int32_t* wx = weights[x & 255].w;
            const int32_t* wy = weights[y & 255].w;
            int64_t v = 0;
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t* row = &luma[at((x >> 8) - 1, (y >> 8) - 1 + j)];
                int64_t hsum = 0;
                for (int32_t i = 0; i < 4; ++i)
                    hsum += int64_t{row[i]} * wx[i];
                // Each row sum is rounded before the vertical weight; a single final rounding
                // could change the result.
                v += ((hsum + 1024) >> 11) * wy[j];
            }
            dst(c, r).y =
                static_cast<int16_t>(Clamp((v + 65536) >> 17, kWarpLumaMin, kWarpLumaMax));
        }
    }
    return result;
}

}  // namespace zz::fuzz
