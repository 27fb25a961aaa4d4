#include "cli/video.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "cli/errors.h"
#include "cli/options.h"

namespace zz::cli {

namespace {

struct FrameSlot {
    int64_t index = 0;
    std::string frame_line;
    std::vector<uint8_t> data;
};
using SlotPtr = std::unique_ptr<FrameSlot>;

// A queue between two threads. Closing lets the consumer drain what is queued; aborting drops
// everything and wakes every waiter.
class Channel {
  public:
    bool Push(SlotPtr slot) {
        std::lock_guard lock(mutex_);
        if (aborted_) return false;
        queue_.push_back(std::move(slot));
        ready_.notify_all();
        return true;
    }
    bool Pop(SlotPtr& slot) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return aborted_ || closed_ || !queue_.empty(); });
        if (aborted_ || queue_.empty()) return false;
        slot = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    void Abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SlotPtr> queue_;
    bool closed_ = false;
    bool aborted_ = false;
};

// Frames in flight: one being read, one filtered, one written, one spare so that a slow moment
// on one side does not stall the others at once; but no more than fit in kSlotBytes, and then at
// least two, one filtered while the other is written and then read into. Large frames take long
// enough to filter that reading and writing one after the other still keep up (a 2160p 10-bit
// 4:2:2 frame is 33 MB: two of them instead of four take 64 MiB off the peak for the same frame
// rate), while small frames come fast enough for a moment's stall to show.
constexpr int kMostSlots = 4;
constexpr int kLeastSlots = 2;
constexpr size_t kSlotBytes = size_t{64} << 20;

int SlotsFor(const Y4mHeader& header) {
    const size_t fit = kSlotBytes / std::max<size_t>(FrameBytes(header), 1);
    return static_cast<int>(std::clamp<size_t>(fit, kLeastSlots, kMostSlots));
}

// The frame's planes as the filter takes them.
PlanarFrame PlanesOf(const Y4mHeader& header, uint8_t* frame) {
    PlanarFrame f;
    f.luma = frame;
    f.width = header.width;
    f.height = header.height;
    f.bits = header.bits;
    f.full_range = header.full_range;
    if (header.planes > 1) {
        f.cb = frame + PlaneBytes(header, 0);
        f.cr = f.cb + PlaneBytes(header, 1);
        f.chroma_width = PlaneWidth(header, 1);
        f.chroma_height = PlaneHeight(header, 1);
        f.chroma_shift_x = header.chroma_shift_x;
        f.chroma_shift_y = header.chroma_shift_y;
    }
    return f;
}

// What the three threads of a stream share: the slots going round between them, and the first
// failure, which stops all three.
struct Stream {
    Stream(FdSource* reader_input, int slots) : cancellable(reader_input) {
        // Slots take their memory when a frame first comes into them.
        for (int i = 0; i < slots; ++i)
            free_slots.Push(std::make_unique<FrameSlot>());
    }

    void Fail(std::exception_ptr e) {
        {
            std::lock_guard lock(error_mutex);
            if (!error) error = e;
        }
        free_slots.Abort();
        to_filter.Abort();
        to_write.Abort();
        if (cancellable) cancellable->Cancel();
    }

    Channel free_slots;
    Channel to_filter;
    Channel to_write;
    FdSource* cancellable;
    std::mutex error_mutex;
    std::exception_ptr error;
};

// The reader's thread: each frame into a free slot and on to the filter, until the stream ends.
void ReadFrames(Stream& s, ByteSource& input, const Y4mHeader& header) {
    try {
        SlotPtr slot;
        int64_t index = 0;
        while (s.free_slots.Pop(slot)) {
            ++index;
            if (!ReadY4mFrame(input, header, index, slot->frame_line, slot->data)) {
                s.to_filter.Close();
                return;
            }
            slot->index = index;
            if (!s.to_filter.Push(std::move(slot))) return;
        }
    } catch (const ReadCancelled&) {
    } catch (...) {
        s.Fail(std::current_exception());
    }
}

