// Thousands of frames through one embedded host, as an editing session sends them: the geometry,
// the settings and "cubic" change all the time. Nothing a frame allocates may outlive it, so the
// heap in use is the same after the last frame as before the first; the resident size stays
// flat; and the weight table still follows "cubic" at the end.
//
// ZZ_SOAK_FRAMES sets the number of frames (default 10,000; 3,000 under AddressSanitizer, where
// LeakSanitizer checks for leaks at exit as well).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "host/module_state.h"
#include "pipeline/cpu.h"
#include "pipeline/cubic_table.h"
#include "support/embedded_host.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zz {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t kDefaultFrames = 3000;
#else
constexpr int32_t kDefaultFrames = 10000;
#endif

int32_t SoakFrames() {
    const char* env = std::getenv("ZZ_SOAK_FRAMES");
    return env && std::atoi(env) > 0 ? std::atoi(env) : kDefaultFrames;
}

// Bytes of heap in use: what the allocator has handed out and not yet been given back.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Read with plain system calls: a stream would allocate, some of it for good, and be counted.
size_t ResidentBytes() {
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long pages = 0, resident = 0;
    if (got <= 0 || std::sscanf(text, "%lu %lu", &pages, &resident) != 2) return 0;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct FramePlan {
    int32_t width, height, pitch;
    int32_t track[kTrackCount];
    int32_t range_display;
};

FramePlan RandomPlan(std::mt19937& rng) {
    auto pick = [&](int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    FramePlan f{};
    // Mostly ordinary sizes, now and then a sliver or a frame smaller than 4 x 4.
    const bool sliver = rng() % 16 == 0;
    f.width = sliver ? pick(1, 6) : pick(4, 320);
    f.height = sliver ? pick(1, 6) : pick(4, 200);
    f.pitch = f.width + pick(0, 12);
    f.track[kTrackDepth] = pick(0, 255);
    f.track[kTrackBlur] = pick(0, 9);
    f.track[kTrackBump] = pick(0, 255);
    f.track[kTrackCubic] = pick(-50, 50);
    if (rng() % 3 == 0) {
        // Margins from the track bars' whole range: many frames get refused.
        f.track[kTrackTop] = pick(0, rng() % 2 ? 256 : f.height / 2);
        f.track[kTrackBottom] = pick(0, f.height / 2);
        f.track[kTrackLeft] = pick(0, rng() % 2 ? 256 : f.width / 2);
        f.track[kTrackRight] = pick(0, f.width / 2);
    }
    f.range_display = rng() % 8 == 0;
    return f;
}

int32_t ExpectedReturn(const FramePlan& f) {
    const int32_t* t = f.track;
    const bool margins = t[kTrackTop] || t[kTrackBottom] || t[kTrackLeft] || t[kTrackRight];
    if (!margins) return 1;
    return t[kTrackTop] + t[kTrackBottom] < f.height - 3 &&
                   t[kTrackLeft] + t[kTrackRight] < f.width - 3
               ? 1
               : 0;
}

// One frame on the soak host; the result where the filter put it.
std::vector<YcPixel> RunPlan(EmbeddedHost& host, int32_t& cubic_told, const FramePlan& f,
                             uint32_t seed) {
    std::memcpy(host.track, f.track, sizeof host.track);
    host.check[kCheckRangeDisplay] = f.range_display;
    SyncCubic(host, cubic_told);
    test::GuardedFrame frame(f.width, f.height, f.pitch);
    // Blocks and ramps with a little noise: edges for the filter to work on, made cheaply.
    uint32_t noise = seed | 1;
    frame.FillA([&](int32_t c, int32_t r) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        const int32_t base = ((c / 7 + r / 5) % 3) * 1500 + (c * 13 + r * 7) % 300;
        return YcPixel{static_cast<int16_t>(base + static_cast<int32_t>(noise % 121) - 60),
                       static_cast<int16_t>(static_cast<int32_t>((noise >> 8) % 1201) - 600),
                       static_cast<int16_t>(static_cast<int32_t>((noise >> 20) % 1201) - 600)};
    });
    FrameInfo info = frame.Info();
    const int32_t result = host.ProcessFrame(info);
    EXPECT_EQ(result, ExpectedReturn(f)) << f.width << "x" << f.height;
    EXPECT_EQ(info.width, f.width);
    EXPECT_EQ(info.height, f.height);
    EXPECT_TRUE(frame.GuardsIntact()) << f.width << "x" << f.height << " pitch " << f.pitch;
    std::vector<YcPixel> out;
    out.reserve(static_cast<size_t>(f.width) * f.height);
    for (int32_t r = 0; r < f.height; ++r)
        for (int32_t c = 0; c < f.width; ++c)
            out.push_back(info.edit[static_cast<ptrdiff_t>(r) * f.pitch + c]);
    return out;
}

// Runs fn on a new thread and waits for it. Plain pthreads, so that starting the thread allocates
// nothing on this one.
template <typename Fn>
void RunOnOwnThread(Fn fn) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      (*static_cast<Fn*>(arg))();
                      return nullptr;
                  },
                  &fn),
              0);
    pthread_join(thread, nullptr);
}

