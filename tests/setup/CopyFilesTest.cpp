// Tests of the file copy.
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/storage/StreamReadAhead.h"
#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/VariableExpansion.h"
#include "setup/wizard/MainWindow.h"
#include "tests/support/PendingOperations.h"
#include "tests/setup/EngineFixture.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/AccessList.h"
#include "tests/support/FakeStream.h"
#include "tests/support/Narrow.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/RecordingTaskbar.h"
#include "tests/support/RegistryScope.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

using TestSupport::AccessListText;
using TestSupport::Bytes;
using TestSupport::CTempFolder;
using TestSupport::Narrow;
using TestSupport::PackageFiles;
using TestSupport::ReadFileBytes;
using TestSupport::SetAccessList;
using TestSupport::ToBytes;
using TestSupport::WriteFileBytes;

namespace {

using TestSupport::Joined;

// Registry key under HKEY_LOCAL_MACHINE whose value DelayedCopyTest saves and puts back around
// each test, so the renames a test schedules are the only ones it reads.
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Value name of the pending renames; `PendingRenames` and `TestSupport::PendingFileOperationTexts`
// read its texts.
const wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

// Narrows wide text so it can go into gtest messages and into the narrow XML that `Load` and
// `Group` build.
std::string N(const std::wstring& text)
{
    return Narrow(text);
}

// True for a file or a folder; any failure to read the attributes, including a denied one, reads
// as absent.
bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in a folder (files and folders, without "." and "..").
std::vector<std::wstring> Names(const std::wstring& folder, const std::wstring& pattern = L"*")
{
    // A folder that is missing, or a pattern that matches nothing, makes `FindFirstFileW` fail and
    // gives an empty list.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    // The pattern is joined with one backslash, so 'folder' must not end in one (`TempPath` trims
    // it for this reason).
    HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    // Sorted by code unit so tests can compare against literal vectors; '~' comes after the
    // lowercase letters, so "~0000" sorts after "busy.dll".
    std::sort(names.begin(), names.end());
    return names;
}

// The copies staged beside their targets ("~" and four hex digits).
std::vector<std::wstring> StagedNames(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    // "~*" only narrows the search; the length and hex test then keeps "~0a1F" and drops "~tmp" or
    // "~00001". Folders with such names are kept too.
    for (const std::wstring& name : Names(folder, L"~*"))
        if (name.size() == 5 && std::all_of(name.begin() + 1, name.end(), [](wchar_t c) { return std::iswxdigit(c) != 0; }))
            names.push_back(name);
    return names;
}

// A folder below 'base' whose full path is 'length' characters long.
std::wstring DeepFolder(const std::wstring& base, size_t length)
{
    // Adds pieces of at most 100 letters, each a new letter ('a', then 'b', and so on), until the
    // path is 'length' long. If 'base' is already that long it comes back unchanged.
    std::wstring folder = base;
    wchar_t letter = L'a';
    while (folder.size() < length) {
        // Room left after the separator this piece needs.
        const size_t left = length - folder.size() - 1;
        size_t part = std::min<size_t>(left, 100);
        // Never leave room for a separator alone.
        if (left - part == 1)
            --part;
        folder += L"\\" + std::wstring(part, letter++);
    }
    return folder;
}

// The pending renames as (source, destination) pairs, "\??\" and the
// replace mark left off.
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames()
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    // The texts come in pairs (source, destination); an odd text at the end is ignored by the `i +
    // 1` bound.
    const std::vector<std::wstring> texts = TestSupport::PendingFileOperationTexts();
    auto plain = [](std::wstring text) {
        if (!text.empty() && text[0] == L'!')
            text.erase(0, 1);
        if (text.compare(0, 4, L"\\??\\") == 0)
            text.erase(0, 4);
        return text;
    };
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
        if (!texts[i].empty())
            pairs.emplace_back(plain(texts[i]), plain(texts[i + 1]));
    return pairs;
}

std::wstring TempPath()
{
    // One character past `MAX_PATH`, as `GetTempPathW` may return that many. On failure the length
    // is 0 and the text is empty.
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
    std::wstring text(path, length);
    // Trailing separators are trimmed so `Names` can add its own.
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    // Compares whole texts (lengths -1) ignoring case. Separators, "." and ".." are not
    // normalised, so both sides must be spelled alike.
    return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

using TestSupport::TraceOf;

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    // Each trace line carries a "Setup: " prefix; only a whole-line match counts.
    return std::find(lines.begin(), lines.end(), "Setup: " + line) != lines.end();
}

// A program file whose version resource's ProductVersion text is replaced by
// one of the same length: 'version' with zeros added to its last part.
Bytes WithProductVersion(const std::wstring& program, const std::wstring& version)
{
    const CString current = GetFileVersionString(program.c_str(), L"ProductVersion");
    if (current.GetLength() < static_cast<int>(version.size())) {
        ADD_FAILURE() << "version text too short in " << N(program);
        return Bytes();
    }
    // Cannot underflow: a shorter current text returned above.
    const std::wstring wanted = version + std::wstring(current.GetLength() - version.size(), L'0');
    Bytes bytes = ReadFileBytes(program);
    // Searches the raw bytes for the UTF-16 text (two bytes per `wchar_t` here), starting at
    // 'from', at any byte offset. Returns npos when nothing is found.
    auto find = [&bytes](const std::wstring& text, size_t from) {
        const BYTE* first = reinterpret_cast<const BYTE*>(text.data());
        auto at = std::search(bytes.begin() + from, bytes.end(), first, first + text.size() * sizeof(wchar_t));
        return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
    };
    // Each search starts where the previous match begins, so only the first value text after the
    // ProductVersion key inside the version block is replaced.
    const size_t block = find(L"VS_VERSION_INFO", 0);
    const size_t key = block == std::string::npos ? block : find(L"ProductVersion", block);
    const size_t value = key == std::string::npos ? key : find(current.Str(), key);
    // A failure is recorded and empty bytes are returned, so callers can assert that the result is
    // not empty.
    if (value == std::string::npos) {
        ADD_FAILURE() << "no ProductVersion in " << N(program);
        return Bytes();
    }
    // Overwrites in place; every other byte of the program stays as it was read.
    std::copy(reinterpret_cast<const BYTE*>(wanted.data()),
              reinterpret_cast<const BYTE*>(wanted.data() + wanted.size()), bytes.begin() + value);
    return bytes;
}

// A stream whose seek succeeds and reports position 0, but whose every read fails with
// `STG_E_READFAULT`, so a copy can begin but never gets a byte.
class FailingStream : public TestSupport::CFakeStream
{
public:
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) override
    {
        if (position != nullptr)
            position->QuadPart = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return STG_E_READFAULT; }
};

