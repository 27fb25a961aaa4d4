/*
 * Runs one body on a fixed set of threads, with the caller taking index 0. Run publishes the body
 * and its arguments by raising generation_, and each worker counts remaining_ down when done. Run
 * returns at zero, so the shared fields are free for the next call; calls must therefore not
 * overlap.
 */
#include "embedded/worker_pool.h"

#include <sched.h>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZZ_PAUSE() _mm_pause()
#else
#define ZZ_PAUSE() ((void)0)
#endif

namespace zz {

namespace {

// How long a waiter burns a core before it gives the processor away, and then before it sleeps.
constexpr auto kSpinFor = std::chrono::microseconds(50);
constexpr auto kYieldFor = std::chrono::microseconds(2000);

// Waits until value != seen (or, for seen_is_target, until value == seen).
template <bool kUntilEqual>
void AwaitValue(const std::atomic<uint32_t>& value, uint32_t seen) {
    auto done = [&] {
        const uint32_t v = value.load(std::memory_order_acquire);
        return kUntilEqual ? v == seen : v != seen;
    };
    if (done()) return;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 1;; ++i) {
        if (done()) return;
        // The clock is read only once in 64 rounds, to keep the spin cheap.
        if ((i & 63) == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > kYieldFor) break;
            if (waited > kSpinFor) sched_yield();
        } else {
            ZZ_PAUSE();
        }
    }
    for (;;) {
        const uint32_t v = value.load(std::memory_order_acquire);
        if (kUntilEqual ? v == seen : v != seen) return;
        // Returns at once if the value has moved on from v since the load, so no wake-up is lost;
        // the loop then checks again.
        value.wait(v, std::memory_order_acquire);
    }
}

}  // namespace

WorkerPool::WorkerPool(int32_t workers) : count_(workers < 1 ? 1 : workers) {
    threads_.reserve(static_cast<size_t>(count_ - 1));
    for (int32_t i = 1; i < count_; ++i) threads_.emplace_back([this, i] { WorkerLoop(i); });
}

WorkerPool::~WorkerPool() {
    // Relaxed is enough: the release increment below publishes it to workers that acquire the new
    // generation.
    stop_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::Run(ThreadBody body, void* first, void* second) {
    body_ = body;
    first_ = first;
    second_ = second;
    if (count_ > 1) {
        // Set before the generation rises, or a fast worker could count down first and have its
        // decrement overwritten.
        remaining_.store(static_cast<uint32_t>(count_ - 1), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }
    body(0, count_, first, second);
    if (count_ > 1) AwaitValue<true>(remaining_, 0);
}

void WorkerPool::WorkerLoop(int32_t index) {
    uint32_t seen = 0;
    for (;;) {
        AwaitValue<false>(generation_, seen);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        body_(index, count_, first_, second_);
        // Only the last worker, which sees 1 before its decrement, wakes the caller, since the
        // caller waits for zero alone.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
    }
}

}  // namespace zz
