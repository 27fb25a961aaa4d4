#include "cli/photo_io.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/errors.h"
#include "cli/sniff.h"

namespace zz::cli {

namespace {

// Large enough for any real profile or EXIF block, small enough that a hostile length cannot
// make us allocate gigabytes; counted on the chunks that are kept.
constexpr size_t kPngChunkLimit = size_t{16} << 20;
constexpr size_t kPngCacheLimit = size_t{64} << 20;
// Kept chunks a picture may have; a sound one has each of them once at most.
constexpr int kPngChunkCount = 1000;

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The picture's own chunks, and those of the metadata a photograph keeps (PhotoMetadata); every
// other ancillary chunk is dropped unread. cICP, mDCv and cLLI are newer than libspng: they are
// taken out of the data here.
constexpr std::string_view kPictureChunks[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS"};
constexpr std::string_view kLibraryChunks[] = {"gAMA", "cHRM", "sRGB", "iCCP",
                                               "pHYs", "eXIf", "sBIT", "bKGD"};
constexpr std::string_view kNewerChunks[] = {"cICP", "mDCv", "cLLI"};

bool Listed(std::span<const std::string_view> list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

bool Kept(std::string_view type) {
    return Listed(kLibraryChunks, type) || Listed(kNewerChunks, type);
}

// An ancillary chunk (a well-formed type, lower case first) that nothing here uses. Anything
// else, a damaged type or an unknown critical chunk above all, goes to the decoder for its
// verdict.
bool Dropped(std::string_view type, uint32_t length) {
    const bool letters = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    return letters && length <= 0x7FFFFFFFu && (type[0] & 0x20) && !Listed(kPictureChunks, type) &&
           !Kept(type);
}

std::string_view TypeAt(std::span<const uint8_t> bytes, size_t at) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
}

// The limits on metadata, counted on the chunks that are kept, as stored; empty when the picture
// is within them. (libspng applies the same figures to what it takes in, an ICC profile as it
// inflates.)
std::string MetadataOverLimits(std::span<const uint8_t> bytes) {
    size_t count = 0;
    size_t largest = 0;
    size_t total = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const size_t length = BigEndian32(bytes.data() + at);
        if (Kept(TypeAt(bytes, at))) {
            ++count;
            largest = std::max(largest, length);
            total += length;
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
    if (total > kPngCacheLimit)
        return "too much metadata (" + std::to_string(total) + " bytes, over the limit of " +
               std::to_string(kPngCacheLimit >> 20) + " MiB in all)";
    return {};
}

// The PNG as libspng reads it: the same bytes without the dropped chunks, which so cost no memory
// and count against no limit, and without the newer chunks, which are kept here (whole, with a
// sound checksum; the first of each). A chunk cut short ends the data there, which the decoder
// then finds truncated.
class ChunkFilter {
  public:
    explicit ChunkFilter(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    static int Read(spng_ctx*, void* user, void* dst, size_t length) {
        return static_cast<ChunkFilter*>(user)->Serve(static_cast<uint8_t*>(dst), length);
    }

    // The data of a newer chunk (a type of kNewerChunks); nullopt when there was none.
    std::optional<std::span<const uint8_t>> newer(std::string_view type) const {
        for (const auto& [t, data] : newer_)
            if (t == type) return data;
        return std::nullopt;
    }

  private:
    int Serve(uint8_t* out, size_t length) {
        while (length > 0) {
            if (at_ == chunk_end_) NextReadChunk();
            if (at_ == bytes_.size()) return SPNG_IO_EOF;
            const size_t take = std::min(length, chunk_end_ - at_);
            std::memcpy(out, bytes_.data() + at_, take);
            out += take;
            at_ += take;
            length -= take;
        }
        return 0;
    }

    // At a chunk's start: past the chunks libspng does not see, to the end of the next it does.
    void NextReadChunk() {
        const size_t size = bytes_.size();
        while (size - at_ >= 8) {
            const uint32_t length = BigEndian32(bytes_.data() + at_);
            const std::string_view type = TypeAt(bytes_, at_);
            const bool whole = size - at_ - 8 >= size_t{length} + 4;
            const bool newer = Listed(kNewerChunks, type);
            if (!newer && !Dropped(type, length)) {
                chunk_end_ = whole ? at_ + length + 12 : size;
                return;
            }
            if (!whole) break;
            if (newer) Keep(type, bytes_.subspan(at_ + 4, length + 4));
            at_ += length + 12;
        }
        at_ = chunk_end_ = size;
    }

    // type_and_data: the type and the data, which the checksum covers; it follows them.
    void Keep(std::string_view type, std::span<const uint8_t> type_and_data) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size())));
        if (crc != BigEndian32(type_and_data.data() + type_and_data.size()) || newer(type)) return;
        newer_.emplace_back(type, type_and_data.subspan(4));
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    size_t chunk_end_ = 8;  // the signature comes first
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> newer_;
};

[[noreturn]] void PngFailure(int error, std::span<const uint8_t> bytes) {
    if (error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT) {
        // The header is sound, only too large; its size sits at a fixed place after the signature.
        CheckSides("picture", BigEndian32(bytes.data() + 16), BigEndian32(bytes.data() + 20));
    }
    if (error == SPNG_IO_EOF || error == SPNG_EOF) throw FormatError("truncated PNG");
    // Within the limits as stored, libspng finds a chunk past them only as it inflates it: of
    // the chunks it reads, only a profile is compressed.
    if (error == SPNG_ECHUNK_LIMITS) {
        const std::string over = MetadataOverLimits(bytes);
        throw FormatError(over.empty() ? "an ICC profile that inflates to more than " +
                                             std::to_string(kPngChunkLimit >> 20) +
                                             " MiB, the limit of a metadata chunk"
                                       : over);
    }
    throw FormatError(std::string("corrupt PNG (") + spng_strerror(error) + ")");
}

// The picture's metadata, in the terms of the decoded photograph (its channels and depth).
void ReadPngMetadata(spng_ctx* ctx, const ChunkFilter& filter, const spng_ihdr& ihdr,
                     Photo& photo) {
    PhotoMetadata& meta = photo.metadata;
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

    // Grey and colour come out of the filter with every bit of their depth in use; an alpha
    // channel of the file's own passes through, and so does its figure.
    spng_sbit sbit{};
    const bool stored_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                              ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (spng_get_sbit(ctx, &sbit) == 0 && stored_alpha && sbit.alpha_bits < photo.bits) {
        const auto full = static_cast<uint8_t>(photo.bits);
        meta.significant_bits = {full, full, full, sbit.alpha_bits};
    }
    // The background in the samples the photograph has now: a palette entry's colour, a low-depth
    // grey scaled as the decoder scaled the samples.
    spng_bkgd bkgd{};
    if (spng_get_bkgd(ctx, &bkgd) == 0) {
        spng_plte plte{};
        switch (ihdr.color_type) {
            case SPNG_COLOR_TYPE_INDEXED:
                if (spng_get_plte(ctx, &plte) == 0 && bkgd.plte_index < plte.n_entries) {
                    const spng_plte_entry& e = plte.entries[bkgd.plte_index];
                    meta.background = {e.red, e.green, e.blue};
                }
                break;
            case SPNG_COLOR_TYPE_GRAYSCALE:
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
                const uint32_t top = (1u << ihdr.bit_depth) - 1;
                uint32_t grey = std::min<uint32_t>(bkgd.gray, top);
                if (ihdr.bit_depth < 8) grey = grey * 255 / top;
                const auto g = static_cast<uint16_t>(grey);
                meta.background = {g, g, g};
                break;
            }
            default: {
                const auto top = static_cast<uint16_t>((1u << ihdr.bit_depth) - 1);
                meta.background = {std::min(bkgd.red, top), std::min(bkgd.green, top),
                                   std::min(bkgd.blue, top)};
                break;
            }
        }
    }
    // Of the length each must have.
    if (const auto cicp = filter.newer("cICP"); cicp && cicp->size() == 4)
        colour.cicp = {(*cicp)[0], (*cicp)[1], (*cicp)[2], (*cicp)[3]};
    if (const auto mdcv = filter.newer("mDCv"); mdcv && mdcv->size() == 24)
        colour.mastering_display.assign(mdcv->begin(), mdcv->end());
    if (const auto clli = filter.newer("cLLI"); clli && clli->size() == 8)
        meta.light_level.assign(clli->begin(), clli->end());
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
    if (meta.significant_bits) {
        const auto& b = *meta.significant_bits;
        spng_sbit sbit{b[0], b[0], b[1], b[2], b[3]};
        spng_set_sbit(ctx, &sbit);
    }
    if (meta.background) {
        const auto& b = *meta.background;
        spng_bkgd bkgd{b[0], b[0], b[1], b[2], 0};
        spng_set_bkgd(ctx, &bkgd);
    }
}

// cICP, mDCv and cLLI, which libspng writes as unknown chunks, right after the header where they
// belong; data points into meta, which outlives the encoding.
std::vector<spng_unknown_chunk> NewerChunks(const PhotoMetadata& meta) {
    const ColourDescription& colour = meta.colour;
    std::vector<spng_unknown_chunk> chunks;
    auto add = [&](const char* type, const uint8_t* data, size_t length) {
        spng_unknown_chunk chunk{};
        std::memcpy(chunk.type, type, 4);
        chunk.length = length;
        chunk.data = const_cast<uint8_t*>(data);
        chunk.location = SPNG_AFTER_IHDR;
        chunks.push_back(chunk);
    };
    if (colour.cicp) add("cICP", colour.cicp->data(), colour.cicp->size());
    if (!colour.mastering_display.empty())
        add("mDCv", colour.mastering_display.data(), colour.mastering_display.size());
    if (!meta.light_level.empty()) add("cLLI", meta.light_level.data(), meta.light_level.size());
    return chunks;
}

}  // namespace

Photo DecodePng(std::span<const uint8_t> bytes, int64_t max_pixels) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) throw std::bad_alloc();
    spng_set_image_limits(ctx.get(), kMaxFrameSide, kMaxFrameSide);
    spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngCacheLimit);
    spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, kPngChunkCount);
    ChunkFilter filter(bytes);
    spng_set_png_stream(ctx.get(), ChunkFilter::Read, &filter);

    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr)) PngFailure(e, bytes);
    if (const std::string over = MetadataOverLimits(bytes); !over.empty()) throw FormatError(over);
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
    ReadPngMetadata(ctx.get(), filter, ihdr, photo);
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
    std::vector<spng_unknown_chunk> newer = NewerChunks(photo.metadata);
    if (!newer.empty())
        spng_set_unknown_chunks(ctx.get(), newer.data(), static_cast<uint32_t>(newer.size()));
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
