// Tests of the uninstall road.
#include "tests/setup/EngineFixture.h"
#include "tests/support/NewerSystem.h"

#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "setup/engine/ExitCodes.h"
#include "tests/setup/RegistrySupport.h"
#include "tests/setup/RemovalSupport.h"
#include "tests/support/GuiDriver.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

using TestSupport::Bytes;
using TestSupport::ToBytes;
using TestSupport::TraceOf;
using TestSupport::WriteFileBytes;
using namespace RemovalTest;

namespace {

// Ends in a backslash so RecordKey can append a product id directly; the length arithmetic in the
// shared-keys test relies on that backslash.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// A product code other than this program's, for records whose uninstall is or is not handed over.
const wchar_t kOtherProduct[] = L"{9E2B7C14-5A3D-4F60-B8E1-2C7D9A4F6B30}";
// The document names these as UpdateExt and UpdateAlias; WriteAssociation creates keys for both,
// and the tests check they go with the record.
const wchar_t kExt[] = L".uninstroadtest";
const wchar_t kAlias[] = L"UninstRoadTest.Update";

// For a product "{X}" this gives the Uninstall key path followed by "{X}", used under
// HKEY_LOCAL_MACHINE.
std::wstring RecordKey(const std::wstring& product)
{
    return kUninstallKey + product;
}

// Opens for reading only and closes at once; any failure to open, not only a missing key, reports
// false.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// Removes the subtree, then the key; results are not checked, so a key already gone is no error,
// which TearDown relies on.
void DeleteTree(HKEY root, const std::wstring& path)
{
    ::RegDeleteTreeW(root, path.c_str());
    ::RegDeleteKeyW(root, path.c_str());
}

// A record with these string values and a subkey of its own.
void WriteRecord(const std::wstring& product, const std::map<std::wstring, std::wstring>& values)
{
    // Creating the Extra subkey first also creates the record key above it, so every record has a
    // subkey its removal must go through.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (RecordKey(product) + L"\\Extra").c_str(), 0, nullptr,
                                               0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ::RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, RecordKey(product).c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The size counts the terminator, in bytes: "ab" is stored as 3 characters, 6 bytes.
    for (const auto& value : values)
        ::RegSetValueExW(key, value.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second.c_str()),
                         static_cast<DWORD>((value.second.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

// The extension key and the alias's open command key are created empty; their existence is all the
// tests check.
void WriteAssociation()
{
    for (const std::wstring& key : {std::wstring(kExt), std::wstring(kAlias) + L"\\shell\\open\\command"}) {
        HKEY created = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &created, nullptr));
        ::RegCloseKey(created);
    }
}

// Pieces spliced into the document text Load builds; the defaults give a product whose scripts
// leave visible conditions.
struct SDocument
{
    std::wstring product;
    // Load writes "<SetupFiles " and then this text, so attributes go before the ">" and file
    // groups after it.
    std::string setupFiles = ">";  // attributes, ">" and groups of SetupFiles
    // preFinish and postFinish set conditions so a test can tell whether each script ran.
    std::string preFinish = "<SetCond condition='PreFinishRan'/>";
    std::string postFinish = "<SetCond condition='PostFinishRan'/>";
    std::string extra;       // more elements under the root (UninstallScript)
    std::string localize;    // more elements under Localize (pages)
    // Whether the UninstallApp message, the question asked before removal, is in the document.
    bool question = true;
};

class UninstallRoadTest : public TestSupport::CEngineTest
{
protected:
    // This program's base name becomes the product code of Product(), so a copy in the uninstall
    // folder named after it is this product's registered copy; %TestUninstallDir% points
    // UninstallPath at a folder where the marker and components file live.
    void SetUp() override
    {
        CEngineTest::SetUp();
        ASSERT_TRUE(m_pending.Succeeded());
        CString self = ::PathFindFileNameW(GetModulePath());
        RemovePathExtension(self);
        m_strSelf = self.Str();
        m_strUninst = m_temp / L"uninst";
        m_strTarget = m_temp / L"Program";
        ::CreateDirectoryW(m_strUninst.c_str(), nullptr);
        GetPathVariables().Define(L"%TestUninstallDir%", m_strUninst.c_str());
    }

    // Both records and both association keys are removed after every test, whatever the test left
    // behind.
    void TearDown() override
    {
        for (const std::wstring& product : {m_strSelf, std::wstring(kOtherProduct)})
            DeleteTree(HKEY_LOCAL_MACHINE, RecordKey(product));
        DeleteTree(HKEY_CLASSES_ROOT, kExt);
        DeleteTree(HKEY_CLASSES_ROOT, kAlias);
        CEngineTest::TearDown();
    }

    // The document of a product whose registered copy is this test program: its
    // base name is the product code.
    SDocument Product() const
    {
        SDocument d;
        d.product = m_strSelf;
        // The UninstallScript element gives the package's own target folder, which the tests show
        // wins over the record's InstallLocation.
        d.extra = "<UninstallScript TargetDir='" + N(m_strTarget) + "'/>";
        return d;
    }

    // Builds and loads the document, sets the command line for a quiet uninstall of d.product that
    // never restarts, and replaces three seams: system restart only counts calls, starting the
    // registered uninstaller only records its command, and the administrator check counts calls
    // and answers m_bAdmin.
    void Load(const SDocument& d)
    {
        std::string text = "<Interface><InstallInfo ProductID='" + N(d.product) +
                           "' UninstallPath='%TestUninstallDir%' DisplayName='Road Product' UpdateExt='" + N(kExt) +
                           "' UpdateAlias='" + N(kAlias) + "'/>"
                           "<SetupFiles " + d.setupFiles + "</SetupFiles><Localize><Messages>";
        if (d.question)
            text += "<UninstallApp Caption='Remove Road Product?'/>";
        text += "<UninstallFailed Caption='Uninstall failed.'/></Messages>" + d.localize + "</Localize>"
                "<Uninstall><PreFinish>" + d.preFinish + "</PreFinish><PostFinish>" + d.postFinish +
                "</PostFinish></Uninstall>" + d.extra + "</Interface>";
        ASSERT_TRUE(LoadDocument(text));
        g_CmdLine.m_strProductCode = d.product.c_str();
        g_CmdLine.m_nAction = CCmdLineHelper::ActionUninstall;
        g_CmdLine.m_bQuiet = true;
        g_CmdLine.m_nRestartMode = CCmdLineHelper::RestartNever;
        Manager().m_Seams.exitWindows = [this](UINT, DWORD) {
            ++m_nRestarts;
            return TRUE;
        };
        Manager().m_Seams.startUninstaller = [this](const wchar_t* command) { m_started.push_back(command); };
        Manager().m_Seams.isAdmin = [this] {
            ++m_nAdminChecks;
            return m_bAdmin;
        };
    }

    // UninstallString names a copy in the uninstall folder whose base name is the product code,
    // with /X and the code as its arguments.
    void WriteInstalledRecord(const std::wstring& location)
    {
        WriteRecord(m_strSelf, {{L"InstallLocation", location},
                                {L"UninstallString", m_strUninst + L"\\" + m_strSelf + L".exe /X" + m_strSelf}});
    }

    // A missing entry reads as false, like a stored false.
    bool Condition(const wchar_t* name) const
    {
        const auto& conditions = m_pManager->m_SetupOptions.m_Conditions;
        const auto found = conditions.find(name);
        return found != conditions.end() && found->second;
    }

    // The uninstall folder and the product code, with no extension.
    std::wstring Marker() const { return m_strUninst + L"\\" + m_strSelf; }

    // The defined value (an empty value leaves the text unexpanded).
    std::string TargetDir() const
    {
        // Looks up %TargetDir% in the variable table; "(undefined)" when it was never defined.
        const auto& table = GetPathVariables().Table();
        const auto found = table.find(L"%TargetDir%");
        return found == table.end() ? "(undefined)" : N(found->second.m_strValue.Str());
    }

    CPendingScope m_pending;
    std::wstring m_strSelf;
    std::wstring m_strUninst;
    std::wstring m_strTarget;
    // Commands given to the startUninstaller seam, in call order.
    std::vector<std::wstring> m_started;
    int m_nRestarts = 0;
    int m_nAdminChecks = 0;
    bool m_bAdmin = true;
};

// HandOverCommand keeps the registered program part, quotes included, drops its arguments and
// appends this run's: "C:\Un\{A}.exe /X{A}" with " /uninstall{A} /qn /norestart" gives
// "C:\Un\{A}.exe /uninstall{A} /qn /norestart". A program of MAX_PATH+5 characters yields an empty
// command.
TEST(HandOverTest, TheRegisteredProgramGetsThisRunsArguments)
{
    struct SCase
    {
        const wchar_t* registered;
        const wchar_t* arguments;
        const wchar_t* command;
    };
    const SCase cases[] = {
        {L"\"C:\\Program Data\\Un\\{A}.exe\" /X{A}", L" /x{A} /qn", L"\"C:\\Program Data\\Un\\{A}.exe\" /x{A} /qn"},
        {L"C:\\Un\\{A}.exe /X{A}", L" /uninstall{A} /qn /norestart", L"C:\\Un\\{A}.exe /uninstall{A} /qn /norestart"},
        {L"C:\\Un\\{A}.exe", L" /x{A}", L"C:\\Un\\{A}.exe /x{A}"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CString(c.command), HandOverCommand(c.registered, c.arguments)) << N(c.registered);
    // Too long for the platform's edit: no command rather than a cut one.
    EXPECT_EQ(CString(), HandOverCommand(CString(L'x', MAX_PATH + 5), L" /x{A}"));
}

// The file name without extension is compared with the product code without regard to case; the
// folder plays no part, and empty texts never match.
TEST(HandOverTest, TheRegisteredCopyIsKnownByItsNameInAnyCase)
{
    const wchar_t product[] = L"{6B1D2C4E-0F3A-4B5C-9D8E-7A6B5C4D3E21}";
    EXPECT_TRUE(IsRegisteredCopy(L"C:\\Un\\{6B1D2C4E-0F3A-4B5C-9D8E-7A6B5C4D3E21}.exe", product));
    EXPECT_TRUE(IsRegisteredCopy(L"C:\\Un\\{6b1d2c4e-0f3a-4b5c-9d8e-7a6b5c4d3e21}.EXE", product));
    EXPECT_TRUE(IsRegisteredCopy(L"C:\\Un\\{6B1D2C4E-0F3A-4B5C-9D8E-7A6B5C4D3E21}", product));
    EXPECT_FALSE(IsRegisteredCopy(L"C:\\Downloads\\setup.exe", product));
    EXPECT_FALSE(IsRegisteredCopy(L"C:\\Un\\{00000000-0000-0000-0000-000000000000}.exe", product));
    EXPECT_FALSE(IsRegisteredCopy(L"", L""));
}

// A run for another product finds that product's record and starts its uninstaller with this run's
// arguments, then returns without running the road.
TEST_F(UninstallRoadTest, AnotherSetupHandsTheJobOverAndEndsAtOnce)
{
    SDocument d = Product();
    d.product = kOtherProduct;
    Load(d);
    WriteRecord(kOtherProduct, {{L"UninstallString", L"\"C:\\Un Path\\x.exe\" /X" + std::wstring(kOtherProduct)},
                                {L"InstallLocation", m_strTarget}});
    // This run's arguments, not the record's "/X", end up in the started command.
    g_CmdLine.m_strCmdLine = L" /x" + CString(kOtherProduct) + L" /qn";
    EXPECT_EQ(SetupExitDone, Manager().Uninstall());
    ASSERT_EQ(1u, m_started.size());
    EXPECT_EQ(L"\"C:\\Un Path\\x.exe\" /x" + std::wstring(kOtherProduct) + L" /qn", m_started[0]);
    // Nothing of the road ran here.
    EXPECT_EQ(0, m_nAdminChecks);
    // No administrator check and no PreFinish script: the road never started, and the record stays
    // for the started uninstaller to remove.
    EXPECT_FALSE(Condition(L"PreFinishRan"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(kOtherProduct)));
}

// A record may name this program under a name that is not the product code (a
// copy named otherwise, or this setup itself): handing over would start this
// program again, which would hand over again, for ever. The road runs here.
TEST_F(UninstallRoadTest, ARecordThatNamesThisProgramByAnyNameRunsTheRoadHere)
{
    // Spellings of this program's own path; letter case, forward slashes and the short name must
    // all be recognized as this program.
    const std::wstring self = GetModulePath().Str();
    std::wstring upper = self;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    std::wstring slashed = self;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    wchar_t shortName[MAX_PATH] = {};
    // GetShortPathNameW returns 0 on failure; the short-name case needs one to exist.
    ASSERT_NE(0u, ::GetShortPathNameW(self.c_str(), shortName, MAX_PATH));
    const std::wstring product(kOtherProduct);
    const struct {
        const char* name;
        std::wstring command;
    } cases[] = {
        {"as it is", self + L" /X" + product},
        {"quoted", L"\"" + self + L"\" /X" + product},
        {"in other letter case", upper + L" /X" + product},
        {"with forward slashes", slashed + L" /X" + product},
        {"by its short name", std::wstring(shortName) + L" /X" + product},
        {"without arguments", self},
    };
    for (const auto& c : cases) {
        SDocument d = Product();
        d.product = kOtherProduct;
        Load(d);
        WriteRecord(kOtherProduct, {{L"UninstallString", c.command}, {L"InstallLocation", m_strTarget}});
        g_CmdLine.m_strCmdLine = L" /x" + CString(kOtherProduct) + L" /qn";
        // Each spelling must end Done without starting anything, trace that this program is the
        // registered uninstaller, run the road and remove the other product's record.
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()) << c.name; });
        EXPECT_TRUE(m_started.empty()) << c.name << ": " << Joined(lines);
        EXPECT_TRUE(HasLineStarting(lines, "This program is the registered uninstaller: ")) << c.name << ": "
                                                                                              << Joined(lines);
        EXPECT_TRUE(Condition(L"PreFinishRan")) << c.name;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(kOtherProduct))) << c.name;
        // Cleared for the next case; the record is deleted again in case the road left it.
        m_started.clear();
        DeleteTree(HKEY_LOCAL_MACHINE, RecordKey(kOtherProduct));
    }
}

