// Uninstalls with the real setup.exe, each case in a prefix of its own: a quiet
// install first, then the registered uninstall command, or a setup that hands the
// job over to it. What the install left must be gone, or wait for the restart.
#include "tests/e2e/InstallFixture.h"
#include "tests/support/GuiDriver.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::CBackgroundRun;
using TestSupport::CGuiDriver;
using TestSupport::CTempFolder;
using TestSupport::SProcessRun;
using TestSupport::SWindowMatch;
using TestSupport::ToBytes;

namespace {

using TestSupport::HasLine;
using TestSupport::Joined;
using TestSupport::Narrow;

// The product code names the uninstall record and, in kUninstallFolder, the copy's .exe, .cfs and
// .cfg files and the restart marker, which has no extension.
const wchar_t kProduct[] = L"{5D2A8E63-1B7C-4F94-A0E2-6C3B9D8F1A47}";
// Checked under HKEY_LOCAL_MACHINE and deleted in SetUp, so no test starts with the product
// recorded as installed.
const std::wstring kUninstallKey = E2E::RecordKey(kProduct);
// Must match the UninstallPath in kDocument, because the checks look for the copy and its files
// here.
const wchar_t kUninstallFolder[] = L"C:\\e2e\\uninst";

// One file goes into %TargetDir% and one into its sub folder, plus a Shared group marked NoRemove.
// The uninstall script removes the files and the Product key, then the target folder in
// PostFinish. Both Config scripts write their value only under condition Extra, which the
// reconfigure test uses.
const std::string kDocument = E2E::InstallDocument(
    "  <InstallInfo ProductID=\"" + Narrow(kProduct) +
    "\" UninstallPath=\"C:\\e2e\\uninst\" DisplayName=\"E2E Product\" DisplayVersion=\"1.0\""
    " UpdateExt=\".e2eu\" UpdateAlias=\"E2E.Update\" CaptionUpdDsc=\"E2E update package\"/>\n" +
    E2E::SetupFiles("    <G DestPath=\"%TargetDir%\"><F FileName=\"\\files\\plain.txt\"/>"
                    "<F FileName=\"\\files\\data.bin\"/></G>\n"
                    "    <G DestPath=\"%TargetDir%\\sub\"><F FileName=\"\\files\\plain.txt\"/></G>\n"
                    "    <Shared DestPath=\"C:\\e2e\\shared\" NoRemove=\"true\"><F FileName=\"\\files\\plain.txt\"/></Shared>\n") +
    E2E::PreFinish("    <Files/>\n    <RegUninstaller/>\n"
                   "    <HKCU KeyName=\"Software\\E2E\\Product\" ValueName=\"Installed\" HexValue=\"0x1\"/>\n") +
    "  <Uninstall>\n"
    "    <PreFinish><Files Install=\"false\"/><HKCU KeyName=\"Software\\E2E\\Product\" Remove=\"true\"/></PreFinish>\n"
    "    <PostFinish><RemoveFolder FolderName=\"%TargetDir%\"/></PostFinish>\n"
    "  </Uninstall>\n"
    "  <Config>\n"
    "    <Remove><HKCU KeyName=\"Software\\E2E\\Product\" ValueName=\"Removed\" HexValue=\"0x1\" condition=\"Extra\"/></Remove>\n"
    "    <Add><HKCU KeyName=\"Software\\E2E\\Product\" ValueName=\"Added\" HexValue=\"0x1\" condition=\"Extra\"/></Add>\n"
    "  </Config>\n");

std::wstring UninstallFile(const wchar_t* extension)
{
    return std::wstring(kUninstallFolder) + L"\\" + kProduct + extension;
}

using E2E::PendingDeletions;

// Compares with the lowercased path, so this relies on PendingDeletions returning lowercase
// entries. It returns the first match, or -1 when the path is not queued.
int PendingIndex(const std::vector<std::wstring>& pending, const std::wstring& path)
{
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i] == E2E::Lower(path))
            return static_cast<int>(i);
    return -1;
}

