// Tests of the script's removal nodes.
#include "tests/setup/EngineFixture.h"
#include "tests/support/NewerSystem.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathTools.h"
#include "setup/engine/GuidName.h"
#include "setup/engine/RestartDeletions.h"
#include "tests/setup/RemovalSupport.h"

#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::ReadFileBytes;
using TestSupport::ToBytes;
using TestSupport::TraceOf;
using TestSupport::WriteFileBytes;
using namespace RemovalTest;

namespace {

// Asks the shell for the folder with the given CSIDL id as it is now. The buffer starts zeroed, so
// a failed call gives an empty string. The tests assert non-empty wherever an empty path would
// turn a case into the empty-path case.
std::wstring KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// The buffer starts zeroed, so a failed call returns an empty string rather than leftover
// characters.
std::wstring WindowsFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetWindowsDirectoryW(path, MAX_PATH);
    return path;
}

// Cuts at the last backslash only, so "C:\Users\me" gives "C:\Users" and "X\" gives "X". With no
// backslash, find_last_of returns npos and substr(0, npos) gives the whole path back. Forward
// slashes are not treated as separators.
std::wstring Parent(std::wstring path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

// Creates every missing folder on the way. The result is ignored, so a folder that already exists
// is not an error.
void MakeFolder(const std::wstring& path)
{
    ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

// Builds a tree that a removal can only take if it handles attributes and depth: a plain file, a
// read-only file, a hidden system file, a file two folders down, and an empty folder. The writes
// rely on WriteFileBytes making the folders they need, since root itself is never created here.
void MakeTree(const std::wstring& root)
{
    WriteFileBytes(root + L"\\a.txt", ToBytes("a"));
    WriteFileBytes(root + L"\\ro.txt", ToBytes("read-only"));
    ::SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFileBytes(root + L"\\hidden.sys", ToBytes("hidden"));
    ::SetFileAttributesW((root + L"\\hidden.sys").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileBytes(root + L"\\sub\\deep\\b.txt", ToBytes("b"));
    ::SetFileAttributesW((root + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY);
    MakeFolder(root + L"\\empty");
}

// Each test loads a script, runs it through Run, and then checks three things: the trace lines,
// the file system under m_temp, and the list of deletions waiting for the restart, which the
// m_pending scope makes available.
class RemovalNodesTest : public TestSupport::CEngineTest
{
protected:
    // The base set-up runs first. An ASSERT in SetUp stops the test, so no test runs without a
    // working pending scope.
    void SetUp() override
    {
        CEngineTest::SetUp();
        ASSERT_TRUE(m_pending.Succeeded());
    }

    // Loads a document whose script "S" holds the nodes (and whose root holds the
    // extra elements); quiet, so that nothing waits for an answer.
    void Load(const std::string& nodes, const std::string& extra = std::string())
    {
        // The nodes become the children of "S" and the extra elements become siblings of "S" under
        // the root. "SetupFiles" for the file-list tests is placed there.
        ASSERT_TRUE(LoadDocument("<Interface><S>" + nodes + "</S>" + extra + "</Interface>"));
        g_CmdLine.m_bQuiet = true;
    }

    // Selects every child element of "S" afresh and runs them in document order, returning the
    // trace the run wrote. Because the selection is repeated on each call, calling Run twice runs
    // the same nodes twice, which the MoveFile test relies on.
    std::vector<std::string> Run()
    {
        return TraceOf([&] {
            Common::Config::CXMLNodeList nodes;
            Manager().m_pSettings->SelectNodes(L"//Interface/S/*", nodes);
            Manager().RunScript(nodes, false);
        });
    }

    // Every path a test creates comes from here, so everything stays below the fixture's temporary
    // folder m_temp.
    std::wstring Out(const std::wstring& relative) const { return m_temp / relative; }

    CPendingScope m_pending;
};

// Checks three path predicates against one table. Each row gives the expected answer for removing
// the path as a file, for removing it as a folder, and for using it as an install folder.
TEST_F(RemovalNodesTest, OnlyPlacesAPackageCanOwnMayBeRemoved)
{
    const std::wstring windows = WindowsFolder();
    const std::wstring programFiles = KnownFolder(CSIDL_PROGRAM_FILES);
    const std::wstring profile = KnownFolder(CSIDL_PROFILE);
    // An empty folder path here would only repeat the empty-string row and prove nothing about
    // Program Files or the profile.
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(profile.empty());
    struct SCase
    {
        std::wstring path;
        bool file;
        bool folder;
        bool installFolder;
    };
    // The rows show that the three predicates differ. Program Files and the profile may serve as
    // install folders but may not be removed. A product file below the Windows folder may be
    // removed as a file but not as a folder. A product folder below Program Files passes all
    // three. Paths below the temporary folder pass all three, with or without a trailing
    // backslash.
    const SCase cases[] = {
        {L"", false, false, false},
        {L"C:\\", false, false, false},
        {L"C:", false, false, false},
        {L"c:/", false, false, false},
        {L"relative\\app", false, false, false},
        {L"\\\\?\\" + Out(L"app"), false, false, false},
        {Out(L"app\\..\\..\\other"), false, false, false},
        {Out(L"a*"), false, false, false},
        {Out(L"app.txt:stream"), false, false, false},
        // Names the system reads as a device or as another file.
        {Out(L"app\\NUL"), false, false, false},
        {Out(L"app\\Com1.log"), false, false, false},
        {Out(L"aux\\app"), false, false, false},
        {Out(L"app\\x.txt."), false, false, false},
        {Out(L"app\\x.txt "), false, false, false},
        {Out(L"app.\\x.txt"), false, false, false},
        {windows, false, false, false},
        {windows + L"\\", false, false, false},
        {windows + L"\\system32", false, false, false},
        {windows + L"\\Temp\\product", true, false, false},
        {windows + L"\\system32\\product.dll", true, false, false},
        {programFiles, false, false, true},
        {programFiles + L"\\Vendor\\Product", true, true, true},
        {profile, false, false, true},
        {Parent(profile), false, false, true},
        {Out(L"app"), true, true, true},
        {Out(L"app\\"), true, true, true},
        {Out(L"app\\file.txt"), true, true, true},
    };
    // Each row is checked against all three predicates, and the scoped trace names the path in any
    // failure message.
    for (const SCase& c : cases) {
        SCOPED_TRACE(N(c.path));
        EXPECT_EQ(c.file, IsRemovableFile(c.path.c_str()));
        EXPECT_EQ(c.folder, IsRemovableFolder(c.path.c_str()));
        EXPECT_EQ(c.installFolder, IsUsableInstallFolder(c.path.c_str()));
    }
}

// Every refused folder is tried with IfEmpty false and true. Each try must write a "Refused to
// remove" line, leave nothing pending and leave the restart flag clear. After that, the ".." path
// and an empty name are run in immediate mode.
TEST_F(RemovalNodesTest, RemoveFolderRefusesSystemPlacesWithATrace)
{
    // A sentinel that a ".." path would reach.
    WriteFileBytes(Out(L"keep\\file.txt"), ToBytes("keep"));
    MakeFolder(Out(L"app"));
    const std::wstring windows = WindowsFolder();
    const std::wstring cases[] = {L"C:\\", windows, windows + L"\\system32", Out(L"app\\..\\keep"),
                                  KnownFolder(CSIDL_PROGRAM_FILES), Parent(KnownFolder(CSIDL_PROFILE))};
    for (const std::wstring& folder : cases) {
        for (const char* ifEmpty : {"false", "true"}) {
            SCOPED_TRACE(N(folder) + " IfEmpty " + ifEmpty);
            // Load replaces the document each time. Delayed mode is set after it, so it holds for
            // this run only.
            Load(std::string("<RemoveFolder IfEmpty='") + ifEmpty + "' FolderName='" + N(folder) + "'/>");
            // Delayed: even a failing guard would only schedule, never delete now.
            Manager().m_bDelayedMode = true;
            const auto lines = Run();
            EXPECT_TRUE(HasLineStarting(lines, "Refused to remove '" + N(folder) + "': ")) << Joined(lines);
            EXPECT_TRUE(PendingDeletions().empty());
            EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
        }
    }
    // And at once: the sentinel stays.
    Load("<RemoveFolder FolderName='" + N(Out(L"app\\..\\keep")) + "'/><RemoveFolder FolderName=''/>");
    const auto lines = Run();
    // An empty FolderName is refused with its own reason and does not stop the script. The ".."
    // node before it is refused too, so the sentinel below "keep" survives.
    EXPECT_TRUE(HasLine(lines, "Refused to remove '': empty path")) << Joined(lines);
    EXPECT_TRUE(Exists(Out(L"keep\\file.txt")));
    EXPECT_TRUE(PendingDeletions().empty());
}

// A 32-bit process under WOW64 sees the x86 folders for every Program Files id;
// the 64-bit ones are named by these variables only.
std::wstring EnvironmentFolder(const wchar_t* name)
{
    // GetEnvironmentVariableW returns 0 when the variable is unset, and a length of MAX_PATH or
    // more when it did not fit. Both cases give an empty string, which the callers assert against.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, path, MAX_PATH);
    return length != 0 && length < MAX_PATH ? std::wstring(path) : std::wstring();
}

// Upper-cases the text in place over its whole length. The tests use it to show that a protected
// folder spelled in capitals is still recognised.
std::wstring Upper(std::wstring text)
{
    ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Gives the same path with forward slashes, which the guard must treat like backslashes.
std::wstring Slashes(std::wstring text)
{
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

// An environment variable of this process set for the time of the object.
class CEnvironmentScope
{
public:
    // The old value is remembered only when it was set and fitted the buffer. m_bHad records that,
    // so the destructor either puts the old value back or removes the variable altogether.
    CEnvironmentScope(const wchar_t* name, const std::wstring& value) : m_name(name)
    {
        wchar_t old[MAX_PATH] = {};
        const DWORD length = ::GetEnvironmentVariableW(name, old, MAX_PATH);
        m_bHad = length != 0 && length < MAX_PATH;
        m_old = old;
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~CEnvironmentScope() { ::SetEnvironmentVariableW(m_name, m_bHad ? m_old.c_str() : nullptr); }
    // Copying is deleted because two objects would each restore, or remove, the same variable when
    // they end.
    CEnvironmentScope(const CEnvironmentScope&) = delete;
    CEnvironmentScope& operator=(const CEnvironmentScope&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals used here
    // do.
    const wchar_t* m_name;
    std::wstring m_old;
    bool m_bHad = false;
};

// The name is in braces form, so RemoveProgramCopy treats a file with this name as a product's
// copy. The uninstaller test shows that setup itself is left alone.
const wchar_t kCopyName[] = L"{6B1D2C4E-0F3A-4B5C-9D8E-7A6B5C4D3E21}.exe";

// Every spelling of every protected place is tried with every way of deleting. Each time, the
// folder and its marker must survive, no restart may be asked for, and no path inside the folder
// may be pending except the copy RemoveSelf renames.
TEST_F(RemovalNodesTest, ProtectedPlacesSurviveEveryWayOfDeleting)
{
    // A protected folder that holds nothing, so that nothing but the guard keeps a
    // way of deleting from taking it: the temporary folder, pointed at a fresh one
    // before the protected folders are first read.
    const std::wstring emptyTemp = Out(L"protected temp");
    MakeFolder(emptyTemp);
    // TMP must point at the new folder before the protected folders are first read. The assertion
    // after it both checks this and triggers that first read.
    CEnvironmentScope tmp(L"TMP", emptyTemp);
    ASSERT_FALSE(IsRemovableFolder(emptyTemp.c_str())) << "the protected folders were read before TMP was set";

    const std::wstring programFiles64 = EnvironmentFolder(L"ProgramW6432");
    const std::wstring common64 = EnvironmentFolder(L"CommonProgramW6432");
    const std::wstring programFilesX86 = KnownFolder(CSIDL_PROGRAM_FILESX86);
    const std::wstring commonX86 = KnownFolder(CSIDL_PROGRAM_FILES_COMMONX86);
    const std::wstring profile = KnownFolder(CSIDL_PROFILE);
    const std::wstring windows = WindowsFolder();
    // An empty folder would turn its rows into empty-path cases, which are refused for another
    // reason.
    for (const std::wstring& folder : {programFiles64, common64, programFilesX86, commonX86, profile})
        ASSERT_FALSE(folder.empty());
    struct SPlace
    {
        std::wstring folder; // where the marker goes
        std::wstring path;   // how the script names it
        bool empty;          // no marker: the folder holds nothing
    };
    // The spellings cover a trailing backslash, capitals, forward slashes and their mix. They also
    // cover parents of protected folders, the "Sysnative" alias and the empty temporary folder,
    // where only the guard stands between the folder and its deletion.
    const SPlace places[] = {
        {programFiles64, programFiles64, false},
        {programFiles64, programFiles64 + L"\\", false},
        {programFiles64, Upper(programFiles64), false},
        {programFiles64, Slashes(programFiles64), false},
        {common64, common64, false},
        {common64, Slashes(Upper(common64)) + L"/", false},
        {programFilesX86, programFilesX86, false},
        {commonX86, commonX86 + L"\\", false},
        {Parent(profile), Parent(profile), false},
        {Parent(common64), Parent(common64) + L"\\", false},
        {windows + L"\\Sysnative", windows + L"\\Sysnative", false},
        {windows + L"\\System32", Upper(windows + L"\\System32"), false},
        {emptyTemp, emptyTemp, true},
        {emptyTemp, Upper(emptyTemp) + L"\\", true},
    };
    enum EKind
    {
        kNode,        // a script node: the path goes between the text and "'/>"
        kDelayRemove, // DelayRemove itself
        kFileList,    // the uninstall's file list, the path as a group's DestPath
        kRemoveSelf,  // the registered copy alone in the folder removes itself
    };
    struct SWay
    {
        const char* name;
        EKind kind;
        const char* node;
        bool delayed;
    };
    const SWay ways[] = {
        {"RemoveFolder", kNode, "<RemoveFolder FolderName='", false},
        {"RemoveFolder delayed", kNode, "<RemoveFolder FolderName='", true},
        {"RemoveFolder IfEmpty", kNode, "<RemoveFolder IfEmpty='true' FolderName='", false},
        {"RemoveFolder IfEmpty delayed", kNode, "<RemoveFolder IfEmpty='true' FolderName='", true},
        {"RemoveFile", kNode, "<RemoveFile FileName='", false},
        {"RemoveFile delayed", kNode, "<RemoveFile FileName='", true},
        {"DelayRemove", kDelayRemove, nullptr, false},
        {"Files", kFileList, nullptr, false},
        {"Files delayed", kFileList, nullptr, true},
        {"RemoveSelf", kRemoveSelf, nullptr, false},
    };
    for (const SPlace& place : places) {
        const std::wstring marker = place.folder + L"\\removal-marker.txt";
        // The marker gives each non-empty place a file that any real deletion would take. Empty
        // places get none, so only the folder's own existence is checked.
        if (!place.empty) {
            WriteFileBytes(marker, ToBytes("marker"));
            ASSERT_TRUE(Exists(marker)) << N(marker);
        }
        for (const SWay& way : ways) {
            // The copy's folder comes from its own path: one spelling is enough.
            if (way.kind == kRemoveSelf && place.path != place.folder)
                continue;
            SCOPED_TRACE(N(place.path) + " " + way.name);
            bool restart = false;
            std::vector<std::string> lines;
            // The folder whose refusal the trace names.
            std::wstring refused = way.kind == kRemoveSelf ? place.folder : place.path;
            const std::wstring copy = place.folder + L"\\" + kCopyName;
            switch (way.kind) {
            case kNode:
                Load(way.node + N(place.path) + "'/>");
                Manager().m_bDelayedMode = way.delayed;
                lines = Run();
                break;
            case kDelayRemove:
                lines = TraceOf([&] { DelayRemove(place.path.c_str(), &restart); });
                break;
            case kFileList: {
                // The DestPath is joined with a file name and the name is then stripped again.
                // This yields the folder spelling the file-list removal names in its refusal,
                // which can differ from the DestPath as written, for example with a trailing
                // slash.
                CString listed = place.path.c_str();
                ASSERT_TRUE(AppendPath(listed, L"removal-listed.txt"));
                ASSERT_TRUE(RemovePathFileSpec(listed));
                refused = listed.Str();
                Load("<Files Install='false'/>",
                     "<SetupFiles><G DestPath='" + N(place.path) + "'><F FileName='removal-listed.txt'/></G></SetupFiles>");
                Manager().m_bDelayedMode = way.delayed;
                lines = Run();
                break;
            }
            case kRemoveSelf:
                // The copy has to exist, because RemoveProgramCopy acts on a real file in the
                // protected folder.
                WriteFileBytes(copy, ToBytes("program"));
                lines = TraceOf([&] { RemoveProgramCopy(copy.c_str()); });
                break;
            }
            EXPECT_TRUE(Exists(place.folder));
            EXPECT_EQ(!place.empty, Exists(marker));
            EXPECT_FALSE(restart);
            EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
            // The copy goes at the restart under a new name in the folder; the folder
            // is judged only when nothing else is left in it.
            const bool self = way.kind == kRemoveSelf;
            // The refusal line is expected for every way except RemoveSelf in a folder that holds
            // the marker. There the folder is not empty, so it is never judged.
            EXPECT_EQ(!self || place.empty, HasLineStarting(lines, "Refused to remove '" + N(refused) + "': "))
                << Joined(lines);
            // 21 is the length of "Setup: Delay remove: ". Exactly one such line is expected for
            // RemoveSelf, the renamed copy, and none for every other way.
            EXPECT_EQ(self ? 1 : 0, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                          return line.compare(0, 21, "Setup: Delay remove: ") == 0;
                      })) << Joined(lines);
            EXPECT_FALSE(Exists(copy));
            const std::vector<std::wstring> pending = PendingDeletions();
            // Only RemoveSelf leaves one pending entry, and it must lie directly in the place's
            // folder. It is deleted at once and the list is cleared, so the next way starts from
            // nothing pending.
            EXPECT_EQ(self ? 1u : 0u, pending.size()) << Joined(lines);
            for (const std::wstring& path : pending) {
                EXPECT_TRUE(SamePath(Parent(path), place.folder)) << N(path);
                ::DeleteFileW(path.c_str());
            }
            ForgetPendingDeletions();
        }
        ::DeleteFileW(marker.c_str());
    }
}

// Setup asks the shell for the protected folders on a worker as it starts: what
// the worker found is what every later judgement uses, asked once, whoever asks
// first or how often the search is started.
TEST_F(RemovalNodesTest, TheProtectedFoldersAskedAheadAreTheOnesJudgedBy)
{
    // Named by its short name, which the system made: the folder is judged by its
    // long name all the same.
    const std::wstring temp = Out(L"temp asked ahead");
    MakeFolder(temp);
    wchar_t shortForm[MAX_PATH] = {};
    // The short form must contain "~", or the test would not be naming the folder by a short name
    // at all.
    ASSERT_NE(0u, ::GetShortPathNameW(temp.c_str(), shortForm, MAX_PATH));
    ASSERT_NE(nullptr, std::wcschr(shortForm, L'~')) << N(shortForm);
    {
        CEnvironmentScope tmp(L"TMP", shortForm);
        // The search is started twice, and the refusal below must still come from that single
        // first read.
        StartSystemFolderSearch();
        StartSystemFolderSearch();
        ASSERT_NE(nullptr, ProtectedFolderRefusal(temp.c_str())) << "the protected folders were read before";
    }
    // The variable set back changes nothing: the folders were asked while it held.
    StartSystemFolderSearch();
    const std::wstring windows = WindowsFolder();
    const std::wstring programFiles = KnownFolder(CSIDL_PROGRAM_FILES);
    const std::wstring startup = KnownFolder(CSIDL_STARTUP);
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(startup.empty());
    struct SCase
    {
        std::wstring path;
        const char* refusal; // null: not protected
    };
    // The cases cover each refusal reason: a root, a protected folder in any spelling, an ancestor
    // of a protected folder, and anything inside the Windows folder. A folder below Startup or
    // below Program Files is not protected.
    const SCase cases[] = {
        {temp, "a system folder"},
        {Upper(temp) + L"\\", "a system folder"},
        {Parent(temp), "a system folder"},
        {L"C:\\", "a root folder"},
        {windows, "a system folder"},
        {windows + L"\\Help\\product", "inside the Windows folder"},
        {Upper(programFiles), "a system folder"},
        {Slashes(startup), "a system folder"},
        {Parent(Parent(startup)), "a system folder"},
        {startup + L"\\product", nullptr},
        {programFiles + L"\\Vendor\\Product", nullptr},
        {Out(L"app"), nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(N(c.path));
        // The returned text is compared word for word. A null result is shown as "(none)" so the
        // failure message can name it.
        const wchar_t* refusal = ProtectedFolderRefusal(c.path.c_str());
        if (c.refusal == nullptr)
            EXPECT_EQ(nullptr, refusal) << N(refusal);
        else
            EXPECT_EQ(c.refusal, N(refusal == nullptr ? L"(none)" : refusal));
    }
}

// For each 64-bit and x86 Program Files root, a full tree in a product folder two levels down is
// removed at once. The vendor folder above it stays, and nothing is left pending.
TEST_F(RemovalNodesTest, AProductFolderBelowProgramFilesIsStillRemoved)
{
    const std::wstring roots[] = {EnvironmentFolder(L"ProgramW6432"), EnvironmentFolder(L"CommonProgramW6432"),
                                  KnownFolder(CSIDL_PROGRAM_FILESX86)};
    for (const std::wstring& root : roots) {
        SCOPED_TRACE(N(root));
        ASSERT_FALSE(root.empty());
        const std::wstring vendor = root + L"\\Removal Test Vendor";
        const std::wstring product = vendor + L"\\Product";
        MakeTree(product);
        Load("<RemoveFolder FolderName='" + N(product) + "'/>");
        const auto lines = Run();
        EXPECT_FALSE(Exists(product)) << Joined(lines);
        EXPECT_TRUE(Exists(vendor));
        EXPECT_TRUE(PendingAre({}));
        ::RemoveDirectoryW(vendor.c_str());
    }
}

// A path of very many components: past the system's limit it is refused before
// anything is looked up, and up to the limit the checks take time in proportion
// to its length. Before, 100,000 components ran for minutes.
TEST_F(RemovalNodesTest, PathsOfVeryManyComponentsEndAtOnce)
{
    MakeFolder(Out(L"deep"));
    std::wstring atLimit = Out(L"deep");
    // The loop adds "\a" while the result stays within kLongestPath. With a base of 40 characters
    // and a limit of 50, for example, the path grows 42, 44, ... 50 and then stops, because 52
    // would pass the limit. The path at the limit is therefore never longer than kLongestPath.
    while (atLimit.size() + 2 <= static_cast<size_t>(kLongestPath))
        atLimit += L"\\a";
    std::wstring pastLimit = Out(L"deep");
    // This adds 200,000 characters, far past any limit, so this path is always in the "past"
    // branch below.
    for (int i = 0; i < 100000; ++i)
        pastLimit += L"\\a";
    for (const std::wstring& path : {pastLimit, atLimit}) {
        const bool past = path.size() > static_cast<size_t>(kLongestPath);
        SCOPED_TRACE(past ? "past the limit" : "at the limit");
        // Three removal nodes and a SetCond follow one another. The condition being set afterwards
        // shows the script went on past all three removals.
        Load("<RemoveFolder FolderName='" + N(path) + "'/><RemoveFolder IfEmpty='true' FolderName='" + N(path) +
             "'/><RemoveFile FileName='" + N(path) + "'/><SetCond condition='after'/>");
        // The unsigned difference of GetTickCount values stays correct across the counter's
        // wrap-around.
        const DWORD start = ::GetTickCount();
        const auto lines = Run();
        EXPECT_LT(::GetTickCount() - start, 10000u);
        EXPECT_TRUE(Manager().m_SetupOptions.m_Conditions[L"after"]);
        EXPECT_TRUE(Exists(Out(L"deep")));
        if (past) {
            // The trace shows the path's beginning and its length.
            EXPECT_EQ(3, std::count(lines.begin(), lines.end(),
                                    "Setup: Refused to remove '" + N(path.substr(0, MAX_PATH)) + "...' (" +
                                        std::to_string(path.size()) + " characters): longer than the system takes"))
                << Joined(lines).substr(0, 2000);
            EXPECT_TRUE(PendingDeletions().empty());
        }
    }
}

// Each case fixes the file's attributes, whether the file is held open, the mode, and whether it
// exists. It then expects the file to be deleted now, scheduled, or reported missing.
TEST_F(RemovalNodesTest, RemoveFileDeletesNowOrAtTheRestart)
{
    struct SCase
    {
        const char* name;
        const wchar_t* file;
        bool readOnly;
        bool held;
        bool delayed;
        bool missing;
        bool deletedNow;
    };
    // A missing file is not scheduled: the restart would take a file reinstalled meanwhile.
    const SCase cases[] = {
        {"plain", L"app\\plain.dll", false, false, false, false, true},
        {"read-only", L"app\\read-only.dll", true, false, false, false, true},
        {"in use", L"app\\in use.dll", false, true, false, false, false},
        {"delayed mode", L"app\\delayed.dll", false, false, true, false, false},
        {"missing", L"app\\missing.dll", false, false, false, true, false},
        {"missing in delayed mode", L"app\\missing delayed.dll", false, false, true, true, false},
        {"missing folder", L"gone\\missing.dll", false, false, false, true, false},
        {"missing folder in delayed mode", L"gone\\delayed.dll", false, false, true, true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = Out(c.file);
        if (!c.missing)
            WriteFileBytes(file, ToBytes("content"));
        if (c.readOnly)
            ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
        Load("<RemoveFile FileName='" + N(file) + "'/>");
        Manager().m_bDelayedMode = c.delayed;
        std::vector<std::string> lines;
        {
            // An empty path holds nothing. The inner scope releases the file before the checks.
            CHeldFile held(c.held ? file : std::wstring());
            lines = Run();
        }
        // Only a file that exists and could not go now, because it was held or the mode was
        // delayed, is scheduled.
        const bool scheduled = !c.deletedNow && !c.missing;
        EXPECT_EQ(scheduled, Exists(file));
        EXPECT_EQ(c.deletedNow, HasLine(lines, "File Removed: " + N(file))) << Joined(lines);
        EXPECT_EQ(scheduled, HasLine(lines, "Delay remove: '" + N(file) + "'")) << Joined(lines);
        EXPECT_EQ(c.missing, HasLine(lines, "RemoveFile: no file '" + N(file) + "'")) << Joined(lines);
        EXPECT_EQ(scheduled, IsPending(file));
        // A file left to the restart asks for the restart (and so for the marker
        // that holds a reinstall back until then); one deleted or missing does not.
        EXPECT_EQ(scheduled, Manager().m_bNeedRestartByFiles);
    }
}

// "1" and "TRUE" both count as true for IfEmpty. The empty folder goes at once and is not pending.
// The full one is scheduled as a folder only, and its file is not.
TEST_F(RemovalNodesTest, RemoveFolderIfEmptyRemovesOnlyAnEmptyFolder)
{
    MakeFolder(Out(L"empty"));
    WriteFileBytes(Out(L"full\\file.txt"), ToBytes("x"));
    Load("<RemoveFolder IfEmpty='1' FolderName='" + N(Out(L"empty")) + "'/><RemoveFolder IfEmpty='TRUE' FolderName='" +
         N(Out(L"full")) + "'/>");
    Run();
    EXPECT_FALSE(Exists(Out(L"empty")));
    EXPECT_FALSE(IsPending(Out(L"empty")));
    EXPECT_TRUE(Exists(Out(L"full\\file.txt")));
    EXPECT_TRUE(IsPending(Out(L"full")));
    EXPECT_FALSE(IsPending(Out(L"full\\file.txt")));
    // A folder alone on the restart list does not set the restart flag.
    EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
}

// Removing a folder with content takes read-only, hidden and system files and the read-only
// subfolder at once, so nothing waits for the restart.
TEST_F(RemovalNodesTest, RemoveFolderWithContentRemovesTheWholeTree)
{
    const std::wstring app = Out(L"app");
    MakeTree(app);
    Load("<RemoveFolder FolderName='" + N(app) + "'/>");
    const auto lines = Run();
    EXPECT_TRUE(HasLine(lines, "Try to remove folder with content: '" + N(app) + "'")) << Joined(lines);
    EXPECT_FALSE(Exists(app));
    EXPECT_TRUE(PendingDeletions().empty());
    EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
}

// In delayed mode nothing is deleted. Every file and folder is scheduled, each entry before the
// folder that holds it, and the root last.
TEST_F(RemovalNodesTest, DelayedModeSchedulesEveryFileBeforeItsFolder)
{
    const std::wstring app = Out(L"app");
    MakeTree(app);
    Load("<RemoveFolder FolderName='" + N(app) + "'/>");
    Manager().m_bDelayedMode = true;
    Run();
    EXPECT_TRUE(Exists(app + L"\\sub\\deep\\b.txt"));
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    const std::wstring paths[] = {app + L"\\a.txt", app + L"\\ro.txt", app + L"\\hidden.sys",
                                  app + L"\\sub\\deep\\b.txt", app + L"\\sub\\deep", app + L"\\sub",
                                  app + L"\\empty", app};
    for (const std::wstring& path : paths)
        EXPECT_NE(-1, PendingIndex(path)) << N(path);
    EXPECT_LT(PendingIndex(app + L"\\sub\\deep\\b.txt"), PendingIndex(app + L"\\sub\\deep"));
    EXPECT_LT(PendingIndex(app + L"\\sub\\deep"), PendingIndex(app + L"\\sub"));
    // The paths list has eight entries with the root last, so an index of seven for the root means
    // nothing was scheduled after it.
    EXPECT_EQ(static_cast<int>(std::size(paths)) - 1, PendingIndex(app)) << "the folder itself goes last";

    // Folders alone do not ask for the restart.
    MakeFolder(Out(L"bare\\inner"));
    Load("<RemoveFolder FolderName='" + N(Out(L"bare")) + "'/>");
    Manager().m_bDelayedMode = true;
    Run();
    EXPECT_TRUE(IsPending(Out(L"bare\\inner")));
    EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
}

// Only the held file waits for the restart. Its neighbour goes at once, and the folder is
// scheduled after the held file so that it is empty by its turn.
TEST_F(RemovalNodesTest, AFileInUseInsideTheFolderWaitsForTheRestart)
{
    const std::wstring app = Out(L"app");
    WriteFileBytes(app + L"\\busy.dll", ToBytes("busy"));
    WriteFileBytes(app + L"\\free.dll", ToBytes("free"));
    Load("<RemoveFolder FolderName='" + N(app) + "'/>");
    {
        CHeldFile held(app + L"\\busy.dll");
        ASSERT_TRUE(held.IsHeld());
        Run();
    }
    EXPECT_FALSE(Exists(app + L"\\free.dll"));
    EXPECT_TRUE(Exists(app + L"\\busy.dll"));
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    EXPECT_LT(PendingIndex(app + L"\\busy.dll"), PendingIndex(app));
    EXPECT_NE(-1, PendingIndex(app + L"\\busy.dll"));
}

// A real folder link needs a privilege the test process may lack, so the test skips where one
// cannot be made or is not seen as a reparse point.
TEST_F(RemovalNodesTest, ALinkInsideTheFolderIsRemovedWithoutWhatItPointsTo)
{
    const std::wstring app = Out(L"app");
    WriteFileBytes(Out(L"elsewhere\\precious.txt"), ToBytes("precious"));
    WriteFileBytes(app + L"\\a.txt", ToBytes("a"));
    if (!::CreateSymbolicLinkW((app + L"\\link").c_str(), Out(L"elsewhere").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no folder links here (error " << ::GetLastError() << ")";
    const DWORD attributes = ::GetFileAttributesW((app + L"\\link").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "links are not reported as reparse points here";
    Load("<RemoveFolder FolderName='" + N(app) + "'/>");
    Run();
    // The file reached through the link keeps its content, while the folder's own file is gone.
    EXPECT_EQ(ToBytes("precious"), ReadFileBytes(Out(L"elsewhere\\precious.txt")));
    EXPECT_FALSE(Exists(app + L"\\a.txt"));
}

// The platform here reports no links, so a plain folder stands in for one: the
// seam reports it as a junction. Whatever the removal does to the link, what lies
// behind it (here: in the stand-in) is never touched.
TEST_F(RemovalNodesTest, ALinkIsRemovedAsALinkNeverWhatItPointsTo)
{
    // The FolderName is either the link itself, with or without a trailing backslash, or a folder
    // one or two levels above it. Each case also runs in immediate or delayed mode.
    const struct {
        const char* name;
        const wchar_t* link;      // below the temporary folder
        const wchar_t* folderName; // the node's FolderName, below the temporary folder
        bool delayed;
    } cases[] = {
        {"the folder named is a link", L"named\\link", L"named\\link", false},
        {"the folder named is a link, with a trailing backslash", L"slash\\link", L"slash\\link\\", false},
        {"the folder named is a link, delayed", L"later\\link", L"later\\link", true},
        {"a link inside the folder", L"outer\\link", L"outer", false},
        {"a link deeper inside the folder", L"deep\\sub\\link", L"deep", false},
        {"a link inside the folder, delayed", L"outerlater\\link", L"outerlater", true},
    };
    for (const auto& c : cases) {
        // Entries left by the previous case would otherwise count against this one.
        ForgetPendingDeletions();
        const std::wstring link = Out(c.link);
        const std::wstring behind = link + L"\\precious.txt";
        WriteFileBytes(behind, ToBytes("precious"));
        // A file one level deeper behind the link shows that the removal does not walk into it
        // either.
        WriteFileBytes(link + L"\\inner\\kept.txt", ToBytes("kept"));
        ::SetFileAttributesW(behind.c_str(), FILE_ATTRIBUTE_READONLY);
        const std::wstring folder = Out(c.folderName);
        // The link is named directly unless the FolderName is the link in either spelling.
        const bool inside = !SamePath(Out(c.link), Out(c.folderName)) && !SamePath(link + L"\\", folder);
        // The link's own parent folder gets a real file when the link lies inside the folder. For
        // "deep\sub\link" that parent is "deep\sub", which is inside "deep".
        const std::wstring own = Parent(link) + L"\\own.txt";
        if (inside)
            WriteFileBytes(own, ToBytes("own"));
        Load("<RemoveFolder FolderName='" + N(folder) + "'/>");
        Manager().m_bDelayedMode = c.delayed;
        std::vector<std::wstring> asked;
        // Records each path whose attributes the removal asks for and adds the reparse flag only
        // for the link. Everything else is reported as the system sees it.
        Manager().m_Seams.removalAttributes = [&](const wchar_t* path, DWORD reported) {
            asked.push_back(path);
            return SamePath(path, link) ? reported | FILE_ATTRIBUTE_REPARSE_POINT : reported;
        };
        const auto lines = Run();
        // An empty list would mean the removal never consulted the seam, and then the test would
        // prove nothing.
        EXPECT_FALSE(asked.empty()) << c.name;

        EXPECT_EQ(ToBytes("precious"), ReadFileBytes(behind)) << c.name;
        EXPECT_EQ(FILE_ATTRIBUTE_READONLY, ::GetFileAttributesW(behind.c_str()) & FILE_ATTRIBUTE_READONLY)
            << c.name << ": not even its attributes change";
        EXPECT_EQ(ToBytes("kept"), ReadFileBytes(link + L"\\inner\\kept.txt")) << c.name;
        // No pending path may start with the link followed by a backslash.
        for (const std::wstring& path : PendingDeletions())
            EXPECT_FALSE(path.size() > link.size() && SamePath(path.substr(0, link.size() + 1), link + L"\\"))
                << c.name << ": scheduled behind the link: " << N(path);
        // The link itself goes: the stand-in holds files, so it waits for the restart.
        EXPECT_TRUE(IsPending(link)) << c.name << ": " << Joined(lines);
        // The "is a link" line is written only when the named folder is the link itself.
        EXPECT_EQ(!inside, HasLine(lines, "'" + N(folder) + "' is a link: the link alone is removed"))
            << c.name << ": " << Joined(lines);
        // The folder's own files go, at once or at the restart; only they ask for it.
        const bool ownWaits = inside && c.delayed;
        // The folder's own file is left behind, and sets the restart flag, only when the link is
        // inside the folder and the mode is delayed.
        EXPECT_EQ(ownWaits, Exists(own)) << c.name;
        EXPECT_EQ(ownWaits, IsPending(own)) << c.name;
        EXPECT_EQ(ownWaits, Manager().m_bNeedRestartByFiles) << c.name;
    }
}

// A move replaces the target with the source's content and removes the source. Running the same
// node again, with the source now missing, fails and leaves the target as it was.
TEST_F(RemovalNodesTest, MoveFileReplacesTheTargetOnlyWhenTheSourceMoves)
{
    const std::wstring source = Out(L"new.dll");
    const std::wstring target = Out(L"app\\old.dll");
    WriteFileBytes(source, ToBytes("new"));
    WriteFileBytes(target, ToBytes("old"));
    Load("<MoveFile FileName='" + N(source) + "' TargetFileName='" + N(target) + "'/>");
    auto lines = Run();
    EXPECT_TRUE(HasLine(lines, "InstallManager : CInstallManager::MoveFileW >")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "source file: " + N(source) + ", target file: " + N(target))) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "MoveFile Succeeded")) << Joined(lines);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(ToBytes("new"), ReadFileBytes(target));

    // A missing source fails and the target stays as it was.
    lines = Run();
    EXPECT_TRUE(HasLine(lines, "MoveFile Failed")) << Joined(lines);
    EXPECT_EQ(ToBytes("new"), ReadFileBytes(target));

    // Places that may not be touched, and a name that does not expand to a full path.
    WriteFileBytes(source, ToBytes("again"));
    // These three nodes must each fail: a relative target, a target that climbs out through "..",
    // and a source with an undefined variable. The source and target are left untouched.
    Load("<MoveFile FileName='" + N(source) + "' TargetFileName='relative.dll'/>"
         "<MoveFile FileName='" + N(source) + "' TargetFileName='" + N(Out(L"app\\..\\..\\x.dll")) + "'/>"
         "<MoveFile FileName='%UNDEFINED' TargetFileName='" + N(target) + "'/>");
    lines = Run();
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), std::string("Setup: MoveFile Failed"))) << Joined(lines);
    EXPECT_TRUE(Exists(source));
    EXPECT_EQ(ToBytes("new"), ReadFileBytes(target));
}

// The copy's program, ".cfg" and ".cfs" files go. The program cannot be deleted while it runs, so
// it is renamed and scheduled instead, while other files in its folder stay.
TEST_F(RemovalNodesTest, TheUninstallerCopyRenamesItselfForTheRestartAndTakesItsFilesAlong)
{
    const std::wstring folder = Out(L"uninst");
    const std::wstring base = folder + L"\\{6B1D2C4E-0F3A-4B5C-9D8E-7A6B5C4D3E21}";
    WriteFileBytes(base + L".exe", ToBytes("program"));
    WriteFileBytes(base + L".cfg", ToBytes("components"));
    WriteFileBytes(base + L".cfs", ToBytes("package"));
    WriteFileBytes(folder + L"\\other.txt", ToBytes("other"));

    auto lines = TraceOf([&] { RemoveProgramCopy((base + L".exe").c_str()); });
    EXPECT_FALSE(Exists(base + L".exe"));
    EXPECT_FALSE(Exists(base + L".cfg"));
    EXPECT_FALSE(Exists(base + L".cfs"));
    EXPECT_TRUE(Exists(folder + L"\\other.txt"));
    EXPECT_TRUE(HasLine(lines, "Remove file: successful, '" + N(base) + ".cfs'")) << Joined(lines);
    // The program lives on under a new name that goes at the restart.
    std::vector<std::wstring> renamed;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // The original's files are gone and "other.txt" does not have a product-style name, so the
    // only product-style name left is the renamed program.
    do {
        if (IsGuidName(data.cFileName))
            renamed.push_back(folder + L"\\" + data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    ASSERT_EQ(1u, renamed.size());
    EXPECT_EQ(ToBytes("program"), ReadFileBytes(renamed[0]));
    EXPECT_TRUE(PendingAre({renamed[0]}));

    // Once moved, a second call of the run finds nothing to do.
    lines = TraceOf([&] { RemoveProgramCopy((base + L".exe").c_str()); });
    // With the original name gone there is nothing to act on, so the second call writes no trace
    // and adds nothing to the list.
    EXPECT_TRUE(lines.empty()) << Joined(lines);
    EXPECT_EQ(1u, PendingDeletions().size());

    // Alone in its folder, the copy takes the folder along after itself; the
    // folder above (shared with other files) stays.
    const std::wstring alone = Out(L"alone\\{D1A0B0C3-1111-4222-8333-944455556666}");
    WriteFileBytes(alone + L".exe", ToBytes("program"));
    WriteFileBytes(alone + L".cfs", ToBytes("package"));
    RemoveProgramCopy((alone + L".exe").c_str());
    const std::vector<std::wstring> pending = PendingDeletions();
    // The list now holds three entries: the earlier renamed copy, the new renamed copy inside
    // "alone", and then the "alone" folder itself, scheduled after its copy.
    ASSERT_EQ(3u, pending.size());
    EXPECT_TRUE(SamePath(Parent(pending[1]), Out(L"alone"))) << N(pending[1]);
    EXPECT_TRUE(SamePath(pending[2], Out(L"alone"))) << N(pending[2]);

    // A program not named after a product is setup itself: it stays.
    WriteFileBytes(folder + L"\\setup.exe", ToBytes("setup"));
    WriteFileBytes(folder + L"\\setup.cfs", ToBytes("package"));
    // A name without the product form is treated as setup itself. Its files stay and nothing is
    // traced.
    lines = TraceOf([&] { RemoveProgramCopy((folder + L"\\setup.exe").c_str()); });
    EXPECT_TRUE(Exists(folder + L"\\setup.exe"));
    EXPECT_TRUE(Exists(folder + L"\\setup.cfs"));
    EXPECT_TRUE(lines.empty());
}

// ---- the removal of the listed files ----

std::string Group(const std::wstring& dest, const std::string& entries, const std::string& attributes = "")
{
    // The attributes string is inserted as it stands, so it must begin with a space.
    return "<G DestPath='" + N(dest) + "'" + attributes + ">" + entries + "</G>";
}

// LoadFiles places a Files node in the script and the groups under "SetupFiles". RemoveFiles calls
// the manager's RemoveFiles directly, outside the script, and expects it to return true.
class RemoveFilesTest : public RemovalNodesTest
{
protected:
    void LoadFiles(const std::string& groups)
    {
        Load("<Files Install='false'/>", "<SetupFiles>" + groups + "</SetupFiles>");
    }

    std::vector<std::string> RemoveFiles()
    {
        return TraceOf([&] { EXPECT_TRUE(Manager().RemoveFiles()); });
    }
};

TEST_F(RemoveFilesTest, TheFilesNodeRemovesTheListedFilesAndTheirFolders)
{
    const std::wstring app = Out(L"app");
    WriteFileBytes(app + L"\\a.txt", ToBytes("a"));
    WriteFileBytes(app + L"\\renamed.txt", ToBytes("r"));
    WriteFileBytes(app + L"\\ro.txt", ToBytes("ro"));
    ::SetFileAttributesW((app + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // FileName's folder part is dropped, so "\files\a.txt" removes "a.txt" in the group's folder.
    // TargetFileName wins over FileName. The entry with condition='off' is still removed, the XML
    // comment is skipped, and a missing file is passed over.
    LoadFiles(Group(app, "<F FileName='\\files\\a.txt' condition='off' x64='true'/>"
                         "<!-- comment --><F FileName='\\x\\y.bin' TargetFileName='renamed.txt'/>"
                         "<F FileName='ro.txt'/><F FileName='\\missing.txt'/>"));
    const auto lines = Run();
    EXPECT_TRUE(HasLine(lines, "File Removed: " + N(app) + "\\a.txt")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "File Removed: " + N(app) + "\\renamed.txt")) << Joined(lines);
    // Once its listed files are gone, the emptied group folder goes too.
    EXPECT_FALSE(Exists(app));
    EXPECT_TRUE(PendingDeletions().empty());
    EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
}

// "A" is tried before "B" is emptied, so it is scheduled. "B" then goes at once, which leaves "A"
// empty but still on the restart list alone.
TEST_F(RemoveFilesTest, AParentFolderIsTriedFirstAndLeftToTheRestart)
{
    const std::wstring a = Out(L"A");
    WriteFileBytes(a + L"\\1.txt", ToBytes("1"));
    WriteFileBytes(a + L"\\B\\2.txt", ToBytes("2"));
    LoadFiles(Group(a, "<F FileName='1.txt'/><F FileName='x' TargetFileName='B\\2.txt'/>"));
    RemoveFiles();
    EXPECT_FALSE(Exists(a + L"\\1.txt"));
    EXPECT_FALSE(Exists(a + L"\\B"));
    EXPECT_TRUE(Exists(a));
    EXPECT_TRUE(PendingAre({a}));
}

// Each group's folder is tried again after the later groups. A folder already gone by then is not
// put on the list.
TEST_F(RemoveFilesTest, FoldersOfEarlierGroupsAreTriedAgainButAGoneOneIsNotScheduled)
{
    const std::wstring a = Out(L"A");
    const std::wstring d = Out(L"D");
    WriteFileBytes(a + L"\\1.txt", ToBytes("1"));
    WriteFileBytes(d + L"\\2.txt", ToBytes("2"));
    LoadFiles(Group(a, "<F FileName='1.txt'/>") + Group(d, "<F FileName='2.txt'/>"));
    const auto lines = RemoveFiles();
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(d));
    // "A" went in the first pass; scheduling it again would take a reinstalled "A" at the restart.
    EXPECT_FALSE(HasLine(lines, "Delay remove: '" + N(a) + "'")) << Joined(lines);
    EXPECT_TRUE(PendingAre({}));
}

// A NoRemove group keeps its files and folder and schedules nothing. The other group's file is
// scheduled before its folder.
TEST_F(RemoveFilesTest, DelayedModeSchedulesEveryFileAndNoRemoveGroupsStay)
{
    const std::wstring app = Out(L"app");
    const std::wstring shared = Out(L"shared");
    WriteFileBytes(app + L"\\a.dll", ToBytes("a"));
    WriteFileBytes(shared + L"\\s.dll", ToBytes("s"));
    LoadFiles(Group(shared, "<F FileName='s.dll'/>", " NoRemove='TRUE'") + Group(app, "<F FileName='a.dll'/>"));
    Manager().m_bDelayedMode = true;
    const auto lines = RemoveFiles();
    EXPECT_TRUE(Exists(app + L"\\a.dll"));
    EXPECT_TRUE(HasLine(lines, "Delay remove: '" + N(app) + "\\a.dll'")) << Joined(lines);
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    EXPECT_LT(PendingIndex(app + L"\\a.dll"), PendingIndex(app));
    EXPECT_NE(-1, PendingIndex(app + L"\\a.dll"));
    EXPECT_TRUE(Exists(shared + L"\\s.dll"));
    EXPECT_FALSE(IsPending(shared + L"\\s.dll"));
    EXPECT_FALSE(IsPending(shared));
}

TEST_F(RemoveFilesTest, AFileInUseWaitsForTheRestart)
{
    const std::wstring app = Out(L"app");
    // Not program files: a held one of those would put the whole removal off.
    WriteFileBytes(app + L"\\busy.dat", ToBytes("busy"));
    WriteFileBytes(app + L"\\free.dat", ToBytes("free"));
    LoadFiles(Group(app, "<F FileName='busy.dat'/><F FileName='free.dat'/>"));
    {
        CHeldFile held(app + L"\\busy.dat");
        ASSERT_TRUE(held.IsHeld());
        RemoveFiles();
    }
    EXPECT_TRUE(Exists(app + L"\\busy.dat"));
    EXPECT_FALSE(Exists(app + L"\\free.dat"));
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    EXPECT_TRUE(PendingAre({app + L"\\busy.dat", app}));
}

// A held ".dll" switches the whole removal to delayed mode. Nothing is deleted now, and every file
// is scheduled before the folder.
TEST_F(RemoveFilesTest, AHeldProgramFilePutsTheWholeRemovalOff)
{
    const std::wstring app = Out(L"app");
    WriteFileBytes(app + L"\\busy.dll", ToBytes("busy"));
    WriteFileBytes(app + L"\\free.dll", ToBytes("free"));
    LoadFiles(Group(app, "<F FileName='busy.dll'/><F FileName='free.dll'/>"));
    std::vector<std::string> lines;
    {
        CHeldFile held(app + L"\\busy.dll");
        ASSERT_TRUE(held.IsHeld());
        lines = RemoveFiles();
    }
    EXPECT_TRUE(Manager().m_bDelayedMode);
    // The trace names the held program file that caused delayed mode.
    EXPECT_TRUE(HasLine(lines, "First locked module: '" + N(app) + "\\busy.dll'")) << Joined(lines);
    EXPECT_TRUE(Exists(app + L"\\free.dll"));
    EXPECT_TRUE(PendingAre({app + L"\\busy.dll", app + L"\\free.dll", app}));
}

// A target that climbs out of the group's folder is refused, and so is every entry of a group
// whose DestPath is empty or relative.
TEST_F(RemoveFilesTest, NamesThatLeaveTheirFolderAreRefused)
{
    const std::wstring app = Out(L"app");
    WriteFileBytes(Out(L"outside.txt"), ToBytes("outside"));
    WriteFileBytes(app + L"\\in.txt", ToBytes("in"));
    WriteFileBytes(Out(L"relative\\in.txt"), ToBytes("in"));
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    // Relative names would reach these files through the current folder.
    ::SetCurrentDirectoryW(m_temp.Path().c_str());
    LoadFiles(Group(app, "<F FileName='x' TargetFileName='..\\outside.txt'/><F FileName='x' TargetFileName='\\in.txt'/>") +
              Group(L"", "<F FileName='outside.txt'/>") + Group(L"relative", "<F FileName='in.txt'/>"));
    const auto lines = RemoveFiles();
    ::SetCurrentDirectoryW(current);
    EXPECT_TRUE(HasLine(lines, "RemoveFiles: Entry refused, '..\\outside.txt' in '" + N(app) + "'")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "RemoveFiles: Entry refused, 'outside.txt' in ''")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "RemoveFiles: Entry refused, 'in.txt' in 'relative'")) << Joined(lines);
    EXPECT_TRUE(Exists(Out(L"outside.txt")));
    EXPECT_TRUE(Exists(app + L"\\in.txt"));
    EXPECT_TRUE(Exists(Out(L"relative\\in.txt")));
    EXPECT_TRUE(PendingDeletions().empty());
}

TEST_F(RemoveFilesTest, DeviceNamesAndNamesTheSystemWouldChangeAreRefused)
{
    const std::wstring app = Out(L"app");
    // "x.txt." and "x.txt " would reach this file; "NUL" would schedule the device.
    WriteFileBytes(app + L"\\x.txt", ToBytes("x"));
    // The names are device names, a device name inside a subfolder, and names with a trailing dot
    // or space, including in a folder part.
    const char* names[] = {"NUL", "com1.log", "sub\\aux.txt", "x.txt.", "x.txt ", "sub.\\x.txt"};
    std::string entries;
    for (const char* name : names)
        entries += std::string("<F FileName='x' TargetFileName='") + name + "'/>";
    LoadFiles(Group(app, entries));
    const auto lines = RemoveFiles();
    for (const char* name : names)
        EXPECT_TRUE(HasLine(lines, "RemoveFiles: Entry refused, '" + std::string(name) + "' in '" + N(app) + "'"))
            << name << "\n" << Joined(lines);
    EXPECT_TRUE(Exists(app + L"\\x.txt"));
    EXPECT_TRUE(PendingDeletions().empty());
}

// An unreadable NoRemove value stops RunScriptAt with DISP_E_TYPEMISMATCH. The group before it has
// already been removed, and the group after it is not touched.
TEST_F(RemoveFilesTest, ADocumentThatDoesNotReadEndsTheScript)
{
    const std::wstring first = Out(L"first");
    WriteFileBytes(first + L"\\1.txt", ToBytes("1"));
    WriteFileBytes(Out(L"second\\2.txt"), ToBytes("2"));
    LoadFiles(Group(first, "<F FileName='1.txt'/>") + Group(Out(L"second"), "<F FileName='2.txt'/>", " NoRemove='maybe'"));
    EXPECT_EQ(DISP_E_TYPEMISMATCH, TestSupport::ComErrorOf([&] { Manager().RunScriptAt(L"//Interface/S"); }));
    EXPECT_FALSE(Exists(first + L"\\1.txt")) << "what went before stays removed";
    EXPECT_TRUE(Exists(Out(L"second\\2.txt")));

    // A Files node with no "SetupFiles" element ends the script with E_FAIL.
    Load("<Files Install='false'/>");
    EXPECT_EQ(E_FAIL, TestSupport::ComErrorOf([&] { Manager().RunScriptAt(L"//Interface/S"); }));
}

// Inside a run each path is asked of Windows once: a file at once, the folders at
// the end of the run, each after what lies below it, so that it is empty by its
// turn at the restart; a folder gone by then is left out. Outside a run every
// request goes to Windows at once.
TEST_F(RemovalNodesTest, ARunAsksForEachPathOnceAndForTheFoldersLast)
{
    // One file is asked for directly and one sits in a subfolder. Both folders are asked for
    // several times in different spellings.
    const std::wstring app = Out(L"app");
    const std::wstring busy = app + L"\\busy.dll";
    const std::wstring held = app + L"\\sub\\held.dat";
    WriteFileBytes(busy, ToBytes("busy"));
    WriteFileBytes(held, ToBytes("held"));
    const std::wstring gone = Out(L"gone");
    MakeFolder(gone);
    // The restart flag pointer may be null; only the calls that pass it can set it.
    const auto Ask = [](const std::wstring& path, bool* restart) { DelayRemove(path.c_str(), restart); };
    std::vector<std::string> lines;
    {
        // While the run object lives, each file goes on the list once, at once, and each folder
        // waits for the run's end.
        CRestartDeletions::CRun run(GetRestartDeletions());
        bool restart = false;
        lines = TraceOf([&] {
            Ask(app, nullptr);
            Ask(busy, nullptr);
            Ask(app, nullptr);
            Ask(app + L"\\sub", nullptr);
            Ask(held, &restart);
            // Again, as the file system spells it the same.
            Ask(app + L"\\BUSY.DLL", nullptr);
            Ask(app + L"\\sub\\held.dat", &restart);
            Ask(app + L"\\SUB", nullptr);
            Ask(gone, nullptr);
        });
        EXPECT_TRUE(restart);
        EXPECT_TRUE(PendingAre({busy, held})) << "the folders wait for the end of the run";
        // The folder is removed while the run is still open, so by the run's end it is gone and is
        // left out.
        ASSERT_TRUE(::RemoveDirectoryW(gone.c_str()));
        {
            // A run inside the run: its end is not the end.
            CRestartDeletions::CRun inner(GetRestartDeletions());
        }
        EXPECT_TRUE(PendingAre({busy, held}));
    }
    // The folders go last, the subfolder before the folder above it.
    EXPECT_TRUE(PendingAre({busy, held, app + L"\\sub", app}));
    // The file asked for twice, once in capitals, is traced and listed only once.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Setup: Delay remove: '" + N(busy) + "'")) << Joined(lines);

    // Outside a run the same file is appended again. Duplicates are only dropped within a run.
    Ask(busy, nullptr);
    EXPECT_TRUE(PendingAre({busy, held, app + L"\\sub", app, busy})) << "outside a run: at once";
}

} // namespace