// Another program in this program's folder is another program; a name without a
// folder is looked for by the system, first in this program's folder: no hand-over.
TEST_F(UninstallRoadTest, OnlyAFullPathOfAnotherProgramIsHandedOver)
{
    CString folder = GetModulePath();
    ASSERT_TRUE(RemovePathFileSpec(folder));
    const std::wstring product(kOtherProduct);
    // A different program in this program's folder, named by its full path: it is handed over.
    const std::wstring sibling = std::wstring(folder.Str()) + L"\\other.exe";
    // This program's file name with no folder; the system would look in this folder first.
    const std::wstring bare = std::wstring(::PathFindFileNameW(GetModulePath())) + L" /X" + product;
    const struct {
        const char* name;
        std::wstring command;
        bool handedOver;
    } cases[] = {
        {"a sibling", sibling + L" /X" + product, true},
        {"this program's name alone", bare, false},
        {"a relative path", L"..\\x.exe /X" + product, false},
    };
    for (const auto& c : cases) {
        SDocument d = Product();
        d.product = kOtherProduct;
        Load(d);
        WriteRecord(kOtherProduct, {{L"UninstallString", c.command}, {L"InstallLocation", m_strTarget}});
        g_CmdLine.m_strCmdLine = L" /x" + CString(kOtherProduct);
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()) << c.name; });
        // A handed-over case starts exactly one command; the others start none and trace a line
        // starting "Registered uninstaller '".
        EXPECT_EQ(c.handedOver ? 1u : 0u, m_started.size()) << c.name << ": " << Joined(lines);
        EXPECT_EQ(!c.handedOver, HasLineStarting(lines, "Registered uninstaller '")) << c.name << ": " << Joined(lines);
        // In no case does the road run here or the record go: a refused hand-over does not fall
        // back to the road.
        EXPECT_FALSE(Condition(L"PreFinishRan")) << c.name;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(kOtherProduct))) << c.name;
        m_started.clear();
    }
}

