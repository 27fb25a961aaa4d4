// The luma rows: the y of a row of pixels gathered into a plane row, and the warp's luma merged
// back among the pixels' own chroma. Both copy values, so what can go wrong is where they go:
// lane order (every y differs from its neighbours), tails (every width), and reads or writes past
// the row (guards, and rows flush against faulting pages).
#include <memory>

#include "buffers.h"
#include "harness.h"
#include "pipeline/luma.h"

namespace zz::check {
namespace {

// The y of column c: any value, distinct along the row (lanes that trade places show), and the
// extremes.
const ValueFill kLumaValues[] = {
    {"any int16", [](std::mt19937& g, int32_t, int32_t) { return Noise<int16_t>(g); }},
    {"column index", [](std::mt19937&, int32_t c, int32_t) { return static_cast<int16_t>(c); }},
    {"extremes",
     [](std::mt19937& g, int32_t, int32_t) -> int16_t { return g() & 1 ? 32767 : -32768; }},
};

void LumaRowEveryWidth(LumaRowFn plain, LumaRowFn kernel) {
    std::mt19937 rng(1);
    for (int32_t w : Widths(1)) {
        for (const ValueFill& fill : kLumaValues) {
            Guarded<YcPixel> src(w, 1, w, 11);
            for (int32_t c = 0; c < w; ++c)
                src.At(c, 0).y = fill.at(rng, c, 0);
            Guarded<int16_t> want(w, 1, GuardedStride(w), 12), got(w, 1, GuardedStride(w), 12);
            plain(want.Row(0), src.Row(0), w);
            kernel(got.Row(0), src.Row(0), w);
            ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", " << fill.name;
        }
    }
}

// The source has no alignment to keep and goes flush against either end; the plane row is
// 16-byte aligned, so it goes against the page after it where its end is aligned too.
void LumaRowFlush(LumaRowFn plain, LumaRowFn kernel) {
    std::mt19937 rng(6);
    for (int32_t w : FenceWidths(1)) {
        const size_t n = static_cast<size_t>(w);
        for (bool src_back : {false, true}) {
            for (bool dst_back : AlignedEnds(w)) {
                Fenced src_mem(n * sizeof(YcPixel)), dst_mem(n * sizeof(int16_t));
                YcPixel* src = src_mem.Flush<YcPixel>(src_back, n);
                for (int32_t c = 0; c < w; ++c)
                    src[c] = Noise<YcPixel>(rng);
                int16_t* dst = dst_mem.Flush<int16_t>(dst_back, n);
                std::vector<int16_t> want(n);
                plain(want.data(), src, w);
                kernel(dst, src, w);
                ASSERT_TRUE(SameRow(want.data(), dst, n))
                    << "w " << w << (src_back ? ", source at the back" : ", source at the front")
                    << (dst_back ? ", row at the back" : ", row at the front");
            }
        }
    }
}

// New luma, the pixels' own chroma, and not a pixel written outside the row; the luma comes at
// every alignment.
void MergeEveryWidth(MergeLumaFn plain, MergeLumaFn kernel) {
    std::mt19937 rng(10);
    for (int32_t w : Widths(1)) {
        for (const ValueFill& fill : kLumaValues) {
            Guarded<YcPixel> in(w, 1, w, 13);
            Guarded<int16_t> y(w, 1, GuardedStride(w), 14, w % 8);
            for (int32_t c = 0; c < w; ++c)
                y.At(c, 0) = fill.at(rng, c, 0);
            Guarded<YcPixel> want(w, 1, w + 5, 15), got(w, 1, w + 5, 15);
            plain(want.Row(0), in.Row(0), y.Row(0), w);
            kernel(got.Row(0), in.Row(0), y.Row(0), w);
            ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", " << fill.name;
        }
    }
}

void MergeFlush(MergeLumaFn plain, MergeLumaFn kernel) {
    std::mt19937 rng(16);
    for (int32_t w : FenceWidths(1)) {
        const size_t n = static_cast<size_t>(w);
        for (bool back : {false, true}) {
            Fenced out_mem(n * sizeof(YcPixel)), in_mem(n * sizeof(YcPixel)),
                y_mem(n * sizeof(int16_t));
            YcPixel* out = out_mem.Flush<YcPixel>(back, n);
            YcPixel* in = in_mem.Flush<YcPixel>(!back, n);
            int16_t* y = y_mem.Flush<int16_t>(back, n);
            std::vector<YcPixel> want(n);
            for (size_t i = 0; i < n; ++i) {
                in[i] = Noise<YcPixel>(rng);
                y[i] = Noise<int16_t>(rng);
                out[i] = want[i] = Noise<YcPixel>(rng);
            }
            plain(want.data(), in, y, w);
            kernel(out, in, y, w);
            ASSERT_TRUE(SameRow(want.data(), out, n)) << "w " << w << (back ? ", back" : ", front");
        }
    }
}

// A 1080p frame's row of pixels, shared by the calls.
struct PixelRow {
    std::vector<YcPixel> in, out;
    std::vector<int16_t> y;
    explicit PixelRow(size_t n) : in(n), out(n), y(n) {
        std::mt19937 rng(3);
        for (size_t i = 0; i < n; ++i) {
            in[i] = YcPixel{static_cast<int16_t>(rng() % 4097), static_cast<int16_t>(rng() % 400),
                            static_cast<int16_t>(rng() % 400)};
            y[i] = static_cast<int16_t>(rng() % 4097);
        }
    }
};

}  // namespace

std::vector<Entry> LumaEntries() {
    return {
        Erase(TypedEntry<LumaRowFn>{
            "luma_row",
            &Kernels::luma_row,
            {{"every_width", LumaRowEveryWidth}, {"flush_against_faulting_pages", LumaRowFlush}},
            "1920 pixels",
            [](LumaRowFn fn) -> Call {
                auto row = std::make_shared<PixelRow>(1920);
                return [row, fn] { fn(row->y.data(), row->in.data(), 1920); };
            }}),
        Erase(TypedEntry<MergeLumaFn>{
            "merge_luma",
            &Kernels::merge_luma,
            {{"every_width", MergeEveryWidth}, {"flush_against_faulting_pages", MergeFlush}},
            // The staged path merges a row in pieces of this many columns.
            "512 pixels",
            [](MergeLumaFn fn) -> Call {
                auto row = std::make_shared<PixelRow>(512);
                return [row, fn] { fn(row->out.data(), row->in.data(), row->y.data(), 512); };
            }}),
    };
}

}  // namespace zz::check
