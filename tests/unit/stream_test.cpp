// The streamed engine against the module's staged path, which stays the reference: the same
// frame of YcPixels through ProcessFrame and through StreamLoad / StreamWarp must give the same
// luma in the processed rectangle, for every size, margin, setting, processor level and number
// of bands, and on a pool of workers across frames of changing content and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "pipeline/cubic_table.h"
#include "pipeline/luma.h"
#include "pipeline/stream.h"
#include "runner/frame_streamer.h"
#include "runner/worker_pool.h"
#include "support/embedded_host.h"
#include "test_support.h"

namespace zz {
namespace {

enum class Content { kPhoto, kNoise, kEdges };

struct Case {
    const char* name;
    int32_t w, h;
    int32_t track[kTrackCount];  // depth, blur, bump, cubic, top, bottom, left, right
    Content content;
};

HostImage MakeImage(const Case& k, uint32_t seed) {
    std::mt19937 rng(seed);
    HostImage image(k.w, k.h, k.w + 3);
    for (int32_t r = 0; r < k.h; ++r) {
        for (int32_t c = 0; c < k.w; ++c) {
            switch (k.content) {
                case Content::kPhoto:
                    image.at(c, r) = test::PhotoLikePixel(rng, c, r);
                    break;
                case Content::kNoise:
                    image.at(c, r) = test::RandomPixel(rng);
                    break;
                case Content::kEdges:
                    // Hard steps every few pixels: the strongest relief there is, with
                    // displacements that reach across band borders.
                    image.at(c, r) = YcPixel{static_cast<int16_t>(((c / 5 + r / 3) & 1) * 4096),
                                             static_cast<int16_t>(c), static_cast<int16_t>(r)};
                    break;
            }
        }
    }
    return image;
}

// The staged result: ProcessFrame through the embedded host, as the editor would run it.
HostImage Staged(const HostImage& input, const int32_t* track) {
    EmbeddedHost host(3);
    std::copy(track, track + kTrackCount, host.track);
    host.UpdateFilter();
    HostImage image = input;
    EXPECT_EQ(RunFrame(host, image), 1);
    host.track[kTrackCubic] = -6;
    host.UpdateFilter();
    return image;
}

// A host of the engine over a frame of YcPixels: loads the y of the processed rectangle, and
// puts the warped rows into a copy of the frame.
struct YcStreamHost {
    const HostImage* input;
    HostImage* output;
    int32_t top, left, width;

