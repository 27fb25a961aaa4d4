// A 64-bit host for the real zarididaz.auf2: it loads the plugin as AviUtl2 does, through its
// export, and reads and writes every record at the host's own offsets, so that a wrong
// declaration on the plugin's side shows here.
//
//   zz_testhost64 PLUGIN registration      the table and its setting items
//   zz_testhost64 PLUGIN translation FILE  the translation file maps the plugin's Japanese names
//   zz_testhost64 PLUGIN frames DIR        the picture cases, with guard bytes round the host's
//                                          buffers and records; each case's picture and the
//                                          plugin's result go to DIR, for the comparison with
//                                          the command, after the same picture has gone through
//                                          the engine at every CPU level here
//   zz_testhost64 PLUGIN idle              the process's CPU time over an idle second after
//                                          frames; workers gone after UninitializePlugin; unload
//                                          and load again
//   zz_testhost64 PLUGIN wakeups           the plugin's worker pool (its object code, linked
//                                          here) wakes its caller every time
//   zz_testhost64 PLUGIN memory            the process's working set follows the object: one
//                                          large object, then small ones
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/cpu_levels.h"
#include "runner/filter.h"
#include "runner/worker_pool.h"
#include "zz_version.h"

namespace {

int g_failures = 0;

void Fail(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Fail(const char* format, ...) {
    ++g_failures;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
}

void Expect(bool ok, const char* what) {
    if (!ok) Fail("%s", what);
}

// --- Records at the host's offsets
// ----------------------------------------------------------------

template <typename T>
T Read(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}
template <typename T>
void Write(void* record, size_t offset, T v) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof v);
}
const void* PointerAt(const void* record, size_t offset) {
    return Read<const void*>(record, offset);
}

std::string Narrow(const wchar_t* text) {
    char out[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
    return out;
}

// --- The plugin
// -----------------------------------------------------------------------------------

struct Plugin {
    HMODULE handle = nullptr;
    const uint8_t* base = nullptr;
    size_t size = 0;
    std::wstring path;
    const void* table = nullptr;

    bool Contains(const void* p) const {
        const uint8_t* a = static_cast<const uint8_t*>(p);
        return a >= base && a < base + size;
    }
};

Plugin g_plugin;

// A path as given on the command line; a Unix path is reached through wine's Z: drive.
std::wstring WindowsPath(const char* path) {
    std::wstring p = path[0] == '/' ? L"Z:" : L"";
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH);
    p += wide;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const auto* address = static_cast<const uint8_t*>(info->ExceptionRecord->ExceptionAddress);
    if (g_plugin.Contains(address))
        std::fprintf(stderr, "FAIL: exception 0x%08lx in the plugin at offset 0x%llx\n",
                     info->ExceptionRecord->ExceptionCode,
                     static_cast<unsigned long long>(address - g_plugin.base));
    else
        std::fprintf(stderr, "FAIL: exception 0x%08lx at %p\n",
                     info->ExceptionRecord->ExceptionCode, static_cast<const void*>(address));
    std::fflush(stderr);
    ExitProcess(3);
}

// The host's three steps: load, find the export, ask for the table.
bool LoadPlugin() {
    g_plugin.handle = LoadLibraryW(g_plugin.path.c_str());
    if (g_plugin.handle == nullptr) {
        Fail("LoadLibrary(%s) failed, error %lu", Narrow(g_plugin.path.c_str()).c_str(),
             GetLastError());
        return false;
    }
    g_plugin.base = reinterpret_cast<const uint8_t*>(g_plugin.handle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(g_plugin.base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(g_plugin.base + dos->e_lfanew);
    Expect(nt->FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64, "the plugin is not x86-64 code");
    g_plugin.size = nt->OptionalHeader.SizeOfImage;
    using GetTable = const void* (*)();
    const auto get = reinterpret_cast<GetTable>(
        reinterpret_cast<void*>(GetProcAddress(g_plugin.handle, "GetFilterPluginTable")));
    if (get == nullptr) {
        Fail("no export GetFilterPluginTable");
        return false;
    }
    g_plugin.table = get();
    Expect(g_plugin.table != nullptr && get() == g_plugin.table,
           "GetFilterPluginTable gives no table, or another one on a second call");
    return g_plugin.table != nullptr;
}

void Uninitialize() {
    using Fn = void (*)();
    const auto f = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(g_plugin.handle, "UninitializePlugin")));
    if (f == nullptr)
        Fail("no export UninitializePlugin");
    else
        f();
}

