/*
 * Keeps the state the stages share: weights are rebuilt when the cubic setting changes, kernels
 * when a mask is set.
 */
#include "host/module_state.h"

#include "pipeline/cpu.h"

namespace zz {

int32_t PlaneStride = 0;
WarpWeights CubicTable;
// The table starts empty although this says -6, so UpdateFilter would skip building it; module
// load must build it first.
int32_t LastCubic = -6;

namespace {

uint32_t g_mask = ~0u;
Kernels g_kernels{};

}  // namespace

void BuildCubicTable(int32_t cubic) {
    BuildWarpWeights(cubic, &CubicTable);
}

ZZ_ENTRY int32_t ZZ_CDECL UpdateFilter(FilterTable* table) {
    const int32_t cubic = table->track_values[kTrackCubic];
    if (cubic != LastCubic) {
        LastCubic = cubic;
        BuildCubicTable(cubic);
    }
    return 1;
}

const Kernels& ModuleKernels() {
    return g_kernels;
}

uint32_t ActiveCpuFlags() {
    // A mask bit the processor lacks stays off.
    return DetectCpuFlags() & g_mask;
}

void SetCpuMask(uint32_t mask) {
    // Stored first, because ActiveCpuFlags reads it for the refill.
    g_mask = mask;
    FillKernels(&g_kernels, ActiveCpuFlags());
}

FramePlan ModulePlan(const FrameInfo* frame, const int32_t* track) {
    return PlanFor(frame->width, frame->height, PlaneStride, track, &CubicTable, &g_kernels);
}

}  // namespace zz
