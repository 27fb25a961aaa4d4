// The two window-system calls the settings window's key forwarding needs. On Windows they are
// GetWindow(GW_OWNER) and SendMessageA; elsewhere a stand-in that tests and other hosts can plug
// into, so the forwarding logic is the same code on every platform.
#pragma once

#include <cstdint>

namespace zz {

void* GetOwnerWindow(void* window);
void SendWindowMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

#if !defined(_WIN32)
using OwnerLookup = void* (*)(void* window);
using MessageSink = void (*)(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// nullptr for either restores the default: no owner, messages dropped.
void SetWindowSystem(OwnerLookup owner, MessageSink sink);
#endif

}  // namespace zz