// --- The table and the items
// ----------------------------------------------------------------------

// Table offsets.
constexpr size_t kFlag = 0, kName = 8, kLabel = 16, kInformation = 24, kItems = 32, kProcVideo = 40,
                 kProcAudio = 48;
// Item offsets.
constexpr size_t kItemType = 0, kItemName = 8, kItemValue = 16, kTrackMinimum = 24,
                 kTrackMaximum = 32, kTrackStep = 40;

struct ExpectedItem {
    const wchar_t* type;
    const wchar_t* name;
    double value;
    double minimum;
    double maximum;
};
const ExpectedItem kExpectedItems[] = {
    {L"track", L"depth", 128, 0, 255},
    {L"track", L"blur", 3, 1, 9},
    {L"track", L"bump", 128, 0, 255},
    {L"track", L"cubic", -6, -50, 50},
    {L"track", L"\u4E0A", 0, 0, 256},
    {L"track", L"\u4E0B", 0, 0, 256},
    {L"track", L"\u5DE6", 0, 0, 256},
    {L"track", L"\u53F3", 0, 0, 256},
    {L"check", L"\u7BC4\u56F2\u8868\u793A", 0, 0, 0},
};
constexpr size_t kItemCount = sizeof kExpectedItems / sizeof kExpectedItems[0];

const wchar_t* TextAt(const void* record, size_t offset) {
    return static_cast<const wchar_t*>(PointerAt(record, offset));
}

bool SameText(const wchar_t* got, const wchar_t* expected) {
    return got != nullptr && std::wcscmp(got, expected) == 0;
}

// The item records, in the table's order (null when the list is shorter).
std::vector<void*> Items() {
    std::vector<void*> items;
    const auto* list = static_cast<void* const*>(PointerAt(g_plugin.table, kItems));
    for (size_t i = 0; list != nullptr && list[i] != nullptr && i <= kItemCount; ++i)
        items.push_back(list[i]);
    return items;
}

void CheckRegistration() {
    const void* t = g_plugin.table;
    Expect(g_plugin.Contains(t), "the table is not inside the plugin");
    Expect(Read<int32_t>(t, kFlag) == (1 | 8), "flag is not video filter (1) + filter object (8)");
    Expect(SameText(TextAt(t, kName), L"ZarididAZ"), "name is not ZarididAZ");
    const wchar_t* label = TextAt(t, kLabel);
    Expect(label == nullptr || label[0] != 0, "label is an empty text rather than null");
    const wchar_t* info = TextAt(t, kInformation);
    const std::wstring version = L"" ZZ_EDITOR_VERSION;
    Expect(info != nullptr && std::wcsstr(info, L"ZarididAZ") != nullptr &&
               std::wcsstr(info, version.c_str()) != nullptr && std::wcschr(info, L'\n') == nullptr,
           "information is not one line with the name and the version");
    Expect(g_plugin.Contains(PointerAt(t, kProcVideo)), "proc_video is not in the plugin");
    Expect(PointerAt(t, kProcAudio) == nullptr, "proc_audio is set on a video-only filter");

    const std::vector<void*> items = Items();
    if (items.size() != kItemCount) Fail("%zu setting items, not %zu", items.size(), kItemCount);
    for (size_t i = 0; i < items.size() && i < kItemCount; ++i) {
        const ExpectedItem& e = kExpectedItems[i];
        const void* item = items[i];
        const std::string label_text = Narrow(e.name);
        const char* what = label_text.c_str();
        if (!SameText(TextAt(item, kItemType), e.type)) Fail("item %zu (%s): wrong kind", i, what);
        if (!SameText(TextAt(item, kItemName), e.name)) Fail("item %zu: not named %s", i, what);
        if (std::wcscmp(e.type, L"check") == 0) {
            if (Read<uint8_t>(item, kItemValue) != 0) Fail("%s: not off by default", what);
            continue;
        }
        if (Read<double>(item, kItemValue) != e.value) Fail("%s: default is wrong", what);
        if (Read<double>(item, kTrackMinimum) != e.minimum) Fail("%s: minimum is wrong", what);
        if (Read<double>(item, kTrackMaximum) != e.maximum) Fail("%s: maximum is wrong", what);
        if (Read<double>(item, kTrackStep) != 1.0) Fail("%s: step is not 1", what);
    }
    std::printf("table and %zu items checked\n", items.size());
}

