// A 32-bit host for the real zarididaz.auf: it loads the module as the editor does, and checks what
// the editor relies on. Every call into the module, and every thread body the module hands to the
// multi-thread service, runs with the stack 4, 8 or 12 bytes off a 16-byte boundary, and each call
// is checked for the C calling convention.
//
//   zz_testhost MODULE registration   the record GetFilterTable returns, field by field
//   zz_testhost MODULE version        the version resource
//   zz_testhost MODULE keys           key forwarding to the owner window, with real windows
//   zz_testhost MODULE frames         the frame cases on 1, 3 and 16 threads; prints the lines that
//                                     are compared with the native build's zz_cases
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "call_misaligned.h"
#include "cubic_table_lines.h"
#include "frame_cases.h"
#include "pipeline/cubic_table.h"  // linked from the module's own object file, see CMakeLists.txt

namespace {

using testhost::CallChecked;
using testhost::Fail;

// Offset 0 is left out because an aligned stack would hide code that counts on alignment.
// CallMisaligned masks the value with 12, so other numbers would be changed on the way.
constexpr uint32_t kMisalignments[3] = {4, 8, 12};

// Counts a failure and goes on, so one run can report several. The text goes through "%s", so a
// percent sign in it is printed as it stands.
void Expect(bool ok, const char* what) {
    if (!ok) Fail("%s", what);
}

// --- The module ----------------------------------------------------------------------------------

struct Module {
    HMODULE handle = nullptr;
    const uint8_t* base = nullptr;
    // Bytes the image takes up in memory, not the size of the file on disk.
    size_t size = 0;
    std::string path;
    const void* get_filter_table = nullptr;

    // The range is half open: with base 0x10000000 and size 0x5000, 0x10004FFF is inside and
    // 0x10005000 is not. Before LoadModule has set base and size, no pointer counts as inside.
    // Null is outside a loaded module, so callers need no null check of their own.
    bool Contains(const void* p) const {
        const uint8_t* a = static_cast<const uint8_t*>(p);
        return a >= base && a < base + size;
    }
};

// LoadModule fills this before any check runs or any worker thread starts; afterwards it is only
// read. The module is not unloaded by hand, so pointers taken from its record hold until the
// process ends.
Module g_module;

// The record as the editor reads it: little-endian 32-bit fields at fixed offsets.
uint32_t Field(const void* record, size_t offset) {
    // memcpy reads the four bytes without asking for an aligned address or a matching type, as the
    // record is handled as raw bytes here.
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}
// Pointers are 32 bits wide in this program, so one field holds a whole one.
const void* PointerField(const void* record, size_t offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(Field(record, offset)));
}
// The reverse of PointerField: turns a pointer into the 32-bit word that CallChecked puts on the
// callee's stack.
uint32_t Arg(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A path as given on the command line; a Unix path is reached through wine's Z: drive.
std::string WindowsPath(const char* path) {
    // "/tmp/a.auf" becomes "Z:/tmp/a.auf" here and "Z:\tmp\a.auf" after the loop. A path that does
    // not start with a slash gets no drive and only has its slashes turned.
    std::string p = path[0] == '/' ? "Z:" : "";
    p.append(path);
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Runs for an exception nobody handled, on whichever thread raised it. Inside the module the
// offset from its base is printed, which stays the same wherever the module was loaded. Exit code
// 3 tells a crash from counted failures (1) and wrong usage (2).
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const auto* address = static_cast<const uint8_t*>(info->ExceptionRecord->ExceptionAddress);
    if (g_module.Contains(address))
        std::fprintf(stderr, "FAIL: exception 0x%08lx in the module at offset 0x%x\n",
                     info->ExceptionRecord->ExceptionCode,
                     static_cast<unsigned>(address - g_module.base));
    else
        std::fprintf(stderr, "FAIL: exception 0x%08lx at %p\n",
                     info->ExceptionRecord->ExceptionCode, static_cast<const void*>(address));
    // The process ends on the next line without going back through main, so the message is flushed
    // by hand.
    std::fflush(stderr);
    ExitProcess(3);
}

// Returns false only where the later checks would have nothing to work on: no module, or no entry
// point. Other export faults are counted and the run goes on.
bool LoadModule(const char* path) {
    g_module.path = WindowsPath(path);
    g_module.handle = LoadLibraryA(g_module.path.c_str());
    if (g_module.handle == nullptr) {
        Fail("LoadLibrary(%s) failed, error %lu", g_module.path.c_str(), GetLastError());
        return false;
    }
    // A module handle is the address the image is mapped at, so its headers can be read straight
    // from there: the DOS header first, whose e_lfanew is the offset of the NT headers.
    g_module.base = reinterpret_cast<const uint8_t*>(g_module.handle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(g_module.base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(g_module.base + dos->e_lfanew);
    // SizeOfImage spans the headers and all sections as mapped, so Contains accepts code and data
    // alike.
    g_module.size = nt->OptionalHeader.SizeOfImage;

    // The editor finds the one export by name; the ordinal is the same entry.
    const FARPROC by_name = GetProcAddress(g_module.handle, "GetFilterTable");
    // MAKEINTRESOURCEA puts the ordinal where the name pointer would go; GetProcAddress tells the
    // two apart by the small value.
    const FARPROC by_ordinal = GetProcAddress(g_module.handle, MAKEINTRESOURCEA(1));
    g_module.get_filter_table = reinterpret_cast<const void*>(by_name);
    if (by_name == nullptr) {
        Fail("no export GetFilterTable");
        return false;
    }
    Expect(by_ordinal == by_name, "ordinal 1 is not GetFilterTable");
    // 32-bit toolchains decorate names: a leading underscore for C symbols, and "@" with the byte
    // count of the arguments for stdcall. Either could slip into the export table beside the plain
    // name.
    Expect(GetProcAddress(g_module.handle, "_GetFilterTable") == nullptr &&
               GetProcAddress(g_module.handle, "GetFilterTable@0") == nullptr,
           "GetFilterTable is also exported under a decorated name");
    return true;
}

// Takes no arguments, and eax comes back as the record's address. Each use also checks the calling
// convention at the given misalignment.
const void* CallGetFilterTable(uint32_t misalign) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(
        CallChecked("GetFilterTable", g_module.get_filter_table, {}, misalign)));
}

// --- Registration --------------------------------------------------------------------------------

struct Text {
    // The same text in two encodings, so that ExpectText can check the stored bytes and also what
    // they mean.
    const char* bytes;  // code page 932
    const wchar_t* wide;
};

// Compares the bytes first, then converts what the module holds and compares the characters. The
// second step also catches a mistake in the expected bytes above, which the first would pass.
void ExpectText(const void* p, const Text& expected, const char* what) {
    if (p == nullptr) {
        Fail("%s: null text pointer", what);
        return;
    }
    const char* got = static_cast<const char*>(p);
    if (std::strcmp(got, expected.bytes) != 0) {
        Fail("%s: bytes differ", what);
        return;
    }
    // The bytes are the right characters in code page 932, as the editor shows them.
    wchar_t wide[64] = {};
    // Length -1 takes in the terminator, so "blur" gives 5. Zero means bytes that are not valid in
    // the code page, or a text that does not fit in 64 wide characters.
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, got, -1, wide, 64);
    if (n == 0 || std::wcscmp(wide, expected.wide) != 0) Fail("%s: not the expected text", what);
}

