#include "host/registration.h"

#include "host/frame_driver.h"
#include "host/module_state.h"
#include "host/window.h"
#include "zz_version.h"

namespace zz {

// Code page 932. Written as byte escapes: the second byte of some characters is 0x5C, a backslash,
// which a raw literal would turn into an escape.
const char* const kTrackNames[kTrackCount] = {
    "depth",    "blur", "bump", "cubic",
    "\x8F\xE3",  // top
    "\x89\xBA",  // bottom
    "\x8D\xB6",  // left
    "\x89\x45",  // right
};
const char* const kCheckNames[kCheckCount] = {
    "\x94\xCD\x88\xCD\x95\x5C\x8E\xA6",  // range display
};
const char kFilterName[] = "ZarididAZ";
const char kFilterInformation[] = ZZ_FILTER_INFORMATION;

namespace {

const int32_t kCheckDefaults[kCheckCount] = {0};

// Bit 18: the record carries an information text.
constexpr int32_t kFlagInformation = 0x40000;

FilterTable g_filter_table = {
    kFlagInformation,
    0,
    0,
    kFilterName,
    kTrackCount,
    kTrackNames,
    kTrackDefaults,
    kTrackMinimums,
    kTrackMaximums,
    kCheckCount,
    kCheckNames,
    kCheckDefaults,
    ProcessFrame,
    nullptr,
    nullptr,
    UpdateFilter,
    FilterWindowProc,
    nullptr,
    nullptr,
    nullptr,
    0,
    kFilterInformation,
    nullptr,
    nullptr,
    nullptr,
    {},
};

// Module load: pick the kernels this processor can run and build the weights for the default
// "cubic", before the editor can ask for the record.
struct ModuleLoad {
    ModuleLoad() {
        SetCpuMask(~0u);
        LastCubic = kTrackDefaults[kTrackCubic];
        BuildCubicTable(LastCubic);
    }
};
const ModuleLoad g_module_load;

}  // namespace

ZZ_ENTRY int32_t ZZ_CDECL FilterWindowProc(void* window, uint32_t message, uintptr_t wparam,
                                           intptr_t lparam) {
    // Keys pressed in the settings window belong to the editor's main window (its shortcuts).
    if (message == kWmKeyDown || message == kWmKeyUp)
        SendWindowMessage(GetOwnerWindow(window), message, wparam, lparam);
    return 0;
}

}  // namespace zz

extern "C" ZZ_ENTRY zz::FilterTable* ZZ_CDECL GetFilterTable() {
    return &zz::g_filter_table;
}
