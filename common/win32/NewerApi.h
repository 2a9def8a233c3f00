// The functions newer than Windows XP: looked up at run time, with what XP has in their place.
#pragma once

#include <windows.h>

#include <string>

namespace Common {
namespace Win32 {

// The address of an export of a DLL the process has loaded already (kernel32,
// its own imports), or null where the system lacks it: a function newer than
// Windows XP in the import table would keep XP's loader from starting the program.
FARPROC FindNewerFunction(const wchar_t* module, const char* name);

template <class Fn>
Fn FindNewer(const wchar_t* module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(FindNewerFunction(module, name)));
}

// Test seam: while set, FindNewerFunction finds nothing, as on Windows XP, so that
// every stand-in below (and in ConditionLock) is taken.
void HideNewerFunctions(bool hide);
bool NewerFunctionsHidden();

// Milliseconds since the system started, without the wrap of GetTickCount every
// 49.7 days: GetTickCount64 where the system has it; else GetTickCount widened by
// counting its wraps, which holds as long as it is called at least once a wrap.
ULONGLONG TickCount64();

// Widens successive GetTickCount values to 64 bits (the stand-in's state; thread-safe).
class CTickWidener
{
public:
    ULONGLONG Widen(DWORD now);

private:
    volatile LONGLONG m_llLast = 0; // wraps counted in the high half, last tick in the low
};

// True when the two texts are equal ignoring case, character by character
// without linguistic rules, as file names are: CompareStringOrdinal where the
// system has it; else each UTF-16 unit upper-cased by the invariant locale.
bool OrdinalEqualsNoCase(const wchar_t* first, int firstLength, const wchar_t* second, int secondLength);

// The full Win32 path of a process's executable (empty when it cannot be read):
// QueryFullProcessImageNameW where the system has it; else GetModuleFileNameExW
// (same bitness, needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ) and then
// GetProcessImageFileNameW, whose device path is turned back into a drive letter.
std::wstring ProcessImagePath(HANDLE process);

// Opens a process with 'rights' plus the right to read its image path: the limited
// query right where the system knows it, else PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ (what XP's OpenProcess takes). Null when refused.
HANDLE OpenProcessForImagePath(DWORD rights, DWORD processId);

} // namespace Win32
} // namespace Common
