// A DLL with one export per call shape of the DLL-call library. Each export
// appends what it received to the file named by the environment variable
// DLLPROBE_LOG ("32 ProbeValue 7"), so that calls made in another process can be
// checked too, and returns a result the caller can steer.
#include <windows.h>

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace {

const char* Bits()
{
    return sizeof(void*) == 8 ? "64" : "32";
}

void Append(const std::string& line)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"DLLPROBE_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = std::string(Bits()) + " " + line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Utf8(const wchar_t* text)
{
    if (text == nullptr)
        return "(null)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &converted[0], size, nullptr, nullptr);
    converted.resize(static_cast<size_t>(size - 1));
    return converted;
}

std::string Text(const char* text)
{
    return text != nullptr ? "'" + std::string(text) + "'" : "(null)";
}

// Notes in the log that the frame that holds it was left, by a return or by the
// unwinding of an exception.
class CLeaveNote
{
public:
    explicit CLeaveNote(const char* what) : m_pWhat(what) {}
    ~CLeaveNote() { Append(std::string(m_pWhat) + " unwound"); }
    CLeaveNote(const CLeaveNote&) = delete;
    CLeaveNote& operator=(const CLeaveNote&) = delete;

private:
    const char* m_pWhat;
};

// The exception the probe throws: notes in the log when its runtime frees it.
class CProbeError : public std::runtime_error
{
public:
    CProbeError() : std::runtime_error("thrown by the probe") {}
    CProbeError(const CProbeError&) = default;
    CProbeError& operator=(const CProbeError&) = default;
    ~CProbeError() override { Append("ProbeThrow freed"); }
};

__attribute__((noinline)) void Throw()
{
    throw CProbeError();
}

// A function that promises not to throw and does: the runtime ends the process
// (std::terminate, then abort).
__attribute__((noinline)) void ThrowThroughNoexcept() noexcept
{
    Throw();
}

// Deeper than any stack: the recursion below ends only when the stack does.
volatile int g_nDepthLimit = 0x7FFFFFFF;

// Each call takes another kilobyte of stack until none is left.
__attribute__((noinline)) int Descend(int depth)
{
    if (depth >= g_nDepthLimit)
        return 0;
    volatile char frame[1024];
    frame[depth % sizeof(frame)] = static_cast<char>(depth);
    return Descend(depth + 1) + frame[0];
}

} // namespace

extern "C" {

// Shape 1; "zero" gives 0.
__declspec(dllexport) int WINAPI ProbeText(const char* text)
{
    Append("ProbeText " + Text(text));
    return text != nullptr && std::string(text) == "zero" ? 0 : 1;
}

// Shape 2; returns the value.
__declspec(dllexport) int WINAPI ProbeValue(DWORD value)
{
    Append("ProbeValue " + std::to_string(value));
    return static_cast<int>(value);
}

// Shape 3.
__declspec(dllexport) int WINAPI ProbeValuesText(DWORD first, DWORD second, const char* text)
{
    Append("ProbeValuesText " + std::to_string(first) + " " + std::to_string(second) + " " + Text(text));
    return 1;
}

// Shape 4; returns the sum.
__declspec(dllexport) int WINAPI ProbeValues(DWORD first, DWORD second)
{
    Append("ProbeValues " + std::to_string(first) + " " + std::to_string(second));
    return static_cast<int>(first + second);
}

// Shape 5.
__declspec(dllexport) int WINAPI ProbeValueText(DWORD value, const char* text)
{
    Append("ProbeValueText " + std::to_string(value) + " " + Text(text));
    return 1;
}

// Shape 6.
__declspec(dllexport) int WINAPI ProbeWide(DWORD first, DWORD second, DWORD third, const wchar_t* one,
                                           const wchar_t* two)
{
    Append("ProbeWide " + std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third) + " '" +
           Utf8(one) + "' '" + Utf8(two) + "'");
    return 1;
}

// Shape 7; its 0 is not taken as a failure.
__declspec(dllexport) int WINAPI ProbeNone()
{
    Append("ProbeNone");
    return 0;
}

// The entry point a RunDll node calls by default; returns the value.
__declspec(dllexport) int WINAPI Setup(DWORD value)
{
    Append("Setup " + std::to_string(value));
    return static_cast<int>(value);
}

// Writes the process's current directory.
__declspec(dllexport) int WINAPI ProbeFolder()
{
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    Append(std::string("ProbeFolder ") + folder);
    return 1;
}

// Faults in the way the value selects: 1 writes through a null pointer, 2 reads
// one, 3 divides by zero, 4 raises a non-continuable exception of another
// language's runtime. Any other value returns 1.
__declspec(dllexport) int WINAPI ProbeFault(DWORD how)
{
    Append("ProbeFault " + std::to_string(how));
    volatile int* volatile nowhere = nullptr;
    volatile int zero = 0;
    switch (how) {
    case 1:
        *nowhere = 1;
        break;
    case 2:
        return *nowhere;
    case 3:
        return 7 / zero;
    case 4:
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        break;
    default:
        break;
    }
    return 1;
}

// Throws a C++ exception of this DLL's own runtime out of the export (1), or
// through a function that may not throw, which ends in the runtime's terminate
// (2). The notes in the log say whether the export's frame was unwound and the
// exception freed. Any other value returns 1.
__declspec(dllexport) int WINAPI ProbeThrow(DWORD how)
{
    Append("ProbeThrow " + std::to_string(how));
    CLeaveNote note("ProbeThrow");
    if (how == 1)
        Throw();
    if (how == 2)
        ThrowThroughNoexcept();
    return 1;
}

// Writes where the C runtime reports its errors (an abort among them): 1 on the
// standard error output, 2 in a message box.
__declspec(dllexport) int WINAPI ProbeErrorMode()
{
    Append("ProbeErrorMode " + std::to_string(_set_error_mode(_REPORT_ERRMODE)));
    return 1;
}

// Recurses until the stack overflows.
__declspec(dllexport) int WINAPI ProbeOverflow()
{
    Append("ProbeOverflow");
    return Descend(0);
}

} // extern "C"
