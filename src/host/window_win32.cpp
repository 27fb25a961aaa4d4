/*
 * Maps both calls onto Win32; SendMessageA returns only once the window procedure has handled the
 * message, whose result is dropped.
 */
#include <windows.h>

#include "host/window.h"

namespace zz {

void* GetOwnerWindow(void* window) {
    return GetWindow(static_cast<HWND>(window), GW_OWNER);
}

void SendWindowMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    SendMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                 static_cast<LPARAM>(lparam));
}

}  // namespace zz
