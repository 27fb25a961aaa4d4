/*
 * Follows the offset at byte 4 to the first directory and walks its twelve-byte entries until the
 * orientation turns up, reading numbers in the byte order the first two bytes declare.
 */
#include "cli/exif.h"

namespace zz::cli {

int ExifOrientation(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const bool big = tiff[0] == 'M';
    if (!(big ? tiff[1] == 'M' : tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return big ? (uint32_t{tiff[at]} << 8) | tiff[at + 1]
                   : tiff[at] | (uint32_t{tiff[at + 1]} << 8);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return big ? (u16(at) << 16) | u16(at + 2) : u16(at) | (u16(at + 2) << 16);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    if (ifd > tiff.size() - 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (at > tiff.size() - 12) return 1;
        // SHORT, one of them, held in the entry itself.
        if (u16(at) != 0x0112) continue;
        if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
        // A SHORT fills the first two of the entry's four value bytes in either byte order, so a
        // four-byte read would be wrong for big-endian data.
        const uint32_t value = u16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace zz::cli
