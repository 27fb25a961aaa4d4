// Placeholder until the vector row lands: forwards to the plain row.
#include "pipeline/bump_map.h"

namespace zz {

void BuildBumpRowSsse3(int16_t* dst, const int16_t* up, const int16_t* mid, const int16_t* down,
                       int32_t w, int32_t cap) {
    BuildBumpRowC(dst, up, mid, down, w, cap);
}

}  // namespace zz