// --- Translation file
// -----------------------------------------------------------------------------

std::vector<uint8_t> ReadFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                      static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return L"\uFFFF";  // never a name
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The host finds a setting's English name under the filter's name, by the setting's Japanese
// name: every name of the plugin that is not plain ASCII needs its line, and every line must
// belong to one of its names.
void CheckTranslation(const char* file) {
    const std::vector<uint8_t> bytes = ReadFile(WindowsPath(file));
    if (bytes.empty()) {
        Fail("cannot read %s", file);
        return;
    }
    const std::string text(bytes.begin(), bytes.end());
    Expect(text.compare(0, 3, "\xEF\xBB\xBF") != 0, "the translation file starts with a BOM");
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            Fail("the last line does not end in CR LF");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    for (const std::string& line : lines)
        if (line.find_first_of("\r\n") != std::string::npos) Fail("a line ends in a bare CR or LF");
    const std::wstring section = L"[" + std::wstring(TextAt(g_plugin.table, kName)) + L"]";
    if (lines.empty() || FromUtf8(lines[0]) != section) {
        Fail("the first line is not the section of the filter's name");
        return;
    }
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t eq = lines[i].find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == lines[i].size()) {
            Fail("line %zu is not <Japanese>=<English>", i + 1);
            continue;
        }
        entries.emplace_back(FromUtf8(lines[i].substr(0, eq)), FromUtf8(lines[i].substr(eq + 1)));
    }
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"\u4E0A", L"Top"},
        {L"\u4E0B", L"Bottom"},
        {L"\u5DE6", L"Left"},
        {L"\u53F3", L"Right"},
        {L"\u7BC4\u56F2\u8868\u793A", L"Show range"},
    };
    std::vector<std::wstring> names;
    for (const void* item : Items())
        names.emplace_back(TextAt(item, kItemName));
    for (const auto& [japanese, english] : expected) {
        if (std::find(names.begin(), names.end(), japanese) == names.end())
            Fail("the plugin has no setting %s", Narrow(japanese).c_str());
        const auto hit = std::find_if(entries.begin(), entries.end(),
                                      [&](const auto& e) { return e.first == japanese; });
        if (hit == entries.end() || hit->second != english)
            Fail("%s is not translated as %s", Narrow(japanese).c_str(), Narrow(english).c_str());
    }
    for (const std::wstring& name : names) {
        const bool ascii = std::all_of(name.begin(), name.end(), [](wchar_t c) { return c < 128; });
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.first == name; });
        if (!ascii && !listed) Fail("setting %s has no translation", Narrow(name.c_str()).c_str());
    }
    for (const auto& entry : entries)
        if (std::find(names.begin(), names.end(), entry.first) == names.end())
            Fail("the translation of %s names no setting of the plugin",
                 Narrow(entry.first.c_str()).c_str());
    std::printf("%zu translations checked\n", entries.size());
}

