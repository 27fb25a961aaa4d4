// Workers that several filter records share: for a host that keeps many records in one process
// and may run several of them at once (a frei0r plugin's instances: MLT renders N frames at once
// on N instances with real_time=-N, a GStreamer process may run several pipelines, an ffmpeg
// graph may hold the filter twice). A pool of its own for every record would start a thread per
// processor for each of them, and N frames at once would keep N times as many threads busy as
// there are processors. Here one pool serves them all, one frame at a time:
// - a frame takes the pool when it is free, and runs on its caller's thread alone when another
//   record has it, so N frames at once keep at most processors + N - 1 threads busy, the pool
//   never waits for a frame that is not its own, and nobody waits for the pool;
// - the pool is started by the first frame that takes it (a process that only makes records, as
//   every process that loads GStreamer's bridge does, starts no thread), its workers sleep
//   between frames, and Stop() ends them whenever nobody holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace zz {

class WorkerPool;

class SharedWorkers {
  public:
    // threads: the pool's size when it starts; 0 or less: one per processor.
    explicit SharedWorkers(int32_t threads = 0) noexcept;
    ~SharedWorkers();
    SharedWorkers(const SharedWorkers&) = delete;
    SharedWorkers& operator=(const SharedWorkers&) = delete;

    // The pool for one frame, started if it was not; null while another frame holds it, or when
    // it cannot be had. What is taken is given back with Give().
    WorkerPool* TryTake() noexcept;
    void Give() noexcept;

    // Ends the workers now, unless a frame holds them (false then); the next frame that takes
    // the pool starts them again.
    bool Stop() noexcept;

    // Whether the workers run now.
    bool started() noexcept;

  private:
    const int32_t threads_;
    std::mutex mutex_;
    bool taken_ = false;
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace zz
