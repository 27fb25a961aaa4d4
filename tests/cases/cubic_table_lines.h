// The weight-table lines every case runner prints after its frame lines: one per "cubic" from -50
// to 50, computed by whichever build of the module's weight-table code the runner links.
#pragma once

#include <cstdio>
#include <cstring>

#include "frame_cases.h"
#include "pipeline/cubic_table.h"

namespace zzcases {

inline void PrintCubicTableLines() {
    zz::CubicEntry table[256];
    for (int32_t cubic = -50; cubic <= 50; ++cubic) {
        zz::ComputeCubicTable(cubic, table);
        int32_t entries[256][4];
        for (int f = 0; f < 256; ++f)
            std::memcpy(entries[f], table[f].w, sizeof entries[f]);
        std::printf("%s\n", FormatTableLine(cubic, entries).c_str());
    }
}

}  // namespace zzcases
