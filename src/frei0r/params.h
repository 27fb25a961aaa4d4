// The plugin's nine parameters: the eight track bars of the editors' filter, in their order, then
// the range-display check box. Their positions and names are what users type (ffmpeg takes them
// by position, MLT and Kdenlive by name or position, GStreamer by name), so both stay as they
// are.
//
// A frei0r value is a double, nominally in [0, 1]. A track's value v gives the setting
// min + round(v * (max - min)) over the editors' range (settings.h), halves upward, so that every
// setting has one exact value, (setting - min) / (max - min); hosts pass anything they are given
// (ffmpeg 2.5 or -1, MLT any keyframe), so values beyond [0, 1] count as 0 or 1, and a value that
// is no number keeps the setting as it was. The check box is on at 0.5 and above.
#pragma once

#include <cstdint>

#include "pipeline/settings.h"
#include "runner/filter.h"

namespace zz::frei0r {

inline constexpr int32_t kParamRangeDisplay = kTrackCount;
inline constexpr int32_t kParamCount = int32_t{kTrackCount} + int32_t{kCheckCount};

struct ParamText {
    const char* name;
    const char* explanation;
};
// By index: the tracks' names (settings.h's order), then the check box's.
extern const ParamText kParamTexts[kParamCount];

// The setting a value gives a track (the minimum for NaN, which WriteParam refuses first).
int32_t TrackSetting(int32_t track, double value);
// The exact value of a setting of a track.
double TrackValue(int32_t track, int32_t setting);

// A value written into the settings: true when it was taken, false for NaN or an unknown index.
bool WriteParam(FilterSettings& settings, int32_t index, double value);
// The value of the setting in force; 0 for an unknown index.
double ReadParam(const FilterSettings& settings, int32_t index);

}  // namespace zz::frei0r
