// The records the editor and the filter exchange. On 32-bit x86 their byte layout is the editor's
// own and is checked below field by field; on 64-bit the same fields keep their order with natural
// alignment, which is all the fake editor of the tests needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/settings.h"
#include "pipeline/yc_pixel.h"

#if defined(_WIN32) && defined(__i386__)
#define ZZ_CDECL __attribute__((cdecl))
#else
#define ZZ_CDECL
#endif

// The editor may call us (and run our thread bodies) with the stack aligned to 4 bytes only, while
// the compiler assumes 16 for its vector spills: every function the editor or its threads call
// realigns on entry.
#if defined(__i386__)
#define ZZ_ENTRY __attribute__((force_align_arg_pointer))
#else
#define ZZ_ENTRY
#endif

namespace zz {

struct FrameInfo {
    int32_t flags;
    YcPixel* edit;  // the image handed in, and the result on return
    YcPixel* temp;  // same geometry; its incoming content is never read
    int32_t width;
    int32_t height;
    int32_t pitch;  // pixels from one row start to the next, the same for both images
};

struct FilterTable;

// Called once per worker with (index, count, first, second).
using ThreadBody = void(ZZ_CDECL*)(int32_t index, int32_t count, void* first, void* second);
using ExecMultiThreadFn = int32_t(ZZ_CDECL*)(ThreadBody body, void* first, void* second);

using ProcessFrameFn = int32_t(ZZ_CDECL*)(FilterTable* table, FrameInfo* frame);
using UpdateFilterFn = int32_t(ZZ_CDECL*)(FilterTable* table);
// Window handle, message, and its two parameters; the editor passes further arguments that the
// filter ignores.
using WindowProcFn = int32_t(ZZ_CDECL*)(void* window, uint32_t message, uintptr_t wparam,
                                        intptr_t lparam);

inline constexpr int kHostServiceSlotsBeforeExec = 51;

struct HostServices {
    void* other[kHostServiceSlotsBeforeExec];  // services the filter never calls
    ExecMultiThreadFn exec_multi_thread;
};

struct FilterTable {
    int32_t flags;
    int32_t zero04;
    int32_t zero08;
    const char* name;
    int32_t track_count;
    const char* const* track_names;
    const int32_t* track_defaults;
    const int32_t* track_minimums;
    const int32_t* track_maximums;
    int32_t check_count;
    const char* const* check_names;
    const int32_t* check_defaults;
    ProcessFrameFn process_frame;
    void* empty34;
    void* empty38;
    UpdateFilterFn update_filter;
    WindowProcFn window_proc;
    int32_t* track_values;  // set by the host, declaration order
    int32_t* check_values;  // set by the host, declaration order
    void* zero4c;
    int32_t zero50;
    const char* information;
    void* zero58;
    void* zero5c;
    HostServices* host_services;  // set by the host
    void* zero64[10];
};

#if defined(__i386__)
static_assert(offsetof(FrameInfo, edit) == 0x04);
static_assert(offsetof(FrameInfo, temp) == 0x08);
static_assert(offsetof(FrameInfo, width) == 0x0C);
static_assert(offsetof(FrameInfo, height) == 0x10);
static_assert(offsetof(FrameInfo, pitch) == 0x14);
static_assert(offsetof(HostServices, exec_multi_thread) == 0xCC);
static_assert(offsetof(FilterTable, flags) == 0x00);
static_assert(offsetof(FilterTable, zero04) == 0x04);
static_assert(offsetof(FilterTable, zero08) == 0x08);
static_assert(offsetof(FilterTable, name) == 0x0C);
static_assert(offsetof(FilterTable, track_count) == 0x10);
static_assert(offsetof(FilterTable, track_names) == 0x14);
static_assert(offsetof(FilterTable, track_defaults) == 0x18);
static_assert(offsetof(FilterTable, track_minimums) == 0x1C);
static_assert(offsetof(FilterTable, track_maximums) == 0x20);
static_assert(offsetof(FilterTable, check_count) == 0x24);
static_assert(offsetof(FilterTable, check_names) == 0x28);
static_assert(offsetof(FilterTable, check_defaults) == 0x2C);
static_assert(offsetof(FilterTable, process_frame) == 0x30);
static_assert(offsetof(FilterTable, empty34) == 0x34);
static_assert(offsetof(FilterTable, empty38) == 0x38);
static_assert(offsetof(FilterTable, update_filter) == 0x3C);
static_assert(offsetof(FilterTable, window_proc) == 0x40);
static_assert(offsetof(FilterTable, track_values) == 0x44);
static_assert(offsetof(FilterTable, check_values) == 0x48);
static_assert(offsetof(FilterTable, zero4c) == 0x4C);
static_assert(offsetof(FilterTable, zero50) == 0x50);
static_assert(offsetof(FilterTable, information) == 0x54);
static_assert(offsetof(FilterTable, zero58) == 0x58);
static_assert(offsetof(FilterTable, zero5c) == 0x5C);
static_assert(offsetof(FilterTable, host_services) == 0x60);
static_assert(offsetof(FilterTable, zero64) == 0x64);
static_assert(sizeof(FilterTable) == 0x8C);
#endif

}  // namespace zz

extern "C" ZZ_ENTRY zz::FilterTable* ZZ_CDECL GetFilterTable();
