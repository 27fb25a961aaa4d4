// The 32-bit editor's pixel, which its frames are made of and the luma stage reads.
#pragma once

#include <cstdint>

namespace zz {

struct YcPixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(YcPixel) == 6);

}  // namespace zz
