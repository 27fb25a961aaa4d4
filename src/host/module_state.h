// What the 32-bit module holds for its whole life, and hands to the engine's stages: the plane
// stride of the frame in progress, the interpolation weights with the "cubic" they were built
// for, and the kernel table for this processor. One set for the module, hence one frame at a
// time, as the editor calls it.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "pipeline/cubic_table.h"
#include "pipeline/kernels.h"
#include "pipeline/plan.h"

namespace zz {

// Element stride of every work plane: the incoming frame width rounded up to a multiple of 8.
// Written by ProcessFrame first thing on every call; read by every stage.
extern int32_t PlaneStride;

extern WarpWeights CubicTable;
extern int32_t LastCubic;  // the "cubic" value the table holds

// Overwrites the module's weights with those for this "cubic".
void BuildCubicTable(int32_t cubic);

ZZ_ENTRY int32_t ZZ_CDECL UpdateFilter(FilterTable* table);

// The module's kernels: for every level the processor has, unless lowered.
const Kernels& ModuleKernels();
// What the module's kernels use: the detected levels within the mask.
uint32_t ActiveCpuFlags();
// Lowers (or restores, with ~0u) the levels the module's kernels use and refills its table.
// Call only while no frame is being processed.
void SetCpuMask(uint32_t mask);

// The plan of the frame in progress, from the narrowed frame, the module's stride, weights and
// kernels, and the settings of the host's track-value array, for a stage that takes them (null
// for one that takes none).
FramePlan ModulePlan(const FrameInfo* frame, const int32_t* track);

}  // namespace zz
