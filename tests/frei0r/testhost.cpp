// A frei0r host of our own for the real zarididaz.so: it loads the plugin with dlopen and drives
// it as ffmpeg, MLT and GStreamer do, and further than they go (sizes, values, threads), under
// the sanitizers too. Whatever the plugin writes to standard output or error while it is loaded
// is a failure: this host's own words go to a copy of standard error taken before.
//
//   zz_frei0r_host PLUGIN interface   the nine functions, the plugin's and parameters' records,
//                                     defaults, and how each value becomes a setting
//   zz_frei0r_host PLUGIN frames      pictures of 1 x 1 up to 1921 x 1081 and their settings,
//                                     with guard bytes round the host's buffers and in == out,
//                                     against the filter record at every CPU level
//   zz_frei0r_host PLUGIN threads     no thread before the first frame; several instances at
//                                     once and one instance called from several threads at
//                                     once, against frames made one at a time; workers shared
//                                     by the instances, asleep between frames, ended by deinit
//   zz_frei0r_host PLUGIN kdenlive NAME TYPE DEFAULT MIN MAX FACTOR OFFSET
//                                     one parameter of the Kdenlive description: every step
//                                     of its slider gives exactly the setting it shows
//   zz_frei0r_host PLUGIN speed W H FRAMES
//                                     for the benchmarks: the median time of a frame of the
//                                     defaults from one buffer into another, back to back and
//                                     with 5 ms between frames (workers asleep, as in a host)
//   zz_frei0r_host PLUGIN values [--depth N ... --range-display]
//                                     for the real hosts' tests: the value of every parameter
//                                     for the command's options, a line each: index, name,
//                                     value, 1 if the options give it (0: the default), by tabs
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/records.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/settings.h"
#include "runner/filter.h"
#include "runner/worker_pool.h"
#include "zz_version.h"

namespace {

using namespace zz::frei0r;

// --- Reporting, away from the plugin's standard output and error
// ----------------------------------

FILE* g_report = stderr;
FILE* g_output = stdout;
std::atomic<int> g_failures{0};

void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
    ++g_failures;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", g_report);
    std::vfprintf(g_report, format, args);
    std::fputs("\n", g_report);
    va_end(args);
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(g_report, format, args);
    std::fputs("\n", g_report);
    va_end(args);
}

// Standard output and error go to files of their own while the plugin is loaded.
struct Silence {
    FILE* out = nullptr;
    FILE* err = nullptr;

    bool Start() {
        const int output = dup(1), report = dup(2);
        if (output < 0 || report < 0) return false;
        g_output = fdopen(output, "w");
        g_report = fdopen(report, "w");
        out = std::tmpfile();
        err = std::tmpfile();
        if (g_output == nullptr || g_report == nullptr || out == nullptr || err == nullptr)
            return false;
        std::fflush(stdout);
        std::fflush(stderr);
        return dup2(fileno(out), 1) == 1 && dup2(fileno(err), 2) == 2;
    }
    void Check() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (FILE* f : {out, err}) {
            char text[200] = {};
            std::fseek(f, 0, SEEK_SET);
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            if (n > 0)
                Fail("the plugin wrote to standard %s: \"%s\"", f == out ? "output" : "error",
                     text);
        }
    }
};

// --- The plugin, as a host finds it
// ---------------------------------------------------------------

struct Plugin {
    const char* path = nullptr;
    void* handle = nullptr;
    InitFunction* init = nullptr;
    DeinitFunction* deinit = nullptr;
    PluginInfoFunction* plugin_info = nullptr;
    ParamInfoFunction* param_info = nullptr;
    ConstructFunction* construct = nullptr;
    DestructFunction* destruct = nullptr;
    ParamValueFunction* set = nullptr;
    ParamValueFunction* get = nullptr;
    UpdateFunction* update = nullptr;
};

Plugin g_plugin;

template <typename F>
void Find(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(g_plugin.handle, name));
    if (f == nullptr) Fail("no export %s", name);
}

