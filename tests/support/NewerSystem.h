// The few functions newer than Windows XP that the tests call (they run under Wine, never on XP).
#pragma once

#include <windows.h>

// The programs are built for Windows XP, whose headers leave these out; the tests
// set up and clean their fixtures with them.
#if _WIN32_WINNT < 0x0600
extern "C" {
WINADVAPI LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);
WINADVAPI LSTATUS WINAPI RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName);
WINBASEAPI BOOLEAN WINAPI CreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD flags);
}
#ifndef SYMBOLIC_LINK_FLAG_DIRECTORY
#define SYMBOLIC_LINK_FLAG_DIRECTORY 0x1
#endif
#endif
