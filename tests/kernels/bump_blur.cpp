// The blur's two kernels: one 1 4 6 4 1 row with its edge samples repeated, and the same taps down
// five rows. They promise exact results for samples 0..4095 (the relief never passes 4080): the
// extremes of that range, random values, lone samples at every place (where a lane sums the wrong
// neighbours, the wrong outputs show), rows of every width, and the column pass as the workers
// run it, in bands of columns at any alignment.
#include <algorithm>
#include <memory>

#include "buffers.h"
#include "harness.h"
#include "pipeline/bump_blur.h"

namespace zz::check {
namespace {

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
        {"ramp by column", [](std::mt19937&, int32_t c,
                              int32_t r) { return static_cast<int16_t>((c * 61 + r) % 4096); }},
    };
}

template <typename T>
void Fill(Guarded<T>& plane, const ValueFill& fill, std::mt19937& rng) {
    for (int32_t r = 0; r < plane.height; ++r)
        for (int32_t c = 0; c < plane.width; ++c)
            plane.At(c, r) = fill.at(rng, c, r);
}

// Lone samples and pairs that show each tap and the rounding: a lone 1600 gives 100 400 600 400
// 100; 4095 the largest sums; ones two apart sum to exactly a half (4 + 4 + 8), which rounds up.
struct Impulse {
    const char* name;
    std::vector<std::pair<int32_t, int16_t>> taps;  // offsets from the place, values
};
const Impulse kImpulses[] = {
    {"1600 alone", {{0, 1600}}},
    {"4095 alone", {{0, 4095}}},
    {"16 alone", {{0, 16}}},
    {"ones two apart", {{-1, 1}, {1, 1}}},
    {"4095 beside 4095", {{0, 4095}, {1, 4095}}},
};

int16_t ImpulseAt(const Impulse& imp, int32_t place, int32_t i) {
    for (const auto& [at, value] : imp.taps)
        if (place + at == i) return value;
    return 0;
}

// ---- rows ----

void RowEveryWidthAndValue(BlurRowFn plain, BlurRowFn kernel) {
    const std::vector<ValueFill> fills = ReliefFills();
    std::mt19937 rng(3);
    for (int32_t w : Widths(4)) {
        for (const ValueFill& fill : fills) {
            Guarded<int16_t> src(w, 1, GuardedStride(w), 31);
            Fill(src, fill, rng);
            Guarded<int16_t> want(w, 1, GuardedStride(w), 32), got(w, 1, GuardedStride(w), 32);
            plain(want.Row(0), src.Row(0), w);
            kernel(got.Row(0), src.Row(0), w);
            ASSERT_TRUE(SameContents(want, got)) << "w " << w << ", " << fill.name;
        }
    }
}

void RowImpulses(BlurRowFn plain, BlurRowFn kernel) {
    for (int32_t w = 4; w <= 72; ++w) {
        Guarded<int16_t> src(w, 1, GuardedStride(w), 8);
        const Guarded<int16_t> fresh(w, 1, GuardedStride(w), 9);
        Guarded<int16_t> want(fresh), got(fresh);
        for (const Impulse& imp : kImpulses) {
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t c = 0; c < w; ++c)
                    src.At(c, 0) = ImpulseAt(imp, x, c);
                want.CopyFrom(fresh);
                got.CopyFrom(fresh);
                plain(want.Row(0), src.Row(0), w);
                kernel(got.Row(0), src.Row(0), w);
                ASSERT_TRUE(SameContents(want, got))
                    << "w " << w << ", " << imp.name << " at " << x;
            }
        }
    }
}

// The source row is 16-byte aligned: against the page after it where its end is aligned too.
void RowFlush(BlurRowFn plain, BlurRowFn kernel) {
    std::mt19937 rng(6);
    for (int32_t w : FenceWidths(4)) {
        for (bool back : AlignedEnds(w)) {
            const size_t n = static_cast<size_t>(w);
            Fenced src_mem(2 * n), dst_mem(2 * n);
            int16_t* src = src_mem.Flush<int16_t>(back, n);
            for (int32_t c = 0; c < w; ++c)
                src[c] = Uniform(rng, 0, 4095);
            int16_t* dst = dst_mem.Flush<int16_t>(!back, n);
            std::vector<int16_t> want(n);
            plain(want.data(), src, w);
            kernel(dst, src, w);
            ASSERT_TRUE(SameRow(want.data(), dst, n)) << "w " << w << (back ? ", back" : ", front");
        }
    }
}

// ---- columns ----

