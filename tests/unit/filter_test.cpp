// The filter record our own hosts share: the memory it keeps follows the current frames, its
// workers live from the first frame to its end, pictures and settings it cannot take leave the
// picture as it came, and records running at once on several threads do not meet.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runner/filter.h"
#include "runner/kept_memory.h"
#include "runner/shared_workers.h"
#include "runner/worker_pool.h"

namespace zz {
namespace {

constexpr int32_t kGiveBack = KeptMemory::kFramesBeforeGivingBack;

// An RGBA picture with edges and noise, for the filter to change everywhere.
std::vector<uint8_t> MakeRgba(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            uint8_t* px = &p[(static_cast<size_t>(r) * w + c) * 4];
            const int edge = ((c / 6 + r / 4) & 1) * 180;
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<uint8_t>(edge + static_cast<int>(rng() % 60));
            px[3] = static_cast<uint8_t>(rng());
        }
    }
    return p;
}

// KeptMemory alone: what it holds, and whether it took a new block, after each need in turn.
TEST(KeptMemory, FollowsTheNeedWithoutReallocatingAtASteadySize) {
    struct Step {
        const char* what;
        size_t need;
        int32_t frames;
        bool takes_a_block;  // during these frames
        size_t held;         // after them
    };
    const Step steps[] = {
        {"the first frame takes its memory", 1000, 1, true, 1000},
        {"a steady size takes nothing more", 1000, 50, false, 1000},
        {"a smaller need keeps the block", 600, 50, false, 1000},
        {"half of the block or more is kept for good", 500, 50, false, 1000},
        {"a larger need takes its own size at once", 5000, 1, true, 5000},
        {"a far smaller one keeps it for a few frames", 100, kGiveBack - 1, false, 5000},
        {"then gives it back for the current size", 100, 1, true, 100},
        {"and stays there", 100, 50, false, 100},
        {"a frame that needs nothing counts like a smaller one", 0, kGiveBack, false, 0},
        {"after nothing, the need comes back", 100, 1, true, 100},
    };
    KeptMemory memory;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = memory.blocks_taken();
        for (int32_t i = 0; i < step.frames; ++i) {
            void* p = memory.Reserve(step.need);
            if (step.need > 0) {
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
                // The whole need is writable (AddressSanitizer sees any shortfall).
                std::memset(p, 0x5A, step.need);
            }
        }
        EXPECT_EQ(memory.blocks_taken() > before, step.takes_a_block);
        EXPECT_EQ(memory.bytes(), step.held);
    }
    // Sizes that alternate within a factor of two, a frame each, never reallocate.
    const uint64_t before = memory.blocks_taken();
    for (int32_t i = 0; i < 100; ++i)
        memory.Reserve(i % 2 ? 100 : 60);
    EXPECT_EQ(memory.blocks_taken(), before);
}

// A host that copies its picture into the record's memory (as the AviUtl2 plugin does) and
// filters it there: one frame of w x h.
FilterOutcome CopyAndFilter(Filter& filter, int32_t w, int32_t h) {
    static std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> sources;
    std::vector<uint8_t>& source = sources[{w, h}];
    if (source.empty()) source = MakeRgba(w, h, static_cast<uint32_t>(w * 7 + h));
    void* image = filter.PictureMemory(source.size());
    if (image == nullptr) return FilterOutcome::kOutOfMemory;
    std::memcpy(image, source.data(), source.size());
    Picture picture{image, w, h, 4, 8};
    return filter.Run(picture);
}

// What a record keeps after one frame of this size, from nothing.
size_t NeedOf(int32_t w, int32_t h, bool range_display) {
    Filter fresh(FilterOptions{3});
    fresh.settings.range_display = range_display;
    EXPECT_EQ(CopyAndFilter(fresh, w, h), FilterOutcome::kFiltered);
    return fresh.kept_bytes();
}

// The whole record, as an editing session drives it: one huge object, then small ones, in the
// AviUtl2 plugin kept the memory of the largest frame for the session.
TEST(Filter, KeptMemoryFollowsTheCurrentFrames) {
    struct Phase {
        const char* what;
        int32_t w, h;
        int32_t frames;
        bool range_display;
        bool takes_memory;       // during these frames
        int32_t kept_w, kept_h;  // what it keeps after them is the need of this size
        bool kept_range_display = false;
    };
    const Phase phases[] = {
        {"the first frame takes its memory", 320, 240, 1, false, true, 320, 240},
        {"a steady size takes nothing more", 320, 240, 10, false, false, 320, 240},
        {"a larger frame takes its own at once", 1280, 720, 1, false, true, 1280, 720},
        {"a little smaller ones keep it", 1000, 700, 10, false, false, 1280, 720},
        {"far smaller ones keep it a few frames", 64, 48, kGiveBack - 1, false, false, 1280, 720},
        {"then give it back", 64, 48, 1, false, true, 64, 48},
        {"and stay there", 64, 48, 10, false, false, 64, 48},
        {"range display keeps only the picture", 64, 48, kGiveBack, true, false, 64, 48, true},
        {"filtering again takes the planes", 64, 48, 1, false, true, 64, 48},
    };
    Filter filter(FilterOptions{3});
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        filter.settings.range_display = phase.range_display;
        const uint64_t before = filter.blocks_taken();
        for (int32_t i = 0; i < phase.frames; ++i)
            ASSERT_EQ(CopyAndFilter(filter, phase.w, phase.h), FilterOutcome::kFiltered);
        EXPECT_EQ(filter.blocks_taken() > before, phase.takes_memory);
        EXPECT_EQ(filter.kept_bytes(),
                  NeedOf(phase.kept_w, phase.kept_h, phase.kept_range_display));
    }
}

