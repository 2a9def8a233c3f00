// A child program for the tests of starting programs and of files in use:
//   childprog exit CODE                      ends with CODE
//   childprog sleep MS CODE                  sleeps, then ends with CODE
//   childprog hold PATH READY [GO MS LOG]    opens PATH shared to nobody, signals the
//                                            named event READY, then waits to be ended;
//                                            with GO it waits up to 120 s for the named
//                                            event GO instead, then ends as a service's
//                                            program does (below)
//   childprog service NAME MS LOG            runs as the service NAME; once stopped it
//                                            reports so, then ends as below
//   childprog post HWND COUNT DONE MS        posts COUNT messages WM_APP + 1 (wParam
//                                            0, 1, ...) to the window, then waits up to
//                                            MS for the named event DONE: 0 when it
//                                            came, 1 when not
//   childprog tell GO CODE FIRST SECOND      writes the line FIRST to the debugger
//                                            output, waits up to 60 s for the named
//                                            event GO, writes SECOND and its line feed
//                                            in two calls, then ends with CODE
// Ending as a service's program does: it saves its state for MS milliseconds, then
// appends the line "clean exit" to the file LOG and ends with 0.
// Numbers may be decimal or 0x-hexadecimal. A wrong command line ends with 99.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

const UINT kWrongCommandLine = 99;

unsigned long Number(const wchar_t* text)
{
    return std::wcstoul(text, nullptr, 0);
}

HANDLE OpenNamedEvent(const wchar_t* name)
{
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

UINT EndCleanly(DWORD savingMs, const wchar_t* log)
{
    Sleep(savingMs);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    const char line[] = "clean exit\r\n";
    DWORD written = 0;
    WriteFile(file, line, sizeof(line) - 1, &written, nullptr);
    CloseHandle(file);
    return 0;
}

// The service's state, shared by its main function and its control handler.
struct SService
{
    const wchar_t* name = nullptr;
    DWORD savingMs = 0;
    const wchar_t* log = nullptr;
    SERVICE_STATUS_HANDLE status = nullptr;
    HANDLE stop = nullptr;
} g_service;

void ReportService(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_service.status, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP)
        SetEvent(g_service.stop);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**)
{
    g_service.status = RegisterServiceCtrlHandlerExW(g_service.name, &ServiceControl, nullptr);
    if (g_service.status == nullptr)
        ExitProcess(5);
    ReportService(SERVICE_RUNNING);
    WaitForSingleObject(g_service.stop, INFINITE);
    // Stopped as far as the service manager knows: the dispatcher returns, and
    // the program still has its state to save.
    ReportService(SERVICE_STOPPED);
}

UINT Run(int count, wchar_t** args)
{
    if (count < 3)
        return kWrongCommandLine;
    const std::wstring command(args[1]);
    if (command == L"exit")
        return static_cast<UINT>(Number(args[2]));
    if (command == L"sleep" && count >= 4) {
        Sleep(Number(args[2]));
        return static_cast<UINT>(Number(args[3]));
    }
    if (command == L"hold" && count >= 4) {
        HANDLE file = CreateFileW(args[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 2;
        HANDLE ready = OpenNamedEvent(args[3]);
        if (ready == nullptr)
            return 3;
        SetEvent(ready);
        if (count < 7) {
            Sleep(120000);
            return 0;
        }
        HANDLE go = OpenNamedEvent(args[4]);
        if (go == nullptr)
            return 3;
        WaitForSingleObject(go, 120000);
        return EndCleanly(Number(args[5]), args[6]);
    }
    if (command == L"service" && count >= 5) {
        g_service.name = args[2];
        g_service.savingMs = Number(args[3]);
        g_service.log = args[4];
        g_service.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SERVICE_TABLE_ENTRYW table[] = {{args[2], &ServiceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table))
            return 6;
        return EndCleanly(g_service.savingMs, g_service.log);
    }
    if (command == L"post" && count >= 6) {
        HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(args[2])));
        const unsigned long messages = Number(args[3]);
        HANDLE done = OpenNamedEvent(args[4]);
        if (done == nullptr)
            return 3;
        for (unsigned long i = 0; i < messages; ++i)
            PostMessageW(window, WM_APP + 1, i, 0);
        return WaitForSingleObject(done, Number(args[5])) == WAIT_OBJECT_0 ? 0 : 1;
    }
    if (command == L"tell" && count >= 6) {
        OutputDebugStringW((std::wstring(args[4]) + L"\n").c_str());
        HANDLE go = OpenNamedEvent(args[2]);
        if (go != nullptr) {
            WaitForSingleObject(go, 60000);
            CloseHandle(go);
        }
        OutputDebugStringW(args[5]);
        OutputDebugStringW(L"\n");
        return static_cast<UINT>(Number(args[3]));
    }
    return kWrongCommandLine;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr)
        return kWrongCommandLine;
    const UINT code = Run(count, args);
    LocalFree(args);
    return static_cast<int>(code);
}