bool Load() {
    g_plugin.handle = dlopen(g_plugin.path, RTLD_NOW | RTLD_LOCAL);
    if (g_plugin.handle == nullptr) {
        Fail("dlopen(%s): %s", g_plugin.path, dlerror());
        return false;
    }
    Find(g_plugin.init, "f0r_init");
    Find(g_plugin.deinit, "f0r_deinit");
    Find(g_plugin.plugin_info, "f0r_get_plugin_info");
    Find(g_plugin.param_info, "f0r_get_param_info");
    Find(g_plugin.construct, "f0r_construct");
    Find(g_plugin.destruct, "f0r_destruct");
    Find(g_plugin.set, "f0r_set_param_value");
    Find(g_plugin.get, "f0r_get_param_value");
    Find(g_plugin.update, "f0r_update");
    return g_failures == 0;
}

double Get(void* instance, int index) {
    double v = -12345;
    g_plugin.get(instance, &v, index);
    return v;
}
void Set(void* instance, int index, double v) {
    g_plugin.set(instance, &v, index);
}

// The value that stands for a setting: what the plugin must read back once it is in force.
double ValueOf(int32_t track, int32_t setting) {
    return static_cast<double>(setting - zz::kTrackMinimums[track]) /
           (zz::kTrackMaximums[track] - zz::kTrackMinimums[track]);
}

// Every parameter of a host's instance set to the value of these settings.
void SetAll(void* instance, const zz::FilterSettings& s) {
    for (int32_t i = 0; i < zz::kTrackCount; ++i)
        Set(instance, i, ValueOf(i, s.track[i]));
    Set(instance, zz::kTrackCount, s.range_display ? 1.0 : 0.0);
}

// --- Pictures
// ----------------------------------------------------------------------------------------

uint32_t Next(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 9;
}

// Diagonal stripes of strong contrast over a ramp, noise, and an alpha over its whole range.
std::vector<uint8_t> MakePicture(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t state = seed;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            const bool stripe = ((x + 2 * y) / 7 + seed) % 3 == 0;
            for (int k = 0; k < 3; ++k) {
                const int base = stripe ? 230 - 60 * k : (x * 3 + y * (k + 1)) % 200;
                px[k] = static_cast<uint8_t>(std::clamp(base + int(Next(state) % 11) - 5, 0, 255));
            }
            px[3] = static_cast<uint8_t>(Next(state));
        }
    }
    return p;
}

// A host's buffer with a pattern of guard bytes before and after it, on the hosts' 16-byte
// alignment, or past it by `misalign` bytes.
struct Buffer {
    static constexpr size_t kGuard = 256;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> sealed;
    size_t start;
    size_t size;

    explicit Buffer(size_t n, size_t misalign = 0) : bytes(n + 2 * kGuard + 16), size(n) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(0x5C ^ (i * 13));
        const auto base = reinterpret_cast<uintptr_t>(bytes.data());
        start = (16 - base % 16) % 16 + kGuard + misalign;
    }
    uint8_t* data() { return bytes.data() + start; }
    uint32_t* pixels() { return reinterpret_cast<uint32_t*>(data()); }
    // The whole block as it is now: what GuardsKept compares with.
    void Seal() { sealed = bytes; }
    bool GuardsKept() const {
        return std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(start),
                          sealed.begin()) &&
               std::equal(bytes.begin() + static_cast<ptrdiff_t>(start + size), bytes.end(),
                          sealed.begin() + static_cast<ptrdiff_t>(start + size));
    }
};

// The picture as the filter record the command runs makes it, on the given CPU levels.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& picture, int32_t w, int32_t h,
                              const zz::FilterSettings& s, uint32_t cpu_mask = ~0u) {
    zz::Filter filter(zz::FilterOptions{3, cpu_mask});
    filter.settings = s;
    std::vector<uint8_t> p = picture;
    zz::Picture pic{p.data(), w, h, 4, 8};
    filter.Run(pic);
    return p;
}

