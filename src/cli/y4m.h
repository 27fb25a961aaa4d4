// YUV4MPEG2 streams: what ffmpeg reads and writes with -f yuv4mpegpipe. The header line is kept
// as it came and written back unchanged; only what the reader needs is taken out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/byte_io.h"
#include "cli/limits.h"

namespace zz::cli {

// Longest header or FRAME line we read; the format sets no limit, this only stops garbage early.
inline constexpr size_t kMaxY4mLine = 4096;

// A frame's line when it has no parameters, as ffmpeg writes every one: by it, a stream file's
// size tells how many frames the file holds.
inline constexpr std::string_view kBareFrameLine = "FRAME\n";

struct Y4mHeader {
    std::string line;  // as read, without the newline
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;            // 8 to 16; above 8, samples are 16-bit little-endian words
    int32_t chroma_shift_x = 1;  // log2 of the horizontal chroma subsampling
    int32_t chroma_shift_y = 1;
    int32_t planes = 3;  // 1: mono; 3: Y, Cb, Cr; 4: Y, Cb, Cr, alpha
    bool full_range = false;
    char interlace = '?';  // p, t, b, m or ?
};

// One plane's geometry; subsampled planes are rounded up for odd sizes.
int32_t PlaneWidth(const Y4mHeader& header, int32_t plane);
int32_t PlaneHeight(const Y4mHeader& header, int32_t plane);
size_t PlaneBytes(const Y4mHeader& header, int32_t plane);
size_t FrameBytes(const Y4mHeader& header);
size_t SampleBytes(const Y4mHeader& header);

// Parses a header line (without its newline). Throws FormatError.
Y4mHeader ParseY4mHeader(std::string_view line);

// Reads and parses the header line; frames of more than max_pixels are refused. Throws
// FormatError.
Y4mHeader ReadY4mHeader(ByteSource& source, int64_t max_pixels = kMaxPixelsEver);

// Throws FormatError, naming the frame, plane and place, for a sample above the depth's maximum
// (a stream of 9 to 15 bits keeps each sample in a 16-bit word whose top bits must be clear).
void CheckSampleRange(const Y4mHeader& header, int64_t frame_index,
                      const std::vector<uint8_t>& data);

// Reads the next frame: its FRAME line (without the newline) and its planes. Returns false at the
// clean end of the stream; throws FormatError for a truncated or malformed frame, or one with a
// sample above its depth's maximum. frame_index (from 1) only serves the messages.
bool ReadY4mFrame(ByteSource& source, const Y4mHeader& header, int64_t frame_index,
                  std::string& frame_line, std::vector<uint8_t>& data);

}  // namespace zz::cli
