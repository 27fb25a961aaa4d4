// Benchmark frames: the first frame of each of the four contents of scripts/bench-contents.sh, as
// ffmpeg made it at a video size (scripts/bench.sh puts them in ZZ_BENCH_FRAMES): its luma plane
// as the command reads it, and the editor's YC pixels of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/sample_map.h"
#include "support/embedded_host.h"

namespace zz::bench {

enum class Content { kTestsrc2, kPan, kPhoto, kPan10 };

const char* ContentName(Content content);

struct BenchFrame {
    int32_t bits = 8;              // of the samples: 8, or 10 for pan10
    std::vector<uint8_t> luma8;    // the luma plane of an 8-bit frame, width x height
    std::vector<uint16_t> luma16;  // that of a 10-bit one
    LumaScale scale;               // limited range, as the command maps it
    HostImage image;               // the editor's pixels: y mapped as the command does, chroma
                                   // from the nearest chroma sample; pitch = width
};

// Read once per content and size.
const BenchFrame& Frame(Content content, int32_t width, int32_t height);

// Where the frames are read from: ZZ_BENCH_FRAMES/CONTENT-WIDTHxHEIGHT.y4m.
std::string FramePath(Content content, int32_t width, int32_t height);

}  // namespace zz::bench
