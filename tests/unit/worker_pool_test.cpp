// The pool behind the embedded host's multi-thread service: every index exactly once per
// dispatch, all of them finished when Run returns, whether the workers were spinning, yielding
// or asleep when the dispatch came.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "embedded/worker_pool.h"

namespace zz {
namespace {

struct Tally {
    int32_t expected_count = 0;
    std::vector<std::atomic<int32_t>> runs;
    std::atomic<int32_t> wrong_count{0};
    std::atomic<int32_t> busy_us{0};  // how long each body works, to vary who claims what
    explicit Tally(int32_t n) : expected_count(n), runs(static_cast<size_t>(n)) {}
};

void ZZ_CDECL Count(int32_t index, int32_t count, void* first, void* second) {
    Tally* t = static_cast<Tally*>(first);
    (void)second;
    if (count != t->expected_count) t->wrong_count.fetch_add(1);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(t->busy_us.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    t->runs[static_cast<size_t>(index)].fetch_add(1, std::memory_order_relaxed);
}

struct Pace {
    const char* name;
    int32_t dispatches;
    int32_t busy_us;
    std::chrono::microseconds idle;  // between dispatches
};

// Back to back (workers spinning), with pauses in the yield phase, and with pauses long enough
// for every worker to have gone to sleep.
const Pace kPaces[] = {
    {"back to back", 3000, 0, std::chrono::microseconds(0)},
    {"busy bodies", 300, 30, std::chrono::microseconds(0)},
    {"yielding workers", 200, 5, std::chrono::microseconds(300)},
    {"sleeping workers", 20, 5, std::chrono::microseconds(4000)},
};

TEST(WorkerPool, EveryIndexOncePerDispatch) {
    for (int32_t workers : {1, 2, 5, 16}) {
        WorkerPool pool(workers);
        ASSERT_EQ(pool.size(), workers);
        for (const Pace& pace : kPaces) {
            Tally tally(workers);
            tally.busy_us = pace.busy_us;
            for (int32_t d = 1; d <= pace.dispatches; ++d) {
                if (pace.idle.count() > 0) std::this_thread::sleep_for(pace.idle);
                pool.Run(Count, &tally, nullptr);
                // Run has returned: every index has run, none twice.
                for (int32_t i = 0; i < workers; ++i) {
                    const int32_t runs = tally.runs[static_cast<size_t>(i)].load();
                    ASSERT_EQ(runs, d) << pace.name << ", " << workers << " workers, index " << i;
                }
            }
            EXPECT_EQ(tally.wrong_count.load(), 0) << pace.name;
        }
    }
}

}  // namespace
}  // namespace zz
