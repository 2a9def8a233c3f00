// Tests of setup's configuration object.
#include "common/config/SetupConfig.h"

#include "common/config/XMLDocument.h"
#include "common/tools/ResourceCache.h"
#include "common/tools/SetupTrace.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/Narrow.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/RegistryScope.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

using Common::Config::CSetupConfig;
using TestSupport::Bytes;
using TestSupport::CTempFolder;
using TestSupport::ToBytes;

namespace {

// A package whose document says where it was made.
Bytes PackageSaying(const CTempFolder& temp, const std::string& where, const std::string& extra = "")
{
    // The Name attribute is the marker that Said reads to tell which package was loaded; extra
    // follows InstallInfo inside the root.
    const std::string document = "<Interface><InstallInfo Name=\"" + where + "\"/>" + extra + "</Interface>";
    PackageTools::SBuildOptions options;
    // A counter gives every package built here its own file name, so no build reuses the file of
    // an earlier one.
    static int made = 0;
    return TestSupport::ReadFileBytes(TestSupport::MakePackage(temp, {{L"setup.xml", ToBytes(document)}}, options,
                                                               L"made" + std::to_wstring(++made) + L".cfs"));
}

// Gives the Name marker, "(no document)" when no document is loaded, or "?" when the document
// lacks the attribute.
std::string Said(CSetupConfig& config)
{
    if (config.GetSettings() == nullptr)
        return "(no document)";
    // The const char* conversion of _bstr_t gives narrow text to compare with std::string.
    return static_cast<const char*>(
        _bstr_t(config.GetSettings()->GetValue(L"Name", L"//Interface/InstallInfo", _variant_t(L"?"))));
}

// A file put in place for one test and removed afterwards.
class CPlacedFile
{
public:
    // Writes the file on construction and deletes it in the destructor; copying is deleted, so
    // only one object removes the file.
    CPlacedFile(const std::wstring& path, const Bytes& bytes) : m_strPath(path) { TestSupport::WriteFileBytes(path, bytes); }
    ~CPlacedFile() { DeleteFileW(m_strPath.c_str()); }
    CPlacedFile(const CPlacedFile&) = delete;
    CPlacedFile& operator=(const CPlacedFile&) = delete;

private:
    std::wstring m_strPath;
};

// The test program's own name with ".cfs": the package "beside setup".
std::wstring BesideProgram()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    // Replaces everything after the last dot: "tests.exe" becomes "tests.cfs".
    return text.substr(0, text.rfind(L'.')) + L".cfs";
}

// Each test runs with a fresh temporary folder as its current directory, so a lookup in the
// current folder finds only what that test placed there; TearDown restores the previous directory.
class SetupConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetCurrentDirectoryW(MAX_PATH, m_szOldDirectory);
        SetCurrentDirectoryW(m_temp.Path().c_str());
    }
    void TearDown() override { SetCurrentDirectoryW(m_szOldDirectory); }

    // A COM scope for the length of each test.
    TestSupport::CComScope m_com;
    CTempFolder m_temp;
    wchar_t m_szOldDirectory[MAX_PATH] = {};
};

TEST(ResolvePackageArgument, RelativePathsBelongToTheProgramFolder)
{
    // The folder ends in a backslash, and the relative arguments below are appended to it
    // unchanged.
    const CString folder = L"C:\\Program Files\\Setup\\";
    struct SCase
    {
        const wchar_t* argument;
        const wchar_t* expected;
    };
    const SCase cases[] = {
        {L"bare.cfs", L"C:\\Program Files\\Setup\\bare.cfs"},
        {L"sub\\in.cfs", L"C:\\Program Files\\Setup\\sub\\in.cfs"},
        {L"C:\\Packages\\abs.cfs", L"C:\\Packages\\abs.cfs"},
        {L"\\\\server\\share\\unc.cfs", L"\\\\server\\share\\unc.cfs"},
        {L"//server/share/unc.cfs", L"//server/share/unc.cfs"},
        // The caller's current drive and folder complete these, as given.
        {L"\\Packages\\rooted.cfs", L"\\Packages\\rooted.cfs"},
        {L"C:Packages\\drive.cfs", L"C:Packages\\drive.cfs"},
    };
    // A relative name, with or without subfolders, is joined to the folder; drive-absolute and UNC
    // paths, written with either kind of slash, come back unchanged. 250 x's plus ".cfs" are 254
    // characters, which with the folder's 23 make 277, more than MAX_PATH's 260, so the result is
    // empty.
    for (const SCase& c : cases)
        EXPECT_EQ(CString(c.expected), CSetupConfig::ResolvePackageArgument(c.argument, folder)) << c.argument;

    // A join that does not fit a path is no path at all.
    EXPECT_TRUE(CSetupConfig::ResolvePackageArgument(CString(L'x', 250) + L".cfs", folder).IsEmpty());
}