TEST(Soak, ThousandsOfChangingFramesKeepMemoryFlat) {
    const int32_t frames = SoakFrames();
    EmbeddedHost host(5);
    // Every so often a frame runs again on the plain kernels and one thread, so the soak also
    // shows that thousands of frames and table rebuilds leave the results as they were.
    EmbeddedHost single(1);
    int32_t cubic_told = host.track[kTrackCubic];
    int32_t single_cubic_told = single.track[kTrackCubic];

    auto soak = [&](int32_t count, uint32_t seed) {
        std::mt19937 rng(seed);
        for (int32_t i = 0; i < count && !HasFailure(); ++i) {
            const FramePlan f = RandomPlan(rng);
            const uint32_t pixels_seed = static_cast<uint32_t>(rng());
            const std::vector<YcPixel> out = RunPlan(host, cubic_told, f, pixels_seed);
            if (i % 97 != 0) continue;
            SetCpuMask(0);
            const std::vector<YcPixel> plain = RunPlan(single, single_cubic_told, f, pixels_seed);
            SetCpuMask(~0u);
            EXPECT_EQ(std::memcmp(out.data(), plain.data(), out.size() * sizeof(YcPixel)), 0)
                << "frame " << i << ": " << f.width << "x" << f.height;
        }
    };
    // The frames run on threads of their own: the allocator's per-thread cache of small blocks
    // counts as in use until its thread ends, and would hide a small leak or fake a large one.
    // Two short runs first set up the arena those threads share, grow it to its working size and
    // leave the bookkeeping of starting a thread as it will be after the long run.
    for (uint32_t warm_up = 1; warm_up <= 2; ++warm_up)
        RunOnOwnThread([&] { soak(100, warm_up); });
    const size_t heap_before = HeapInUse();
    const size_t resident_before = ResidentBytes();
    RunOnOwnThread([&] { soak(frames, 6006); });
    const size_t heap_after = HeapInUse();
    const size_t resident_after = ResidentBytes();

    CubicEntry expected[256];
    ComputeCubicTable(host.track[kTrackCubic], expected);
    EXPECT_EQ(LastCubic, host.track[kTrackCubic]);
    EXPECT_EQ(std::memcmp(CubicTable.entry, expected, sizeof expected), 0);

    std::printf("soak: %d frames; heap in use %zu -> %zu bytes; resident %zu -> %zu KiB\n", frames,
                heap_before, heap_after, resident_before >> 10, resident_after >> 10);
    RecordProperty("frames", frames);
    RecordProperty("heap_before", static_cast<int>(heap_before));
    RecordProperty("heap_after", static_cast<int>(heap_after));
    RecordProperty("resident_kib_before", static_cast<int>(resident_before >> 10));
    RecordProperty("resident_kib_after", static_cast<int>(resident_after >> 10));
    EXPECT_EQ(heap_after, heap_before);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine holds freed memory back on purpose; natively the resident size
    // may move by about one frame's worth as the allocator trims and regrows its heap.
    EXPECT_LE(resident_after, resident_before + (size_t{4} << 20));
#endif
    host.track[kTrackCubic] = -6;
    SyncCubic(host, cubic_told);
}

}  // namespace
}  // namespace zz
