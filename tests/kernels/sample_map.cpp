// The sample rows of our own hosts: video luma and photographs into the filter's luma, and the
// filter's change back into them. Their fixed-point forms are exact within reaches that depend on
// the scale, so the checks are exhaustive where they can be: every sample value of every depth
// and range (and of scales at and past those reaches), every change of luma with the clamps at
// both ends, every RGB triple; then every row length up to past two of the widest vectors and
// some long and odd ones at every alignment inside guard bytes, and rows flush against pages that
// fault.
#include <algorithm>
#include <memory>

#include "buffers.h"
#include "harness.h"
#include "pipeline/sample_map.h"

namespace zz::check {
namespace {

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

// ---- every value ----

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
void VideoLumaOfEverySample(Fn plain, Fn kernel, const std::vector<ScaleCase>& scales) {
    const std::vector<T> samples = EverySample<T>(sizeof(T));
    const int32_t n = static_cast<int32_t>(samples.size());
    std::vector<int16_t> want(samples.size()), got(samples.size());
    for (const ScaleCase& sc : scales) {
        plain(want.data(), samples.data(), n, sc.scale);
        kernel(got.data(), samples.data(), n, sc.scale);
        ASSERT_TRUE(SameRow(want.data(), got.data(), want.size())) << sc.name;
    }
}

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

template <typename T, typename Fn>
::testing::AssertionResult SameApply(Fn plain, Fn kernel, const ChangeRow<T>& row,
                                     const LumaScale& s) {
    const int32_t n = static_cast<int32_t>(row.samples.size());
    std::vector<T> want = row.samples, got = row.samples;
    const uint64_t want_sum = plain(want.data(), row.warped.data(), row.original.data(), n, s);
    const uint64_t got_sum = kernel(got.data(), row.warped.data(), row.original.data(), n, s);
    if (want_sum != got_sum)
        return ::testing::AssertionFailure()
               << "sum of changes " << got_sum << " instead of " << want_sum;
    return SameRow(want.data(), got.data(), want.size());
}

// 8-bit samples: every sample value with every dy that may leave it unclamped, and every dy with
// samples counting through all values.
void VideoApply8OfEverySampleAndChange(VideoApply8Fn plain, VideoApply8Fn kernel) {
    for (const ScaleCase& sc : With(VideoScales(8, 8), kOddApply8Scales)) {
        ChangeRow<uint8_t> row;
        const int32_t reach = Unclamped(sc.scale);
        for (int32_t dy = -reach; dy < reach; ++dy)
            for (int32_t v = 0; v < 256; ++v)
                row.Add(v + dy, dy, 0);  // the sample moves along the row as dy does
        AddEveryChange(&row, [](size_t i) { return static_cast<int32_t>(i); });
        ASSERT_TRUE(SameApply(plain, kernel, row, sc.scale)) << sc.name;
    }
}

// 16-bit samples: every sample value with each dy up to 4 either way, every dy with every sample
// value (in eight pairings), and the clamps: for every dy, samples whose sum with its change lands
// just below, on and just above 0 and max.
void VideoApply16OfEverySampleAndChange(VideoApply16Fn plain, VideoApply16Fn kernel) {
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
        ASSERT_TRUE(SameApply(plain, kernel, row, s)) << sc.name;
    }
}

// Grey (with alpha): every value. Colour (with alpha): every RGB triple, a row of 65536 for each
// red. Alpha takes noise.
void PictureLumaOfEveryPixel(PictureLuma8Fn plain, PictureLuma8Fn kernel) {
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
            plain(want.data(), px.data(), 65536, channels);
            kernel(got.data(), px.data(), 65536, channels);
            ASSERT_TRUE(SameRow(want.data(), got.data(), want.size()))
                << channels << " channels, red " << red;
        }
    }
}

// Every sample value with every change that may leave it unclamped (dy up to 4200 either way),
// each colour sample of a pixel another value; then every dy of 16 bits and past, on noise.
void PictureApplyOfEverySampleAndChange(PictureApply8Fn plain, PictureApply8Fn kernel) {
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
        std::vector<uint8_t> want = px, got = px;
        plain(want.data(), row.warped.data(), row.original.data(), n, channels);
        kernel(got.data(), row.warped.data(), row.original.data(), n, channels);
        ASSERT_TRUE(SameRow(want.data(), got.data(), want.size())) << channels << " channels";
    }
}

