#include "call_misaligned.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if !defined(__i386__) || !defined(_WIN32)
#error "the test host is a 32-bit Windows program"
#endif

// zz_call_misaligned(fn, args, count, misalign, report, dirty_mmx): copies the arguments to a stack
// area whose start is `misalign` bytes past a 16-byte boundary, loads marker values into esi and
// edi, clears the direction flag, optionally leaves the processor in MMX state (every x87 register
// in use, as after MMX code without EMMS), calls fn, and records what the callee left behind.
// 32-bit Windows names C symbols with a leading underscore.
asm(R"(
    .text
    .globl _zz_call_misaligned
_zz_call_misaligned:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    leal  0(,%ecx,4), %eax
    movl  %esp, %edx
    subl  %eax, %edx
    subl  $32, %edx
    andl  $-16, %edx
    addl  20(%ebp), %edx
    movl  %edx, %esp
    xorl  %edx, %edx
1:
    cmpl  %ecx, %edx
    jge   2f
    movl  (%esi,%edx,4), %eax
    movl  %eax, (%esp,%edx,4)
    incl  %edx
    jmp   1b
2:
    movl  8(%ebp), %eax
    movl  %esp, %ebx
    movl  $0x5e5e5e5e, %esi
    movl  $0x3d3d3d3d, %edi
    cld
    cmpl  $0, 28(%ebp)
    je    3f
    movd  %ebx, %mm0
3:
    call  *%eax
    cmpl  $0, 28(%ebp)
    je    4f
    emms
4:
    movl  24(%ebp), %ecx
    movl  %esp, %edx
    subl  %ebx, %edx
    movl  %edx, (%ecx)
    xorl  %edx, %edx
    cmpl  $0x5e5e5e5e, %esi
    setne %dl
    cmpl  $0x3d3d3d3d, %edi
    setne %dh
    movl  %edx, 4(%ecx)
    pushfl
    popl  %edx
    andl  $0x400, %edx
    movl  %edx, 8(%ecx)
    movl  %ebx, 12(%ecx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

extern "C" uint32_t zz_call_misaligned(const void* fn, const uint32_t* args, int32_t count,
                                       uint32_t misalign, testhost::CallReport* report,
                                       int32_t dirty_mmx);

namespace testhost {

namespace {
std::atomic<int> g_failures{0};
}

int Failures() {
    return g_failures.load();
}

void Fail(const char* format, ...) {
    ++g_failures;
    // One write per message: worker threads fail concurrently.
    char line[512] = "FAIL: ";
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line + 6, sizeof line - 8, format, args);
    va_end(args);
    std::strcat(line, "\n");
    std::fputs(line, stderr);
}

uint32_t CallMisaligned(const void* fn, std::initializer_list<uint32_t> args, uint32_t misalign,
                        CallReport& report, bool dirty_mmx) {
    return zz_call_misaligned(fn, args.begin(), static_cast<int32_t>(args.size()), misalign & 12u,
                              &report, dirty_mmx ? 1 : 0);
}

uint32_t CallChecked(const char* what, const void* fn, std::initializer_list<uint32_t> args,
                     uint32_t misalign, bool dirty_mmx) {
    CallReport report{};
    const uint32_t result = CallMisaligned(fn, args, misalign, report, dirty_mmx);
    if (report.esp_at_call % 16 != (misalign & 12u))
        Fail("%s: the trampoline did not reach the intended stack alignment", what);
    if (report.esp_moved != 0)
        Fail("%s: the callee removed %u bytes of arguments (not the C convention)", what,
             report.esp_moved);
    if (report.saved_clobbered != 0) Fail("%s: esi or edi not preserved", what);
    if (report.direction_set != 0) Fail("%s: returned with the direction flag set", what);
    return result;
}

}  // namespace testhost