// Holds a file open without sharing, as a running program holds its module.
class CHeldFile
{
public:
    // Share mode 0: while held, any other open of the file for reading, writing or deleting fails.
    // If the open fails, the object holds nothing and `IsHeld` is false.
    explicit CHeldFile(const std::wstring& path)
        : m_hFile(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~CHeldFile() { Close(); }
    bool IsHeld() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // Safe to call twice; the handle is reset so the destructor closes nothing more.
    void Close()
    {
        if (m_hFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_hFile;
};

class CopyFilesTest : public TestSupport::CEngineTest
{
protected:
    // Builds the package with the document's body and the files, quiet (no
    // message box may wait for an answer).
    void Load(const std::string& body, PackageFiles files = PackageFiles(),
              const PackageTools::SBuildOptions& options = PackageTools::SBuildOptions())
    {
        // Any "setup.xml" the caller passed is replaced. The body is wrapped in `<Interface>` so
        // the tests' "//Interface/..." paths resolve.
        files[L"setup.xml"] = ToBytes("<Interface>" + body + "</Interface>");
        // A failed assert returns from `Load` only; the calling test keeps running with whatever
        // package is loaded.
        ASSERT_TRUE(LoadPackage(files, options));
        // Set after the package is loaded, before the step under test runs.
        g_CmdLine.m_bQuiet = true;
    }

    // A group of entries copied to the folder.
    static std::string Group(const std::wstring& dest, const std::string& entries)
    {
        // Texts go into the XML unescaped, so paths and entries must hold no quote or '&'.
        return "<SetupFiles><Group DestPath=\"" + N(dest) + "\">" + entries + "</Group></SetupFiles>";
    }

    std::wstring Out(const std::wstring& relative = std::wstring()) const
    {
        return relative.empty() ? m_out.Path() : m_out / relative;
    }

    // The temporary root under which every test writes its outputs.
    CTempFolder m_out;
    // The taskbar list every install manager of the test gets; it outlives them.
    TestSupport::CTaskbarClassScope m_taskbar{TestSupport::CTaskbarClassScope::kRecording};
};

TEST_F(CopyFilesTest, PackedAndPlainStreamsLandByteExact)
{
    // 300000 and 70000 bytes. The same sizes are used packed and plain, so both read paths must
    // reproduce them exactly.
    const Bytes noise = TestSupport::Noise(300000, 7);
    const Bytes pattern = TestSupport::Pattern(70000, 3);
    for (bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "packed" : "plain");
        // Each pass writes into its own folder, so the second pass finds no files left by the
        // first.
        const std::wstring dest = Out(pack ? L"packed" : L"plain");
        PackageTools::SBuildOptions options;
        options.pack = pack;
        // FileName may start with a backslash or not. TargetFileName renames the file and may add
        // a subfolder; an empty stream must still give a file.
        Load(Group(dest, "<F FileName=\"\\bin\\a.dll\"/>"
                         "<F FileName=\"\\b.txt\" TargetFileName=\"renamed.txt\"/>"
                         "<F FileName=\"bin\\a.dll\" TargetFileName=\"sub\\c.dll\"/>"
                         "<F FileName=\"\\empty.dat\"/>"),
             {{L"bin\\a.dll", noise}, {L"b.txt", pattern}, {L"empty.dat", Bytes()}}, options);
        EXPECT_TRUE(Manager().CopyFiles());
        EXPECT_EQ(noise, ReadFileBytes(dest + L"\\a.dll"));
        EXPECT_EQ(pattern, ReadFileBytes(dest + L"\\renamed.txt"));
        EXPECT_EQ(noise, ReadFileBytes(dest + L"\\sub\\c.dll"));
        EXPECT_TRUE(Exists(dest + L"\\empty.dat"));
        EXPECT_TRUE(ReadFileBytes(dest + L"\\empty.dat").empty());
        // No "bin" folder appears: the folders of the package path are not recreated, only the
        // file name is kept. Nothing else, such as a staged copy, is left beside the files.
        EXPECT_EQ((std::vector<std::wstring>{L"a.dll", L"empty.dat", L"renamed.txt", L"sub"}), Names(dest));
        // Nothing was delayed, so no restart is asked for.
        EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
    }
}

TEST_F(CopyFilesTest, StorageFolderIsCopiedWholeWhateverItsSeparators)
{
    const Bytes x = TestSupport::Noise(1000, 1);
    const Bytes y = TestSupport::Noise(2000, 2);
    // Source with and without leading or trailing separators, and dest with none, one or two
    // trailing backslashes; each must give the same tree.
    const struct {
        const char* src;
        const wchar_t* destSuffix;
    } cases[] = {
        {"\\data", L""}, {"\\data\\", L""}, {"\\data", L"\\"}, {"\\data\\", L"\\\\"}, {"data", L"\\"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Folders v1, v2, ... so that each case's output can be counted.
        const std::wstring dest = Out(L"v" + std::to_wstring(++index));
        SCOPED_TRACE(std::string(c.src) + " -> " + N(dest + c.destSuffix));
        Load("<SetupFiles><Group SrcPath=\"" + std::string(c.src) + "\" DestPath=\"" + N(dest + c.destSuffix) +
                 "\"/></SetupFiles>",
             {{L"data\\x.bin", x}, {L"data\\sub\\deeper\\y.bin", y}, {L"other.bin", x}});
        EXPECT_TRUE(Manager().CopyFiles());
        EXPECT_EQ(x, ReadFileBytes(dest + L"\\x.bin"));
        EXPECT_EQ(y, ReadFileBytes(dest + L"\\sub\\deeper\\y.bin"));
        EXPECT_EQ((std::vector<std::wstring>{L"sub", L"x.bin"}), Names(dest));
        // Nothing beside the folder: no "v1x.bin" from a missing separator.
        EXPECT_EQ(static_cast<size_t>(index), Names(Out()).size());
    }
}

TEST_F(CopyFilesTest, StorageFolderThatCannotBeListedIsAFailure)
{
    Load("<SetupFiles/>", {{L"data\\x.bin", ToBytes("x")}});
    // Calls the folder copy directly, with a read-ahead over the loaded package, to reach a folder
    // that cannot be listed.
    Common::Storage::CStreamReadAhead readAhead(Common::Config::GetSetupConfig().GetPackage());
    // The failure surfaces as a COM error (E_FAIL) caught by `ComErrorOf`, not as a return value.
    EXPECT_EQ(E_FAIL, TestSupport::ComErrorOf(
                          [&] { Manager().CopyStorageFolder(L"\\missing", Out().c_str(), readAhead); }));
    // Nothing is written under the target.
    EXPECT_TRUE(Names(Out()).empty());
}

TEST_F(CopyFilesTest, TargetsOutsideTheFolderAreRefused)
{
    const std::wstring dest = Out(L"in");
    // Each case names a target that climbs out of the folder, is absolute or rooted, holds a
    // stream colon, a device name (with or without an extension), or a trailing dot or space in a
    // file or folder name; the last case names the source "..".
    const struct {
        std::string attributes;
    } cases[] = {
        {"FileName=\"\\a.txt\" TargetFileName=\"..\\evil.txt\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"sub\\..\\..\\evil.txt\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"sub/../../evil.txt\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"" + N(Out(L"evil.txt")) + "\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"\\evil.txt\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"a.txt:hidden\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"nul\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"evil.txt.\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"sub\\evil.txt \""},
        {"FileName=\"\\a.txt\" TargetFileName=\"sub.\\evil.txt\""},
        {"FileName=\"\\a.txt\" TargetFileName=\"Com1.log\""},
        {"FileName=\"\\..\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // One entry per case, so the failure trace counts 1 file.
        Load(Group(dest, "<F " + c.attributes + "/>"), {{L"a.txt", ToBytes("payload")}});
        std::vector<std::string> lines;
        bool result = true;
        lines = TraceOf([&] { result = Manager().CopyFiles(); });
        EXPECT_FALSE(result);
        EXPECT_TRUE(HasLine(lines, "File extraction\\copy error. (Total files: 1)")) << Joined(lines);
        // Neither the file outside nor even the destination folder may exist: the refusal comes
        // before any folder is made.
        EXPECT_FALSE(Exists(Out(L"evil.txt")));
        EXPECT_FALSE(Exists(dest));
    }

    // A folder that did not expand is no place to write to.
    Load("<SetupFiles><G DestPath=\"%CopyTestUndefined%\\app\"><F FileName=\"\\a.txt\"/></G></SetupFiles>",
         {{L"a.txt", ToBytes("payload")}});
    // A DestPath whose variable has no definition must fail the step.
    EXPECT_FALSE(Manager().CopyFiles());
}

// Windows drops a trailing dot or space: such a stream would land on its
// neighbour without them. No file system holds those names, so the package's
// directory is patched.
TEST_F(CopyFilesTest, StreamNamesEndingInADotOrASpaceNeverOverwriteTheirNeighbour)
{
    const Bytes good = ToBytes("good");
    for (const wchar_t* twin : {L"good.txt.", L"good.txt "}) {
        SCOPED_TRACE(N(twin));
        // Output folder "dot" or "space", after the twin's last character.
        const std::wstring dest = Out(twin[wcslen(twin) - 1] == L'.' ? L"dot" : L"space");
        // Same length as the twin, so the directory's order still holds.
        ASSERT_TRUE(LoadPackage(
            {{L"setup.xml", ToBytes("<Interface><SetupFiles><Group SrcPath=\"\\data\" DestPath=\"" + N(dest) +
                                    "\"/></SetupFiles></Interface>")},
             {L"data\\good.txt", good},
             {L"data\\good.txtZ", ToBytes("twin")}},
            PackageTools::SBuildOptions(), [&](const std::wstring& package) {
                // Runs after the package is built: the twin's directory entry is renamed in place
                // to the name that no file system could hold.
                TestSupport::CCompoundImage image(ReadFileBytes(package));
                image.SetEntryName(image.FindEntry(L"good.txtZ", 2), twin);
                WriteFileBytes(package, image.Data());
            }));
        g_CmdLine.m_bQuiet = true;
        // The result is not checked; only that "good.txt" keeps its own bytes and no second file
        // appears.
        Manager().CopyFiles();
        EXPECT_EQ(good, ReadFileBytes(dest + L"\\good.txt"));
        // Only "good.txt": the twin neither overwrote it nor landed under some other name.
        EXPECT_EQ((std::vector<std::wstring>{L"good.txt"}), Names(dest));
    }
}

TEST_F(CopyFilesTest, LocalFilesAreReadBesideSetup)
{
    CTempFolder source;
    const Bytes tool = TestSupport::Noise(5000, 9);
    WriteFileBytes(source / L"tools\\x.dll", tool);
    WriteFileBytes(source / L"abs.bin", ToBytes("absolute"));
    const std::wstring dest = Out(L"app");
    // A relative path, an absolute path, a missing file and a %SourceDir% path. The missing one
    // must not fail the step and leaves no file.
    Load(Group(dest, "<F LocalFile=\"tools\\x.dll\"/>"
                     "<F LocalFile=\"" + N(source / L"abs.bin") + "\" TargetFileName=\"copy.bin\"/>"
                     "<F LocalFile=\"tools\\missing.dll\"/>"
                     "<F LocalFile=\"%SourceDir%\\tools\\x.dll\" TargetFileName=\"y.dll\"/>"));
    // Defined after `Load` and before the copy; the relative and %SourceDir% entries are expected
    // to come from this folder.
    ASSERT_TRUE(GetPathVariables().Define(L"%SourceDir%", source.Path().c_str()));
    EXPECT_TRUE(Manager().CopyFiles());
    EXPECT_EQ(tool, ReadFileBytes(dest + L"\\x.dll"));
    EXPECT_EQ(tool, ReadFileBytes(dest + L"\\y.dll"));
    EXPECT_EQ(ToBytes("absolute"), ReadFileBytes(dest + L"\\copy.bin"));
    EXPECT_EQ((std::vector<std::wstring>{L"copy.bin", L"x.dll", L"y.dll"}), Names(dest));
}

// A local file that the current drive or a drive's current folder would complete
// is refused: setup's current folder moves during a run.
TEST_F(CopyFilesTest, LocalFilesThatTheCurrentFolderWouldCompleteAreRefused)
{
    CTempFolder source;
    WriteFileBytes(source / L"tools\\x.dll", ToBytes("tool"));
    // The drive part, e.g. "C:".
    const std::wstring drive = source.Path().substr(0, 2);
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    // Each spelling names the tool from where the current folder stands.
    const struct {
        std::wstring local;
        std::wstring current;
    } cases[] = {
        {source.Path().substr(2) + L"\\tools\\x.dll", drive + L"\\"},
        {drive + L"tools\\x.dll", source.Path()},
    };
    const std::wstring dest = Out(L"app");
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.local));
        Load(Group(dest, "<F LocalFile=\"" + N(c.local) + "\"/>"));
        // Moved only after `Load`, so loading is not affected by the change.
        ASSERT_TRUE(::SetCurrentDirectoryW(c.current.c_str()));
        bool result = true;
        // The current folder is restored straight after the copy, before any expectation could end
        // the test.
        const auto lines = TraceOf([&] { result = Manager().CopyFiles(); });
        ::SetCurrentDirectoryW(before);
        EXPECT_FALSE(result);
        // The trace quotes the text as written, not a completed path.
        EXPECT_TRUE(HasLine(lines, "CopyFile: Local file path refused, '" + N(c.local) + "'")) << Joined(lines);
        // Refused before the destination folder is made.
        EXPECT_FALSE(Exists(dest));
    }
}

// Copying and removing judge a target's text by one rule: a name the removal
// would refuse (one the system would change, a device) gets no file at all.
TEST_F(CopyFilesTest, DestPathsTheRemovalRefusesAreRefusedByTheCopy)
{
    // Dests with a trailing dot or space in a name, a device name in a folder, or the "\\?\"
    // prefix; the last case is a plain folder that must be copied.
    const struct {
        std::wstring dest;
        const char* refusal; // null: copied
    } cases[] = {
        {Out(L"app."), "trailing dot or space in a name"},
        {Out(L"app "), "trailing dot or space in a name"},
        {Out(L"app.\\sub"), "trailing dot or space in a name"},
        {Out(L"aux\\app"), "device name in the path"},
        {L"\\\\?\\" + Out(L"app"), "device path"},
        {Out(L"app"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.dest));
        for (bool storageFolder : {false, true}) {
            SCOPED_TRACE(storageFolder ? "package folder" : "file entry");
            // Both forms, a package folder and a file entry, must meet the same rule.
            Load(storageFolder ? "<SetupFiles><G SrcPath=\"\\data\" DestPath=\"" + N(c.dest) + "\"/></SetupFiles>"
                               : Group(c.dest, "<F FileName=\"\\data\\a.txt\"/>"),
                 {{L"data\\a.txt", ToBytes("payload")}});
            bool result = false;
            const auto lines = TraceOf([&] { result = Manager().CopyFiles(); });
            const std::wstring target = c.dest + L"\\a.txt";
            EXPECT_EQ(c.refusal == nullptr, result) << Joined(lines);
            // The removal's check on the same target agrees with the copy: a copied target is
            // removable, a refused one is not.
            EXPECT_EQ(c.refusal == nullptr, IsRemovableFile(target.c_str()));
            if (c.refusal != nullptr) {
                EXPECT_TRUE(HasLine(lines, "CopyFile: Target refused, '" + N(target) + "': " + c.refusal))
                    << Joined(lines);
                EXPECT_TRUE(HasLine(lines, "File extraction\\copy error. (Total files: 1)")) << Joined(lines);
                // Nothing under the temporary root: not even the folders of the refused dest are
                // made.
                EXPECT_TRUE(Names(Out()).empty()) << "nothing written anywhere";
            } else {
                EXPECT_EQ(ToBytes("payload"), ReadFileBytes(Out(L"app\\a.txt")));
            }
        }
    }
}

TEST_F(CopyFilesTest, EntriesFollowTheBitnessOfWindows)
{
    // With no x64 attribute the entry is copied on both bitnesses. "true" or "1" copies it only on
    // 64-bit Windows, "false" only on 32-bit, and "0" is accepted on 32-bit. The second entry has
    // no attribute and is always copied.
    const struct {
        bool is64;
        const char* x64;
        bool copied;
    } cases[] = {
        {false, nullptr, true}, {true, nullptr, true},  {false, "false", true}, {false, "true", false},
        {true, "true", true},   {true, "false", false}, {true, "1", true},      {false, "0", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring dest = Out(L"b" + std::to_wstring(++index));
        SCOPED_TRACE(std::string(c.is64 ? "64-bit, x64=" : "32-bit, x64=") + (c.x64 ? c.x64 : "(none)"));
        const std::string x64 = c.x64 != nullptr ? std::string(" x64=\"") + c.x64 + "\"" : std::string();
        Load(Group(dest, "<F FileName=\"\\a.txt\"" + x64 + "/><F FileName=\"\\b.txt\"/>"),
             {{L"a.txt", ToBytes("a")}, {L"b.txt", ToBytes("b")}});
        // Set after `Load` and before the copy, so the step sees the case's bitness and not the
        // machine's.
        Manager().m_bIs64BitOS = c.is64;
        EXPECT_TRUE(Manager().CopyFiles());
        EXPECT_EQ(c.copied, Exists(dest + L"\\a.txt"));
        EXPECT_TRUE(Exists(dest + L"\\b.txt"));
    }

    // A value that is no boolean stops the step.
    Load(Group(Out(L"bad"), "<F FileName=\"\\a.txt\" x64=\"sometimes\"/>"), {{L"a.txt", ToBytes("a")}});
    // A value that is no boolean fails the step before the destination folder is made.
    EXPECT_FALSE(Manager().CopyFiles());
    EXPECT_FALSE(Exists(Out(L"bad")));
}

TEST_F(CopyFilesTest, EntryWithFalseConditionIsSkipped)
{
    const std::wstring dest = Out(L"cond");
    Load(Group(dest, "<F FileName=\"\\a.txt\" condition=\"CopyTestOff\"/><F FileName=\"\\b.txt\"/>"),
         {{L"a.txt", ToBytes("a")}, {L"b.txt", ToBytes("b")}});
    // The condition named by the first entry is switched off.
    Manager().m_SetupOptions.SetCondition(L"CopyTestOff", false);
    Common::Config::CXMLElement probe;
    // The first F of the group is read back to confirm that the condition is false before the copy
    // relies on it.
    m_pManager->m_pSettings->GetElement(L"//Interface/SetupFiles/Group/F", probe);
    ASSERT_FALSE(Manager().CheckCondition(probe, false));
    EXPECT_TRUE(Manager().CopyFiles());
    // Only the unconditioned entry is copied.
    EXPECT_EQ((std::vector<std::wstring>{L"b.txt"}), Names(dest));
}

TEST_F(CopyFilesTest, VersionCheckCopiesOnlyNewerProducts)
{
    // A versioned program; the unversioned one checks below that it has no ProductVersion.
    const std::wstring program = std::wstring(COMPANION_BIN_DIR_W) + L"\\callbridge.exe";
    const std::wstring unversioned = TestSupport::ModuleFolder() + L"childprog.exe";
    ASSERT_FALSE(GetFileVersionString(program.c_str(), L"ProductVersion").IsEmpty());
    ASSERT_TRUE(GetFileVersionString(unversioned.c_str(), L"ProductVersion").IsEmpty());
    // Copies of the program that differ only in their ProductVersion text, each padded to the
    // length of the original text.
    const Bytes v1 = WithProductVersion(program, L"1.0.0.0");
    const Bytes v2 = WithProductVersion(program, L"2.0.0.0");
    const Bytes v1_300 = WithProductVersion(program, L"1.300.0");
    const Bytes v1_2 = WithProductVersion(program, L"1.2.0.0");
    const Bytes none = ReadFileBytes(unversioned);
    // Bytes with no version resource, so "neither has a version" compares two unversioned files
    // that differ.
    const Bytes noneOther = TestSupport::Noise(4000, 5);
    // `WithProductVersion` returns empty bytes on failure; a changed text must change the bytes.
    ASSERT_FALSE(v1.empty());
    ASSERT_NE(v1, v2);

    const struct {
        const char* name;
        const Bytes* installed; // null: no file there
        const Bytes* packaged;
        bool copied;
    } cases[] = {
        {"no target", nullptr, &v1, true},
        {"older target", &v1, &v2, true},
        {"equal", &v2, &v2, false},
        {"newer target", &v2, &v1, false},
        {"1.300 against 1.2", &v1_300, &v1_2, false},
        {"neither has a version", &none, &noneOther, false},
        {"target without version", &none, &v1, true},
    };
    // Snapshot of matching files in the temp folder, so files left there by other runs are not
    // counted.
    const std::vector<std::wstring> probesBefore = Names(TempPath(), L"set*.tmp");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring dest = Out(L"c" + std::to_wstring(++index));
        const std::wstring target = dest + L"\\app.exe";
        if (c.installed != nullptr)
            WriteFileBytes(target, *c.installed);
        // Check="2" is the value under test on the entry.
        Load(Group(dest, "<F FileName=\"\\app.exe\" Check=\"2\"/>"), {{L"app.exe", *c.packaged}});
        // The step must succeed whether or not the file is skipped.
        const std::vector<std::string> lines = TraceOf([&] { EXPECT_TRUE(Manager().CopyFiles()); });
        // The target holds the packaged bytes if copied, the installed bytes if skipped.
        EXPECT_EQ(c.copied ? *c.packaged : *c.installed, ReadFileBytes(target));
        // The skip trace appears exactly when the file was not copied.
        EXPECT_EQ(!c.copied, HasLine(lines, "CopyFile: File skipped due version check, '" + N(target) + "'"))
            << Joined(lines);
    }
    // No probe stays in the temporary folder.
    EXPECT_EQ(probesBefore, Names(TempPath(), L"set*.tmp"));
}

class DelayedCopyTest : public CopyFilesTest
{
protected:
    // A saved value that cannot be taken over stops the test before anything is scheduled.
    void SetUp() override
    {
        CopyFilesTest::SetUp();
        ASSERT_TRUE(m_pending.Succeeded());
    }