// The record does not say how long the array is: as many elements are read as are expected. Fields
// are read unsigned and cast back, so 0xFFFFFFFA compares as -6.
void ExpectInts(const void* p, const std::vector<int32_t>& expected, const char* what) {
    if (p == nullptr) {
        Fail("%s: null array pointer", what);
        return;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const int32_t got = static_cast<int32_t>(Field(p, 4 * i));
        if (got != expected[i])
            Fail("%s[%u] is %d, expected %d", what, unsigned(i), got, expected[i]);
    }
}

// Checks the record as registered, before a host has filled in anything. A mismatch is only
// counted, and the checks go on; only a missing record stops them, since every later read goes
// through it.
int CheckRegistration() {
    const void* t = CallGetFilterTable(4);
    Expect(t != nullptr && g_module.Contains(t), "GetFilterTable gave no record inside the module");
    if (t == nullptr) return 1;
    // The module has to hand out one and the same record on each call. RunFrames depends on this
    // when it copies the record from two separate calls.
    Expect(CallGetFilterTable(8) == t && CallGetFilterTable(12) == t,
           "GetFilterTable gives different records");

    Expect(Field(t, 0x00) == 0x40000, "flag word is not 0x40000");
    Expect(Field(t, 0x04) == 0 && Field(t, 0x08) == 0, "0x04 or 0x08 not zero");
    ExpectText(PointerField(t, 0x0C), {"ZarididAZ", L"ZarididAZ"}, "name");

    Expect(Field(t, 0x10) == 8, "track-bar count is not 8");
    const Text tracks[8] = {
        {"depth", L"depth"},     {"blur", L"blur"},       {"bump", L"bump"},
        {"cubic", L"cubic"},     {"\x8F\xE3", L"\u4E0A"}, {"\x89\xBA", L"\u4E0B"},
        {"\x8D\xB6", L"\u5DE6"}, {"\x89\x45", L"\u53F3"},
    };
    const void* names = PointerField(t, 0x14);
    if (names == nullptr) Fail("no track-bar names");
    // A missing name array skips the loop, since it has already been counted as one failure. Names
    // are 4-byte pointers, so name 3 is read at offset 12.
    for (int i = 0; names != nullptr && i < 8; ++i) {
        char what[32];
        std::snprintf(what, sizeof what, "track name %d", i);
        ExpectText(PointerField(names, 4 * i), tracks[i], what);
    }
    // This and the next two arrays run in the order of the names above: index 3, "cubic", starts
    // at -6 and goes from -50 to 50.
    ExpectInts(PointerField(t, 0x18), {128, 3, 128, -6, 0, 0, 0, 0}, "track default");
    ExpectInts(PointerField(t, 0x1C), {0, 1, 0, -50, 0, 0, 0, 0}, "track minimum");
    ExpectInts(PointerField(t, 0x20), {255, 9, 255, 50, 256, 256, 256, 256}, "track maximum");

    Expect(Field(t, 0x24) == 1, "check-box count is not 1");
    const void* check_names = PointerField(t, 0x28);
    if (check_names == nullptr)
        Fail("no check-box names");
    else
        ExpectText(PointerField(check_names, 0),
                   {"\x94\xCD\x88\xCD\x95\x5C\x8E\xA6", L"\u7BC4\u56F2\u8868\u793A"},
                   "check-box name");
    ExpectInts(PointerField(t, 0x2C), {0}, "check-box default");

    // These three slots are called later: 0x30 and 0x3C by RunFrames, 0x40 by CheckKeys. An empty
    // slot fails here too, as null lies outside the image.
    for (size_t offset : {0x30u, 0x3Cu, 0x40u})
        if (!g_module.Contains(PointerField(t, offset)))
            Fail("callback at 0x%02X is not a function of the module", unsigned(offset));
    Expect(Field(t, 0x34) == 0 && Field(t, 0x38) == 0, "callback slots 0x34/0x38 not empty");
    // 0x44 and 0x48 are where CopyRecord puts the host's own track and check arrays, so they must
    // be empty at registration.
    for (size_t offset : {0x44u, 0x48u, 0x4Cu, 0x50u})
        if (Field(t, offset) != 0) Fail("field 0x%02X is not zero", unsigned(offset));

    // The information text: the filter's name and version, readable in code page 932.
    const char* info = static_cast<const char*>(PointerField(t, 0x54));
    if (info == nullptr) {
        Fail("no information text although the flag declares one");
    } else {
        wchar_t wide[256] = {};
        // The result is 0 for invalid bytes, and also when the text with its terminator needs more
        // than 256 wide characters.
        Expect(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, info, -1, wide, 256) > 0,
               "information text is not code page 932");
        Expect(std::strstr(info, "ZarididAZ") != nullptr && std::strstr(info, "1.20") != nullptr,
               "information text does not name the filter and its version");
    }
    // Thirteen words, from 0x58 up to the end of the record at 0x8C. Among them is 0x60, which the
    // host later points at its service table.
    for (size_t offset = 0x58; offset < 0x8C; offset += 4)
        if (Field(t, offset) != 0) Fail("field 0x%02X is not zero", unsigned(offset));
    std::printf("record checked\n");
    return 0;
}

