// Loads a DLL and calls one export with typed arguments.
#include "dllcall/DllCaller.h"

#include "common/win32/SystemDll.h"
#include "dllcall/DllLog.h"
#include "dllcall/GuardedCall.h"

#include <shlwapi.h>

#include <cstdint>

namespace {

using Parser::CParam;

// The wide form of a shape-6 text, from the system ANSI code page.
std::wstring ToWide(const std::string& text)
{
    // An empty input returns an empty result before either conversion call, so the two-pass
    // conversion below always gets at least one byte.
    if (text.empty())
        return std::wstring();
    const int length = static_cast<int>(text.size());
    // The first pass passes a null buffer to ask only for the needed length in wide characters,
    // and the second pass fills a string of exactly that size; because the length is given
    // explicitly, no terminator is counted, so "abc" gives size 3.
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring converted(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, &converted[0], size);
    return converted;
}

// There is no bounds check here; ChooseShape's switch only asks for indices below params.size().
bool IsType(const std::vector<CParam>& params, size_t index, int type)
{
    return params[index].m_nType == type;
}

// The call shape of the arguments (1 to 7), 0 when none matches.
int ChooseShape(const std::vector<CParam>& params)
{
    // The shape is chosen by count first, then by each argument's type. One DWORD gives 2; DWORD
    // then String gives 5; DWORD, DWORD, String gives 3. No arguments always give 7, five give 6
    // whatever their types, and four or more than five give 0.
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
    // A String passes the address of its own narrow buffer, so params must outlive the call.
    if (param.m_nType == CParam::String)
        return reinterpret_cast<uintptr_t>(param.m_strText.c_str());
    return param.m_dwValue;
}

} // namespace

CDllCaller::CDllCaller(const wchar_t* dllPath)
{
    // A null path is handled as an empty one.
    const std::wstring path(dllPath != nullptr ? dllPath : L"");
    DllCall::LogRecord(3, "CDllCaller::CDllCaller", 11, nullptr);
    DllCall::LogRecord(4, "CDllCaller::CDllCaller", 12, (L"Dll path: " + path + L"\"\n").c_str(), false);

    // PathRemoveFileSpecW edits in place, so the path is copied into a writable, null-terminated
    // buffer; C:\pkg\a.dll leaves C:\pkg.
    std::vector<wchar_t> folder(path.begin(), path.end());
    folder.push_back(L'\0');
    PathRemoveFileSpecW(folder.data());
    // A failure to change the directory is only logged, and the load still goes ahead.
    const bool bChanged = SetCurrentDirectoryW(folder.data()) != FALSE;
    DllCall::LogRecord(4, "CDllCaller::CDllCaller", 15,
                       (L"Set current directory: " + std::wstring(folder.data()) + L"\" " + (bChanged ? L"OK" : L"Failed"))
                           .c_str());

    // CallEntryPoint tests m_hModule.IsValid() before it looks up any export.
    m_hModule.Reset(Common::Win32::LoadPackageDll(path.c_str()));
}

bool CDllCaller::CallEntryPoint(const std::string& entryPoint, const std::vector<Parser::CParam>& params)
{
    std::wstring name;
    // The name is widened byte by byte, only for the log; going through unsigned char keeps bytes
    // above 127 from sign-extending, so byte 0xE9 becomes U+00E9.
    for (char c : entryPoint)
        name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 25, (L"Try obtain entry point of '" + name + L"'").c_str());
    // The attempt is logged first, so a missing module, a missing export or an unmatched shape
    // each return false with the attempt already recorded.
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

    // The five slots start at zero, so slots beyond the argument count hold 0.
    uintptr_t args[5] = {0, 0, 0, 0, 0};
    // For shape 6 count is 5, so all five filled slots are passed.
    int count = static_cast<int>(params.size());
    // Shape 6: three numbers (a String counts 0) and two wide texts, which live
    // until the call has returned.
    std::wstring wide3, wide4;
    // Shape 6 reads m_dwValue of the first three parameters whatever their type, and passes the
    // fourth and fifth as converted wide copies.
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
    // CallGuarded leaves faultCode at 0 only when the export returned normally.
    DWORD result = static_cast<DWORD>(DllCall::CallGuarded(fn, args, count, faultCode));
    if (faultCode != 0) {
        std::wstring code(L"0x");
        // This writes eight hex digits from the top nibble down, leading zeros kept, so 0x1F gives
        // "0x0000001F".
        for (int shift = 28; shift >= 0; shift -= 4)
            code += L"0123456789ABCDEF"[(faultCode >> shift) & 0xF];
        DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 64, (L"Exception " + code + L" in the call").c_str());
        return false;
    }
    // Shape 7 counts as success whenever it returned without a fault, whatever it returned.
    if (shape == 7)
        result = 1;
    DllCall::LogRecord(4, "CDllCaller::CallEntryPoint", 67, (L"Setup return " + std::to_wstring(result)).c_str());
    // For every other shape, any nonzero result is success.
    return result != 0;
}
