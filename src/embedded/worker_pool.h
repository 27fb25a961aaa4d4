// A pool of persistent worker threads that runs one thread body on every worker and waits for all
// of them: the editor's multi-thread service, for hosts of our own. Frames need nine dispatches,
// so waking the workers must cost microseconds, not a scheduler round trip: workers spin briefly
// on the dispatch counter, then yield, and only then sleep in the kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/records.h"

namespace zz {

class WorkerPool {
public:
    // workers >= 1; the calling thread serves as worker 0, so workers - 1 threads are started.
    explicit WorkerPool(int32_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t size() const { return count_; }

    // body(i, size(), first, second) for every i, concurrently; returns when all have returned.
    void Run(ThreadBody body, void* first, void* second);

private:
    void WorkerLoop(int32_t index);

    int32_t count_;
    ThreadBody body_ = nullptr;
    void* first_ = nullptr;
    void* second_ = nullptr;
    alignas(64) std::atomic<uint32_t> generation_{0};
    alignas(64) std::atomic<uint32_t> remaining_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace zz
