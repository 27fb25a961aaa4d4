// What the editor sees of the filter before any frame: the registration record, its settings and
// the settings window's message callback.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace zz {

inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;

// Names as the editor shows them, code page 932 bytes.
extern const char* const kTrackNames[kTrackCount];
extern const char* const kCheckNames[kCheckCount];
extern const char kFilterName[];
extern const char kFilterInformation[];

ZZ_ENTRY int32_t ZZ_CDECL FilterWindowProc(void* window, uint32_t message, uintptr_t wparam,
                                           intptr_t lparam);

}  // namespace zz