// ---- every length, every alignment, nothing outside the row ----

// One row: the samples (read by the luma rows, changed in place by the others), the luma written,
// and the two lumas whose difference is the change.
struct Row {
    uint8_t* samples;
    int16_t* luma;
    const int16_t* warped;
    const int16_t* original;
    int32_t n;
};

// One way to call an entry's kernel on a row: its samples' size per element, and whether it
// writes the luma (or changes the samples).
template <typename Fn>
struct RowUse {
    std::string name;
    int32_t bytes;
    bool writes_luma;
    std::function<uint64_t(Fn, const Row&)> run;
};

const LumaScale kScale8{255, 16, 219}, kScale10{1023, 64, 876};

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

// Samples and luma at every alignment their types allow, inside guard bytes: the same bytes after
// the plain row and the level's, guards included.
template <typename Fn>
void EveryLength(Fn plain, Fn kernel, const std::vector<RowUse<Fn>>& uses) {
    std::mt19937 rng(6);
    for (const RowUse<Fn>& use : uses) {
        for (int32_t n : Widths(0)) {
            const size_t count = static_cast<size_t>(n);
            const ptrdiff_t shift = (n * 7) % 32;
            Guarded<uint8_t> want_samples(n * use.bytes, 1, n * use.bytes, rng(),
                                          shift / use.bytes * use.bytes);
            Guarded<uint8_t> got_samples = want_samples;
            Guarded<int16_t> want_luma(n, 1, n, rng(), shift / 2), got_luma = want_luma;
            std::vector<int16_t> warped(count), original(count);
            FillChanges(&warped, &original, rng);
            const uint64_t want = use.run(plain, Row{want_samples.Row(0), want_luma.Row(0),
                                                     warped.data(), original.data(), n});
            const uint64_t got = use.run(kernel, Row{got_samples.Row(0), got_luma.Row(0),
                                                     warped.data(), original.data(), n});
            ASSERT_TRUE(SameContents(want_samples, got_samples)) << use.name << ", n " << n;
            ASSERT_TRUE(SameContents(want_luma, got_luma)) << use.name << ", n " << n;
            ASSERT_EQ(want, got) << use.name << ", n " << n;
        }
    }
}

// Every buffer of the row on its own pages, flush against the faulting page after it or before
// it: any access outside the row faults.
template <typename Fn>
void FlushRows(Fn plain, Fn kernel, const std::vector<RowUse<Fn>>& uses) {
    std::mt19937 rng(7);
    for (const RowUse<Fn>& use : uses) {
        for (int32_t n : FenceWidths(0)) {
            for (bool back : {false, true}) {
                const size_t count = static_cast<size_t>(n), bytes = count * use.bytes;
                std::vector<uint8_t> samples(bytes);
                for (uint8_t& b : samples)
                    b = static_cast<uint8_t>(rng());
                std::vector<int16_t> warped(count), original(count), luma(count);
                FillChanges(&warped, &original, rng);
                Fenced samples_mem(bytes), luma_mem(2 * count), warped_mem(2 * count),
                    original_mem(2 * count);
                uint8_t* fenced_samples = samples_mem.Flush<uint8_t>(back, bytes);
                int16_t* fenced_luma = luma_mem.Flush<int16_t>(back, count);
                int16_t* fenced_warped = warped_mem.Flush<int16_t>(back, count);
                int16_t* fenced_original = original_mem.Flush<int16_t>(back, count);
                if (n > 0) {
                    std::copy(samples.begin(), samples.end(), fenced_samples);
                    std::copy(warped.begin(), warped.end(), fenced_warped);
                    std::copy(original.begin(), original.end(), fenced_original);
                }
                const uint64_t want = use.run(
                    plain, Row{samples.data(), luma.data(), warped.data(), original.data(), n});
                const uint64_t got = use.run(
                    kernel, Row{fenced_samples, fenced_luma, fenced_warped, fenced_original, n});
                const std::string what =
                    use.name + ", n " + std::to_string(n) + (back ? ", back" : ", front");
                ASSERT_EQ(want, got) << what;
                if (n == 0) continue;
                ASSERT_TRUE(SameRow(samples.data(), fenced_samples, bytes)) << what;
                if (use.writes_luma) {
                    ASSERT_TRUE(SameRow(luma.data(), fenced_luma, count)) << what;
                }
            }
        }
    }
}