// --- Frames
// ---------------------------------------------------------------------------------------

// FilterProcVideo offsets, and those of ObjectInfo's size.
constexpr size_t kVideoScene = 0, kVideoObject = 8, kVideoGet = 16, kVideoSet = 24;
constexpr size_t kObjectWidth = 32, kObjectHeight = 36;
// The host's records are longer than what a filter reads of them.
constexpr size_t kVideoRecord = 96, kSceneRecord = 40, kObjectRecord = 96;

// Memory the plugin may read but never write, nor anything beside it: kGuard bytes of a pattern
// on each side.
struct Guarded {
    static constexpr size_t kGuard = 256;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected;  // the whole block as it must be after the call
    explicit Guarded(size_t size) : bytes(size + 2 * kGuard) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    }
    uint8_t* data() { return bytes.data() + kGuard; }
    size_t size() const { return bytes.size() - 2 * kGuard; }
    void Seal() { expected = bytes; }
    bool Kept() const { return bytes == expected; }
    bool GuardsKept() const {
        return std::equal(bytes.begin(), bytes.begin() + kGuard, expected.begin()) &&
               std::equal(bytes.end() - kGuard, bytes.end(), expected.end() - kGuard);
    }
};

struct Settings {
    double track[zz::kTrackCount];
    uint8_t range_display;  // the byte the host writes into the check item
};

// The settings as the command is given them.
struct Effective {
    int32_t track[zz::kTrackCount];
    bool range_display;
};

struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    Settings host;
    Effective command;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Case Plain(const char* name, int32_t w, int32_t h, std::initializer_list<int32_t> track,
           bool range = false) {
    Case c{name, w, h, {}, {}};
    std::copy(std::begin(zz::kTrackDefaults), std::end(zz::kTrackDefaults), c.command.track);
    std::copy(track.begin(), track.end(), c.command.track);
    for (int i = 0; i < zz::kTrackCount; ++i)
        c.host.track[i] = c.command.track[i];
    c.host.range_display = range ? 1 : 0;
    c.command.range_display = range;
    return c;
}

// depth, blur, bump, cubic, top, bottom, left, right.
std::vector<Case> Cases() {
    std::vector<Case> cases = {
        Plain("1x1", 1, 1, {}),
        Plain("3x2", 3, 2, {}),
        Plain("3x2 range display", 3, 2, {}, true),
        Plain("4x4, the least that is warped", 4, 4, {}),
        Plain("5x7 maxima", 5, 7, {255, 9, 255, 50}),
        Plain("17x9 minima", 17, 9, {0, 1, 0, -50}),
        Plain("33x31 margins leave 4x4", 33, 31, {200, 3, 128, -6, 10, 17, 14, 15}),
        Plain("33x31 margins leave 4x3", 33, 31, {200, 3, 128, -6, 10, 18, 14, 15}),
        Plain("1x1 with a margin", 1, 1, {128, 3, 128, -6, 1, 0, 0, 0}),
        Plain("63x65 depth 255, blur 9, cubic -50", 63, 65, {255, 9, 128, -50}),
        Plain("257x31 cubic 50, bump 0", 257, 31, {128, 3, 0, 50}),
        Plain("601x5", 601, 5, {}),
        Plain("5x601 cubic 7", 5, 601, {128, 3, 128, 7}),
        Plain("1921x1081", 1921, 1081, {}),
        Plain("1921x1081 maxima", 1921, 1081, {255, 9, 255, 50}),
        Plain("1921x1081 minima", 1921, 1081, {0, 1, 0, -50}),
        Plain("1921x1081 margins 256", 1921, 1081, {128, 3, 128, -6, 256, 256, 256, 256}),
        Plain("1921x1081 range display in margins", 1921, 1081, {128, 3, 128, -6, 5, 0, 256, 1},
              true),
        Plain("513x515 range display, no margins", 513, 515, {}, true),
    };
    // Values no host's track bar gives: taken as the nearest whole value in range, the default
    // for no number, and any non-zero byte as a ticked box.
    Case odd = Plain("odd values from the host", 300, 67, {128, 9, 0, 13, 2, 0, 256, 0}, true);
    odd.host = Settings{{kNaN, 1e300, -1e300, 12.5, 1.6, -0.4, 1e9, -7}, 2};
    cases.push_back(odd);
    return cases;
}

uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Gradients, hard-edged blocks of colour (black and white among them), noise, and an alpha that
// varies over its whole range: something for the filter to change everywhere.
std::vector<uint8_t> MakePicture(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t state = seed;
    struct Block {
        int32_t x0, y0, x1, y1;
        uint8_t rgb[3];
    };
    std::vector<Block> blocks;
    for (int i = 0; i < 12; ++i) {
        Block b{};
        b.x0 = static_cast<int32_t>(Next(state) % static_cast<uint32_t>(w));
        b.y0 = static_cast<int32_t>(Next(state) % static_cast<uint32_t>(h));
        b.x1 = b.x0 + 1 + static_cast<int32_t>(Next(state) % static_cast<uint32_t>(w / 3 + 1));
        b.y1 = b.y0 + 1 + static_cast<int32_t>(Next(state) % static_cast<uint32_t>(h / 3 + 1));
        for (uint8_t& c : b.rgb)
            c = i < 2 ? static_cast<uint8_t>(i * 255) : static_cast<uint8_t>(Next(state));
        blocks.push_back(b);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            px[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            px[2] = static_cast<uint8_t>((x + y) * 3);
            for (const Block& b : blocks)
                if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) std::memcpy(px, b.rgb, 3);
            for (int k = 0; k < 3; ++k) {
                const int v = px[k] + static_cast<int>(Next(state) % 9) - 4;
                px[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
            px[3] = static_cast<uint8_t>(Next(state));
        }
    }
    return p;
}

// What the host's two image callbacks see of one call.
struct FrameCalls {
    const uint8_t* source = nullptr;
    Guarded* result = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    DWORD thread = 0;
    int gets = 0;
    int sets = 0;
};
FrameCalls g_calls;

void GetImageData(void* buffer) {
    ++g_calls.gets;
    if (GetCurrentThreadId() != g_calls.thread) Fail("get_image_data called on another thread");
    std::memcpy(buffer, g_calls.source, static_cast<size_t>(g_calls.width) * g_calls.height * 4);
}

void SetImageData(const void* buffer, int32_t width, int32_t height) {
    ++g_calls.sets;
    if (GetCurrentThreadId() != g_calls.thread) Fail("set_image_data called on another thread");
    if (g_calls.gets == 0) Fail("set_image_data before get_image_data");
    if (width != g_calls.width || height != g_calls.height) {
        Fail("set_image_data with %dx%d for an image of %dx%d", width, height, g_calls.width,
             g_calls.height);
        return;
    }
    std::memcpy(g_calls.result->data(), buffer, static_cast<size_t>(width) * height * 4);
}

// One call of proc_video as the host makes it: the settings written into the items, the records
// and the image in guarded memory. Returns the object's image after the call.
std::vector<uint8_t> CallProcVideo(const Case& c, const std::vector<uint8_t>& picture) {
    const std::vector<void*> items = Items();
    if (items.size() != kItemCount) {
        Fail("%s: the table does not have its items", c.name);
        return picture;
    }
    for (int i = 0; i < zz::kTrackCount; ++i)
        Write<double>(items[static_cast<size_t>(i)], kItemValue, c.host.track[i]);
    Write<uint8_t>(items[zz::kTrackCount], kItemValue, c.host.range_display);

    const size_t bytes = picture.size();
    Guarded source(bytes), result(bytes), scene(kSceneRecord), object(kObjectRecord),
        video(kVideoRecord);
    std::memcpy(source.data(), picture.data(), bytes);
    std::memcpy(result.data(), picture.data(), bytes);
    Write<int32_t>(scene.data(), 0, c.width);
    Write<int32_t>(scene.data(), 4, c.height);
    Write<int32_t>(scene.data(), 8, 60);
    Write<int32_t>(scene.data(), 12, 1);
    Write<int32_t>(scene.data(), 16, 48000);
    Write<int64_t>(object.data(), 0, 0);
    Write<int32_t>(object.data(), 8, 7);
    Write<int32_t>(object.data(), 12, 100);
    Write<double>(object.data(), 16, 7.0 / 60);
    Write<double>(object.data(), 24, 100.0 / 60);
    Write<int32_t>(object.data(), kObjectWidth, c.width);
    Write<int32_t>(object.data(), kObjectHeight, c.height);
    Write<const void*>(video.data(), kVideoScene, scene.data());
    Write<const void*>(video.data(), kVideoObject, object.data());
    Write<const void*>(video.data(), kVideoGet, reinterpret_cast<const void*>(&GetImageData));
    Write<const void*>(video.data(), kVideoSet, reinterpret_cast<const void*>(&SetImageData));
    for (Guarded* g : {&source, &result, &scene, &object, &video})
        g->Seal();

    g_calls = FrameCalls{source.data(), &result, c.width, c.height, GetCurrentThreadId(), 0, 0};
    using ProcVideo = bool (*)(void*);
    const auto proc = reinterpret_cast<ProcVideo>(PointerAt(g_plugin.table, kProcVideo));
    const bool ok = proc(video.data());
    if (!ok) Fail("%s: proc_video returned false, which stops the editor's rendering", c.name);
    if (g_calls.gets != 1 || g_calls.sets > 1)
        Fail("%s: %d calls of get_image_data and %d of set_image_data", c.name, g_calls.gets,
             g_calls.sets);
    if (!source.Kept() || !scene.Kept() || !object.Kept() || !video.Kept())
        Fail("%s: the plugin wrote into the host's records or its image", c.name);
    if (!result.GuardsKept()) Fail("%s: bytes beside the host's image were written", c.name);
    return std::vector<uint8_t>(result.data(), result.data() + bytes);
}

// The same picture through the filter record linked into this program, at every CPU level this
// processor has: the plugin runs only the highest, so this is where the 64-bit build of the
// others meets the command's result (through the plugin's).
void CheckLevels(const Case& c, const std::vector<uint8_t>& picture,
                 const std::vector<uint8_t>& plugin_result) {
    static std::vector<std::unique_ptr<zz::Filter>> filters;
    if (filters.empty())
        for (const zz::CpuLevel& level : zz::kCpuLevels)
            filters.push_back(std::make_unique<zz::Filter>(zz::FilterOptions{3, level.flags}));
    for (size_t i = 0; i < std::size(zz::kCpuLevels); ++i) {
        const zz::CpuLevel& level = zz::kCpuLevels[i];
        if (!zz::ProcessorHas(level)) continue;
        zz::Filter& filter = *filters[i];
        std::copy(c.command.track, c.command.track + zz::kTrackCount, filter.settings.track);
        filter.settings.range_display = c.command.range_display;
        std::vector<uint8_t> p = picture;
        zz::Picture pic{p.data(), c.width, c.height, 4, 8};
        filter.Run(pic);
        const auto diff = std::mismatch(p.begin(), p.end(), plugin_result.begin());
        if (diff.first != p.end()) {
            const size_t at = static_cast<size_t>(diff.first - p.begin());
            Fail("%s: the %s kernels give %u at byte %zu (pixel %zu), the plugin %u", c.name,
                 level.name, *diff.first, at, at / 4, *diff.second);
        }
    }
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// manifest.txt: per case a line "index width height changed|unchanged options...", with the
// command's options for the case.
void RunFrames(const char* dir) {
    const std::wstring out = WindowsPath(dir) + L"\\";
    std::ostringstream manifest;
    const std::vector<Case> cases = Cases();
    static const char* const kOptions[zz::kTrackCount] = {
        "--depth", "--blur", "--bump", "--cubic", "--top", "--bottom", "--left", "--right"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<uint8_t> picture = MakePicture(c.width, c.height, 1000u + i);
        const std::vector<uint8_t> result = CallProcVideo(c, picture);
        CheckLevels(c, picture, result);
        const std::wstring stem = out + std::to_wstring(i);
        if (!WriteBytes(stem + L".in.rgba", picture) || !WriteBytes(stem + L".out.rgba", result))
            Fail("cannot write the pictures of case %zu to %s", i, dir);
        zz::WorkRect rect;
        const bool fits = zz::WorkRectFor(c.width, c.height, c.command.track, &rect);
        manifest << i << ' ' << c.width << ' ' << c.height << ' '
                 << (fits ? "filtered" : "unchanged");
        for (int k = 0; k < zz::kTrackCount; ++k)
            manifest << ' ' << kOptions[k] << ' ' << c.command.track[k];
        if (c.command.range_display) manifest << " --range-display";
        manifest << " # " << c.name << '\n';
    }
    const std::string text = manifest.str();
    if (!WriteBytes(out + L"manifest.txt", std::vector<uint8_t>(text.begin(), text.end())))
        Fail("cannot write the manifest to %s", dir);
    std::printf("%zu cases called\n", cases.size());
}

// --- Idle workers
// ---------------------------------------------------------------------------------

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
               1e-7;
    };
    return seconds(kernel) + seconds(user);
}

int ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snapshot);
    return n;
}

void RunIdle() {
    const Case c = Plain("1921x1081 for the idle check", 1921, 1081, {});
    const std::vector<uint8_t> picture = MakePicture(c.width, c.height, 7);
    const int before = ThreadCount();
    const double start = ProcessCpuSeconds();
    for (int i = 0; i < 10; ++i)
        CallProcVideo(c, picture);
    const double busy = ProcessCpuSeconds() - start;
    const int working = ThreadCount();
    // Past the workers' spinning and yielding, then one idle second.
    Sleep(100);
    const double idle_start = ProcessCpuSeconds();
    Sleep(1000);
    const double idle = ProcessCpuSeconds() - idle_start;
    std::printf(
        "10 frames of 1921x1081: %.0f ms of CPU on %d threads; then an idle second: %.1f ms "
        "of CPU\n",
        busy * 1e3, working, idle * 1e3);
    if (busy <= 0) Fail("the process's CPU time does not move: the idle figure means nothing");
    // A worker that spins would take the whole second; a tenth leaves room for the system's own.
    if (idle > 0.1) Fail("the idle workers took %.0f ms of CPU in one second", idle * 1e3);

    Uninitialize();
    const int after = ThreadCount();
    std::printf("threads: %d before the first frame, %d working, %d after UninitializePlugin\n",
                before, working, after);
    if (after > before) Fail("UninitializePlugin left %d threads running", after - before);
    FreeLibrary(g_plugin.handle);
    if (GetModuleHandleW(g_plugin.path.c_str()) != nullptr)
        Fail("the plugin stays loaded after UninitializePlugin and FreeLibrary");

    // Loaded again, it works as the first time; unloaded without UninitializePlugin, its workers
    // keep it loaded instead of running into unmapped code.
    if (!LoadPlugin()) return;
    const std::vector<uint8_t> again = CallProcVideo(c, picture);
    if (again == picture) Fail("the plugin loaded a second time did not filter");
    FreeLibrary(g_plugin.handle);
    Sleep(50);
    if (GetModuleHandleW(g_plugin.path.c_str()) == nullptr)
        Fail("unloaded without UninitializePlugin while its workers live");
}