TEST_F(SetupConfigTest, ABareNameOpensInTheProgramFolderNotTheCurrentOne)
{
    // The process id keeps the name apart from other runs that share the program folder.
    const std::wstring name = L"search-" + std::to_wstring(GetCurrentProcessId()) + L".cfs";
    CPlacedFile inProgramFolder(TestSupport::ModuleFolder() + name, PackageSaying(m_temp, "program folder"));
    // The same file name in both folders, each package carrying its own marker.
    CPlacedFile inCurrentFolder(m_temp / name, PackageSaying(m_temp, "current folder"));
    CSetupConfig config;
    // Only a bare name, with no folder.
    config.SetPackageArgument(name.c_str());
    ASSERT_TRUE(config.Init());
    EXPECT_EQ("program folder", Said(config));
}

TEST_F(SetupConfigTest, SourcesAreTriedInOrder)
{
    const std::wstring absolute = m_temp / L"absolute.cfs";
    CPlacedFile named(absolute, PackageSaying(m_temp, "named by /i"));
    CPlacedFile beside(BesideProgram(), PackageSaying(m_temp, "beside the program"));
    {
        CSetupConfig config;
        // The named package exists, so it wins over the one beside the program.
        config.SetPackageArgument(absolute.c_str());
        ASSERT_TRUE(config.Init());
        EXPECT_EQ("named by /i", Said(config));
    }
    {
        CSetupConfig config;
        // The named package is missing; Init still succeeds by falling back to the package beside
        // the program.
        config.SetPackageArgument((m_temp / L"missing.cfs").c_str());
        ASSERT_TRUE(config.Init());
        EXPECT_EQ("beside the program", Said(config));
    }
}

// Every run names the package it took; one that goes on with another package than
// the one named on the command line also names the path that did not open.
TEST_F(SetupConfigTest, TheTraceNamesThePackageTakenAndTheNamedOneThatDidNotOpen)
{
    const std::wstring absolute = m_temp / L"absolute.cfs";
    CPlacedFile named(absolute, PackageSaying(m_temp, "named by /i"));
    const std::wstring besideProgram = BesideProgram();
    CPlacedFile beside(besideProgram, PackageSaying(m_temp, "beside the program"));
    const std::wstring missing = m_temp / L"missing.cfs";
    // A bare name typed in another folder: looked up in the program folder.
    const std::wstring typo = L"typo-" + std::to_wstring(GetCurrentProcessId()) + L".cfs";
    // The line shared by the three cases that end with the package beside the program; the last
    // two add the named path that did not open.
    const std::string taken = "Setup: Install package: \"" + TestSupport::Narrow(besideProgram) + "\"";
    struct SCase
    {
        std::wstring argument;
        std::string said;
        std::string line;
    };
    // Cases: named and present; no argument; an absolute path that is missing; a bare name that is
    // missing, reported joined to the program folder.
    const SCase cases[] = {
        {absolute, "named by /i", "Setup: Install package: \"" + TestSupport::Narrow(absolute) + "\""},
        {L"", "beside the program", taken},
        {missing, "beside the program",
         taken + " (the package named on the command line, \"" + TestSupport::Narrow(missing) + "\", did not open)"},
        {typo, "beside the program",
         taken + " (the package named on the command line, \"" + TestSupport::Narrow(TestSupport::ModuleFolder() + typo) +
             "\", did not open)"},
    };
    for (const SCase& c : cases) {
        CSetupConfig config;
        config.SetPackageArgument(c.argument.c_str());
        bool result = false;
        const std::vector<std::string> trace = TestSupport::TraceOf([&] { result = config.Init(); });
        ASSERT_TRUE(result) << TestSupport::Narrow(c.argument);
        EXPECT_EQ(c.said, Said(config));
        // Each expected line must equal one whole trace line; if none does, the full trace is
        // printed.
        EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), c.line))
            << TestSupport::Narrow(c.argument) << ": " << ::testing::PrintToString(trace);
    }
}

