// Quiet installs of the real setup.exe whose paths test the rules every path goes
// by, each case in a prefix of its own: the shared data folder's access list, paths
// of very many components, a shortcut target full of "." and destinations with "..",
// and a link planted in the shared data folder.
#include "tests/e2e/InstallFixture.h"

#include "tests/support/AccessList.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

using TestSupport::AccessListText;
using TestSupport::CTempFolder;
using TestSupport::HasLine;
using TestSupport::HasLineStarting;
using TestSupport::Joined;
using TestSupport::Narrow;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

std::wstring KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}


// Whether the access list in text form lets Everyone write, inherited by what is
// below (Wine makes the list up from the Unix mode: full control shows as the
// rights the mode can hold).
bool EveryoneMayWrite(const std::wstring& list)
{
    const std::wstring start = L"(A;OICI;";
    const size_t everyone = list.find(L";;;WD)");
    const size_t ace = list.rfind(start, everyone);
    if (everyone == std::wstring::npos || ace == std::wstring::npos)
        return false;
    const std::wstring mask = list.substr(ace + start.size(), everyone - ace - start.size());
    if (mask == L"FA" || mask == L"GA")
        return true;
    const unsigned long rights = std::wcstoul(mask.c_str(), nullptr, 16);
    return (rights & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE;
}

// The target a shell link holds; empty when it cannot be read.
std::wstring LinkTarget(const std::wstring& link)
{
    std::wstring target;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return target;
    IShellLinkW* shellLink = nullptr;
    IPersistFile* file = nullptr;
    wchar_t text[1024] = {};
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&shellLink))) &&
        SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shellLink->GetPath(text, 1024, nullptr, SLGP_RAWPATH)))
        target = text;
    if (file != nullptr)
        file->Release();
    if (shellLink != nullptr)
        shellLink->Release();
    ::CoUninitialize();
    return target;
}

// A package of its own for every run.
std::wstring MakePackage(CTempFolder& temp, const TestSupport::PackageFiles& files)
{
    static int count = 0;
    return TestSupport::MakePackage(temp, files, PackageTools::SBuildOptions(),
                                    L"paths" + std::to_wstring(++count) + L".cfs");
}

// The script's last node: the run got past every node before it.
const std::string kDone = "    <HKCU KeyName=\"Software\\E2E\" ValueName=\"Done\" HexValue=\"0x1\"/>\n";

class PathRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\E2E");
    }

    SProcessRun Install(const std::string& body, const TestSupport::PackageFiles& files = {},
                        DWORD timeoutMs = 60000)
    {
        TestSupport::PackageFiles all = files;
        all[L"setup.xml"] = ToBytes(E2E::InstallDocument(body));
        TestSupport::SProcessOptions options;
        options.timeoutMs = timeoutMs;
        return E2E::RunSetup({L"/i", MakePackage(m_temp, all), L"/qn", L"/norestart"}, options);
    }

    static bool Done() { return E2E::ReadRegValue(HKEY_CURRENT_USER, L"Software\\E2E", L"Done").found; }

    CTempFolder m_temp;
};

// Everyone gets full control of the shared data folder: a shared place (the
// machine's data folder, a root) keeps its access list, and only the product's
// own folder below it is opened.
TEST_F(PathRules, TheSharedDataFolderOpensOnlyTheProductsOwnFolder)
{
    const std::wstring programData = KnownFolder(CSIDL_COMMON_APPDATA);
    ASSERT_FALSE(programData.empty());
    const struct {
        std::string value;
        std::wstring path;
        const char* refusal; // null: opened
    } cases[] = {
        {"%FOLDERID_ProgramData%", programData, "a system folder"},
        {"C:\\", L"C:\\", "a root folder"},
        {"%FOLDERID_ProgramData%\\E2E Vendor\\Product", programData + L"\\E2E Vendor\\Product", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\E2E");
        const std::wstring before = AccessListText(c.path);
        const SProcessRun run =
            Install("  <SetupMacroses><D Pattern=\"%TargetDataDir%\" Value=\"" + c.value + "\"/></SetupMacroses>\n" +
                        E2E::SetupFiles("    <G DestPath=\"%TargetDir%\"><F FileName=\"\\files\\a.txt\"/></G>\n") +
                        E2E::PreFinish("    <Files/>\n" + kDone),
                    {{L"files\\a.txt", ToBytes("payload")}});
        ASSERT_TRUE(run.finished) << "setup did not end";
        EXPECT_EQ(0u, run.exitCode);
        const std::vector<std::string> lines = run.TraceLines();
        EXPECT_TRUE(Done()) << Joined(lines);
        EXPECT_EQ(ToBytes("payload"), E2E::BytesOf(std::wstring(E2E::kTargetDir) + L"\\a.txt"));
        const std::wstring after = AccessListText(c.path);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(HasLine(lines, "Setup: Target data directory refused, access list left as it is - '" +
                                           Narrow(c.path) + "': " + c.refusal))
                << Joined(lines);
            EXPECT_EQ(Narrow(before), Narrow(after));
        } else {
            EXPECT_TRUE(HasLine(lines, "Setup: Created directory - '" + Narrow(c.path) + "'")) << Joined(lines);
            // Everyone may write, and so may everyone below.
            EXPECT_TRUE(EveryoneMayWrite(after)) << Narrow(after);
        }
    }
}

