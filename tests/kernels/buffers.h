// The memory the kernel checks hand to the kernels: rows and planes inside guard elements that
// must come through unchanged, rows placed flush against pages that fault on any access, and
// comparisons that name the first element that differs.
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

#include "pipeline/plan.h"
#include "pipeline/yc_pixel.h"

namespace zz::check {

template <typename T>
T Noise(std::mt19937& rng) {
    return static_cast<T>(rng());
}
template <>
inline YcPixel Noise<YcPixel>(std::mt19937& rng) {
    return YcPixel{Noise<int16_t>(rng), Noise<int16_t>(rng), Noise<int16_t>(rng)};
}

inline std::string Show(int16_t v) {
    return std::to_string(v);
}
inline std::string Show(uint8_t v) {
    return std::to_string(v);
}
inline std::string Show(uint16_t v) {
    return std::to_string(v);
}
inline std::string Show(const YcPixel& p) {
    std::ostringstream out;
    out << "(" << p.y << ", " << p.cb << ", " << p.cr << ")";
    return out.str();
}

template <typename T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The stride of a plane of width w as the stages lay it out, with at least 8 more samples after
// every row for guards.
inline ptrdiff_t GuardedStride(int32_t w) {
    return StrideFor(w) + 8;
}

// h rows of w elements, stride elements apart, with guard elements before the first row and
// after the last; the elements from w to stride - 1 of each row are guards too. The first row
// begins `shift` elements past a 64-byte boundary (every row is 16-byte aligned when the shift is
// 0 and the stride a multiple of 16 bytes). Everything starts as noise from the seed, so two
// buffers made alike differ only where written.
template <typename T>
class Guarded {
  public:
    static constexpr ptrdiff_t kGuard = 64;  // elements before the first row

    Guarded(int32_t w, int32_t h, ptrdiff_t row_stride, uint32_t seed, ptrdiff_t shift = 0)
        : width(w),
          height(h),
          stride(row_stride),
          start_(kGuard + shift),
          count_(start_ + h * row_stride + kGuard) {
        storage_.resize((count_ * sizeof(T) + 63) / 64);
        std::mt19937 rng(seed);
        for (ptrdiff_t i = 0; i < count_; ++i)
            Base()[i] = Noise<T>(rng);
    }

    T* Row(int32_t r) { return Base() + start_ + r * stride; }
    const T* Row(int32_t r) const { return Base() + start_ + r * stride; }
    T& At(int32_t c, int32_t r) { return Row(r)[c]; }
    const T& At(int32_t c, int32_t r) const { return Row(r)[c]; }

    // Makes this buffer's every element, guards included, that of a buffer of the same shape.
    void CopyFrom(const Guarded& other) { storage_ = other.storage_; }

    // All elements, guards included.
    ptrdiff_t Count() const { return count_; }
    const T& Element(ptrdiff_t i) const { return Base()[i]; }

    // Whether element i is one of the w x h samples, and where it lies.
    bool Inside(ptrdiff_t i, int32_t* c, int32_t* r) const {
        const ptrdiff_t rel = i - start_;
        if (rel < 0 || rel >= height * stride) return false;
        *r = static_cast<int32_t>(rel / stride);
        *c = static_cast<int32_t>(rel % stride);
        return *c < width;
    }
    std::string Where(ptrdiff_t i) const {
        int32_t c = 0, r = 0;
        if (Inside(i, &c, &r))
            return "sample (" + std::to_string(c) + ", " + std::to_string(r) + ")";
        const ptrdiff_t rel = i - start_;
        if (rel < 0) return "guard " + std::to_string(-rel) + " before the first row";
        if (rel >= height * stride)
            return "guard " + std::to_string(rel - height * stride) + " after the last row";
        return "slack column " + std::to_string(c) + " of row " + std::to_string(r);
    }

    const int32_t width, height;
    const ptrdiff_t stride;

  private:
    struct alignas(64) Line {
        unsigned char bytes[64];
    };
    T* Base() { return reinterpret_cast<T*>(storage_.data()); }
    const T* Base() const { return reinterpret_cast<const T*>(storage_.data()); }

    ptrdiff_t start_, count_;
    std::vector<Line> storage_;
};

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

// Two rows of n elements alike.
template <typename T>
::testing::AssertionResult SameRow(const T* want, const T* got, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!SameBits(want[i], got[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": want " << Show(want[i]) << ", got " << Show(got[i]);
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
        if (inner_ == 0) inner_ = page_;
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
    // Flush against the page after the block, or against the one before it.
    template <typename T>
    T* Flush(bool back, size_t count) {
        return back ? Back<T>(count) : Front<T>();
    }

  private:
    size_t page_ = 0, inner_ = 0;
    unsigned char* base_ = nullptr;
};

}  // namespace zz::check