TEST_F(SetupConfigTest, NoPackageAnywhereFailsWithTheStatusTrace)
{
    // Sets the trace level to 1 for this test through a registry value that the scope restores
    // when it ends.
    TestSupport::CRegistryValueScope level = TestSupport::CRegistryValueScope::Dword(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Setup", L"LogLevel", TestSupport::OwnRegistryView(), 1);
    // Reset before and again after Init, so the level set above applies to this run only and later
    // tests see the restored value.
    Common::Tools::ResetSetupTraceLevel();
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"missing.cfs").c_str());
    bool result = true;
    // CaptureOwnOutput takes what the process itself writes, so the status line is checked as
    // written, including its final newline.
    const std::vector<std::string> trace = TestSupport::CaptureOwnOutput([&] { result = config.Init(); });
    Common::Tools::ResetSetupTraceLevel();
    EXPECT_FALSE(result);
    EXPECT_EQ(nullptr, config.GetSettings());
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ("Setup: Install package load status: failed\n", trace.back());
    // A failed start may be tried again.
    CPlacedFile later(m_temp / L"missing.cfs", PackageSaying(m_temp, "later"));
    EXPECT_TRUE(config.Init());
    EXPECT_EQ("later", Said(config));
}

TEST_F(SetupConfigTest, ASecondInitKeepsWhatTheFirstLoaded)
{
    CPlacedFile package(m_temp / L"once.cfs", PackageSaying(m_temp, "once"));
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"once.cfs").c_str());
    ASSERT_TRUE(config.Init());
    // The file is gone before the second Init, which still returns true and keeps the document
    // that was loaded first.
    DeleteFileW((m_temp / L"once.cfs").c_str());
    EXPECT_TRUE(config.Init());
    EXPECT_EQ("once", Said(config));
}

TEST_F(SetupConfigTest, APackageWithoutItsDocumentStillOpens)
{
    PackageTools::SBuildOptions options;
    // The package holds only other.xml and no setup.xml.
    const std::wstring package = TestSupport::MakePackage(m_temp, {{L"other.xml", ToBytes("<x/>")}}, options);
    CSetupConfig config;
    config.SetPackageArgument(package.c_str());
    EXPECT_TRUE(config.Init());
    // Init succeeds without a document: GetSettings stays null while GetGraphRes does not.
    EXPECT_EQ(nullptr, config.GetSettings());
    EXPECT_NE(nullptr, config.GetGraphRes());
}

