// A pool of persistent worker threads that runs a body for every index 0..size()-1 and waits for
// all of them: what the editor's multi-thread service is to the 32-bit module, for our own hosts. A
// frame takes two dispatches through the streamed engine and a dozen through the module's stages
// (three, and two per blur pass), so a dispatch must cost microseconds, not a scheduler round trip:
// - every thread (the caller is number 0) first takes its own index, so that a band stays on one
//   processor from stage to stage, and then takes any index whose thread has not started it: a
//   worker that is asleep, or descheduled on a busy machine, delays nobody, and finds its work
//   done when it gets the processor back;
// - idle workers spin briefly on the dispatch counter, then yield, and only then sleep in the
//   kernel, so the stages of one frame find them awake; sleepers are woken as a tree;
// - how long they stay awake, and whether sleepers are woken at all, follows the work: an index
//   that takes a microsecond is not worth a core spinning for it for milliseconds, nor a wake-up
//   that costs more than running it. Work that small is run by the caller, with whichever workers
//   happen to be awake, and the others sleep; on large frames nothing changes.
// Sleeping is a mutex and a condition variable, not std::atomic::wait: the standard library of
// GCC 12 where there are no futexes (MinGW-w64's, under the AviUtl2 plugin) can lose a wake-up
// that comes between a waiter's last look at the value and its sleep, and a lost wake-up hangs
// the host's frame. Here the sleeper looks under the lock that the waker takes before it wakes.
// The thread bodies see (index, size(), first, second) exactly once per index, as from the
// editor; only which operating-system thread runs an index is left open, which the filter's
// bodies, working on the band their index gives, never depend on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zz {

// Threads asleep until an atomic value changes, and what wakes them.
struct Sleepers {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int32_t> count{0};  // counted before the look at the value, under the mutex
};

// Workers for a request: as many as asked for, or one per processor the system reports (at least
// one) when the request is 0 or less.
int32_t WorkersFor(int32_t requested);

class WorkerPool {
  public:
    // What a dispatch runs for every index: (index, count, first, second), the shape of the
    // editor's thread bodies, so that a host of the 32-bit module can hand those straight on.
    using Body = void (*)(int32_t index, int32_t count, void* first, void* second);

    // workers >= 1; the calling thread serves as one of them, so workers - 1 threads are started.
    // When the system refuses a thread, the pool is the caller and the threads it did get, and
    // size() says so.
    explicit WorkerPool(int32_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t size() const { return count_; }

    // body(i, size(), first, second) for every i, concurrently; returns when all have returned.
    // One dispatch at a time.
    void Run(Body body, void* first, void* second);

  private:
    using Clock = std::chrono::steady_clock;

    void WorkerLoop(int32_t own);
    // Of the indices own + from to own + to - 1 (modulo size()), the own one first, runs each that
    // nobody has taken yet in the given dispatch; returns how many it ran.
    int32_t RunIndices(uint32_t dispatch, int32_t own, int32_t from, int32_t to);
    // The time an index of this body took last (measured by the caller), or -1 when unknown.
    Clock::duration& CostOf(Body body);

    int32_t count_;
    Body body_ = nullptr;
    void* first_ = nullptr;
    void* second_ = nullptr;
    // Bumped by every dispatch; idle workers wait, awake, for it to change.
    alignas(64) std::atomic<uint32_t> generation_{0};
    // Bumped by every dispatch that wakes the workers; sleeping ones wait for it to change.
    std::atomic<uint32_t> wakes_{0};
    Sleepers idle_;
    // Per index, the last dispatch that took it: an index is free in dispatch d while its slot
    // holds d - 1, so a worker that has fallen a whole dispatch behind can take nothing.
    std::unique_ptr<std::atomic<uint32_t>[]> taken_;
    // Indices of the current dispatch that have returned; the caller waits for count_.
    alignas(64) std::atomic<uint32_t> done_{0};
    Sleepers caller_;
    // How long an idle worker stays awake for the next dispatch, in nanoseconds: a few times what
    // an index of the costliest recent body took, up to the limit for yielding.
    std::atomic<int64_t> awake_ns_;
    // The caller's own record of recent bodies, and what an index of each took.
    struct Cost {
        Body body = nullptr;
        Clock::duration per_index{-1};
    };
    Cost costs_[4];
    int32_t next_cost_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace zz
