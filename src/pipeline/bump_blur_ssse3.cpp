// Placeholder until the vector row lands: forwards to the plain row.
#include "pipeline/bump_blur.h"

namespace zz {

void BlurRowSsse3(int16_t* dst, const int16_t* src, int32_t w) { BlurRowC(dst, src, w); }

}  // namespace zz
