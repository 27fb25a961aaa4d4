// Bump map: capped 3x3 edge strength of the luma plane, zero on the outer ring.
#pragma once

#include <cstdint>

#include "pipeline/plan.h"

namespace zz {

// Rows first..last of the relief from the luma plane, both plan.stride apart, capped at
// plan.cap. Nothing for an empty range.
void BuildBumpMapRange(const FramePlan& plan, int16_t* bump, const int16_t* luma, int32_t first,
                       int32_t last);

// One row of the relief: zero at both ends, min(E, cap) between; rows of w samples.
void BuildBumpRow(const FramePlan& plan, int16_t* dst, const int16_t* up, const int16_t* mid,
                  const int16_t* down);

void BuildBumpRowC(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                   int32_t w, int32_t cap);
void BuildBumpRowSsse3(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                       int32_t w, int32_t cap);
void BuildBumpRowAvx2(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                      int32_t w, int32_t cap);
void BuildBumpRowAvx512(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                        int32_t w, int32_t cap);

}  // namespace zz
