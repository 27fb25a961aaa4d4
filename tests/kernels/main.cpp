// The harness's walk: the entries of every stage, the list of levels, and for each level that
// brings an entry a kernel of its own, one test per case; or, with --bench, the timing of each
// such kernel against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"

namespace zz::check {

// Gives each width from lo to kEveryWidthUpTo, then fixed larger ones, then four drawn at random
// above that bound.
std::vector<int32_t> Widths(int32_t lo) {
    std::vector<int32_t> widths;
    for (int32_t w = lo; w <= kEveryWidthUpTo; ++w)
        widths.push_back(w);
    // Takes 256 and 512 with their neighbours on both sides. 1920 divides evenly by 64, while 3847
    // leaves 7 elements over for vectors of 8, 16, 32 or 64.
    for (int32_t w : {255, 256, 257, 511, 512, 513, 1920, 3840 + 7})
        widths.push_back(w);
    // The seed is fixed so that a failing width comes up again on the next run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 4; ++i)
        widths.push_back(std::uniform_int_distribution<int32_t>(kEveryWidthUpTo + 1, 2100)(rng));
    return widths;
}

// A shorter list than that of Widths: past the dense range it keeps one width that divides by 64
// and the next one, which leaves a single element over.
std::vector<int32_t> FenceWidths(int32_t lo) {
    std::vector<int32_t> widths;
    for (int32_t w = lo; w <= kEveryWidthUpTo; ++w)
        widths.push_back(w);
    widths.push_back(1920);
    widths.push_back(1921);
    return widths;
}

// A multiple of 8, 0 included, gives both values; other widths give false alone. So 1920 yields
// two runs and 1921 one.
std::vector<bool> AlignedEnds(int32_t w) {
    if (w % 8 == 0) return {false, true};
    return {false};
}

namespace {

const std::vector<Entry>& Entries() {
    // Built on the first call and kept until the program exits. Registered tests hold references
    // into this vector and its cases, so it must not change after that.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> all;
        for (auto stage :
             {LumaEntries, BumpMapEntries, BumpBlurEntries, WarpEntries, SampleMapEntries}) {
            std::vector<Entry> some = stage();
            std::move(some.begin(), some.end(), std::back_inserter(all));
        }
        return all;
    }();
    return entries;
}

// Whether the level's line names a kernel of its own for the entry (the plain line names all).
bool Brings(const CpuLevel& level, const Entry& entry) {
    // The level's own kernels are read as a row of pointers under the entry's index; null means
    // the level adds nothing for this entry.
    return RowOf(level.own)[entry.index] != nullptr;
}

// Flags of 0 give the plain table, the reference side of both the tests and the benchmark.
Kernels TableAt(uint32_t flags) {
    Kernels kernels;
    FillKernels(&kernels, flags);
    return kernels;
}

// One case of one entry at one level. It keeps references only, so the entry, level and case must
// outlive the test.
class CaseTest : public ::testing::Test {
  public:
    CaseTest(const Entry& entry, const CpuLevel& level, const Entry::ErasedCase& c)
        : entry_(entry), level_(level), case_(c) {}

    void TestBody() override {
        // Comes before any kernel runs, since instructions the processor lacks would fault. The
        // test is then reported as skipped.
        if (!ProcessorHas(level_)) GTEST_SKIP() << "this processor has no " << level_.name;
        const Kernels plain = TableAt(0);
        const Kernels table = TableAt(level_.flags);
        // Without this check, a table that fell back to another kernel could pass by comparing the
        // plain code with itself.
        ASSERT_EQ(RowOf(table)[entry_.index], RowOf(level_.own)[entry_.index])
            << "the table at " << level_.name << " does not hold the level's own " << entry_.name;
        ASSERT_EQ(RowOf(plain)[entry_.index], RowOf(kCpuLevels[0].own)[entry_.index])
            << "the plain table does not hold the plain " << entry_.name;
        // The equality above also holds for two null pointers, so null is ruled out before the
        // case calls through it.
        ASSERT_NE(RowOf(plain)[entry_.index], nullptr) << "no plain " << entry_.name;
        case_.run(plain, table);
    }