// RegisteredProgram removes the arguments and the surrounding quotes; IsSameProgram ignores case
// but needs full paths, so bare names, even equal ones, and empty texts are never the same
// program.
TEST(HandOverTest, TheRegisteredProgramIsTheCommandWithoutArgumentsAndQuotes)
{
    EXPECT_EQ(CString(L"C:\\Un Path\\x.exe"), RegisteredProgram(L"\"C:\\Un Path\\x.exe\" /X{A}"));
    EXPECT_EQ(CString(L"C:\\Un\\x.exe"), RegisteredProgram(L"C:\\Un\\x.exe /X{A}"));
    EXPECT_EQ(CString(L"C:\\Un\\x.exe"), RegisteredProgram(L"C:\\Un\\x.exe"));
    EXPECT_EQ(CString(), RegisteredProgram(L""));
    EXPECT_TRUE(IsSameProgram(L"C:\\Un\\X.EXE", L"c:\\un\\x.exe"));
    EXPECT_FALSE(IsSameProgram(L"C:\\Un\\x.exe", L"C:\\Un\\y.exe"));
    EXPECT_FALSE(IsSameProgram(L"x.exe", L"x.exe"));
    EXPECT_FALSE(IsSameProgram(L"", L""));
}

// With no record for the other product there is nothing to hand over: the run traces the missing
// record and a failure code, still returns SetupExitDone and starts nothing.
TEST_F(UninstallRoadTest, AProductWithoutRecordFailsTheHandOver)
{
    SDocument d = Product();
    d.product = kOtherProduct;
    Load(d);
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()); });
    EXPECT_TRUE(HasLine(lines, "No uninstaller registered for product " + N(kOtherProduct))) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Installation failed: 0x80004005")) << Joined(lines);
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ(0, m_nAdminChecks);
}

