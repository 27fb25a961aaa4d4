// The vector sample rows against their plain twins, at every processor level this machine has:
// every sample value of every depth and range (and of scales at and past the reach of the
// vector forms), every change of luma with the clamps at both ends, every RGB triple, every row
// length up to 100 and some long and odd ones at every alignment inside guard bytes, and rows
// flush against pages that fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pipeline/cpu.h"
#include "pipeline/kernels.h"
#include "pipeline/sample_map.h"

namespace zz {
namespace {

using test::Fenced;

// Runs check(fn) for each distinct vector row fn that the table's `entry` holds at the levels
// this machine has, the plain row left out: the exhaustive cases work out the plain rows' result
// once and try each vector row against it.
class SampleMapVsPlain : public test::KernelLevels {
  public:
    template <typename Fn, typename Check>
    void ForEachVector(Fn Kernels::*entry, Fn plain, Check check) {
        std::vector<Fn> seen = {plain};
        ForEachLevel([&](const Kernels& k) {
            for (Fn s : seen)
                if (s == k.*entry) return;
            seen.push_back(k.*entry);
            check(k.*entry);
        });
    }
};

template <typename T>
::testing::AssertionResult SameRow(const std::vector<T>& want, const std::vector<T>& got) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": want " << +want[i] << ", got " << +got[i];
    }
    return ::testing::AssertionSuccess();
}

// ---- scales ----

struct ScaleCase {
    std::string name;
    LumaScale scale;
};

// The command's video: black 16 and span 219 times 2^(b - 8) in limited range, 0 and 2^b - 1 in
// full range, max 2^b - 1.
std::vector<ScaleCase> VideoScales(int32_t lo, int32_t hi) {
    std::vector<ScaleCase> scales;
    for (int32_t b = lo; b <= hi; ++b) {
        const int32_t unit = 1 << (b - 8), max = (1 << b) - 1;
        scales.push_back({std::to_string(b) + "-bit limited", {max, 16 * unit, 219 * unit}});
        scales.push_back({std::to_string(b) + "-bit full", {max, 0, max}});
    }
    return scales;
}

std::vector<ScaleCase> With(std::vector<ScaleCase> scales, const std::vector<ScaleCase>& more) {
    scales.insert(scales.end(), more.begin(), more.end());
    return scales;
}

// Scales at and past the reach of the vector luma forms (4096 max(M, K) <= 32766 S, black, max and
// span within 16 bits), ones that clamp, and ones whose x meets integers: those past the reach go
// to the plain code.
const std::vector<ScaleCase> kOddLumaScales = {
    {"max below the samples", {100, 16, 219}},
    {"black at max", {255, 255, 219}},
    {"max 0", {0, 0, 1}},
    {"span 32, the least an 8-bit scale reaches", {255, 0, 32}},
    {"span 31, past it", {255, 0, 31}},
    {"black above max", {255, 300, 219}},
    {"span 8193, the least a 16-bit scale reaches", {65535, 0, 8193}},
    {"span 8192, past it", {65535, 0, 8192}},
    {"black at a 16-bit max", {65535, 65535, 65535}},
    {"span 1", {65535, 4096, 1}},
    {"black past 16 bits", {40000, 70000, 50000}},
    {"max past 16 bits", {70000, 0, 65535}},
    {"span past 16 bits", {65535, 0, 70000}},
    // A span of 3 * 2^13 puts x = (8192 (v - K) + S) / (2 S) on integers, some below black.
    {"span 24576 with black 100", {255, 100, 24576}},
    {"span 24576 with black 30000", {65535, 30000, 24576}},
};

