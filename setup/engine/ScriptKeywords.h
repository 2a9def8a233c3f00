// The script node keywords, in the order the interpreter tries them; cfsbuild's
// check warns on a script element that is none of these.
#pragma once

#include <cstddef>

namespace ScriptKeywords {

constexpr const wchar_t* kNames[] = {
    L"Exec",
    L"HKLM",
    L"HKCU",
    L"HKCR",
    // Packages spell it so; "Shortcut" matches nothing.
    L"Shorcut",
    L"RemoveFolder",
    L"RemoveFile",
    L"ChangeStatus",
    L"Question",
    L"MessageBox",
    L"Printer",
    L"Files",
    L"RegUninstaller",
    L"ClearUninstall",
    L"Restart",
    L"Break",
    L"MoveFile",
    L"Call",
    L"RunDll",
    L"LockCheck",
    L"SetCond",
};

constexpr std::size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

} // namespace ScriptKeywords