// The header (frame 0) or a frame with its FRAME line. Where nothing can be taken back, a stop
// signal waits until the frame is out (a second one does not), and a failed write says where the
// stream that came out ends.
void WriteWhole(OutputFile& output, int64_t index, const std::string& line,
                std::span<const uint8_t> data = {}) {
    if (output.can_take_back()) {
        output.Write(line.data(), line.size());
        output.Write(data.data(), data.size());
        return;
    }
    const SignalHold hold(SignalHold::kUnlessRepeated);
    const uint64_t start = output.written();
    try {
        output.Write(line.data(), line.size());
        output.Write(data.data(), data.size());
    } catch (const FileError& e) {
        std::string where;
        if (output.written() == 0) {
            where = "nothing came out";
        } else if (output.written() == start) {
            where = index == 1 ? "what came out ends after the header"
                               : "what came out ends after frame " + std::to_string(index - 1);
        } else {
            where = "what came out ends inside " +
                    (index == 0 ? std::string("the header") : "frame " + std::to_string(index));
        }
        throw FileError(e.subject, std::string(e.what()) + "; " + where, e.status);
    }
}

// The writer's thread: each filtered frame after its FRAME line, its slot back to the reader.
void WriteFrames(Stream& s, OutputFile& output, ProgressLine& progress, int64_t* frames) {
    try {
        SlotPtr slot;
        while (s.to_write.Pop(slot)) {
            slot->frame_line += '\n';
            WriteWhole(output, *frames + 1, slot->frame_line, slot->data);
            ++*frames;
            progress.Update(*frames);
            if (!s.free_slots.Push(std::move(slot))) return;
        }
    } catch (...) {
        s.Fail(std::current_exception());
    }
}

// The calling thread: each frame filtered in place (or inverted, for range display) and on to the
// writer; with capture, the frame that changed most kept as it came and as it goes.
void FilterFrames(Stream& s, const Y4mHeader& header, Filter& filter, bool capture,
                  VideoResult* result) {
    std::vector<uint8_t> before;
    uint64_t most = 0;
    SlotPtr slot;
    while (s.to_filter.Pop(slot)) {
        if (capture) before = slot->data;
        PlanarFrame frame = PlanesOf(header, slot->data.data());
        uint64_t change = 0;
        switch (filter.Run(frame, &change)) {
            case FilterOutcome::kFiltered:
                break;
            case FilterOutcome::kOutOfMemory:
                throw std::bad_alloc();
            case FilterOutcome::kMarginsTooLarge:
            case FilterOutcome::kUnsupported:
                throw std::runtime_error("the filter refused frame " + std::to_string(slot->index));
        }
        // The first frame counts even when nothing changed, so there is always a pair.
        if (capture && (change > most || slot->index == 1)) {
            most = change;
            result->most_changed_before.swap(before);
            result->most_changed_after = slot->data;
        }
        if (!s.to_write.Push(std::move(slot))) return;
    }
    s.to_write.Close();
}

}  // namespace

VideoResult FilterVideo(ByteSource& input, FdSource* cancellable, const Y4mHeader& header,
                        Filter& filter, OutputFile& output, ProgressLine& progress, bool capture) {
    WorkRect rect;
    if (!WorkRectFor(header.width, header.height, filter.settings.track, &rect))
        throw FormatError("the margins leave less than " + MinWorkRectText() + " of the frame");
    Stream s(cancellable, SlotsFor(header));
    WriteWhole(output, 0, header.line + "\n");

    VideoResult result;
    std::thread reader;
    std::thread writer;
    bool started = false;
    try {
        reader = std::thread([&] { ReadFrames(s, input, header); });
        writer = std::thread([&] { WriteFrames(s, output, progress, &result.frames); });
        started = true;
    } catch (const std::system_error& e) {
        // The system gave no thread (a limit on processes or memory): what runs is stopped.
        s.Fail(std::make_exception_ptr(
            std::runtime_error("cannot start a thread (" + e.code().message() +
                               "); the system's limit on processes or memory is reached")));
    }
    try {
        if (started) FilterFrames(s, header, filter, capture, &result);
    } catch (...) {
        s.Fail(std::current_exception());
    }
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();
    if (s.error) std::rethrow_exception(s.error);
    return result;
}

}  // namespace zz::cli
