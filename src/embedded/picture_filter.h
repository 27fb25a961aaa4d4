// The filter on an interleaved picture of 8- or 16-bit samples, in place: photographs in the
// command, the object's RGBA image in the AviUtl2 plugin. Both hosts go through this one
// function, so they give the same pixels for the same picture and settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "embedded/frame_streamer.h"
#include "pipeline/cubic_table.h"
#include "pipeline/kernels.h"
#include "pipeline/settings.h"

namespace zz {

struct Picture {
    void* samples = nullptr;  // row after row, no padding; 16-bit samples in host order
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int32_t bits = 8;      // 8 or 16
};

struct FilterSettings {
    int32_t track[kTrackCount] = {kTrackDefaults[0], kTrackDefaults[1], kTrackDefaults[2],
                                  kTrackDefaults[3], kTrackDefaults[4], kTrackDefaults[5],
                                  kTrackDefaults[6], kTrackDefaults[7]};
    bool range_display = false;
};

// What filtering needs besides the picture and the settings: the workers, the weights built for
// the settings' "cubic", and the kernels.
struct FilterTools {
    FrameStreamer* streamer;
    const WarpWeights* weights;
    const Kernels* kernels;
};

enum class FilterOutcome {
    kFiltered,         // processed (or shown in range display)
    kMarginsTooLarge,  // the margins leave less than 4 x 4: the picture is as it was
    kOutOfMemory,      // the picture is as it was
};

// The plan of the rectangle, from the settings.
FramePlan PlanFor(const WorkRect& rect, const FilterSettings& settings, const FilterTools& tools);

// Luma of the rectangle processed as the editor's filter does it; or, in range display, the
// rectangle inverted (y to 4096 - y, cb and cr to their negatives, taken back to the samples as
// changes). Alpha is never touched, nor anything outside the rectangle. A picture under 4 x 4
// without margins goes through unchanged.
FilterOutcome FilterPicture(const FilterTools& tools, const FilterSettings& settings,
                            Picture& picture);

}  // namespace zz
