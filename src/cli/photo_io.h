// Photographs in and out: PNG through libspng, JPEG in through libjpeg. A decoded photograph is
// interleaved samples of its own depth (8 or 16 bits), with the metadata that says how to show it,
// so that the written picture shows like the one that came in.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/byte_io.h"
#include "cli/limits.h"
#include "cli/photo_metadata.h"

namespace zz::cli {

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
    PhotoMetadata metadata;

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
    // Storage for width x height x channels samples of this depth.
    void Allocate() { data = std::make_unique_for_overwrite<uint8_t[]>(bytes()); }
};

// PNG (any colour type and depth) or JPEG, told apart by the signature. Palette and
// transparency-chunk pictures come out as RGB or grey with alpha; depths under 8 bits as 8 bits.
// Pictures of more than max_pixels are refused from their header, before any decoding. Of a
// PNG's ancillary chunks only those of the metadata kept (PhotoMetadata) and tRNS are read at all: the others
// (text, time, unknown ones) are skipped unread, and cost nothing whatever their number and size;
// the limits on metadata count what is kept. Throws FormatError.
// What the decoder let through but should be told (stray bytes in a JPEG) goes to warnings.
Photo DecodePhoto(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver,
                  std::vector<std::string>* warnings = nullptr);
Photo DecodePng(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver);
Photo DecodeJpeg(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixelsEver,
                 std::vector<std::string>* warnings = nullptr);

// A PNG of the photograph's depth and channels, with all of its metadata, handed to write piece by
// piece as it is made. Throws FormatError, or what write throws.
void EncodePng(const Photo& photo, const ByteSink& write);
std::vector<uint8_t> EncodePng(const Photo& photo);

}  // namespace zz::cli
