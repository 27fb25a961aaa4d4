#include "runner/shared_workers.h"

#include "runner/worker_pool.h"

namespace zz {

SharedWorkers::SharedWorkers(int32_t threads) noexcept : threads_(threads) {}

SharedWorkers::~SharedWorkers() = default;

WorkerPool* SharedWorkers::TryTake() noexcept {
    // Only the hand-over is under the lock, never a frame: a record that finds the pool taken
    // goes on alone at once.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || taken_) return nullptr;
    if (pool_ == nullptr) {
        try {
            pool_ = std::make_unique<WorkerPool>(WorkersFor(threads_));
        } catch (...) {
            // No memory for the pool's records: this frame runs alone; the next one tries again.
            return nullptr;
        }
    }
    taken_ = true;
    return pool_.get();
}

void SharedWorkers::Give() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ = false;
}

bool SharedWorkers::Stop() noexcept {
    std::unique_ptr<WorkerPool> stopping;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (taken_) return false;
        stopping = std::move(pool_);
    }
    // Joined outside the lock, so that frames meanwhile run alone instead of waiting.
    stopping.reset();
    return true;
}

bool SharedWorkers::started() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pool_ != nullptr;
}

}  // namespace zz
