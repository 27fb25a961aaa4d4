// The command's photograph decoding, its own code around libspng and TurboJPEG, on any bytes.
// A picture that decodes must be sound (its samples fit its geometry and depth), must map to the
// filter's luma and take changes back the same through the vector rows as through the plain
// ones, and must survive the command's PNG encoder: written and read again, the same samples and
// metadata.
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
#include "cli/sniff.h"
#include "cli/y4m.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"
#include "pipeline/sample_map.h"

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
           a.bits == b.bits && std::memcmp(a.data.get(), b.data.get(), a.bytes()) == 0;
}

bool SameMetadata(const PhotoMetadata& a, const PhotoMetadata& b) {
    return a.colour == b.colour && a.resolution == b.resolution && a.light_level == b.light_level &&
           a.significant_bits == b.significant_bits && a.background == b.background;
}

// The decoded rows through the vector kernels of every level, against the plain ones: the luma
// they give and the change they take back (a pattern of changes, clamps at both ends included).
void CheckSampleRows(const Photo& p) {
    const size_t row_samples = static_cast<size_t>(p.width) * p.channels;
    std::vector<int16_t> want(static_cast<size_t>(p.width)), got(want.size()), warped(want.size());
    std::vector<uint8_t> want_px(row_samples), got_px(row_samples);
    for (int32_t r = 0; r < p.height && r < 8; ++r) {
        const uint8_t* row = p.data.get() + r * row_samples;
        PictureLuma8C(want.data(), row, p.width, p.channels);
        for (int32_t c = 0; c < p.width; ++c)
            warped[c] = static_cast<int16_t>(want[c] + (c % 7 - 3) * 1500);
        std::memcpy(want_px.data(), row, row_samples);
        PictureApply8C(want_px.data(), warped.data(), want.data(), p.width, p.channels);
        for (const zz::CpuLevel& level : zz::kCpuLevels) {
            if (!zz::ProcessorHas(level)) continue;
            zz::Kernels k;
            zz::FillKernels(&k, level.flags);
            k.picture_luma8(got.data(), row, p.width, p.channels);
            if (got != want) Fail("a vector luma row differs from the plain one", p);
            std::memcpy(got_px.data(), row, row_samples);
            k.picture_apply8(got_px.data(), warped.data(), want.data(), p.width, p.channels);
            if (got_px != want_px) Fail("a vector change row differs from the plain one", p);
        }
    }
}

void CheckPhoto(const Photo& p, bool png) {
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxFrameSide || p.height > kMaxFrameSide)
        Fail("a picture with an impossible size was accepted", p);
    if (p.channels < 1 || p.channels > 4 || (p.bits != 8 && p.bits != 16))
        Fail("a picture with an impossible layout was accepted", p);
    if (!p.data) Fail("the samples do not fill the picture", p);
    if (p.bits == 8) CheckSampleRows(p);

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