TEST_F(UninstallRoadTest, TheRegisteredCopyRemovesTheProduct)
{
    SDocument d = Product();
    // Two files in a group whose DestPath is %TargetDir%; both are written under m_strTarget
    // beforehand.
    d.setupFiles = "><G DestPath='%TargetDir%'><F FileName='\\app.exe'/><F FileName='\\lib.dll'/></G>";
    // With Install='false' the Files node takes the listed files away, and the folder goes too, as
    // the check below shows.
    d.preFinish = "<Files Install='false'/><SetCond condition='PreFinishRan'/>";
    WriteFileBytes(m_strTarget + L"\\app.exe", ToBytes("app"));
    WriteFileBytes(m_strTarget + L"\\lib.dll", ToBytes("lib"));
    // The components chosen at the install decide which nodes run.
    WriteFileBytes(m_strUninst + L"\\" + m_strSelf + L".cfg",
                   ToBytes("<Components><item Name='Chosen' Value='true'/><item Name='Dropped' Value='false'/>"
                           "</Components>"));
    // The second SetCond is gated by condition 'Dropped', which the stored components set false,
    // so Dropped stays false.
    d.postFinish = "<SetCond condition='PostFinishRan'/><SetCond condition='Dropped' Value='true'/>";
    Load(d);
    // The record names another folder, so the TargetDir check shows which of the two is used.
    WriteInstalledRecord(L"C:\\elsewhere");
    WriteAssociation();

    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()); });
    EXPECT_TRUE(HasLine(lines, "Install : CInstallManager::Uninstall >")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Clear application install info - successful")) << Joined(lines);
    EXPECT_TRUE(m_started.empty());
    // Exactly one administrator check for the whole road.
    EXPECT_EQ(1, m_nAdminChecks);
    // The uninstall package's folder wins over the record's.
    EXPECT_EQ(N(m_strTarget), TargetDir());
    // The target folder is gone altogether, not only its two files.
    EXPECT_FALSE(Exists(m_strTarget));
    EXPECT_TRUE(Condition(L"PreFinishRan"));
    EXPECT_TRUE(Condition(L"PostFinishRan"));
    EXPECT_TRUE(Condition(L"Chosen")) << "the stored components were loaded";
    EXPECT_FALSE(Condition(L"Dropped")) << "a stored false keeps its node from running";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExt));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAlias));
    // Nothing waits for a restart: no marker, no restart.
    EXPECT_FALSE(Exists(Marker()));
    // Nothing was queued for the restart, and no restart was asked for.
    EXPECT_TRUE(PendingDeletions().empty());
    EXPECT_EQ(0, m_nRestarts);
}

// A missing or unparsable components file is traced with its path; the uninstall still runs both
// scripts and removes the record.
TEST_F(UninstallRoadTest, AComponentsFileThatDoesNotReadIsTracedAndTheRoadGoesOn)
{
    const std::wstring components = m_strUninst + L"\\" + m_strSelf + L".cfg";
    const struct {
        const char* name;
        const char* content; // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"not XML", "<Components><item Name='Chosen'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(components.c_str());
        if (c.content != nullptr)
            WriteFileBytes(components, ToBytes(c.content));
        Load(Product());
        WriteInstalledRecord(m_strTarget);
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()); });
        EXPECT_TRUE(HasLine(lines, "Components file could not be read: " + N(components))) << Joined(lines);
        EXPECT_TRUE(Condition(L"PreFinishRan"));
        EXPECT_TRUE(Condition(L"PostFinishRan"));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    }
    ::DeleteFileW(components.c_str());
}