// The change back is exact in 16-bit lanes for 8-bit spans up to 2047 and in 32-bit lanes for
// spans up to 65535; past those, and for a max the samples' type cannot hold, the plain code.
const std::vector<ScaleCase> kOddApply8Scales = {
    {"max below the samples", {200, 16, 219}},
    {"max 0", {0, 0, 219}},
    {"span 0", {255, 0, 0}},
    {"span 2047", {255, 0, 2047}},
    {"span 2048", {255, 0, 2048}},
    {"span past 16 bits", {255, 0, 65536}},
    {"max past the samples", {300, 0, 219}},
};
const std::vector<ScaleCase> kOddApply16Scales = {
    {"max below the samples", {60000, 4096, 65535}},
    {"max 0", {0, 0, 219}},
    {"span 0", {65535, 0, 0}},
    {"span 32767", {65535, 0, 32767}},
    {"span 32768", {65535, 0, 32768}},
    {"span past 16 bits", {65535, 0, 65536}},
    {"max past the samples", {70000, 0, 1000}},
};

// ---- video luma ----

// Every sample value in order, then in a shuffled order, so that each meets every lane.
template <typename T>
std::vector<T> EverySample(uint32_t seed) {
    const int32_t count = 1 << (8 * sizeof(T));
    std::vector<T> row(2 * static_cast<size_t>(count));
    for (int32_t v = 0; v < count; ++v)
        row[v] = row[count + v] = static_cast<T>(v);
    std::mt19937 rng(seed);
    std::shuffle(row.begin() + count, row.end(), rng);
    return row;
}

template <typename T, typename Fn>
void ExpectSameLuma(Fn plain, Fn vector, const std::vector<T>& samples, const LumaScale& s,
                    const std::string& what) {
    const int32_t n = static_cast<int32_t>(samples.size());
    std::vector<int16_t> want(samples.size()), got(samples.size());
    plain(want.data(), samples.data(), n, s);
    vector(got.data(), samples.data(), n, s);
    EXPECT_TRUE(SameRow(want, got)) << what;
}

TEST_F(SampleMapVsPlain, VideoLumaOfEverySample) {
    const std::vector<uint8_t> bytes = EverySample<uint8_t>(1);
    ForEachVector(&Kernels::video_luma8, VideoLuma8C, [&](VideoLuma8Fn fn) {
        for (const ScaleCase& sc : With(VideoScales(8, 8), kOddLumaScales))
            ExpectSameLuma(VideoLuma8C, fn, bytes, sc.scale, sc.name);
    });
    // The 16-bit row serves every depth from 8 up; samples above max count as max.
    const std::vector<uint16_t> words = EverySample<uint16_t>(2);
    ForEachVector(&Kernels::video_luma16, VideoLuma16C, [&](VideoLuma16Fn fn) {
        for (const ScaleCase& sc : With(VideoScales(8, 16), kOddLumaScales))
            ExpectSameLuma(VideoLuma16C, fn, words, sc.scale, sc.name);
    });
}

// ---- video change back ----

// A row of changes: the lumas warped and original, with samples to change.
template <typename T>
struct ChangeRow {
    std::vector<T> samples;
    std::vector<int16_t> warped, original;

    void Add(int32_t sample, int32_t warp, int32_t orig) {
        samples.push_back(static_cast<T>(sample));
        warped.push_back(static_cast<int16_t>(warp));
        original.push_back(static_cast<int16_t>(orig));
    }
};

// Pairs of lumas whose difference passes 16 bits, which the video rows limit.
constexpr int16_t kPastSixteenBits[][2] = {{32767, -32768}, {-32768, 32767}, {32767, -1},
                                           {-32768, 1},     {20000, -20000}, {-20000, 20000},
                                           {1, -32768},     {-2, 32767}};

// Every dy of 16 bits (warped dy, original 0) and those past it, each with samples from
// `sample(i)`, i counting up along the row.
template <typename T, typename Sample>
void AddEveryChange(ChangeRow<T>* row, Sample sample) {
    for (int32_t dy = -32768; dy <= 32767; ++dy)
        row->Add(sample(row->samples.size()), dy, 0);
    for (const auto& p : kPastSixteenBits)
        row->Add(sample(row->samples.size()), p[0], p[1]);
}