    // The renames of this test alone: the value is put back as it was.
    TestSupport::CRegistryValueScope m_pending{HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames,
                                               TestSupport::OwnRegistryView()};
};

TEST_F(DelayedCopyTest, ForcedDelayStagesEveryFileBesideItsTarget)
{
    const Bytes content = TestSupport::Noise(10000, 4);
    const std::wstring dest = Out(L"app");
    WriteFileBytes(dest + L"\\old.dll", ToBytes("old"));
    // ForcedDelayCopy on the list switches the run into delayed mode, asserted below.
    Load("<SetupFiles ForcedDelayCopy=\"true\"><G DestPath=\"" + N(dest) +
             "\"><F FileName=\"\\old.dll\"/><F FileName=\"\\new.dll\"/></G></SetupFiles>",
         {{L"old.dll", content}, {L"new.dll", content}});
    ASSERT_TRUE(Manager().m_bDelayedMode);
    const std::vector<std::string> lines = TraceOf([&] { EXPECT_TRUE(Manager().CopyFiles()); });

    // Both files are delayed: one that exists and one that does not.
    EXPECT_TRUE(HasLine(lines, "CopyFile: Copy delayed, file '" + N(dest) + "\\old.dll'")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "CopyFile: Copy delayed, file '" + N(dest) + "\\new.dll'")) << Joined(lines);
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    // Nothing replaced now.
    EXPECT_EQ(ToBytes("old"), ReadFileBytes(dest + L"\\old.dll"));
    EXPECT_FALSE(Exists(dest + L"\\new.dll"));

