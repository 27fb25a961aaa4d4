#include "host/planes.h"

#include <new>

namespace zz {

namespace {

constexpr std::align_val_t kPlaneAlignment{16};

void* AllocAligned(size_t bytes) {
    return ::operator new(bytes, kPlaneAlignment, std::nothrow);
}

PlaneAllocator g_allocator = AllocAligned;

}  // namespace

int16_t* AllocPlane(size_t bytes) {
    // Never ask for zero bytes: a null answer must mean failure.
    return static_cast<int16_t*>(g_allocator(bytes ? bytes : 16));
}

void FreePlane(int16_t* plane) {
    ::operator delete(plane, kPlaneAlignment, std::nothrow);
}

void SetPlaneAllocatorForTesting(PlaneAllocator allocator) {
    g_allocator = allocator ? allocator : AllocAligned;
}

}  // namespace zz
