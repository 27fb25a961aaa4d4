#include "cli/photo_io.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "cli/errors.h"
#include "cli/sniff.h"

namespace zz::cli {

namespace {

// Large enough for any real profile or text chunk, small enough that a hostile length cannot
// make us allocate gigabytes.
constexpr size_t kPngChunkLimit = size_t{16} << 20;
constexpr size_t kPngCacheLimit = size_t{64} << 20;
// Ancillary chunks kept; a real picture has a few dozen at most.
constexpr int kPngChunkCount = 1000;

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Which of the limits on metadata the picture went past, from its chunk list.
std::string DescribeChunkLimits(std::span<const uint8_t> bytes) {
    size_t count = 0;
    size_t largest = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const size_t length = BigEndian32(bytes.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        if (type != "IHDR" && type != "PLTE" && type != "IDAT" && type != "IEND") {
            ++count;
            largest = std::max(largest, length);
        }
        if (length > bytes.size() - at - 12) break;
        at += 12 + length;
    }
    if (largest > kPngChunkLimit)
        return "a metadata chunk of " + std::to_string(largest) + " bytes, over the limit of " +
               std::to_string(kPngChunkLimit >> 20) + " MiB";
    if (count > static_cast<size_t>(kPngChunkCount))
        return "too many metadata chunks (" + std::to_string(count) + ", over the limit of " +
               std::to_string(kPngChunkCount) + ")";
    return "too much metadata (over the limit of " + std::to_string(kPngCacheLimit >> 20) +
           " MiB in all)";
}

[[noreturn]] void PngFailure(int error, std::span<const uint8_t> bytes) {
    if (error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT) {
        // The header is sound, only too large; its size sits at a fixed place after the signature.
        CheckSides("picture", BigEndian32(bytes.data() + 16), BigEndian32(bytes.data() + 20));
    }
    if (error == SPNG_IO_EOF || error == SPNG_EOF) throw FormatError("truncated PNG");
    if (error == SPNG_ECHUNK_LIMITS) throw FormatError(DescribeChunkLimits(bytes));
    throw FormatError(std::string("corrupt PNG (") + spng_strerror(error) + ")");
}

void ReadPngMetadata(spng_ctx* ctx, PhotoMetadata& meta) {
    ColourDescription& colour = meta.colour;
    uint32_t gamma = 0;
    if (spng_get_gama_int(ctx, &gamma) == 0) colour.gamma = gamma;
    spng_chrm_int chrm{};
    if (spng_get_chrm_int(ctx, &chrm) == 0)
        colour.primaries = {chrm.white_point_x, chrm.white_point_y, chrm.red_x,  chrm.red_y,
                            chrm.green_x,       chrm.green_y,       chrm.blue_x, chrm.blue_y};
    uint8_t intent = 0;
    if (spng_get_srgb(ctx, &intent) == 0) colour.srgb_intent = intent;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile_len > 0) {
        colour.icc_name = iccp.profile_name;
        colour.icc_profile.assign(iccp.profile, iccp.profile + iccp.profile_len);
    }
    spng_phys phys{};
    if (spng_get_phys(ctx, &phys) == 0)
        meta.resolution = Resolution{phys.ppu_x, phys.ppu_y, phys.unit_specifier};
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.length > 0)
        meta.exif.assign(exif.data, exif.data + exif.length);
}

void WritePngMetadata(spng_ctx* ctx, const PhotoMetadata& meta) {
    const ColourDescription& colour = meta.colour;
    if (colour.gamma) spng_set_gama_int(ctx, *colour.gamma);
    if (colour.primaries) {
        const auto& c = *colour.primaries;
        spng_chrm_int chrm{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
        spng_set_chrm_int(ctx, &chrm);
    }
    if (colour.srgb_intent) spng_set_srgb(ctx, *colour.srgb_intent);
    if (!colour.icc_profile.empty()) {
        spng_iccp iccp{};
        std::strncpy(iccp.profile_name, colour.icc_name.c_str(), sizeof iccp.profile_name - 1);
        iccp.profile_len = colour.icc_profile.size();
        iccp.profile = const_cast<char*>(reinterpret_cast<const char*>(colour.icc_profile.data()));
        spng_set_iccp(ctx, &iccp);
    }
    if (meta.resolution) {
        spng_phys phys{meta.resolution->x, meta.resolution->y, meta.resolution->unit};
        spng_set_phys(ctx, &phys);
    }
    if (!meta.exif.empty()) {
        spng_exif exif{};
        exif.length = meta.exif.size();
        exif.data = const_cast<char*>(reinterpret_cast<const char*>(meta.exif.data()));
        spng_set_exif(ctx, &exif);
    }
}

}  // namespace

