// The module's work planes, obtained anew for every frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz {

// 16-byte aligned, uninitialised; nullptr when the memory cannot be had.
int16_t* AllocPlane(size_t bytes);
void FreePlane(int16_t* plane);

// Lets tests make a chosen allocation fail. nullptr restores the real allocator.
using PlaneAllocator = void* (*)(size_t bytes);
void SetPlaneAllocatorForTesting(PlaneAllocator allocator);

}  // namespace zz