// The two row cases of an entry, for its ways of being called.
template <typename Fn>
std::vector<Case<Fn>> RowCases(std::vector<RowUse<Fn>> uses) {
    return {{"every_length_and_alignment",
             [uses](Fn plain, Fn kernel) { EveryLength(plain, kernel, uses); }},
            {"flush_against_faulting_pages",
             [uses](Fn plain, Fn kernel) { FlushRows(plain, kernel, uses); }}};
}

template <typename Fn>
std::vector<Case<Fn>> Cases(Case<Fn> exhaustive, std::vector<RowUse<Fn>> uses) {
    std::vector<Case<Fn>> cases = {std::move(exhaustive)};
    for (Case<Fn>& c : RowCases(std::move(uses)))
        cases.push_back(std::move(c));
    return cases;
}

std::vector<RowUse<PictureLuma8Fn>> PictureLumaUses() {
    std::vector<RowUse<PictureLuma8Fn>> uses;
    for (int32_t ch = 1; ch <= 4; ++ch)
        uses.push_back(
            {std::to_string(ch) + " channels", ch, true, [ch](PictureLuma8Fn fn, const Row& r) {
                 fn(r.luma, r.samples, r.n, ch);
                 return uint64_t{0};
             }});
    return uses;
}

std::vector<RowUse<PictureApply8Fn>> PictureApplyUses() {
    std::vector<RowUse<PictureApply8Fn>> uses;
    for (int32_t ch = 1; ch <= 4; ++ch)
        uses.push_back(
            {std::to_string(ch) + " channels", ch, false, [ch](PictureApply8Fn fn, const Row& r) {
                 fn(r.samples, r.warped, r.original, r.n, ch);
                 return uint64_t{0};
             }});
    return uses;
}

// ---- one 1080p row, for the benchmark ----

constexpr int32_t kBenchRow = 1920;

struct BenchRow {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    std::vector<int16_t> luma, warped, original;
    explicit BenchRow(int32_t bytes_per_pixel)
        : bytes(static_cast<size_t>(kBenchRow) * bytes_per_pixel),
          words(kBenchRow),
          luma(kBenchRow),
          warped(kBenchRow),
          original(kBenchRow) {
        std::mt19937 rng(12);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(16 + rng() % 220);
        for (uint16_t& w : words)
            w = static_cast<uint16_t>(64 + rng() % 876);
        // A sharpened row: most samples change a little, a few not at all.
        for (int32_t i = 0; i < kBenchRow; ++i) {
            original[i] = static_cast<int16_t>(rng() % 4097);
            warped[i] = static_cast<int16_t>(original[i] + (rng() % 5 ? int(rng() % 41) - 20 : 0));
        }
    }
};

template <typename Fn, typename Body>
std::function<Call(Fn)> BenchOf(int32_t bytes_per_pixel, Body body) {
    return [bytes_per_pixel, body](Fn fn) -> Call {
        auto row = std::make_shared<BenchRow>(bytes_per_pixel);
        return [row, fn, body] { body(fn, *row); };
    };
}

}  // namespace

