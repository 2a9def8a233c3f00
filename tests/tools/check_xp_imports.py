#!/usr/bin/env python3
"""Checks that Windows XP can load the three programs and the two helpers setup
carries (RCDATA 134 and 137): every function their import tables name must be on
the list below, functions that XP SP3 (32-bit) and XP x64 SP2 export, each put
there on purpose with its documented minimum version; and the header must not ask
for a later system (setup 5.1, the 64-bit helpers 5.2). A function the list lacks
is looked up at run time instead (common/win32/NewerApi.h)."""
import argparse
import sys

import pe_image

# Documented minimum: Windows 2000 or earlier, unless a group says otherwise.
ALLOWED = {
    "kernel32.dll": {
        "CancelIo", "CloseHandle", "CompareFileTime", "CompareStringW", "ConnectNamedPipe", "CopyFileW",
        "CreateEventA", "CreateEventW", "CreateFileMappingW", "CreateFileW", "CreateNamedPipeW", "CreateProcessW",
        "CreateSemaphoreA", "CreateToolhelp32Snapshot", "DeleteCriticalSection", "DeleteFileW", "DisconnectNamedPipe",
        "DuplicateHandle", "EnterCriticalSection", "ExitProcess", "FindClose", "FindFirstFileW", "FindNextFileW",
        "FindResourceW", "FlushFileBuffers", "FormatMessageW", "FreeLibrary", "GetCPInfo", "GetCurrentProcess",
        "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId", "GetDiskFreeSpaceExW", "GetDriveTypeW",
        "GetEnvironmentVariableW", "GetExitCodeProcess", "GetFileAttributesW", "GetFileInformationByHandle", "GetFileTime",
        "GetFileSizeEx", "GetFullPathNameW", "GetHandleInformation", "GetLastError", "GetLocalTime",
        "GetLogicalDriveStringsW", "GetLongPathNameW", "GetModuleFileNameW", "GetModuleHandleA", "GetModuleHandleW",
        "GetNamedPipeHandleStateW", "GetNamedPipeInfo", "GetOverlappedResult", "GetProcAddress",
        "GetProcessAffinityMask", "GetStartupInfoW", "GetSystemDirectoryW", "GetSystemInfo", "GetSystemTimeAsFileTime",
        "GetTempFileNameW", "GetTempPathW", "GetThreadContext", "GetThreadPriority", "GetTickCount",
        "GetUserDefaultUILanguage", "GetVersion", "GetVersionExW", "GlobalAlloc", "GlobalFree", "GlobalLock",
        "GlobalSize", "GlobalUnlock", "InitializeCriticalSection", "InitializeCriticalSectionAndSpinCount",
        "IsDBCSLeadByteEx", "IsDebuggerPresent", "IsValidCodePage", "LCMapStringW", "LeaveCriticalSection", "LoadLibraryA",
        "LoadLibraryExW", "LoadLibraryW", "LoadResource", "LocalAlloc", "LocalFree", "LockResource", "MapViewOfFile",
        "Module32FirstW", "Module32NextW", "MoveFileExW", "MoveFileW", "MulDiv", "MultiByteToWideChar", "OpenProcess",
        "OutputDebugStringA", "OutputDebugStringW", "Process32FirstW", "Process32NextW", "QueryDosDeviceW",
        "RaiseException", "ReadFile", "RtlUnwind", "ReleaseSemaphore", "RemoveDirectoryW", "ResetEvent", "ResumeThread",
        "SetCurrentDirectoryW", "SetEndOfFile", "SetEvent", "SetFileAttributesW", "SetFilePointerEx", "SetLastError",
        "SetNamedPipeHandleState", "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority",
        "SetUnhandledExceptionFilter", "SizeofResource", "Sleep", "SuspendThread", "TerminateProcess", "TlsAlloc",
        "TlsGetValue", "TlsSetValue", "TryEnterCriticalSection", "UnmapViewOfFile", "VirtualProtect", "VirtualQuery",
        "WaitForMultipleObjects", "WaitForSingleObject", "WideCharToMultiByte", "WriteFile", "lstrcmpiW", "lstrcpynW",
        # Windows XP (the toolchain's thread library and exception support).
        "AddVectoredExceptionHandler", "RemoveVectoredExceptionHandler", "RtlCaptureContext",
        # Windows XP SP1.
        "GetProcessId",
    },
    "advapi32.dll": {
        "AddAccessAllowedAce", "AdjustTokenPrivileges", "AllocateAndInitializeSid", "CheckTokenMembership",
        "CloseServiceHandle", "ControlService", "FreeSid", "GetLengthSid", "GetSecurityInfo", "GetTokenInformation",
        "InitializeAcl", "InitializeSecurityDescriptor", "IsTextUnicode", "LookupPrivilegeValueW", "OpenProcessToken",
        "OpenSCManagerW", "OpenServiceW", "QueryServiceStatusEx", "RegCloseKey", "RegCreateKeyExW", "RegDeleteKeyW",
        "RegDeleteValueW", "RegEnumKeyExW", "RegOpenKeyExW", "RegQueryValueExW", "RegSetValueExW",
        "SetEntriesInAclW", "SetKernelObjectSecurity", "SetNamedSecurityInfoW", "SetSecurityDescriptorDacl",
        # Windows XP.
        "CreateWellKnownSid",
    },
    # Common controls 5.8 and later (Windows 2000).
    "comctl32.dll": {"ImageList_AddMasked", "ImageList_Create", "ImageList_Destroy", "InitCommonControlsEx"},
    "gdi32.dll": {
        "BitBlt", "CreateBitmap", "CreateCompatibleBitmap", "CreateCompatibleDC", "CreateDIBSection",
        "CreateFontIndirectW", "CreateSolidBrush", "DeleteDC", "DeleteObject", "ExtTextOutW", "GdiFlush",
        "GetClipBox", "GetDeviceCaps", "GetObjectW", "GetStockObject", "SelectObject", "SetBkColor",
        "SetWindowOrgEx", "TextOutW",
        # Windows 2000 (msimg32's AlphaBlend forwards to it).
        "GdiAlphaBlend",
    },
    "ole32.dll": {
        "CoCreateGuid", "CoCreateInstance", "CoGetMalloc", "CoInitialize", "CoInitializeEx", "CoTaskMemFree",
        "CoUninitialize", "CreateILockBytesOnHGlobal", "CreateStreamOnHGlobal", "GetErrorInfo",
        "GetHGlobalFromILockBytes", "GetHGlobalFromStream", "OleRun", "StgCreateDocfile", "StgOpenStorage",
        "StgOpenStorageOnILockBytes", "StringFromGUID2",
    },
    "oleaut32.dll": {
        "SysAllocString", "SysAllocStringByteLen", "SysAllocStringLen", "SysFreeString", "SysStringByteLen",
        "SysStringLen", "VariantChangeType", "VariantClear", "VariantCopy", "VariantInit",
    },
    # Shell 5.0 and earlier (Windows 2000).
    "shell32.dll": {
        "SHBrowseForFolderW", "SHChangeNotify", "SHCreateDirectory", "SHCreateDirectoryExW", "SHGetDesktopFolder",
        "SHGetFileInfoW", "SHGetFolderPathW", "SHGetPathFromIDListW", "SHGetSpecialFolderLocation",
        "SHGetSpecialFolderPathW", "ShellExecuteW", "StrCmpNIW",
    },
    # Shell light-weight utilities 5.0 and earlier (Windows 2000).
    "shlwapi.dll": {
        "PathAddBackslashW", "PathAddExtensionW", "PathAppendW", "PathFileExistsW", "PathFindExtensionW",
        "PathFindFileNameW", "PathIsDirectoryW", "PathIsRelativeW", "PathIsRootW", "PathIsUNCW", "PathIsURLW",
        "PathRemoveArgsW", "PathRemoveExtensionW", "PathRemoveFileSpecW", "PathRenameExtensionW",
        "PathStripToRootW", "StrRetToStrW",
    },
    "user32.dll": {
        "AttachThreadInput", "BeginPaint", "BringWindowToTop", "CallNextHookEx", "CallWindowProcW", "CharLowerBuffW",
        "CharUpperBuffW", "CheckDlgButton", "CreateDialogIndirectParamW", "CreateWindowExW", "DefWindowProcW",
        "DestroyWindow", "DialogBoxIndirectParamW", "DispatchMessageW", "DrawFrameControl", "DrawIcon", "DrawTextW",
        "EnableWindow", "EndDialog", "EndPaint", "EnumDesktopWindows", "EqualRect", "ExitWindowsEx", "FillRect",
        "GetClientRect", "GetDC", "GetDlgItem", "GetForegroundWindow", "GetMessageW", "GetMonitorInfoW", "GetPropW", "GetSysColor",
        "GetSystemMetrics", "GetWindow", "GetWindowLongW", "GetWindowRect", "GetWindowTextLengthW", "GetWindowTextW",
        "GetWindowThreadProcessId", "IntersectRect", "InvalidateRect", "IsDlgButtonChecked", "IsIconic", "IsWindow",
        "IsWindowVisible", "LoadCursorW", "LoadIconW", "LoadImageW", "MapWindowPoints", "MessageBoxW", "MonitorFromWindow",
        "MoveWindow",
        "MsgWaitForMultipleObjectsEx", "OemToCharBuffW", "PeekMessageW", "PostMessageW", "PostQuitMessage",
        "PostThreadMessageW", "RedrawWindow", "RegisterClassExW", "RegisterWindowMessageW", "ReleaseDC",
        "RemovePropW", "SendMessageW", "SetActiveWindow", "SetCursor", "SetDlgItemTextW", "SetFocus",
        "SetForegroundWindow", "SetPropW", "SetWindowLongW", "SetWindowPos", "SetWindowTextW", "SetWindowsHookExW",
        "ShowWindow", "SystemParametersInfoW", "TranslateMessage", "UnhookWindowsHookEx", "UpdateWindow",
        "WindowFromDC",
    },
    # The C runtime as XP SP3 (msvcrt.dll 7.0.2600) and XP x64 (7.0.3790) export it:
    # none of the "_s" functions, which came with Vista's.
    "msvcrt.dll": {
        "__argc", "__mb_cur_max", "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type",
        "__setusermatherr", "__wargv", "__wgetmainargs", "__winitenv", "_amsg_exit", "_beginthreadex", "_cexit",
        "_close", "_commode", "_endthreadex", "_errno", "_fmode", "_initterm", "_iob", "_onexit", "_read",
        "_set_error_mode", "_setjmp", "_setjmp3", "_snwprintf", "_strdup", "_ultoa", "_vsnwprintf", "_wcmdln", "_wcsicmp", "abort",
        "atoi", "calloc", "exit", "fgetwc", "fprintf", "fputc", "fputs", "fputwc", "free", "fwprintf", "fwrite",
        "getc", "islower", "isspace", "isupper", "iswctype", "iswspace", "isxdigit", "localeconv", "longjmp",
        "malloc", "memchr", "memcmp", "memcpy", "memmove", "memset", "printf", "realloc", "setlocale", "signal",
        "strchr", "strcmp", "strerror", "strlen", "strncmp", "strtol", "strtoul", "tolower", "towlower", "towupper",
        "ungetc", "ungetwc", "vfprintf", "wcschr", "wcscmp", "wcslen", "wcstol", "wcstoul",
        # msvcrt.dll 7.0 (Windows XP): not in Windows 2000's 6.1.
        "_vscwprintf", "___lc_codepage_func", "___mb_cur_max_func", "__iob_func",
    },
}

