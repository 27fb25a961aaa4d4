// The command's photograph decoding, its own code around libspng and TurboJPEG, on any bytes.
// A picture that decodes must be sound (its samples fit its geometry and depth), must come back
// unchanged through the mapping to the module's pixels and back with no change made, and must
// survive the command's PNG encoder: written and read again, the same samples and metadata.
//
// PNG chunks carry checksums that random changes break at once, which would keep the fuzzer at
// the first chunk; the checksums are put right (with zlib's own CRC) before decoding, so the
// mutations reach the chunk contents and the compressed data.
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/photo_io.h"
#include "cli/pixel_map.h"
#include "cli/sniff.h"

namespace zz::cli {
namespace {

// Pictures that announce more pixels than this are left alone: a header of a few bytes can ask
// for gigabytes, which the decoder sets aside before it finds the data missing, and the fuzzer
// would spend its time clearing memory.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

[[noreturn]] void Fail(const char* what, const Photo& p) {
    std::fprintf(stderr, "photo fuzzer: %s (%dx%d, %d channels, %d bits)\n", what, p.width,
                 p.height, p.channels, p.bits);
    std::abort();
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Rewrites the CRC of every complete chunk; returns false when the picture announces too many
// pixels.
bool PreparePng(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian32(&png[at]);
        if (length > png.size() - at - 12) break;
        if (at == 8 && length >= 8 &&
            uint64_t{BigEndian32(&png[at + 8])} * BigEndian32(&png[at + 12]) > kMaxPixels)
            return false;
        const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(length + 4));
        PutBigEndian32(&png[at + 8 + length], static_cast<uint32_t>(crc));
        at += 12 + length;
    }
    return true;
}

bool SmallJpeg(const std::vector<uint8_t>& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    const bool known = tjDecompressHeader3(tj, const_cast<uint8_t*>(jpeg.data()),
                                           static_cast<unsigned long>(jpeg.size()), &w, &h,
                                           &subsampling, &colourspace) == 0;
    tjDestroy(tj);
    return !known || uint64_t(w) * uint64_t(h) <= kMaxPixels;
}

bool SameSamples(const Photo& a, const Photo& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.bits == b.bits && a.samples == b.samples;
}

bool SameMetadata(const PngMetadata& a, const PngMetadata& b) {
    return a.gamma == b.gamma && a.chroma == b.chroma && a.srgb_intent == b.srgb_intent &&
           a.icc_name == b.icc_name && a.icc_profile == b.icc_profile && a.density == b.density;
}

void CheckPhoto(const Photo& p, bool png) {
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxFrameSide || p.height > kMaxFrameSide)
        Fail("a picture with an impossible size was accepted", p);
    if (p.channels < 1 || p.channels > 4 || (p.bits != 8 && p.bits != 16))
        Fail("a picture with an impossible layout was accepted", p);
    if (p.samples.size() != static_cast<size_t>(p.width) * p.height * p.channels)
        Fail("the samples do not fill the picture", p);
    for (uint16_t s : p.samples)
        if (s > p.max()) Fail("a sample beyond the picture's depth", p);

    const HostImage image = PhotoToHost(p);
    if (!SameSamples(HostToPhoto(p, image), p))
        Fail("mapped to the module's pixels and back, the picture changed", p);

    std::vector<uint8_t> written;
    try {
        written = EncodePng(p);
    } catch (const FormatError& e) {
        std::fprintf(stderr, "photo fuzzer: %s\n", e.what());
        Fail("a decoded picture could not be written", p);
    }
    Photo again;
    try {
        again = DecodePng(written);
    } catch (const FormatError& e) {
        std::fprintf(stderr, "photo fuzzer: %s\n", e.what());
        Fail("the PNG the command wrote does not read back", p);
    }
    if (!SameSamples(again, p)) Fail("the PNG the command wrote reads back different samples", p);
    if (png && !SameMetadata(again.metadata, p.metadata))
        Fail("the PNG the command wrote lost or changed metadata", p);
}

}  // namespace
}  // namespace zz::cli

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zz::cli;
    std::vector<uint8_t> bytes(data, data + size);
    const InputKind kind = SniffInput(std::span(bytes).first(std::min(size, kSniffBytes)));
    if (kind == InputKind::kPng && !PreparePng(bytes)) return 0;
    if (kind == InputKind::kJpeg && !SmallJpeg(bytes)) return 0;
    Photo photo;
    try {
        photo = DecodePhoto(bytes);
    } catch (const FormatError&) {
        return 0;
    }
    CheckPhoto(photo, kind == InputKind::kPng);
    return 0;
}