// With ForcedDelayCopy the file is left for the restart; the uninstall writes an empty marker in
// the uninstall folder, queues it after the file, and asks for a restart only when the mode is not
// RestartNever.
TEST_F(UninstallRoadTest, DelayedFilesLeaveTheMarkerAndTheNextInstallWaitsForTheRestart)
{
    for (int mode : {CCmdLineHelper::RestartNever, CCmdLineHelper::RestartDefault}) {
        SCOPED_TRACE(mode);
        SDocument d = Product();
        d.setupFiles = "ForcedDelayCopy='true'><G DestPath='%TargetDir%'><F FileName='app.exe'/></G>";
        d.preFinish = "<Files Install='false'/>";
        WriteFileBytes(m_strTarget + L"\\app.exe", ToBytes("app"));
        Load(d);
        g_CmdLine.m_nRestartMode = mode;
        WriteInstalledRecord(m_strTarget);
        m_nRestarts = 0;
        EXPECT_EQ(SetupExitDone, Manager().Uninstall());
        EXPECT_TRUE(Exists(m_strTarget + L"\\app.exe"));
        ASSERT_TRUE(Exists(Marker()));
        EXPECT_TRUE(TestSupport::ReadFileBytes(Marker()).empty());
        // The marker's pending index is higher than the file's, so it stays until the file has
        // gone at the restart.
        EXPECT_GT(PendingIndex(Marker()), PendingIndex(m_strTarget + L"\\app.exe")) << "the marker goes at the restart";
        EXPECT_EQ(mode == CCmdLineHelper::RestartNever ? 0 : 1, m_nRestarts);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    }

    // The same product's install package now waits for the restart.
    SDocument install = Product();
    // Without UninstallScript the same product's document serves as its install package; Install
    // stops because the marker says a restart is due.
    install.extra.clear();
    Load(install);
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitStopped, Manager().Install()); });
    EXPECT_TRUE(HasLine(lines, "Reboot required before install: yes")) << Joined(lines);
}

// The marker is written and queued for deletion when files need a restart or the run is in delayed
// mode, in each of the four combinations; writing it never sets m_bNeedRestartByFiles.
TEST_F(UninstallRoadTest, TheMarkerIsWrittenOnlyWhenFilesWaitForTheRestart)
{
    struct SCase
    {
        bool byFiles;
        bool delayed;
    };
    for (const SCase& c : {SCase{false, false}, SCase{true, false}, SCase{false, true}, SCase{true, true}}) {
        SCOPED_TRACE(std::to_string(c.byFiles) + std::to_string(c.delayed));
        Load(Product());
        Manager().m_bNeedRestartByFiles = c.byFiles;
        Manager().m_bDelayedMode = c.delayed;
        const auto lines = TraceOf([&] { Manager().AddRebootRequiredMarker(); });
        const bool expected = c.byFiles || c.delayed;
        EXPECT_EQ(expected, Exists(Marker()));
        EXPECT_EQ(expected, IsPending(Marker()));
        EXPECT_EQ(expected, HasLine(lines, "Delay remove: '" + N(Marker()) + "'")) << Joined(lines);
        EXPECT_EQ(c.byFiles, Manager().m_bNeedRestartByFiles) << "the marker asks for no restart of its own";
        ::DeleteFileW(Marker().c_str());
    }

    // A folder that is gone: reported, not made.
    Load(Product());
    // With the uninstall folder removed, AddRebootRequiredMarker traces a failure and does not
    // create the folder.
    Manager().m_bDelayedMode = true;
    ::RemoveDirectoryW(m_strUninst.c_str());
    const auto lines = TraceOf([&] { Manager().AddRebootRequiredMarker(); });
    EXPECT_TRUE(HasLine(lines, "AddRebootRequiredMarker - failed")) << Joined(lines);
    EXPECT_FALSE(Exists(m_strUninst));
}

// A single file the uninstall leaves to the restart holds the next install back
// until then, as files of a removed folder do: otherwise the restart would delete
// the file that install puts in its place.
TEST_F(UninstallRoadTest, AFileRemovedAtTheRestartLeavesTheMarker)
{
    // A file under the target folder kept in use by a held handle.
    const std::wstring busy = m_strTarget + L"\\busy.dll";
    WriteFileBytes(busy, ToBytes("busy"));
    SDocument d = Product();
    // The PreFinish script removes only this file; while it is held the removal is queued for the
    // restart.
    d.preFinish = "<RemoveFile FileName='" + N(busy) + "'/>";
    Load(d);
    WriteInstalledRecord(m_strTarget);
    {
        // The handle is held only for the Uninstall call and closes at the end of the block.
        CHeldFile held(busy);
        ASSERT_TRUE(held.IsHeld());
        EXPECT_EQ(SetupExitDone, Manager().Uninstall());
    }
    // A queued single file sets m_bNeedRestartByFiles, and that leaves the marker.
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    ASSERT_TRUE(Exists(Marker()));
    EXPECT_NE(-1, PendingIndex(busy));
    EXPECT_GT(PendingIndex(Marker()), PendingIndex(busy)) << "the marker goes after the file";

    SDocument install = Product();
    install.extra.clear();
    Load(install);
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitStopped, Manager().Install()); });
    EXPECT_TRUE(HasLine(lines, "Reboot required before install: yes")) << Joined(lines);
    ::DeleteFileW(Marker().c_str());
}

// "UI" tells the scripts whether this run is shown. The components file keeps the
// value of the install that saved it, which says nothing about this run.
TEST_F(UninstallRoadTest, UITellsWhetherThisRunIsShownWhateverTheComponentsFileSaved)
{
    // The components file in the uninstall folder, which the uninstall reads.
    const std::wstring components = m_strUninst + L"\\" + m_strSelf + L".cfg";
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "shown");
        // Saved by an install that ran the other way.
        WriteFileBytes(components, ToBytes(std::string("<Components><item Name='UI' Value='") +
                                           (quiet ? "true" : "false") + "'/></Components>"));
        SDocument d = Product();
        d.question = false;                          // nothing to answer when shown
        d.localize = "<DlgFinish Enable='false'/>";  // nor a last page to click
        // Node Shown runs under condition UI and node Quiet under noUI; each sets a condition
        // showing it ran.
        d.preFinish = "<Call condition='UI' Node='Shown'/><Call condition='noUI' Node='Quiet'/>";
        d.extra += "<Shown><SetCond condition='ShownRan'/></Shown><Quiet><SetCond condition='QuietRan'/></Quiet>";
        Load(d);
        // This run's quiet setting is the opposite of what the file saved, so a UI taken from the
        // file would pick the wrong node.
        g_CmdLine.m_bQuiet = quiet;
        WriteInstalledRecord(m_strTarget);
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()); });
        EXPECT_EQ(!quiet, Condition(L"ShownRan")) << Joined(lines);
        EXPECT_EQ(quiet, Condition(L"QuietRan")) << Joined(lines);
        // UI ends as this run's value, not the saved one.
        EXPECT_EQ(!quiet, Condition(L"UI"));
    }
    ::DeleteFileW(components.c_str());
}

