// Exactness: every sample is the source y unchanged, and so is every chroma sample on the way
// back; the plain and the vector rows give the same bits for every int16 value and every width.
#include "pipeline/luma.h"

#include "pipeline/kernels.h"

namespace zz {

void ExtractLumaRowC(int16_t* dst, const YcPixel* src, int32_t w) {
    for (int32_t c = 0; c < w; ++c)
        dst[c] = src[c].y;
}

void MergeLumaRowC(YcPixel* out, const YcPixel* in, const int16_t* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = YcPixel{y[i], in[i].cb, in[i].cr};
}

void ExtractLumaRange(const FramePlan& plan, int16_t* plane, const YcPixel* image, ptrdiff_t pitch,
                      int32_t first, int32_t last) {
    const LumaRowFn row = plan.kernels->luma_row;
    for (int32_t r = first; r <= last; ++r)
        row(plane + r * plan.stride, image + r * pitch, plan.width);
}

}  // namespace zz
