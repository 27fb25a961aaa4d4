// ProcessFrame through the embedded host, on fuzzer-chosen geometry, settings, thread count and
// samples. Each input runs twice: once on the plain per-sample kernels with one thread, once on
// the kernels of a chosen level of kCpuLevels (at most the best the processor has) with the
// chosen thread count. The two must agree bit for bit, and the plain run must agree with the slow
// model of frame_model.h.
//
// What a run must never do, whatever it is given: touch a pixel outside the w x h area of either
// image (a guard band before and after each image, and every row's slack, are checked), depend on
// anything it has not written itself (the guards, the temp image's incoming content and the fresh
// planes hold different noise in the two runs, so a read of any of them shows as a mismatch), or
// leave the FrameInfo other than as it came, apart from the exchange of the two images.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "frame_model.h"
#include "host/module_state.h"
#include "host/planes.h"
#include "pipeline/cpu_levels.h"
#include "support/embedded_host.h"

namespace zz::fuzz {
namespace {

constexpr int32_t kMaxWidth = 100;
constexpr int32_t kMaxHeight = 48;
constexpr int32_t kMaxSlack = 9;
constexpr int32_t kMaxThreads = 17;
constexpr size_t kGuardPixels = 16;

struct Case {
    int32_t width, height, pitch;
    int32_t track[kTrackCount];
    int32_t range_display;
    int32_t threads;
    size_t level;  // of the vector run: a place in kCpuLevels above the plain code
    DenseImage input;
};

// Samples the stages treat differently: the usual 0..4096 luma, flat areas, and the extremes
// where 16-bit lanes saturate or wrap.
int16_t SampleFromByte(uint8_t mode, uint8_t b0, uint8_t b1) {
    static constexpr int16_t kExtremes[] = {-32768, -32767, -4097, -1,   0,    1,     2047,  2048,
                                            4095,   4096,   4097,  8191, 8192, 16383, 32766, 32767};
    switch (mode & 3) {
        case 0:
            return static_cast<int16_t>(b0 | (b1 << 8));
        case 1:
            return static_cast<int16_t>(b0 * 16 + (b1 & 15));
        case 2:
            return static_cast<int16_t>(2048 + static_cast<int8_t>(b0) * 4);
        default:
            return kExtremes[b0 & 15];
    }
}

Case DecodeCase(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Case k{};
    k.width = in.ConsumeIntegralInRange<int32_t>(1, kMaxWidth);
    k.height = in.ConsumeIntegralInRange<int32_t>(1, kMaxHeight);
    k.pitch = k.width + in.ConsumeIntegralInRange<int32_t>(0, kMaxSlack);
    k.threads = in.ConsumeIntegralInRange<int32_t>(1, kMaxThreads);
    k.track[kTrackDepth] = in.ConsumeIntegralInRange<int32_t>(0, 255);
    k.track[kTrackBlur] = in.ConsumeIntegralInRange<int32_t>(0, 9);
    k.track[kTrackBump] = in.ConsumeIntegralInRange<int32_t>(0, 255);
    k.track[kTrackCubic] = in.ConsumeIntegralInRange<int32_t>(-50, 50);
    k.range_display = in.ConsumeBool() ? 1 : 0;
    // Margins: none, small ones that leave a rect, or anything the track bars allow.
    const uint8_t margin_mode = in.ConsumeIntegral<uint8_t>() % 3;
    for (int32_t t = kTrackTop; t <= kTrackRight; ++t) {
        const int32_t side = t <= kTrackBottom ? k.height : k.width;
        if (margin_mode == 1)
            k.track[t] = in.ConsumeIntegralInRange<int32_t>(0, side / 2);
        else if (margin_mode == 2)
            k.track[t] = in.ConsumeIntegralInRange<int32_t>(0, 256);
    }
    const uint8_t luma_mode = in.ConsumeIntegral<uint8_t>();
    const uint8_t chroma_mode = in.ConsumeIntegral<uint8_t>();
    // A level this processor lacks runs at the highest it has below it.
    k.level = in.ConsumeIntegralInRange<size_t>(1, std::size(kCpuLevels) - 1);
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    size_t next = 0;
    auto byte = [&]() -> uint8_t { return bytes.empty() ? 0 : bytes[next++ % bytes.size()]; };

    k.input.width = k.width;
    k.input.height = k.height;
    k.input.pixels.resize(static_cast<size_t>(k.width) * k.height);
    for (YcPixel& p : k.input.pixels) {
        const uint8_t y0 = byte(), y1 = byte();
        p.y = SampleFromByte(luma_mode, y0, y1);
        const uint8_t c0 = byte();
        p.cb = SampleFromByte(chroma_mode, c0, static_cast<uint8_t>(c0 * 7));
        p.cr = SampleFromByte(chroma_mode, static_cast<uint8_t>(c0 ^ 0x55), c0);
    }
    return k;
}

// Every plane comes filled with this run's noise, so that a read of a sample no stage wrote
// gives different results in the two runs.
uint32_t g_plane_noise = 0;
void* NoisyPlane(size_t bytes) {
    void* plane = ::operator new (bytes, std::align_val_t{16}, std::nothrow);
    if (plane) {
        std::minstd_rand rng(g_plane_noise++);
        auto* b = static_cast<uint8_t*>(plane);
        for (size_t i = 0; i < bytes; ++i)
            b[i] = static_cast<uint8_t>(rng());
    }
    return plane;
}

bool SameBlock(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(YcPixel)) == 0;
}

// One image inside its guards: kGuardPixels before and after, slack after every row.
struct GuardedImage {
    int32_t width, height, pitch;
    std::vector<YcPixel> block;
    std::vector<YcPixel> before;  // the whole block as it was handed to the filter