// --- Version resource ----------------------------------------------------------------------------

int CheckVersion() {
    std::wstring path(g_module.path.begin(), g_module.path.end());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        Fail("no version resource");
        return 1;
    }
    // VerQueryValueW gives back pointers into this buffer, not copies, so it must stay alive and
    // unchanged until the last comparison below.
    std::vector<uint8_t> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        Fail("GetFileVersionInfo failed");
        return 1;
    }
    void* value = nullptr;
    UINT length = 0;
    // The path "\" asks for the root block, the fixed file info. The length is in bytes and is
    // checked before the structure is read.
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        Expect(fixed->dwSignature == 0xFEEF04BD, "fixed file info signature");
        // Each half packs two 16-bit numbers, the more important one in the high word: 0x00010002
        // is 1 and 2, and a low half of 0 adds 0 and 0.
        Expect(fixed->dwFileVersionMS == 0x00010002 && fixed->dwFileVersionLS == 0,
               "file version is not 1.2.0.0");
        Expect(fixed->dwProductVersionMS == 0x00010002 && fixed->dwProductVersionLS == 0,
               "product version is not 1.2.0.0");
        Expect(fixed->dwFileOS == VOS__WINDOWS32, "file OS is not VOS__WINDOWS32");
        Expect(fixed->dwFileType == VFT_APP, "file type is not VFT_APP");
    } else {
        Fail("no fixed file info");
    }
    // One translation: Japanese, code page 932.
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
        length == 4) {
        // The entry is two 16-bit words, language first, so read as one little-endian word the
        // language is the low half. 932 is 0x3A4, which gives 0x03A40411. A length of exactly 4
        // above means there is one entry and no more.
        Expect(Field(value, 0) == (0x0411u | (932u << 16)), "translation is not 0x0411, 932");
    } else {
        Fail("no single translation entry");
    }
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileDescription", L"Vendrik Filter MTfor AviUtl 0.98\u4EE5\u964D"},
        {L"FileVersion", L"1.2.0.0"},
        {L"InternalName", L"zarididAZ"},
        {L"OriginalFilename", L"zarididAZ.aup"},
        {L"ProductName", L"ZarididAZ for AviUtl"},
        {L"ProductVersion", L"1.20"},
    };
    for (const auto& [name, expected] : strings) {
        // The block is named after the translation entry in hex, language then code page: 0411 and
        // 03a4. If the translation changed, this name would have to change with it.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041103a4\\") + name;
        // Fail formats narrow text, so the key is converted for the messages only.
        char narrow[64];
        WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
        if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || value == nullptr) {
            Fail("no %s in block 041103a4", narrow);
            continue;
        }
        const wchar_t* got = static_cast<const wchar_t*>(value);
        if (std::wcscmp(got, expected) != 0) Fail("%s differs", narrow);
    }
    std::printf("version resource checked\n");
    return 0;
}

// --- Key forwarding ------------------------------------------------------------------------------

