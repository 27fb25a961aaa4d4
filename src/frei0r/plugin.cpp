// zarididaz.so: the filter as a frei0r 1.2 filter plugin, for ffmpeg (-vf frei0r), MLT (melt,
// Kdenlive) and GStreamer's bridge. Each instance keeps one filter record, which runs every
// frame as the command runs an 8-bit RGBA photograph, so the two give the same pixels for the
// same picture and settings.
//
// A host must never go down with the filter, nor see it speak: nothing is thrown out of an entry
// point, nothing is written to standard output or error, and a frame that cannot be filtered
// (memory, margins that leave no frame, a size beyond the filter's) comes out as it went in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "frei0r/params.h"
#include "frei0r/records.h"
#include "runner/filter.h"
#include "runner/picture.h"
#include "runner/shared_workers.h"
#include "zz_version.h"

// MLT reads a version as major + minor / 10^digits, so 1.10 would come before 1.9.
static_assert(ZZ_VERSION_MINOR >= 0 && ZZ_VERSION_MINOR <= 9, "minor version of one digit");

namespace zz::frei0r {

namespace {

// The workers of every instance in the process, started by the first frame (GStreamer's bridge
// makes an instance of every plugin it finds in every process that loads it, and never a frame
// there). A frame takes them when they are free and otherwise runs on its caller's thread alone,
// so MLT's real_time=-N does not start N pools of a thread per processor.
//
// Never destroyed: a static destructor at the process's end could stop them under a frame that
// a host thread is still running; the end of the process takes them along instead. The library
// is linked never to be unloaded (-z nodelete), so their code stays under them whatever the host
// unloads; f0r_deinit, which ffmpeg calls before it unloads, ends them.
SharedWorkers& TheWorkers() {
    alignas(SharedWorkers) static unsigned char storage[sizeof(SharedWorkers)];
    static SharedWorkers* const workers = new (storage) SharedWorkers();
    return *workers;
}

struct Instance {
    Instance(unsigned int w, unsigned int h) noexcept
        : width(w), height(h), filter(FilterOptions{0, ~0u, &TheWorkers()}) {}

    const unsigned int width;
    const unsigned int height;
    // MLT's "threads" property calls update on one instance from several threads at once, and
    // sets values between; the record takes one call at a time.
    std::mutex mutex;
    Filter filter;  // its settings are the parameters in force
};

constexpr char kName[] = "ZarididAZ";
constexpr char kAuthor[] = "the ZarididAZ developers";
constexpr char kExplanation[] =
    "Sharpens by warping: luma near an edge is re-sampled from the edge's flatter side; chroma "
    "and alpha pass through";

}  // namespace

}  // namespace zz::frei0r

#define ZZ_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zz;
using namespace zz::frei0r;

ZZ_EXPORT int f0r_init() {
    return 1;
}

ZZ_EXPORT void f0r_deinit() {
    TheWorkers().Stop();
}

ZZ_EXPORT void f0r_get_plugin_info(PluginInfo* info) {
    if (info == nullptr) return;
    *info = PluginInfo{kName,
                       kAuthor,
                       kPluginTypeFilter,
                       kColorModelRgba8888,
                       kInterfaceVersion,
                       ZZ_VERSION_MAJOR,
                       ZZ_VERSION_MINOR,
                       kParamCount,
                       kExplanation};
}

ZZ_EXPORT void f0r_get_param_info(ParamInfo* info, int index) {
    if (info == nullptr || index < 0 || index >= kParamCount) return;
    *info =
        ParamInfo{kParamTexts[index].name, index == kParamRangeDisplay ? kParamBool : kParamDouble,
                  kParamTexts[index].explanation};
}

ZZ_EXPORT void* f0r_construct(unsigned int width, unsigned int height) {
    // Cheap: no thread and no frame memory until the first frame.
    return new (std::nothrow) Instance(width, height);
}

ZZ_EXPORT void f0r_destruct(void* instance) {
    delete static_cast<Instance*>(instance);
}

ZZ_EXPORT void f0r_set_param_value(void* instance, void* value, int index) {
    if (instance == nullptr || value == nullptr) return;
    auto& self = *static_cast<Instance*>(instance);
    double v;
    std::memcpy(&v, value, sizeof v);
    try {
        const std::lock_guard<std::mutex> lock(self.mutex);
        WriteParam(self.filter.settings, index, v);
    } catch (...) {
        // The lock could not be had: the value stays as it was.
    }
}

ZZ_EXPORT void f0r_get_param_value(void* instance, void* value, int index) {
    if (instance == nullptr || value == nullptr) return;
    auto& self = *static_cast<Instance*>(instance);
    double v = 0;
    try {
        const std::lock_guard<std::mutex> lock(self.mutex);
        v = ReadParam(self.filter.settings, index);
    } catch (...) {
    }
    std::memcpy(value, &v, sizeof v);
}

ZZ_EXPORT void f0r_update(void* instance, double, const uint32_t* in, uint32_t* out) {
    if (instance == nullptr || in == nullptr || out == nullptr) return;
    auto& self = *static_cast<Instance*>(instance);
    const auto copy = [&] {
        size_t bytes = 0;
        // No host holds a frame whose size overflows; nothing to copy then.
        if (in == out || __builtin_mul_overflow(size_t{self.width}, size_t{self.height}, &bytes) ||
            __builtin_mul_overflow(bytes, sizeof(uint32_t), &bytes))
            return;
        std::memmove(out, in, bytes);
    };
    // Sides beyond the filter's (and beyond what a Picture holds) pass through.
    if (self.width > static_cast<unsigned int>(kMaxFrameSide) ||
        self.height > static_cast<unsigned int>(kMaxFrameSide)) {
        copy();
        return;
    }
    Picture picture{out, static_cast<int32_t>(self.width), static_cast<int32_t>(self.height), 4, 8};
    try {
        const std::lock_guard<std::mutex> lock(self.mutex);
        // The output is the input wherever the filter leaves it, and whole when it cannot filter.
        self.filter.Run(in, picture);
    } catch (...) {
        // The lock could not be had: the frame goes through as it came.
        copy();
    }
}
