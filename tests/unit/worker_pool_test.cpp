// The worker pool of our own hosts, and of the fake editor's multi-thread service: every index
// exactly once per dispatch, all of them finished when Run returns, whether the workers were
// spinning, yielding or asleep when the dispatch came, and however many threads the system gave it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "runner/worker_pool.h"

// Threads the system still gives; -1 for no limit. std::thread starts its threads through
// pthread_create, which this definition takes the place of in the whole test program.
std::atomic<int> g_threads_left{-1};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    for (int left = g_threads_left.load(); left >= 0;) {
        if (left == 0) return EAGAIN;
        if (g_threads_left.compare_exchange_weak(left, left - 1)) break;
    }
    return real(thread, attributes, start, argument);
}

namespace zz {
namespace {

struct Tally {
    int32_t expected_count = 0;
    std::vector<std::atomic<int32_t>> runs;
    std::atomic<int32_t> wrong_count{0};
    std::atomic<int32_t> busy_us{0};  // how long each body works, to vary who claims what
    explicit Tally(int32_t n) : expected_count(n), runs(static_cast<size_t>(n)) {}
};

void Count(int32_t index, int32_t count, void* first, void* second) {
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

// One worker's band ends about when the caller, done with every other index, has yielded for
// as long as it does and goes to sleep: the wake-up races with the going to sleep. A lost one
// would hang Run.
void Straggle(int32_t index, int32_t count, void* microseconds, void* tally) {
    if (index == 1) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(*static_cast<const int32_t*>(microseconds));
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    Count(index, count, tally, nullptr);
}

TEST(WorkerPool, CallerWokenWhenTheLastBandEndsAsItFallsAsleep) {
    WorkerPool pool(4);
    Tally tally(4);
    uint32_t state = 1;
    for (int32_t d = 1; d <= 1000; ++d) {
        state = state * 1664525u + 1013904223u;
        // Around the 2 ms after which a waiter sleeps.
        int32_t microseconds = 1990 + static_cast<int32_t>((state >> 8) % 120);
        pool.Run(Straggle, &microseconds, &tally);
        ASSERT_EQ(tally.runs[1].load(), d);
    }
    EXPECT_EQ(tally.wrong_count.load(), 0);
}

// Who ran the indices: the caller's thread, or a worker.
struct Runners {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> by_workers{0};
    int32_t busy_us = 0;
};

void Note(int32_t, int32_t, void* runners, void*) {
    Runners& r = *static_cast<Runners*>(runners);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(r.busy_us);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (std::this_thread::get_id() != r.caller) r.by_workers.fetch_add(1);
}

// Work smaller than a wake-up is run by the caller alone, even back to back: nobody is woken for
// it, nor spins for it (a pool that did would burn every core on a stream of tiny frames, for a
// body the caller runs in less time than a worker takes to see it). Larger work wakes sleeping
// workers and is shared.
TEST(WorkerPool, WakesAndSpinsOnlyForWorkWorthIt) {
    struct Case {
        int32_t busy_us;
        int32_t dispatches;
        std::chrono::milliseconds pause;  // before each dispatch
        bool shared;
    };
    const Case cases[] = {{0, 2000, std::chrono::milliseconds(0), false},
                          {400, 20, std::chrono::milliseconds(5), true}};
    for (const Case& c : cases) {
        WorkerPool pool(4);
        Runners runners;
        runners.busy_us = c.busy_us;
        pool.Run(Note, &runners, nullptr);  // what an index of this body takes, learnt
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runners.by_workers = 0;
        for (int32_t d = 0; d < c.dispatches; ++d) {
            std::this_thread::sleep_for(c.pause);
            pool.Run(Note, &runners, nullptr);
        }
        if (c.shared) {
            EXPECT_GT(runners.by_workers.load(), 0) << c.busy_us << " us an index";
        } else {
            // A sleeper woken spuriously, or because the system held the caller up for a moment,
            // may take an index now and then; workers that spun would take half of them.
            EXPECT_LT(runners.by_workers.load(), c.dispatches * 4 / 20)
                << c.busy_us << " us an index";
        }
    }
}

// An editor's process may be out of threads: the pool then runs on the caller and the threads it
// did get, instead of failing (or, worse, ending the process from a half-built pool).
TEST(WorkerPool, WorksOnWithTheThreadsTheSystemGives) {
    for (int given : {0, 1, 3}) {
        g_threads_left = given;
        WorkerPool pool(8);
        g_threads_left = -1;
        ASSERT_EQ(pool.size(), given + 1);
        Tally tally(pool.size());
        for (int32_t d = 1; d <= 100; ++d) {
            pool.Run(Count, &tally, nullptr);
            for (int32_t i = 0; i < pool.size(); ++i)
                ASSERT_EQ(tally.runs[static_cast<size_t>(i)].load(), d) << given << " threads";
        }
        EXPECT_EQ(tally.wrong_count.load(), 0);
    }
}

}  // namespace
}  // namespace zz