struct Message {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// What the two window procedures saw. Windows calls them on the thread that made the windows,
// which is the one running CheckKeys, so the lists need no lock.
std::vector<Message> g_owner_got;
std::vector<Message> g_window_got;

// Keeps out the messages Windows itself sends when windows are made or destroyed. Each message in
// the rows of CheckKeys has to pass this test, or a wrongly forwarded one would go unseen.
bool Watched(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_COMMAND || m == WM_MOUSEMOVE ||
           m == WM_USER + 5;
}

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (Watched(m)) {
        g_owner_got.push_back({m, w, l});
        return 0x1234;  // an answer the filter must ignore
    }
    return DefWindowProcA(h, m, w, l);
}

// Records and then handles the message as usual. The callback is called directly, not through this
// procedure, so an entry here means that the filter sent the message back to its own window.
LRESULT CALLBACK WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (Watched(m)) g_window_got.push_back({m, w, l});
    return DefWindowProcA(h, m, w, l);
}

// For a top-level style the parent argument makes an owned window, not a child. WS_VISIBLE is not
// set, so nothing appears on the screen.
HWND MakeWindow(const char* cls, DWORD style, HWND owner) {
    return CreateWindowExA(0, cls, "zz", style, 0, 0, 64, 48, owner, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

int CheckKeys() {
    const void* table = CallGetFilterTable(4);
    const void* proc = PointerField(table, 0x40);
    // The editor calls the callback with the record it keeps, its own copy of the module's.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(table),
                              static_cast<const uint8_t*>(table) + 0x8C);

    WNDCLASSA owner_class{};
    owner_class.lpfnWndProc = OwnerProc;
    owner_class.hInstance = GetModuleHandleA(nullptr);
    owner_class.lpszClassName = "zz_owner";
    // Starts as a copy of the owner's class, so only the procedure and the name need changing.
    WNDCLASSA window_class = owner_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.lpszClassName = "zz_settings";
    RegisterClassA(&owner_class);
    RegisterClassA(&window_class);
    const HWND owner = MakeWindow("zz_owner", WS_OVERLAPPEDWINDOW, nullptr);
    const HWND owned = MakeWindow("zz_settings", WS_POPUP | WS_CAPTION, owner);
    const HWND alone = MakeWindow("zz_settings", WS_POPUP, nullptr);
    if (owner == nullptr || owned == nullptr || alone == nullptr) {
        Fail("cannot create windows (error %lu): wine needs a display or its null driver",
             GetLastError());
        return 1;
    }
    // The forwarding rows below mean something only if this relation holds, so it is checked
    // first.
    Expect(GetWindow(owned, GW_OWNER) == owner, "the settings window has no owner");

    struct Row {
        const char* name;
        Message m;
        bool forwarded;
    };
    // Only the plain key-down and key-up messages are to be forwarded. The lparam values differ in
    // repeat count and state bits, so a filter that rebuilt them would be caught: 0x403F0003 has a
    // repeat count of 3 and the bit for a key that was already down.
    const Row rows[] = {
        {"WM_KEYDOWN", {WM_KEYDOWN, 'A', 0x001E0001}, true},
        {"WM_KEYUP", {WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u)}, true},
        {"WM_KEYDOWN F5 repeated", {WM_KEYDOWN, VK_F5, 0x403F0003}, true},
        {"WM_KEYUP F5", {WM_KEYUP, VK_F5, static_cast<LPARAM>(0xC03F0001u)}, true},
        {"WM_CHAR", {WM_CHAR, 'a', 0x001E0001}, false},
        {"WM_SYSKEYDOWN", {WM_SYSKEYDOWN, VK_MENU, 0x20380001}, false},
        {"WM_SYSKEYUP", {WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0380001u)}, false},
        {"WM_DEADCHAR", {WM_DEADCHAR, 0x5E, 0x000D0001}, false},
        {"WM_COMMAND", {WM_COMMAND, 1, 0}, false},
        {"WM_MOUSEMOVE", {WM_MOUSEMOVE, 0, 0x00100010}, false},
        {"WM_USER+5", {WM_USER + 5, 7, 9}, false},
    };
    int i = 0;
    for (const Row& row : rows) {
        for (uint32_t misalign : kMisalignments) {
            // Emptied before each call, so the counts below belong to this call alone.
            g_owner_got.clear();
            g_window_got.clear();
            // Window, message, its two parameters, and the two further arguments the editor
            // passes (its edit handle and the filter record).
            const uint32_t result = CallChecked(
                row.name, proc,
                {Arg(owned), row.m.message, static_cast<uint32_t>(row.m.wparam),
                 static_cast<uint32_t>(row.m.lparam), 0x0BAD0000u + i, Arg(copy.data())},
                misalign);
            // OwnerProc answers 0x1234, so a callback that passed on the owner's answer would fail
            // here.
            if (result != 0) Fail("%s: returned %u, not 0", row.name, result);
            if (!g_window_got.empty()) Fail("%s: sent to the settings window itself", row.name);
            if (row.forwarded) {
                // No message loop runs between the call and this check, so the key has to have
                // been sent and handled by the time the callback returns. One merely posted to the
                // owner's queue would count as zero.
                if (g_owner_got.size() != 1) {
                    Fail("%s: reached the owner %u times, not once", row.name,
                         unsigned(g_owner_got.size()));
                } else {
                    const Message& got = g_owner_got.front();
                    if (got.message != row.m.message || got.wparam != row.m.wparam ||
                        got.lparam != row.m.lparam)
                        Fail("%s: reached the owner with other parameters", row.name);
                }
            } else if (!g_owner_got.empty()) {
                Fail("%s: forwarded to the owner", row.name);
            }
            ++i;
        }
    }
    // A window without an owner: nothing to forward to, and nothing goes wrong.
    g_owner_got.clear();
    g_window_got.clear();
    const uint32_t result =
        CallChecked("WM_KEYDOWN without owner", proc,
                    {Arg(alone), WM_KEYDOWN, 'B', 0x00300001, 0, Arg(copy.data())}, 8);
    // With no owner the callback still has to answer 0, and must not fall back on sending the key
    // to the window itself.
    Expect(result == 0, "WM_KEYDOWN without owner: not 0");
    Expect(g_owner_got.empty() && g_window_got.empty(), "WM_KEYDOWN without owner: sent somewhere");

    // The owned window goes before its owner: destroying an owner destroys its owned windows too,
    // and the handle would then be stale.
    DestroyWindow(alone);
    DestroyWindow(owned);
    DestroyWindow(owner);
    std::printf("key forwarding checked\n");
    return 0;
}