    // One staged copy per file, each in the target's folder.
    const std::vector<std::wstring> staged = StagedNames(dest);
    ASSERT_EQ(2u, staged.size());
    const auto renames = PendingRenames();
    for (const std::wstring& target : {dest + L"\\old.dll", dest + L"\\new.dll"}) {
        SCOPED_TRACE(N(target));
        // Looks up the rename by its destination; its source must sit in the same folder (text
        // before the last backslash) and hold the new bytes.
        auto rename = std::find_if(renames.begin(), renames.end(),
                                   [&](const std::pair<std::wstring, std::wstring>& r) { return SamePath(r.second, target); });
        ASSERT_NE(renames.end(), rename);
        EXPECT_TRUE(SamePath(dest, rename->first.substr(0, rename->first.find_last_of(L'\\'))));
        EXPECT_EQ(content, ReadFileBytes(rename->first));
    }
}

TEST_F(DelayedCopyTest, TargetInUseIsReplacedAtTheRestart)
{
    const Bytes content = TestSupport::Noise(10000, 6);
    const std::wstring dest = Out(L"app");
    const std::wstring target = dest + L"\\busy.dll";
    WriteFileBytes(target, ToBytes("running"));
    Load(Group(dest, "<F FileName=\"\\busy.dll\"/><F FileName=\"\\free.dll\"/>"),
         {{L"busy.dll", content}, {L"free.dll", content}});
    // Not in delayed mode: only the held file has to wait.
    ASSERT_FALSE(Manager().m_bDelayedMode);
    {
        // Held without sharing, so the copy cannot open the target and must stage it instead.
        CHeldFile held(target);
        ASSERT_TRUE(held.IsHeld());
        EXPECT_TRUE(Manager().CopyFiles());
    }
    EXPECT_EQ(ToBytes("running"), ReadFileBytes(target));
    EXPECT_EQ(content, ReadFileBytes(dest + L"\\free.dll"));
    EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
    // One busy file does not switch the whole run into delayed mode.
    EXPECT_FALSE(Manager().m_bDelayedMode);

    const std::vector<std::wstring> staged = StagedNames(dest);
    ASSERT_EQ(1u, staged.size());
    // The staged copy holds the new bytes, and the single rename moves it onto the busy target.
    EXPECT_EQ(content, ReadFileBytes(dest + L"\\" + staged[0]));
    const auto renames = PendingRenames();
    ASSERT_EQ(1u, renames.size());
    EXPECT_TRUE(SamePath(dest + L"\\" + staged[0], renames[0].first)) << N(renames[0].first);
    EXPECT_TRUE(SamePath(target, renames[0].second)) << N(renames[0].second);
}