int32_t ThreadsOfThisProcess() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int32_t n = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

// The count once it has stopped changing: a thread that was joined a moment ago (the previous
// test's workers) can stay listed a little longer, above all under an emulator.
int32_t SettledThreadCount() {
    int32_t last = ThreadsOfThisProcess();
    for (int32_t same = 0, tries = 0; same < 3 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int32_t now = ThreadsOfThisProcess();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// A frei0r host constructs instances it may never run (GStreamer makes one of every plugin it
// finds): no thread before the first frame, and none left after the record.
TEST(Filter, WorkersStartWithTheFirstFrameAndEndWithTheRecord) {
    const int32_t before = SettledThreadCount();
    ASSERT_GT(before, 0);
    {
        Filter filter(FilterOptions{5});
        EXPECT_EQ(SettledThreadCount(), before);
        EXPECT_EQ(filter.kept_bytes(), 0u);
        ASSERT_EQ(CopyAndFilter(filter, 40, 30), FilterOutcome::kFiltered);
        EXPECT_EQ(SettledThreadCount(), before + 4);  // the caller is the fifth
    }
    EXPECT_EQ(SettledThreadCount(), before);
}

// Whatever a host writes into the settings (a frei0r host passes its doubles unchecked), the
// record filters with each held to its range, and never outside the picture.
TEST(Filter, SettingsOutOfRangeAreHeldToTheirRanges) {
    struct Case {
        const char* what;
        int32_t given[kTrackCount];  // depth, blur, bump, cubic, top, bottom, left, right
        int32_t held[kTrackCount];
    };
    const Case cases[] = {
        {"negative margins", {128, 3, 128, -6, -5, -1, -300, -2}, {128, 3, 128, -6, 0, 0, 0, 0}},
        {"margins beyond 256",
         {128, 3, 128, -6, 300, 9, 1000, 257},
         {128, 3, 128, -6, 256, 9, 256, 256}},
        {"no blur", {128, 0, 128, -6, 0, 0, 0, 0}, {128, 1, 128, -6, 0, 0, 0, 0}},
        {"blur beyond 9", {128, 100, 128, -6, 0, 0, 0, 0}, {128, 9, 128, -6, 0, 0, 0, 0}},
        {"depth and bump beyond 255",
         {999, 3, 4000, -6, 0, 0, 0, 0},
         {255, 3, 255, -6, 0, 0, 0, 0}},
        {"negative depth and bump", {-7, 3, -1, -6, 0, 0, 0, 0}, {0, 3, 0, -6, 0, 0, 0, 0}},
        {"cubic beyond 50", {128, 3, 128, 1000, 0, 0, 0, 0}, {128, 3, 128, 50, 0, 0, 0, 0}},
        {"cubic below -50", {128, 3, 128, -51, 0, 0, 0, 0}, {128, 3, 128, -50, 0, 0, 0, 0}},
    };
    const int32_t w = 600, h = 530;
    const std::vector<uint8_t> source = MakeRgba(w, h, 5);
    Filter given(FilterOptions{4});
    Filter held(FilterOptions{4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(c.given, c.given + kTrackCount, given.settings.track);
        std::copy(c.held, c.held + kTrackCount, held.settings.track);
        std::vector<uint8_t> a = source, b = source;
        Picture pa{a.data(), w, h, 4, 8}, pb{b.data(), w, h, 4, 8};
        ASSERT_EQ(given.Run(pa), FilterOutcome::kFiltered);
        ASSERT_EQ(held.Run(pb), FilterOutcome::kFiltered);
        EXPECT_TRUE(a == b);
        if (c.held[kTrackDepth] > 0 && c.held[kTrackBump] > 0) {
            EXPECT_FALSE(a == source);
        }
    }
}

// A picture the record cannot take is refused with the reason, and left as it came.
TEST(Filter, RefusedPicturesAndFramesStayAsTheyCame) {
    std::vector<uint8_t> bytes(size_t{kMaxFrameSide + 1} * 4 * 2, 0x77);
    const std::vector<uint8_t> pristine = bytes;
    struct Case {
        const char* what;
        Picture picture;
        int32_t top_margin;
        FilterOutcome outcome;
    };
    void* p = bytes.data();
    const Case cases[] = {
        {"no width", {p, 0, 8, 4, 8}, 0, FilterOutcome::kUnsupported},
        {"negative height", {p, 8, -3, 4, 8}, 0, FilterOutcome::kUnsupported},
        {"wider than the largest side",
         {p, kMaxFrameSide + 1, 1, 4, 8},
         0,
         FilterOutcome::kUnsupported},
        {"five channels", {p, 8, 8, 5, 8}, 0, FilterOutcome::kUnsupported},
        {"twelve bits", {p, 8, 8, 3, 12}, 0, FilterOutcome::kUnsupported},
        {"no samples", {nullptr, 8, 8, 4, 8}, 0, FilterOutcome::kUnsupported},
        {"margins leave less than 4 x 4", {p, 8, 8, 4, 8}, 5, FilterOutcome::kMarginsTooLarge},
    };
    Filter filter(FilterOptions{2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filter.settings.track[kTrackTop] = c.top_margin;
        Picture picture = c.picture;
        EXPECT_EQ(filter.Run(picture), c.outcome);
        EXPECT_TRUE(bytes == pristine);
    }
    filter.settings.track[kTrackTop] = 0;
    struct FrameCase {
        const char* what;
        int32_t bits;
        bool cb, cr;
        int32_t shift;
    };
    const FrameCase frames[] = {
        {"seven bits", 7, true, true, 1},
        {"seventeen bits", 17, true, true, 1},
        {"cb without cr", 8, true, false, 1},
        {"a chroma shift past any layout", 8, true, true, 31},
    };
    for (const FrameCase& c : frames) {
        SCOPED_TRACE(c.what);
        PlanarFrame frame;
        frame.luma = bytes.data();
        frame.width = frame.height = 16;
        frame.bits = c.bits;
        frame.cb = c.cb ? bytes.data() + 512 : nullptr;
        frame.cr = c.cr ? bytes.data() + 640 : nullptr;
        frame.chroma_width = frame.chroma_height = 8;
        frame.chroma_shift_x = frame.chroma_shift_y = c.shift;
        EXPECT_EQ(filter.Run(frame), FilterOutcome::kUnsupported);
        EXPECT_TRUE(bytes == pristine);
    }
    EXPECT_EQ(filter.kept_bytes(), 0u);
}

// Several records at once, each on a thread of its own (frei0r instances rendered in parallel,
// as MLT does), each with its own sizes and settings: every frame as one record alone gives it,
// whether each record has workers of its own or they all share one pool (and most frames then
// run on their callers alone).
TEST(Filter, RecordsRunningAtOnceDoNotMeet) {
    struct Job {
        int32_t w, h;
        int32_t depth, cubic, left;
        bool range_display;
    };
    const Job jobs[] = {
        {97, 61, 255, -50, 0, false}, {64, 64, 128, -6, 3, false},    {200, 33, 40, 50, 0, false},
        {31, 90, 255, 7, 10, true},   {150, 120, 180, -20, 0, false},
    };
    constexpr int32_t kRecords = 4;
    constexpr int32_t kFrames = 12;
    auto run = [&](Filter& filter, int32_t record, int32_t frame) {
        const Job& j = jobs[static_cast<size_t>(record + frame) % std::size(jobs)];
        filter.settings.track[kTrackDepth] = j.depth;
        filter.settings.track[kTrackCubic] = j.cubic;
        filter.settings.track[kTrackLeft] = j.left;
        filter.settings.range_display = j.range_display;
        std::vector<uint8_t> p = MakeRgba(j.w, j.h, static_cast<uint32_t>(record * 100 + frame));
        Picture picture{p.data(), j.w, j.h, 4, 8};
        EXPECT_EQ(filter.Run(picture), FilterOutcome::kFiltered);
        return p;
    };
    std::vector<std::vector<std::vector<uint8_t>>> alone(kRecords);
    {
        Filter filter(FilterOptions{1});
        for (int32_t r = 0; r < kRecords; ++r)
            for (int32_t f = 0; f < kFrames; ++f)
                alone[r].push_back(run(filter, r, f));
    }
    SharedWorkers shared(3);
    for (SharedWorkers* workers : {static_cast<SharedWorkers*>(nullptr), &shared}) {
        SCOPED_TRACE(workers == nullptr ? "workers of their own" : "shared workers");
        std::vector<std::vector<std::vector<uint8_t>>> together(kRecords);
        std::vector<std::thread> threads;
        for (int32_t r = 0; r < kRecords; ++r) {
            threads.emplace_back([&, r] {
                Filter filter(FilterOptions{3, ~0u, workers});
                for (int32_t f = 0; f < kFrames; ++f)
                    together[r].push_back(run(filter, r, f));
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int32_t r = 0; r < kRecords; ++r)
            for (int32_t f = 0; f < kFrames; ++f)
                EXPECT_TRUE(together[r][f] == alone[r][f]) << "record " << r << ", frame " << f;
    }
}

// Shared workers go to one frame at a time, start with the first frame that takes them, and end
// when nobody holds them; records that share them start no thread of their own.
TEST(SharedWorkers, OneFrameAtATimeStartedLazilyEndedOnRequest) {
    const int32_t before = ThreadsOfThisProcess();
    SharedWorkers shared(4);
    Filter a(FilterOptions{0, ~0u, &shared}), b(FilterOptions{0, ~0u, &shared});
    EXPECT_FALSE(shared.started());
    EXPECT_EQ(a.Workers(), nullptr);  // no pool of its own
    ASSERT_EQ(CopyAndFilter(a, 40, 30), FilterOutcome::kFiltered);
    ASSERT_EQ(CopyAndFilter(b, 50, 20), FilterOutcome::kFiltered);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 3);  // one pool of 4, the caller included

    WorkerPool* held = shared.TryTake();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(shared.TryTake(), nullptr);
    EXPECT_FALSE(shared.Stop());
    // Meanwhile a frame runs on its caller alone, with the same result.
    std::vector<uint8_t> source = MakeRgba(40, 30, 77), p = source, q = source;
    Picture pp{p.data(), 40, 30, 4, 8}, pq{q.data(), 40, 30, 4, 8};
    ASSERT_EQ(a.Run(pp), FilterOutcome::kFiltered);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
    shared.Give();
    ASSERT_EQ(b.Run(pq), FilterOutcome::kFiltered);
    EXPECT_TRUE(p == q);

    EXPECT_TRUE(shared.Stop());
    EXPECT_FALSE(shared.started());
    EXPECT_EQ(SettledThreadCount(), before);
    ASSERT_EQ(CopyAndFilter(a, 40, 30), FilterOutcome::kFiltered);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
}

// From a source into another buffer (frei0r's separate input and output): the output is what
// the picture filtered in place becomes, whatever the outcome, and the source stays as it was.
TEST(Filter, FromASourceIntoAnotherBufferAsInPlace) {
    struct Case {
        const char* what;
        int32_t w, h, channels, bits;
        int32_t margins[4];  // top, bottom, left, right
        bool range_display;
        FilterOutcome outcome;
    };
    const Case cases[] = {
        {"RGBA", 301, 97, 4, 8, {0, 0, 0, 0}, false, FilterOutcome::kFiltered},
        {"margins on every side", 120, 80, 4, 8, {7, 30, 2, 41}, false, FilterOutcome::kFiltered},
        {"16-bit grey and alpha", 64, 40, 2, 16, {3, 0, 0, 1}, false, FilterOutcome::kFiltered},
        {"range display in margins", 90, 50, 4, 8, {5, 5, 5, 5}, true, FilterOutcome::kFiltered},
        {"under 4 x 4", 3, 2, 4, 8, {0, 0, 0, 0}, false, FilterOutcome::kFiltered},
        {"margins too large", 30, 20, 4, 8, {9, 8, 0, 0}, false, FilterOutcome::kMarginsTooLarge},
        {"wider than the largest side",
         kMaxFrameSide + 1,
         2,
         4,
         8,
         {0, 0, 0, 0},
         false,
         FilterOutcome::kUnsupported},
    };
    Filter filter(FilterOptions{3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(c.margins, c.margins + 4, filter.settings.track + kTrackTop);
        filter.settings.range_display = c.range_display;
        const size_t bytes = static_cast<size_t>(c.w) * c.h * c.channels * (c.bits / 8);
        std::mt19937 rng(static_cast<uint32_t>(c.w));
        std::vector<uint8_t> source(bytes);
        for (size_t i = 0; i < bytes; ++i)
            source[i] = static_cast<uint8_t>(((i / 37) % 2) * 200 + rng() % 40);
        const std::vector<uint8_t> pristine = source;
        std::vector<uint8_t> in_place = source, out(bytes, 0xEE);
        Picture ip{in_place.data(), c.w, c.h, c.channels, c.bits};
        Picture op{out.data(), c.w, c.h, c.channels, c.bits};
        EXPECT_EQ(filter.Run(ip), c.outcome);
        EXPECT_EQ(filter.Run(source.data(), op), c.outcome);
        EXPECT_TRUE(out == in_place);
        EXPECT_TRUE(source == pristine);
    }
}

}  // namespace
}  // namespace zz