// --- Frames --------------------------------------------------------------------------------------

// The editor's frame record as far as the filter knows it; the fields past 0x14 are the editor's
// own and must come back as they went.
struct HostFrame {
    int32_t flags;
    void* edit;
    void* temp;
    int32_t width;
    int32_t height;
    int32_t pitch;
    // Filled with a known pattern before each call and compared after it. They start at 0x18,
    // right behind pitch.
    uint32_t editor_fields[10];
};
// The module finds these fields by offset, so a changed member or padding must stop the build
// instead of giving wrong frames.
static_assert(offsetof(HostFrame, edit) == 0x04 && offsetof(HostFrame, temp) == 0x08 &&
              offsetof(HostFrame, width) == 0x0C && offsetof(HostFrame, height) == 0x10 &&
              offsetof(HostFrame, pitch) == 0x14);

// One call of the multi-thread service, with the first two words its pointers designated then.
struct Dispatch {
    const void* body;
    const void* first;
    const void* second;
    // Copied while the service call is running, because what the pointers designate may be gone or
    // reused when CheckDispatches looks at the list after the frame.
    uint32_t first_words[2];
    uint32_t second_words[2];
};

struct Pool;

// Slot 51 is the last, and 51 * 4 is 204, or 0xCC.
constexpr size_t kServiceSlots = 52;  // the multi-thread service is the last, at 0xCC

struct Host {
    // The host's own copy of the record, which the callbacks are given. It is aligned for the
    // 32-bit fields it holds.
    alignas(4) uint8_t table[0x8C];
    int32_t track[zzcases::kTrackCount];
    int32_t check[1];
    void* services[kServiceSlots];
    uint32_t misalign = 4;  // of the callbacks; the workers rotate through all three
    Pool* pool = nullptr;
    // True only while ProcessFrame is running, so the service can tell a call made at another
    // time.
    bool in_process_frame = false;
    DWORD thread_id = 0;
    std::vector<Dispatch> dispatches;  // of the current frame
    std::set<const void*> bodies;      // every thread body seen
};
// The service is a plain C function without a host argument, so it finds the current run's host
// here. RunFrames sets it before the callbacks are called and clears it at the end of each run.
Host* g_host = nullptr;

// One function per slot, so the message can tell which service was asked for: slot 5 reports
// offset 0x14. The arguments of such a call are not known here, so the process ends with code 4
// instead of returning a made-up answer.
template <size_t kSlot>
int32_t __attribute__((cdecl)) UnexpectedService() {
    Fail("the filter called host service %u (offset 0x%X)", unsigned(kSlot), unsigned(kSlot * 4));
    std::fflush(stderr);
    ExitProcess(4);
}

// Instantiates UnexpectedService once for each index in the sequence and stores it in the slot of
// the same number.
template <size_t... kSlot>
void FillServices(void** slots, std::index_sequence<kSlot...>) {
    ((slots[kSlot] = reinterpret_cast<void*>(&UnexpectedService<kSlot>)), ...);
}

// The editor's worker threads: started once per run of the cases, woken for every dispatch. Each
// runs the thread bodies with its own misalignment of the stack: 4, 8, 12, 4, ... from the first.
struct Pool {
    struct Slot {
        Pool* pool;
        int32_t index;
        uint32_t misalign;
        // go and done are auto-reset events: a wait that succeeds clears the event, so each
        // dispatch uses one signal of each and nothing has to be reset by hand.
        HANDLE go;
        HANDLE done;
        HANDLE thread;
    };
    // Sized in the constructor and not resized after that, because each thread holds a pointer to
    // its own element.
    std::vector<Slot> slots;
    // The current job, shared by all workers without a lock. It is written only while they wait
    // for go, and setting go makes the values visible to them.
    const void* body = nullptr;
    void* first = nullptr;
    void* second = nullptr;
    bool dirty_mmx = false;
    bool quit = false;

