// A fake editor that runs the 32-bit module in-process: it does what the editor does with the
// registration record (copies it, fills in the settings arrays and the services table) and
// offers the multi-thread service on a WorkerPool. Used by the tests, the benchmarks and the
// fuzzers; nothing shipped links it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "host/records.h"
#include "runner/worker_pool.h"

namespace zz {

// The module's thread bodies go to the pool as they are: where the editor's calling convention
// differs from the pool's (32-bit Windows), this host cannot be built.
static_assert(std::is_same_v<ThreadBody, WorkerPool::Body>);

struct EmbeddedHost {
    // workers <= 0: one per hardware thread.
    explicit EmbeddedHost(int32_t workers);
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    // The host's own copy of the record; the module's static one is left as registered.
    FilterTable table{};
    int32_t track[kTrackCount]{};
    int32_t check[kCheckCount]{};
    HostServices services{};
    WorkerPool pool;

    // The filter's callbacks, as the editor calls them.
    int32_t ProcessFrame(FrameInfo& frame);
    int32_t UpdateFilter();
};

// A frame in host memory: two images of the same geometry; after a call of RunFrame, edit holds
// the result whichever image the filter put it in.
struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    std::vector<YcPixel> edit;
    std::vector<YcPixel> temp;

    HostImage() = default;
    HostImage(int32_t w, int32_t h, int32_t p);
    YcPixel& at(int32_t c, int32_t r) { return edit[static_cast<size_t>(r) * pitch + c]; }
    const YcPixel& at(int32_t c, int32_t r) const {
        return edit[static_cast<size_t>(r) * pitch + c];
    }
};

// ProcessFrame on the image; returns what the filter returned.
int32_t RunFrame(EmbeddedHost& host, HostImage& image);

// Calls UpdateFilter when "cubic" differs from what this host last told the filter about.
void SyncCubic(EmbeddedHost& host, int32_t& last_cubic_told);

}  // namespace zz