// The dy whose change back, floor((dy S + 2048) / 4096), may leave an 8-bit sample inside
// 0..max: |dy S| < (max + 2) 4096. Past 5000 only scales that go to the plain code (and span 0,
// where no dy changes anything) would take more.
int32_t Unclamped(const LumaScale& s) {
    const int64_t reach = (int64_t{s.max} + 2) * 4096 / (s.span > 0 ? s.span : 1);
    return static_cast<int32_t>(reach < 5000 ? reach : 5000);
}

// The plain row's result, then each vector row's against it.
template <typename T, typename Fn>
void ExpectSameApply(SampleMapVsPlain* test, Fn Kernels::*entry, Fn plain, const ChangeRow<T>& row,
                     const LumaScale& s, const std::string& what) {
    const int32_t n = static_cast<int32_t>(row.samples.size());
    std::vector<T> want = row.samples, got;
    const uint64_t want_sum = plain(want.data(), row.warped.data(), row.original.data(), n, s);
    test->ForEachVector(entry, plain, [&](Fn fn) {
        got = row.samples;
        const uint64_t got_sum = fn(got.data(), row.warped.data(), row.original.data(), n, s);
        EXPECT_TRUE(SameRow(want, got)) << what;
        EXPECT_EQ(want_sum, got_sum) << what;
    });
}

// 8-bit samples: every sample value with every dy that may leave it unclamped, and every dy with
// samples counting through all values.
TEST_F(SampleMapVsPlain, VideoApply8OfEverySampleAndChange) {
    for (const ScaleCase& sc : With(VideoScales(8, 8), kOddApply8Scales)) {
        ChangeRow<uint8_t> row;
        const int32_t reach = Unclamped(sc.scale);
        for (int32_t dy = -reach; dy < reach; ++dy)
            for (int32_t v = 0; v < 256; ++v)
                row.Add(v + dy, dy, 0);  // the sample moves along the row as dy does
        AddEveryChange(&row, [](size_t i) { return static_cast<int32_t>(i); });
        ExpectSameApply(this, &Kernels::video_apply8, VideoApply8C, row, sc.scale, sc.name);
    }
}

// 16-bit samples: every sample value with each dy up to 4 either way, every dy with every sample
// value (in eight pairings), and the clamps: for every dy, samples whose sum with its change lands
// just below, on and just above 0 and max.
TEST_F(SampleMapVsPlain, VideoApply16OfEverySampleAndChange) {
    ChangeRow<uint16_t> common;
    for (int32_t dy = -4; dy <= 4; ++dy)
        for (int32_t v = 0; v < 65536; ++v)
            common.Add(v, dy, 0);
    for (uint32_t pairing = 0; pairing < 8; ++pairing) {
        // An odd factor makes i -> dy a bijection of the 65536 values.
        for (uint32_t i = 0; i < 65536; ++i)
            common.Add(static_cast<int32_t>(i),
                       static_cast<int32_t>((i * 40503u + pairing * 7919u) & 0xFFFF) - 32768, 0);
    }
    ChangeRow<uint16_t> changes;
    AddEveryChange(&changes, [](size_t) { return 0; });
    for (const ScaleCase& sc : With(VideoScales(8, 16), kOddApply16Scales)) {
        const LumaScale& s = sc.scale;
        ChangeRow<uint16_t> row = common;
        for (size_t j = 0; j < changes.samples.size(); ++j) {
            const int64_t dy = changes.warped[j] - changes.original[j];
            const int64_t limited = dy < -32768 ? -32768 : (dy > 32767 ? 32767 : dy);
            const int64_t change = (limited * s.span + 2048) >> 12;
            for (int64_t edge : {int64_t{0}, int64_t{s.max}})
                for (int64_t d = -1; d <= 1; ++d)
                    if (edge - change + d >= 0 && edge - change + d <= 65535)
                        row.Add(static_cast<int32_t>(edge - change + d), changes.warped[j],
                                changes.original[j]);
        }
        ExpectSameApply(this, &Kernels::video_apply16, VideoApply16C, row, s, sc.name);
    }
}