// An uninstall folder that the current drive or a drive's current folder would
// complete gets no marker: the next install would not look for it there.
TEST_F(UninstallRoadTest, AMarkerFolderThatIsNotAFullPathGetsNoMarker)
{
    // Both spellings name the uninstall folder once the drive's root is current.
    const std::wstring drive = m_strUninst.substr(0, 2);
    // The current folder is saved here and set back after the loop, since the test changes it.
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(::SetCurrentDirectoryW((drive + L"\\").c_str()));
    for (const std::wstring& folder : {m_strUninst.substr(2), drive + m_strUninst.substr(3)}) {
        SCOPED_TRACE(N(folder));
        ASSERT_TRUE(GetPathVariables().Define(L"%TestUninstallDir%", folder.c_str()));
        Load(Product());
        Manager().m_bDelayedMode = true;
        const auto lines = TraceOf([&] { Manager().AddRebootRequiredMarker(); });
        // Each spelling fails with a trace line, and no marker is written or queued.
        EXPECT_TRUE(HasLine(lines, "AddRebootRequiredMarker - failed")) << Joined(lines);
        EXPECT_FALSE(Exists(Marker()));
        EXPECT_FALSE(IsPending(Marker()));
    }
    ::SetCurrentDirectoryW(before);
}

// Only IDNO keeps the product: Yes goes on to remove it, and a document without the UninstallApp
// question asks nothing and removes it too.
TEST_F(UninstallRoadTest, OnlyANoToTheQuestionKeepsTheProduct)
{
    struct SCase
    {
        const char* name;
        bool question;
        int answer; // 0: no box is expected
        int exitCode;
        bool removed;
    };
    const SCase cases[] = {
        {"No", true, IDNO, SetupExitStopped, false},
        {"Yes", true, IDYES, SetupExitDone, true},
        // A package without the question has nothing to ask: the uninstall goes on.
        {"no question in the package", false, 0, SetupExitDone, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SDocument d = Product();
        d.question = c.question;
        d.localize = "<DlgFinish Enable='false'/>"; // the road's last page would wait for a click
        Load(d);
        WriteInstalledRecord(m_strTarget);
        // The question is shown only when the run is not quiet.
        g_CmdLine.m_bQuiet = false;
        TestSupport::SWindowInfo seen;
        bool answered = false;
        // Plays the user: waits for a message box of this process and presses the case's answer,
        // keeping the box's child texts in seen; with no answer expected it ends at once.
        std::thread user([&] {
            if (c.answer == 0)
                return;
            TestSupport::CGuiDriver driver(::GetCurrentProcessId(), 20000);
            answered = driver.AnswerMessageBox(c.answer, &seen);
        });
        int code = -1;
        const auto lines = TraceOf([&] { code = Manager().Uninstall(); });
        user.join();
        // A box was answered exactly in the cases that expect one, and it carried the question's
        // caption.
        EXPECT_EQ(c.answer != 0, answered);
        EXPECT_EQ(c.exitCode, code) << Joined(lines);
        EXPECT_EQ(c.answer != 0, std::find(seen.childTexts.begin(), seen.childTexts.end(), L"Remove Road Product?") !=
                                     seen.childTexts.end());
        EXPECT_EQ(c.removed, Condition(L"PreFinishRan"));
        EXPECT_EQ(c.removed, !KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
        // A "no" is traced with a line starting "Uninstall declined".
        EXPECT_EQ(!c.removed, HasLineStarting(lines, "Uninstall declined")) << Joined(lines);
    }
}

// A run without administrator rights is refused and a Break in PreFinish stops the road; either
// way neither script's condition is set and the record stays.
TEST_F(UninstallRoadTest, RefusalsAndStopsLeaveTheProductInstalled)
{
    struct SCase
    {
        const char* name;
        bool admin;
        std::string preFinish;
        int exitCode;
    };
    const SCase cases[] = {
        {"not an administrator", false, "<SetCond condition='PreFinishRan'/>", SetupExitRefused},
        {"Break in the script", true, "<Break/><SetCond condition='PreFinishRan'/>", SetupExitStopped},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SDocument d = Product();
        d.preFinish = c.preFinish;
        Load(d);
        WriteInstalledRecord(m_strTarget);
        // m_bAdmin is what the isAdmin seam answers.
        m_bAdmin = c.admin;
        EXPECT_EQ(c.exitCode, Manager().Uninstall());
        EXPECT_FALSE(Condition(L"PreFinishRan"));
        EXPECT_FALSE(Condition(L"PostFinishRan"));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    }
}

// ResolveUninstallTargetDir takes the UninstallScript's TargetDir when present, else the record's
// InstallLocation; no folder, a drive root, the Windows folder and a relative path all fail with
// %TargetDir% left empty.
TEST_F(UninstallRoadTest, TheInstallFolderComesFromThePackageOrTheRecord)
{
    const std::wstring windows = [] {
        wchar_t path[MAX_PATH] = {};
        ::GetWindowsDirectoryW(path, MAX_PATH);
        return std::wstring(path);
    }();
    const std::wstring fromRecord = m_temp / L"Recorded";
    struct SCase
    {
        const char* name;
        std::string script;    // the UninstallScript element, if any
        std::wstring location; // the record's InstallLocation; empty: none
        bool ok;
        std::wstring dir;
    };
    const SCase cases[] = {
        {"package", "<UninstallScript TargetDir='" + N(m_strTarget) + "'/>", fromRecord, true, m_strTarget},
        {"no element", "", fromRecord, true, fromRecord},
        {"no attribute", "<UninstallScript/>", fromRecord, true, fromRecord},
        {"neither", "<UninstallScript/>", L"", false, L""},
        {"record names a root", "", L"C:\\", false, L""},
        {"record names the Windows folder", "", windows, false, L""},
        {"relative", "<UninstallScript TargetDir='..\\Program'/>", L"", false, L""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SDocument d = Product();
        d.extra = c.script;
        Load(d);
        if (!c.location.empty())
            WriteInstalledRecord(c.location);
        // Preset so each case shows the value it ends with rather than a leftover; failing cases
        // expect it emptied.
        GetPathVariables().Define(L"%TargetDir%", L"C:\\before");
        std::vector<std::string> lines;
        lines = TraceOf([&] { EXPECT_EQ(c.ok, Manager().ResolveUninstallTargetDir()); });
        EXPECT_EQ(N(c.dir), TargetDir());
        // The "no target directory" line appears exactly when the document has no UninstallScript,
        // even when the record supplies the folder.
        EXPECT_EQ(c.script.empty(), HasLine(lines, "No target directory specified in uninstall script")) << Joined(lines);
        EXPECT_EQ(!c.ok, HasLine(lines, "Can't locate directory where product is installed.")) << Joined(lines);
        // Deleted between cases so the next starts with no record unless it writes one.
        DeleteTree(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf));
    }

    // The road stops before any script.
    SDocument d = Product();
    // No attribute and no record: Uninstall still returns Done but runs no script.
    d.extra = "<UninstallScript/>";
    Load(d);
    EXPECT_EQ(SetupExitDone, Manager().Uninstall());
    EXPECT_FALSE(Condition(L"PreFinishRan"));
}

// The first call removes the record and the association and sets m_bUninstallerRegistered; a
// second call in the same run does nothing and traces nothing, even with a new record present.
TEST_F(UninstallRoadTest, ClearInstallInfoRemovesTheRecordOnce)
{
    Load(Product());
    WriteInstalledRecord(m_strTarget);
    WriteAssociation();
    auto lines = TraceOf([&] { EXPECT_TRUE(Manager().ClearInstallInfo()); });
    EXPECT_TRUE(HasLine(lines, "Clear application install info - successful")) << Joined(lines);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExt));
    EXPECT_TRUE(Manager().m_bUninstallerRegistered);

    // The second call of the run does nothing, even for a record written meanwhile.
    WriteInstalledRecord(m_strTarget);
    lines = TraceOf([&] { EXPECT_TRUE(Manager().ClearInstallInfo()); });
    EXPECT_TRUE(lines.empty()) << Joined(lines);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));

    // A record without an install folder is none of this product's.
    Load(Product());
    // Reloading the document starts over; the record written next has no InstallLocation.
    DeleteTree(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf));
    WriteRecord(m_strSelf, {{L"DisplayName", L"Road Product"}});
    lines = TraceOf([&] { EXPECT_TRUE(Manager().ClearInstallInfo()); });
    EXPECT_TRUE(lines.empty()) << Joined(lines);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    // Such a record is left alone and does not set m_bUninstallerRegistered.
    EXPECT_FALSE(Manager().m_bUninstallerRegistered);

    // A product id that is no key name never reaches the Uninstall key.
    SDocument d = Product();
    // Appended to the Uninstall key path, "a\b" would name a key below another key;
    // ClearInstallInfo refuses it with a trace and still returns true.
    d.product = L"a\\b";
    Load(d);
    lines = TraceOf([&] { EXPECT_TRUE(Manager().ClearInstallInfo()); });
    EXPECT_TRUE(HasLine(lines, "Product ID 'a\\b' names no uninstall record")) << Joined(lines);
}