std::vector<Entry> SampleMapEntries() {
    return {
        Erase(TypedEntry<VideoLuma8Fn>{
            "video_luma8", &Kernels::video_luma8,
            Cases<VideoLuma8Fn>({"every_sample_and_scale",
                                 [](VideoLuma8Fn plain, VideoLuma8Fn kernel) {
                                     VideoLumaOfEverySample<uint8_t>(
                                         plain, kernel, With(VideoScales(8, 8), kOddLumaScales));
                                 }},
                                {{"8-bit limited", 1, true,
                                  [](VideoLuma8Fn fn, const Row& r) {
                                      fn(r.luma, r.samples, r.n, kScale8);
                                      return uint64_t{0};
                                  }}}),
            "1920 samples, 8-bit",
            BenchOf<VideoLuma8Fn>(1,
                                  [](VideoLuma8Fn fn, BenchRow& row) {
                                      fn(row.luma.data(), row.bytes.data(), kBenchRow, kScale8);
                                  })}),
        Erase(TypedEntry<VideoLuma16Fn>{
            "video_luma16", &Kernels::video_luma16,
            // The 16-bit row serves every depth from 8 up; samples above max count as max.
            Cases<VideoLuma16Fn>({"every_sample_and_scale",
                                  [](VideoLuma16Fn plain, VideoLuma16Fn kernel) {
                                      VideoLumaOfEverySample<uint16_t>(
                                          plain, kernel, With(VideoScales(8, 16), kOddLumaScales));
                                  }},
                                 {{"10-bit limited", 2, true,
                                   [](VideoLuma16Fn fn, const Row& r) {
                                       fn(r.luma, reinterpret_cast<const uint16_t*>(r.samples), r.n,
                                          kScale10);
                                       return uint64_t{0};
                                   }}}),
            "1920 samples, 10-bit",
            BenchOf<VideoLuma16Fn>(2,
                                   [](VideoLuma16Fn fn, BenchRow& row) {
                                       fn(row.luma.data(), row.words.data(), kBenchRow, kScale10);
                                   })}),
        Erase(TypedEntry<VideoApply8Fn>{
            "video_apply8", &Kernels::video_apply8,
            Cases<VideoApply8Fn>(
                {"every_sample_change_and_scale", VideoApply8OfEverySampleAndChange},
                {{"8-bit limited", 1, false,
                  [](VideoApply8Fn fn, const Row& r) {
                      return fn(r.samples, r.warped, r.original, r.n, kScale8);
                  }}}),
            "1920 samples, 8-bit",
            BenchOf<VideoApply8Fn>(1,
                                   [](VideoApply8Fn fn, BenchRow& row) {
                                       fn(row.bytes.data(), row.warped.data(), row.original.data(),
                                          kBenchRow, kScale8);
                                   })}),
        Erase(TypedEntry<VideoApply16Fn>{
            "video_apply16", &Kernels::video_apply16,
            Cases<VideoApply16Fn>(
                {"every_sample_change_and_scale", VideoApply16OfEverySampleAndChange},
                {{"10-bit limited", 2, false,
                  [](VideoApply16Fn fn, const Row& r) {
                      return fn(reinterpret_cast<uint16_t*>(r.samples), r.warped, r.original, r.n,
                                kScale10);
                  }}}),
            "1920 samples, 10-bit",
            BenchOf<VideoApply16Fn>(2,
                                    [](VideoApply16Fn fn, BenchRow& row) {
                                        fn(row.words.data(), row.warped.data(), row.original.data(),
                                           kBenchRow, kScale10);
                                    })}),
        Erase(TypedEntry<PictureLuma8Fn>{
            "picture_luma8", &Kernels::picture_luma8,
            Cases<PictureLuma8Fn>({"every_pixel", PictureLumaOfEveryPixel}, PictureLumaUses()),
            "1920 RGBA pixels",
            BenchOf<PictureLuma8Fn>(4,
                                    [](PictureLuma8Fn fn, BenchRow& row) {
                                        fn(row.luma.data(), row.bytes.data(), kBenchRow, 4);
                                    })}),
        Erase(TypedEntry<PictureApply8Fn>{
            "picture_apply8", &Kernels::picture_apply8,
            Cases<PictureApply8Fn>({"every_sample_and_change", PictureApplyOfEverySampleAndChange},
                                   PictureApplyUses()),
            "1920 RGBA pixels",
            BenchOf<PictureApply8Fn>(4,
                                     [](PictureApply8Fn fn, BenchRow& row) {
                                         fn(row.bytes.data(), row.warped.data(),
                                            row.original.data(), kBenchRow, 4);
                                     })}),
    };
}

}  // namespace zz::check
