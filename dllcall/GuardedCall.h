// The call into a package DLL's export, guarded so that what goes wrong in it ends at the call.
#pragma once

#include <windows.h>

#include <cstdint>

namespace DllCall {

// Calls fn with the arguments (at most five) and gives its result. A structured
// exception that the DLL leaves unhandled ends at the call, a stack overflow as
// often as the DLL overflows: the result is 0 and faultCode receives the
// exception's code (0 when the call returned).
int CallGuarded(FARPROC fn, const uintptr_t* args, int count, DWORD& faultCode);

} // namespace DllCall