// ---- photographs ----

// Grey (with alpha): every value. Colour (with alpha): every RGB triple, a row of 65536 for each
// red. Alpha takes noise.
TEST_F(SampleMapVsPlain, PictureLumaOfEveryPixel) {
    for (int32_t channels = 1; channels <= 4; ++channels) {
        std::vector<uint8_t> px(65536 * static_cast<size_t>(channels));
        std::vector<int16_t> want(65536), got(65536);
        for (int32_t red = 0; red < (channels < 3 ? 1 : 256); ++red) {
            for (uint32_t i = 0; i < 65536; ++i) {
                uint8_t* p = px.data() + static_cast<size_t>(i) * channels;
                if (channels < 3) {
                    p[0] = static_cast<uint8_t>(i);
                } else {
                    p[0] = static_cast<uint8_t>(red);
                    p[1] = static_cast<uint8_t>(i >> 8);
                    p[2] = static_cast<uint8_t>(i);
                }
                if (channels % 2 == 0)
                    p[channels - 1] = static_cast<uint8_t>((i * 2654435761u) >> 24);
            }
            PictureLuma8C(want.data(), px.data(), 65536, channels);
            ForEachVector(&Kernels::picture_luma8, PictureLuma8C, [&](PictureLuma8Fn fn) {
                fn(got.data(), px.data(), 65536, channels);
                EXPECT_TRUE(SameRow(want, got)) << channels << " channels, red " << red;
            });
            if (HasFailure()) return;
        }
    }
}

// Every sample value with every change that may leave it unclamped (dy up to 4200 either way),
// each colour sample of a pixel another value; then every dy of 16 bits and past, on noise.
TEST_F(SampleMapVsPlain, PictureApplyOfEverySampleAndChange) {
    ChangeRow<uint8_t> row;  // the samples of a pixel's first channel
    for (int32_t dy = -4200; dy <= 4200; ++dy)
        for (int32_t v = 0; v < 256; ++v)
            row.Add(v + dy, dy, 0);
    std::mt19937 rng(4);
    AddEveryChange(&row, [&](size_t) { return static_cast<int32_t>(rng()); });
    const int32_t n = static_cast<int32_t>(row.samples.size());
    for (int32_t channels = 1; channels <= 4; ++channels) {
        std::vector<uint8_t> px(static_cast<size_t>(n) * channels);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < channels; ++k)
                px[static_cast<size_t>(i) * channels + k] =
                    static_cast<uint8_t>(row.samples[i] + 85 * k);
        std::vector<uint8_t> want = px;
        PictureApply8C(want.data(), row.warped.data(), row.original.data(), n, channels);
        ForEachVector(&Kernels::picture_apply8, PictureApply8C, [&](PictureApply8Fn fn) {
            std::vector<uint8_t> got = px;
            fn(got.data(), row.warped.data(), row.original.data(), n, channels);
            EXPECT_TRUE(SameRow(want, got)) << channels << " channels";
        });
    }
}

// ---- every length, every alignment, nothing outside the row ----

// One row at a level: the samples (read by the luma rows, changed in place by the others), the
// luma written, and the two lumas whose difference is the change.
struct Row {
    uint8_t* samples;
    int16_t* luma;
    const int16_t* warped;
    const int16_t* original;
    int32_t n;
};

struct RowCase {
    std::string name;
    int32_t bytes;  // of samples, per element
    bool writes_luma;
    std::function<uint64_t(const Kernels&, const Row&)> run;
};

