#include "frames.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace zz::bench {

namespace {

struct Rgb {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 3 bytes a pixel
};

Rgb ReadPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + png.message);
    png.format = PNG_FORMAT_RGB;
    Rgb rgb;
    rgb.width = static_cast<int32_t>(png.width);
    rgb.height = static_cast<int32_t>(png.height);
    rgb.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path + ": " + png.message);
    return rgb;
}

// Full-range BT.601 into the host's scale: y 0..4096 for black..white, chroma about +-2048.
YcPixel ToYc(double r, double g, double b) {
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double k = 4096.0 / 255.0;
    return YcPixel{static_cast<int16_t>(std::lround(y * k)),
                   static_cast<int16_t>(std::lround((b - y) * 0.564 * k)),
                   static_cast<int16_t>(std::lround((r - y) * 0.713 * k))};
}

// Bilinear scaling to the frame size (the aspect ratio is not kept: what matters is a real
// picture's mix of smooth areas and detail at video resolution).
HostImage ScaledPhoto(int32_t w, int32_t h) {
    const Rgb src = ReadPng(PhotoPath());
    HostImage image(w, h, w);
    for (int32_t r = 0; r < h; ++r) {
        const double sy = (r + 0.5) * src.height / h - 0.5;
        const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(sy)), 0, src.height - 1);
        const int32_t y1 = std::min(y0 + 1, src.height - 1);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int32_t c = 0; c < w; ++c) {
            const double sx = (c + 0.5) * src.width / w - 0.5;
            const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(sx)), 0, src.width - 1);
            const int32_t x1 = std::min(x0 + 1, src.width - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            double v[3];
            for (int k = 0; k < 3; ++k) {
                auto at = [&](int32_t x, int32_t y) {
                    return static_cast<double>(
                        src.pixels[(static_cast<size_t>(y) * src.width + x) * 3 + k]);
                };
                const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
                const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
                v[k] = top * (1 - fy) + bottom * fy;
            }
            image.at(c, r) = ToYc(v[0], v[1], v[2]);
        }
    }
    return image;
}

// Hard-edged rectangles and discs of random grey levels on a ramp, with noise on top: the relief
// is steep and varied everywhere, so the warp's windows move about as much as they ever do.
HostImage Edges(int32_t w, int32_t h) {
    HostImage image(w, h, w);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(0, 4096);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<int16_t> y(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            y[static_cast<size_t>(r) * w + c] = static_cast<int16_t>(c * 4096 / w);
    const int32_t shapes = w * h / 4000;
    for (int32_t s = 0; s < shapes; ++s) {
        std::uniform_int_distribution<int> cx(0, w - 1), cy(0, h - 1), size(4, w / 12);
        const int32_t x = cx(rng), yy = cy(rng), a = size(rng), b = size(rng);
        const int16_t v = static_cast<int16_t>(level(rng));
        const bool disc = s & 1;
        for (int32_t r = std::max(0, yy - b); r < std::min(h, yy + b); ++r) {
            for (int32_t c = std::max(0, x - a); c < std::min(w, x + a); ++c) {
                const double dx = static_cast<double>(c - x) / a,
                             dy = static_cast<double>(r - yy) / b;
                if (!disc || dx * dx + dy * dy <= 1.0) y[static_cast<size_t>(r) * w + c] = v;
            }
        }
    }
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const double l = y[static_cast<size_t>(r) * w + c] + noise(rng);
            image.at(c, r) = YcPixel{static_cast<int16_t>(std::clamp(std::lround(l), -200l, 4300l)),
                                     static_cast<int16_t>((c - w / 2) * 2048 / w),
                                     static_cast<int16_t>((r - h / 2) * 2048 / h)};
        }
    }
    return image;
}

}  // namespace

const char* ContentName(Content content) {
    return content == Content::kPhoto ? "photo" : "edges";
}

std::string PhotoPath() {
    if (const char* env = std::getenv("ZZ_BENCH_PHOTO")) return env;
    return ZZ_BENCH_PHOTO;
}

const HostImage& Frame(Content content, int32_t width, int32_t height) {
    static std::map<std::tuple<Content, int32_t, int32_t>, std::unique_ptr<HostImage>> cache;
    auto& slot = cache[{content, width, height}];
    if (!slot) {
        slot = std::make_unique<HostImage>(content == Content::kPhoto ? ScaledPhoto(width, height)
                                                                      : Edges(width, height));
    }
    return *slot;
}

}  // namespace zz::bench
