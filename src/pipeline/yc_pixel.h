// The 32-bit editor's pixel, which its frames are made of and the luma stage reads, and the scale
// its samples are on, which the filter works on for every host.
#pragma once

#include <cstdint>

namespace zz {

struct YcPixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(YcPixel) == 6);

// The editor's white: luma runs from 0 (black) to 4096, and the colour differences cb and cr
// around 0 with the same full swing. Our own hosts map their samples onto this scale.
inline constexpr int32_t kLumaWhite = 4096;

}  // namespace zz
