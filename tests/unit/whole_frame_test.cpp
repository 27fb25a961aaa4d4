#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "pipeline/cpu_levels.h"
#include "support/embedded_host.h"
#include "test_support.h"

namespace zz {
namespace {

uint64_t HashResult(const HostImage& image) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](uint16_t v) {
        for (int i = 0; i < 2; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    for (int32_t r = 0; r < image.height; ++r) {
        for (int32_t c = 0; c < image.width; ++c) {
            const YcPixel& p = image.at(c, r);
            add(static_cast<uint16_t>(p.y));
            add(static_cast<uint16_t>(p.cb));
            add(static_cast<uint16_t>(p.cr));
        }
    }
    return h;
}

struct Settings {
    int32_t track[kTrackCount];
    int32_t range_display;
};

uint64_t RunHashed(const HostImage& input, const Settings& s, int32_t threads,
                   int32_t* result = nullptr) {
    EmbeddedHost host(threads);
    for (int i = 0; i < kTrackCount; ++i)
        host.track[i] = s.track[i];
    host.check[kCheckRangeDisplay] = s.range_display;
    host.UpdateFilter();
    HostImage image = input;
    const int32_t r = RunFrame(host, image);
    if (result) *result = r;
    host.track[kTrackCubic] = -6;
    host.UpdateFilter();
    return HashResult(image);
}

HostImage RandomImage(std::mt19937& rng, int32_t w, int32_t h, bool full_range) {
    HostImage image(w, h, w + static_cast<int32_t>(rng() % 9));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            image.at(c, r) = full_range ? test::RandomPixel(rng) : test::PhotoLikePixel(rng, c, r);
    return image;
}

Settings RandomSettings(std::mt19937& rng, int32_t w, int32_t h) {
    auto pick = [&](int lo, int hi) {
        return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    Settings s{{pick(0, 255), pick(1, 9), pick(0, 255), pick(-50, 50), 0, 0, 0, 0}, 0};
    if (rng() % 2) {
        s.track[kTrackTop] = pick(0, (h - 4) / 2);
        s.track[kTrackBottom] = pick(0, (h - 4) / 2);
        s.track[kTrackLeft] = pick(0, (w - 4) / 2);
        s.track[kTrackRight] = pick(0, (w - 4) / 2);
    }
    return s;
}

// The same frame gives the same bits on any number of threads and at every CPU level, also
// when there are more threads than rows or columns.
TEST(WholeFrame, ThreadsAndCpuLevelsAgree) {
    std::mt19937 rng(2024);
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{4, 4},   {5, 4},   {4, 7},    {9, 6},  {17, 5},
                          {33, 11}, {70, 31}, {129, 40}, {256, 9}};
    for (int round = 0; round < 3; ++round) {
        for (const Size sz : sizes) {
            const HostImage input = RandomImage(rng, sz.w, sz.h, round == 2);
            const Settings s = RandomSettings(rng, sz.w, sz.h);
            SetCpuMask(0);
            int32_t expected_result = -1;
            const uint64_t reference = RunHashed(input, s, 1, &expected_result);
            EXPECT_EQ(expected_result, 1);
            for (const CpuLevel& level : kCpuLevels) {
                if (!ProcessorHas(level)) continue;
                SetCpuMask(level.flags);
                for (const int32_t threads : {1, 2, 3, 7, 16, sz.h + 5, sz.w + 5}) {
                    EXPECT_EQ(RunHashed(input, s, threads), reference)
                        << sz.w << "x" << sz.h << " level " << level.name << " threads " << threads
                        << " round " << round;
                }
            }
        }
    }
    SetCpuMask(~0u);
}

// A real photograph: whole-frame checksums at a few settings, so that any change of output shows.
// They are the filter's output as it stood when it was last changed on purpose. A change that is
// meant fails here with the new checksum in the message ("0x..."): look at the new pictures, put
// the checksums in, and expect the frame cases' lines (tests/cases, which the 32-bit module is
// held to) to have changed with them. Any other failure is a fault.
HostImage LoadPhoto(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << path;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
    const int32_t w = static_cast<int32_t>(png.width), h = static_cast<int32_t>(png.height);
    HostImage image(w, h, w);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const uint8_t* p = &rgb[(static_cast<size_t>(r) * w + c) * 3];
            const int64_t weighted = 299 * p[0] + 587 * p[1] + 114 * p[2];
            const int64_t y = (2 * 4096 * weighted + 255000) / (2 * 255000);
            image.at(c, r) =
                YcPixel{static_cast<int16_t>(y), static_cast<int16_t>((p[2] - p[1]) * 16),
                        static_cast<int16_t>((p[0] - p[1]) * 16)};
        }
    }
    return image;
}

TEST(WholeFrame, PhotographChecksums) {
    const HostImage photo = LoadPhoto(std::string(ZZ_SAMPLES_DIR) + "/coffee.png");
    ASSERT_EQ(photo.width, 600);
    ASSERT_EQ(photo.height, 400);
    struct Golden {
        const char* name;
        Settings settings;
        uint64_t hash;
    };
    const Golden goldens[] = {
        {"defaults", {{128, 3, 128, -6, 0, 0, 0, 0}, 0}, 0x8805298550c251f7ull},
        {"strongest", {{255, 9, 255, -50, 0, 0, 0, 0}, 0}, 0xcc9b5e07a26e5f46ull},
        {"gentle", {{64, 1, 16, 50, 0, 0, 0, 0}, 0}, 0x93f073bddc8960e6ull},
        {"margins", {{200, 4, 100, 2, 10, 20, 30, 40}, 0}, 0x4d3e4157ee8e6d48ull},
        {"range display", {{128, 3, 128, -6, 10, 20, 30, 40}, 1}, 0x1e0ba0d5348cd384ull},
    };
    for (const Golden& g : goldens) {
        const uint64_t got = RunHashed(photo, g.settings, 4);
        EXPECT_EQ(got, g.hash) << g.name << ": 0x" << std::hex << got;
    }
}

}  // namespace
}  // namespace zz
