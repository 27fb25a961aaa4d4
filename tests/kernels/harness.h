// The kernel harness: every entry of the kernel table, at every level of the list of levels
// (cpu_levels.h) that brings a kernel of its own for it, against the plain code of the same
// entry. Each entry comes with its cases (the widths and values that matter to it, guard
// elements, rows flush against faulting pages) and one realistic call for the benchmark mode.
//
// Every case of every entry becomes one test, ENTRY.LEVEL/CASE, run with the table FillKernels
// makes for that level: the test first makes sure that the table holds the level's own kernel, so
// that what is compared is what the hosts run. A level this processor lacks skips, saying so.
//
//   zz_kernel_check                  every case (GoogleTest's options apply)
//   zz_kernel_check --list           the entries, the levels that bring each, and their cases
//   zz_kernel_check --bench [WORD]   each level's kernel against the plain one, for the entries
//                                    whose name holds WORD
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pipeline/kernels.h"

namespace zz::check {

// A case of one entry: what it runs with the plain kernel and the level's.
template <typename Fn>
struct Case {
    std::string name;
    std::function<void(Fn plain, Fn kernel)> run;
};

// One call of a kernel on data made once, as a host makes it: the benchmark mode's unit.
using Call = std::function<void()>;

template <typename Fn>
struct TypedEntry {
    const char* name;  // the member's name in Kernels
    Fn Kernels::*member;
    std::vector<Case<Fn>> cases;
    std::string bench_size;                // what one call of the benchmark covers
    std::function<Call(Fn kernel)> bench;  // the call, for the given kernel
};

// An entry with its types erased, as the harness walks them.
struct Entry {
    struct ErasedCase {
        std::string name;
        std::function<void(const Kernels& plain, const Kernels& level)> run;
    };
    std::string name;
    size_t index;  // in the table read as a row (RowOf)
    std::vector<ErasedCase> cases;
    std::string bench_size;
    std::function<Call(const Kernels&)> bench;
};

template <typename Fn>
Entry Erase(TypedEntry<Fn> typed) {
    Kernels probe{};
    const size_t index = static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*typed.member)) -
                                             reinterpret_cast<const char*>(&probe)) /
                         sizeof(AnyKernel);
    Entry entry{typed.name, index, {}, typed.bench_size, {}};
    const auto member = typed.member;
    for (Case<Fn>& c : typed.cases) {
        auto run = std::move(c.run);
        entry.cases.push_back({c.name, [member, run](const Kernels& plain, const Kernels& level) {
                                   run(plain.*member, level.*member);
                               }});
    }
    entry.bench = [member, bench = std::move(typed.bench)](const Kernels& k) {
        return bench(k.*member);
    };
    return entry;
}

// Each stage's entries.
std::vector<Entry> LumaEntries();
std::vector<Entry> BumpMapEntries();
std::vector<Entry> BumpBlurEntries();
std::vector<Entry> WarpEntries();
std::vector<Entry> SampleMapEntries();

// The widest vector of any level, in bytes (AVX-512's 64): every row kernel is tried at every
// width up to past two of them in bytes, which takes every block and tail split of every level
// through its cases, however many elements a vector holds.
inline constexpr int32_t kWidestVectorBytes = 64;
inline constexpr int32_t kEveryWidthUpTo = 2 * kWidestVectorBytes + 8;

// Every width from lo to kEveryWidthUpTo, then larger ones: at and beside powers of two, a frame
// row at 1080p and at 2160p (odd), and some random ones.
std::vector<int32_t> Widths(int32_t lo);
// Widths for rows flush against a faulting page: every one from lo to kEveryWidthUpTo, and a
// frame's row at 1080p and one more.
std::vector<int32_t> FenceWidths(int32_t lo);
// Where a row of w elements that must begin 16-byte aligned can be placed flush: against the page
// before it, and, when its end is aligned too, against the one after.
std::vector<bool> AlignedEnds(int32_t w);

// A named way to fill samples (c, r).
struct ValueFill {
    std::string name;
    std::function<int16_t(std::mt19937&, int32_t c, int32_t r)> at;
};

inline int16_t Uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int32_t>(lo, hi)(rng));
}

}  // namespace zz::check
