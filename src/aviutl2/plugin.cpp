// zarididaz.auf2: the filter as an AviUtl2 video filter effect, which may also be used as a filter
// object. For each frame it takes the object's RGBA image, filters it with the filter record that
// the command runs on an RGBA photograph, and hands it back at the same size; so the two give the
// same pixels for the same picture and settings.
//
// The editor must never go down with the filter: nothing is thrown out of a callback, and a
// frame that cannot be filtered (memory, threads, margins that do not fit) is left as it came
// while the call returns as usual.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "aviutl2/records.h"
#include "pipeline/settings.h"
#include "runner/filter.h"
#include "zz_version.h"

namespace zz::aviutl2 {

namespace {

// The 32-bit module's names, in the same order; the margins and the check box keep their
// Japanese names, which the translation file maps to English.
constexpr const wchar_t* kTrackNames[kTrackCount] = {
    L"depth",  L"blur", L"bump", L"cubic",
    L"\u4E0A",  // top
    L"\u4E0B",  // bottom
    L"\u5DE6",  // left
    L"\u53F3",  // right
};
constexpr wchar_t kRangeDisplayName[] = L"\u7BC4\u56F2\u8868\u793A";
constexpr wchar_t kFilterName[] = L"ZarididAZ";
constexpr wchar_t kInformation[] = L"" ZZ_FILTER_INFORMATION;

constexpr TrackItem Track(int32_t i) {
    return TrackItem{kTrackType,
                     kTrackNames[i],
                     static_cast<double>(kTrackDefaults[i]),
                     static_cast<double>(kTrackMinimums[i]),
                     static_cast<double>(kTrackMaximums[i]),
                     1.0};
}

// The host keeps the current values in these records.
TrackItem g_tracks[kTrackCount] = {Track(0), Track(1), Track(2), Track(3),
                                   Track(4), Track(5), Track(6), Track(7)};
CheckItem g_range_display = {kCheckType, kRangeDisplayName, false};
void* const g_items[] = {&g_tracks[0], &g_tracks[1], &g_tracks[2], &g_tracks[3],     &g_tracks[4],
                         &g_tracks[5], &g_tracks[6], &g_tracks[7], &g_range_display, nullptr};

// The host calls one frame at a time; the lock only keeps a host that does otherwise from
// sharing the filter record, which holds everything kept from frame to frame (the workers,
// asleep between frames, and the memory of the current size).
std::mutex g_mutex;
Filter* g_filter = nullptr;
// While the workers exist they run this module's code, so the module holds a reference to itself
// from their start until UninitializePlugin has stopped them: a host that unloads the plugin
// without that call leaves the code in place instead of pulling it from under them.
HMODULE g_self = nullptr;

Filter* TheFilter() {
    if (g_filter == nullptr) {
        if (g_self == nullptr && !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                     reinterpret_cast<LPCWSTR>(&g_filter), &g_self))
            g_self = nullptr;
        g_filter = new (std::nothrow) Filter();
    }
    return g_filter;
}

// The values the host wrote. A saved project edited by hand, or a host that rounds otherwise,
// may hold anything: a track takes the nearest whole value in its range, and its default when
// the value is no number.
FilterSettings ReadSettings() {
    FilterSettings settings;
    for (int32_t i = 0; i < kTrackCount; ++i) {
        const double v = g_tracks[i].value;
        if (std::isnan(v)) continue;
        const double low = kTrackMinimums[i];
        const double high = kTrackMaximums[i];
        settings.track[i] = static_cast<int32_t>(std::lround(std::clamp(v, low, high)));
    }
    // Read as a byte: the host's byte need not be 0 or 1.
    unsigned char check = 0;
    std::memcpy(&check, &g_range_display.value, 1);
    settings.range_display = check != 0;
    return settings;
}

void FilterFrame(const FilterProcVideo& video) {
    const ObjectInfo* object = video.object;
    if (object == nullptr || video.get_image_data == nullptr || video.set_image_data == nullptr)
        return;
    const int32_t width = object->width;
    const int32_t height = object->height;
    if (!SidesFit(width, height)) return;
    const size_t bytes =
        sizeof(PixelRgba) * static_cast<size_t>(width) * static_cast<size_t>(height);

    const std::lock_guard<std::mutex> lock(g_mutex);
    Filter* filter = TheFilter();
    if (filter == nullptr) return;
    auto* image = static_cast<PixelRgba*>(filter->PictureMemory(bytes));
    if (image == nullptr) return;
    video.get_image_data(image);
    filter->settings = ReadSettings();
    Picture picture{image, width, height, 4, 8};
    if (filter->Run(picture) == FilterOutcome::kFiltered)
        video.set_image_data(image, width, height);
}

bool ProcVideo(FilterProcVideo* video) {
    try {
        if (video != nullptr) FilterFrame(*video);
    } catch (...) {
        // The object keeps the image it had; the editor goes on rendering.
    }
    return true;
}

FilterPluginTable g_table = {
    kFlagVideo | kFlagFilterObject, kFilterName, nullptr, kInformation, g_items, ProcVideo, nullptr,
};

}  // namespace

}  // namespace zz::aviutl2

extern "C" zz::aviutl2::FilterPluginTable* GetFilterPluginTable() {
    return &zz::aviutl2::g_table;
}

// Called before the host unloads the plugin: the workers are stopped here, outside the loader's
// lock, where waiting for a thread to end is safe.
extern "C" void UninitializePlugin() {
    using namespace zz::aviutl2;
    try {
        const std::lock_guard<std::mutex> lock(g_mutex);
        delete g_filter;
        g_filter = nullptr;
    } catch (...) {
    }
    if (g_self != nullptr) {
        FreeLibrary(g_self);
        g_self = nullptr;
    }
}