// The names in a folder that are product codes.
std::vector<std::wstring> GuidNamesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        // A product code in braces is 38 characters. This matches the restart marker and the
        // renamed running copy, but not the product's .exe, .cfs and .cfg files, whose extensions
        // make their names longer.
        if (name.size() == 38 && name[0] == L'{' && name[37] == L'}')
            names.push_back(folder + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

class Uninstall : public ::testing::Test
{
protected:
    // Trace level 1 makes setup write the lines the tests check. Removing the install root and the
    // record keeps an earlier run's product from looking installed.
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
        E2E::DeleteRegTree(HKEY_LOCAL_MACHINE, kUninstallKey);
        // setup.exe with the install package beside it: "/x" names no package.
        m_strProgramFolder = m_temp / L"program";
        ASSERT_TRUE(CreateDirectoryW(m_strProgramFolder.c_str(), nullptr));
        m_strSetup = m_strProgramFolder + L"\\setup.exe";
        ASSERT_TRUE(CopyFileW(E2E::SetupExe().c_str(), m_strSetup.c_str(), FALSE));
        const std::wstring built = TestSupport::MakePackage(
            m_temp, {{L"setup.xml", ToBytes(kDocument)}, {L"files\\plain.txt", ToBytes("plain text")},
                     {L"files\\data.bin", TestSupport::Pattern(20000, 3)}},
            PackageTools::SBuildOptions(), L"product.cfs");
        m_strPackage = m_strProgramFolder + L"\\setup.cfs";
        // Replaces any earlier file, so the package always ends up named setup.cfs.
        ASSERT_TRUE(MoveFileExW(built.c_str(), m_strPackage.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    }

    // The package beside setup.exe becomes one of the document and the files.
    void UsePackage(const std::string& document, TestSupport::PackageFiles files)
    {
        // files is taken by value, so this overwrites any setup.xml the caller passed without
        // touching the caller's map.
        files[L"setup.xml"] = ToBytes(document);
        const std::wstring built =
            TestSupport::MakePackage(m_temp, files, PackageTools::SBuildOptions(), L"own.cfs");
        ASSERT_TRUE(MoveFileExW(built.c_str(), m_strPackage.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    }

    // The registered uninstall command, run quietly.
    SProcessRun RunRegisteredUninstall()
    {
        // The registered command's own arguments, plus /qn and /norestart so no window opens and
        // the machine does not restart.
        return TestSupport::RunProcess(UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    }

    void InstallQuietly()
    {
        // A failed ASSERT here leaves only this helper, which is why every caller checks
        // HasFatalFailure afterwards.
        const SProcessRun run = TestSupport::RunProcess(m_strSetup, {L"/i", m_strPackage, L"/qn", L"/norestart"});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(0u, run.exitCode);
        ASSERT_TRUE(E2E::FileExists(std::wstring(E2E::kTargetDir) + L"\\sub\\plain.txt"));
        ASSERT_TRUE(E2E::FileExists(UninstallFile(L".exe")));
        ASSERT_TRUE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        // .e2eu is the UpdateExt that kDocument registers.
        ASSERT_TRUE(E2E::RegKeyExists(HKEY_CLASSES_ROOT, L".e2eu"));
    }

    // Everything the install left is gone, or (the running copy, its folder) waits
    // for the restart, in an order that lets the folder go.
    void CheckRemoved()
    {
        const std::wstring target = E2E::kTargetDir;
        EXPECT_FALSE(E2E::FileExists(target + L"\\plain.txt"));
        EXPECT_FALSE(E2E::FileExists(target + L"\\sub\\plain.txt"));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(target.c_str())) << "install folder";
        // The Shared group is NoRemove, so its file must outlive the uninstall.
        EXPECT_TRUE(E2E::FileExists(L"C:\\e2e\\shared\\plain.txt")) << "a NoRemove group stays";

        EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(E2E::RegKeyExists(HKEY_CLASSES_ROOT, L".e2eu"));
        // E2E.Update is the document's UpdateAlias.
        EXPECT_FALSE(E2E::RegKeyExists(HKEY_CLASSES_ROOT, L"E2E.Update"));
        EXPECT_FALSE(E2E::RegKeyExists(HKEY_CURRENT_USER, L"Software\\E2E\\Product"));

        EXPECT_FALSE(E2E::FileExists(UninstallFile(L".exe")));
        EXPECT_FALSE(E2E::FileExists(UninstallFile(L".cfs")));
        EXPECT_FALSE(E2E::FileExists(UninstallFile(L".cfg")));
        // The marker would only exist if part of the uninstall had been left to a restart.
        EXPECT_FALSE(E2E::FileExists(std::wstring(kUninstallFolder) + L"\\" + kProduct)) << "no restart marker";
        const std::vector<std::wstring> left = GuidNamesIn(kUninstallFolder);
        // The copy that did the uninstall cannot delete itself while running, so exactly one
        // braced name must remain.
        ASSERT_EQ(1u, left.size()) << "the running copy under its new name";
        const std::vector<std::wstring> pending = PendingDeletions();
        const int copy = PendingIndex(pending, left[0]);
        // If the folder is not queued, folder is -1 and the EXPECT_GT fails too, because copy is
        // at least 0 when found.
        const int folder = PendingIndex(pending, kUninstallFolder);
        EXPECT_NE(-1, copy);
        EXPECT_GT(folder, copy) << "the folder goes after the copy";
    }

    CTempFolder m_temp;
    std::wstring m_strProgramFolder;
    std::wstring m_strSetup;
    std::wstring m_strPackage;
};

TEST_F(Uninstall, TheRegisteredCommandRemovesTheProduct)
{
    InstallQuietly();
    // InstallQuietly's ASSERTs end only that helper; this return stops the test there.
    if (HasFatalFailure())
        return;
    // The command as the list of installed programs would start it.
    const E2E::SRegValue command = E2E::ReadRegValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString");
    ASSERT_TRUE(command.found);
    EXPECT_TRUE(command.data == E2E::StringData(UninstallFile(L".exe") + L" /X" + kProduct));

    const SProcessRun run = TestSupport::RunProcess(
        UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: Install : CInstallManager::Uninstall >")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Clear application install info - successful")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Remove file: successful, '" + Narrow(UninstallFile(L".cfs")) + "'")) << Joined(lines);
    // Run as the copy, setup does the uninstall itself instead of starting the registered
    // uninstaller again.
    EXPECT_FALSE(HasLine(lines, "Setup: Starting the registered uninstaller: " + Narrow(UninstallFile(L".exe")) + " /X" +
                                Narrow(kProduct) + " /qn /norestart"))
        << "the copy is the registered uninstaller itself";
    CheckRemoved();
}

// An uninstall that leaves a file to the restart (another program holds it open):
// the passes of the file removal, the script's removal of the install folder with
// its content and the restart marker would each ask for some paths again. Each path
// waits once, and each folder after everything below it, so that the restart
// finds it empty and removes it.
TEST_F(Uninstall, EachPathWaitsForTheRestartOnceAndEachFolderAfterItsContent)
{
    InstallQuietly();
    if (HasFatalFailure())
        return;
    const std::wstring target = E2E::kTargetDir;
    const std::wstring held = target + L"\\plain.txt";
    // Keeps plain.txt open for as long as it lives, so the uninstall cannot delete that file now.
    E2E::CFileHolder holder(held);
    ASSERT_TRUE(holder.IsHolding());
    const SProcessRun run = RunRegisteredUninstall();
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_EQ(0u, run.exitCode) << Joined(lines);
    // The marker is the product code with no extension, in the uninstall folder.
    const std::wstring marker = std::wstring(kUninstallFolder) + L"\\" + kProduct;
    EXPECT_TRUE(E2E::FileExists(marker)) << "the restart marker";
    EXPECT_FALSE(E2E::FileExists(target + L"\\sub\\plain.txt"));

    const std::vector<std::wstring> pending = PendingDeletions();
    std::string listed;
    for (const std::wstring& path : pending)
        listed += "\n  " + Narrow(path);
    const std::vector<std::wstring> left = GuidNamesIn(kUninstallFolder);
    // The test expects two braced names here: the renamed running copy and the marker.
    ASSERT_EQ(2u, left.size()) << "the running copy under its new name, and the marker";
    // left[0] and left[1] cover both names, whatever order FindNextFileW returns them in.
    for (const std::wstring& path : {held, target, marker, std::wstring(kUninstallFolder), left[0], left[1]})
        EXPECT_NE(-1, PendingIndex(pending, path)) << Narrow(path) << listed;
    for (size_t i = 0; i < pending.size(); ++i) {
        for (size_t j = 0; j < pending.size(); ++j) {
            if (j == i)
                continue;
            // Every pair is compared both ways, so each duplicate is reported.
            EXPECT_NE(pending[i], pending[j]) << "asked for twice: " << Narrow(pending[i]) << listed;
            // A path below a folder goes before it.
            if (pending[j].compare(0, pending[i].size() + 1, pending[i] + L"\\") == 0) {
                EXPECT_LT(j, i) << Narrow(pending[j]) << " after its folder" << listed;
            }
        }
    }
}

// "/config" through the registered copy: the Add script runs for the listed
// component, the Remove script's node for it stays off, the components file keeps the
// choice and the list file is gone.
TEST_F(Uninstall, TheRegisteredCopyReconfiguresTheProduct)
{
    InstallQuietly();
    if (HasFatalFailure())
        return;
    // The list asks to add Extra and to remove nothing. The Add node should run, the Remove node
    // should not.
    const std::wstring list = m_temp / L"change.xml";
    TestSupport::WriteFileBytes(list, ToBytes("<C><AddComponents><item Name=\"Extra\" Value=\"true\"/></AddComponents>"
                                              "<RemoveComponents><item Name=\"Extra\" Value=\"false\"/></RemoveComponents></C>"));

    const SProcessRun run = TestSupport::RunProcess(UninstallFile(L".exe"), {L"/config", list, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
    EXPECT_TRUE(E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E\\Product", L"Added").found);
    EXPECT_FALSE(E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E\\Product", L"Removed").found);
    EXPECT_FALSE(E2E::FileExists(list)) << "the list file is deleted";
    const Bytes components = TestSupport::ReadFileBytes(UninstallFile(L".cfg"));
    std::string text;  // the saved file may be UTF-8 or UTF-16: drop the NULs
    for (unsigned char c : components)
        if (c != 0)
            text += static_cast<char>(c);
    // With the NULs gone, UTF-16 text of plain ASCII reads as the same bytes as UTF-8, so one
    // search works for both.
    EXPECT_NE(std::string::npos, text.find("\"Extra\"")) << text;
    // The product itself is untouched.
    EXPECT_TRUE(E2E::FileExists(std::wstring(E2E::kTargetDir) + L"\\sub\\plain.txt"));
    // Reconfiguring must not remove the product or its record.
    EXPECT_TRUE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// A folder the package names with "." and ".." is resolved before the install
// judges it: the product installs there, its record names the resolved folder, and
// its uninstall finds it.
TEST_F(Uninstall, AnInstallFolderWithDotsIsResolvedForTheInstallAndTheUninstall)
{
    std::string document = kDocument;
    const std::string named = "Value=\"C:\\e2e\\target\"";
    // Checked first so that replace is never called with npos.
    ASSERT_NE(std::string::npos, document.find(named));
    // C:\e2e\x\..\.\target resolves to C:\e2e\target, the same folder kDocument names.
    document.replace(document.find(named), named.size(), "Value=\"C:\\e2e\\x\\..\\.\\target\"");
    ASSERT_NO_FATAL_FAILURE(UsePackage(document, {{L"files\\plain.txt", ToBytes("plain text")},
                                                  {L"files\\data.bin", TestSupport::Pattern(20000, 3)}}));
    InstallQuietly();
    if (HasFatalFailure())
        return;
    // The record must hold the resolved folder, not the text with dots.
    EXPECT_TRUE(E2E::ReadRegValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation").data ==
                E2E::StringData(E2E::kTargetDir));
    // C:\e2e\x only appears in the name. Resolving the path must not create it.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\e2e\\x"));

    const SProcessRun run = RunRegisteredUninstall();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
    CheckRemoved();
}

// The system's own and shared folders a document application puts files into.
struct SSharedPlace
{
    // The macro written into DestPath.
    const char* variable;
    // The shell folder id used here to find the folder that the macro is expected to mean.
    int csidl;
    const wchar_t* name; // the product's file there
};

// Seven places, each with its own file name, so a file that lands in the wrong folder is not
// mistaken for the right one.
const SSharedPlace kSharedPlaces[] = {
    {"%FOLDERID_Fonts%", CSIDL_FONTS, L"e2e-font.ttf"},
    {"%FOLDERID_Templates%", CSIDL_TEMPLATES, L"e2e-template.dotx"},
    {"%FOLDERID_SystemX86%", CSIDL_SYSTEMX86, L"e2e-shared.dll"},
    {"%FOLDERID_PublicDesktop%", CSIDL_COMMON_DESKTOPDIRECTORY, L"e2e-desktop.txt"},
    {"%FOLDERID_Startup%", CSIDL_STARTUP, L"e2e-startup.txt"},
    {"%FOLDERID_CommonStartup%", CSIDL_COMMON_STARTUP, L"e2e-common-startup.txt"},
    {"%FOLDERID_ProgramData%", CSIDL_COMMON_APPDATA, L"e2e-data.dat"},
};

// Returns an empty string when the shell cannot give the folder; SHGFP_TYPE_CURRENT asks for its
// current location.
std::wstring ShellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that does not exist gives INVALID_FILE_ATTRIBUTES and counts as no folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A package that puts files straight into the fonts, templates and system folders,
// the common desktop, both Startup folders and the shared data folder installs,
// and its registered uninstall takes exactly those files: every folder stays, with
// what else it held, and nothing of theirs waits for the restart.
TEST_F(Uninstall, FilesInSystemAndSharedFoldersGoWithTheProductAndTheFoldersStay)
{
    std::string groups;
    TestSupport::PackageFiles files;
    std::vector<std::wstring> folders;
    // Each pass writes a neighbour into one folder, adds one group for that folder to the script,
    // and adds the group's file to the package.
    for (const SSharedPlace& place : kSharedPlaces) {
        const std::wstring folder = ShellFolder(place.csidl);
        ASSERT_FALSE(folder.empty()) << place.variable;
        folders.push_back(folder);
        // Someone else's file beside the product's.
        if (!IsFolder(folder)) {
            // A folder that does not exist yet is created, parents included, so the neighbour can
            // be written into it.
            ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr)) << Narrow(folder);
        }
        TestSupport::WriteFileBytes(folder + L"\\e2e-neighbour.txt", ToBytes("not the product's"));
        groups += std::string("    <G DestPath=\"") + place.variable + "\"><F FileName=\"\\files\\" +
                  Narrow(place.name) + "\"/></G>\n";
        files[std::wstring(L"files\\") + place.name] = ToBytes("payload of " + Narrow(place.name));
    }
    // The uninstall here only removes files: no registry nodes and no RemoveFolder, so the system
    // folders must stay by themselves.
    const std::string document = E2E::InstallDocument(
        "  <InstallInfo ProductID=\"" + Narrow(kProduct) +
        "\" UninstallPath=\"C:\\e2e\\uninst\" DisplayName=\"E2E Product\" DisplayVersion=\"1.0\"/>\n" +
        E2E::SetupFiles(groups) + E2E::PreFinish("    <Files/>\n    <RegUninstaller/>\n") +
        "  <Uninstall><PreFinish><Files Install=\"false\"/></PreFinish></Uninstall>\n");
    ASSERT_NO_FATAL_FAILURE(UsePackage(document, files));

    const SProcessRun install = TestSupport::RunProcess(m_strSetup, {L"/i", m_strPackage, L"/qn", L"/norestart"});
    ASSERT_TRUE(install.finished);
    const std::vector<std::string> installLines = install.TraceLines();
    ASSERT_EQ(0u, install.exitCode) << Joined(installLines);
    EXPECT_FALSE(TestSupport::HasLineStarting(installLines, "Setup: Installation failed")) << Joined(installLines);
    // folders and kSharedPlaces share their indices.
    for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(kSharedPlaces[i].variable);
        const std::wstring file = folders[i] + L"\\" + kSharedPlaces[i].name;
        EXPECT_TRUE(E2E::BytesOf(file) == ToBytes("payload of " + Narrow(kSharedPlaces[i].name))) << Narrow(file);
    }
    ASSERT_TRUE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));

    const SProcessRun run = RunRegisteredUninstall();
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_EQ(0u, run.exitCode) << Joined(lines);
    const std::vector<std::wstring> pending = PendingDeletions();
    for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(kSharedPlaces[i].variable);
        const std::wstring file = folders[i] + L"\\" + kSharedPlaces[i].name;
        // The trace must name each file as removed, not just leave it missing.
        EXPECT_TRUE(HasLine(lines, "Setup: File Removed: " + Narrow(file))) << Joined(lines);
        EXPECT_FALSE(E2E::FileExists(file));
        EXPECT_TRUE(IsFolder(folders[i]));
        EXPECT_TRUE(E2E::BytesOf(folders[i] + L"\\e2e-neighbour.txt") == ToBytes("not the product's"));
        // Neither the folder nor the file may be left to a restart, which would delete them later.
        EXPECT_EQ(-1, PendingIndex(pending, folders[i])) << "the folder is not left to the restart";
        EXPECT_EQ(-1, PendingIndex(pending, file));
    }
    EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// The names in the uninstall folder other than the product's three files: what a
// registration left under a temporary name.
std::vector<std::wstring> StrayFilesInUninstallFolder()
{
    std::vector<std::wstring> stray;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(kUninstallFolder) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return stray;
    do {
        // Compared in lowercase, since names in the folder may differ in case from kProduct.
        const std::wstring name = E2E::Lower(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        const std::wstring product = E2E::Lower(kProduct);
        // Any other name, such as a file left under a temporary name, counts as stray.
        if (name != product + L".exe" && name != product + L".cfs" && name != product + L".cfg")
            stray.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return stray;
}

// The registered copy installs the product again from a package ("{ID}.exe /i
// setup.cfs"): the copy it would write is itself, so there is nothing to copy,
// and the install ends well. The product stays removable.
TEST_F(Uninstall, TheRegisteredCopyInstallsTheProductAgain)
{
    InstallQuietly();
    if (HasFatalFailure())
        return;
    // Started from the registered copy, so the copy it would write over is the program that is
    // running.
    const SProcessRun run =
        TestSupport::RunProcess(UninstallFile(L".exe"), {L"/i", m_strPackage, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_FALSE(TestSupport::HasLineStarting(lines, "Setup: Installation failed")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: The uninstaller '" + Narrow(UninstallFile(L".exe")) +
                                   "' is this program: nothing to copy"))
        << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Save installed components info: 1")) << Joined(lines);
    // The copy is still byte for byte the setup.exe it was made from.
    EXPECT_TRUE(E2E::BytesOf(UninstallFile(L".exe")) == E2E::BytesOf(E2E::SetupExe()));
    // A copy written under a temporary name and never renamed would show up here.
    EXPECT_TRUE(StrayFilesInUninstallFolder().empty());

    const SProcessRun removal = TestSupport::RunProcess(
        UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(removal.finished);
    EXPECT_EQ(0u, removal.exitCode);
    CheckRemoved();
}

// A reinstall whose registration fails part-way (an image its package lacks) keeps
// the uninstaller of the first install: its package is the one written then, and
// the registered command still removes the product.
TEST_F(Uninstall, AFailedRegistrationLeavesTheEarlierUninstallerWorking)
{
    InstallQuietly();
    if (HasFatalFailure())
        return;
    // Kept so the test can show that the failed reinstall did not replace the package.
    const Bytes package = E2E::BytesOf(UninstallFile(L".cfs"));
    ASSERT_FALSE(package.empty());

    std::string broken = kDocument;
    // A logo whose image the package does not contain, inserted before the last </Interface>.
    broken.insert(broken.rfind("</Interface>"),
                  "  <Resources><Images><Logo Path=\"\\images\\missing.png\"/></Images></Resources>\n");
    const std::wstring built = TestSupport::MakePackage(
        m_temp, {{L"setup.xml", ToBytes(broken)}, {L"files\\plain.txt", ToBytes("plain text")},
                 {L"files\\data.bin", TestSupport::Pattern(20000, 3)}},
        PackageTools::SBuildOptions(), L"broken.cfs");
    const SProcessRun run = TestSupport::RunProcess(m_strSetup, {L"/i", built, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    // Exit code 0 even though the trace reports the install as failed; the checks below go by the
    // trace.
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: Register uninstaller")) << Joined(lines);
    EXPECT_TRUE(TestSupport::HasLineStarting(lines, "Setup: Installation failed")) << Joined(lines);
    EXPECT_TRUE(E2E::BytesOf(UninstallFile(L".cfs")) == package) << "the earlier uninstall package stays";
    EXPECT_TRUE(StrayFilesInUninstallFolder().empty());

    const SProcessRun removal = TestSupport::RunProcess(
        UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(removal.finished);
    EXPECT_EQ(0u, removal.exitCode);
    // The uninstall must load the package the first install wrote.
    EXPECT_FALSE(TestSupport::HasLineStarting(removal.TraceLines(), "Setup: Failed to load setup cfs"))
        << Joined(removal.TraceLines());
    CheckRemoved();
}

// The id of a running process started from the program of that name; 0 when none.
DWORD FindProcess(const std::wstring& exeName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    DWORD id = 0;
    // Stops at the first process with that name, ignoring case, and returns 0 when there is none
    // or the snapshot fails.
    for (BOOL more = Process32FirstW(snapshot, &entry); more && id == 0; more = Process32NextW(snapshot, &entry))
        if (E2E::Lower(entry.szExeFile) == E2E::Lower(exeName))
            id = entry.th32ProcessID;
    CloseHandle(snapshot);
    return id;
}

TEST_F(Uninstall, AnotherSetupHandsTheJobToTheRegisteredCopy)
{
    InstallQuietly();
    if (HasFatalFailure())
        return;
    // setup.exe beside the package, with lowercase /x: the trace expects it to start the
    // registered copy with the same switches.
    const SProcessRun run = TestSupport::RunProcess(m_strSetup, {std::wstring(L"/x") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: Starting the registered uninstaller: " + Narrow(UninstallFile(L".exe")) + " /x" +
                               Narrow(kProduct) + " /qn /norestart"))
        << Joined(lines);
    // The handing-over setup does not clear the install info itself.
    EXPECT_FALSE(HasLine(lines, "Setup: Clear application install info - successful")) << "this setup removes nothing";

    // The copy runs on alone; its end is awaited here.
    const DWORD copy = FindProcess(std::wstring(kProduct) + L".exe");
    // id 0 means the copy has already ended, so there is nothing to wait for.
    if (copy != 0) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, copy);
        ASSERT_NE(nullptr, process);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 60000));
        // 99 stays in code if GetExitCodeProcess fails, and then the check below fails.
        DWORD code = 99;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        EXPECT_EQ(0u, code);
    }
    // Up to about a minute each for the record to go and the copy to end before CheckRemoved.
    for (int i = 0; i < 600 && E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey); ++i)
        Sleep(100);
    for (int i = 0; i < 600 && FindProcess(std::wstring(kProduct) + L".exe") != 0; ++i)
        Sleep(100);
    CheckRemoved();
    // Only the registered copy is renamed and queued for deletion; the setup that started it
    // stays.
    EXPECT_TRUE(E2E::FileExists(m_strSetup)) << "the setup that handed over is no copy: it stays";
    EXPECT_TRUE(E2E::FileExists(m_strPackage));
}

TEST_F(Uninstall, AProductThatIsNotInstalledFailsWithoutHarm)
{
    // SetUp removed the record, so nothing is installed. Setup must still end with 0, say so in
    // its trace, and queue nothing for the restart.
    const SProcessRun run = TestSupport::RunProcess(m_strSetup, {std::wstring(L"/x") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(HasLine(lines, "Setup: No uninstaller registered for product " + Narrow(kProduct))) << Joined(lines);
    EXPECT_TRUE(E2E::FileExists(m_strSetup));
    // Queued deletions are global, so this expects none from this test or from earlier ones.
    EXPECT_TRUE(PendingDeletions().empty());
}


// The uninstall folder hangs on the install folder, which the user types on the
// destination page: the components chosen then must reach the uninstall, which
// runs only the nodes of the installed components.
TEST_F(Uninstall, TheComponentsOfAnInstallToATypedFolderDecideWhatTheUninstallRuns)
{
    // UninstallPath is %TargetDir%\Uninstall, so the uninstall folder moves with whatever folder
    // the user types.
    const std::string document =
        "<Interface>"
        "<SetupMacroses><TargetDir Pattern=\"%TargetDir%\" Value=\"C:\\e2e\\Default\"/>"
        "<TargetDataDir Pattern=\"%TargetDataDir%\" Value=\"C:\\e2e\\data\"/>"
        "<ProductName Pattern=\"%ProductName%\" Value=\"E2E Product\"/></SetupMacroses>"
        "<InstallInfo ProductID=\"" + Narrow(kProduct) + "\" UninstallPath=\"%TargetDir%\\Uninstall\""
        " DisplayName=\"E2E Product\" DisplayVersion=\"1.0\"/>"
        "<SetupFiles InstallSize=\"1\" InstallSize64=\"1\"><G DestPath=\"%TargetDir%\">"
        "<F FileName=\"\\files\\plain.txt\"/></G></SetupFiles>"
        "<Localize Caption=\"E2E Product Setup\">"
        "<Common><btnNext Caption=\"Next\"/><btnBack Caption=\"Back\"/><Cancel Caption=\"Cancel\"/></Common>"
        "<DlgDestination><btnBrowse Caption=\"Browse\"/></DlgDestination>"
        "<Messages><SetupFailed Caption=\"Setup failed.\"/><CancelInstall Caption=\"Stop?\"/></Messages>"
        "</Localize>"
        // Of the two components only Main is chosen.
        "<Install><PreFinish><SetCond condition=\"Main\" Value=\"true\"/><SetCond condition=\"Extra\" Value=\"false\"/>"
        "<Files/><RegUninstaller/></PreFinish></Install>"
        "<Uninstall><PreFinish><Files Install=\"false\"/>"
        "<HKCU KeyName=\"Software\\E2E\\Components\" ValueName=\"Main\" HexValue=\"0x1\" condition=\"Main\"/>"
        "<HKCU KeyName=\"Software\\E2E\\Components\" ValueName=\"Extra\" HexValue=\"0x1\" condition=\"Extra\"/>"
        "</PreFinish></Uninstall>"
        "</Interface>";
    const std::wstring built = TestSupport::MakePackage(
        m_temp, {{L"setup.xml", ToBytes(document)}, {L"files\\plain.txt", ToBytes("plain text")}},
        PackageTools::SBuildOptions(), L"typed.cfs");
    ASSERT_TRUE(MoveFileExW(built.c_str(), m_strPackage.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();

    // The space in the name is why the registered command is expected with quotes.
    const std::wstring typed = L"C:\\e2e\\Typed Folder";
    const std::wstring copy = typed + L"\\Uninstall\\" + kProduct + L".exe";
    TestSupport::SProcessOptions options;
    options.timeoutMs = 60000;
    std::vector<std::string> installLines;
    {
        // No /qn, so the dialogs appear and CGuiDriver fills in the destination page. The block
        // ends the background run before the checks that follow.
        CBackgroundRun install(m_strSetup, {L"/i", m_strPackage, L"/norestart"}, options);
        const DWORD processId = install.ProcessId();
        ASSERT_NE(0u, processId);
        CGuiDriver driver(processId, 30000);
        // The page SWindowMatch::Dialog(1003) matches; its control 1003 is expected to show the
        // default folder.
        HWND page = driver.WaitFor(SWindowMatch::Dialog(1003));
        ASSERT_NE(nullptr, page);
        EXPECT_EQ(L"C:\\e2e\\Default", driver.ControlText(page, 1003));
        EXPECT_TRUE(driver.Type(page, 1003, typed));
        EXPECT_TRUE(driver.Click(page, IDOK));
        const SProcessRun& run = install.Wait();
        ASSERT_TRUE(run.finished);
        // Copied out, because install and the SProcessRun it returned end with this block.
        installLines = run.TraceLines();
        ASSERT_EQ(0u, run.exitCode) << Joined(installLines);
    }
    EXPECT_TRUE(HasLine(installLines, "Setup: Save installed components info: 1")) << Joined(installLines);
    ASSERT_TRUE(E2E::FileExists(typed + L"\\plain.txt"));
    EXPECT_TRUE(E2E::FileExists(typed + L"\\Uninstall\\" + kProduct + L".cfg"));
    // The default folder must not be created alongside the typed one.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\e2e\\Default")) << "nothing at the default folder";

    // The command as the list of installed programs would start it.
    const E2E::SRegValue command = E2E::ReadRegValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString");
    ASSERT_TRUE(command.found);
    ASSERT_TRUE(command.data == E2E::StringData(L"\"" + copy + L"\" /X" + kProduct));
    const SProcessRun run =
        TestSupport::RunProcess(copy, {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"}, options);
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_EQ(0u, run.exitCode) << Joined(lines);
    // The uninstall reads the .cfg under the typed folder, where the choices made at install time
    // were saved.
    EXPECT_TRUE(HasLine(lines, "Setup: Components file: " + Narrow(typed) + "\\Uninstall\\" + Narrow(kProduct) + ".cfg"))
        << Joined(lines);
    EXPECT_TRUE(E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E\\Components", L"Main").found)
        << "the installed component's node ran";
    // Extra was off at install time, so its uninstall node is expected to stay off.
    EXPECT_FALSE(E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E\\Components", L"Extra").found)
        << "the component left out at the install was not uninstalled";
    EXPECT_FALSE(E2E::FileExists(typed + L"\\plain.txt"));
    EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

} // namespace
