#include "cli/video.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/pixel_map.h"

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

// Mapping a frame in and out costs as much as filtering it on all threads, so it runs on the
// same workers, in shares of rows, between the frames' stages; the reading and writing threads
// are left only the input and output, which wait on the pipes and files.
struct MapJob {
    const VideoMapper* mapper;
    FrameSlot* slot;
    HostImage* image;
    std::vector<uint64_t>* change;  // per share, when mapping out
};

void ZZ_CDECL MapIn(int32_t k, int32_t n, void* job, void*) {
    const MapJob& j = *static_cast<MapJob*>(job);
    j.mapper->ToHost(j.slot->data.data(), *j.image, RowShare{k, n});
}

void ZZ_CDECL MapOut(int32_t k, int32_t n, void* job, void*) {
    const MapJob& j = *static_cast<MapJob*>(job);
    (*j.change)[static_cast<size_t>(k)] =
        j.mapper->FromHost(*j.image, j.slot->data.data(), RowShare{k, n});
}

}  // namespace

VideoResult FilterVideo(ByteSource& input, FdSource* cancellable, const Y4mHeader& header,
                        EmbeddedHost& host, OutputFile& output, ProgressLine& progress,
                        bool capture) {
    const VideoMapper mapper(header, host.check[kCheckRangeDisplay] != 0);
    Channel free_slots;
    Channel to_filter;
    Channel to_write;
    // Slots take their memory when a frame first comes into them.
    for (int i = 0; i < kSlots; ++i)
        free_slots.Push(std::make_unique<FrameSlot>());

    std::mutex error_mutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard lock(error_mutex);
            if (!error) error = e;
        }
        free_slots.Abort();
        to_filter.Abort();
        to_write.Abort();
        if (cancellable) cancellable->Cancel();
    };

    const std::string head = header.line + "\n";
    output.Write(head.data(), head.size());

    std::thread reader([&] {
        try {
            SlotPtr slot;
            int64_t index = 0;
            while (free_slots.Pop(slot)) {
                ++index;
                if (!ReadY4mFrame(input, header, index, slot->frame_line, slot->data)) {
                    to_filter.Close();
                    return;
                }
                slot->index = index;
                if (!to_filter.Push(std::move(slot))) return;
            }
        } catch (const ReadCancelled&) {
        } catch (...) {
            fail(std::current_exception());
        }
    });

    VideoResult result;
    std::thread writer([&] {
        try {
            SlotPtr slot;
            while (to_write.Pop(slot)) {
                slot->frame_line += '\n';
                output.Write(slot->frame_line.data(), slot->frame_line.size());
                output.Write(slot->data.data(), slot->data.size());
                ++result.frames;
                progress.Update(result.frames);
                if (!free_slots.Push(std::move(slot))) return;
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });

    try {
        SlotPtr slot;
        // One image for every frame: only this thread uses it, and one that the last frame
        // left in the caches is cheaper to fill than one per frame in flight. Made for the first
        // frame read, so that a header alone takes no memory.
        std::optional<HostImage> image;
        std::vector<uint64_t> change(static_cast<size_t>(host.pool.size()));
        std::vector<uint8_t> before;
        uint64_t most = 0;
        while (to_filter.Pop(slot)) {
            if (!image) image.emplace(header.width, header.height, header.width);
            MapJob job{&mapper, slot.get(), &*image, &change};
            host.pool.Run(MapIn, &job, nullptr);
            if (RunFrame(host, *image) != 1)
                throw std::runtime_error("the filter refused frame " + std::to_string(slot->index));
            if (capture) before = slot->data;
            host.pool.Run(MapOut, &job, nullptr);
            if (capture) {
                uint64_t total = 0;
                for (const uint64_t c : change)
                    total += c;
                // The first frame counts even when nothing changed, so there is always a pair.
                if (total > most || slot->index == 1) {
                    most = total;
                    result.most_changed_before.swap(before);
                    result.most_changed_after = slot->data;
                }
            }
            if (!to_write.Push(std::move(slot))) break;
        }
        to_write.Close();
    } catch (...) {
        fail(std::current_exception());
    }
    reader.join();
    writer.join();
    if (error) std::rethrow_exception(error);
    return result;
}

}  // namespace zz::cli
