#include "runner/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <emmintrin.h>

namespace zz {

namespace {

// How long a waiter burns a core before it gives the processor away, and then before it sleeps.
// The stages of a frame follow each other within microseconds, so workers stay awake through a
// frame; between frames at video rates they sleep.
constexpr auto kSpinFor = std::chrono::microseconds(50);
constexpr auto kYieldFor = std::chrono::microseconds(2000);

// Waits until value != seen (or, with kUntilEqual, until value == seen). Returns whether it had
// to sleep.
template <bool kUntilEqual>
bool AwaitValue(const std::atomic<uint32_t>& value, uint32_t seen, Sleepers& sleepers) {
    auto done = [&](uint32_t v) { return kUntilEqual ? v == seen : v != seen; };
    if (done(value.load(std::memory_order_acquire))) return false;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 1;; ++i) {
        if (done(value.load(std::memory_order_acquire))) return false;
        if ((i & 63) == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > kYieldFor) break;
            if (waited > kSpinFor) std::this_thread::yield();
        } else {
            _mm_pause();
        }
    }
    // Counted first, then the look at the value: a waker that changed the value either sees
    // this sleeper counted, or this sleeper sees the new value.
    sleepers.count.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(sleepers.mutex);
        while (!done(value.load(std::memory_order_seq_cst)))
            sleepers.wake.wait(lock);
    }
    sleepers.count.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

// After a change of the value the sleepers wait on: wakes one of them (or all). No system call
// while nobody sleeps. Taking the lock first means that a sleeper between its look at the value
// and its sleep has gone to sleep, and so gets the wake-up, or has not looked yet.
void Wake(Sleepers& sleepers, bool all) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers.count.load(std::memory_order_relaxed) == 0) return;
    { const std::lock_guard<std::mutex> lock(sleepers.mutex); }
    if (all)
        sleepers.wake.notify_all();
    else
        sleepers.wake.notify_one();
}

}  // namespace

int32_t WorkersFor(int32_t requested) {
    if (requested > 0) return requested;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 0 ? static_cast<int32_t>(processors) : 1;
}

WorkerPool::WorkerPool(int32_t workers)
    : count_(workers < 1 ? 1 : workers),
      taken_(std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(count_))) {
    for (int32_t i = 0; i < count_; ++i)
        taken_[i].store(0, std::memory_order_relaxed);
    threads_.reserve(static_cast<size_t>(count_ - 1));
    for (int32_t i = 1; i < count_; ++i) {
        try {
            threads_.emplace_back([this, i] { WorkerLoop(i); });
        } catch (const std::system_error&) {
            // The system gives no more threads: the pool works on with those it has. The
            // workers started read count_ only in a dispatch, which comes after this.
            count_ = i;
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    stop_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    Wake(idle_, true);
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::Run(Body body, void* first, void* second) {
    if (count_ == 1) {
        body(0, 1, first, second);
        return;
    }
    body_ = body;
    first_ = first;
    second_ = second;
    // Every index of the previous dispatch has returned, so nobody touches done_ now.
    done_.store(0, std::memory_order_relaxed);
    const uint32_t dispatch = generation_.load(std::memory_order_relaxed) + 1;
    generation_.store(dispatch, std::memory_order_release);
    // Waking a sleeping thread is a system call of some ten microseconds on a virtual machine
    // (more when it has to interrupt another processor), so the caller wakes one sleeper and
    // every woken worker wakes two more: the wake-ups spread as a tree, off the caller's path.
    // Nothing is woken, and no system call made, while the workers spin.
    Wake(idle_, false);
    RunIndices(dispatch, 0);
    AwaitValue<true>(done_, static_cast<uint32_t>(count_), caller_);
}

void WorkerPool::RunIndices(uint32_t dispatch, int32_t own) {
    for (int32_t k = 0; k < count_; ++k) {
        const int32_t index = own + k < count_ ? own + k : own + k - count_;
        std::atomic<uint32_t>& slot = taken_[index];
        uint32_t free = dispatch - 1;
        if (slot.load(std::memory_order_relaxed) != free ||
            !slot.compare_exchange_strong(free, dispatch, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
            continue;
        // Taking the index keeps the dispatch, and with it body_ and its arguments (published
        // with the dispatch number this thread read), alive until done_ counts the index.
        body_(index, count_, first_, second_);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<uint32_t>(count_))
            Wake(caller_, false);
    }
}

void WorkerPool::WorkerLoop(int32_t own) {
    uint32_t seen = 0;
    for (;;) {
        const bool slept = AwaitValue<false>(generation_, seen, idle_);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        if (slept) {
            Wake(idle_, false);
            Wake(idle_, false);
        }
        RunIndices(seen, own);
    }
}

}  // namespace zz
