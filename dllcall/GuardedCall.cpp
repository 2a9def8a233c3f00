// The call into a package DLL's export, guarded so that what goes wrong in it ends at the call.
#include "dllcall/GuardedCall.h"

#include "common/win32/NewerApi.h"

#include <stdlib.h>

#include <algorithm>
#include <csignal>

namespace {

// The head of a C++ exception object of gcc's runtime (and of the runtimes that
// share its unwinding interface): its kind, the function that frees it, and the
// unwinder's own words, of which the second to fourth say where the unwinding of
// a 64-bit one ends (the frame, the address to go on at, a register's value).
struct SRuntimeException
{
    unsigned long long exceptionClass;
    void (*cleanup)(int reason, SRuntimeException* exception);
    ULONG_PTR unwinder[6];
};

#if defined(__i386__)
// Calls fn with the arguments pushed right to left (stdcall and cdecl alike) and
// puts the stack pointer back from the frame afterwards, so that an export whose
// parameter list differs from the shape removes too much or too little without
// wrecking setup's stack. A structured exception that the DLL leaves unhandled
// (an access violation, a foreign C++ exception) ends at a frame registered around
// the call: *faultCode receives its code and the result is 0. C++'s catch does not
// see such exceptions with this toolchain's table-driven unwinding. *thrown is
// never set: gcc's 32-bit runtime does not raise its C++ exceptions as structured
// ones (see CAbortAsFault).
extern "C" int DllCallInvokeGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD* faultCode,
                                    SRuntimeException** thrown);
extern "C" EXCEPTION_DISPOSITION __cdecl DllCallFaultHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                             void* dispatcher);
asm(".text\n"
    ".globl _DllCallInvokeGuarded\n"
    "_DllCallInvokeGuarded:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    // The registration at -24(%ebp): next, handler, then this frame's %ebp for the resumption.
    "    pushl %ebp\n"
    "    pushl $_DllCallFaultHandler\n"
    "    pushl %fs:0\n"
    "    movl %esp, %fs:0\n"
    "    movl 8(%ebp), %eax\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *%eax\n"
    "3:  leal -24(%ebp), %esp\n"
    "    popl %fs:0\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n"
    // The handler comes back here on this frame with the fault's code in %eax,
    // after the frames the DLL registered below this one were unwound.
    ".globl _DllCallFaultResume\n"
    "_DllCallFaultResume:\n"
    "    movl 8(%ecx), %ebp\n"
    "    movl %ecx, %esp\n"
    "    cld\n"
    "    movl 20(%ebp), %ecx\n"
    "    movl %eax, (%ecx)\n"
    "    xorl %eax, %eax\n"
    "    jmp 3b\n");
extern "C" void DllCallFaultResume();

extern "C" __attribute__((used)) EXCEPTION_DISPOSITION __cdecl DllCallFaultHandler(EXCEPTION_RECORD* record,
                                                                                     void* frame, CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
        return ExceptionContinueSearch;
    // As a language's own handler does: unwind what lies below the frame, then
    // leave the dispatcher for good (a non-continuable exception may not return).
    const DWORD volatile code = record->ExceptionCode;
    void* volatile target = frame;
    RtlUnwind(frame, nullptr, record, nullptr);
    asm volatile("jmp _DllCallFaultResume" : : "c"(target), "a"(code) : "memory");
    __builtin_unreachable();
}
#else
// Calls fn with the five argument slots in the one calling convention (a callee
// that takes fewer ignores the rest). A structured exception that the DLL leaves
// unhandled ends at this frame's handler, which unwinds to the resumption below
// with the exception's code: *faultCode receives it and the result is 0. A C++
// exception of gcc's runtime ends there too, after the cleanups of the DLL's
// frames ran; *thrown then receives it, to be freed.
extern "C" int DllCallInvokeGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD* faultCode,
                                    SRuntimeException** thrown);
