// The roads a user takes less often, with the real setup.exe, each case in a prefix
// of its own: "/config" with a file that is no list, an install folder in the
// Windows folder without a page to judge it, and a quiet uninstall of an install
// that was shown.
#include "tests/e2e/InstallFixture.h"
#include "tests/support/GuiDriver.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::CBackgroundRun;
using TestSupport::CGuiDriver;
using TestSupport::CTempFolder;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

using TestSupport::HasLine;
using TestSupport::Joined;
using TestSupport::Narrow;

const wchar_t kProduct[] = L"{8C4F1E27-6A3B-4D95-B2E7-1F9A5C3D7E60}";
const std::wstring kUninstallKey = E2E::RecordKey(kProduct);
const wchar_t kUninstallFolder[] = L"C:\\e2e\\uninst";
const wchar_t kValuesKey[] = L"Software\\E2E\\Roads";

// A product whose uninstall and "Config" scripts each leave a value in HKCU for
// the nodes that ran.
const std::string kDocument = E2E::InstallDocument(
    "  <InstallInfo ProductID=\"" + Narrow(kProduct) +
    "\" UninstallPath=\"C:\\e2e\\uninst\" DisplayName=\"E2E Roads\" DisplayVersion=\"1.0\"/>\n" +
    E2E::SetupFiles("    <G DestPath=\"%TargetDir%\"><F FileName=\"\\files\\plain.txt\"/></G>\n") +
    E2E::PreFinish("    <Files/>\n    <RegUninstaller/>\n") +
    "  <Uninstall>\n"
    "    <PreFinish><Files Install=\"false\"/>\n"
    "      <HKCU KeyName=\"Software\\E2E\\Roads\" ValueName=\"Shown\" HexValue=\"0x1\" condition=\"UI\"/>\n"
    "      <HKCU KeyName=\"Software\\E2E\\Roads\" ValueName=\"Quiet\" HexValue=\"0x1\" condition=\"noUI\"/>\n"
    "    </PreFinish>\n"
    "    <PostFinish><RemoveFolder FolderName=\"%TargetDir%\"/></PostFinish>\n"
    "  </Uninstall>\n"
    "  <Config>\n"
    "    <Remove><HKCU KeyName=\"Software\\E2E\\Roads\" ValueName=\"Removed\" HexValue=\"0x1\" condition=\"Extra\"/></Remove>\n"
    "    <Add><HKCU KeyName=\"Software\\E2E\\Roads\" ValueName=\"Added\" HexValue=\"0x1\" condition=\"Extra\"/></Add>\n"
    "  </Config>\n");

std::wstring UninstallFile(const wchar_t* extension)
{
    return std::wstring(kUninstallFolder) + L"\\" + kProduct + extension;
}

bool ValueSet(const wchar_t* name)
{
    return E2E::ReadRegValue(HKEY_CURRENT_USER, kValuesKey, name).found;
}

class RoadEdges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
        E2E::DeleteRegTree(HKEY_LOCAL_MACHINE, kUninstallKey);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, kValuesKey);
        // setup.exe alone in its folder: no splash picture, no package beside it.
        m_strProgramFolder = m_temp / L"program";
        ASSERT_TRUE(CreateDirectoryW(m_strProgramFolder.c_str(), nullptr));
        m_strSetup = m_strProgramFolder + L"\\setup.exe";
        ASSERT_TRUE(CopyFileW(E2E::SetupExe().c_str(), m_strSetup.c_str(), FALSE));
    }

    void MakeProduct(const std::string& document)
    {
        m_strPackage = TestSupport::MakePackage(
            m_temp, {{L"setup.xml", ToBytes(document)}, {L"files\\plain.txt", ToBytes("plain text")}},
            PackageTools::SBuildOptions(), L"product.cfs");
        ASSERT_FALSE(m_strPackage.empty());
    }

    // Installs the product, quietly or shown (its document has no page, so a shown
    // install asks nothing).
    void Install(bool quiet)
    {
        MakeProduct(kDocument);
        if (HasFatalFailure())
            return;
        std::vector<std::wstring> arguments = {L"/i", m_strPackage, L"/norestart"};
        if (quiet)
            arguments.push_back(L"/qn");
        const SProcessRun run = TestSupport::RunProcess(m_strSetup, arguments);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
        ASSERT_TRUE(E2E::FileExists(std::wstring(E2E::kTargetDir) + L"\\plain.txt"));
        ASSERT_TRUE(E2E::FileExists(UninstallFile(L".exe")));
        ASSERT_TRUE(E2E::FileExists(UninstallFile(L".cfg")));
    }

    SProcessRun Reconfigure(const std::wstring& list)
    {
        return TestSupport::RunProcess(UninstallFile(L".exe"), {L"/config", list, L"/qn", L"/norestart"});
    }

    CTempFolder m_temp;
    std::wstring m_strProgramFolder;
    std::wstring m_strSetup;
    std::wstring m_strPackage;
};

