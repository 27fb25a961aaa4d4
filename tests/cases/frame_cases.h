// Whole-frame cases shared by every host that drives the filter: the native embedded host and the
// 32-bit test host that loads the real module under wine. Standard library only, so that both
// builds compile it unchanged; the hosts plug in their own way of calling the filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zzcases {

// The host's pixel: y, cb, cr, signed 16-bit each.
struct Pixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(Pixel) == 6);

inline constexpr int kTrackCount = 8;
enum TrackIndex { kDepth, kBlur, kBump, kCubic, kTop, kBottom, kLeft, kRight };

struct Settings {
    int32_t track[kTrackCount];  // in the host's declaration order
    int32_t range_display;       // the one check box
};

enum class Content {
    kPhoto,       // the coffee crop, scaled to 0..4096, chroma noise
    kGradient,    // smooth ramps in luma and chroma
    kEdges,       // hard 0/4096 blocks, lines and a disc
    kVideoNoise,  // luma 0..4096, chroma -2048..2048, independent per pixel
    kFullNoise,   // every component over the whole int16 range
    kExtremes,    // -32768 beside 32767 in a checkerboard, the widest neighbourhoods there are
    kProbe,       // photo with fine noise: positions at every 1/256 fraction, little clamping
};

struct Case {
    std::string name;
    int32_t width;
    int32_t height;
    int32_t pitch;
    Content content;
    uint32_t seed;
    Settings settings;
    int32_t expect_result;  // what the frame contract says the call returns
    std::string same_as;    // an earlier case whose result this one must reproduce exactly
    int32_t image_offset;   // bytes past a 16-byte boundary where both images begin (even)
};

// The table, in the order the hosts run it: "cubic" changes from one case to the next, so the
// settings-changed callback runs between frames as it does in the editor.
const std::vector<Case>& FrameCases();

// The case's content in pixels 0..width-1 of each of its rows, `pitch` pixels apart.
void FillImage(const Case& k, Pixel* image);

// The fields of the host's frame record that the filter uses, before and after the call.
struct FrameCall {
    Pixel* edit;
    Pixel* temp;
    int32_t width;
    int32_t height;
    int32_t pitch;
};

// How a host reaches the filter.
struct FilterCalls {
    std::function<void(const Settings&)> set_settings;  // writes the track and check values
    std::function<int32_t()> update_filter;             // the settings-changed callback
    std::function<int32_t(FrameCall&)> process_frame;   // the processing callback
};

struct CaseResult {
    std::string name;
    int32_t result;
    uint64_t hash;
};

struct RunReport {
    std::vector<CaseResult> results;
    std::vector<std::string> faults;  // contract breaches, one line each, "case: what"
};

// Runs the cases in order. The settings-changed callback is called for the first case and
// whenever "cubic" differs from the previous case, as a host does when the user moves it.
RunReport RunCases(const std::vector<Case>& cases, const FilterCalls& calls);

// "name result hash", the line both hosts print.
std::string FormatLine(const CaseResult& r);

// The lines for the weight tables: entries[f][k] for the 256 fractions of one "cubic" value.
std::string FormatTableLine(int32_t cubic, const int32_t (*entries)[4]);

// 64-bit FNV-1a, fed with explicit little-endian values so both hosts hash the same bytes.
struct Fnv1a {
    uint64_t value = 0xcbf29ce484222325ull;
    void Byte(uint8_t b) {
        value ^= b;
        value *= 0x100000001b3ull;
    }
    void U16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
};

}  // namespace zzcases
