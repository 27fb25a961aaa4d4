// What the kernel tests share: the processor levels to run at, rows with guard elements around
// them, rows placed flush against pages that cannot be touched, and comparisons that name the
// first differing element.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"
#include "pipeline/plan.h"
#include "pipeline/yc_pixel.h"

namespace zz::test {

// Runs each test body once per level of kCpuLevels that the processor has, with a kernel table
// filled for exactly that level (and the module's own table lowered to it, for the stages that go
// through the module), and puts back the full table and the plane stride afterwards.
class KernelLevels : public ::testing::Test {
  protected:
    void TearDown() override {
        SetCpuMask(~0u);
        PlaneStride = saved_stride_;
    }

    template <typename Body>
    void ForEachLevel(Body body) {
        for (const CpuLevel& level : kCpuLevels) {
            if (!ProcessorHas(level)) continue;
            SetCpuMask(level.flags);
            Kernels kernels;
            FillKernels(&kernels, level.flags);
            SCOPED_TRACE(std::string("cpu level ") + level.name);
            body(static_cast<const Kernels&>(kernels));
        }
        SetCpuMask(~0u);
    }

  private:
    int32_t saved_stride_ = PlaneStride;
};

// The arguments of interior row r of a w x h warp over planes of the given stride, all columns.
inline WarpRowArgs WarpArgs(const int16_t* luma, const int16_t* bump, ptrdiff_t stride, int32_t r,
                            int32_t w, int32_t h, int32_t depth, const WarpWeights* weights) {
    const int16_t* mid = bump + r * stride;
    return WarpRowArgs{luma,  stride, {mid - stride, mid, mid + stride}, r, 1, w - 2, w, h,
                       depth, weights};
}

// Every width from lo to 100, where all the block splits go through their cases, then some
// larger ones, odd ones among them.
inline std::vector<int32_t> Widths(int32_t lo) {
    std::vector<int32_t> widths;
    for (int32_t w = lo; w <= 100; ++w)
        widths.push_back(w);
    for (int32_t w : {127, 128, 129, 255, 256, 257, 1920, 3840 + 7})
        widths.push_back(w);
    std::mt19937 rng(1234);
    for (int i = 0; i < 4; ++i)
        widths.push_back(std::uniform_int_distribution<int32_t>(101, 2100)(rng));
    return widths;
}

// The stride of a plane of width w as the stages lay it out, with at least 8 more samples after
// every row for guards.
inline ptrdiff_t GuardedStride(int32_t w) {
    return StrideFor(w) + 8;
}

inline std::string Show(int16_t v) {
    return std::to_string(v);
}
inline std::string Show(const YcPixel& p) {
    std::ostringstream out;
    out << "(" << p.y << ", " << p.cb << ", " << p.cr << ")";
    return out.str();
}

template <typename T>
T Noise(std::mt19937& rng);
template <>
inline int16_t Noise<int16_t>(std::mt19937& rng) {
    return static_cast<int16_t>(rng() & 0xFFFF);
}
template <>
inline YcPixel Noise<YcPixel>(std::mt19937& rng) {
    return YcPixel{Noise<int16_t>(rng), Noise<int16_t>(rng), Noise<int16_t>(rng)};
}

// h rows of w elements, stride elements apart, with guard elements before the first row and
// after the last; the elements from w to stride - 1 of each row are guards too. The first row
// begins on a 16-byte boundary (every row does when the stride is a multiple of 16 bytes).
// Everything starts as noise from the seed, so two buffers made alike differ only where written.
template <typename T>
class Guarded {
  public:
    static constexpr ptrdiff_t kGuard = 24;  // elements; a multiple of 16 bytes for both types

    Guarded(int32_t w, int32_t h, ptrdiff_t row_stride, uint32_t seed)
        : width(w), height(h), stride(row_stride), count_(2 * kGuard + h * row_stride) {
        storage_.resize((count_ * sizeof(T) + 15) / 16);
        std::mt19937 rng(seed);
        for (ptrdiff_t i = 0; i < count_; ++i)
            Base()[i] = Noise<T>(rng);
    }