void Compare(const char* what, const uint8_t* got, const std::vector<uint8_t>& expected) {
    const auto diff = std::mismatch(expected.begin(), expected.end(), got);
    if (diff.first == expected.end()) return;
    const size_t at = static_cast<size_t>(diff.first - expected.begin());
    Fail("%s: byte %zu (pixel %zu, channel %zu) is %u, not %u", what, at, at / 4, at % 4,
         *diff.second, *diff.first);
}

// --- interface
// --------------------------------------------------------------------------------------

constexpr const char* kNames[] = {"depth",  "blur", "bump",  "cubic",        "top",
                                  "bottom", "left", "right", "range display"};
constexpr int kParams = static_cast<int>(std::size(kNames));
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void CheckRecords() {
    if (g_plugin.init() != 1) Fail("f0r_init did not give 1");
    if (g_plugin.init() != 1) Fail("f0r_init a second time did not give 1");

    PluginInfo info;
    std::memset(&info, 0xEE, sizeof info);
    g_plugin.plugin_info(&info);
    if (std::strcmp(info.name, "ZarididAZ") != 0) Fail("the plugin is not named ZarididAZ");
    if (info.author == nullptr || info.author[0] == 0) Fail("no author");
    if (info.explanation == nullptr || info.explanation[0] == 0) Fail("no explanation");
    if (info.plugin_type != 0) Fail("plugin type %d, not a filter (0)", info.plugin_type);
    if (info.color_model != 1) Fail("colour model %d, not RGBA8888 (1)", info.color_model);
    if (info.frei0r_version != 1) Fail("frei0r version %d, not 1", info.frei0r_version);
    if (info.major_version != ZZ_VERSION_MAJOR || info.minor_version != ZZ_VERSION_MINOR)
        Fail("version %d.%d, not the project's", info.major_version, info.minor_version);
    if (info.num_params != kParams) Fail("%d parameters, not %d", info.num_params, kParams);

    for (int i = 0; i < kParams; ++i) {
        ParamInfo p;
        std::memset(&p, 0xEE, sizeof p);
        g_plugin.param_info(&p, i);
        if (p.name == nullptr || std::strcmp(p.name, kNames[i]) != 0) {
            Fail("parameter %d is not named \"%s\"", i, kNames[i]);
            continue;
        }
        const bool check = i == zz::kTrackCount;
        if (p.type != (check ? 0 : 1)) Fail("%s: type %d", kNames[i], p.type);
        // Each explanation gives the setting's range and default, and how a value maps to it.
        char range[64];
        if (check)
            std::snprintf(range, sizeof range, "0.5");
        else
            std::snprintf(range, sizeof range, "%d to %d, default %d", zz::kTrackMinimums[i],
                          zz::kTrackMaximums[i], zz::kTrackDefaults[i]);
        if (p.explanation == nullptr || std::strstr(p.explanation, range) == nullptr)
            Fail("%s: the explanation does not say \"%s\"", kNames[i], range);
    }
    // Indices that are not parameters leave the host's record alone.
    for (int i : {-1, kParams, 1 << 30}) {
        ParamInfo p;
        std::memset(&p, 0xEE, sizeof p);
        const ParamInfo before = p;
        g_plugin.param_info(&p, i);
        if (std::memcmp(&p, &before, sizeof p) != 0) Fail("param info %d wrote the record", i);
    }
}