TEST_F(UninstallRoadTest, ClearInstallInfoLeavesTheSharedKeysAndTellsAStopPartWay)
{
    // std::size counts the terminator, so size - 2 drops it and the trailing backslash, leaving
    // the Uninstall key's own path.
    const std::wstring uninstall(kUninstallKey, std::size(kUninstallKey) - 2);
    const std::wstring other = RecordKey(kOtherProduct);
    // Product ids that would name the Uninstall key itself or a key above or
    // beside a record.
    for (const wchar_t* product : {L"", L" ", L"\\", L"\\\\", L"..\\Run", L"{9E2B7C14}\\..\\.."}) {
        // Each id, appended to the Uninstall key path, would name that key, a key above it or a
        // sibling; none may be removed.
        SDocument d = Product();
        d.product = product;
        Load(d);
        // The machine root of this process is a scratch key while the record is
        // cleared: a refusal that failed would only reach a copy of the Uninstall key.
        TestSupport::CRootOverride machine(HKEY_LOCAL_MACHINE, L"Software\\QuorvantTests\\MachineScratch");
        ASSERT_TRUE(machine.Active()) << "HKEY_LOCAL_MACHINE could not be pointed at the scratch key";
        // The Uninstall key and another product's record both get an InstallLocation, so each
        // would pass as a record if reached.
        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, uninstall, L"InstallLocation",
                                                   TestSupport::OwnRegistryView(), m_strTarget));
        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, other, L"InstallLocation",
                                                   TestSupport::OwnRegistryView(), m_strTarget));
        const auto lines = TraceOf([&] { EXPECT_TRUE(Manager().ClearInstallInfo()); });
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, other)) << N(product) << "\n" << Joined(lines);
        // No "Clear application install info" line at all: the id is refused before any removal,
        // and the flag stays false.
        EXPECT_FALSE(HasLineStarting(lines, "Clear application install info")) << N(product) << "\n" << Joined(lines);
        EXPECT_FALSE(Manager().m_bUninstallerRegistered);
    }

    // A record whose removal stops part-way says so, and the run counts it as failed.
    Load(Product());
    WriteAssociation();
    TestSupport::CRootOverride machine(HKEY_LOCAL_MACHINE, L"Software\\QuorvantTests\\MachineScratch");
    ASSERT_TRUE(machine.Active()) << "HKEY_LOCAL_MACHINE could not be pointed at the scratch key";
    // "0first" comes before "a" and goes; the link below "a" stops the removal.
    TestSupport::CTreeStoppedByLink record(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf), {L"\\0first", L"\\a"});
    // CTreeStoppedByLink builds the record with subkeys "0first" and "a", with a link below "a"
    // that stops the tree removal.
    ASSERT_TRUE(record.Usable()) << "the registry link that stops the removal could not be made";
    ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf), L"InstallLocation",
                                               TestSupport::OwnRegistryView(), m_strTarget));
    // The part-way removal makes ClearInstallInfo return false and traces the key with its error.
    const auto lines = TraceOf([&] { EXPECT_FALSE(Manager().ClearInstallInfo()); });
    EXPECT_TRUE(HasLineStarting(lines, "Removal of 'HKLM\\" + N(RecordKey(m_strSelf)) + "' stopped part-way (error "))
        << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Clear application install info - failed")) << Joined(lines);
    // Removal got as far as "0first" and stopped at "a".
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf) + L"\\0first"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf) + L"\\a"));
    EXPECT_FALSE(Manager().m_bUninstallerRegistered);
    // The association goes only with the record.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kExt));
}