TEST_F(SetupConfigTest, ADocumentThatIsNoXmlIsNamedInTheTrace)
{
    PackageTools::SBuildOptions options;
    const std::wstring package =
        TestSupport::MakePackage(m_temp, {{L"setup.xml", ToBytes("<Interface><InstallInfo></Interface>")}}, options);
    CSetupConfig config;
    config.SetPackageArgument(package.c_str());
    bool result = false;
    const std::vector<std::string> trace = TestSupport::TraceOf([&] { result = config.Init(); });
    EXPECT_TRUE(result);
    EXPECT_EQ(nullptr, config.GetSettings());
    // After the line that names the package.
    ASSERT_LE(2u, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_EQ("Setup: Install package: \"" + TestSupport::Narrow(package) + "\"", trace[0]);
    // The message must begin the second line (find returns 0), with the failure code following
    // "0x".
    EXPECT_EQ(0u, trace[1].find("Setup: Package document \"\\setup.xml\" cannot be read as XML: 0x"))
        << trace[1];
}

TEST_F(SetupConfigTest, FoldersAreTheProgramFolder)
{
    CPlacedFile package(m_temp / L"p.cfs", PackageSaying(m_temp, "p"));
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"p.cfs").c_str());
    ASSERT_TRUE(config.Init());
    // The module folder is the program folder; the data path is the same folder and ends with a
    // backslash; both spare paths are empty and there are no writable settings.
    EXPECT_EQ(CString(TestSupport::ModuleFolder().c_str()), config.GetModuleFolder());
    EXPECT_EQ(config.GetModuleFolder(), config.GetDataPath());
    EXPECT_EQ(L'\\', config.GetDataPath()[config.GetDataPath().GetLength() - 1]);
    EXPECT_TRUE(config.GetSparePath1().IsEmpty());
    EXPECT_TRUE(config.GetSparePath2().IsEmpty());
    EXPECT_EQ(nullptr, config.GetWritableSettings());
}

TEST_F(SetupConfigTest, BackgroundColours)
{
    CPlacedFile package(m_temp / L"c.cfs",
                        PackageSaying(m_temp, "c",
                                      "<Preferences><Backgrounds Main=\"#FF0000\" White=\"#FFFFFF\" Bad=\"red\" "
                                      "Blue=\"#0000FF\"/></Preferences>"));
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"c.cfs").c_str());
    ASSERT_TRUE(config.Init());
    // A colour comes back with the alpha byte highest and red lowest: "#FF0000" gives 0xFF0000FF
    // and "#0000FF" gives 0xFFFF0000.
    EXPECT_EQ(0xFF0000FFu, config.GetBackgroundColor(L"Main"));
    EXPECT_EQ(0xFFFF0000u, config.GetBackgroundColor(L"Blue"));
    EXPECT_EQ(0xFFFFFFFFu, config.GetBackgroundColor(L"White"));
    // "red" is not #RRGGBB text and "Missing" has no attribute at all; both give opaque white,
    // 0xFFFFFFFF, the same as "#FFFFFF".
    EXPECT_EQ(0xFFFFFFFFu, config.GetBackgroundColor(L"Bad"));
    EXPECT_EQ(0xFFFFFFFFu, config.GetBackgroundColor(L"Missing"));
}

TEST_F(SetupConfigTest, CloseForgetsTheDocumentButKeepsThePackage)
{
    CPlacedFile package(m_temp / L"k.cfs", PackageSaying(m_temp, "k"));
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"k.cfs").c_str());
    ASSERT_TRUE(config.Init());
    config.Close();
    EXPECT_EQ(nullptr, config.GetSettings());
    // Close leaves the package open, so setup.xml loads again by its path inside the package.
    EXPECT_TRUE(config.LoadSettings(L"\\setup.xml"));
    EXPECT_EQ("k", Said(config));
    // A failed load leaves no document, even though one was loaded just before.
    EXPECT_FALSE(config.LoadSettings(L"\\missing.xml"));
    EXPECT_EQ(nullptr, config.GetSettings());
}

TEST(SetupConfigSingleton, IsOneObject)
{
    // Both calls return the same address.
    EXPECT_EQ(&Common::Config::GetSetupConfig(), &Common::Config::GetSetupConfig());
}

