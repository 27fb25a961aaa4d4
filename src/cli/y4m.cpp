#include "cli/y4m.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "cli/errors.h"

namespace zz::cli {

static_assert(std::endian::native == std::endian::little,
              "deep samples are little-endian words, read in place");

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";

struct ChromaFormat {
    std::string_view name;  // without the depth suffix
    int32_t shift_x;
    int32_t shift_y;
    int32_t planes;
};

// 4:2:0 in every siting; the siting only matters to whoever resamples chroma, and we never do.
constexpr ChromaFormat kChromaFormats[] = {
    {"420jpeg", 1, 1, 3}, {"420mpeg2", 1, 1, 3}, {"420paldv", 1, 1, 3},
    {"420", 1, 1, 3},     {"422", 1, 0, 3},      {"444", 0, 0, 3},
    {"411", 2, 0, 3},     {"444alpha", 0, 0, 4}, {"mono", 0, 0, 1},
};

std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 40)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    if (text.size() > 40) out += "...";
    return out;
}

bool ParseInt(std::string_view text, int32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "420p10", "mono12", "444alpha", ...: the layout and the depth. False when unknown.
bool ParseChroma(std::string_view token, Y4mHeader& header) {
    for (const ChromaFormat& format : kChromaFormats) {
        if (token.substr(0, format.name.size()) != format.name) continue;
        std::string_view rest = token.substr(format.name.size());
        int32_t bits = 8;
        if (!rest.empty()) {
            // Depth suffixes: "p10" after a subsampling, a bare number after "mono".
            if (format.name == "mono") {
                if (!ParseInt(rest, bits)) continue;
            } else {
                if (rest[0] != 'p' || format.planes == 4 || format.name.size() > 3) continue;
                if (!ParseInt(rest.substr(1), bits)) continue;
            }
            if (bits < 8 || bits > 16) continue;
        }
        header.chroma_shift_x = format.shift_x;
        header.chroma_shift_y = format.shift_y;
        header.planes = format.planes;
        header.bits = bits;
        return true;
    }
    return false;
}

// Reads up to a newline, which is not kept. False when the data ends first.
bool ReadLine(ByteSource& source, std::string& line) {
    line.clear();
    char c = 0;
    while (source.Read(&c, 1) == 1) {
        if (c == '\n') return true;
        if (line.size() == kMaxY4mLine)
            throw FormatError("a header or FRAME line longer than " + std::to_string(kMaxY4mLine) +
                              " bytes");
        line += c;
    }
    return false;
}

uint16_t Word(const uint8_t* words, size_t index) {
    uint16_t value;
    std::memcpy(&value, words + 2 * index, 2);
    return value;
}

}  // namespace

void CheckSampleRange(const Y4mHeader& header, int64_t frame_index,
                      const std::vector<uint8_t>& data) {
    // 8 bits fill their bytes, 16 their words; only the depths between leave bits unused.
    if (header.bits == 8 || header.bits == 16) return;
    const uint32_t max = (1u << header.bits) - 1;
    static const char* const kPlaneNames[4] = {"Y", "Cb", "Cr", "alpha"};
    size_t offset = 0;
    for (int32_t p = 0; p < header.planes; ++p) {
        const uint8_t* words = data.data() + offset;
        const size_t count = PlaneBytes(header, p) / 2;
        offset += PlaneBytes(header, p);
        // All the bits any sample has, in one pass the compiler turns into vector code; the
        // sample at fault is looked for only when there is one.
        uint32_t seen = 0;
        for (size_t i = 0; i < count; ++i)
            seen |= Word(words, i);
        if (seen <= max) continue;
        size_t i = 0;
        while (Word(words, i) <= max)
            ++i;
        const size_t width = static_cast<size_t>(PlaneWidth(header, p));
        throw FormatError("frame " + std::to_string(frame_index) + ": sample " +
                          std::to_string(Word(words, i)) + " in the " + kPlaneNames[p] +
                          " plane (column " + std::to_string(i % width) + ", row " +
                          std::to_string(i / width) + ") is above the " +
                          std::to_string(header.bits) + "-bit maximum of " + std::to_string(max));
    }
}

int32_t PlaneWidth(const Y4mHeader& header, int32_t plane) {
    if (plane == 1 || plane == 2)
        return (header.width + (1 << header.chroma_shift_x) - 1) >> header.chroma_shift_x;
    return header.width;
}

int32_t PlaneHeight(const Y4mHeader& header, int32_t plane) {
    if (plane == 1 || plane == 2)
        return (header.height + (1 << header.chroma_shift_y) - 1) >> header.chroma_shift_y;
    return header.height;
}

size_t SampleBytes(const Y4mHeader& header) {
    return header.bits > 8 ? 2 : 1;
}

size_t PlaneBytes(const Y4mHeader& header, int32_t plane) {
    return static_cast<size_t>(PlaneWidth(header, plane)) *
           static_cast<size_t>(PlaneHeight(header, plane)) * SampleBytes(header);
}

size_t FrameBytes(const Y4mHeader& header) {
    size_t bytes = 0;
    for (int32_t p = 0; p < header.planes; ++p)
        bytes += PlaneBytes(header, p);
    return bytes;
}