// Five rows of n elements, at an alignment that changes with n (the column bands begin anywhere).
void VerticalEveryWidthAndValue(BlurVerticalFn plain, BlurVerticalFn kernel) {
    const std::vector<ValueFill> fills = ReliefFills();
    std::mt19937 rng(9);
    for (int32_t n : Widths(1)) {
        for (const ValueFill& fill : fills) {
            Guarded<int16_t> src(n, 5, GuardedStride(n), 43, n % 8);
            Fill(src, fill, rng);
            const int16_t* rows[5] = {src.Row(0), src.Row(1), src.Row(2), src.Row(3), src.Row(4)};
            Guarded<int16_t> want(n, 1, GuardedStride(n), 44, (3 * n) % 8),
                got(n, 1, GuardedStride(n), 44, (3 * n) % 8);
            plain(want.Row(0), rows, n);
            kernel(got.Row(0), rows, n);
            ASSERT_TRUE(SameContents(want, got)) << "n " << n << ", " << fill.name;
        }
    }
}

// A plane of w x h with its plan, for a table; guards after every row.
FramePlan PlanFor(int32_t w, int32_t h, ptrdiff_t stride, const Kernels* kernels) {
    FramePlan plan;
    plan.width = w;
    plan.height = h;
    plan.stride = stride;
    plan.kernels = kernels;
    return plan;
}

// Tables that hold one entry's kernel and the plain code elsewhere, so that the range workers
// run the kernel under test.
struct TwoTables {
    Kernels plain, level;
    TwoTables(BlurVerticalFn plain_fn, BlurVerticalFn kernel) {
        FillKernels(&plain, 0);
        level = plain;
        plain.blur_vertical = plain_fn;
        level.blur_vertical = kernel;
    }
};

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
            for (int32_t b : {a + 6, a + 7, a + 8, a + 15, a + 16, a + 17, a + 31, a + 32, w - 1})
                if (b < w) bands.emplace_back(a, b);
        }
    }
    for (int i = 0; i < 12; ++i) {
        const int32_t a = pick(0, w - 1);
        bands.emplace_back(a, pick(a, w - 1));
    }
    return bands;
}

// The column pass as threads run it, over bands of columns: the same samples as the plain code,
// and nothing written outside the band.
void ColumnBands(BlurVerticalFn plain_fn, BlurVerticalFn kernel) {
    const TwoTables tables(plain_fn, kernel);
    const std::vector<ValueFill> all = ReliefFills();
    const std::vector<ValueFill> fills = {all[0], all[1], all[4]};
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 72; ++w)
        widths.push_back(w);
    for (int32_t w : {100, 137, 259, 1927})
        widths.push_back(w);
    std::mt19937 rng(4);
    for (int32_t w : widths) {
        const ptrdiff_t stride = GuardedStride(w);
        for (int32_t h : {1, 2, 3, 4, 5, 6, 7, 9, 16}) {
            if (w > 300 && h != 7) continue;
            const FramePlan plain = PlanFor(w, h, stride, &tables.plain);
            const FramePlan level = PlanFor(w, h, stride, &tables.level);
            for (const ValueFill& fill : fills) {
                Guarded<int16_t> src(w, h, stride, 41);
                Fill(src, fill, rng);
                const Guarded<int16_t> fresh(w, h, stride, 42);
                Guarded<int16_t> want(w, h, stride, 42), got(w, h, stride, 42);
                for (auto [a, b] : Bands(w, rng)) {
                    want.CopyFrom(fresh);
                    got.CopyFrom(fresh);
                    BlurColumnRange(plain, src.Row(0), want.Row(0), a, b);
                    BlurColumnRange(level, src.Row(0), got.Row(0), a, b);
                    const auto in_band = [a = a, b = b](int32_t c, int32_t) {
                        return c >= a && c <= b;
                    };
                    ASSERT_TRUE(OnlyWrote(want, fresh, in_band)) << "plain, w " << w << ", h " << h;
                    ASSERT_TRUE(SameContents(want, got))
                        << "w " << w << ", h " << h << ", " << fill.name << ", band " << a << ".."
                        << b;
                }
            }
        }
    }
}