Photo DecodePng(std::span<const uint8_t> bytes, int64_t max_pixels) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) throw std::bad_alloc();
    spng_set_image_limits(ctx.get(), kMaxFrameSide, kMaxFrameSide);
    spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngCacheLimit);
    spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, kPngChunkCount);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());

    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr)) PngFailure(e, bytes);
    CheckPixelCap("picture", ihdr.width, ihdr.height, max_pixels);
    spng_trns trns{};
    int e = spng_get_trns(ctx.get(), &trns);
    if (e != 0 && e != SPNG_ECHUNKAVAIL) PngFailure(e, bytes);
    const bool has_trns = e == 0;
    const bool deep = ihdr.bit_depth == 16;

    Photo photo;
    photo.width = static_cast<int32_t>(ihdr.width);
    photo.height = static_cast<int32_t>(ihdr.height);
    photo.bits = deep ? 16 : 8;
    // The decoded layout for each colour type: libspng expands palettes, low depths and the
    // transparency chunk; 16-bit samples come in host order.
    int format = 0;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            photo.channels = has_trns ? 2 : 1;
            format = has_trns ? (deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8)
                              : (deep ? SPNG_FMT_PNG : SPNG_FMT_G8);
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            // libspng's grey-alpha formats are for expanding plain grey; stored grey-alpha comes
            // as it is.
            photo.channels = 2;
            format = SPNG_FMT_PNG;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            photo.channels = has_trns ? 4 : 3;
            format = has_trns ? (deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8)
                              : (deep ? SPNG_FMT_PNG : SPNG_FMT_RGB8);
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            photo.channels = 4;
            format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            photo.channels = has_trns ? 4 : 3;
            format = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        default:
            throw FormatError("corrupt PNG (unknown colour type)");
    }
    size_t size = 0;
    if (int err = spng_decoded_image_size(ctx.get(), format, &size)) PngFailure(err, bytes);
    // Deflate packs at most 1032 bytes into one, and the decoded layout takes at most 32 times
    // the stored rows (1-bit palette indices to RGBA): a file too short for its picture is cut
    // short, whatever its header says, and is refused before the picture's memory is taken.
    if (size / 32 > bytes.size() * size_t{1032} + 4096) throw FormatError("truncated PNG");
    if (size != photo.bytes()) throw FormatError("corrupt PNG (unexpected decoded size)");
    photo.Allocate();
    if (int err = spng_decode_image(ctx.get(), photo.data.get(), size, format,
                                    has_trns ? SPNG_DECODE_TRNS : 0))
        PngFailure(err, bytes);
    // The chunks after the image data, up to the end marker: a file cut short after its pixels is
    // still a truncated file.
    if (int err = spng_decode_chunks(ctx.get())) PngFailure(err, bytes);
    ReadPngMetadata(ctx.get(), photo.metadata);
    return photo;
}

Photo DecodePhoto(std::span<const uint8_t> bytes, int64_t max_pixels,
                  std::vector<std::string>* warnings) {
    switch (SniffInput(bytes.first(std::min(bytes.size(), kSniffBytes)))) {
        case InputKind::kPng:
            return DecodePng(bytes, max_pixels);
        case InputKind::kJpeg:
            return DecodeJpeg(bytes, max_pixels, warnings);
        case InputKind::kEmpty:
            throw FormatError("empty input");
        default:
            throw FormatError("not a PNG or JPEG picture");
    }
}

namespace {

struct PngSink {
    const ByteSink* write;
    std::exception_ptr error;
};

int WriteToSink(spng_ctx*, void* user, void* data, size_t length) {
    PngSink& sink = *static_cast<PngSink*>(user);
    try {
        (*sink.write)(data, length);
    } catch (...) {
        // Not through the decoder's C code: kept, and thrown again once it has returned.
        sink.error = std::current_exception();
        return SPNG_IO_ERROR;
    }
    return 0;
}

}  // namespace

void EncodePng(const Photo& photo, const ByteSink& write) {
    SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw std::bad_alloc();
    PngSink sink{&write, nullptr};
    spng_set_png_stream(ctx.get(), WriteToSink, &sink);
    static const uint8_t kColourTypes[5] = {
        0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, SPNG_COLOR_TYPE_TRUECOLOR,
        SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(photo.width);
    ihdr.height = static_cast<uint32_t>(photo.height);
    ihdr.bit_depth = static_cast<uint8_t>(photo.bits);
    ihdr.color_type = kColourTypes[photo.channels];
    if (int e = spng_set_ihdr(ctx.get(), &ihdr))
        throw FormatError(std::string("cannot encode PNG (") + spng_strerror(e) + ")");
    WritePngMetadata(ctx.get(), photo.metadata);
    const int e = spng_encode_image(ctx.get(), photo.data.get(), photo.bytes(), SPNG_FMT_PNG,
                                    SPNG_ENCODE_FINALIZE);
    if (sink.error) std::rethrow_exception(sink.error);
    if (e) throw FormatError(std::string("cannot encode PNG (") + spng_strerror(e) + ")");
}

std::vector<uint8_t> EncodePng(const Photo& photo) {
    std::vector<uint8_t> png;
    EncodePng(photo, [&](const void* data, size_t length) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        png.insert(png.end(), p, p + length);
    });
    return png;
}

}  // namespace zz::cli
