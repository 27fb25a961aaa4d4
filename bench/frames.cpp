/*
 * Turns a Y4M file into one benchmark frame and keeps it for the rest of the process. Frame looks
 * in its cache first; on a miss it builds the path with FramePath and has ReadFrame load the file
 * whole, check the header and convert the first frame. A file that cannot be opened or has another
 * size ends in a std::runtime_error. The cache has no lock, so calls must not overlap.
 */
#include "frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace zz::bench {

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw std::runtime_error("cannot read " + path +
                                 " (scripts/bench.sh makes the frames and sets ZZ_BENCH_FRAMES)");
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    // A count of 0 ends the loop at the end of the file and on a read error alike.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// The value of the header tag that starts with `key` (" W", " C"...), or "".
std::string Tag(const std::string& header, const char* key) {
    // The space in the key ties the match to the start of a tag.
    const size_t at = header.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + std::strlen(key);
    // For the last tag find gives npos; the length is then still huge and substr stops at the end
    // of the header.
    return header.substr(from, header.find(' ', from) - from);
}

BenchFrame ReadFrame(const std::string& path, int32_t width, int32_t height) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    const auto header_end = std::find(bytes.begin(), bytes.end(), '\n');
    const std::string header(bytes.begin(), header_end);
    const std::string colour = Tag(header, " C");
    if (Tag(header, " W") != std::to_string(width) || Tag(header, " H") != std::to_string(height))
        throw std::runtime_error(path + ": not " + std::to_string(width) + " x " +
                                 std::to_string(height));
    BenchFrame frame;
    // Without a C tag the frame counts as 8-bit with half-height chroma.
    frame.bits = colour.find("p10") != std::string::npos ? 10 : 8;
    const int32_t unit = 1 << (frame.bits - 8);
    // At 10 bits unit is 4: maximum 1023, black at 64, range 876.
    frame.scale = LumaScale{(1 << frame.bits) - 1, 16 * unit, 219 * unit};
    const int32_t cw = width / 2;
    const int32_t ch = colour.rfind("422", 0) == 0 ? height : height / 2;
    const size_t bps = frame.bits > 8 ? 2 : 1;
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(cw) * ch;
    const auto frame_line = std::find(header_end + 1, bytes.end(), '\n');
    const uint8_t* planes = &*frame_line + 1;
    if (static_cast<size_t>(bytes.end() - (frame_line + 1)) < bps * (pixels + 2 * chroma))
        throw std::runtime_error(path + ": no whole frame");
    // Offsets count samples, not bytes: luma starts at 0, the chroma planes at pixels and pixels +
    // chroma. Two-byte samples are little-endian.
    auto sample = [&](size_t plane_offset, size_t i) -> int32_t {
        const uint8_t* p = planes + bps * (plane_offset + i);
        return bps == 1 ? p[0] : p[0] | p[1] << 8;
    };
    if (bps == 1) {
        frame.luma8.assign(planes, planes + pixels);
    } else {
        frame.luma16.resize(pixels);
        for (size_t i = 0; i < pixels; ++i)
            frame.luma16[i] = static_cast<uint16_t>(sample(0, i));
    }
    frame.image = HostImage(width, height, width);
    std::vector<int16_t> y(static_cast<size_t>(width));
    for (int32_t r = 0; r < height; ++r) {
        const size_t row = static_cast<size_t>(r) * width;
        if (bps == 1)
            VideoLuma8C(y.data(), frame.luma8.data() + row, width, frame.scale);
        else
            VideoLuma16C(y.data(), frame.luma16.data() + row, width, frame.scale);
        // With 1080 rows and 540 chroma rows, row 5 reads chroma row 2; with 422 each row has its
        // own.
        const size_t chroma_row = static_cast<size_t>(r * ch / height) * cw;
        for (int32_t c = 0; c < width; ++c) {
            // Chroma about +-2048, as the editor holds it.
            auto centred = [&](size_t plane) {
                // At 8 bits 240 gives 112 * 2048 / 112 = 2048; even 255 gives 2322, well within
                // int16_t.
                return static_cast<int16_t>((sample(plane, chroma_row + c / 2) - 128 * unit) *
                                            2048 / (112 * unit));
            };
            frame.image.at(c, r) = YcPixel{y[c], centred(pixels), centred(pixels + chroma)};
        }
    }
    return frame;
}

}  // namespace

// The order must follow enum Content, and the names are also part of the file names.
const char* ContentName(Content content) {
    static const char* const kNames[] = {"testsrc2", "pan", "photo", "pan10"};
    return kNames[static_cast<int>(content)];
}

std::string FramePath(Content content, int32_t width, int32_t height) {
    const char* dir = std::getenv("ZZ_BENCH_FRAMES");
    return std::string(dir != nullptr ? dir : ".") + "/" + ContentName(content) + "-" +
           std::to_string(width) + "x" + std::to_string(height) + ".y4m";
}

// The reference stays valid as entries are added, since each frame has its own allocation. If
// reading throws, the slot stays empty and the next call tries again.
const BenchFrame& Frame(Content content, int32_t width, int32_t height) {
    static std::map<std::tuple<Content, int32_t, int32_t>, std::unique_ptr<BenchFrame>> cache;
    auto& slot = cache[{content, width, height}];
    if (!slot)
        slot = std::make_unique<BenchFrame>(
            ReadFrame(FramePath(content, width, height), width, height));
    return *slot;
}

}  // namespace zz::bench
