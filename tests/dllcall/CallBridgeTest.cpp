// callbridge.exe as setup starts it: the exit code is the run's result, the
// records go to its own debug log.
#include "tests/dllcall/ProbeLog.h"
#include "tests/support/Narrow.h"
#include "tests/support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TestSupport::Narrow;

// Path of the program under test, in the folder that ModuleFolder gives; every test starts it
// through Run, so callbridge.exe must be there.
std::wstring CallBridge()
{
    return TestSupport::ModuleFolder() + L"callbridge.exe";
}

// The probe DLL comes from the same folder; the calls it receives are read back through
// m_probe.Take() and compared as records such as "64 ProbeValue 7".
std::wstring ProbeDll()
{
    return TestSupport::ModuleFolder() + L"dllprobe.dll";
}

class CallBridgeTest : public ::testing::Test
{
protected:
    // Builds the argument list as the DLL path followed by the export name and its arguments. An
    // empty arguments list leaves the DLL path alone, which the last case uses to show that no
    // call is made.
    TestSupport::SProcessRun Run(const std::wstring& dll, const std::vector<std::wstring>& arguments)
    {
        std::vector<std::wstring> all{dll};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return TestSupport::RunProcess(CallBridge(), all);
    }

    // Take is read once after each run, so each case's records are compared on their own.
    TestSupport::CProbeLog m_probe;
};

TEST_F(CallBridgeTest, ExitCodeIsTheResultOfTheCall)
{
    // Each case holds the expected exit code and the one call record, or null when the run must
    // end before any call. Any nonzero result gives 1: "ProbeValue 7" exits with 1, not 7, while
    // "ProbeValue 0" makes the call and still exits with 0. The records begin with "64", so these
    // cases expect callbridge and the probe to run as 64-bit.
    const struct {
        std::vector<std::wstring> arguments;
        DWORD exitCode;
        const char* call;
    } cases[] = {
        {{L"ProbeText", L"'hello'"}, 1, "64 ProbeText 'hello'"},
        {{L"ProbeText", L"'zero'"}, 0, "64 ProbeText 'zero'"},
        {{L"ProbeValue", L"7"}, 1, "64 ProbeValue 7"},
        {{L"ProbeValue", L"0"}, 0, "64 ProbeValue 0"},
        {{L"ProbeValuesText", L"1", L"2", L"'z'"}, 1, "64 ProbeValuesText 1 2 'z'"},
        {{L"ProbeValues", L"3", L"4"}, 1, "64 ProbeValues 3 4"},
        {{L"ProbeValueText", L"9", L"'y'"}, 1, "64 ProbeValueText 9 'y'"},
        {{L"ProbeWide", L"1", L"2", L"3", L"'one'", L"'two'"}, 1, "64 ProbeWide 1 2 3 'one' 'two'"},
        {{L"ProbeNone"}, 1, "64 ProbeNone"},
        // Too many arguments, no export, an untyped argument: no call.
        {{L"ProbeValues", L"1", L"2", L"3", L"4"}, 0, nullptr},
        {{L"NoSuchExport"}, 0, nullptr},
        {{L"ProbeValue", L"x"}, 0, nullptr},
        {{}, 0, nullptr},
    };
    for (const auto& c : cases) {
        const TestSupport::SProcessRun run = Run(ProbeDll(), c.arguments);
        const std::string what = c.arguments.empty() ? std::string("(none)") : Narrow(c.arguments[0]);
        // ASSERT ends the whole test, since a run that did not start or finish has no exit code to
        // compare.
        ASSERT_TRUE(run.started && run.finished) << what;
        EXPECT_EQ(c.exitCode, run.exitCode) << what;
        const std::vector<std::string> calls = m_probe.Take();
        if (c.call == nullptr)
            EXPECT_TRUE(calls.empty()) << what;
        else
            EXPECT_EQ(std::vector<std::string>{c.call}, calls) << what;
    }
}

// A faulting export ends callbridge's run with 0, as any other failed call.
TEST_F(CallBridgeTest, ExportThatFaultsGivesZero)
{
    // The record shows the export was entered, which the exit code alone cannot tell apart from a
    // missing export.
    const TestSupport::SProcessRun run = Run(ProbeDll(), {L"ProbeFault", L"1"});
    ASSERT_TRUE(run.started && run.finished);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(std::vector<std::string>{"64 ProbeFault 1"}, m_probe.Take());
}

// A C++ exception that leaves the export gives 0, its cleanups run and the
// exception freed; so does one that ends in the DLL runtime's terminate, whose
// abort would end callbridge with exit code 3, which setup reads as success.
TEST_F(CallBridgeTest, ExportThatThrowsGivesZero)
{
    const struct {
        const wchar_t* how;
        std::vector<std::string> calls;
    } cases[] = {
        {L"1", {"64 ProbeThrow 1", "64 ProbeThrow unwound", "64 ProbeThrow freed"}},
        {L"2", {"64 ProbeThrow 2"}},
    };
    for (const auto& c : cases) {
        const TestSupport::SProcessRun run = Run(ProbeDll(), {L"ProbeThrow", c.how});
        ASSERT_TRUE(run.started && run.finished) << Narrow(c.how);
        EXPECT_EQ(0u, run.exitCode) << Narrow(c.how);
        EXPECT_EQ(c.calls, m_probe.Take()) << Narrow(c.how);
    }
}

TEST_F(CallBridgeTest, MissingDllGivesZero)
{
    // Nothing is created at this path, so the load fails; no call record is checked here.
    const TestSupport::SProcessRun run = Run(m_probe.Temp() / L"missing.dll", {L"ProbeNone"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
}

TEST_F(CallBridgeTest, QuotedDllPathWithASpace)
{
    // The space makes the path two tokens unless it reaches callbridge quoted. ProbeFolder's
    // record must name this folder.
    const std::wstring folder = m_probe.Temp() / L"with space";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // With TRUE the copy fails if the file exists; the folder is fresh, so it must succeed.
    ASSERT_TRUE(CopyFileW(ProbeDll().c_str(), (folder + L"\\dllprobe.dll").c_str(), TRUE));
    const TestSupport::SProcessRun run = Run(folder + L"\\dllprobe.dll", {L"ProbeFolder"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(std::vector<std::string>{"64 ProbeFolder " + Narrow(folder)}, m_probe.Take());
}

TEST_F(CallBridgeTest, ProgramRecordComesFirst)
{
    const TestSupport::SProcessRun run = Run(ProbeDll(), {L"ProbeValue", L"5"});
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> records = TestSupport::LogRecords(run.messages);
    // Twelve records: the eleven of the same call made in process, plus the program's own record
    // at the front.
    ASSERT_EQ(12u, records.size());
    EXPECT_EQ("[T] wWinMain(13)", records[0]);
    EXPECT_EQ("[T] CRunDLL::Run(15) - " + Narrow(ProbeDll()) + " ProbeValue 5", records[1]);
    EXPECT_EQ("[T] CDllCaller::CallEntryPoint(67) - Setup return 5", records[11]);
}

} // namespace