TEST_F(DelayedCopyTest, TargetsDeepInTheTreeAreStaged)
{
    const Bytes content = TestSupport::Noise(20000, 8);
    // Cases at 250 and 259 (MAX_PATH - 1) characters; only the 250-character case is also run in
    // delayed mode.
    const struct {
        const char* name;
        size_t length; // of the target's full path
        const wchar_t* file;
        bool delayedMode;
    } cases[] = {
        {"250 characters", 250, L"app.dll", false},
        {"250 characters, delayed", 250, L"app.dll", true},
        {"259 characters, one-letter name", MAX_PATH - 1, L"a", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Example: 250 - 1 - 7 ("app.dll") gives a folder of 242 characters, plus "\" and the
        // name, 250. The 259 case: 257 + 1 + 1.
        const std::wstring dest = DeepFolder(Out(L"d" + std::to_wstring(++index)), c.length - 1 - wcslen(c.file));
        const std::wstring target = dest + L"\\" + c.file;
        ASSERT_EQ(c.length, target.size());
        Load(Group(dest, "<F FileName=\"\\" + N(c.file) + "\"/>"), {{c.file, content}});
        // Set after `Load`, as in the other cases.
        Manager().m_bDelayedMode = c.delayedMode;
        const std::vector<std::string> lines = TraceOf([&] { EXPECT_TRUE(Manager().CopyFiles()); });
        // No failure from a long path, whether written at once or staged.
        EXPECT_FALSE(HasLine(lines, "File extraction\\copy error. (Total files: 1)")) << Joined(lines);
        if (c.delayedMode) {
            const std::vector<std::wstring> staged = StagedNames(dest);
            ASSERT_EQ(1u, staged.size());
            EXPECT_EQ(content, ReadFileBytes(dest + L"\\" + staged[0]));
            const auto renames = PendingRenames();
            ASSERT_EQ(1u, renames.size());
            EXPECT_TRUE(SamePath(dest + L"\\" + staged[0], renames[0].first)) << N(renames[0].first);
            EXPECT_TRUE(SamePath(target, renames[0].second)) << N(renames[0].second);
            EXPECT_TRUE(Manager().m_bNeedRestartByFiles);
        } else {
            EXPECT_EQ(content, ReadFileBytes(target));
            // Written under its own name, with no staged copy beside it.
            EXPECT_EQ(std::vector<std::wstring>{c.file}, Names(dest));
            EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
        }
    }
}

// A file that is not there yet is written under its own name; only a file that
// replaces another goes through a staging name.
TEST_F(DelayedCopyTest, NewTargetsAreWrittenInPlace)
{
    const Bytes content = TestSupport::Noise(10000, 9);
    const std::wstring dest = Out(L"app");
    const std::wstring busy = dest + L"\\busy.dll";
    WriteFileBytes(busy, ToBytes("running"));
    Load(Group(dest, "<F FileName=\"\\a.dll\"/><F FileName=\"\\b.dll\"/><F FileName=\"\\busy.dll\"/>"),
         {{L"a.dll", content}, {L"b.dll", content}, {L"busy.dll", content}});
    std::vector<std::string> lines;
    {
        CHeldFile held(busy);
        ASSERT_TRUE(held.IsHeld());
        lines = TraceOf([&] { EXPECT_TRUE(Manager().CopyFiles()); });
    }
    // A copy of each literal name, so it can be joined into paths.
    for (const std::wstring name : {L"a.dll", L"b.dll"}) {
        EXPECT_TRUE(HasLine(lines, "CopyFile: File copied - '" + N(dest + L"\\" + name) + "'")) << Joined(lines);
        EXPECT_EQ(content, ReadFileBytes(dest + L"\\" + name));
    }
    // Only the held file goes through a staging name.
    EXPECT_TRUE(HasLine(lines, "CopyFile: Copy delayed, file '" + N(busy) + "'")) << Joined(lines);
    // The first staging name went to the one file that had to be staged.
    EXPECT_EQ((std::vector<std::wstring>{L"a.dll", L"b.dll", L"busy.dll", L"~0000"}), Names(dest));
    const auto renames = PendingRenames();
    ASSERT_EQ(1u, renames.size());
    EXPECT_TRUE(SamePath(dest + L"\\~0000", renames[0].first)) << N(renames[0].first);
    EXPECT_TRUE(SamePath(busy, renames[0].second)) << N(renames[0].second);
}

// Files that happen to hold a staging name are passed over and kept as they are.
TEST_F(DelayedCopyTest, StagingNamesTakenByOtherFilesAreKept)
{
    const Bytes content = TestSupport::Noise(5000, 2);
    for (bool delayedMode : {false, true}) {
        SCOPED_TRACE(delayedMode ? "delayed mode" : "at once");
        const std::wstring dest = Out(delayedMode ? L"delayed" : L"now");
        // A file at "~0000" and a folder at "~0001" that holds a file: both must survive either
        // mode.
        WriteFileBytes(dest + L"\\~0000", ToBytes("someone else's"));
        ASSERT_TRUE(::CreateDirectoryW((dest + L"\\~0001").c_str(), nullptr));
        WriteFileBytes(dest + L"\\~0001\\inside.txt", ToBytes("inside"));
        Load(Group(dest, "<F FileName=\"\\a.dll\"/>"), {{L"a.dll", content}});
        Manager().m_bDelayedMode = delayedMode;
        EXPECT_TRUE(Manager().CopyFiles());
        EXPECT_EQ(ToBytes("someone else's"), ReadFileBytes(dest + L"\\~0000"));
        EXPECT_EQ(ToBytes("inside"), ReadFileBytes(dest + L"\\~0001\\inside.txt"));
        const auto renames = PendingRenames();
        if (delayedMode) {
            EXPECT_FALSE(Exists(dest + L"\\a.dll"));
            // The next free name after the two taken ones.
            EXPECT_EQ(content, ReadFileBytes(dest + L"\\~0002"));
            ASSERT_EQ(1u, renames.size());
            EXPECT_TRUE(SamePath(dest + L"\\~0002", renames[0].first)) << N(renames[0].first);
            EXPECT_TRUE(SamePath(dest + L"\\a.dll", renames[0].second)) << N(renames[0].second);
        } else {
            EXPECT_EQ(content, ReadFileBytes(dest + L"\\a.dll"));
            // At once, the file is written under its own name and no staging name is used.
            EXPECT_EQ((std::vector<std::wstring>{L"a.dll", L"~0000", L"~0001"}), Names(dest));
            EXPECT_TRUE(renames.empty());
        }
    }
}

TEST_F(DelayedCopyTest, CopyThatCannotBeWrittenIsAFailure)
{
    // Loaded once: all four passes share one manager, so each pass also checks what the passes
    // before it left.
    Load(Group(Out(L"app"), "<F FileName=\"\\a.dll\"/>"), {{L"a.dll", ToBytes("a")}});
    const std::wstring target = Out(L"app\\a.dll");
    const std::wstring fresh = Out(L"app\\new.dll");
    WriteFileBytes(target, ToBytes("old"));
    for (bool delayedMode : {false, true}) {
        for (const std::wstring& path : {target, fresh}) {
            SCOPED_TRACE(std::string(delayedMode ? "delayed mode, " : "at once, ") + N(path));
            Manager().m_bDelayedMode = delayedMode;
            // The `_com_ptr_t` takes the new object without an extra AddRef (second argument
            // false).
            IStreamPtr stream(new FailingStream(), false);
            bool delayed = false;
            // Calls the single-file copy directly; its failure surfaces as E_FAIL through
            // `ComErrorOf`.
            EXPECT_EQ(E_FAIL, TestSupport::ComErrorOf([&] { Manager().CopyFile(stream, path.c_str(), &delayed); }));
            // A failed copy is neither reported as delayed nor asks for a restart.
            EXPECT_FALSE(delayed);
            EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
            // The old file is whole, no cut new one, nothing left behind or scheduled.
            EXPECT_EQ(ToBytes("old"), ReadFileBytes(target));
            // Only "a.dll": no cut "new.dll" and no staged copy left behind.
            EXPECT_EQ((std::vector<std::wstring>{L"a.dll"}), Names(Out(L"app")));
            EXPECT_TRUE(PendingRenames().empty());
        }
    }
}

// A folder in the way takes no file, now or at the restart: the copy fails, and
// nothing is staged beside it or scheduled.
TEST_F(DelayedCopyTest, AFolderHoldingTheTargetsNameFailsTheCopy)
{
    for (bool delayedMode : {false, true}) {
        SCOPED_TRACE(delayedMode ? "delayed mode" : "at once");
        const std::wstring dest = Out(delayedMode ? L"delayed" : L"now");
        // A folder named like the target, holding a file.
        WriteFileBytes(dest + L"\\a.dll\\inside.txt", ToBytes("inside"));
        Load(Group(dest, "<F FileName=\"\\a.dll\"/>"), {{L"a.dll", ToBytes("new")}});
        Manager().m_bDelayedMode = delayedMode;
        bool result = true;
        const std::vector<std::string> lines = TraceOf([&] { result = Manager().CopyFiles(); });
        EXPECT_FALSE(result);
        // Refused by name with its own trace, and counted as a failed file.
        EXPECT_TRUE(HasLine(lines, "CopyFile: A folder holds the name '" + N(dest) + "\\a.dll'")) << Joined(lines);
        EXPECT_TRUE(HasLine(lines, "File extraction\\copy error. (Total files: 1)")) << Joined(lines);
        // Even in delayed mode no rename is scheduled onto a folder.
        EXPECT_FALSE(HasLine(lines, "CopyFile: Copy delayed, file '" + N(dest) + "\\a.dll'")) << Joined(lines);
        EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
        EXPECT_EQ((std::vector<std::wstring>{L"a.dll"}), Names(dest));
        // The folder and its contents stay as they were.
        EXPECT_EQ(ToBytes("inside"), ReadFileBytes(dest + L"\\a.dll\\inside.txt"));
        EXPECT_TRUE(PendingRenames().empty());
    }
}

// The file index of the file at the path (volume serial and index), or empty.
std::string FileIdentity(const std::wstring& path)
{
    // Access 0 opens for attributes only. Full sharing lets it work while others have the file
    // open, though not while a `CHeldFile` holds it.
    HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    BY_HANDLE_FILE_INFORMATION info = {};
    const BOOL read = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!read)
        return std::string();
    // Two paths give the same text only if they lead to the same file, as hard links do.
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

// A file that replaces another keeps its attributes and its access list, whether
// it is copied from an entry or from a package folder. A target of one name is
// written into (it keeps its identity too); one that other names share (a hard
// link planted at the target's name) has its name replaced, and the file the
// other name leads to stays as it was.
TEST_F(CopyFilesTest, AReplacedFileKeepsItsAttributesAndAccessListAndNeverWritesThroughALink)
{
    const Bytes content = TestSupport::Noise(20000, 12);
    // Entry and package folder, each with and without a hard link planted at the target's name.
    const struct {
        const char* name;
        const char* group;
        bool linked;
    } cases[] = {
        {"entry", "<G DestPath=\"%s\"><F FileName=\"\\tree\\app.dll\"/></G>", false},
        {"package folder", "<G DestPath=\"%s\" SrcPath=\"\\tree\"/>", false},
        {"linked entry", "<G DestPath=\"%s\"><F FileName=\"\\tree\\app.dll\"/></G>", true},
        {"linked package folder", "<G DestPath=\"%s\" SrcPath=\"\\tree\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Widens the ASCII name one char per character.
        const std::wstring name(c.name, c.name + strlen(c.name));
        const std::wstring dest = Out(name);
        const std::wstring target = dest + L"\\app.dll";
        const std::wstring outside = Out(L"outside-" + name + L".dll");
        WriteFileBytes(target, ToBytes("the old program"));
        WriteFileBytes(dest + L"\\fresh.dll", ToBytes("a new file's access list"));
        if (c.linked) {
            // The outside name is a hard link to the target, so it shares the target's file,
            // content and attributes.
            ASSERT_TRUE(::CreateHardLinkW(outside.c_str(), target.c_str(), nullptr));
        }
        // Set after the link is made, so the outside name shares the list.
        ASSERT_TRUE(SetAccessList(target, L"D:P(A;;FA;;;WD)"));
        ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
        const std::string identity = FileIdentity(target);
        // Read back after setting, so it is compared in the form the system returns.
        const std::string access = N(AccessListText(target));
        ASSERT_FALSE(identity.empty());
        // A file newly made in the same folder gets another list, so keeping the list cannot come
        // from inheritance alone.
        ASSERT_NE(N(AccessListText(dest + L"\\fresh.dll")), access) << "the fixture's access list is a new file's";
        ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN), ::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);

        std::string group = c.group;
        // Fills the dest into the placeholder; a plain text replace, not printf.
        group.replace(group.find("%s"), 2, N(dest));
        Load("<SetupFiles>" + group + "</SetupFiles>", {{L"tree\\app.dll", content}});
        const std::vector<std::string> lines = TraceOf([&] { EXPECT_TRUE(Manager().CopyFiles()); });
        EXPECT_TRUE(HasLine(lines, "CopyFile: File copied - '" + N(target) + "'")) << Joined(lines);
        // The "other links" trace appears exactly in the linked cases.
        EXPECT_EQ(c.linked, HasLine(lines, "CopyFile: '" + N(target) + "' has other links: its name is replaced"))
            << Joined(lines);

        EXPECT_EQ(content, ReadFileBytes(target));
        // Same list and hidden attribute after the copy, in all four cases.
        EXPECT_EQ(access, N(AccessListText(target)));
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN), ::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        if (c.linked) {
            EXPECT_EQ(ToBytes("the old program"), ReadFileBytes(outside)) << "nothing is written through the link";
            // Linked: the target's name now leads to a new file, while the outside name keeps the
            // old file and its old bytes.
            EXPECT_NE(identity, FileIdentity(target));
            EXPECT_EQ(identity, FileIdentity(outside));
        } else {
            // Unlinked: written into the same file, so the identity is unchanged.
            EXPECT_EQ(identity, FileIdentity(target));
        }
        // Nothing staged is left beside it, nothing waits for the restart.
        EXPECT_EQ((std::vector<std::wstring>{L"app.dll", L"fresh.dll"}), Names(dest));
        EXPECT_FALSE(Manager().m_bNeedRestartByFiles);
    }
}

