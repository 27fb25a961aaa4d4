#include "frei0r/params.h"

#include <cmath>

namespace zz::frei0r {

// Each says the setting's range and default, and how a value maps to it, since a host shows only
// a value from 0 to 1 (ffmpeg and melt users type it).
const ParamText kParamTexts[kParamCount] = {
    {"depth", "Strength of the warp: 0 to 255, default 128; a value v gives round(255 v)"},
    {"blur", "Smoothing passes over the edge relief: 1 to 9, default 3; v gives 1 + round(8 v)"},
    {"bump",
     "Cap on the edge strength, in steps of 16: 0 to 255, default 128; v gives "
     "round(255 v)"},
    {"cubic",
     "Shape of the interpolation kernel, in tenths: -50 to 50, default -6; v gives "
     "-50 + round(100 v)"},
    {"top", "Rows at the top left alone: 0 to 256, default 0; v gives round(256 v)"},
    {"bottom", "Rows at the bottom left alone: 0 to 256, default 0; v gives round(256 v)"},
    {"left", "Columns at the left left alone: 0 to 256, default 0; v gives round(256 v)"},
    {"right", "Columns at the right left alone: 0 to 256, default 0; v gives round(256 v)"},
    {"range display",
     "Show the processed rectangle inverted instead of sharpening it: on at 0.5 "
     "and above, default off"},
};

int32_t TrackSetting(int32_t track, double value) {
    const int32_t low = kTrackMinimums[track];
    const int32_t span = kTrackMaximums[track] - low;
    // Held to [0, 1] by tests that NaN fails, so that it too gives a setting in range.
    const double v = value >= 1 ? 1.0 : (value > 0 ? value : 0.0);
    return low + static_cast<int32_t>(std::floor(v * span + 0.5));
}

double TrackValue(int32_t track, int32_t setting) {
    const int32_t low = kTrackMinimums[track];
    return static_cast<double>(setting - low) / (kTrackMaximums[track] - low);
}

bool WriteParam(FilterSettings& settings, int32_t index, double value) {
    if (std::isnan(value) || index < 0 || index >= kParamCount) return false;
    if (index == kParamRangeDisplay)
        settings.range_display = value >= 0.5;
    else
        settings.track[index] = TrackSetting(index, value);
    return true;
}

double ReadParam(const FilterSettings& settings, int32_t index) {
    if (index == kParamRangeDisplay) return settings.range_display ? 1.0 : 0.0;
    if (index < 0 || index >= kParamCount) return 0.0;
    return TrackValue(index, settings.track[index]);
}

}  // namespace zz::frei0r
