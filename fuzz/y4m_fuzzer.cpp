// The command's YUV4MPEG2 reader on any bytes: the header line and its parameters, FRAME lines,
// frame data, truncation anywhere. Every input is read from memory and once more as the command
// meets it, from a pipe or from a regular file (through the command's own buffered descriptor
// source, after it has peeked at the first bytes to tell the format); which of the two is a fixed
// choice per input. Both readings must tell the same story, frame for frame or up to the same
// error.
//
// Each frame read then goes through the mapping to the module's pixels and back with no change
// made, with chroma or luma only (again fixed per input): the frame must come back bit for bit,
// with no change counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/byte_io.h"
#include "cli/errors.h"
#include "cli/sniff.h"
#include "cli/y4m.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"
#include "runner/planar_frame.h"

namespace zz::cli {
namespace {

// A header may announce frames of up to 16384 x 16384 at 16 bits; the reader would then set aside
// that much before it finds the data missing. Only headers with frames this small are followed
// into their frames, so that each input stays quick.
constexpr size_t kMaxFrameBytes = size_t{1} << 20;
constexpr int64_t kMaxFrames = 16;
// Inputs larger than a pipe holds would need a writer thread.
constexpr size_t kMaxPipeBytes = 60000;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "y4m fuzzer: %s\n%s\n", what, detail.c_str());
    std::abort();
}

uint64_t Hash(std::span<const uint8_t> bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// The frame's luma rows through the vector kernels of every level, against the plain ones: the
// luma they give and a pattern of changes taken back, for samples of any value the stream holds.
template <typename T, typename LumaFn, typename ApplyFn>
void CheckRows(const Y4mHeader& h, const std::vector<uint8_t>& frame, LumaFn luma, ApplyFn apply,
               LumaFn plain_luma, ApplyFn plain_apply, const LumaScale& scale) {
    const size_t w = static_cast<size_t>(h.width);
    std::vector<int16_t> want(w), got(w), warped(w);
    std::vector<T> want_px(w), got_px(w);
    for (int32_t r = 0; r < h.height && r < 8; ++r) {
        std::vector<T> row(w);
        std::memcpy(row.data(), frame.data() + r * w * sizeof(T), w * sizeof(T));
        plain_luma(want.data(), row.data(), h.width, scale);
        luma(got.data(), row.data(), h.width, scale);
        if (got != want) Fail("a vector luma row differs from the plain one", h.line);
        for (size_t c = 0; c < w; ++c)
            warped[c] = static_cast<int16_t>(want[c] + (static_cast<int32_t>(c % 9) - 4) * 1200);
        want_px = row;
        got_px = row;
        const uint64_t want_sum =
            plain_apply(want_px.data(), warped.data(), want.data(), h.width, scale);
        const uint64_t got_sum = apply(got_px.data(), warped.data(), want.data(), h.width, scale);
        if (got_px != want_px || got_sum != want_sum)
            Fail("a vector change row differs from the plain one", h.line);
    }
}

void CheckSampleRows(const Y4mHeader& h, const std::vector<uint8_t>& frame) {
    const LumaScale scale = LumaScaleOf(MakeVideoScale(h.bits, h.full_range));
    for (const zz::CpuLevel& level : zz::kCpuLevels) {
        if (!zz::ProcessorHas(level)) continue;
        zz::Kernels k;
        zz::FillKernels(&k, level.flags);
        if (h.bits > 8) {
            CheckRows<uint16_t>(h, frame, k.video_luma16, k.video_apply16, zz::VideoLuma16C,
                                zz::VideoApply16C, scale);
        } else {
            CheckRows<uint8_t>(h, frame, k.video_luma8, k.video_apply8, zz::VideoLuma8C,
                               zz::VideoApply8C, scale);
        }
    }
}

// What reading the stream gives: the header's fields, each frame's line and data, and how it
// ended.
std::string Transcript(ByteSource& source, std::string_view first_line, bool with_chroma) {
    std::string t;
    try {
        const Y4mHeader h = ReadY4mHeader(source);
        if (h.line != first_line) Fail("the header line is not kept as it came", h.line);
        if (h.width <= 0 || h.height <= 0 || h.width > kMaxFrameSide || h.height > kMaxFrameSide)
            Fail("a header with an impossible size was accepted", h.line);
        if (h.bits < 8 || h.bits > 16 || (h.planes != 1 && h.planes != 3 && h.planes != 4))
            Fail("a header with an impossible layout was accepted", h.line);
        t += std::to_string(h.width) + "x" + std::to_string(h.height) + " bits " +
             std::to_string(h.bits) + " planes " + std::to_string(h.planes) + " shift " +
             std::to_string(h.chroma_shift_x) + std::to_string(h.chroma_shift_y) +
             (h.full_range ? " full" : " limited") + "\n";
        const size_t bytes = FrameBytes(h);
        if (bytes > kMaxFrameBytes) return t + "frames too large to follow\n";
        std::string line;
        std::vector<uint8_t> data;
        for (int64_t i = 1; i <= kMaxFrames; ++i) {
            if (!ReadY4mFrame(source, h, i, line, data)) return t + "end\n";
            if (data.size() != bytes) Fail("a frame of the wrong size was returned", h.line);
            if (line.compare(0, 5, "FRAME") != 0) Fail("a frame without its FRAME line", line);
            t += line + " " + std::to_string(Hash(data)) + "\n";
            if (with_chroma) CheckSampleRows(h, data);
        }
        return t + "more\n";
    } catch (const FormatError& e) {
        return t + "error: " + e.what() + "\n";
    }
}

std::string ThroughDescriptor(int fd, std::string_view first_line, bool with_chroma) {
    FdSource source(fd, "input", true);
    // The command looks at the first bytes to tell the format before the reader starts.
    const std::span<const uint8_t> head = source.Peek(kSniffBytes);
    (void)SniffInput(head);
    return Transcript(source, first_line, with_chroma);
}

std::optional<std::string> ThroughPipe(std::span<const uint8_t> bytes, std::string_view first,
                                       bool with_chroma) {
    if (bytes.size() > kMaxPipeBytes) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("no pipe", "");
    if (!bytes.empty() &&
        write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("the pipe took less than the whole input", "");
    close(fds[1]);
    return ThroughDescriptor(fds[0], first, with_chroma);
}

std::string ThroughFile(std::span<const uint8_t> bytes, std::string_view first, bool with_chroma) {
    const int fd = memfd_create("y4m", MFD_CLOEXEC);
    if (fd < 0) Fail("no memfd", "");
    if (!bytes.empty() &&
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("the file took less than the whole input", "");
    lseek(fd, 0, SEEK_SET);
    return ThroughDescriptor(fd, first, with_chroma);
}

}  // namespace
}  // namespace zz::cli

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zz::cli;
    const std::span<const uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view first = text.substr(0, text.find('\n'));

    const uint64_t pick = Hash(bytes);
    const bool with_chroma = pick & 1;

    MemorySource memory(bytes);
    const std::string from_memory = Transcript(memory, first, with_chroma);
    if (pick & 2) {
        const std::string from_file = ThroughFile(bytes, first, with_chroma);
        if (from_file != from_memory)
            Fail("a regular file reads differently from memory", from_memory + "---\n" + from_file);
    } else if (const std::optional<std::string> from_pipe = ThroughPipe(bytes, first, with_chroma);
               from_pipe && *from_pipe != from_memory) {
        Fail("a pipe reads differently from memory", from_memory + "---\n" + *from_pipe);
    }
    return 0;
}