TEST_F(CopyFilesTest, MissingStreamFailsTheStepWithTheCountedTotal)
{
    const std::wstring dest = Out(L"app");
    // Three entries and a comment make a total of 4; the missing stream stops the step, so "b.txt"
    // after it is never copied.
    Load(Group(dest, "<F FileName=\"\\a.txt\"/><!-- counted --><F FileName=\"\\missing.txt\"/><F FileName=\"\\b.txt\"/>"),
         {{L"a.txt", ToBytes("a")}, {L"b.txt", ToBytes("b")}});
    // The recording taskbar class must be in place before `Init`, so its calls are recorded.
    ASSERT_EQ(S_OK, m_taskbar.Registered());
    // As the main window binds it when it is shown.
    ASSERT_NE(nullptr, Manager().m_pDlgMain.get());
    const HWND window = Manager().m_pDlgMain->m_hWnd;
    // Binds the taskbar progress to the main window's handle, as showing the window would.
    ASSERT_TRUE(Manager().m_TaskbarProgress.Init(window));
    bool result = true;
    const std::vector<std::string> lines = TraceOf([&] { result = Manager().CopyFiles(); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(HasLine(lines, "File extraction\\copy error. (Total files: 4)")) << Joined(lines);
    // The button showed a full bar with the error, then no progress.
    using TestSupport::State;
    using TestSupport::Value;
    // 0 of 4 at the start and 1 of 4 after "a.txt". On the failure the bar jumps to 4 of 4 with
    // the error state, then ends with no progress.
    const std::vector<TestSupport::SCall> expected = {
        State(window, UI::CTaskbarProgress::kNormal), Value(window, 0, 4), Value(window, 1, 4), Value(window, 4, 4),
        State(window, UI::CTaskbarProgress::kError),  State(window, UI::CTaskbarProgress::kNoProgress),
    };
    EXPECT_EQ(expected, m_taskbar.Calls());
    EXPECT_EQ(4u, Manager().m_TaskbarProgress.GetCompleted());
    EXPECT_EQ(UI::CTaskbarProgress::kNoProgress, Manager().m_TaskbarProgress.GetState());
    // What was copied before the failure stays.
    EXPECT_EQ((std::vector<std::wstring>{L"a.txt"}), Names(dest));
}

// Each file's stream is read while the file before it is written: a stream
// that cannot be read still fails in its own turn, after the files before it are
// copied, with its traces once and in their place.
TEST_F(CopyFilesTest, AStreamThatCannotBeReadFailsInItsTurn)
{
    // Stored as packed but never deflated, so opening the stream works and reading it fails.
    const Bytes notZlib = TestSupport::WithPackedTrailer(ToBytes("this was never deflated"), 23);
    struct SCase
    {
        const char* name;
        // The second of three entries; the third ("c.txt") must never be copied.
        std::string failing;           // the second entry
        std::string packageTrace;      // the trace of the package read, or empty
    };
    const SCase cases[] = {
        {"missing", "\\missing.txt", "Package stream \"\\missing.txt\" cannot be opened: 0x80030002"},
        {"damaged", "\\bad.bin", ""},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::wstring dest = Out(std::wstring(test.name, test.name + strlen(test.name)));
        Load(Group(dest, "<F FileName=\"\\a.txt\"/><F FileName=\"" + test.failing + "\"/><F FileName=\"\\c.txt\"/>"),
             {{L"a.txt", ToBytes("a")}, {L"bad.bin", notZlib}, {L"c.txt", ToBytes("c")}});
        bool result = true;
        const std::vector<std::string> lines = TraceOf([&] { result = Manager().CopyFiles(); });
        EXPECT_FALSE(result);
        const auto at = [&](const std::string& line) {
            // The line's index, or `lines.size()` when absent.
            return std::find(lines.begin(), lines.end(), "Setup: " + line) - lines.begin();
        };
        const auto copied = at("CopyFile: File copied - '" + N(dest) + "\\a.txt'");
        const auto failed = at("File extraction\\copy error. (Total files: 3)");
        // The first file is copied before the failure is traced, and the failure line exists.
        ASSERT_LT(copied, failed) << Joined(lines);
        ASSERT_LT(failed, static_cast<std::ptrdiff_t>(lines.size())) << Joined(lines);
        // 15 characters: "Setup: " (7) and "Package " (8).
        const auto packageLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.compare(0, 15, "Setup: Package ") == 0;
        });
        if (test.packageTrace.empty()) {
            EXPECT_EQ(0, packageLines) << Joined(lines);
        } else {
            // The missing stream is traced once, between the first copy and the failure; the
            // damaged one adds no package trace.
            EXPECT_EQ(1, packageLines) << Joined(lines);
            const auto traced = at(test.packageTrace);
            EXPECT_LT(copied, traced) << Joined(lines);
            EXPECT_LT(traced, failed) << Joined(lines);
        }
        EXPECT_EQ((std::vector<std::wstring>{L"a.txt"}), Names(dest));
    }
}

TEST_F(CopyFilesTest, FileListEdges)
{
    // No list at all: a failure before anything was counted.
    Load("<Other/>");
    bool result = true;
    std::vector<std::string> lines = TraceOf([&] { result = Manager().CopyFiles(); });
    EXPECT_FALSE(result);
    // With no list, the failure is traced with a total of 0.
    EXPECT_TRUE(HasLine(lines, "File extraction\\copy error. (Total files: 0)")) << Joined(lines);

    // An empty list: nothing to do.
    Load("<SetupFiles ForcedDelayCopy=\"false\"/>");
    // `result` is false from the first run, so a true here comes from this call.
    lines = TraceOf([&] { result = Manager().CopyFiles(); });
    EXPECT_TRUE(result);
    EXPECT_FALSE(HasLine(lines, "File extraction\\copy error. (Total files: 0)")) << Joined(lines);
}

