// The trace printer that scripts/try.sh and the README's tracing notes use: each
// line as it comes, with its time, and the program's exit code at the end.
#include "tests/support/ProcessRunner.h"
#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the file holds so far, read beside its writer.
std::string SharedFileText(const std::wstring& path)
{
    // Read, write and delete sharing let this open succeed while tracecap still writes through its
    // inherited handle. OPEN_EXISTING makes a file that is not there yet give an empty string
    // instead of creating it.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    // Reads 4 KB at a time until ReadFile fails or returns zero bytes at the end of the file. A
    // last line that is only partly written is kept as it is.
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0)
        text.append(buffer, read);
    ::CloseHandle(file);
    // Dropping every carriage return lets callers search for "first line\n" and split on '\n',
    // whatever line ending tracecap writes.
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines += c;
    return lines;
}

// childprog is told the event name, the exit code 7 and two lines. The checks expect the first
// line while the event is still unset, the second only after it is set, and 7 passed on as
// tracecap's own exit code.
TEST(TraceCap, PrintsEachLineAsItComesWithItsTimeAndEndsWithTheExitCode)
{
    TestSupport::CTempFolder temp;
    const std::wstring out = temp / L"trace.txt";
    // The process id in the name keeps two runs of this test on one machine from sharing the
    // event.
    const std::wstring eventName = L"tracecap-go-" + std::to_wstring(::GetCurrentProcessId());
    // Manual reset and initially unset: once set, it stays set for the child however late it
    // waits.
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, go);

    // Inheritable, so the child's stdout and stderr can be this very file.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    std::wstring commandLine =
        TestSupport::JoinCommandLine(TestSupport::ModuleFolder() + L"tracecap.exe",
                                     {TestSupport::ModuleFolder() + L"childprog.exe", L"tell", eventName, L"7",
                                      L"first line", L"second line"});
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process = {};
    // bInheritHandles must be TRUE for the file handle in STARTUPINFO to reach the child.
    const BOOL started =
        ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(file);
    ASSERT_TRUE(started);
    ::CloseHandle(process.hThread);

    // The first line is there while the program still waits for the second.
    bool firstCame = false;
    // At most 600 polls of 100 ms, about a minute, for the first line.
    for (int i = 0; i < 600 && !firstCame; ++i) {
        firstCame = SharedFileText(out).find("first line\n") != std::string::npos;
        if (!firstCame)
            ::Sleep(100);
    }
    // This snapshot, and the child still running, show that the first line was written as it came
    // and not at exit.
    const std::string early = SharedFileText(out);
    const bool running = ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    ::Sleep(500);
    ::SetEvent(go);
    const bool ended = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    if (!ended)
        ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(go);

    // The checks come after the cleanup, so a failing ASSERT cannot leave the child or the handles
    // open.
    EXPECT_TRUE(firstCame) << "output so far: " << early;
    EXPECT_TRUE(running);
    EXPECT_EQ(std::string::npos, early.find("second line")) << early;
    ASSERT_TRUE(ended);
    EXPECT_EQ(7u, exitCode);

    // "<milliseconds> <text>" a line, then the exit code.
    const std::string text = SharedFileText(out);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(3u, all.size()) << text;
    unsigned long times[2] = {};
    const char* texts[2] = {"first line", "second line"};
    for (int i = 0; i < 2; ++i) {
        char* end = nullptr;
        // strtoul reads the leading milliseconds; an end pointer equal to the start means no
        // number was there.
        times[i] = std::strtoul(all[i].c_str(), &end, 10);
        ASSERT_NE(all[i].c_str(), end) << all[i];
        while (*end == ' ')
            ++end;
        EXPECT_EQ(texts[i], std::string(end)) << all[i];
    }
    // The first stamp comes before it is seen, and the event is set 500 ms later, so the gap is at
    // least 500 ms; 400 leaves room for timer resolution.
    EXPECT_GE(times[1], times[0] + 400) << text;
    EXPECT_EQ("exit code 7", all[2]);
}

} // namespace
