// The filter's settings, as every host presents them: eight track bars and one check box, in
// this order, with these ranges and defaults; and the rectangle the four margins leave.
#pragma once

#include <cstdint>

namespace zz {

enum Track : int32_t {
    kTrackDepth = 0,  // strength of the warp
    kTrackBlur = 1,   // smoothing passes over the relief
    kTrackBump = 2,   // cap on the edge strength, in steps of 16
    kTrackCubic = 3,  // shape of the interpolation kernel, in tenths
    kTrackTop = 4,    // margins kept out of processing, in rows and columns
    kTrackBottom = 5,
    kTrackLeft = 6,
    kTrackRight = 7,
    kTrackCount = 8,
};
enum Check : int32_t { kCheckRangeDisplay = 0, kCheckCount = 1 };

inline constexpr int32_t kTrackDefaults[kTrackCount] = {128, 3, 128, -6, 0, 0, 0, 0};
inline constexpr int32_t kTrackMinimums[kTrackCount] = {0, 1, 0, -50, 0, 0, 0, 0};
inline constexpr int32_t kTrackMaximums[kTrackCount] = {255, 9, 255, 50, 256, 256, 256, 256};

// The least a rectangle inside margins may keep: every window of the warp and every formula of
// the blur needs four samples in each direction.
inline constexpr int32_t kMinWorkSide = 4;

struct WorkRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The rectangle inside the margins of a width x height frame. Margins all 0 take the whole
// frame, whatever its size; otherwise they must leave at least kMinWorkSide in each direction,
// and false says they do not.
constexpr bool WorkRectFor(int32_t width, int32_t height, const int32_t* track, WorkRect* rect) {
    const int32_t top = track[kTrackTop];
    const int32_t bottom = track[kTrackBottom];
    const int32_t left = track[kTrackLeft];
    const int32_t right = track[kTrackRight];
    if (top != 0 || bottom != 0 || left != 0 || right != 0) {
        if (top + bottom > height - kMinWorkSide || left + right > width - kMinWorkSide)
            return false;
    }
    *rect = WorkRect{left, top, width - left - right, height - top - bottom};
    return true;
}

}  // namespace zz