// "/config" takes only a components list. Any other XML file, the product's own
// components file among them, is refused and kept; the product can still be
// reconfigured afterwards.
TEST_F(RoadEdges, ReconfigurationRefusesAFileThatIsNoListAndKeepsIt)
{
    Install(true);
    if (HasFatalFailure())
        return;
    const Bytes components = TestSupport::ReadFileBytes(UninstallFile(L".cfg"));

    const std::wstring notes = m_temp / L"notes.xml";
    const Bytes noteBytes = ToBytes("<notes><item Name=\"Extra\" Value=\"true\"/>Call the vendor.</notes>");
    TestSupport::WriteFileBytes(notes, noteBytes);
    SProcessRun run = Reconfigure(notes);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(2u, run.exitCode);
    std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: The file '" + Narrow(notes) + "' is not a components list")) << Joined(lines);
    EXPECT_TRUE(E2E::BytesOf(notes) == noteBytes) << "the user's file stays as it was";
    EXPECT_FALSE(ValueSet(L"Removed")) << "no Config script ran";
    EXPECT_FALSE(ValueSet(L"Added")) << "no Config script ran";

    run = Reconfigure(UninstallFile(L".cfg"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(2u, run.exitCode);
    lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: The list file '" + Narrow(UninstallFile(L".cfg")) + "' is the components file"))
        << Joined(lines);
    EXPECT_TRUE(E2E::BytesOf(UninstallFile(L".cfg")) == components) << "the components file stays as it was";
    EXPECT_FALSE(ValueSet(L"Removed"));
    EXPECT_FALSE(ValueSet(L"Added"));

    // A list still reconfigures the product.
    const std::wstring list = m_temp / L"change.xml";
    TestSupport::WriteFileBytes(list, ToBytes("<C><AddComponents><item Name=\"Extra\" Value=\"true\"/></AddComponents></C>"));
    run = Reconfigure(list);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
    EXPECT_TRUE(ValueSet(L"Added"));
    EXPECT_FALSE(E2E::FileExists(list)) << "a list that was answered goes";
    EXPECT_TRUE(E2E::FileExists(UninstallFile(L".cfg")));
}

// The components file of a shown install says UI; a quiet uninstall of it runs
// only the nodes meant for a quiet run.
TEST_F(RoadEdges, AQuietUninstallOfAShownInstallRunsTheQuietNodes)
{
    Install(false);
    if (HasFatalFailure())
        return;
    std::string saved;  // UTF-8 or UTF-16: the NULs dropped
    for (unsigned char c : E2E::BytesOf(UninstallFile(L".cfg")))
        if (c != 0)
            saved += static_cast<char>(c);
    EXPECT_NE(std::string::npos, saved.find("\"UI\"")) << saved;

    const SProcessRun run =
        TestSupport::RunProcess(UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
    EXPECT_FALSE(ValueSet(L"Shown")) << "a node meant for a shown run";
    EXPECT_TRUE(ValueSet(L"Quiet"));
    EXPECT_FALSE(E2E::FileExists(std::wstring(E2E::kTargetDir) + L"\\plain.txt"));
    EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// A package whose install folder lies in the Windows folder, with no destination
// page to refuse it: the install refuses it too, quiet or shown, before anything
// is written (the uninstall and the update would refuse the folder later).
TEST_F(RoadEdges, AnInstallFolderInTheWindowsFolderIsRefusedWithoutAPage)
{
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    const std::wstring folder = std::wstring(windows) + L"\\E2E Roads";
    struct SCase
    {
        const char* name;
        const char* pages;  // page elements under Localize
        bool quiet;
    };
    const SCase cases[] = {
        {"quiet, no destination page", "", true},
        {"quiet, a disabled destination page", "<DlgDestination Enable=\"false\"/>", true},
        {"shown, no destination page", "", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document =
            "<Interface>"
            "<SetupMacroses><TargetDir Pattern=\"%TargetDir%\" Value=\"%FOLDERID_Windows%\\E2E Roads\"/></SetupMacroses>"
            "<InstallInfo ProductID=\"" + Narrow(kProduct) + "\" UninstallPath=\"%TargetDir%\\Uninstall\""
            " DisplayName=\"E2E Roads\" DisplayVersion=\"1.0\"/>"
            "<SetupFiles><G DestPath=\"%TargetDir%\"><F FileName=\"\\files\\plain.txt\"/></G></SetupFiles>"
            "<Localize><Messages><SetupFailed Caption=\"Setup failed.\"/></Messages>" + std::string(c.pages) +
            "</Localize>"
            "<Install><PreFinish><Files/><RegUninstaller/>"
            "<HKCU KeyName=\"Software\\E2E\\Roads\" ValueName=\"Installed\" HexValue=\"0x1\"/>"
            "</PreFinish></Install>"
            "</Interface>";
        MakeProduct(document);
        ASSERT_FALSE(HasFatalFailure());

        std::vector<std::wstring> arguments = {L"/i", m_strPackage, L"/norestart"};
        if (c.quiet)
            arguments.push_back(L"/qn");
        SProcessRun run;
        bool answered = c.quiet;
        TestSupport::SWindowInfo seen;
        {
            CBackgroundRun install(m_strSetup, arguments);
            if (!c.quiet) {
                const DWORD processId = install.ProcessId();
                ASSERT_NE(0u, processId);
                CGuiDriver driver(processId, 30000);
                answered = driver.AnswerMessageBox(IDOK, &seen);
            }
            run = install.Wait();
        }
        ASSERT_TRUE(run.finished);
        const std::vector<std::string> lines = run.TraceLines();
        EXPECT_EQ(0u, run.exitCode) << Joined(lines);
        EXPECT_TRUE(HasLine(lines, "Setup: Install folder refused '" + Narrow(folder) + "': inside the Windows folder"))
            << Joined(lines);
        EXPECT_TRUE(answered) << "the failure is told when shown";
        if (!c.quiet) {
            EXPECT_NE(seen.childTexts.end(), std::find(seen.childTexts.begin(), seen.childTexts.end(), L"Setup failed."));
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str())) << "nothing written there";
        EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(ValueSet(L"Installed")) << "no script ran";
        EXPECT_TRUE(E2E::PendingDeletions().empty());
    }
}

} // namespace
