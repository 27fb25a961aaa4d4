/*
 * Each body casts its untyped pointers, turns k of n into an inclusive band and runs one range
 * worker on it. A stage has to finish in all bands before the next one reads its plane: the relief
 * reads luma rows just outside its own band, and the column blur reads every row of scratch.
 */
#include "host/stages.h"

#include "host/module_state.h"
#include "pipeline/bump_blur.h"
#include "pipeline/bump_map.h"
#include "pipeline/luma.h"
#include "pipeline/warp.h"

namespace zz {

ZZ_ENTRY void ZZ_CDECL ExtractLuma(int32_t k, int32_t n, void* context, void* luma_plane) {
    const FrameInfo* frame = static_cast<StageContext*>(context)->frame;
    const Band band = TakeBand(k, n, frame->height);
    ExtractLumaRange(ModulePlan(frame, nullptr), static_cast<int16_t*>(luma_plane), frame->edit,
                     frame->pitch, band.first, band.last);
}

ZZ_ENTRY void ZZ_CDECL BuildBumpMap(int32_t k, int32_t n, void* context, void* planes) {
    const StageContext* ctx = static_cast<StageContext*>(context);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, ctx->frame->height);
    BuildBumpMapRange(ModulePlan(ctx->frame, ctx->table->track_values), pair->first, pair->second,
                      band.first, band.last);
}

ZZ_ENTRY void ZZ_CDECL BlurRows(int32_t k, int32_t n, void* frame, void* planes) {
    // The blur bodies get the FrameInfo itself, as RunBlurPasses hands it over; a StageContext
    // here would be misread by the cast.
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, f->height);
    // No track values are needed: the blur takes only the size, stride and kernels from the plan.
    BlurRowRange(ModulePlan(f, nullptr), pair->first, pair->second, band.first, band.last);
}

ZZ_ENTRY void ZZ_CDECL BlurColumns(int32_t k, int32_t n, void* frame, void* planes) {
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const Band band = TakeBand(k, n, f->width);
    // The planes swap roles, scratch to bump, so the next pass again finds its input in first.
    BlurColumnRange(ModulePlan(f, nullptr), pair->second, pair->first, band.first, band.last);
}

ZZ_ENTRY void ZZ_CDECL WarpLuma(int32_t k, int32_t n, void* context, void* planes) {
    const StageContext* ctx = static_cast<StageContext*>(context);
    const PlanePair* pair = static_cast<PlanePair*>(planes);
    const FrameInfo* f = ctx->frame;
    const Band band = TakeBand(k, n, f->height);
    WarpLumaRange(ModulePlan(f, ctx->table->track_values), pair->first, pair->second, f->edit,
                  f->temp, f->pitch, band.first, band.last);
}

}  // namespace zz