  private:
    const Entry& entry_;
    const CpuLevel& level_;
    const Entry::ErasedCase& case_;
};

// Must run before RUN_ALL_TESTS, which runs just what is registered by then.
void RegisterCases() {
    for (const Entry& entry : Entries()) {
        for (const CpuLevel& level : kCpuLevels) {
            if (level.flags == 0 || !Brings(level, entry)) continue;
            // Bound by reference because the factory below captures c and is called after this
            // loop has ended; a copy would leave it dangling.
            for (const Entry::ErasedCase& c : entry.cases) {
                const std::string name = std::string(level.name) + "/" + c.name;
                ::testing::RegisterTest(entry.name.c_str(), name.c_str(), nullptr, nullptr,
                                        __FILE__, __LINE__,
                                        [&entry, &level, &c]() -> ::testing::Test* {
                                            // GoogleTest owns the returned object and deletes it
                                            // after the run.
                                            return new CaseTest(entry, level, c);
                                        });
            }
        }
    }
}

// Every entry of the table has its cases here, once: a new entry without them fails.
TEST(KernelHarness, ChecksEveryEntryOfTheTable) {
    std::vector<int> seen(kKernelEntries, 0);
    for (const Entry& entry : Entries()) {
        // An assertion that stops the test, so that the count below is never written out of
        // bounds.
        ASSERT_LT(entry.index, kKernelEntries) << entry.name;
        ++seen[entry.index];
        EXPECT_FALSE(entry.cases.empty()) << entry.name << " has no cases";
    }
    // A table entry that no stage covers shows 0 here, and one covered twice shows 2.
    for (size_t e = 0; e < kKernelEntries; ++e)
        EXPECT_EQ(seen[e], 1) << "table entry " << e << " is checked " << seen[e] << " times";
}

void List() {
    for (const Entry& entry : Entries()) {
        std::printf("%s (levels:", entry.name.c_str());
        for (const CpuLevel& level : kCpuLevels)
            if (level.flags != 0 && Brings(level, entry)) std::printf(" %s", level.name);
        std::printf("; bench: %s)\n", entry.bench_size.c_str());
        for (const Entry::ErasedCase& c : entry.cases)
            std::printf("  %s\n", c.name.c_str());
    }
}

// Nanoseconds a call, the median of rounds in which the two calls take turns, each round long
// enough to dwarf the clock.
void Bench(const char* word) {
    using Clock = std::chrono::steady_clock;
    // Odd, so that the median is a measured round: index 15 of 31, with 15 on either side.
    constexpr int kRounds = 31;
    std::printf(
        "Each level's kernel against the plain one: median nanoseconds a call over %d "
        "rounds, the two taking turns (a shared machine: compare within a row)\n\n",
        kRounds);
    std::printf("%-16s %-8s %-28s %12s %12s %8s\n", "entry", "level", "one call", "plain ns",
                "level ns", "x plain");
    const Kernels plain = TableAt(0);
    for (const Entry& entry : Entries()) {
        // The word matches any part of the entry's name; a null word selects every entry.
        if (word != nullptr && entry.name.find(word) == std::string::npos) continue;
        for (const CpuLevel& level : kCpuLevels) {
            if (level.flags == 0 || !Brings(level, entry) || !ProcessorHas(level)) continue;
            // The level's table is a temporary that ends with this statement, so a Call must hold
            // the kernel's pointer and not refer to the table.
            const Call calls[2] = {entry.bench(plain), entry.bench(TableAt(level.flags))};
            // Calls a round: enough for about a millisecond of the plain code.
            int64_t n = 1;
            // Doubles until one batch takes over a millisecond. At 300 ns a call, 2048 calls take
            // 0.61 ms and 4096 take 1.23 ms, so n stays 4096, for both kernels.
            for (;; n *= 2) {
                const auto t0 = Clock::now();
                for (int64_t i = 0; i < n; ++i)
                    calls[0]();
                if (Clock::now() - t0 > std::chrono::milliseconds(1)) break;
            }
            std::vector<double> ns[2];
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < 2; ++k) {
                    // Even rounds start with the plain call and odd ones with the level's, so
                    // neither always goes first.
                    const int which = (round + k) % 2;
                    const auto t0 = Clock::now();
                    for (int64_t i = 0; i < n; ++i)
                        calls[which]();
                    const std::chrono::duration<double, std::nano> took = Clock::now() - t0;
                    ns[which].push_back(took.count() / static_cast<double>(n));
                }
            }
            double median[2];
            for (int k = 0; k < 2; ++k) {
                // Puts the middle value in its place without sorting the rest.
                std::nth_element(ns[k].begin(), ns[k].begin() + kRounds / 2, ns[k].end());
                median[k] = ns[k][kRounds / 2];
            }
            // The last column is plain time over level time: 1200 ns against 300 ns prints 4.00,
            // and below 1 the level is slower.
            std::printf("%-16s %-8s %-28s %12.1f %12.1f %8.2f\n", entry.name.c_str(), level.name,
                        entry.bench_size.c_str(), median[0], median[1], median[0] / median[1]);
        }
    }
}

}  // namespace
}  // namespace zz::check

int main(int argc, char** argv) {
    // Both modes return before GoogleTest is set up, so they register and run no tests.
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        zz::check::List();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--bench") == 0) {
        zz::check::Bench(argc >= 3 ? argv[2] : nullptr);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    zz::check::RegisterCases();
    return RUN_ALL_TESTS();
}
