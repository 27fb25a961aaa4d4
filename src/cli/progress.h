// The progress line on a terminal's stderr, rewritten in place a few times a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zz::cli {

class ProgressLine {
  public:
    // Shows nothing unless enabled; total is the frame count when it is known.
    ProgressLine(bool enabled, std::optional<int64_t> total);
    // Frames done so far; safe to call from any one thread at a time.
    void Update(int64_t frames);
    // The final figures on a line of their own.
    void Finish(int64_t frames);
    // Ends a line left on the screen, so that an error message starts on a line of its own.
    void Abandon();

    // "120 frames  48.0 fps  40%  0:05 left"
    static std::string Format(int64_t frames, double seconds, std::optional<int64_t> total);

  private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> enabled_;
    std::optional<int64_t> total_;
    Clock::time_point start_;
    Clock::time_point last_shown_;
    std::mutex mutex_;
    bool shown_ = false;
};

}  // namespace zz::cli
