// Loads a DLL and calls one export with typed arguments.
#include "dllcall/DllCaller.h"

#include "common/win32/SystemDll.h"
#include "dllcall/DllLog.h"

#include <shlwapi.h>

#include <cstdint>

namespace {

using Parser::CParam;

#if defined(__i386__)
// Calls fn with the arguments pushed right to left (stdcall and cdecl alike) and
// puts the stack pointer back from the frame afterwards, so that an export whose
// parameter list differs from the shape removes too much or too little without
// wrecking setup's stack. A structured exception that the DLL leaves unhandled
// (an access violation, a foreign C++ exception) ends at a frame registered around
// the call: *faultCode receives its code and the result is 0. C++'s catch does not
// see such exceptions with this toolchain's table-driven unwinding.
extern "C" int DllCallInvokeGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD* faultCode);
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
// with the exception's code: *faultCode receives it and the result is 0.
extern "C" int DllCallInvokeGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD* faultCode);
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
    ".seh_endproc\n");
extern "C" void DllCallFaultResume();

extern "C" __attribute__((used)) EXCEPTION_DISPOSITION DllCallFaultHandler(EXCEPTION_RECORD* record, void* frame,
                                                                            CONTEXT*, DISPATCHER_CONTEXT* dispatcher)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
        return ExceptionContinueSearch;
    RtlUnwindEx(frame, reinterpret_cast<void*>(&DllCallFaultResume), record,
                reinterpret_cast<void*>(static_cast<uintptr_t>(record->ExceptionCode)), dispatcher->ContextRecord,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}
#endif

// The wide form of a shape-6 text, from the system ANSI code page.
std::wstring ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring converted(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, &converted[0], size);
    return converted;
}

bool IsType(const std::vector<CParam>& params, size_t index, int type)
{
    return params[index].m_nType == type;
}

// The call shape of the arguments (1 to 7), 0 when none matches.
int ChooseShape(const std::vector<CParam>& params)
{
    switch (params.size()) {
    case 0:
        return 7;
    case 1:
        if (IsType(params, 0, CParam::String))
            return 1;
        if (IsType(params, 0, CParam::DWORD))
            return 2;
        return 0;
    case 2:
        if (IsType(params, 0, CParam::DWORD) && IsType(params, 1, CParam::DWORD))
            return 4;
        if (IsType(params, 0, CParam::DWORD) && IsType(params, 1, CParam::String))
            return 5;
        return 0;
    case 3:
        if (IsType(params, 0, CParam::DWORD) && IsType(params, 1, CParam::DWORD) && IsType(params, 2, CParam::String))
            return 3;
        return 0;
    case 5:
        return 6;
    default:
        return 0;
    }
}

// The argument as the callee sees it: the value of a DWORD, the text's address of a String.
uintptr_t Passed(const CParam& param)
{
    if (param.m_nType == CParam::String)
        return reinterpret_cast<uintptr_t>(param.m_strText.c_str());
    return param.m_dwValue;
}

// The export's result; a fault inside the call gives 0 with its code in faultCode.
int Invoke(FARPROC fn, const uintptr_t* args, int count, DWORD& faultCode)
{
    faultCode = 0;
    return DllCallInvokeGuarded(fn, args, count, &faultCode);
}

} // namespace

CDllCaller::CDllCaller(const wchar_t* dllPath)
{
    const std::wstring path(dllPath != nullptr ? dllPath : L"");
    DllCall::LogRecord(3, "CDllCaller::CDllCaller", 11, nullptr);
    DllCall::LogRecord(4, "CDllCaller::CDllCaller", 12, (L"Dll path: " + path + L"\"\n").c_str(), false);

    std::vector<wchar_t> folder(path.begin(), path.end());
    folder.push_back(L'\0');
    PathRemoveFileSpecW(folder.data());
    const bool bChanged = SetCurrentDirectoryW(folder.data()) != FALSE;
    DllCall::LogRecord(4, "CDllCaller::CDllCaller", 15,
                       (L"Set current directory: " + std::wstring(folder.data()) + L"\" " + (bChanged ? L"OK" : L"Failed"))
                           .c_str());

    m_hModule.Reset(Common::Win32::LoadPackageDll(path.c_str()));
}

bool CDllCaller::CallEntryPoint(const std::string& entryPoint, const std::vector<Parser::CParam>& params)
{
    std::wstring name;
    for (char c : entryPoint)
        name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 25, (L"Try obtain entry point of '" + name + L"'").c_str());
    if (!m_hModule.IsValid())
        return false;
    const FARPROC fn = GetProcAddress(m_hModule.Get(), entryPoint.c_str());
    if (fn == nullptr)
        return false;
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 29, L"Entry point found");

    const int shape = ChooseShape(params);
    if (shape == 0)
        return false;
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 33,
                       (L"Use function prototype " + std::to_wstring(shape)).c_str());
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 34, L"Try make call");

    uintptr_t args[5] = {0, 0, 0, 0, 0};
    int count = static_cast<int>(params.size());
    // Shape 6: three numbers (a String counts 0) and two wide texts, which live
    // until the call has returned.
    std::wstring wide3, wide4;
    if (shape == 6) {
        for (int i = 0; i < 3; ++i)
            args[i] = params[i].m_dwValue;
        wide3 = ToWide(params[3].m_strText);
        wide4 = ToWide(params[4].m_strText);
        args[3] = reinterpret_cast<uintptr_t>(wide3.c_str());
        args[4] = reinterpret_cast<uintptr_t>(wide4.c_str());
    } else {
        for (int i = 0; i < count; ++i)
            args[i] = Passed(params[i]);
    }

    DWORD faultCode = 0;
    DWORD result = static_cast<DWORD>(Invoke(fn, args, count, faultCode));
    if (faultCode != 0) {
        std::wstring code(L"0x");
        for (int shift = 28; shift >= 0; shift -= 4)
            code += L"0123456789ABCDEF"[(faultCode >> shift) & 0xF];
        DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 64, (L"Exception " + code + L" in the call").c_str());
        return false;
    }
    if (shape == 7)
        result = 1;
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 67, (L"Setup return " + std::to_wstring(result)).c_str());
    return result != 0;
}
