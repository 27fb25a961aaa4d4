// The kernel table of every level of kCpuLevels holds what the list says the levels bring: for
// each entry, the kernel of the highest level up to this one that brings one, and the plain code
// where none does. The tables are filled for every level of the list, whether or not this
// processor has it (nothing runs here), so that an entry lost from any stage's Init*Kernels fails
// on every machine, and the comparisons against the plain code, which run each level's own
// kernels, are known to test what the hosts run.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"

namespace zz {
namespace {

// A table read as the row of function pointers it is.
using Entry = void (*)();
constexpr size_t kEntries = sizeof(Kernels) / sizeof(Entry);
static_assert(sizeof(Kernels) == kEntries * sizeof(Entry), "Kernels holds function pointers only");
using Entries = std::array<Entry, kEntries>;

Entries EntriesOf(const Kernels& kernels) {
    Entries entries;
    std::memcpy(entries.data(), &kernels, sizeof kernels);
    return entries;
}

Entries TableAt(uint32_t flags) {
    Kernels kernels;
    FillKernels(&kernels, flags);
    return EntriesOf(kernels);
}

// The function's own name (the test program exports its symbols), or its address.
std::string NameOf(Entry fn) {
    if (fn == nullptr) return "nothing";
    void* address = nullptr;
    std::memcpy(&address, &fn, sizeof address);
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        int status = 0;
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 ? plain : info.dli_sname;
        std::free(plain);
        return name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

TEST(KernelWiring, EveryLevelsTableHoldsTheKernelsTheLevelsBring) {
    const Entries plain = TableAt(kCpuLevels[0].flags);
    Entries want = plain;
    for (const CpuLevel& level : kCpuLevels) {
        const Entries own = EntriesOf(level.own);
        for (size_t e = 0; e < kEntries; ++e)
            if (own[e] != nullptr) want[e] = own[e];
        const Entries got = TableAt(level.flags);
        for (size_t e = 0; e < kEntries; ++e)
            EXPECT_EQ(got[e], want[e])
                << "level " << level.name << ", table entry " << e << ": holds " << NameOf(got[e])
                << " instead of " << NameOf(want[e]);
    }
}

// The plain table is whole and holds no kernel that a level brings, so that every level's
// comparison against it is one against the per-sample code.
TEST(KernelWiring, ThePlainTableHoldsThePlainCodeEverywhere) {
    ASSERT_EQ(kCpuLevels[0].flags, 0u);
    const Entries plain = TableAt(0);
    for (size_t e = 0; e < kEntries; ++e) {
        EXPECT_NE(plain[e], nullptr) << "table entry " << e << " is empty";
        for (const CpuLevel& level : kCpuLevels)
            EXPECT_NE(plain[e], EntriesOf(level.own)[e])
                << "table entry " << e << " holds " << level.name << "'s " << NameOf(plain[e]);
    }
}

// Each level needs everything the one before it needs, and more: a table is filled in the order
// of the list, and a level's kernels may call those of the levels below.
TEST(KernelWiring, EachLevelBuildsOnTheOneBefore) {
    for (size_t i = 1; i < std::size(kCpuLevels); ++i) {
        const CpuLevel& below = kCpuLevels[i - 1];
        const CpuLevel& level = kCpuLevels[i];
        EXPECT_EQ(level.flags & below.flags, below.flags) << level.name << " over " << below.name;
        EXPECT_NE(level.flags, below.flags) << level.name << " over " << below.name;
    }
}

}  // namespace
}  // namespace zz