// --- Memory
// --------------------------------------------------------------------------------------

double WorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.WorkingSetSize) / (1 << 20);
}

// An editing session that filtered one large object and goes on with small ones: the memory of
// the large one must not stay for the rest of the session. (The plugin gives it back after a few
// frames that need less than half of it; twenty leave room for any such count.)
void RunMemory() {
    const Case small = Plain("640x360 after a large object", 640, 360, {});
    const std::vector<uint8_t> small_picture = MakePicture(small.width, small.height, 3);
    for (int i = 0; i < 5; ++i)
        CallProcVideo(small, small_picture);
    const double before = WorkingSetMiB();
    double during = 0;
    {
        const Case large = Plain("4096x2304 once", 4096, 2304, {});
        const std::vector<uint8_t> large_picture = MakePicture(large.width, large.height, 4);
        CallProcVideo(large, large_picture);
        during = WorkingSetMiB();
    }
    for (int i = 0; i < 20; ++i)
        CallProcVideo(small, small_picture);
    const double after = WorkingSetMiB();
    std::printf(
        "working set: %.1f MiB at 640x360, %.1f MiB with one 4096x2304 object, %.1f MiB "
        "after 20 more at 640x360\n",
        before, during, after);
    if (before <= 0 || during < before + 50)
        Fail("the working set does not show the large object: the figures mean nothing");
    // Its picture and planes alone take some 57 MiB.
    if (after > before + 16)
        Fail("the plugin keeps %.0f MiB of the large object after 20 small ones", after - before);
}