// A path of 100,000 components in each node that names one: refused before any
// look-up, and the script goes on at once (it used to run for minutes).
TEST_F(PathRules, PathsOfVeryManyComponentsAreRefusedAtOnce)
{
    std::string deep = "C:\\e2e\\deep";
    for (int i = 0; i < 100000; ++i)
        deep += "\\a";
    const std::string link = deep + "\\App.lnk";
    const DWORD start = ::GetTickCount();
    const SProcessRun run = Install(E2E::PreFinish("    <RemoveFolder FolderName=\"" + deep + "\"/>\n" +
                                                   "    <RemoveFolder IfEmpty=\"true\" FolderName=\"" + deep + "\"/>\n" +
                                                   "    <RemoveFile FileName=\"" + deep + "\"/>\n" +
                                                   "    <Shorcut TargetFileName=\"C:\\e2e\\app.exe\" LinkFilePath=\"" +
                                                   link + "\"/>\n" + kDone),
                                    {}, 180000);
    const DWORD elapsed = ::GetTickCount() - start;
    ASSERT_TRUE(run.finished) << "setup still ran after " << elapsed << " ms";
    EXPECT_LT(elapsed, 60000u);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(Done());
    const std::string refused = "Setup: Refused to remove '" + deep.substr(0, MAX_PATH) + "...' (" +
                                std::to_string(deep.size()) + " characters): longer than the system takes";
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), refused)) << Joined(lines).substr(0, 3000);
    EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: the link path is longer than the system takes (" +
                                   std::to_string(link.size()) + " characters)"))
        << Joined(lines).substr(0, 3000);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"C:\\e2e\\deep"));
    EXPECT_TRUE(E2E::PendingDeletions().empty());
}

// A shortcut target of 2,000 ".\" in a folder that does not exist overflowed the
// stack inside the shell's link code: the link holds the resolved target, and a
// target still too long for a link writes nothing.
TEST_F(PathRules, AShortcutTargetFullOfDotsIsResolvedBeforeTheShellSeesIt)
{
    std::string dotted = "C:\\e2e\\missing";
    for (int i = 0; i < 2000; ++i)
        dotted += "\\.";
    const std::string tooLong = "C:\\e2e\\missing\\" + std::string(MAX_PATH, 'x') + "\\app.exe";
    const SProcessRun run = Install(E2E::PreFinish(
        "    <Shorcut TargetFileName=\"" + dotted + "\\app.exe\" LinkFilePath=\"C:\\e2e\\links\\App.lnk\"/>\n" +
        "    <Shorcut TargetFileName=\"" + tooLong + "\" LinkFilePath=\"C:\\e2e\\links\\Long.lnk\"/>\n" + kDone));
    ASSERT_TRUE(run.finished) << "setup did not end";
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(Done()) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: successful, at 'C:\\e2e\\links\\App.lnk'")) << Joined(lines);
    EXPECT_EQ("c:\\e2e\\missing\\app.exe", Narrow(E2E::Lower(LinkTarget(L"C:\\e2e\\links\\App.lnk"))));
    EXPECT_TRUE(HasLineStarting(lines, "Setup: Create shortcut: the target is longer than a link takes"))
        << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: failed, at 'C:\\e2e\\links\\Long.lnk'")) << Joined(lines);
    EXPECT_FALSE(E2E::FileExists(L"C:\\e2e\\links\\Long.lnk"));
}