// A fresh instance's values are the editors' defaults; a value becomes a setting as the table
// says; NaN, indices beyond the list and values beyond [0, 1] do what users would expect.
void CheckValues() {
    void* instance = g_plugin.construct(640, 480);
    if (instance == nullptr) {
        Fail("construct(640, 480) gave no instance");
        return;
    }
    for (int32_t i = 0; i < zz::kTrackCount; ++i)
        if (Get(instance, i) != ValueOf(i, zz::kTrackDefaults[i]))
            Fail("%s: default %.17g", kNames[i], Get(instance, i));
    if (Get(instance, zz::kTrackCount) != 0) Fail("range display is on by default");

    constexpr int32_t kKept = std::numeric_limits<int32_t>::min();
    struct Step {
        int index;
        double value;
        int32_t setting;  // kKept: the one before stays; for the check box 0 or 1
    };
    const Step steps[] = {
        {0, 0.0, 0},
        {0, 1.0, 255},
        {0, 0.5, 128},                   // 127.5: halves go upward
        {0, (127.5 - 1e-9) / 255, 127},  // just below the half
        {0, 1e-300, 0},
        {0, 1 - 1e-16, 255},
        {0, kNaN, kKept},
        {1, 0.4375, 5},  // 1 + 3.5
        {1, 0.0, 1},
        {1, 1.0, 9},
        {2, 64.0 / 255, 64},
        {3, 0.445, -5},  // -50 + 44.5
        {3, 0.0, -50},
        {3, 1.0, 50},
        {4, 2.5, 256},  // ffmpeg passes numbers as they are typed
        {5, -1.0, 0},
        {6, kInf, 256},
        {7, -kInf, 0},
        {7, 3.0 / 256, 3},
        {2, kNaN, kKept},
        {8, 0.49, 0},
        {8, 0.5, 1},
        {8, kNaN, kKept},
        {8, 7.0, 1},
        {8, -3.0, 0},
        {8, 1.0, 1},
    };
    zz::FilterSettings expected;
    for (const Step& step : steps) {
        Set(instance, step.index, step.value);
        if (step.index == zz::kTrackCount) {
            if (step.setting != kKept) expected.range_display = step.setting != 0;
        } else if (step.setting != kKept) {
            expected.track[step.index] = step.setting;
        }
        const double want = step.index == zz::kTrackCount
                                ? (expected.range_display ? 1.0 : 0.0)
                                : ValueOf(step.index, expected.track[step.index]);
        const double got = Get(instance, step.index);
        if (got != want)
            Fail("%s = %.17g reads back %.17g, not %.17g", kNames[step.index], step.value, got,
                 want);
    }
    // Indices that are not parameters change nothing.
    for (int i : {-1, kParams, 1000})
        Set(instance, i, 0.9);
    for (int i = 0; i < kParams; ++i) {
        const double want = i == zz::kTrackCount ? 1.0 : ValueOf(i, expected.track[i]);
        if (Get(instance, i) != want) Fail("%s changed by a value for no parameter", kNames[i]);
    }
    // The settings read back are those the frame is filtered with (range display off, so that
    // the warp shows them).
    Set(instance, zz::kTrackCount, 0.0);
    expected.range_display = false;
    const std::vector<uint8_t> picture = MakePicture(640, 480, 5);
    std::vector<uint8_t> out(picture.size());
    g_plugin.update(instance, 0.0, reinterpret_cast<const uint32_t*>(picture.data()),
                    reinterpret_cast<uint32_t*>(out.data()));
    Compare("the frame after those values", out.data(), Expected(picture, 640, 480, expected));
    g_plugin.destruct(instance);

    // Null pointers from a host are ignored.
    instance = g_plugin.construct(8, 8);
    g_plugin.set(instance, nullptr, 0);
    g_plugin.get(instance, nullptr, 0);
    g_plugin.set(nullptr, &out, 0);
    g_plugin.update(nullptr, 0, reinterpret_cast<const uint32_t*>(out.data()),
                    reinterpret_cast<uint32_t*>(out.data()));
    g_plugin.update(instance, 0, nullptr, reinterpret_cast<uint32_t*>(out.data()));
    g_plugin.update(instance, 0, reinterpret_cast<const uint32_t*>(out.data()), nullptr);
    g_plugin.plugin_info(nullptr);
    g_plugin.param_info(nullptr, 0);
    g_plugin.destruct(instance);
    g_plugin.destruct(nullptr);
    Say("plugin and parameter records, defaults and %zu values checked", std::size(steps));
}

// --- frames
// -----------------------------------------------------------------------------------------

