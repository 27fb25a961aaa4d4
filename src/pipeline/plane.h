// Work planes, bands and the per-stage thread-body arguments shared by every stage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"

namespace zz {

// Element stride of every work plane: the incoming frame width rounded up to a multiple of 8, so
// that each plane row starts on a 16-byte boundary. Written by ProcessFrame first thing on every
// call; read by every stage. One value for the whole module, hence one frame at a time.
extern int32_t PlaneStride;

struct StageContext {
    FilterTable* table;
    FrameInfo* frame;
};

struct PlanePair {
    int16_t* first;
    int16_t* second;
};

// Rows (or columns) first..last of thread k of n over N lines; empty when last < first.
struct Band {
    int32_t first;
    int32_t last;
};

inline Band TakeBand(int32_t k, int32_t n, int32_t lines) {
    return Band{k * lines / n, (k + 1) * lines / n - 1};
}

// 16-byte aligned, uninitialised; nullptr when the memory cannot be had.
int16_t* AllocPlane(size_t bytes);
void FreePlane(int16_t* plane);

// Lets tests make a chosen allocation fail. nullptr restores the real allocator.
using PlaneAllocator = void* (*)(size_t bytes);
void SetPlaneAllocatorForTesting(PlaneAllocator allocator);

}  // namespace zz
