// Quiet installs of the real setup.exe whose lock check closes a program the
// package names with its service, a real service of the case's own prefix.
#include "tests/e2e/InstallFixture.h"

#include "common/tools/ScopedHandle.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using TestSupport::HasLine;
using TestSupport::HasLineWith;
using TestSupport::Joined;
using TestSupport::Narrow;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

using CServiceHandle = Common::Tools::CUniqueHandle<SC_HANDLE, &::CloseServiceHandle>;

const wchar_t kServiceFolder[] = L"C:\\e2e\\service";

// A service whose program is a 64-bit copy of childprog (under WOW64 setup sees
// 64-bit programs through lockscout): once stopped it saves its state for
// 'savingMs', then writes "clean exit" to its log and ends. Deleted at the end.
class CSavingService
{
public:
    CSavingService(const std::wstring& name, DWORD savingMs)
        : m_strName(name), m_strProgram(std::wstring(kServiceFolder) + L"\\" + name + L".exe"),
          m_strLog(std::wstring(kServiceFolder) + L"\\" + name + L".log")
    {
        ::CreateDirectoryW(E2E::kInstallRoot, nullptr);
        ::CreateDirectoryW(kServiceFolder, nullptr);
        if (!::CopyFileW((std::wstring(COMPANION_BIN_DIR_W) + L"\\childprog.exe").c_str(), m_strProgram.c_str(),
                         FALSE)) {
            m_strFailure = "copying the program failed with " + std::to_string(::GetLastError());
            return;
        }
        m_manager.Reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        const std::wstring command = TestSupport::JoinCommandLine(
            m_strProgram, {L"service", name, std::to_wstring(savingMs), m_strLog});
        if (m_manager.IsValid())
            m_service.Reset(::CreateServiceW(m_manager.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                             command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!m_service.IsValid() || !::StartServiceW(m_service.Get(), 0, nullptr)) {
            m_strFailure = "creating or starting the service failed with " + std::to_string(::GetLastError());
            return;
        }
        for (int i = 0; i < 200; ++i) {
            SERVICE_STATUS_PROCESS status = {};
            DWORD needed = 0;
            if (::QueryServiceStatusEx(m_service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                       sizeof(status), &needed) &&
                status.dwCurrentState == SERVICE_RUNNING) {
                m_process.Reset(::OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
                if (!m_process.IsValid())
                    m_strFailure = "the service's program cannot be opened";
                return;
            }
            ::Sleep(100);
        }
        m_strFailure = "the service did not come up";
    }
    ~CSavingService()
    {
        if (m_process.IsValid() && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
            SERVICE_STATUS status = {};
            ::ControlService(m_service.Get(), SERVICE_CONTROL_STOP, &status);
            ::WaitForSingleObject(m_process.Get(), 10000);
        }
        if (m_service.IsValid())
            ::DeleteService(m_service.Get());
    }
    CSavingService(const CSavingService&) = delete;
    CSavingService& operator=(const CSavingService&) = delete;

    // Empty when the service runs.
    const std::string& Failure() const { return m_strFailure; }
    const std::wstring& Program() const { return m_strProgram; }
    const std::wstring& Log() const { return m_strLog; }
    bool Ended(DWORD timeoutMs) const { return ::WaitForSingleObject(m_process.Get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    std::wstring m_strName;
    std::wstring m_strProgram;
    std::wstring m_strLog;
    std::string m_strFailure;
    CServiceHandle m_manager;
    CServiceHandle m_service;
    Common::Tools::CScopedHandle m_process;
};

// The script's last node: the run got past every node before it.
const std::string kDone = "    <HKCU KeyName=\"Software\\E2E\" ValueName=\"Done\" HexValue=\"0x1\"/>\n";

class SilentKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\E2E");
    }

    // A quiet install whose lock check watches the service's program and may
    // close it by stopping its service.
    SProcessRun InstallClosing(const CSavingService& service, const std::wstring& name)
    {
        const std::string program = Narrow(service.Program());
        const std::string body = "  <SetupFiles/>\n"
                                 "  <BusyCheck><F FileName=\"" +
                                 program + "\"/></BusyCheck>\n" + "  <SilentKill><S Name=\"" + Narrow(name) +
                                 ".exe\" service=\"" + Narrow(name) + "\"/></SilentKill>\n" +
                                 E2E::PreFinish("    <LockCheck/>\n" + kDone);
        const std::wstring package = TestSupport::MakePackage(
            m_temp, {{L"setup.xml", ToBytes(E2E::InstallDocument(body))}}, PackageTools::SBuildOptions(),
            name + L".cfs");
        return E2E::RunSetup({L"/i", package, L"/qn", L"/norestart"});
    }

    TestSupport::CTempFolder m_temp;
};

// A service reports stopped before its program has saved its state and ended: the
// program is given the time to end by itself, and one that does not is ended.
TEST_F(SilentKill, AStoppedServicesProgramEndsByItselfOrIsEndedAfterAFewSeconds)
{
    const struct
    {
        const char* what;
        const wchar_t* name;
        DWORD savingMs;
        bool endsByItself;
    } cases[] = {
        {"the program saves its state for 700 ms", L"QvSaving", 700, true},
        {"the program would save for ten minutes", L"QvStaying", 600000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\E2E");
        const CSavingService service(c.name, c.savingMs);
        ASSERT_EQ("", service.Failure());
        const SProcessRun run = InstallClosing(service, c.name);
        ASSERT_TRUE(run.finished) << "setup did not end";
        EXPECT_EQ(0u, run.exitCode);
        const std::vector<std::string> lines = run.TraceLines();
        EXPECT_TRUE(E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E", L"Done").found) << Joined(lines);
        EXPECT_TRUE(HasLine(lines, "Setup: Service stopped: " + Narrow(c.name))) << Joined(lines);
        EXPECT_TRUE(service.Ended(10000)) << "the program that held the file is gone";
        const std::string terminate = "Setup: Terminate process: '" + Narrow(service.Program()) + "', successful";
        if (c.endsByItself) {
            EXPECT_EQ(ToBytes("clean exit\r\n"), E2E::BytesOf(service.Log())) << "it saved its state";
            EXPECT_FALSE(HasLineWith(lines, "Terminate process")) << Joined(lines);
        } else {
            EXPECT_FALSE(E2E::FileExists(service.Log()));
            EXPECT_TRUE(HasLine(lines, terminate)) << Joined(lines);
        }
    }
}

} // namespace