    GuardedImage(const Case& k, uint32_t noise) : width(k.width), height(k.height), pitch(k.pitch) {
        block.resize(2 * kGuardPixels + static_cast<size_t>(pitch) * height);
        std::minstd_rand rng(noise);
        for (YcPixel& p : block)
            p = YcPixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                        static_cast<int16_t>(rng())};
    }
    YcPixel* Image() { return block.data() + kGuardPixels; }
    YcPixel& at(int32_t c, int32_t r) { return Image()[static_cast<size_t>(r) * pitch + c]; }
    void Snapshot() { before = block; }

    bool InImage(size_t i) const {
        if (i < kGuardPixels) return false;
        const size_t rel = i - kGuardPixels;
        return rel < static_cast<size_t>(pitch) * height &&
               rel % pitch < static_cast<size_t>(width);
    }
    // Index of the first pixel outside the image that changed, or -1.
    long FirstTouchedGuard() const {
        for (size_t i = 0; i < block.size(); ++i)
            if (!InImage(i) && std::memcmp(&block[i], &before[i], sizeof(YcPixel)) != 0)
                return static_cast<long>(i);
        return -1;
    }
    DenseImage Dense() {
        DenseImage d{width, height, {}};
        d.pixels.reserve(static_cast<size_t>(width) * height);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                d.pixels.push_back(at(c, r));
        return d;
    }
};

struct RunResult {
    int32_t returned;
    bool exchanged;
    DenseImage result;
};

[[noreturn]] void Fail(const Case& k, const char* what, long detail = -1) {
    std::fprintf(
        stderr,
        "frame fuzzer: %s (%ld)\n  %dx%d pitch %d, threads %d, %s kernels, depth %d blur %d "
        "bump %d "
        "cubic %d, margins %d %d %d %d, range display %d\n",
        what, detail, k.width, k.height, k.pitch, k.threads, kCpuLevels[k.level].name,
        k.track[kTrackDepth], k.track[kTrackBlur], k.track[kTrackBump], k.track[kTrackCubic],
        k.track[kTrackTop], k.track[kTrackBottom], k.track[kTrackLeft], k.track[kTrackRight],
        k.range_display);
    std::abort();
}

