/*
 * Formats frame count, speed, percentage and remaining time, and writes them straight to
 * descriptor 2 over the previous text. Update redraws at a limited rate; Finish or Abandon then
 * switches the line off, after which further calls return at once. The mutex guards the time and
 * flag of the last drawing.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace zz::cli {

namespace {

// Rounds to whole seconds before choosing the form, so 125.4 gives "2:05" and 3599.6 gives
// "1:00:00".
std::string ClockText(double seconds) {
    const int64_t s = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return text;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::optional<int64_t> total)
    : enabled_(enabled), total_(total), start_(Clock::now()), last_shown_(start_) {}

std::string ProgressLine::Format(int64_t frames, double seconds, std::optional<int64_t> total) {
    const double fps = seconds > 0 ? frames / seconds : 0.0;
    char text[128];
    int n = std::snprintf(text, sizeof text, "%lld frames  %.1f fps",
                          static_cast<long long>(frames), fps);
    std::string line(text, static_cast<size_t>(n));
    if (total && *total > 0) {
        const double percent = 100.0 * static_cast<double>(frames) / static_cast<double>(*total);
        // Capped because the count can pass the given total.
        n = std::snprintf(text, sizeof text, "  %.0f%%", percent < 100.0 ? percent : 100.0);
        line.append(text, static_cast<size_t>(n));
        if (fps > 0 && frames < *total)
            line += "  " + ClockText(static_cast<double>(*total - frames) / fps) + " left";
    }
    return line;
}

void ProgressLine::Update(int64_t frames) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The first call draws at once; later ones are dropped until 250 ms have passed since the last
    // drawing.
    if (shown_ && now - last_shown_ < std::chrono::milliseconds(250)) return;
    last_shown_ = now;
    shown_ = true;
    // Return to column 0 and erase to the line's end, so a shorter text leaves no remains.
    const std::string line =
        "\r\x1b[K" + Format(frames, std::chrono::duration<double>(now - start_).count(), total_);
    [[maybe_unused]] const ssize_t ignored = write(2, line.data(), line.size());
}

void ProgressLine::Finish(int64_t frames) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    enabled_ = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // Passing no total leaves out percentage and time left.
    const std::string line = "\r\x1b[K" + Format(frames, seconds, std::nullopt) + "\n";
    [[maybe_unused]] const ssize_t ignored = write(2, line.data(), line.size());
}

void ProgressLine::Abandon() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    enabled_ = false;
    if (shown_) {
        [[maybe_unused]] const ssize_t ignored = write(2, "\n", 1);
    }
}

}  // namespace zz::cli
