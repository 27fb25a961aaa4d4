// Calls a C-convention function with the stack pointer at a chosen distance from a 16-byte
// boundary, as a host that keeps only 4-byte alignment does, and reports how the callee treated
// the stack and the registers the convention says it must keep.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace testhost {

struct CallReport {
    uint32_t esp_moved;        // bytes the callee took off the stack: 0 for the C convention
    uint32_t saved_clobbered;  // non-zero when esi or edi did not survive the call
    uint32_t direction_set;    // non-zero when the direction flag came back set
    uint32_t esp_at_call;      // the stack pointer the call instruction saw
};

// fn(args...) with esp % 16 == misalign at the call instruction (0, 4, 8 or 12). Returns eax.
// With dirty_mmx the call is made in MMX state, the x87 register stack full, as a host's MMX code
// that forgot EMMS would leave it.
uint32_t CallMisaligned(const void* fn, std::initializer_list<uint32_t> args, uint32_t misalign,
                        CallReport& report, bool dirty_mmx = false);

// The same, and any breach of the calling convention is counted as a failure with `what`.
uint32_t CallChecked(const char* what, const void* fn, std::initializer_list<uint32_t> args,
                     uint32_t misalign, bool dirty_mmx = false);

// Failures so far, of CallChecked and of anything else that calls Fail.
int Failures();
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace testhost
