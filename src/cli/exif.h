// The one EXIF field the command reads: how the picture is meant to be turned for display. The
// EXIF block itself is carried into the written PNG whole.
#pragma once

#include <cstdint>
#include <span>

namespace zz::cli {

// The orientation tag (0x0112) of IFD0 in an EXIF block (its TIFF structure): 1 (as stored) to
// 8; 1 when the block has none, or none that can be read.
int ExifOrientation(std::span<const uint8_t> tiff);

}  // namespace zz::cli
