// The records AviUtl2 and a filter plugin exchange, as far as a filter of track bars and check
// boxes that works on the object's RGBA image needs them. x86-64 only: one calling convention,
// natural alignment, texts in UTF-16 (wchar_t), bool of one byte. The offsets are the host's and
// are checked below field by field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz::aviutl2 {

struct PixelRgba {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

struct SceneInfo {
    int32_t width;
    int32_t height;
    int32_t rate;
    int32_t scale;
    int32_t sample_rate;
};

// Only its beginning: the host's record goes on.
struct ObjectInfo {
    int64_t id;
    int32_t frame;
    int32_t frame_total;
    double time;
    double time_total;
    int32_t width;  // the object's current image
    int32_t height;
};

// Only its beginning: further members (textures, drawing) are of no use to a CPU filter.
struct FilterProcVideo {
    const SceneInfo* scene;
    const ObjectInfo* object;
    // Copies the object's image, width x height pixels, rows top to bottom without padding.
    void (*get_image_data)(PixelRgba* buffer);
    // Replaces the object's image.
    void (*set_image_data)(const PixelRgba* buffer, int32_t width, int32_t height);
};

struct FilterProcAudio;

// The host writes the current value into an item before each call of proc_video.
struct TrackItem {
    const wchar_t* type;  // kTrackType
    const wchar_t* name;  // the label, and the key in saved projects and translation files
    double value;         // the default until the host writes it
    double minimum;
    double maximum;
    double step;  // 1.0, 0.1, 0.01 or 0.001
};

struct CheckItem {
    const wchar_t* type;  // kCheckType
    const wchar_t* name;
    bool value;
};

inline constexpr wchar_t kTrackType[] = L"track";
inline constexpr wchar_t kCheckType[] = L"check";

enum PluginFlag : int32_t {
    kFlagVideo = 1,
    kFlagAudio = 2,
    kFlagInput = 4,
    kFlagFilterObject = 8,  // may also be used as a filter object: the image keeps its size
    kFlagUserData = 16,     // two more callbacks follow the table; not used here
};

struct FilterPluginTable {
    int32_t flag;
    const wchar_t* name;         // in the effect list, and the key in saved projects
    const wchar_t* label;        // the menu group; null for the host's default
    const wchar_t* information;  // one line: name and version
    void* const* items;          // null-terminated; each points to a TrackItem or a CheckItem
    bool (*proc_video)(FilterProcVideo* video);  // false stops the rest of the processing
    bool (*proc_audio)(FilterProcAudio* audio);
};

static_assert(sizeof(wchar_t) == 2 && sizeof(bool) == 1 && sizeof(void*) == 8);
static_assert(sizeof(PixelRgba) == 4);
static_assert(offsetof(ObjectInfo, frame) == 8 && offsetof(ObjectInfo, frame_total) == 12);
static_assert(offsetof(ObjectInfo, time) == 16 && offsetof(ObjectInfo, time_total) == 24);
static_assert(offsetof(ObjectInfo, width) == 32 && offsetof(ObjectInfo, height) == 36);
static_assert(offsetof(FilterProcVideo, scene) == 0 && offsetof(FilterProcVideo, object) == 8);
static_assert(offsetof(FilterProcVideo, get_image_data) == 16);
static_assert(offsetof(FilterProcVideo, set_image_data) == 24);
static_assert(offsetof(TrackItem, value) == 16 && offsetof(TrackItem, minimum) == 24);
static_assert(offsetof(TrackItem, maximum) == 32 && offsetof(TrackItem, step) == 40);
static_assert(offsetof(CheckItem, value) == 16);
static_assert(offsetof(FilterPluginTable, name) == 8 && offsetof(FilterPluginTable, label) == 16);
static_assert(offsetof(FilterPluginTable, information) == 24);
static_assert(offsetof(FilterPluginTable, items) == 32);
static_assert(offsetof(FilterPluginTable, proc_video) == 40);
static_assert(offsetof(FilterPluginTable, proc_audio) == 48);
static_assert(sizeof(FilterPluginTable) == 56);

}  // namespace zz::aviutl2