TEST_F(CopyFilesTest, ProgressEndsHiddenOnTheWindowlessMainWindow)
{
    const std::wstring dest = Out(L"app");
    // Three entries and a comment make a total of 4, but only the three entries step the bar.
    Load(Group(dest, "<F FileName=\"\\a.txt\"/><F FileName=\"\\b.txt\"/><!-- c --><F FileName=\"\\c.txt\"/>"),
         {{L"a.txt", ToBytes("a")}, {L"b.txt", ToBytes("b")}, {L"c.txt", ToBytes("c")}});
    DlgPopup::CDlgMain* main = Manager().m_pDlgMain.get();
    ASSERT_NE(nullptr, main);
    ASSERT_EQ(S_OK, m_taskbar.Registered());
    const HWND window = main->m_hWnd;
    ASSERT_TRUE(Manager().m_TaskbarProgress.Init(window));
    EXPECT_TRUE(Manager().CopyFiles());
    // One step per entry; the comment is counted but not stepped.
    using TestSupport::State;
    using TestSupport::Value;
    // Value goes 0 to 3 of 4; at the end the bar is cleared (no progress), not filled or put in
    // error.
    const std::vector<TestSupport::SCall> expected = {
        State(window, UI::CTaskbarProgress::kNormal), Value(window, 0, 4), Value(window, 1, 4),
        Value(window, 2, 4), Value(window, 3, 4), State(window, UI::CTaskbarProgress::kNoProgress),
    };
    EXPECT_EQ(expected, m_taskbar.Calls());
    EXPECT_EQ(4u, Manager().m_TaskbarProgress.m_ullTotal);
    EXPECT_EQ(3u, Manager().m_TaskbarProgress.GetCompleted());
    EXPECT_EQ(UI::CTaskbarProgress::kNoProgress, Manager().m_TaskbarProgress.GetState());
    // One step per counted node, 1 / 4; the progress reaches three steps, 3 x 0.25.
    EXPECT_DOUBLE_EQ(0.25, main->m_dStep);
    EXPECT_DOUBLE_EQ(0.75, main->m_dProgress);
    // Both the progress and the wait display are off once the step ends.
    EXPECT_FALSE(main->m_bShowProgress);
    EXPECT_FALSE(main->m_bShowWait);

    // Without any main window the step runs all the same.
    Load(Group(Out(L"bare"), "<F FileName=\"\\a.txt\"/>"), {{L"a.txt", ToBytes("a")}});
    // No main window and not quiet: the copy must neither need a window nor wait on a message box.
    Manager().m_pDlgMain.reset();
    g_CmdLine.m_bQuiet = false;
    EXPECT_TRUE(Manager().CopyFiles());
    EXPECT_TRUE(Exists(Out(L"bare\\a.txt")));
}

TEST_F(CopyFilesTest, StepCaptionShowsOnlyInVisibleRuns)
{
    // One step element with a Caption and one without.
    Load("<Localize><InstallSteps><CopyFiles Caption=\"Copying files\"/><Bare/></InstallSteps></Localize>");
    DlgPopup::CDlgMain* main = Manager().m_pDlgMain.get();
    ASSERT_NE(nullptr, main);

    main->m_bShowWait = false;
    Manager().SetStepCaption(L"//Interface/Localize/InstallSteps/CopyFiles");
    // `m_bShowWait` is reset by hand first, so an unchanged false shows that the quiet call did
    // nothing.
    EXPECT_FALSE(main->m_bShowWait); // quiet: nothing happens

    g_CmdLine.m_bQuiet = false;
    Manager().SetStepCaption(L"//Interface/Localize/InstallSteps/CopyFiles");
    EXPECT_TRUE(main->m_bShowWait);
    // A step with no Caption hides the wait display, as does a null path below.
    Manager().SetStepCaption(L"//Interface/Localize/InstallSteps/Bare");
    EXPECT_FALSE(main->m_bShowWait);
    Manager().SetStepCaption(L"//Interface/Localize/InstallSteps/CopyFiles");
    Manager().SetStepCaption(nullptr);
    EXPECT_FALSE(main->m_bShowWait);

    Manager().m_pDlgMain.reset();
    // No expectation: with no main window the call must just return.
    Manager().SetStepCaption(L"//Interface/Localize/InstallSteps/CopyFiles");
}

TEST_F(CopyFilesTest, MacrosDefinePathVariablesAndSourceDirIsSetupsFolder)
{
    // Nesting, a forward reference, a Caption in place of a Value, a pattern defined twice, one
    // without '%', a macro for %SourceDir% and a comment node.
    Load("<SetupMacroses>"
         "<M Pattern=\"%CopyTestBase%\" Value=\"C:\\Base\"/>"
         "<M Pattern=\"%CopyTestApp%\" Value=\"%CopyTestBase%\\App\"/>"
         "<M Pattern=\"%CopyTestLater%\" Value=\"%CopyTestDefinedAfter%\\x\"/>"
         "<M Pattern=\"%CopyTestDefinedAfter%\" Value=\"D:\"/>"
         "<M Pattern=\"%CopyTestCaption%\" Caption=\"Localised\"/>"
         "<M Pattern=\"%CopyTestTwice%\" Value=\"first\"/>"
         "<M Pattern=\"%CopyTestTwice%\" Value=\"second\"/>"
         "<M Pattern=\"CopyTestNoPercent\" Value=\"v\"/>"
         "<M Pattern=\"%SourceDir%\" Value=\"C:\\Elsewhere\"/>"
         "<!-- comment --></SetupMacroses>");
    const struct {
        const wchar_t* text;
        std::wstring expected;
    } cases[] = {
        {L"%CopyTestApp%", L"C:\\Base\\App"},
        {L"%CopyTestLater%", L"D:\\x"},
        {L"%CopyTestCaption%", L"Localised"},
        {L"%CopyTestTwice%", L"second"},
        {L"CopyTestNoPercent", L"CopyTestNoPercent"},
        {L"%SourceDir%", TestSupport::ModuleFolder().substr(0, TestSupport::ModuleFolder().size() - 1)},
    };
    for (const auto& c : cases) {
        CString text(c.text);
        ExpandVariables(text);
        EXPECT_TRUE(SamePath(c.expected, text.Str())) << N(c.text) << " -> " << N(text.Str());
    }
    // The pattern without '%' did not enter the table either.
    EXPECT_EQ(0u, GetPathVariables().Table().count(L"CopyTestNoPercent"));
}

TEST_F(CopyFilesTest, NodeExistsAsksTheDocument)
{
    Load("<SetupFiles><G/></SetupFiles>");
    EXPECT_TRUE(Manager().NodeExists(L"//Interface/SetupFiles/G"));
    EXPECT_FALSE(Manager().NodeExists(L"//Interface/SetupFiles/H"));
    // A malformed path answers false.
    EXPECT_FALSE(Manager().NodeExists(L"//Interface/[["));
}

TEST_F(CopyFilesTest, TargetDataDirIsMadeOnlyForAFullPath)
{
    Load("<Other/>");
    const std::wstring data = Out(L"shared\\data");
    // Two levels are missing ("shared" and "data"), so both must be made.
    ASSERT_TRUE(GetPathVariables().Define(L"%TargetDataDir%", data.c_str()));
    EXPECT_TRUE(Manager().CreateTargetDataDir());
    EXPECT_TRUE(::PathIsDirectoryW(data.c_str()));

    // Not a full path: nothing made beside the current folder.
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    // The current folder is moved into the temporary root so that a relative folder would land
    // there.
    ASSERT_TRUE(::SetCurrentDirectoryW(Out().c_str()));
    ASSERT_TRUE(GetPathVariables().Define(L"%TargetDataDir%", L"relative\\data"));
    // Still reports success, while nothing is made.
    EXPECT_TRUE(Manager().CreateTargetDataDir());
    ::SetCurrentDirectoryW(current);
    EXPECT_FALSE(Exists(Out(L"relative")));
}


