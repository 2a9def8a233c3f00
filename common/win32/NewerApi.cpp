// The functions newer than Windows XP: looked up at run time, with what XP has in their place.
#include "common/win32/NewerApi.h"

#include "common/win32/SystemDll.h"

#include <cwchar>

namespace Common {
namespace Win32 {

namespace {

volatile LONG g_hidden = 0;

using GetTickCount64Fn = ULONGLONG(WINAPI*)();
using CompareStringOrdinalFn = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);
using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetModuleFileNameExFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
using GetProcessImageFileNameFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

// The process-status library of XP: not one of the DLLs the loader always takes
// from the system folder, so it is loaded from there by full path, once.
FARPROC FindProcessStatusFunction(const char* name)
{
    static const HMODULE s_psapi = LoadSystemDll(L"psapi.dll");
    return s_psapi != nullptr ? ::GetProcAddress(s_psapi, name) : nullptr;
}

wchar_t UpperInvariant(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    wchar_t upper = c;
    // One unit in, one out: the invariant locale's simple case mapping.
    if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &c, 1, &upper, 1) != 1)
        return c;
    return upper;
}

// "\Device\HarddiskVolume1\x.exe" back to "C:\x.exe"; empty when no drive maps it.
std::wstring DrivePathOf(const std::wstring& devicePath)
{
    wchar_t drives[512] = {};
    const DWORD length = ::GetLogicalDriveStringsW(ARRAYSIZE(drives) - 1, drives);
    if (length == 0 || length >= ARRAYSIZE(drives))
        return std::wstring();
    for (const wchar_t* drive = drives; *drive != L'\0'; drive += std::wcslen(drive) + 1) {
        const wchar_t name[3] = {drive[0], L':', L'\0'};
        wchar_t device[MAX_PATH] = {};
        if (::QueryDosDeviceW(name, device, MAX_PATH) == 0)
            continue;
        const size_t deviceLength = std::wcslen(device);
        if (deviceLength != 0 && devicePath.size() > deviceLength && devicePath[deviceLength] == L'\\' &&
            OrdinalEqualsNoCase(devicePath.c_str(), static_cast<int>(deviceLength), device,
                                static_cast<int>(deviceLength)))
            return name + devicePath.substr(deviceLength);
    }
    return std::wstring();
}

// The lookup itself, whatever the test seam says: the stand-ins below keep what
// it finds and ask the seam at each call.
template <class Fn>
Fn LookUp(const wchar_t* module, const char* name)
{
    const HMODULE loaded = ::GetModuleHandleW(module);
    return loaded != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(loaded, name)))
                             : nullptr;
}

} // namespace

FARPROC FindNewerFunction(const wchar_t* module, const char* name)
{
    return NewerFunctionsHidden() ? nullptr : LookUp<FARPROC>(module, name);
}

void HideNewerFunctions(bool hide)
{
    ::InterlockedExchange(&g_hidden, hide ? 1 : 0);
}

bool NewerFunctionsHidden()
{
    return ::InterlockedCompareExchange(&g_hidden, 0, 0) != 0;
}

ULONGLONG CTickWidener::Widen(DWORD now)
{
    LONGLONG seen = ::InterlockedCompareExchange64(&m_llLast, 0, 0);
    for (;;) {
        ULONGLONG wraps = static_cast<ULONGLONG>(seen) >> 32;
        // An earlier value than the last one seen: the counter went round.
        if (now < static_cast<DWORD>(seen))
            ++wraps;
        const LONGLONG next = static_cast<LONGLONG>((wraps << 32) | now);
        const LONGLONG before = ::InterlockedCompareExchange64(&m_llLast, next, seen);
        if (before == seen)
            return static_cast<ULONGLONG>(next);
        // Another thread moved it on: take the tick again, after its.
        seen = before;
        now = ::GetTickCount();
    }
}

namespace {

// At namespace scope, without a guard of their own: the toolchain's thread library
// reaches these through its import slot, perhaps from inside its own locks. Before
// they are set (static initialisation) the widener serves.
const GetTickCount64Fn g_pTickCount64 = LookUp<GetTickCount64Fn>(L"kernel32.dll", "GetTickCount64");
CTickWidener g_tickWidener;

} // namespace

ULONGLONG TickCount64()
{
    if (g_pTickCount64 != nullptr && !NewerFunctionsHidden())
        return g_pTickCount64();
    return g_tickWidener.Widen(::GetTickCount());
}

bool OrdinalEqualsNoCase(const wchar_t* first, int firstLength, const wchar_t* second, int secondLength)
{
    static const auto s_newer = LookUp<CompareStringOrdinalFn>(L"kernel32.dll", "CompareStringOrdinal");
    if (s_newer != nullptr && !NewerFunctionsHidden())
        return s_newer(first, firstLength, second, secondLength, TRUE) == CSTR_EQUAL;
    const size_t a = firstLength < 0 ? std::wcslen(first) : static_cast<size_t>(firstLength);
    const size_t b = secondLength < 0 ? std::wcslen(second) : static_cast<size_t>(secondLength);
    if (a != b)
        return false;
    for (size_t i = 0; i < a; ++i) {
        if (first[i] != second[i] && UpperInvariant(first[i]) != UpperInvariant(second[i]))
            return false;
    }
    return true;
}

std::wstring ProcessImagePath(HANDLE process)
{
    static const auto s_newer =
        LookUp<QueryFullProcessImageNameFn>(L"kernel32.dll", "QueryFullProcessImageNameW");
    wchar_t image[MAX_PATH] = {};
    if (s_newer != nullptr && !NewerFunctionsHidden()) {
        DWORD size = MAX_PATH;
        return s_newer(process, 0, image, &size) ? std::wstring(image, size) : std::wstring();
    }
    const auto moduleFileName =
        reinterpret_cast<GetModuleFileNameExFn>(reinterpret_cast<void*>(FindProcessStatusFunction("GetModuleFileNameExW")));
    if (moduleFileName != nullptr) {
        const DWORD length = moduleFileName(process, nullptr, image, MAX_PATH);
        if (length != 0 && length < MAX_PATH)
            return std::wstring(image, length);
    }
    // A process of the other bitness: its module list cannot be read, its image name can.
    const auto imageFileName = reinterpret_cast<GetProcessImageFileNameFn>(
        reinterpret_cast<void*>(FindProcessStatusFunction("GetProcessImageFileNameW")));
    if (imageFileName == nullptr)
        return std::wstring();
    const DWORD length = imageFileName(process, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return DrivePathOf(std::wstring(image, length));
}

HANDLE OpenProcessForImagePath(DWORD rights, DWORD processId)
{
    // XP refuses the limited right, which later systems grant more often (for
    // processes of other users).
    if (!NewerFunctionsHidden()) {
        HANDLE process = ::OpenProcess(rights | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process != nullptr)
            return process;
    }
    return ::OpenProcess(rights | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
}

} // namespace Win32
} // namespace Common

// The toolchain's thread library calls GetTickCount64 through its import slot. This
// slot comes first in the link (common/CMakeLists.txt names it), so that library
// takes the stand-in and kernel32's export never enters the import table.
namespace {

ULONGLONG WINAPI TickCount64Slot()
{
    return Common::Win32::TickCount64();
}

} // namespace

#ifdef _WIN64
extern "C" ULONGLONG(WINAPI* g_pTickCount64Slot)() __asm__("__imp_GetTickCount64");
#else
extern "C" ULONGLONG(WINAPI* g_pTickCount64Slot)() __asm__("__imp__GetTickCount64@0");
#endif
ULONGLONG(WINAPI* g_pTickCount64Slot)() = &TickCount64Slot;