    static void Load(void* self, const FramePlan& plan, int16_t* luma, int32_t first,
                     int32_t last) {
        const YcStreamHost& h = *static_cast<YcStreamHost*>(self);
        for (int32_t r = first; r <= last; ++r)
            ExtractLumaRowC(luma + r * plan.stride, &h.input->at(h.left, h.top + r), plan.width);
    }
    static void Store(void* self, int32_t, int32_t r, const int16_t* warped, const int16_t*) {
        YcStreamHost& h = *static_cast<YcStreamHost*>(self);
        YcPixel* row = &h.output->at(h.left, h.top + r);
        for (int32_t c = 0; c < h.width; ++c)
            row[c].y = warped[c];
    }
};

struct Streamed {
    FramePlan plan;
    WarpWeights weights;
    YcStreamHost host;
    StreamIo io;
};

void SetUpStream(Streamed& s, const HostImage& input, HostImage& output, const int32_t* track,
                 const Kernels& kernels) {
    const int32_t width = input.width - track[kTrackLeft] - track[kTrackRight];
    BuildWarpWeights(track[kTrackCubic], &s.weights);
    s.plan = PlanFor(width, input.height - track[kTrackTop] - track[kTrackBottom], StrideFor(width),
                     track, &s.weights, &kernels);
    s.host = YcStreamHost{&input, &output, track[kTrackTop], track[kTrackLeft], s.plan.width};
    s.io = StreamIo{YcStreamHost::Load, YcStreamHost::Store, &s.host};
}

// The frame streamed in n bands, one after another on this thread.
HostImage StreamInBands(const HostImage& input, const int32_t* track, const Kernels& kernels,
                        int32_t n) {
    HostImage output = input;
    Streamed s;
    SetUpStream(s, input, output, track, kernels);
    std::vector<int16_t> luma(static_cast<size_t>(s.plan.stride) * s.plan.height + 8);
    std::vector<int16_t> scratch(StreamScratchElements(s.plan) + 8);
    // 16-byte aligned, as the bump map's aligned loads want.
    int16_t* plane = luma.data() + (-reinterpret_cast<uintptr_t>(luma.data()) / 2 & 7);
    int16_t* rows = scratch.data() + (-reinterpret_cast<uintptr_t>(scratch.data()) / 2 & 7);
    for (int32_t k = 0; k < n; ++k)
        StreamLoad(s.plan, s.io, plane, k, n);
    for (int32_t k = 0; k < n; ++k)
        StreamWarp(s.plan, s.io, plane, rows, k, n);
    return output;
}

::testing::AssertionResult SameFrame(const HostImage& want, const HostImage& got) {
    for (int32_t r = 0; r < want.height; ++r) {
        for (int32_t c = 0; c < want.width; ++c) {
            if (!test::SamePixel(want.at(c, r), got.at(c, r)))
                return ::testing::AssertionFailure()
                       << "pixel (" << c << ", " << r << "): y " << got.at(c, r).y << " instead of "
                       << want.at(c, r).y;
        }
    }
    return ::testing::AssertionSuccess();
}

const Case kCases[] = {
    {"smallest", 4, 4, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kNoise},
    {"five by four", 5, 4, {255, 9, 255, -50, 0, 0, 0, 0}, Content::kEdges},
    {"four by five", 4, 5, {255, 1, 255, 50, 0, 0, 0, 0}, Content::kNoise},
    {"odd", 37, 23, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kPhoto},
    {"shorter than a band's halo", 61, 9, {255, 9, 255, -6, 0, 0, 0, 0}, Content::kEdges},
    {"one blur pass", 45, 40, {200, 1, 200, 2, 0, 0, 0, 0}, Content::kPhoto},
    {"nine blur passes", 45, 67, {255, 9, 255, -50, 0, 0, 0, 0}, Content::kEdges},
    {"strongest over edges", 130, 71, {255, 9, 255, 50, 0, 0, 0, 0}, Content::kEdges},
    {"no depth", 33, 29, {0, 3, 128, -6, 0, 0, 0, 0}, Content::kNoise},
    {"no bump", 33, 29, {128, 3, 0, -6, 0, 0, 0, 0}, Content::kPhoto},
    {"any int16", 70, 41, {255, 5, 255, -33, 0, 0, 0, 0}, Content::kNoise},
    {"top margin", 40, 50, {255, 9, 255, -6, 7, 0, 0, 0}, Content::kEdges},
    {"bottom margin", 40, 50, {255, 9, 255, -6, 0, 11, 0, 0}, Content::kEdges},
    {"left margin", 40, 50, {255, 9, 255, -6, 0, 0, 13, 0}, Content::kEdges},
    {"right margin", 40, 50, {255, 9, 255, -6, 0, 0, 0, 3}, Content::kEdges},
    {"all margins", 52, 47, {255, 4, 255, 20, 5, 9, 17, 8}, Content::kPhoto},
    {"margins leave 4 x 4", 30, 20, {128, 3, 128, -6, 10, 6, 20, 6}, Content::kNoise},
    {"wide", 1925, 12, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kPhoto},
};

TEST(StreamedFrames, MatchTheStagedPath) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const HostImage input = MakeImage(k, static_cast<uint32_t>(k.w * 131 + k.h));
        const HostImage want = Staged(input, k.track);
        test::ForEachLevel([&](const Kernels& kernels) {
            for (int32_t n : {1, 2, 3, 7, 16, k.h + 3}) {
                ASSERT_TRUE(SameFrame(want, StreamInBands(input, k.track, kernels, n)))
                    << n << " bands";
            }
        });
    }
}

// On a real pool, frame after frame on one streamer: very different contents and sizes in turn,
// so that a plane or a ring left over from the frame before would show.
TEST(StreamedFramesOnAPool, ConsecutiveFramesOfChangingContentAndSize) {
    Kernels kernels;
    FillKernels(&kernels, DetectCpuFlags());
    for (int32_t workers : {1, 4, 15}) {
        WorkerPool pool(workers);
        FrameStreamer streamer;
        const Case sequence[] = {
            {"noise", 120, 90, {255, 9, 255, -50, 0, 0, 0, 0}, Content::kNoise},
            {"photo", 120, 90, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kPhoto},
            {"edges", 120, 90, {255, 2, 255, 50, 0, 0, 0, 0}, Content::kEdges},
            {"smaller", 64, 33, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kNoise},
            {"larger", 300, 200, {200, 9, 100, 0, 3, 4, 5, 6}, Content::kPhoto},
            {"tiny", 3, 2, {128, 3, 128, -6, 0, 0, 0, 0}, Content::kNoise},
        };
        for (const Case& k : sequence) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(workers) + " workers");
            const HostImage input = MakeImage(k, 77);
            HostImage output = input;
            Streamed s;
            SetUpStream(s, input, output, k.track, kernels);
            ASSERT_TRUE(streamer.Run(pool, s.plan, s.io));
            ASSERT_TRUE(SameFrame(Staged(input, k.track), output));
        }
    }
}

}  // namespace
}  // namespace zz