# The 64-bit kernel32's unwinding exports, there since its first release (XP x64).
ALLOWED_64 = {
    "kernel32.dll": {"RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "__C_specific_handler"},
}

# Program name: (machine, highest OS and subsystem version).
EXPECTED = {
    "setup.exe": (pe_image.MACHINE_I386, (5, 1)),
    "callbridge.exe": (pe_image.MACHINE_AMD64, (5, 2)),
    "lockscout.exe": (pe_image.MACHINE_AMD64, (5, 2)),
}
CARRIED = {134: "callbridge.exe", 137: "lockscout.exe"}


def check(image, kind):
    machine, highest = EXPECTED[kind]
    errors = []
    if image.machine != machine:
        errors.append(f"{image.name}: machine {image.machine:#x}, not {machine:#x}")
    for what, version in (("OS", image.os_version), ("subsystem", image.subsystem_version)):
        if tuple(version) > highest:
            errors.append(f"{image.name}: {what} version {version[0]}.{version[1]} above "
                          f"{highest[0]}.{highest[1]}")
    imports = image.imports()
    if not imports:
        errors.append(f"{image.name}: no import table found")
    for dll, functions in sorted(imports.items()):
        allowed = ALLOWED.get(dll, set())
        if machine == pe_image.MACHINE_AMD64:
            allowed = allowed | ALLOWED_64.get(dll, set())
        for function in sorted(set(functions)):
            if function not in allowed:
                errors.append(f"{image.name}: {dll}!{function} is not known to exist on Windows XP")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+", help="setup.exe, callbridge.exe, lockscout.exe")
    args = parser.parse_args()
    errors = []
    checked = 0
    for path in args.programs:
        image = pe_image.load(path)
        kind = image.name.lower()
        if kind not in EXPECTED:
            errors.append(f"{image.name}: not one of {sorted(EXPECTED)}")
            continue
        errors += check(image, kind)
        checked += 1
        if kind != "setup.exe":
            continue
        for ident, carried in sorted(CARRIED.items()):
            data = image.resource(pe_image.RT_RCDATA, ident)
            if data is None:
                errors.append(f"{image.name}: no RCDATA {ident}")
                continue
            errors += check(pe_image.PeImage(data, f"{image.name} RCDATA {ident} ({carried})"), carried)
            checked += 1
    for error in errors:
        print(error)
    print(f"{checked} images checked, {len(errors)} problems")
    return 1 if errors or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