// A folder the system names by an environment variable; empty when it is not set.
std::wstring EnvironmentFolder(const wchar_t* name)
{
    // `GetEnvironmentVariableW` returns 0 when the variable is unset, and the size it needs (at
    // least MAX_PATH) when the buffer is too small; both give empty text.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, path, MAX_PATH);
    return length != 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// Everyone gets full control of the shared data folder: never of a place that is
// not the product's own, where any user could then change what elevated
// programs read.
TEST_F(CopyFilesTest, TargetDataDirOpensOnlyAFolderOfTheProductsOwn)
{
    Load("<Other/>");
    const std::wstring programData = EnvironmentFolder(L"ProgramData");
    const std::wstring windows = EnvironmentFolder(L"SystemRoot");
    const std::wstring programFiles = EnvironmentFolder(L"ProgramFiles");
    const std::wstring profile = EnvironmentFolder(L"USERPROFILE");
    ASSERT_FALSE(programData.empty());
    ASSERT_FALSE(windows.empty());
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(profile.empty());
    const struct {
        std::wstring path;
        // The trace's reason for each refused path.
        const char* refusal;
    } cases[] = {
        {L"C:\\", "a root folder"},
        {programData, "a system folder"},
        {programData + L"\\", "a system folder"},
        {windows, "a system folder"},
        {programFiles, "a system folder"},
        // Above a profile.
        {profile.substr(0, profile.find_last_of(L'\\')), "a system folder"},
        {windows + L"\\CopyTestData", "inside the Windows folder"},
        {programData + L"\\CopyTest\\..", "'..' in the path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.path));
        // Read before the call, so the list is compared as it stood.
        const std::wstring before = AccessListText(c.path);
        ASSERT_TRUE(GetPathVariables().Define(L"%TargetDataDir%", c.path.c_str()));
        bool result = false;
        const auto lines = TraceOf([&] { result = Manager().CreateTargetDataDir(); });
        // A refusal still reports success; only the access list is left alone.
        EXPECT_TRUE(result);
        EXPECT_TRUE(HasLine(lines, "Target data directory refused, access list left as it is - '" + N(c.path) +
                                       "': " + c.refusal))
            << Joined(lines);
        EXPECT_EQ(N(before), N(AccessListText(c.path)));
    }
    EXPECT_FALSE(Exists(windows + L"\\CopyTestData"));

    // The product's own folder below the shared one is made and opened.
    const std::wstring own = programData + L"\\CopyTest Vendor\\Product";
    ASSERT_TRUE(GetPathVariables().Define(L"%TargetDataDir%", own.c_str()));
    const auto lines = TraceOf([&] { EXPECT_TRUE(Manager().CreateTargetDataDir()); });
    EXPECT_TRUE(HasLine(lines, "Created directory - '" + N(own) + "'")) << Joined(lines);
    // The access list of the product's folder now contains the text "WD".
    EXPECT_NE(std::wstring::npos, AccessListText(own).find(L"WD")) << N(AccessListText(own));
    ::RemoveDirectoryW(own.c_str());
    ::RemoveDirectoryW((programData + L"\\CopyTest Vendor").c_str());
}

// One rule for the "." and ".." of a destination, whether the group names its
// files or a folder of the package: those that stay inside the path are
// resolved, one that would climb above the root is refused; the uninstall's
// list meets the same files.
TEST_F(CopyFilesTest, DotsInDestPathResolveAlikeForEntriesAndPackageFolders)
{
    // Out's path with its first three characters (drive and separator) dropped and placed after
    // "C:\..\", so the ".." climbs above the root.
    const std::wstring aboveRoot = L"C:\\..\\" + Out(L"app").substr(3);
    const struct {
        std::wstring dest;
        std::wstring target; // empty: refused
    } cases[] = {
        {Out(L"x\\..\\app"), Out(L"app\\a.txt")},
        {Out(L"app\\.\\sub\\..\\"), Out(L"app\\a.txt")},
        {Out(L"x\\y\\..\\..\\app\\.\\deep"), Out(L"app\\deep\\a.txt")},
        {aboveRoot, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.dest));
        for (bool storageFolder : {false, true}) {
            SCOPED_TRACE(storageFolder ? "package folder" : "file entry");
            // A fresh root for each pass, so `Names(Out())` shows only this pass's folder.
            TestSupport::RemoveTree(Out());
            ::CreateDirectoryW(Out().c_str(), nullptr);
            Load(storageFolder ? "<SetupFiles><G SrcPath=\"\\data\" DestPath=\"" + N(c.dest) + "\"/></SetupFiles>"
                               : Group(c.dest, "<F FileName=\"\\data\\a.txt\"/>"),
                 {{L"data\\a.txt", ToBytes("payload")}});
            bool result = false;
            const auto lines = TraceOf([&] { result = Manager().CopyFiles(); });
            EXPECT_EQ(!c.target.empty(), result) << Joined(lines);
            if (c.target.empty()) {
                // The refusal quotes the dest as written, unresolved, with the file name added.
                EXPECT_TRUE(HasLine(lines, "CopyFile: Target refused, '" + N(c.dest) + "\\a.txt': '..' in the path"))
                    << Joined(lines);
                EXPECT_TRUE(Names(Out()).empty()) << "nothing written anywhere";
                continue;
            }
            EXPECT_EQ(ToBytes("payload"), ReadFileBytes(c.target));
            EXPECT_EQ(std::vector<std::wstring>{L"app"}, Names(Out()));
            // Package folder files are not on the uninstall's list, so only entries are removed.
            if (!storageFolder) {
                g_CmdLine.m_bQuiet = true;
                // The uninstall's list holds the resolved path: the file it copied is removed.
                Manager().RemoveFiles();
                EXPECT_FALSE(Exists(c.target));
            }
        }
    }
}

// A file goes where the package names, straight into a root, a system or shared
// folder, or anywhere in the Windows folder: a font into the fonts folder, a
// shared library into the system folder. The uninstall's list takes the file
// from there and leaves the folder.
TEST_F(CopyFilesTest, FilesGoWhereThePackageNamesAndTheRemovalLeavesTheFolder)
{
    const std::wstring windows = EnvironmentFolder(L"SystemRoot");
    const std::wstring programFiles = EnvironmentFolder(L"ProgramFiles");
    const std::wstring place = windows + L"\\CopyTestPlace";
    // A root in both spellings, the Windows folder and its system and fonts folders, a new folder
    // deep inside Windows, the program folder and the shared data folder.
    const std::wstring cases[] = {
        L"C:\\",
        L"C:",
        windows,
        windows + L"\\system32",
        windows + L"\\Fonts",
        place + L"\\deeper",
        programFiles,
        EnvironmentFolder(L"ProgramData"),
    };
    // Snapshot, so renames already pending are not counted at the end.
    const std::vector<std::wstring> pending = TestSupport::PendingFileOperationTexts();
    for (const std::wstring& dest : cases) {
        SCOPED_TRACE(N(dest));
        // Trailing separators are trimmed so that the target has one; "C:\" and "C:" both give
        // "C:\copy-place-test.txt".
        std::wstring folder = dest;
        while (!folder.empty() && folder.back() == L'\\')
            folder.pop_back();
        const std::wstring target = folder + L"\\copy-place-test.txt";
        for (bool storageFolder : {false, true}) {
            SCOPED_TRACE(storageFolder ? "package folder" : "file entry");
            Load(storageFolder ? "<SetupFiles><G SrcPath=\"\\data\" DestPath=\"" + N(dest) + "\"/></SetupFiles>"
                               : Group(dest, "<F FileName=\"\\data\\copy-place-test.txt\"/>"),
                 {{L"data\\copy-place-test.txt", ToBytes("payload")}});
            bool result = false;
            const auto lines = TraceOf([&] { result = Manager().CopyFiles(); });
            EXPECT_TRUE(result) << Joined(lines);
            EXPECT_TRUE(HasLine(lines, "CopyFile: File copied - '" + N(target) + "'")) << Joined(lines);
            EXPECT_EQ(ToBytes("payload"), ReadFileBytes(target));
            if (storageFolder) {
                // A package folder's files are not on the uninstall's list.
                ::DeleteFileW(target.c_str());
                continue;
            }
            const auto removal = TraceOf([&] { Manager().RemoveFiles(); });
            EXPECT_TRUE(HasLine(removal, "File Removed: " + N(target))) << Joined(removal);
            EXPECT_FALSE(Exists(target));
            // "C:" alone names the drive's current folder, so the root is checked as "C:\".
            EXPECT_TRUE(::PathIsDirectoryW((folder.size() == 2 ? folder + L"\\" : folder).c_str())) << Joined(removal);
        }
    }
    // The removal schedules no folder for the restart.
    EXPECT_EQ(pending, TestSupport::PendingFileOperationTexts()) << "no folder waits for the restart";
    // The new folder inside Windows and its subfolder are removed by the test.
    TestSupport::RemoveTree(place);

    // A folder of the product's own below the program folder takes its files, and
    // goes with them.
    const std::wstring own = programFiles + L"\\CopyTest Product";
    // A folder that did not exist before is made by the copy.
    Load(Group(own, "<F FileName=\"\\data\\copy-place-test.txt\"/>"), {{L"data\\copy-place-test.txt", ToBytes("payload")}});
    EXPECT_TRUE(Manager().CopyFiles());
    EXPECT_EQ(ToBytes("payload"), ReadFileBytes(own + L"\\copy-place-test.txt"));
    Manager().RemoveFiles();
    // The removal takes the file and then the now-empty product folder.
    EXPECT_FALSE(Exists(own));
}

TEST(PackVersion, PacksOneByteAPart)
{
    // One byte per part, the first part highest; parts past the fourth are dropped; a missing or
    // empty part counts 0; a part's value keeps only its low byte.
    const struct {
        const wchar_t* text;
        DWORD packed;
    } cases[] = {
        {L"1.2.3.4", 0x01020304}, {L"2.5", 0x02050000},     {L"1.256", 0x01000000},    {L"7.1.2.3.4", 0x07010203},
        {L"", 0},                 {L"1..2", 0x01020000},    {L"..3", 0x03000000},      {L"1.300", 0x012C0000},
        {L"4b.x.9", 0x04000900},  {L"255.255.255.255", 0xFFFFFFFF}, {L"-1", 0xFF000000}, {L"10.0.19041.1", 0x0A006101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.packed, PackVersion(c.text)) << N(c.text);
}

} // namespace
