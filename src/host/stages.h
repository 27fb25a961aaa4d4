// The stages as the editor's multi-thread service runs them: one thread body per stage, which
// takes its band and hands the engine's range worker the module's plan of the frame.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

// What a stage's thread body receives (the first pointer of ExtractLuma, BuildBumpMap and
// WarpLuma; a PlanePair is the second of all but ExtractLuma).
struct StageContext {
    FilterTable* table;
    FrameInfo* frame;
};

struct PlanePair {
    int16_t* first;
    int16_t* second;
};

ZZ_ENTRY void ZZ_CDECL ExtractLuma(int32_t k, int32_t n, void* context, void* luma_plane);
ZZ_ENTRY void ZZ_CDECL BuildBumpMap(int32_t k, int32_t n, void* context, void* planes);
ZZ_ENTRY void ZZ_CDECL BlurRows(int32_t k, int32_t n, void* frame, void* planes);
ZZ_ENTRY void ZZ_CDECL BlurColumns(int32_t k, int32_t n, void* frame, void* planes);
ZZ_ENTRY void ZZ_CDECL WarpLuma(int32_t k, int32_t n, void* context, void* planes);

// The relief's smoothing, as the frame driver runs it: each pass the row body (bump into scratch)
// and then the column body (back into bump), through run(body, frame, bump_and_scratch), which
// returns when every band is done.
template <typename Run>
void RunBlurPasses(Run run, FrameInfo* frame, PlanePair* bump_and_scratch, int32_t passes) {
    for (int32_t i = 0; i < passes; ++i) {
        run(BlurRows, frame, bump_and_scratch);
        run(BlurColumns, frame, bump_and_scratch);
    }
}

}  // namespace zz