EmbeddedHost& HostFor(int32_t threads) {
    // Starting threads is slow next to a small frame: one host per thread count, kept.
    static std::array<std::unique_ptr<EmbeddedHost>, kMaxThreads + 1> hosts;
    auto& host = hosts[static_cast<size_t>(threads)];
    if (!host) host = std::make_unique<EmbeddedHost>(threads);
    return *host;
}

RunResult Run(const Case& k, uint32_t cpu_mask, int32_t threads, uint32_t noise) {
    SetCpuMask(cpu_mask);
    EmbeddedHost& host = HostFor(threads);
    std::memcpy(host.track, k.track, sizeof host.track);
    host.check[kCheckRangeDisplay] = k.range_display;
    host.UpdateFilter();

    GuardedImage edit(k, noise), temp(k, noise + 1);
    for (int32_t r = 0; r < k.height; ++r)
        for (int32_t c = 0; c < k.width; ++c)
            edit.at(c, r) = k.input.at(c, r);
    edit.Snapshot();
    temp.Snapshot();

    FrameInfo info{};
    info.flags = 0x1234;
    info.edit = edit.Image();
    info.temp = temp.Image();
    info.width = k.width;
    info.height = k.height;
    info.pitch = k.pitch;
    g_plane_noise = noise;
    SetPlaneAllocatorForTesting(NoisyPlane);
    const int32_t returned = host.ProcessFrame(info);
    SetPlaneAllocatorForTesting(nullptr);

    if (info.flags != 0x1234 || info.width != k.width || info.height != k.height ||
        info.pitch != k.pitch)
        Fail(k, "FrameInfo not restored");
    const bool exchanged = info.edit == temp.Image() && info.temp == edit.Image();
    if (!exchanged && !(info.edit == edit.Image() && info.temp == temp.Image()))
        Fail(k, "FrameInfo image pointers are neither as they came nor exchanged");
    if (const long i = edit.FirstTouchedGuard(); i >= 0) Fail(k, "edit image guard written", i);
    if (const long i = temp.FirstTouchedGuard(); i >= 0) Fail(k, "temp image guard written", i);
    if (returned == 0) {
        if (exchanged) Fail(k, "images exchanged on a refused frame");
        if (!SameBlock(edit.block, edit.before)) Fail(k, "edit image written on a refused frame");
        if (!SameBlock(temp.block, temp.before)) Fail(k, "temp image written on a refused frame");
    }
    return RunResult{returned, exchanged, exchanged ? temp.Dense() : edit.Dense()};
}

long FirstDifference(const DenseImage& a, const DenseImage& b) {
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], sizeof(YcPixel)) != 0)
            return static_cast<long>(i);
    return -1;
}

}  // namespace
}  // namespace zz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zz;
    using namespace zz::fuzz;
    const Case k = DecodeCase(data, size);
    const ModelResult model = ModelFrame(k.input, k.track, k.range_display);

    const RunResult plain = Run(k, 0, 1, 1000);
    const RunResult vector = Run(k, kCpuLevels[k.level].flags, k.threads, 2000);
    SetCpuMask(~0u);

    if (plain.returned != model.returned) Fail(k, "plain path: wrong return value", plain.returned);
    if (plain.returned == 1 && k.range_display == 0 && model.content_defined && !plain.exchanged)
        Fail(k, "plain path: result not handed over in the temp image");
    if (k.range_display != 0 && plain.exchanged) Fail(k, "range display exchanged the images");
    if (model.content_defined) {
        if (const long i = FirstDifference(plain.result, model.image); i >= 0)
            Fail(k, "plain path differs from the model at pixel", i);
    }
    if (vector.returned != plain.returned)
        Fail(k, "vector path: other return value", vector.returned);
    if (vector.exchanged != plain.exchanged) Fail(k, "vector path: other image handed over");
    if (const long i = FirstDifference(vector.result, plain.result); i >= 0)
        Fail(k, "vector path differs from the plain path at pixel", i);
    return 0;
}