// Dispatches in which one worker's band ends about when the caller, done with everything else,
// stops yielding and goes to sleep: its wake-up races with the caller's going to sleep, the
// race that a lost wake-up comes from. A dispatch that does not return would hang the editor.
void Straggle(int32_t index, int32_t, void* microseconds, void*) {
    if (index != 1) return;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(*static_cast<const int*>(microseconds));
    while (std::chrono::steady_clock::now() < until) {
    }
}

void RunWakeups() {
    constexpr int kDispatches = 1500;
    static std::atomic<int> returned{0};
    const HANDLE watchdog = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            for (int last = -1; returned.load() < kDispatches; Sleep(5000)) {
                const int now = returned.load();
                if (now == last) {
                    std::fprintf(stderr, "FAIL: dispatch %d has not returned in 5 s\n", now);
                    std::fflush(stderr);
                    ExitProcess(4);
                }
                last = now;
            }
            return 0;
        },
        nullptr, 0, nullptr);
    zz::WorkerPool pool(4);
    uint32_t state = 1;
    for (int i = 0; i < kDispatches; ++i) {
        // Around the 2 ms after which a waiter sleeps.
        int microseconds = 1990 + static_cast<int>(Next(state) % 120);
        pool.Run(Straggle, &microseconds, nullptr);
        returned.fetch_add(1);
    }
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
    std::printf("%d dispatches with a straggler as the caller goes to sleep returned\n",
                kDispatches);
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: zz_testhost64 PLUGIN registration|translation FILE|frames "
                     "DIR|idle|wakeups|memory\n");
        return 2;
    }
    g_plugin.path = WindowsPath(argv[1]);
    if (!LoadPlugin()) return 1;
    const std::string command = argv[2];
    if (command == "registration") {
        CheckRegistration();
    } else if (command == "translation" && argc == 4) {
        CheckTranslation(argv[3]);
    } else if (command == "frames" && argc == 4) {
        RunFrames(argv[3]);
    } else if (command == "idle") {
        RunIdle();
    } else if (command == "wakeups") {
        RunWakeups();
    } else if (command == "memory") {
        RunMemory();
    } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    std::fflush(stdout);
    if (g_failures != 0) {
        std::fprintf(stderr, "%d failures\n", g_failures);
        return 1;
    }
    return 0;
}
