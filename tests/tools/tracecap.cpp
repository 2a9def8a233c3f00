// tracecap PROGRAM [ARGS...]: runs a program, prints every line it writes to the
// debugger output as it comes, after the milliseconds since the program started,
// ends with a line of the program's exit code and exits with that code.
#include "tests/support/ProcessRunner.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Joins the pieces of the output into lines: a line may come in several calls
// (the DLL-call log writes its line feed apart). Each line is printed with the
// time its first piece came.
class CLinePrinter
{
public:
    explicit CLinePrinter(DWORD start) : m_dwStart(start) {}

    void Add(const std::string& message)
    {
        for (char c : message) {
            if (m_strLine.empty() && !m_bPending) {
                m_dwLineAt = ::GetTickCount() - m_dwStart;
                m_bPending = true;
            }
            if (c == '\n')
                Flush();
            else if (c != '\r')
                m_strLine += c;
        }
        std::fflush(stdout);
    }

    void Flush()
    {
        if (m_bPending)
            std::printf("%7lu %s\n", static_cast<unsigned long>(m_dwLineAt), m_strLine.c_str());
        m_strLine.clear();
        m_bPending = false;
    }

private:
    DWORD m_dwStart;
    DWORD m_dwLineAt = 0;
    bool m_bPending = false;
    std::string m_strLine;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fputs("usage: tracecap PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    std::vector<std::wstring> arguments(argv + 2, argv + argc);
    CLinePrinter printer(::GetTickCount());
    TestSupport::SProcessOptions options;
    options.timeoutMs = 10 * 60 * 1000;
    options.onMessage = [&printer](const std::string& message) { printer.Add(message); };
    const TestSupport::SProcessRun run = TestSupport::RunProcess(argv[1], arguments, options);
    if (!run.started) {
        std::fprintf(stderr, "tracecap: cannot start %ls (error %lu, or another debug monitor is running)\n", argv[1],
                     GetLastError());
        return 2;
    }
    printer.Flush();
    if (!run.finished) {
        std::fflush(stdout);
        std::fputs("tracecap: the program did not end in time and was stopped\n", stderr);
        return 2;
    }
    std::printf("exit code %lu\n", static_cast<unsigned long>(run.exitCode));
    std::fflush(stdout);
    return static_cast<int>(run.exitCode);
}