TEST(ResourceCache, CopiesAResourceOnceAndKnowsMissingOnes)
{
    TestSupport::CComScope com;
    CTempFolder temp;
    const std::wstring module = temp / L"with-resource.exe";
    // The extra resource is added to a copy of setup.exe from the program folder, so the original
    // file is left unchanged.
    ASSERT_TRUE(CopyFileW((TestSupport::ModuleFolder() + L"setup.exe").c_str(), module.c_str(), FALSE));
    const Bytes payload = TestSupport::Pattern(5000, 3);
    HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
    ASSERT_NE(nullptr, update);
    // Type 10 is RT_RCDATA; the 5000 pattern bytes are stored under id 150 with neutral language.
    ASSERT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(150), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<BYTE*>(payload.data()), static_cast<DWORD>(payload.size())));
    // FALSE writes the pending change into the file rather than discarding it.
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

    // Loaded as a data file, so none of the copy's code runs, yet its resources can still be
    // found.
    HMODULE loaded = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, loaded);
    {
        Common::Tools::CResourceCache cache;
        // The resource is copied into a global block of exactly its size.
        HGLOBAL block = Common::Tools::LoadResourceToGlobal(cache, loaded, 150);
        ASSERT_NE(nullptr, block);
        ASSERT_EQ(payload.size(), GlobalSize(block));
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(block));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data));
        GlobalUnlock(block);
        // A second request through the same cache returns the same block instead of making a new
        // copy.
        EXPECT_EQ(block, Common::Tools::LoadResourceToGlobal(cache, loaded, 150));
        // An id with no resource gives null.
        EXPECT_EQ(nullptr, Common::Tools::LoadResourceToGlobal(cache, loaded, 999));
        EXPECT_NE(nullptr, Common::Tools::LoadResourceToGlobal(cache, loaded, 134)); // callbridge.exe
    }
    FreeLibrary(loaded);
}

} // namespace