    static DWORD WINAPI Work(void* arg) {
        const Slot& slot = *static_cast<const Slot*>(arg);
        Pool& pool = *slot.pool;
        for (;;) {
            WaitForSingleObject(slot.go, INFINITE);
            // Looked at after waking and before the job, so the destructor's wake-up ends the
            // thread without running the last body again.
            if (pool.quit) return 0;
            CallChecked(
                "thread body", pool.body,
                {static_cast<uint32_t>(slot.index), static_cast<uint32_t>(pool.slots.size()),
                 Arg(pool.first), Arg(pool.second)},
                slot.misalign, pool.dirty_mmx);
            // Set only after the body has returned and its call has been checked; Run relies on
            // this to know that the band is finished.
            SetEvent(slot.done);
        }
    }

    Pool(int32_t threads, uint32_t first_misalign, bool dirty)
        : slots(static_cast<size_t>(threads)), dirty_mmx(dirty) {
        for (int32_t i = 0; i < threads; ++i) {
            Slot& s = slots[static_cast<size_t>(i)];
            // Turns the misalignment into a step of 0, 1 or 2, adds the index, wraps at three and
            // turns it back. With a first value of 8, the workers get 8, 12, 4, 8 and so on.
            s = Slot{this,
                     i,
                     ((first_misalign / 4 - 1 + static_cast<uint32_t>(i)) % 3 + 1) * 4,
                     CreateEventA(nullptr, FALSE, FALSE, nullptr),
                     CreateEventA(nullptr, FALSE, FALSE, nullptr),
                     nullptr};
            // Started last, when the slot's pool, index and events are in place, as the thread
            // reads them at once. It never reads the thread field, which is still being written
            // here.
            s.thread = CreateThread(nullptr, 0, Work, &s, 0, nullptr);
            if (s.go == nullptr || s.done == nullptr || s.thread == nullptr) {
                Fail("cannot start worker threads");
                ExitProcess(5);
            }
        }
    }
    ~Pool() {
        // Set before the events, so each worker sees it on waking. The handles are closed only
        // after the thread that uses them has ended.
        quit = true;
        for (Slot& s : slots)
            SetEvent(s.go);
        for (Slot& s : slots) {
            WaitForSingleObject(s.thread, INFINITE);
            CloseHandle(s.thread);
            CloseHandle(s.go);
            CloseHandle(s.done);
        }
    }
    // body(i, n, first, second) on every worker at once; returns when all have returned.
    void Run(const void* b, void* f, void* s) {
        // The job has to be complete before the first go is set, as a worker may start at once.
        body = b;
        first = f;
        second = s;
        std::vector<HANDLE> done;
        for (Slot& slot : slots) {
            done.push_back(slot.done);
            SetEvent(slot.go);
        }
        // Waits for all the events together, which also clears them for the next dispatch. Windows
        // takes at most 64 handles in one such wait, which limits the number of workers; the runs
        // here use up to 16.
        WaitForMultipleObjects(static_cast<DWORD>(done.size()), done.data(), TRUE, INFINITE);
    }
};

// The editor's multi-thread service.
int32_t __attribute__((cdecl, force_align_arg_pointer))
ExecMultiThread(void* body, void* first, void* second) {
    // The module calls this on the misaligned stack it was given, so the attribute above realigns
    // the stack before compiled code here relies on it.
    Host& host = *g_host;
    if (!host.in_process_frame || GetCurrentThreadId() != host.thread_id)
        Fail("multi-thread service called outside the processing callback or its thread");
    // A pointer outside the module is not run: the failure names it, and 0 goes back to the
    // filter.
    if (!g_module.Contains(body)) {
        Fail("thread body %p is not a function of the module", body);
        return 0;
    }
    // The words start as zero and stay so for a null pointer. Otherwise eight bytes are read from
    // each, so a pointer that is passed must designate at least that much.
    Dispatch d{body, first, second, {}, {}};
    if (first != nullptr) std::memcpy(d.first_words, first, sizeof d.first_words);
    if (second != nullptr) std::memcpy(d.second_words, second, sizeof d.second_words);
    host.dispatches.push_back(d);
    host.bodies.insert(body);
    // Blocks until every worker has run the body, so the filter's stages follow one another and
    // its stage data stays valid meanwhile.
    host.pool->Run(body, first, second);
    return 1;
}

void CopyRecord(Host& host) {
    std::memcpy(host.table, CallGetFilterTable(host.misalign), sizeof host.table);
    // Covers slots 0 to 50 and leaves the last for the real service, so a call to any other
    // service ends the run.
    FillServices(host.services, std::make_index_sequence<kServiceSlots - 1>());
    host.services[kServiceSlots - 1] = reinterpret_cast<void*>(&ExecMultiThread);
    // Writes the pointer as a 32-bit word at a byte offset. The three calls below connect the copy
    // to this host's settings and services; the module's own record is left alone.
    auto set = [&](size_t offset, const void* p) {
        const uint32_t v = Arg(p);
        std::memcpy(host.table + offset, &v, sizeof v);
    };
    set(0x44, host.track);
    set(0x48, host.check);
    set(0x60, host.services);
}

// Null is refused by itself, since it would pass the division test.
bool Aligned16(uint32_t address) {
    return address != 0 && address % 16 == 0;
}