// ".." in DestPath: one rule for a group of entries and a whole package folder;
// what stays inside the path is resolved, what climbs above the root is refused.
TEST_F(PathRules, DotsInADestinationResolveAlikeForEntriesAndPackageFolders)
{
    const TestSupport::PackageFiles files = {{L"files\\a.txt", ToBytes("entry")},
                                             {L"tree\\b.txt", ToBytes("tree")},
                                             {L"tree\\sub\\c.txt", ToBytes("deeper")}};
    const SProcessRun run = Install(E2E::SetupFiles("    <G DestPath=\"%TargetDir%\\x\\..\\app\\.\"><F "
                                                    "FileName=\"\\files\\a.txt\"/></G>\n"
                                                    "    <T DestPath=\"%TargetDir%\\y\\z\\..\\..\\data\" "
                                                    "SrcPath=\"\\tree\"/>\n") +
                                        E2E::PreFinish("    <Files/>\n" + kDone),
                                    files);
    ASSERT_TRUE(run.finished) << "setup did not end";
    EXPECT_EQ(0u, run.exitCode);
    std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(Done()) << Joined(lines);
    const std::wstring target = E2E::kTargetDir;
    EXPECT_EQ(ToBytes("entry"), E2E::BytesOf(target + L"\\app\\a.txt"));
    EXPECT_EQ(ToBytes("tree"), E2E::BytesOf(target + L"\\data\\b.txt"));
    EXPECT_EQ(ToBytes("deeper"), E2E::BytesOf(target + L"\\data\\sub\\c.txt"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((target + L"\\x").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((target + L"\\y").c_str()));

    // Above the root: refused for both kinds, and the script ends there.
    for (const std::string& group :
         {std::string("<G DestPath=\"C:\\..\\e2e\\up\"><F FileName=\"\\files\\a.txt\"/></G>"),
          std::string("<T DestPath=\"C:\\..\\e2e\\up\" SrcPath=\"\\tree\"/>")}) {
        SCOPED_TRACE(group);
        E2E::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\E2E");
        const SProcessRun refused =
            Install(E2E::SetupFiles("    " + group + "\n") + E2E::PreFinish("    <Files/>\n" + kDone), files);
        ASSERT_TRUE(refused.finished) << "setup did not end";
        EXPECT_EQ(0u, refused.exitCode);
        lines = refused.TraceLines();
        EXPECT_TRUE(HasLineStarting(lines, "Setup: CopyFile: Target refused, 'C:\\..\\e2e\\up\\")) << Joined(lines);
        EXPECT_FALSE(Done()) << Joined(lines);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"C:\\e2e\\up"));
    }
}

// Anyone may write to the shared data folder, so anyone may plant a hard link at
// the name of a file the package puts there, sharing a file outside it. The
// install replaces the name: the file outside keeps its bytes.
TEST_F(PathRules, AHardLinkPlantedInTheDataFolderIsReplacedNotWrittenThrough)
{
    const std::wstring outside = L"C:\\e2e\\outside\\secret.ini";
    const std::wstring target = L"C:\\e2e\\data\\settings.ini";
    TestSupport::WriteFileBytes(outside, ToBytes("not the product's"));
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\e2e\\data", nullptr));
    ASSERT_TRUE(::CreateHardLinkW(target.c_str(), outside.c_str(), nullptr));

    const SProcessRun run = Install(
        E2E::SetupFiles("    <G DestPath=\"%TargetDataDir%\"><F FileName=\"\\files\\settings.ini\"/></G>\n") +
            E2E::PreFinish("    <Files/>\n" + kDone),
        {{L"files\\settings.ini", ToBytes("the package's settings")}});
    ASSERT_TRUE(run.finished) << "setup did not end";
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(Done()) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: CopyFile: File copied - '" + Narrow(target) + "'")) << Joined(lines);
    EXPECT_EQ(ToBytes("not the product's"), E2E::BytesOf(outside));
    EXPECT_EQ(ToBytes("the package's settings"), E2E::BytesOf(target));
    EXPECT_TRUE(E2E::PendingDeletions().empty());
}

} // namespace
