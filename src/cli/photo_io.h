// Photographs in and out: PNG through libspng, JPEG in through libjpeg. A decoded photograph is
// interleaved samples of its own depth (8 or 16 bits), with the few ancillary PNG chunks that say
// how to show it, so that the written PNG shows like the one that came in.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/limits.h"

namespace zz::cli {

struct PngMetadata {
    std::optional<uint32_t> gamma;                  // gAMA, times 100000
    std::optional<std::array<uint32_t, 8>> chroma;  // cHRM, white x, y, red, green, blue
    std::optional<uint8_t> srgb_intent;             // sRGB
    std::string icc_name;                           // iCCP, when icc_profile is not empty
    std::vector<uint8_t> icc_profile;
    std::optional<std::array<uint32_t, 3>> density;  // pHYs: x, y, unit
    // eXIf, or a JPEG's EXIF block: the TIFF structure ("II*\0" or "MM\0*" and on), kept
    // whole, so that the orientation and everything else still apply to the written picture.
    std::vector<uint8_t> exif;
    // cICP: colour primaries, transfer function, matrix, full-range flag (an HDR picture's
    // BT.2020 and PQ, say). The filter changes the samples, not what they mean.
    std::optional<std::array<uint8_t, 4>> cicp;
    // mDCv (24 bytes) and cLLI (8 bytes) as stored: the mastering display's colour volume and the
    // content's light levels, for the display that shows an HDR picture.
    std::vector<uint8_t> mastering_display;
    std::vector<uint8_t> light_level;
    // sBIT in the written picture's channels (grey, or red, green, blue; then alpha): the filter
    // rewrites grey and colour samples with every bit of their depth, so only an alpha channel's
    // own figure still tells something. Unset when every channel uses its whole depth.
    std::optional<std::array<uint8_t, 4>> significant_bits;
    // bKGD in the written picture's samples (grey, or red, green, blue): a palette entry's colour,
    // a low-depth grey scaled to 8 bits, as the samples themselves are.
    std::optional<std::array<uint16_t, 3>> background;
};

// A picture is held at its own depth, decoded straight into its storage and filtered there, so
// that a photograph takes the memory of its samples once.
struct Photo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int32_t bits = 8;      // 8 or 16
    // Row after row, channels samples per pixel; 16-bit samples in host order. Not cleared when
    // made, so that memory is committed only as the decoder writes it.
    std::unique_ptr<uint8_t[]> data;
    PngMetadata metadata;

    int32_t max() const { return (1 << bits) - 1; }
    bool colour() const { return channels >= 3; }
    bool alpha() const { return channels == 2 || channels == 4; }
    size_t samples() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(channels);
    }
    size_t bytes() const { return samples() * (bits > 8 ? 2 : 1); }
    uint32_t sample(size_t i) const {
        if (bits == 8) return data[i];
        uint16_t v;
        std::memcpy(&v, data.get() + 2 * i, 2);
        return v;
    }
    void set_sample(size_t i, uint32_t v) {
        if (bits == 8) {
            data[i] = static_cast<uint8_t>(v);
        } else {
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(data.get() + 2 * i, &w, 2);
        }
    }
    // Storage for width x height x channels samples of this depth.
    void Allocate() { data = std::make_unique_for_overwrite<uint8_t[]>(bytes()); }
};

// PNG (any colour type and depth) or JPEG, told apart by the signature. Palette and
// transparency-chunk pictures come out as RGB or grey with alpha; depths under 8 bits as 8 bits.
// Pictures of more than max_pixels are refused from their header, before any decoding. Of a
// PNG's ancillary chunks only those PngMetadata keeps (and tRNS) are read at all: the others
// (text, time, unknown ones) are skipped unread, and cost nothing whatever their number and size;
// the limits on metadata count what is kept. Throws FormatError.
// What the decoder let through but should be told (stray bytes in a JPEG) goes to warnings.
Photo DecodePhoto(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver,
                  std::vector<std::string>* warnings = nullptr);
Photo DecodePng(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver);
Photo DecodeJpeg(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver,
                 std::vector<std::string>* warnings = nullptr);

// A PNG of the photograph's depth and channels, handed to write piece by piece as it is made.
// Throws FormatError, or what write throws.
void EncodePng(const Photo& photo, const std::function<void(const void*, size_t)>& write);
std::vector<uint8_t> EncodePng(const Photo& photo);

}  // namespace zz::cli
