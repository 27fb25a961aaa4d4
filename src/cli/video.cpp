#include "cli/video.h"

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
#include "cli/video_map.h"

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
// on one side does not stall the others at once.
constexpr int kSlots = 4;

// The engine's host for one frame: luma rows of the rectangle from the frame's luma plane, and
// the change of each row back into it, in place. Each band adds up its own change, for the
// comparison picture.
struct FrameHost {
    const Y4mHeader* header;
    uint8_t* frame;
    WorkRect rect;
    LumaScale scale;
    const Kernels* kernels;
    uint64_t* change;  // per band

    size_t Offset(int32_t r) const {
        return static_cast<size_t>(rect.top + r) * header->width + rect.left;
    }

    static void Load(void* self, const FramePlan& plan, int16_t* luma, int32_t first,
                     int32_t last) {
        const FrameHost& h = *static_cast<FrameHost*>(self);
        for (int32_t r = first; r <= last; ++r) {
            int16_t* dst = luma + r * plan.stride;
            if (h.header->bits > 8) {
                h.kernels->video_luma16(dst, Samples16(h.frame) + h.Offset(r), plan.width, h.scale);
            } else {
                h.kernels->video_luma8(dst, h.frame + h.Offset(r), plan.width, h.scale);
            }
        }
    }

    static void Store(void* self, int32_t k, int32_t r, const int16_t* warped,
                      const int16_t* original) {
        if (warped == original) return;
        const FrameHost& h = *static_cast<FrameHost*>(self);
        h.change[k] += h.header->bits > 8
                           ? h.kernels->video_apply16(Samples16(h.frame) + h.Offset(r), warped,
                                                      original, h.rect.width, h.scale)
                           : h.kernels->video_apply8(h.frame + h.Offset(r), warped, original,
                                                     h.rect.width, h.scale);
    }

    // Deep samples are 16-bit little-endian words, read in place (the machine is little-endian,
    // and the frame buffer comes from the allocator, aligned for them).
    static uint16_t* Samples16(uint8_t* frame) { return reinterpret_cast<uint16_t*>(frame); }
};

// What the three threads of a stream share: the slots going round between them, and the first
// failure, which stops all three.
struct Stream {
    explicit Stream(FdSource* reader_input) : cancellable(reader_input) {
        // Slots take their memory when a frame first comes into them.
        for (int i = 0; i < kSlots; ++i)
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
void FilterFrames(Stream& s, const Y4mHeader& header, const WorkRect& rect,
                  const FilterTools& tools, const FilterSettings& settings, bool capture,
                  VideoResult* result) {
    const FramePlan plan = PlanFor(rect, settings, tools);
    std::vector<uint64_t> change(static_cast<size_t>(tools.streamer->bands()));
    FrameHost host{&header,       nullptr,
                   rect,          LumaScaleOf(MakeVideoScale(header.bits, header.full_range)),
                   tools.kernels, change.data()};
    const StreamIo io{FrameHost::Load, FrameHost::Store, &host};
    std::vector<uint8_t> before;
    uint64_t most = 0;
    SlotPtr slot;
    while (s.to_filter.Pop(slot)) {
        if (capture) before = slot->data;
        std::fill(change.begin(), change.end(), 0);
        if (settings.range_display) {
            change[0] = InvertVideoRect(header, slot->data.data(), rect);
        } else {
            host.frame = slot->data.data();
            if (!tools.streamer->Run(plan, io)) throw std::bad_alloc();
        }
        if (capture) {
            uint64_t total = 0;
            for (const uint64_t c : change)
                total += c;
            // The first frame counts even when nothing changed, so there is always a pair.
            if (total > most || slot->index == 1) {
                most = total;
                result->most_changed_before.swap(before);
                result->most_changed_after = slot->data;
            }
        }
        if (!s.to_write.Push(std::move(slot))) return;
    }
    s.to_write.Close();
}

}  // namespace

VideoResult FilterVideo(ByteSource& input, FdSource* cancellable, const Y4mHeader& header,
                        const FilterTools& tools, const FilterSettings& settings,
                        OutputFile& output, ProgressLine& progress, bool capture) {
    WorkRect rect;
    if (!WorkRectFor(header.width, header.height, settings.track, &rect))
        throw FormatError("the margins leave less than " + MinWorkRectText() + " of the frame");
    Stream s(cancellable);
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
        if (started) FilterFrames(s, header, rect, tools, settings, capture, &result);
    } catch (...) {
        s.Fail(std::current_exception());
    }
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();
    if (s.error) std::rethrow_exception(s.error);
    return result;
}

}  // namespace zz::cli