// Impulses down the columns at every row, each column its own (even columns hold the case, odd
// ones it upside down), in the bands of several thread counts.
void ColumnImpulses(BlurVerticalFn plain_fn, BlurVerticalFn kernel) {
    const TwoTables tables(plain_fn, kernel);
    const int32_t w = 29;
    const ptrdiff_t stride = GuardedStride(w);
    for (int32_t h : {4, 5, 6, 7, 8, 9, 10, 11, 12, 21}) {
        const FramePlan plain = PlanFor(w, h, stride, &tables.plain);
        const FramePlan level = PlanFor(w, h, stride, &tables.level);
        for (const Impulse& imp : kImpulses) {
            for (int32_t y = 0; y < h; ++y) {
                Guarded<int16_t> src(w, h, stride, 10);
                for (int32_t r = 0; r < h; ++r)
                    for (int32_t c = 0; c < w; ++c)
                        src.At(c, r) = ImpulseAt(imp, y, c & 1 ? h - 1 - r : r);
                for (int32_t threads : {1, 4, 11, w + 3}) {
                    Guarded<int16_t> want(w, h, stride, 11), got(w, h, stride, 11);
                    for (int32_t k = 0; k < threads; ++k) {
                        const Band band = TakeBand(k, threads, w);
                        BlurColumnRange(plain, src.Row(0), want.Row(0), band.first, band.last);
                        BlurColumnRange(level, src.Row(0), got.Row(0), band.first, band.last);
                    }
                    ASSERT_TRUE(SameContents(want, got)) << imp.name << ", h " << h << ", at row "
                                                         << y << ", " << threads << " threads";
                }
            }
        }
    }
}

// Planes flush against the faulting page after them (the last row's column w - 1 is the block's
// last sample) or before them.
void ColumnFlush(BlurVerticalFn plain_fn, BlurVerticalFn kernel) {
    const TwoTables tables(plain_fn, kernel);
    std::mt19937 rng(7);
    for (int32_t w : FenceWidths(4)) {
        const ptrdiff_t stride = StrideFor(w);
        for (bool back : AlignedEnds(w)) {
            for (int32_t h : {4, 5, 9}) {
                const size_t n = static_cast<size_t>(stride * h);
                Fenced src_mem(2 * n), dst_mem(2 * n);
                int16_t* src = src_mem.Flush<int16_t>(back, n);
                int16_t* dst = dst_mem.Flush<int16_t>(back, n);
                for (size_t i = 0; i < n; ++i)
                    src[i] = Uniform(rng, 0, 4095);
                std::vector<int16_t> want(n, 0);
                std::fill(dst, dst + n, 0);
                BlurColumnRange(PlanFor(w, h, stride, &tables.plain), src, want.data(), 0, w - 1);
                BlurColumnRange(PlanFor(w, h, stride, &tables.level), src, dst, 0, w - 1);
                ASSERT_TRUE(SameRow(want.data(), dst, n))
                    << "w " << w << ", h " << h << (back ? ", back" : ", front");
            }
        }
    }
}

// A relief row of a 1080p frame, blurred once already.
std::shared_ptr<Guarded<int16_t>> ReliefRows(int32_t rows) {
    auto plane = std::make_shared<Guarded<int16_t>>(1920, rows, 1920, 5);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < 1920; ++c)
            plane->At(c, r) = static_cast<int16_t>(((c * 37 + r * 11) % 400) * 10);
    return plane;
}

}  // namespace

std::vector<Entry> BumpBlurEntries() {
    return {
        Erase(TypedEntry<BlurRowFn>{"blur_row",
                                    &Kernels::blur_row,
                                    {{"every_width_and_value", RowEveryWidthAndValue},
                                     {"impulses_at_every_column", RowImpulses},
                                     {"flush_against_faulting_pages", RowFlush}},
                                    "1920 samples",
                                    [](BlurRowFn fn) -> Call {
                                        auto rows = ReliefRows(2);
                                        return [rows, fn] { fn(rows->Row(1), rows->Row(0), 1920); };
                                    }}),
        Erase(TypedEntry<BlurVerticalFn>{"blur_vertical",
                                         &Kernels::blur_vertical,
                                         {{"every_width_and_value", VerticalEveryWidthAndValue},
                                          {"column_bands", ColumnBands},
                                          {"impulses_down_column_bands", ColumnImpulses},
                                          {"flush_against_faulting_pages", ColumnFlush}},
                                         // The streamed path blurs whole rows down the columns.
                                         "1920 samples",
                                         [](BlurVerticalFn fn) -> Call {
                                             auto rows = ReliefRows(6);
                                             return [rows, fn] {
                                                 const int16_t* five[5] = {
                                                     rows->Row(0), rows->Row(1), rows->Row(2),
                                                     rows->Row(3), rows->Row(4)};
                                                 fn(rows->Row(5), five, 1920);
                                             };
                                         }}),
    };
}

}  // namespace zz::check