namespace {

// The package's document packed, with a trailer that states 'stated' bytes.
Bytes PackageWithStatedDocument(const CTempFolder& temp, DWORD stated)
{
    const Bytes document = ToBytes("<Interface><InstallInfo Name=\"stated\"/></Interface>");
    // compressBound gives the largest packed size; compress2 at level 9 then sets length to what
    // it actually wrote.
    uLongf length = compressBound(static_cast<uLong>(document.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, document.data(), static_cast<uLong>(document.size()), 9);
    packed.resize(length);
    PackageTools::SBuildOptions options;
    static int made = 0;
    // The trailer states 'stated' as the document's size, whatever its true size.
    return TestSupport::ReadFileBytes(TestSupport::MakePackage(
        temp, {{L"setup.xml", TestSupport::WithPackedTrailer(packed, stated)}}, options,
        L"stated" + std::to_wstring(++made) + L".cfs"));
}

TEST_F(SetupConfigTest, ADocumentLargerThanAnyRealOneIsRefusedBeforeItIsInflated)
{
    // One byte over kMaxDocumentSize, then 64 MiB and 512 MiB.
    for (const DWORD stated : {Common::Config::kMaxDocumentSize + 1, DWORD(64) << 20, DWORD(512) << 20}) {
        SCOPED_TRACE(stated);
        CPlacedFile package(m_temp / L"stated.cfs", PackageWithStatedDocument(m_temp, stated));
        CSetupConfig config;
        config.SetPackageArgument((m_temp / L"stated.cfs").c_str());
        const DWORD start = GetTickCount();
        bool loaded = true;
        // An oversized document must not show up as an exception.
        EXPECT_NO_THROW(loaded = config.Init());
        // The package opened; its document did not load.
        EXPECT_TRUE(loaded);
        EXPECT_EQ("(no document)", Said(config));
        // Under five seconds even for 512 MiB, because the stated size is refused before any
        // inflating.
        EXPECT_LT(GetTickCount() - start, 5000u);
    }
}

} // namespace

namespace {

// Takes all the address space there is to take but 'spare' bytes, so that a
// larger allocation fails as on a machine out of memory; gives it back at the end.
class CAddressSpaceSqueeze
{
public:
    explicit CAddressSpaceSqueeze(SIZE_T spare)
    {
        // The spare bytes are reserved first and released at the end, so that hole stays free for
        // the code under test.
        void* kept = VirtualAlloc(nullptr, spare, MEM_RESERVE, PAGE_NOACCESS);
        // The capacity is fixed at 4096 so the vector never reallocates while address space is
        // scarce; the loops stop when it is full.
        m_taken.reserve(4096);
        // Reserves blocks of halving size, from 256 MiB down to 64 KiB, taking each size until it
        // fails, which leaves only smaller gaps behind.
        for (SIZE_T size = SIZE_T(256) << 20; size >= 65536; size /= 2) {
            for (void* taken; m_taken.size() < m_taken.capacity() &&
                              (taken = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) != nullptr;)
                m_taken.push_back(taken);
        }
        if (kept != nullptr)
            VirtualFree(kept, 0, MEM_RELEASE);
    }
    ~CAddressSpaceSqueeze()
    {
        // Releases every reservation, giving the address space back.
        for (void* taken : m_taken)
            VirtualFree(taken, 0, MEM_RELEASE);
    }
    CAddressSpaceSqueeze(const CAddressSpaceSqueeze&) = delete;
    CAddressSpaceSqueeze& operator=(const CAddressSpaceSqueeze&) = delete;

private:
    std::vector<void*> m_taken;
};

TEST_F(SetupConfigTest, RunningOutOfMemoryWhileLoadingIsAFailedLoad)
{
    // A real document of 4 MiB: the package's copy of it fits in what is left,
    // reading it whole does not.
    std::string document = "<Interface><InstallInfo Name=\"large\"/><!--";
    // 4 MiB of 'x' placed inside a comment, so the document stays valid XML.
    document.append(4 << 20, 'x');
    document += "--></Interface>";
    CPlacedFile package(m_temp / L"large.cfs", TestSupport::ReadFileBytes(TestSupport::MakePackage(
                                                   m_temp, {{L"setup.xml", ToBytes(document)}},
                                                   PackageTools::SBuildOptions(), L"made-large.cfs")));
    CSetupConfig config;
    config.SetPackageArgument((m_temp / L"large.cfs").c_str());
    // First loaded with memory to show that the package is good; Close then drops the document but
    // keeps the package.
    ASSERT_TRUE(config.Init());
    ASSERT_EQ("large", Said(config));
    config.Close();
    bool loaded = true;
    {
        // 5.5 MiB left: enough for the package's 4 MiB copy, but not for reading it whole.
        CAddressSpaceSqueeze squeeze((5 << 20) + (512 << 10));
        // Running out of memory must show up as false, not as an exception.
        EXPECT_NO_THROW(loaded = config.LoadSettings(L"\\setup.xml"));
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(nullptr, config.GetSettings());
    // With memory again it loads.
    EXPECT_TRUE(config.LoadSettings(L"\\setup.xml"));
}

TEST_F(SetupConfigTest, APackageThePlatformRefusesAtOpenMakesWayForTheNextSource)
{
    // A package whose root's tree is not in search order ("big.bin" grows longer
    // than "setup.xml"): only the platform can find what is in it, and another
    // program holds it open for writing, which the platform refuses.
    PackageTools::SBuildOptions options;
    TestSupport::CCompoundImage image(TestSupport::ReadFileBytes(TestSupport::MakePackage(
        m_temp,
        {{L"setup.xml", ToBytes("<Interface><InstallInfo Name=\"named by /i\"/></Interface>")},
         {L"big.bin", TestSupport::Noise(20000, 1)}},
        options, L"unordered-made.cfs")));
    // The longer name breaks the search order of the root's tree that the comment above describes.
    image.SetEntryName(image.FindEntry(L"big.bin", 2), L"big-and-long-name.bin");
    const std::wstring named = m_temp / L"unordered.cfs";
    CPlacedFile refused(named, image.Data());
    CPlacedFile beside(BesideProgram(), PackageSaying(m_temp, "beside the program"));
    // Opened for writing with read and write sharing, and held until CloseHandle below.
    const HANDLE writer = CreateFileW(named.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    {
        CSetupConfig config;
        config.SetPackageArgument(named.c_str());
        EXPECT_TRUE(config.Init());
        // While the writer holds the file open, the named package is passed over for the one
        // beside the program.
        EXPECT_EQ("beside the program", Said(config));
    }
    CloseHandle(writer);
    // Without the writer the platform takes it: the named package is the one
    // loaded, though the platform's search of its unordered tree misses its
    // document.
    CSetupConfig config;
    config.SetPackageArgument(named.c_str());
    EXPECT_TRUE(config.Init());
    // Init succeeds with the named package, but no document was found in it.
    EXPECT_EQ("(no document)", Said(config));
}

} // namespace
