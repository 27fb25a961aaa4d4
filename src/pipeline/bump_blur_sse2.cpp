// Placeholder until the vector pass lands: forwards to the plain pass.
#include "pipeline/bump_blur.h"

namespace zz {

void BlurColumnsSse2(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t h, int32_t a,
                     int32_t b) {
    BlurColumnsC(dst, src, stride, h, a, b);
}

}  // namespace zz