std::vector<RowCase> RowCases() {
    const LumaScale s8{255, 16, 219}, s10{1023, 64, 876};
    std::vector<RowCase> cases = {
        {"video luma 8-bit", 1, true,
         [=](const Kernels& k, const Row& r) {
             k.video_luma8(r.luma, r.samples, r.n, s8);
             return uint64_t{0};
         }},
        {"video luma 16-bit", 2, true,
         [=](const Kernels& k, const Row& r) {
             k.video_luma16(r.luma, reinterpret_cast<const uint16_t*>(r.samples), r.n, s10);
             return uint64_t{0};
         }},
        {"video apply 8-bit", 1, false,
         [=](const Kernels& k, const Row& r) {
             return k.video_apply8(r.samples, r.warped, r.original, r.n, s8);
         }},
        {"video apply 16-bit", 2, false,
         [=](const Kernels& k, const Row& r) {
             return k.video_apply16(reinterpret_cast<uint16_t*>(r.samples), r.warped, r.original,
                                    r.n, s10);
         }},
    };
    for (int32_t ch = 1; ch <= 4; ++ch) {
        cases.push_back({"picture luma " + std::to_string(ch) + " channels", ch, true,
                         [=](const Kernels& k, const Row& r) {
                             k.picture_luma8(r.luma, r.samples, r.n, ch);
                             return uint64_t{0};
                         }});
        cases.push_back({"picture apply " + std::to_string(ch) + " channels", ch, false,
                         [=](const Kernels& k, const Row& r) {
                             k.picture_apply8(r.samples, r.warped, r.original, r.n, ch);
                             return uint64_t{0};
                         }});
    }
    return cases;
}

// Lumas of a change: a quarter equal (dy = 0), the rest small, large, or past 16 bits.
void FillChanges(std::vector<int16_t>* warped, std::vector<int16_t>* original, std::mt19937& rng) {
    for (size_t i = 0; i < warped->size(); ++i) {
        const int32_t o = std::uniform_int_distribution<int32_t>(-300, 4400)(rng);
        int32_t w = o;
        switch (rng() % 4) {
            case 1:
                w = o + std::uniform_int_distribution<int32_t>(-64, 64)(rng);
                break;
            case 2:
                w = std::uniform_int_distribution<int32_t>(-32768, 32767)(rng);
                break;
            case 3:
                w = rng() & 1 ? 32767 : -32768;
                break;
        }
        (*warped)[i] = static_cast<int16_t>(w);
        (*original)[i] = static_cast<int16_t>(o);
    }
}

// `size` bytes placed `shift` bytes past a 64-byte boundary, with 64 bytes of noise either side.
struct GuardedBytes {
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> block;
    size_t at = 0;

    GuardedBytes(size_t size, size_t shift, std::mt19937& rng) : block(size + 3 * kGuard) {
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(rng());
        const uintptr_t start = reinterpret_cast<uintptr_t>(block.data()) + kGuard;
        at = kGuard + ((shift - start) & 63);
    }
    uint8_t* Data() { return block.data() + at; }
    std::string Where(size_t i) const {
        if (i < at) return "guard " + std::to_string(at - i) + " bytes before the row";
        if (i >= block.size() - (3 * kGuard - at)) return "a guard after the row";
        return "byte " + std::to_string(i - at) + " of the row";
    }
};

::testing::AssertionResult SameBlock(const GuardedBytes& want, const GuardedBytes& got) {
    for (size_t i = 0; i < want.block.size(); ++i) {
        if (want.block[i] != got.block[i])
            return ::testing::AssertionFailure()
                   << "first difference at " << want.Where(i) << ": want " << +want.block[i]
                   << ", got " << +got.block[i];
    }
    return ::testing::AssertionSuccess();
}

