// How a host built on the module's own records reaches the filter for the frame cases: the
// settings into its track and check values, and each frame through a FrameInfo and back. The
// native embedded host and the 32-bit program that links the module's code share it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "frame_cases.h"
#include "host/records.h"
#include "pipeline/settings.h"

namespace zzcases {

static_assert(sizeof(Pixel) == sizeof(zz::YcPixel));

inline FilterCalls ModuleCalls(int32_t* track, int32_t* check,
                               std::function<int32_t()> update_filter,
                               std::function<int32_t(zz::FrameInfo*)> process_frame) {
    FilterCalls calls;
    calls.set_settings = [track, check](const Settings& s) {
        for (int i = 0; i < zz::kTrackCount; ++i)
            track[i] = s.track[i];
        check[zz::kCheckRangeDisplay] = s.range_display;
    };
    calls.update_filter = std::move(update_filter);
    calls.process_frame = [process = std::move(process_frame)](FrameCall& f) {
        zz::FrameInfo info{};
        info.edit = reinterpret_cast<zz::YcPixel*>(f.edit);
        info.temp = reinterpret_cast<zz::YcPixel*>(f.temp);
        info.width = f.width;
        info.height = f.height;
        info.pitch = f.pitch;
        const int32_t result = process(&info);
        f.edit = reinterpret_cast<Pixel*>(info.edit);
        f.temp = reinterpret_cast<Pixel*>(info.temp);
        f.width = info.width;
        f.height = info.height;
        f.pitch = info.pitch;
        return result;
    };
    return calls;
}

}  // namespace zzcases