Y4mHeader ParseY4mHeader(std::string_view line) {
    if (line.substr(0, kMagic.size()) != kMagic ||
        (line.size() > kMagic.size() && line[kMagic.size()] != ' '))
        throw FormatError("not a YUV4MPEG2 stream");
    Y4mHeader header;
    header.line = std::string(line);
    bool have_width = false;
    bool have_height = false;
    bool have_chroma = false;
    std::string alternative_chroma;

    std::string_view rest = line.substr(kMagic.size());
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (token.empty()) continue;
        const std::string_view value = token.substr(1);
        switch (token[0]) {
            case 'W':
                if (!ParseInt(value, header.width) || header.width <= 0)
                    throw FormatError("bad width '" + Printable(token) + "' in the header");
                have_width = true;
                break;
            case 'H':
                if (!ParseInt(value, header.height) || header.height <= 0)
                    throw FormatError("bad height '" + Printable(token) + "' in the header");
                have_height = true;
                break;
            case 'C':
                if (!ParseChroma(value, header))
                    throw FormatError("unknown chroma format '" + Printable(token) + "'");
                have_chroma = true;
                break;
            case 'I':
                if (value.size() != 1 ||
                    std::string_view("ptbm?").find(value[0]) == std::string_view::npos)
                    throw FormatError("unknown interlacing '" + Printable(token) + "'");
                header.interlace = value[0];
                break;
            case 'F': {
                // Only checked: the header line is written back as it came.
                const size_t colon = value.find(':');
                int32_t num = 0, den = 0;
                if (colon == std::string_view::npos || !ParseInt(value.substr(0, colon), num) ||
                    !ParseInt(value.substr(colon + 1), den) || num < 0 || den < 0)
                    throw FormatError("bad frame rate '" + Printable(token) + "' in the header");
                break;
            }
            case 'X':
                if (value.substr(0, 11) == "COLORRANGE=") {
                    const std::string range = Lower(value.substr(11));
                    if (range == "full") {
                        header.full_range = true;
                    } else if (range == "limited") {
                        header.full_range = false;
                    } else {
                        throw FormatError("unknown colour range '" + Printable(token) + "'");
                    }
                } else if (value.substr(0, 6) == "YSCSS=") {
                    alternative_chroma = Lower(value.substr(6));
                }
                break;
            default:
                // A and unknown tokens pass through untouched.
                break;
        }
    }
    if (!have_width) throw FormatError("the header gives no width (W)");
    if (!have_height) throw FormatError("the header gives no height (H)");
    // Without a C token, the writer's own hint on the layout, when there is one.
    if (!have_chroma && !alternative_chroma.empty()) {
        if (!ParseChroma(alternative_chroma, header))
            throw FormatError("unknown chroma format 'XYSCSS=" + Printable(alternative_chroma) +
                              "'");
    }
    CheckSides("frame", header.width, header.height);
    return header;
}

Y4mHeader ReadY4mHeader(ByteSource& source, int64_t max_pixels) {
    std::string line;
    if (!ReadLine(source, line)) {
        if (line.empty()) throw FormatError("empty input");
        ParseY4mHeader(line);  // a header cut short may well be bad in itself
        throw FormatError("truncated: the header line has no end");
    }
    Y4mHeader header = ParseY4mHeader(line);
    CheckPixelCap("frame", header.width, header.height, max_pixels);
    return header;
}

bool ReadY4mFrame(ByteSource& source, const Y4mHeader& header, int64_t frame_index,
                  std::string& frame_line, std::vector<uint8_t>& data) {
    // The tag first: when the header's size does not match the data, pixels turn up here.
    char tag[kBareFrameLine.size()];
    const size_t got_tag = source.Read(tag, sizeof tag);
    if (got_tag == 0) return false;
    const std::string_view seen(tag, got_tag);
    const bool tag_ok =
        got_tag == sizeof tag && seen.substr(0, 5) == "FRAME" && (tag[5] == ' ' || tag[5] == '\n');
    if (!tag_ok) {
        if (kBareFrameLine.substr(0, got_tag) == seen ||
            std::string_view("FRAME ").substr(0, got_tag) == seen)
            throw FormatError("truncated: frame " + std::to_string(frame_index) +
                              " ends inside its FRAME line");
        throw FormatError("frame " + std::to_string(frame_index) +
                          ": no FRAME line where one belongs (found '" + Printable(seen) +
                          "'; the header's size does not match the data)");
    }
    frame_line = "FRAME";
    if (tag[5] == ' ') {
        std::string rest;
        if (!ReadLine(source, rest))
            throw FormatError("truncated: frame " + std::to_string(frame_index) +
                              " ends inside its FRAME line");
        frame_line += ' ';
        frame_line += rest;
    }
    const size_t bytes = FrameBytes(header);
    size_t got = 0;
    if (data.size() == bytes) {
        got = source.Read(data.data(), bytes);
    } else {
        // A new buffer grows with the data, so a header that promises huge frames costs memory
        // only once the data is really there.
        constexpr size_t kStep = size_t{16} << 20;
        data.clear();
        // Room for the first steps at once (address space only: pages are taken as the data
        // fills them), so that a frame of video sizes never grows by copying what came so far,
        // which would hold both copies for a moment.
        data.reserve(std::min(bytes, 4 * kStep));
        while (got < bytes) {
            const size_t want = std::min(kStep, bytes - got);
            data.resize(got + want);
            const size_t read = source.Read(data.data() + got, want);
            got += read;
            if (read < want) break;
        }
    }
    if (got != bytes)
        throw FormatError("truncated: frame " + std::to_string(frame_index) + " has " +
                          std::to_string(got) + " of its " + std::to_string(bytes) + " bytes");
    CheckSampleRange(header, frame_index, data);
    return true;
}

}  // namespace zz::cli