// What a host sees of the stage sequence: which bodies ran with which pointers.
void CheckDispatches(const Host& host, const char* name, const HostFrame* frame, int32_t result,
                     bool exchanged) {
    // Checks one frame after ProcessFrame has returned. A refused frame, range display and a frame
    // handed back unprocessed each have their own rule and leave early; what is left must be the
    // full stage sequence.
    const std::vector<Dispatch>& d = host.dispatches;
    const uint32_t table = Arg(host.table);
    const uint32_t record = Arg(frame);
    auto fail = [&](const char* what) { Fail("%s: %s", name, what); };
    if (result == 0) {
        if (!d.empty()) fail("stages ran on a refused frame");
        return;
    }
    if (host.check[0] != 0) {
        if (d.size() != 1 || d[0].first != host.table || d[0].second != frame)
            fail("range display is not one dispatch with the record and the frame");
        return;
    }
    if (!exchanged) return;  // a frame too small to process, handed back as it came
    const size_t blur = static_cast<size_t>(host.track[zzcases::kBlur]);
    // With blur 3 there are nine dispatches: luma at 0, bump map at 1, row and column passes in
    // turn at 2 to 7, and the warp at 8. The indexing below depends on this count, hence the
    // return on a mismatch.
    if (d.size() != 3 + 2 * blur) {
        fail("not three dispatches and two per blur pass");
        return;
    }
    const Dispatch& luma = d[0];
    const Dispatch& bump = d[1];
    const Dispatch& warp = d.back();
    // The stage context designates the record the host passed and the host's frame record.
    for (const Dispatch* s : {&luma, &bump, &warp})
        if (s->first_words[0] != table || s->first_words[1] != record)
            fail("a stage context does not hold the host's record and frame");
    // The luma stage gets the plane itself as its second pointer. The bump and warp stages get a
    // pointer to two words, the bump plane and then the luma plane, which is why their words are
    // compared instead.
    if (!Aligned16(Arg(luma.second))) fail("luma plane not 16-byte aligned");
    if (bump.second_words[1] != Arg(luma.second) || !Aligned16(bump.second_words[0]))
        fail("bump map stage does not get the bump and luma planes");
    if (warp.second_words[0] != bump.second_words[0] || warp.second_words[1] != Arg(luma.second))
        fail("warp does not get the bump and luma planes");
    for (size_t i = 0; i < blur; ++i) {
        // Pass i has its row half at 2 + 2i and its column half right after it: pass 1 is at 4 and
        // 5.
        const Dispatch& rows = d[2 + 2 * i];
        const Dispatch& columns = d[3 + 2 * i];
        if (rows.first != frame || columns.first != frame)
            fail("a blur pass does not get the frame record");
        // Both halves get the bump plane first and the scratch plane second, and the scratch plane
        // must be the same for both, as one half leaves there what the other picks up.
        if (rows.second_words[0] != bump.second_words[0] ||
            columns.second_words[0] != bump.second_words[0] || !Aligned16(rows.second_words[1]) ||
            rows.second_words[1] != columns.second_words[1])
            fail("a blur pass does not get the bump and scratch planes");
        if (rows.body != d[2].body || columns.body != d[3].body || rows.body == columns.body)
            fail("blur passes do not alternate the row and column bodies");
    }
    // A set drops duplicates, so fewer than three entries means that two stages share a body.
    // Without blur, d[2] is the warp itself, so the blur bodies are compared only when there are
    // blur passes.
    const std::set<const void*> distinct = {luma.body, bump.body, warp.body};
    if (distinct.size() != 3 ||
        (blur > 0 && (distinct.count(d[2].body) || distinct.count(d[3].body))))
        fail("stages share a thread body");
}

