// Shared fixtures of the unit tests: frames with guard pixels around both images and in every
// row's slack, and a way to run ProcessFrame on them through the embedded host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "host/records.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"
#include "support/embedded_host.h"

namespace zz::test {

inline constexpr YcPixel kGuard{0x5A5A, -0x2222, 0x3C3C};

inline bool SamePixel(const YcPixel& a, const YcPixel& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Two images of one geometry, each inside a block of guard pixels: a guard margin before and
// after, and the pitch slack of every row.
struct GuardedFrame {
    static constexpr int32_t kMargin = 64;
    int32_t width, height, pitch;
    std::vector<YcPixel> a, b;  // whole blocks, images start at kMargin

    GuardedFrame(int32_t w, int32_t h, int32_t p) : width(w), height(h), pitch(p) {
        const size_t n = static_cast<size_t>(p) * (h > 0 ? h : 0) + 2 * kMargin;
        a.assign(n, kGuard);
        b.assign(n, kGuard);
    }
    YcPixel* ImageA() { return a.data() + kMargin; }
    YcPixel* ImageB() { return b.data() + kMargin; }

    FrameInfo Info() {
        FrameInfo f{};
        f.edit = ImageA();
        f.temp = ImageB();
        f.width = width;
        f.height = height;
        f.pitch = pitch;
        return f;
    }

    // Fills pixels 0..w-1 of every row of image A.
    template <typename Fn>
    void FillA(Fn fn) {
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                ImageA()[static_cast<ptrdiff_t>(r) * pitch + c] = fn(c, r);
    }

    // Every pixel outside the images' w x h area is still a guard, in both blocks.
    bool GuardsIntact() const {
        for (const auto* block : {&a, &b}) {
            for (size_t i = 0; i < block->size(); ++i) {
                const ptrdiff_t rel = static_cast<ptrdiff_t>(i) - kMargin;
                const bool inside =
                    rel >= 0 && rel < static_cast<ptrdiff_t>(pitch) * height && rel % pitch < width;
                if (!inside && !SamePixel((*block)[i], kGuard)) return false;
            }
        }
        return true;
    }
};

inline YcPixel RandomPixel(std::mt19937& rng) {
    std::uniform_int_distribution<int> any(-32768, 32767);
    return YcPixel{static_cast<int16_t>(any(rng)), static_cast<int16_t>(any(rng)),
                   static_cast<int16_t>(any(rng))};
}

inline YcPixel PhotoLikePixel(std::mt19937& rng, int32_t c, int32_t r) {
    std::uniform_int_distribution<int> noise(-60, 60);
    const int base = ((c / 7 + r / 5) % 3) * 1500 + (c * 13 + r * 7) % 300;
    return YcPixel{static_cast<int16_t>(base + noise(rng)), static_cast<int16_t>(noise(rng) * 10),
                   static_cast<int16_t>(-noise(rng) * 10)};
}

// Runs body(kernels) once per level of the list that this processor has, with a table filled for
// exactly that level and the module's own table lowered to it, and puts the module's full table
// back afterwards.
template <typename Body>
void ForEachLevel(Body body) {
    struct Restore {
        ~Restore() { SetCpuMask(~0u); }
    } restore;
    for (const CpuLevel& level : kCpuLevels) {
        if (!ProcessorHas(level)) continue;
        SetCpuMask(level.flags);
        Kernels kernels;
        FillKernels(&kernels, level.flags);
        SCOPED_TRACE(std::string("cpu level ") + level.name);
        body(static_cast<const Kernels&>(kernels));
    }
}

}  // namespace zz::test
