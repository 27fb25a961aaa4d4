/*
 * Routes both window calls through two replaceable process-wide function pointers, which start out
 * as harmless defaults.
 */
#include "host/window.h"

namespace zz {

namespace {

void* NoOwner(void*) {
    return nullptr;
}
void DropMessage(void*, uint32_t, uintptr_t, intptr_t) {}

OwnerLookup g_owner = NoOwner;
MessageSink g_sink = DropMessage;

}  // namespace

void* GetOwnerWindow(void* window) {
    return g_owner(window);
}

void SendWindowMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    g_sink(window, message, wparam, lparam);
}

void SetWindowSystem(OwnerLookup owner, MessageSink sink) {
    // Null is replaced here, so the callers above can call through without a check.
    g_owner = owner ? owner : NoOwner;
    g_sink = sink ? sink : DropMessage;
}

}  // namespace zz