int RunFrames() {
    // The two ends come from separate calls and form one range only because the module returns the
    // same record each time.
    std::vector<uint8_t> registered(static_cast<const uint8_t*>(CallGetFilterTable(4)),
                                    static_cast<const uint8_t*>(CallGetFilterTable(4)) + 0x8C);
    struct Run {
        int32_t threads;
        uint32_t misalign;
        bool dirty_mmx;
        const char* label;
    };
    const Run runs[] = {
        {1, 4, false, "1 thread"},
        {3, 8, false, "3 threads"},
        {16, 12, false, "16 threads"},
        // A host whose own MMX code forgot EMMS: the filter must not depend on the x87 state.
        {3, 4, true, "3 threads, x87 stack left full"},
    };
    // Lines of the first run, on one thread; the later runs have to match them, and they are what
    // gets printed.
    std::vector<std::string> reference;
    // Gathered over all runs. The six expected are luma, bump map, blur rows, blur columns, warp
    // and range display, so the cases have to include both blurred frames and range display.
    std::set<const void*> bodies;
    for (const Run& run : runs) {
        Host host{};
        host.misalign = run.misalign;
        host.thread_id = GetCurrentThreadId();
        // Declared after host, so it is destroyed first and its threads have ended before the host
        // goes.
        Pool pool(run.threads, run.misalign, run.dirty_mmx);
        host.pool = &pool;
        g_host = &host;
        CopyRecord(host);
        const uint32_t misalign = run.misalign;
        const void* process = PointerField(host.table, 0x30);
        const void* update = PointerField(host.table, 0x3C);
        // Name of the case now running, null until the first settings arrive; the messages print
        // "?" in that case.
        const std::string* current = nullptr;

        zzcases::FilterCalls calls;
        // Writes into the arrays the record points to, so the filter sees the new values without
        // the record being changed.
        calls.set_settings = [&](const zzcases::Settings& s) {
            std::memcpy(host.track, s.track, sizeof host.track);
            host.check[0] = s.range_display;
        };
        calls.update_filter = [&] {
            return static_cast<int32_t>(
                CallChecked("UpdateFilter", update, {Arg(host.table)}, misalign, run.dirty_mmx));
        };
        calls.process_frame = [&](zzcases::FrameCall& f) {
            HostFrame frame{};
            frame.flags = 0x00010203;
            frame.edit = f.edit;
            frame.temp = f.temp;
            frame.width = f.width;
            frame.height = f.height;
            frame.pitch = f.pitch;
            for (uint32_t i = 0; i < 10; ++i)
                frame.editor_fields[i] = 0xE0E0E0E0u + i;
            // The fields are compared with this copy after the call; its edit and temp also show
            // whether the two were exchanged.
            const HostFrame before = frame;
            host.dispatches.clear();
            host.in_process_frame = true;
            const int32_t result = static_cast<int32_t>(CallChecked(
                "ProcessFrame", process, {Arg(host.table), Arg(&frame)}, misalign, run.dirty_mmx));
            host.in_process_frame = false;
            if (frame.flags != before.flags ||
                std::memcmp(frame.editor_fields, before.editor_fields,
                            sizeof frame.editor_fields) != 0)
                Fail("%s: fields of the frame record the filter does not own were written",
                     current ? current->c_str() : "?");
            // A processed frame comes back with its edit and temp pointers swapped, the result
            // being in the former temp buffer. Unswapped pointers mean that the frame was left as
            // it came.
            const bool exchanged = frame.edit == before.temp && frame.temp == before.edit;
            CheckDispatches(host, current ? current->c_str() : "?", &frame, result, exchanged);
            // Passes the record back as the filter left it, so the runner finds the picture
            // through the pointers as they are now.
            f.edit = static_cast<zzcases::Pixel*>(frame.edit);
            f.temp = static_cast<zzcases::Pixel*>(frame.temp);
            f.width = frame.width;
            f.height = frame.height;
            f.pitch = frame.pitch;
            return result;
        };
        // The runner sets the settings first for every case, in order: the name for messages.
        const std::vector<zzcases::Case>& cases = zzcases::FrameCases();
        // A copy of the function, which the new one calls; calling calls.set_settings from inside
        // its own replacement would never end.
        auto set_settings = calls.set_settings;
        size_t index = 0;
        calls.set_settings = [&](const zzcases::Settings& s) {
            current = &cases[index++].name;
            set_settings(s);
        };
        const zzcases::RunReport report = zzcases::RunCases(cases, calls);
        for (const std::string& f : report.faults)
            Fail("%s (%s)", f.c_str(), run.label);

        std::vector<std::string> lines;
        for (const auto& r : report.results)
            lines.push_back(zzcases::FormatLine(r));
        // In the first run the lines become the reference and are then compared with themselves,
        // which cannot fail.
        if (reference.empty()) reference = lines;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] != reference[i])
                Fail("%s with %s, but %s with %s", reference[i].c_str(), runs[0].label,
                     lines[i].c_str(), run.label);
        bodies.insert(host.bodies.begin(), host.bodies.end());
        g_host = nullptr;
    }
    // The dispatch table has six thread bodies; each must have run on the misaligned threads.
    if (bodies.size() != 6) Fail("%u distinct thread bodies ran, not 6", unsigned(bodies.size()));
    // The host keeps its own copy; the module's record stays as registered.
    if (std::memcmp(registered.data(), CallGetFilterTable(8), registered.size()) != 0)
        Fail("the module's own record changed");

    for (const std::string& line : reference)
        std::printf("%s\n", line.c_str());
    // The weight table through the module's own compiled code (cubic_table.cpp.obj).
    zzcases::PrintCubicTableLines();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Turns off the system's error boxes, which would leave an unattended run waiting for somebody
    // to close them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    // Plain newlines, so the lines compare with the native program's byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    // Exactly two arguments, the module and one command. Wrong usage ends with 2, as does an
    // unknown command below.
    if (argc != 3) {
        std::fprintf(stderr, "usage: zz_testhost MODULE registration|version|keys|frames\n");
        return 2;
    }
    // Every command needs the loaded module, so nothing else is tried without it. LoadModule has
    // already printed the reason.
    if (!LoadModule(argv[1])) return 1;
    const std::string command = argv[2];
    if (command == "registration")
        CheckRegistration();
    else if (command == "version")
        CheckVersion();
    else if (command == "keys")
        CheckKeys();
    else if (command == "frames")
        RunFrames();
    else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    std::fflush(stdout);
    // The exit code rests on the failure count alone, which includes failures from worker threads
    // and from loading; what the check functions return is not used.
    if (testhost::Failures() != 0) {
        std::fprintf(stderr, "%d failures\n", testhost::Failures());
        return 1;
    }
    return 0;
}
