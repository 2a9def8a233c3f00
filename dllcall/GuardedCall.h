// The call into a package DLL's export, guarded so that what goes wrong in it ends at the call.
#pragma once

#include <windows.h>

#include <cstdint>

namespace DllCall {

// Calls fn with the arguments (at most five) and gives its result. Whatever goes
// wrong in the DLL ends at the call: a structured exception that it leaves
// unhandled (a stack overflow as often as it overflows), a C++ exception of its
// runtime that leaves the export, an abort of the C runtime (code 0x40000015).
// The result is then 0 and faultCode receives the exception's code (0 when the
// call returned). Meanwhile the C runtime reports its errors on the standard
// error output, never in a message box.
int CallGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD& faultCode);

} // namespace DllCall