extern "C" EXCEPTION_DISPOSITION DllCallFaultHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                     DISPATCHER_CONTEXT* dispatcher);
asm(".text\n"
    ".globl DllCallInvokeGuarded\n"
    ".def DllCallInvokeGuarded; .scl 2; .type 32; .endef\n"
    ".seh_proc DllCallInvokeGuarded\n"
    "DllCallInvokeGuarded:\n"
    "    pushq %rbp\n"
    "    .seh_pushreg %rbp\n"
    "    movq %rsp, %rbp\n"
    "    .seh_setframe %rbp, 0\n"
    "    subq $64, %rsp\n"
    "    .seh_stackalloc 64\n"
    "    .seh_endprologue\n"
    "    .seh_handler DllCallFaultHandler, @except\n"
    "    movq %r9, 16(%rbp)\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %r10\n"
    "    movq 32(%r10), %r11\n"
    "    movq %r11, 32(%rsp)\n"
    "    movq (%r10), %rcx\n"
    "    movq 8(%r10), %rdx\n"
    "    movq 16(%r10), %r8\n"
    "    movq 24(%r10), %r9\n"
    "    callq *%rax\n"
    "    nop\n"
    "1:  movq %rbp, %rsp\n"
    "    popq %rbp\n"
    "    ret\n"
    ".globl DllCallFaultResume\n"
    "DllCallFaultResume:\n"
    "    movq 16(%rbp), %rcx\n"
    "    movl %eax, (%rcx)\n"
    "    xorl %eax, %eax\n"
    "    jmp 1b\n"
    // The same for a C++ exception of the runtime, which comes in %rax.
    ".globl DllCallThrowResume\n"
    "DllCallThrowResume:\n"
    "    movq 48(%rbp), %rcx\n"
    "    movq %rax, (%rcx)\n"
    "    movl $0x20474343, %eax\n"
    "    jmp DllCallFaultResume\n"
    ".seh_endproc\n");
extern "C" void DllCallFaultResume();
extern "C" void DllCallThrowResume();

// The structured exception that carries a C++ exception of the runtime ("GCC").
const DWORD kRuntimeThrow = 0x20474343;

extern "C" __attribute__((used)) EXCEPTION_DISPOSITION DllCallFaultHandler(EXCEPTION_RECORD* record, void* frame,
                                                                            CONTEXT*, DISPATCHER_CONTEXT* dispatcher)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
        return ExceptionContinueSearch;
    if (record->ExceptionCode == kRuntimeThrow && record->NumberParameters >= 1 &&
        record->ExceptionInformation[0] != 0) {
        // The runtime runs each cleanup of the DLL's frames by stopping the
        // unwinding there and then starting it again towards the target that its
        // search for a handler put into the exception; none of its frames catches
        // this one, so the target is this frame, as for a catch of its own.
        SRuntimeException* const thrown = reinterpret_cast<SRuntimeException*>(record->ExceptionInformation[0]);
        thrown->unwinder[1] = reinterpret_cast<ULONG_PTR>(frame);
        thrown->unwinder[2] = reinterpret_cast<ULONG_PTR>(&DllCallThrowResume);
        thrown->unwinder[3] = 0;
        RtlUnwindEx(frame, reinterpret_cast<void*>(&DllCallThrowResume), record, thrown, dispatcher->ContextRecord,
                    dispatcher->HistoryTable);
        return ExceptionContinueSearch;
    }
    RtlUnwindEx(frame, reinterpret_cast<void*>(&DllCallFaultResume), record,
                reinterpret_cast<void*>(static_cast<uintptr_t>(record->ExceptionCode)), dispatcher->ContextRecord,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}
#endif

// The code with which the C runtime's abort ends at the call: the system's code
// for a program that ended itself at a fatal error.
const DWORD kAbortFault = 0x40000015;

