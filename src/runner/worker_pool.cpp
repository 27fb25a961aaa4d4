#include "runner/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <emmintrin.h>

namespace zz {

namespace {

// How long a waiter burns a core before it gives the processor away, and then at most before
// it sleeps. The stages of a frame follow each other within microseconds, so workers stay awake
// through a frame; between frames at video rates they sleep.
constexpr auto kSpinFor = std::chrono::microseconds(50);
constexpr auto kYieldFor = std::chrono::microseconds(2000);
// Idle workers stay awake for the next dispatch this many times as long as an index took.
constexpr int kAwakeForIndices = 8;
// Sleepers are woken for a dispatch whose indices together take longer than this: a wake-up
// costs the caller some ten microseconds of system call, and each sleeper its own.
constexpr auto kWorthWaking = std::chrono::microseconds(50);
// How much the cost of an index may grow from one dispatch to the next.
constexpr int kMostGrowth = 8;

// Whether value differs from seen (or, with kUntilEqual, equals it).
template <bool kUntilEqual>
bool Reached(const std::atomic<uint32_t>& value, uint32_t seen, std::memory_order order) {
    const uint32_t v = value.load(order);
    return kUntilEqual ? v == seen : v != seen;
}

// Waits, awake, for at most awake (spinning for the first part of it, not at all for zero) until
// the value is reached; returns whether it was.
template <bool kUntilEqual>
bool SpinFor(const std::atomic<uint32_t>& value, uint32_t seen, std::chrono::nanoseconds awake) {
    if (Reached<kUntilEqual>(value, seen, std::memory_order_acquire)) return true;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 1; awake > std::chrono::nanoseconds::zero(); ++i) {
        if (Reached<kUntilEqual>(value, seen, std::memory_order_acquire)) return true;
        if ((i & 63) == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > awake) break;
            if (waited > kSpinFor) std::this_thread::yield();
        } else {
            _mm_pause();
        }
    }
    return false;
}

// Sleeps until the value is reached. Counted first, then the look at the value: a waker that
// changed the value either sees this sleeper counted, or this sleeper sees the new value.
template <bool kUntilEqual>
void SleepUntil(const std::atomic<uint32_t>& value, uint32_t seen, Sleepers& sleepers) {
    sleepers.count.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(sleepers.mutex);
        while (!Reached<kUntilEqual>(value, seen, std::memory_order_seq_cst))
            sleepers.wake.wait(lock);
    }
    sleepers.count.fetch_sub(1, std::memory_order_relaxed);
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
      taken_(std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(count_))),
      awake_ns_(std::chrono::nanoseconds(kYieldFor).count()) {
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
    wakes_.fetch_add(1, std::memory_order_release);
    Wake(idle_, true);
    for (auto& t : threads_)
        t.join();
}

WorkerPool::Clock::duration& WorkerPool::CostOf(Body body) {
    for (Cost& cost : costs_)
        if (cost.body == body) return cost.per_index;
    Cost& fresh = costs_[next_cost_];
    next_cost_ = (next_cost_ + 1) % static_cast<int32_t>(std::size(costs_));
    fresh = Cost{body, Clock::duration(-1)};
    return fresh.per_index;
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
    // Nothing is woken, and no system call made, while the workers spin, nor for work smaller
    // than a wake-up, as what an index of this body took last time tells; should the caller's
    // own index take longer this time (a larger frame), it wakes them once that is done.
    Clock::duration& cost = CostOf(body);
    const auto worth_waking = [&](Clock::duration per_index) {
        return per_index < Clock::duration::zero() || per_index * count_ > kWorthWaking;
    };
    const auto wake_workers = [this] {
        wakes_.fetch_add(1, std::memory_order_release);
        Wake(idle_, false);
    };
    const bool woken = worth_waking(cost);
    if (woken) wake_workers();
    const Clock::time_point start = Clock::now();
    int32_t ran = RunIndices(dispatch, 0, 0, 1);
    if (!woken && worth_waking(Clock::now() - start)) wake_workers();
    ran += RunIndices(dispatch, 0, 1, count_);
    // Followed at once downwards, and upwards by at most eight times a dispatch: a caller that
    // the system held up for a moment must not keep every worker awake (and a larger frame wakes
    // them through the caller's own index meanwhile).
    if (ran > 0) {
        const Clock::duration measured = (Clock::now() - start) / ran;
        cost = cost < Clock::duration::zero()
                   ? measured
                   : std::min(measured, kMostGrowth * cost + Clock::duration(1));
    }
    if (!SpinFor<true>(done_, static_cast<uint32_t>(count_), kYieldFor))
        SleepUntil<true>(done_, static_cast<uint32_t>(count_), caller_);

    // Work not worth a wake-up is not worth staying awake for either: the caller runs it alone,
    // however closely its dispatches follow each other.
    Clock::duration costliest = Clock::duration::zero();
    for (const Cost& c : costs_)
        costliest = std::max(costliest, c.per_index);
    const std::chrono::nanoseconds awake =
        costliest * count_ > kWorthWaking
            ? std::min(std::chrono::nanoseconds(costliest * kAwakeForIndices),
                       std::chrono::nanoseconds(kYieldFor))
            : std::chrono::nanoseconds::zero();
    awake_ns_.store(awake.count(), std::memory_order_relaxed);
}

int32_t WorkerPool::RunIndices(uint32_t dispatch, int32_t own, int32_t from, int32_t to) {
    int32_t ran = 0;
    for (int32_t k = from; k < to; ++k) {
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
        ++ran;
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<uint32_t>(count_))
            Wake(caller_, false);
    }
    return ran;
}

void WorkerPool::WorkerLoop(int32_t own) {
    uint32_t seen = 0;
    uint32_t wakes = wakes_.load(std::memory_order_acquire);
    for (;;) {
        // Awake, a worker joins any dispatch; asleep, only one the caller wakes it for: tiny work
        // that comes back to back finds it asleep, and leaves it so.
        const auto awake = std::chrono::nanoseconds(awake_ns_.load(std::memory_order_relaxed));
        const bool slept = !SpinFor<false>(generation_, seen, awake);
        if (slept) SleepUntil<false>(wakes_, wakes, idle_);
        // Read before the work: a wake-up that comes meanwhile is not lost.
        wakes = wakes_.load(std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        if (slept) {
            Wake(idle_, false);
            Wake(idle_, false);
        }
        RunIndices(seen, own, 0, count_);
    }
}

}  // namespace zz