// The ClearUninstall node, run from a script of its own, removes the record and, with
// ForcedDelayCopy set, writes the marker and queues it for deletion.
TEST_F(UninstallRoadTest, TheClearUninstallNodeRunsItsThreeSteps)
{
    WriteInstalledRecord(m_strTarget);
    ASSERT_TRUE(LoadDocument("<Interface><InstallInfo ProductID='" + N(m_strSelf) +
                             "' UninstallPath='%TestUninstallDir%'/><SetupFiles ForcedDelayCopy='1'/>"
                             "<S><ClearUninstall/></S></Interface>"));
    g_CmdLine.m_bQuiet = true;
    // Runs only the script under the S element, not the uninstall road.
    Manager().RunScriptAt(L"//Interface/S");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf)));
    EXPECT_TRUE(Exists(Marker()));
    EXPECT_TRUE(IsPending(Marker()));
}

} // namespace

// The components file is read from beside the copy the record names, quoted or not, and without a
// record from beside this program; a decoy in the uninstall folder must not be read.
TEST_F(UninstallRoadTest, TheComponentsComeFromBesideTheRegisteredCopy)
{
    // The start-up folder holds another product state: it must not be read.
    const Bytes decoy = ToBytes("<Components><item Name='LocatedChosen' Value='false'/>"
                                "<item Name='LocatedDecoy' Value='true'/></Components>");
    const Bytes stored = ToBytes("<Components><item Name='LocatedChosen' Value='true'/></Components>");
    // This program's path with ".cfg" in place of its extension: where the file goes when this
    // program is the copy.
    CString beside = GetModulePath();
    ASSERT_TRUE(RenamePathExtension(beside, L".cfg"));
    struct SCase
    {
        const char* name;
        std::wstring folder;     // where the copy lives; empty: this program is the copy
        bool quoted;
    };
    const SCase cases[] = {
        {"the copy the record names", m_temp / L"Moved", false},
        {"a quoted copy with a blank in its folder", m_temp / L"Moved Here", true},
        {"no record: this program", L"", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Product());
        // The decoy sits in the uninstall folder, where the earlier tests keep the components
        // file; reading it would set LocatedDecoy.
        WriteFileBytes(m_strUninst + L"\\" + m_strSelf + L".cfg", decoy);
        std::wstring components = beside.Str();
        if (!c.folder.empty()) {
            std::wstring copy = c.folder + L"\\" + m_strSelf + L".exe";
            components = c.folder + L"\\" + m_strSelf + L".cfg";
            // The record names the copy, in quotes when its folder holds a blank.
            WriteRecord(m_strSelf, {{L"UninstallString", (c.quoted ? L"\"" + copy + L"\"" : copy) + L" /X" + m_strSelf}});
        }
        WriteFileBytes(components, stored);
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Uninstall()); });
        ::DeleteFileW(beside);
        // The trace names the file actually read.
        EXPECT_TRUE(HasLine(lines, "Components file: " + N(components))) << Joined(lines);
        EXPECT_TRUE(Condition(L"LocatedChosen")) << Joined(lines);
        EXPECT_FALSE(Condition(L"LocatedDecoy"));
        // Deleted so the no-record case finds none.
        DeleteTree(HKEY_LOCAL_MACHINE, RecordKey(m_strSelf));
    }
}