extern "C" void __cdecl RaiseAbortFault(int)
{
    RaiseException(kAbortFault, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// While it lives, the C runtime's abort raises kAbortFault, which ends at the
// guarded call, instead of ending the process with exit code 3; and the runtime
// reports its errors (the abort's among them) on the standard error output, not
// in a message box, which would hold a quiet setup. A DLL aborts when it gives
// up, and so does the terminate of gcc's 32-bit runtime when a C++ exception
// finds no handler before the caller's frames, which that runtime's unwinder
// cannot see: the exception has then never been raised as a structured one.
// callbridge's exit code 3 would even read as success.
class CAbortAsFault
{
public:
    CAbortAsFault() : m_previous(std::signal(SIGABRT, &RaiseAbortFault)), m_nErrorMode(_set_error_mode(_OUT_TO_STDERR))
    {
    }
    ~CAbortAsFault()
    {
        if (m_nErrorMode >= 0)
            _set_error_mode(m_nErrorMode);
        if (m_previous != SIG_ERR)
            std::signal(SIGABRT, m_previous);
    }
    CAbortAsFault(const CAbortAsFault&) = delete;
    CAbortAsFault& operator=(const CAbortAsFault&) = delete;

private:
    void (*m_previous)(int);
    int m_nErrorMode;
};

// Frees a C++ exception of the DLL's runtime that ended at the call through that
// runtime's own function, as any handler that catches a foreign exception does;
// guarded like the call.
void FreeRuntimeException(SRuntimeException* thrown)
{
    if (thrown->cleanup == nullptr)
        return;
    const uintptr_t kForeignExceptionCaught = 1;
    const uintptr_t args[5] = {kForeignExceptionCaught, reinterpret_cast<uintptr_t>(thrown), 0, 0, 0};
    DWORD faultCode = 0;
    SRuntimeException* again = nullptr;
    const FARPROC cleanup = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(thrown->cleanup));
    DllCallInvokeGuarded(cleanup, args, 2, &faultCode, &again);
}

// The stack that the handlers above need when the DLL has used up all the rest,
// kept free by the system where it can be told (Vista and later, XP x64).
const ULONG kStackReserveForFaults = 64 * 1024;

// The room the system keeps free for the handlers of a stack overflow (0 when it
// cannot be asked), raised to kStackReserveForFaults where it can be.
ULONG_PTR KeepStackForFaults()
{
    using SetThreadStackGuaranteeFn = BOOL(WINAPI*)(PULONG);
    const auto guarantee =
        Common::Win32::FindNewer<SetThreadStackGuaranteeFn>(L"kernel32.dll", "SetThreadStackGuarantee");
    ULONG previous = kStackReserveForFaults;
    if (guarantee == nullptr || !guarantee(&previous))
        return 0;
    return std::max<ULONG_PTR>(previous, kStackReserveForFaults);
}

// Makes sure that the stack ends in a guard page above the room kept for the
// handlers, so that the DLL's overflow is raised while that room is still there.
// A caught overflow uses the guard up (the system commits the pages it spanned),
// and the next overflow would find none and end the process; some systems also
// put the first guard below that room. The guard goes on the lowest page in use
// at or above the room; pages the frames above this one still use are never
// touched.
void GuardTheStack()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const ULONG_PTR page = system.dwPageSize;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(&system, &region, sizeof(region)) == 0)
        return;
    const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(region.AllocationBase);
    const ULONG_PTR inUse = (reinterpret_cast<ULONG_PTR>(&system) & ~(page - 1)) - page;
    const ULONG_PTR room = (base + page + KeepStackForFaults() + page - 1) & ~(page - 1);

    // The lowest committed page that may be touched: below it the stack is only
    // reserved, or a page no access reaches.
    ULONG_PTR lowest = base;
    for (;;) {
        if (lowest >= inUse || VirtualQuery(reinterpret_cast<void*>(lowest), &region, sizeof(region)) == 0 ||
            reinterpret_cast<ULONG_PTR>(region.AllocationBase) != base)
            return;
        if (region.State == MEM_COMMIT && (region.Protect & 0xFF) != PAGE_NOACCESS)
            break;
        lowest = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
    }
    const ULONG_PTR guard = std::max(lowest, room);
    if (guard == lowest && (region.Protect & PAGE_GUARD) != 0)
        return;
    if (guard + page > inUse)
        return;
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &old);
}

} // namespace

namespace DllCall {

int CallGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD& faultCode)
{
    faultCode = 0;
    GuardTheStack();
    SRuntimeException* thrown = nullptr;
    int result = 0;
    {
        const CAbortAsFault abortAsFault;
        result = DllCallInvokeGuarded(fn, args, count, &faultCode, &thrown);
    }
    if (thrown != nullptr)
        FreeRuntimeException(thrown);
    // Setup's own frames keep a guard too.
    if (faultCode == static_cast<DWORD>(STATUS_STACK_OVERFLOW))
        GuardTheStack();
    return result;
}

} // namespace DllCall