    T* Row(int32_t r) { return Base() + kGuard + r * stride; }
    const T* Row(int32_t r) const { return Base() + kGuard + r * stride; }
    T& At(int32_t c, int32_t r) { return Row(r)[c]; }
    const T& At(int32_t c, int32_t r) const { return Row(r)[c]; }

    // Makes this buffer's every element, guards included, that of a buffer of the same shape.
    void CopyFrom(const Guarded& other) { storage_ = other.storage_; }

    // All elements, guards included.
    ptrdiff_t Count() const { return count_; }
    const T& Element(ptrdiff_t i) const { return Base()[i]; }

    // Whether element i is one of the w x h samples, and where it lies.
    bool Inside(ptrdiff_t i, int32_t* c, int32_t* r) const {
        const ptrdiff_t rel = i - kGuard;
        if (rel < 0 || rel >= height * stride) return false;
        *r = static_cast<int32_t>(rel / stride);
        *c = static_cast<int32_t>(rel % stride);
        return *c < width;
    }
    std::string Where(ptrdiff_t i) const {
        int32_t c = 0, r = 0;
        if (Inside(i, &c, &r))
            return "sample (" + std::to_string(c) + ", " + std::to_string(r) + ")";
        const ptrdiff_t rel = i - kGuard;
        if (rel < 0) return "guard " + std::to_string(-rel) + " before the first row";
        if (rel >= height * stride)
            return "guard " + std::to_string(rel - height * stride) + " after the last row";
        return "slack column " + std::to_string(c) + " of row " + std::to_string(r);
    }

    const int32_t width, height;
    const ptrdiff_t stride;

  private:
    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    T* Base() { return reinterpret_cast<T*>(storage_.data()); }
    const T* Base() const { return reinterpret_cast<const T*>(storage_.data()); }

    ptrdiff_t count_;
    std::vector<Chunk> storage_;
};

template <typename T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Two buffers made alike and then written by two implementations: equal everywhere, guards
// included.
template <typename T>
::testing::AssertionResult SameContents(const Guarded<T>& want, const Guarded<T>& got) {
    for (ptrdiff_t i = 0; i < want.Count(); ++i) {
        if (!SameBits(want.Element(i), got.Element(i)))
            return ::testing::AssertionFailure()
                   << "first difference at " << want.Where(i) << ": want " << Show(want.Element(i))
                   << ", got " << Show(got.Element(i));
    }
    return ::testing::AssertionSuccess();
}

// Outside the samples for which written(c, r) holds, buf still equals its untouched twin.
template <typename T, typename Pred>
::testing::AssertionResult OnlyWrote(const Guarded<T>& buf, const Guarded<T>& untouched,
                                     Pred written) {
    for (ptrdiff_t i = 0; i < buf.Count(); ++i) {
        int32_t c = 0, r = 0;
        if (buf.Inside(i, &c, &r) && written(c, r)) continue;
        if (!SameBits(buf.Element(i), untouched.Element(i)))
            return ::testing::AssertionFailure()
                   << "wrote " << buf.Where(i) << ": " << Show(untouched.Element(i)) << " became "
                   << Show(buf.Element(i));
    }
    return ::testing::AssertionSuccess();
}

// A read-write block with a page on either side that faults on any access, so that whatever is
// placed flush against one end of the block cannot be read or written past that end.
class Fenced {
  public:
    explicit Fenced(size_t bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        inner_ = (bytes + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<unsigned char*>(p);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + inner_, page_, PROT_NONE);
    }
    ~Fenced() {
        if (base_) munmap(base_, inner_ + 2 * page_);
    }
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;

    // count elements beginning at the block's first byte, or ending at its last.
    template <typename T>
    T* Front() {
        return reinterpret_cast<T*>(base_ + page_);
    }
    template <typename T>
    T* Back(size_t count) {
        return reinterpret_cast<T*>(base_ + page_ + inner_ - count * sizeof(T));
    }

  private:
    size_t page_ = 0, inner_ = 0;
    unsigned char* base_ = nullptr;
};

}  // namespace zz::test