struct Case {
    const char* name;
    int32_t width, height;
    std::vector<int32_t> track;  // from depth on; the rest at their defaults
    bool range_display = false;
    size_t misalign = 0;  // bytes past the hosts' 16-byte alignment
};

zz::FilterSettings SettingsOf(const Case& c) {
    zz::FilterSettings s;
    std::copy(c.track.begin(), c.track.end(), s.track);
    s.range_display = c.range_display;
    return s;
}

void RunFrames() {
    // depth, blur, bump, cubic, top, bottom, left, right.
    const Case cases[] = {
        {"1x1", 1, 1, {}},
        {"3x2 range display", 3, 2, {}, true},
        {"4x4, the least that is warped", 4, 4, {}},
        {"7x5", 7, 5, {}},
        {"5x7 maxima", 5, 7, {255, 9, 255, 50}},
        {"17x9 minima", 17, 9, {0, 1, 0, -50}},
        {"33x31 margins leave 4x4", 33, 31, {200, 3, 128, -6, 10, 17, 14, 15}},
        {"33x31 margins leave 4x3", 33, 31, {200, 3, 128, -6, 10, 18, 14, 15}},
        {"1x1 with a margin", 1, 1, {128, 3, 128, -6, 0, 0, 1, 0}},
        {"97x61 range display in margins", 97, 61, {128, 3, 128, -6, 3, 0, 5, 1}, true},
        {"97x61 misaligned by a pixel", 97, 61, {255, 2, 200, 13}, false, 4},
        {"601x5", 601, 5, {}},
        {"5x601 cubic 7", 5, 601, {128, 3, 128, 7}},
        {"1921x1081", 1921, 1081, {}},
        {"1921x1081 maxima", 1921, 1081, {255, 9, 255, 50}},
        {"1921x1081 margins 256", 1921, 1081, {128, 3, 128, -6, 256, 256, 256, 256}},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        const zz::FilterSettings s = SettingsOf(c);
        const std::vector<uint8_t> picture = MakePicture(c.width, c.height, ++seed);
        const size_t bytes = picture.size();
        // The reference at every level this processor has; they must agree.
        const std::vector<uint8_t> expected = Expected(picture, c.width, c.height, s);
        for (const zz::CpuLevel& level : zz::kCpuLevels) {
            if (!zz::ProcessorHas(level)) continue;
            if (Expected(picture, c.width, c.height, s, level.flags) != expected)
                Fail("%s: the %s kernels differ from the best level's", c.name, level.name);
        }
        zz::WorkRect rect;
        if (!zz::WorkRectFor(c.width, c.height, s.track, &rect) && expected != picture)
            Fail("%s: margins too large changed the picture", c.name);

        void* instance =
            g_plugin.construct(static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
        if (instance == nullptr) {
            Fail("%s: no instance", c.name);
            continue;
        }
        SetAll(instance, s);
        // Separate buffers, the output full of something else, twice over (the second frame
        // runs on the memory the first one left).
        for (int round = 0; round < 2; ++round) {
            Buffer in(bytes, c.misalign), out(bytes, c.misalign);
            std::copy(picture.begin(), picture.end(), in.data());
            in.Seal();
            out.Seal();
            g_plugin.update(instance, 40.0 * round, in.pixels(), out.pixels());
            Compare(c.name, out.data(), expected);
            if (!std::equal(picture.begin(), picture.end(), in.data()) || !in.GuardsKept())
                Fail("%s: the input buffer was written", c.name);
            if (!out.GuardsKept()) Fail("%s: bytes beside the output were written", c.name);
        }
        // One buffer for both.
        Buffer both(bytes, c.misalign);
        std::copy(picture.begin(), picture.end(), both.data());
        both.Seal();
        g_plugin.update(instance, 80.0, both.pixels(), both.pixels());
        const std::string name = std::string(c.name) + ", in == out";
        Compare(name.c_str(), both.data(), expected);
        if (!both.GuardsKept()) Fail("%s: bytes beside the buffer were written", name.c_str());
        g_plugin.destruct(instance);
    }

    // Sizes the filter does not take pass through, as do frames of nothing.
    for (const auto& [w, h] :
         {std::pair{16385u, 1u}, std::pair{1u, 16385u}, std::pair{0u, 0u}, std::pair{0u, 7u}}) {
        void* instance = g_plugin.construct(w, h);
        if (instance == nullptr) {
            Fail("construct(%u, %u) gave no instance", w, h);
            continue;
        }
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        const std::vector<uint8_t> picture =
            MakePicture(static_cast<int32_t>(w), static_cast<int32_t>(h), 9);
        Buffer in(bytes), out(bytes);
        std::copy(picture.begin(), picture.end(), in.data());
        out.Seal();
        g_plugin.update(instance, 0, in.pixels(), out.pixels());
        if (!std::equal(picture.begin(), picture.end(), out.data()) || !out.GuardsKept())
            Fail("a %ux%u frame did not come out as it went in", w, h);
        g_plugin.destruct(instance);
    }
    Say("%zu picture cases and 4 sizes beyond the filter's checked", std::size(cases));
}

// --- threads
// ----------------------------------------------------------------------------------------

int Threads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One instance's frames, each against what it must be.
struct Stream {
    int32_t width, height;
    zz::FilterSettings settings;
    std::vector<uint8_t> picture, expected;
    void* instance = nullptr;

    Stream(int32_t w, int32_t h, std::initializer_list<int32_t> track, uint32_t seed)
        : width(w), height(h) {
        std::copy(track.begin(), track.end(), settings.track);
        picture = MakePicture(w, h, seed);
        expected = Expected(picture, w, h, settings);
    }
    // `frames` frames in a row into a buffer of this thread's own.
    void Run(int frames, const char* what) {
        std::vector<uint8_t> out(picture.size());
        for (int i = 0; i < frames; ++i) {
            std::fill(out.begin(), out.end(), uint8_t{0});
            g_plugin.update(instance, i * 40.0, reinterpret_cast<const uint32_t*>(picture.data()),
                            reinterpret_cast<uint32_t*>(out.data()));
            if (out != expected) {
                Fail("%s: frame %d of %dx%d is not the one made alone", what, i, width, height);
                return;
            }
        }
    }
};

void RunThreads() {
    const int baseline = Threads();
    const int workers = zz::WorkersFor(0);
    // What GStreamer's bridge does in every process that loads it: no frame, so no thread.
    g_plugin.init();
    std::vector<Stream> streams;
    streams.emplace_back(1921, 1081, std::initializer_list<int32_t>{}, 1);
    streams.emplace_back(640, 480, std::initializer_list<int32_t>{255, 5, 200, 20}, 2);
    streams.emplace_back(97, 61, std::initializer_list<int32_t>{90, 1, 255, -40, 2, 1, 3, 0}, 3);
    streams.emplace_back(1280, 720, std::initializer_list<int32_t>{128, 9, 64, -6}, 4);
    for (Stream& s : streams) {
        s.instance =
            g_plugin.construct(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
        if (s.instance == nullptr) {
            Fail("no instance of %dx%d", s.width, s.height);
            return;
        }
        SetAll(s.instance, s.settings);
    }
    if (Threads() != baseline)
        Fail("%d threads started by init and construct, before any frame", Threads() - baseline);

    // The instances at once, each on a thread of its own (MLT's real_time=-N), while the
    // process's threads are counted: they share the workers instead of a pool each.
    std::atomic<bool> running{true};
    std::atomic<int> most{0};
    std::thread counter([&] {
        while (running) {
            most = std::max(most.load(), Threads());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    {
        std::vector<std::thread> callers;
        for (Stream& s : streams)
            callers.emplace_back([&s] { s.Run(12, "instances at once"); });
        for (std::thread& t : callers)
            t.join();
    }
    // One instance called from several threads at once (MLT's "threads" property), while a
    // host thread sets its values again (to the same settings) and reads them.
    {
        Stream& s = streams[1];
        std::atomic<bool> calling{true};
        std::thread setter([&] {
            while (calling) {
                SetAll(s.instance, s.settings);
                if (Get(s.instance, 0) != ValueOf(0, s.settings.track[0]))
                    Fail("a value read during frames on other threads is wrong");
            }
        });
        std::vector<std::thread> callers;
        for (int k = 0; k < 4; ++k)
            callers.emplace_back([&s] { s.Run(10, "one instance from several threads"); });
        for (std::thread& t : callers)
            t.join();
        calling = false;
        setter.join();
    }
    running = false;
    counter.join();
    // The callers (4 at most at once, and the setter), the counter, and one pool's workers
    // beside the calling thread.
    const int allowed = baseline + 4 + 2 + workers - 1;
    Say("threads: %d before, at most %d during the frames (%d workers for the processors)",
        baseline, most.load(), workers);
    if (most > allowed)
        Fail("%d threads during frames on 4 instances, more than the %d one shared pool takes",
             most.load(), allowed);

    // Asleep between frames: past the workers' spinning, an idle second costs next to nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double idle_start = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idle = CpuSeconds() - idle_start;
    Say("an idle second after the frames: %.1f ms of CPU", idle * 1e3);
    if (idle > 0.1) Fail("the idle workers took %.0f ms of CPU in one second", idle * 1e3);

    // What ffmpeg does before it unloads: every instance goes, then deinit ends the workers.
    for (Stream& s : streams)
        g_plugin.destruct(s.instance);
    g_plugin.deinit();
    // Joined threads can be listed a moment longer on a busy machine.
    int left = Threads();
    for (int i = 0; i < 100 && left != baseline; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = Threads();
    }
    if (left != baseline) Fail("%d threads left after destruct and deinit", left - baseline);
    // Unloaded and loaded again, as by ffmpeg's next graph, the plugin starts anew.
    dlclose(g_plugin.handle);
    if (!Load()) return;
    g_plugin.init();
    Stream& s = streams[2];
    s.instance =
        g_plugin.construct(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
    SetAll(s.instance, s.settings);
    s.Run(2, "after deinit");
    g_plugin.destruct(s.instance);
}

// --- kdenlive
// ---------------------------------------------------------------------------------------

// Kdenlive shows value * factor + offset and stores a shown step s as (s - offset) / factor, as
// a number of six significant digits.
void CheckSlider(char** argv) {
    const std::string name = argv[0], type = argv[1];
    const double def = std::atof(argv[2]), min = std::atof(argv[3]), max = std::atof(argv[4]);
    const double factor = std::atof(argv[5]), offset = std::atof(argv[6]);
    int index = -1;
    for (int i = 0; i < kParams; ++i) {
        ParamInfo p{};
        g_plugin.param_info(&p, i);
        if (p.name != nullptr && name == p.name) index = i;
    }
    if (index < 0) {
        Fail("the description's parameter \"%s\" is none of the plugin's", name.c_str());
        return;
    }
    void* instance = g_plugin.construct(64, 64);
    if (index == zz::kTrackCount) {
        if (type != "bool" || def != 0) Fail("%s: not a check box that is off", name.c_str());
        g_plugin.destruct(instance);
        return;
    }
    if (type == "bool") Fail("%s is a check box", name.c_str());
    if (min != zz::kTrackMinimums[index] || max != zz::kTrackMaximums[index])
        Fail("%s: the slider runs from %g to %g, not over the setting's range", name.c_str(), min,
             max);
    const double shown_default = def * factor + offset;
    if (std::lround(shown_default) != zz::kTrackDefaults[index])
        Fail("%s: the slider shows %g by default", name.c_str(), shown_default);
    Set(instance, index, def);
    if (Get(instance, index) != ValueOf(index, zz::kTrackDefaults[index]))
        Fail("%s: the default %g is not the setting's default", name.c_str(), def);
    int steps = 0;
    for (int s = static_cast<int>(min); s <= static_cast<int>(max); ++s, ++steps) {
        const double exact = (s - offset) / factor;
        char stored[32];
        std::snprintf(stored, sizeof stored, "%.6g", exact);
        for (double v : {exact, std::atof(stored)}) {
            Set(instance, index, v);
            if (Get(instance, index) != ValueOf(index, s))
                Fail("%s: the step %d (value %.17g) gives another setting", name.c_str(), s, v);
        }
    }
    g_plugin.destruct(instance);
    Say("%s: %d steps of the slider checked", name.c_str(), steps);
}

// --- values
// ----------------------------------------------------------------------------------------

bool PrintValues(int argc, char** argv) {
    static const char* const kOptions[zz::kTrackCount] = {
        "--depth", "--blur", "--bump", "--cubic", "--top", "--bottom", "--left", "--right"};
    zz::FilterSettings s;
    bool given[kParams] = {};
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--range-display") {
            s.range_display = given[zz::kTrackCount] = true;
            continue;
        }
        const auto known = std::find(std::begin(kOptions), std::end(kOptions), option);
        if (known == std::end(kOptions) || i + 1 == argc) {
            Fail("values: %s is not an option of the command's that takes a setting", argv[i]);
            return false;
        }
        const auto track = known - std::begin(kOptions);
        s.track[track] = std::atoi(argv[++i]);
        given[track] = true;
    }
    for (int i = 0; i < kParams; ++i) {
        ParamInfo p{};
        g_plugin.param_info(&p, i);
        const double v = i == zz::kTrackCount ? (s.range_display ? 1 : 0) : ValueOf(i, s.track[i]);
        std::fprintf(g_output, "%d\t%s\t%.17g\t%d\n", i, p.name, v, given[i] ? 1 : 0);
    }
    return true;
}

// --- speed
// -----------------------------------------------------------------------------------------

void MeasureSpeed(int32_t w, int32_t h, int frames) {
    void* instance = g_plugin.construct(static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (instance == nullptr || frames < 1) {
        Fail("no instance of %dx%d, or no frames", w, h);
        return;
    }
    const std::vector<uint8_t> picture = MakePicture(w, h, 1);
    std::vector<uint8_t> out(picture.size());
    for (const int gap : {0, 5}) {
        std::vector<double> ms;
        for (int i = 0; i <= frames; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            const auto start = std::chrono::steady_clock::now();
            g_plugin.update(instance, i, reinterpret_cast<const uint32_t*>(picture.data()),
                            reinterpret_cast<uint32_t*>(out.data()));
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (i > 0) ms.push_back(took.count());  // the first takes the memory
        }
        std::sort(ms.begin(), ms.end());
        std::fprintf(g_output, "%dx%d, %d ms between frames: %.2f ms a frame (median of %d)\n", w,
                     h, gap, ms[ms.size() / 2], frames);
    }
    g_plugin.destruct(instance);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: zz_frei0r_host PLUGIN interface|frames|threads|kdenlive ...\n");
        return 2;
    }
    Silence silence;
    if (!silence.Start()) {
        std::fprintf(stderr, "cannot redirect standard output and error\n");
        return 2;
    }
    g_plugin.path = argv[1];
    if (!Load()) return 1;
    const std::string command = argv[2];
    if (command == "interface") {
        CheckRecords();
        CheckValues();
    } else if (command == "frames") {
        RunFrames();
    } else if (command == "threads") {
        RunThreads();
    } else if (command == "kdenlive" && argc == 10) {
        CheckSlider(argv + 3);
    } else if (command == "speed" && argc == 6) {
        MeasureSpeed(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    } else if (command == "values") {
        PrintValues(argc - 3, argv + 3);
    } else {
        Fail("unknown command %s", command.c_str());
    }
    silence.Check();
    std::fflush(g_output);
    if (g_failures != 0) {
        std::fprintf(g_report, "%d failures\n", g_failures.load());
        return 1;
    }
    return 0;
}
