// What a photograph carries besides its samples, named by what it is rather than by the chunk or
// marker it came in: every reader fills these fields from its own format, and every writer takes
// from them what its format can hold (the formats' table says which kinds that is).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::cli {

// How the samples' values become colours.
struct ColourDescription {
    std::optional<uint32_t> gamma;  // the encoding gamma, times 100000
    // White point, red, green and blue: x then y of each, times 100000.
    std::optional<std::array<uint32_t, 8>> primaries;
    std::optional<uint8_t> srgb_intent;  // the colours are sRGB, for this rendering intent
    std::string icc_name;                // when icc_profile is not empty
    std::vector<uint8_t> icc_profile;
    // Coding-independent code points: colour primaries, transfer function, matrix, full-range
    // flag (an HDR picture's BT.2020 and PQ, say). The filter changes the samples, not what they
    // mean.
    std::optional<std::array<uint8_t, 4>> cicp;
    // The mastering display's colour volume, as stored (24 bytes): for the display that shows an
    // HDR picture.
    std::vector<uint8_t> mastering_display;

    bool operator==(const ColourDescription&) const = default;
};

// Pixels per unit along x and along y; unit 1 is the metre, 0 gives only the pixels' aspect.
struct Resolution {
    uint32_t x = 0;
    uint32_t y = 0;
    uint8_t unit = 0;

    bool operator==(const Resolution&) const = default;
};

struct PhotoMetadata {
    ColourDescription colour;
    std::optional<Resolution> resolution;
    // The EXIF block, its TIFF structure ("II*\0" or "MM\0*" and on), kept whole, so that the
    // orientation and everything else still apply to the written picture.
    std::vector<uint8_t> exif;
    // The content's light levels, as stored (8 bytes: the maximum and the frame-average maximum).
    std::vector<uint8_t> light_level;
    // The significant bits of the written picture's channels (grey, or red, green, blue; then
    // alpha): the filter rewrites grey and colour samples with every bit of their depth, so only
    // an alpha channel's own figure still tells something. Unset when every channel uses its
    // whole depth.
    std::optional<std::array<uint8_t, 4>> significant_bits;
    // The background colour in the written picture's samples (grey, or red, green, blue): a
    // palette entry's colour, a low-depth grey scaled to 8 bits, as the samples themselves are.
    std::optional<std::array<uint16_t, 3>> background;

    bool operator==(const PhotoMetadata&) const = default;
};

// The kinds of metadata, as bits of a set: what a photograph has, what a format carries.
enum MetadataKind : uint32_t {
    kColourTags = 1u << 0,  // gamma, primaries, sRGB intent
    kIccProfile = 1u << 1,
    kResolution = 1u << 2,
    kExif = 1u << 3,
    kHdrTags = 1u << 4,  // coding-independent code points, mastering display, light levels
    kSignificantBits = 1u << 5,
    kBackground = 1u << 6,
};
using MetadataKinds = uint32_t;

// The kinds this metadata has something of.
inline MetadataKinds KindsOf(const PhotoMetadata& m) {
    const ColourDescription& c = m.colour;
    return (c.gamma || c.primaries || c.srgb_intent ? kColourTags : 0u) |
           (c.icc_profile.empty() ? 0u : kIccProfile) | (m.resolution ? kResolution : 0u) |
           (m.exif.empty() ? 0u : kExif) |
           (c.cicp || !c.mastering_display.empty() || !m.light_level.empty() ? kHdrTags : 0u) |
           (m.significant_bits ? kSignificantBits : 0u) | (m.background ? kBackground : 0u);
}

// The kinds as messages name them, in the order they are listed.
struct MetadataKindName {
    MetadataKind kind;
    const char* name;
};
inline constexpr MetadataKindName kMetadataKindNames[] = {
    {kColourTags, "the colour tags (gamma, primaries, sRGB)"},
    {kIccProfile, "the ICC profile"},
    {kResolution, "the resolution"},
    {kExif, "the EXIF block"},
    {kHdrTags, "the HDR tags (code points, mastering display, light levels)"},
    {kSignificantBits, "the significant bits"},
    {kBackground, "the background colour"},
};

}  // namespace zz::cli
