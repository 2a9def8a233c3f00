// Where setup finds its install package: "/i", the ".cfs" beside the program, the
// package embedded as resource 150. Each case in a prefix of its own.
#include "tests/e2e/SetupRun.h"
#include "tests/support/Narrow.h"
#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::CTempFolder;
using TestSupport::Narrow;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

// Has compares whole trace lines for equality, so these texts must match setup's wording exactly,
// with no prefix or suffix.
const char kLoaded[] = "Setup: Install package load status: successful";
// When no package opens, this line and kNotLoaded are expected as the last two trace lines (see
// DamagedOrMissingPackagesEndQuietly).
const char kNotFound[] = "Setup: Install package load status: failed";
const char kNotLoaded[] = "Setup: Failed to load setup cfs. File is missing or corrupted.";

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The trace line of the package taken, after a package named on the command line
// that did not open (empty: none).
std::string Taken(const std::string& source, const std::wstring& notOpened = std::wstring())
{
    // The caller passes the source already quoted or prefixed. For example,
    // Taken("\"C:\\p\\setup.cfs\"", L"C:\\p\\acme.cfs") gives: Setup: Install package:
    // "C:\p\setup.cfs" (the package named on the command line, "C:\p\acme.cfs", did not open).
    std::string line = "Setup: Install package: " + source;
    if (!notOpened.empty())
        line += " (the package named on the command line, \"" + Narrow(notOpened) + "\", did not open)";
    return line;
}

std::string Quoted(const std::wstring& path)
{
    return "\"" + Narrow(path) + "\"";
}

// Used only as failure-message text; each line ends with a newline so the trace prints as it was
// written.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class PackageSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before any setup start so that setup writes the trace lines the cases check. ASSERT
        // stops the case if the level cannot be set.
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        // Setup copies go into the program folder. Every run's working folder is "elsewhere", so a
        // case can tell a name resolved against the program folder from one resolved against the
        // current folder.
        m_strProgramFolder = m_temp / L"program";
        m_strElsewhere = m_temp / L"elsewhere";
        CreateDirectoryW(m_strProgramFolder.c_str(), nullptr);
        CreateDirectoryW(m_strElsewhere.c_str(), nullptr);
    }

    std::wstring Package(const std::wstring& name, bool withDocument = true)
    {
        // The 3000-byte file gives the package content besides setup.xml. With withDocument false,
        // setup.xml is left out.
        TestSupport::PackageFiles files = {{L"images\\logo.bin", TestSupport::Pattern(3000, 1)}};
        if (withDocument)
            files[L"setup.xml"] = ToBytes("<Interface><InstallInfo ProductName=\"Search\"/></Interface>");
        PackageTools::SBuildOptions options;
        options.pack = true;
        return TestSupport::MakePackage(m_temp, files, options, name);
    }

    // A copy of setup.exe under another name in the program folder.
    std::wstring CopySetup(const std::wstring& name)
    {
        // The copy's name decides which neighbouring package setup looks for ("MyProduct
        // Setup.exe" looks for "MyProduct Setup.cfs"). EXPECT lets a failed copy still return the
        // path, so the case goes on and fails at the run.
        const std::wstring copy = m_strProgramFolder + L"\\" + name;
        EXPECT_TRUE(CopyFileW(E2E::SetupExe().c_str(), copy.c_str(), FALSE));
        return copy;
    }

    static void Move(const std::wstring& from, const std::wstring& to)
    {
        // Replaces any file already at the destination. GetLastError is streamed into the failure
        // message; the ASSERT only leaves Move, not the calling case.
        ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    }

    SProcessRun Run(const std::wstring& program, const std::vector<std::wstring>& arguments)
    {
        TestSupport::SProcessOptions options;
        // Keeps the current folder away from the program folder for every run.
        options.workingFolder = m_strElsewhere;
        const SProcessRun run = TestSupport::RunProcess(program, arguments, options);
        EXPECT_TRUE(run.finished);
        // Exit code 0 is expected even when no package loads: setup ends quietly rather than with
        // an error.
        EXPECT_EQ(0u, run.exitCode);
        return run;
    }

    CTempFolder m_temp;
    std::wstring m_strProgramFolder;
    std::wstring m_strElsewhere;
};

TEST_F(PackageSearch, AnAbsolutePathAfterTheInstallSwitch)
{
    const std::wstring package = Package(L"abs.cfs");
    const SProcessRun run = Run(CopySetup(L"setup.exe"), {L"/i", package, L"/qn"});
    EXPECT_TRUE(Has(run.TraceLines(), kLoaded));
    EXPECT_FALSE(Has(run.TraceLines(), kNotLoaded));
    // For an absolute path, the trace names the path exactly as given, quoted.
    EXPECT_TRUE(Has(run.TraceLines(), Taken(Quoted(package)))) << Joined(run.TraceLines());
}

TEST_F(PackageSearch, ABareNameBelongsToTheProgramFolderNotTheCurrentOne)
{
    const std::wstring setup = CopySetup(L"setup.exe");
    // Only a broken file of that name where setup is started from.
    TestSupport::WriteFileBytes(m_strElsewhere + L"\\bare.cfs", ToBytes("not a package"));
    // The broken bare.cfs sits only in the current folder. If setup took it, kNotFound would be
    // missing, so this first run proves the current folder is not searched.
    SProcessRun run = Run(setup, {L"/i", L"bare.cfs", L"/qn"});
    EXPECT_TRUE(Has(run.TraceLines(), kNotFound));
    EXPECT_TRUE(Has(run.TraceLines(), kNotLoaded));

    // The same bare name, now a real package in the program folder, loads and is traced by its
    // full program-folder path.
    Move(Package(L"bare.cfs"), m_strProgramFolder + L"\\bare.cfs");
    run = Run(setup, {L"/i", L"bare.cfs", L"/qn"});
    EXPECT_TRUE(Has(run.TraceLines(), kLoaded));
    EXPECT_TRUE(Has(run.TraceLines(), Taken(Quoted(m_strProgramFolder + L"\\bare.cfs")))) << Joined(run.TraceLines());
}