TEST_F(SampleMapVsPlain, RowsOfEveryLengthKeepTheirGuards) {
    Kernels plain;
    FillKernels(&plain, 0);
    const std::vector<RowCase> cases = RowCases();
    ForEachLevel([&](const Kernels& k) {
        std::mt19937 rng(6);
        for (const RowCase& rc : cases) {
            for (int32_t n : test::Widths(0)) {
                const size_t count = static_cast<size_t>(n);
                // Samples and luma at every alignment their type allows.
                const size_t shift = (static_cast<size_t>(n) * 7) % 32;
                GuardedBytes got_samples(count * rc.bytes, shift / rc.bytes * rc.bytes, rng);
                GuardedBytes got_luma(2 * count, shift & ~size_t{1}, rng);
                GuardedBytes want_samples = got_samples, want_luma = got_luma;
                std::vector<int16_t> warped(count), original(count);
                FillChanges(&warped, &original, rng);
                const auto row = [&](GuardedBytes& samples, GuardedBytes& luma) {
                    return Row{samples.Data(), reinterpret_cast<int16_t*>(luma.Data()),
                               warped.data(), original.data(), n};
                };
                const uint64_t want = rc.run(plain, row(want_samples, want_luma));
                const uint64_t got = rc.run(k, row(got_samples, got_luma));
                ASSERT_TRUE(SameBlock(want_samples, got_samples)) << rc.name << ", n " << n;
                ASSERT_TRUE(SameBlock(want_luma, got_luma)) << rc.name << ", n " << n;
                ASSERT_EQ(want, got) << rc.name << ", n " << n;
            }
        }
    });
}

// Every buffer of the row on its own pages, flush against the faulting page after it or before
// it: any access outside the row faults.
TEST_F(SampleMapVsPlain, RowsFlushAgainstFaultingPages) {
    Kernels plain;
    FillKernels(&plain, 0);
    const std::vector<RowCase> cases = RowCases();
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 72; ++n)
        lengths.push_back(n);
    lengths.push_back(1920);
    lengths.push_back(1921);
    ForEachLevel([&](const Kernels& k) {
        std::mt19937 rng(7);
        for (const RowCase& rc : cases) {
            for (int32_t n : lengths) {
                for (bool back : {false, true}) {
                    const size_t count = static_cast<size_t>(n), bytes = count * rc.bytes;
                    std::vector<uint8_t> samples(bytes);
                    for (uint8_t& b : samples)
                        b = static_cast<uint8_t>(rng());
                    std::vector<int16_t> warped(count), original(count), luma(count);
                    FillChanges(&warped, &original, rng);
                    Fenced samples_mem(bytes), luma_mem(2 * count), warped_mem(2 * count),
                        original_mem(2 * count);
                    const auto place = [&](Fenced& mem, size_t size) {
                        return back ? mem.Back<uint8_t>(size) : mem.Front<uint8_t>();
                    };
                    uint8_t* fenced_samples = place(samples_mem, bytes);
                    int16_t* fenced_luma = reinterpret_cast<int16_t*>(place(luma_mem, 2 * count));
                    int16_t* fenced_warped =
                        reinterpret_cast<int16_t*>(place(warped_mem, 2 * count));
                    int16_t* fenced_original =
                        reinterpret_cast<int16_t*>(place(original_mem, 2 * count));
                    if (n > 0) {
                        std::memcpy(fenced_samples, samples.data(), bytes);
                        std::memcpy(fenced_warped, warped.data(), 2 * count);
                        std::memcpy(fenced_original, original.data(), 2 * count);
                    }
                    const uint64_t want = rc.run(
                        plain, Row{samples.data(), luma.data(), warped.data(), original.data(), n});
                    const uint64_t got = rc.run(
                        k, Row{fenced_samples, fenced_luma, fenced_warped, fenced_original, n});
                    const std::string what =
                        rc.name + ", n " + std::to_string(n) + (back ? ", back" : ", front");
                    ASSERT_EQ(want, got) << what;
                    if (n == 0) continue;
                    ASSERT_EQ(0, std::memcmp(samples.data(), fenced_samples, bytes)) << what;
                    if (rc.writes_luma) {
                        ASSERT_EQ(0, std::memcmp(luma.data(), fenced_luma, 2 * count)) << what;
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace zz