// "/i acme.cfs" typed in the folder that holds it: the name belongs to the program
// folder, where it is missing, so the package beside the program is installed, and
// the trace says so.
TEST_F(PackageSearch, ANameTypedInAnotherFolderTakesThePackageBesideTheProgramAndSaysSo)
{
    const std::wstring setup = CopySetup(L"setup.exe");
    Move(Package(L"acme.cfs"), m_strElsewhere + L"\\acme.cfs");
    // setup.cfs follows setup.exe's name. acme.cfs exists only in the current folder, so "/i
    // acme.cfs" fails and setup falls back to this package.
    Move(Package(L"beside.cfs"), m_strProgramFolder + L"\\setup.cfs");
    const SProcessRun run = Run(setup, {L"/i", L"acme.cfs", L"/qn"});
    const std::vector<std::string> lines = run.TraceLines();
    EXPECT_TRUE(Has(lines, kLoaded));
    // The parenthesis names the program-folder path the bare name resolved to, not the folder it
    // was typed in.
    EXPECT_TRUE(Has(lines, Taken(Quoted(m_strProgramFolder + L"\\setup.cfs"), m_strProgramFolder + L"\\acme.cfs")))
        << Joined(lines);
}

TEST_F(PackageSearch, ThePackageBesideTheProgramTakesItsName)
{
    const std::wstring setup = CopySetup(L"MyProduct Setup.exe");
    Move(Package(L"beside.cfs"), m_strProgramFolder + L"\\MyProduct Setup.cfs");
    // Also when "/i" names nothing that opens.
    for (const std::vector<std::wstring>& args :
         std::vector<std::vector<std::wstring>>{{L"/qn"}, {L"/i", L"C:\\nowhere\\x.cfs", L"/qn"}}) {
        const SProcessRun run = Run(setup, args);
        EXPECT_TRUE(Has(run.TraceLines(), kLoaded)) << args.size();
        // The first argument set has one element, so notOpened is empty and Taken adds no
        // parenthesis; the second names the path after "/i".
        const std::wstring notOpened = args.size() > 1 ? args[1] : std::wstring();
        EXPECT_TRUE(Has(run.TraceLines(), Taken(Quoted(m_strProgramFolder + L"\\MyProduct Setup.cfs"), notOpened)))
            << Joined(run.TraceLines());
    }
}

TEST_F(PackageSearch, ThePackageEmbeddedInTheProgram)
{
    const std::wstring setup = CopySetup(L"embedded.exe");
    const Bytes package = TestSupport::ReadFileBytes(Package(L"embedded.cfs"));
    HANDLE update = BeginUpdateResourceW(setup.c_str(), FALSE);
    ASSERT_NE(nullptr, update);
    // Type 10 is RT_RCDATA. The package bytes are written as resource 150, language neutral, into
    // this copy only; the EndUpdateResourceW call below commits the change.
    ASSERT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(150), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<BYTE*>(package.data()), static_cast<DWORD>(package.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

    // Also when "/i" names nothing that opens.
    const std::wstring missing = m_temp / L"missing.cfs";
    for (const std::vector<std::wstring>& args :
         std::vector<std::vector<std::wstring>>{{L"/qn"}, {L"/i", missing, L"/qn"}}) {
        const SProcessRun run = Run(setup, args);
        EXPECT_TRUE(Has(run.TraceLines(), kLoaded));
        EXPECT_FALSE(Has(run.TraceLines(), kNotLoaded));
        // For an embedded package, the source reads "resource 150 of" followed by the program's
        // quoted path.
        EXPECT_TRUE(Has(run.TraceLines(), Taken("resource 150 of " + Quoted(setup), args.size() > 1 ? missing : L"")))
            << Joined(run.TraceLines());
    }
}

TEST_F(PackageSearch, APackageWithoutItsDocumentStillOpens)
{
    const SProcessRun run = Run(CopySetup(L"setup.exe"), {L"/i", Package(L"nodoc.cfs", false), L"/qn"});
    EXPECT_TRUE(Has(run.TraceLines(), kLoaded));
}

TEST_F(PackageSearch, DamagedOrMissingPackagesEndQuietly)
{
    const std::wstring setup = CopySetup(L"setup.exe");
    Bytes damaged = TestSupport::ReadFileBytes(Package(L"damaged.cfs"));
    // Halving the packed file cuts its content short, so it no longer opens as a package.
    damaged.resize(damaged.size() / 2);
    TestSupport::WriteFileBytes(m_temp / L"damaged.cfs", damaged);
    // Three inputs that cannot open: a truncated file, a path that does not exist, and a folder.
    for (const std::wstring& package : {m_temp / L"damaged.cfs", m_temp / L"missing.cfs", m_strElsewhere}) {
        const SProcessRun run = Run(setup, {L"/i", package, L"/qn"});
        const std::vector<std::string> lines = run.TraceLines();
        // Guards the index below; with fewer than two lines the case stops instead of reading out
        // of range.
        ASSERT_GE(lines.size(), 2u);
        // The failure pair must end the trace: nothing is logged after a failed load.
        EXPECT_EQ(kNotFound, lines[lines.size() - 2]);
        EXPECT_EQ(kNotLoaded, lines.back());
    }
}

} // namespace
