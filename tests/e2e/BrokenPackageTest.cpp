// Quiet installs of packages whose structure or documents lie about themselves,
// with the real setup.exe: a document whose packed trailer states a huge size,
// header counts beyond the file, chains that cross. Each is refused while the
// package loads: nothing is installed, setup ends at once with its exit code.
#include "tests/e2e/InstallFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::CCompoundImage;
using TestSupport::CTempFolder;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

using TestSupport::HasLine;
using TestSupport::Joined;

const char kNotLoaded[] = "Setup: Failed to load setup cfs. File is missing or corrupted.";
// A quiet install of these packages takes seconds; a refusal must not take longer.
const DWORD kBoundMs = 60000;

// Copies the package's files, then writes a value: neither may happen.
std::string Document()
{
    return E2E::InstallDocument(
        E2E::SetupFiles("    <Tree DestPath=\"%TargetDir%\" SrcPath=\"\\files\"/>\n") +
        E2E::PreFinish("    <Files/>\n    <HKCU KeyName=\"Software\\E2E\" ValueName=\"Done\" HexValue=\"0x1\"/>\n"));
}

class BrokenPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
    }

    // Runs setup quietly on the package and checks that it was refused as it
    // loaded, in time, with nothing installed.
    std::vector<std::string> ExpectRefused(const Bytes& package)
    {
        static int count = 0;
        const std::wstring path = m_temp / (L"broken" + std::to_wstring(++count) + L".cfs");
        TestSupport::WriteFileBytes(path, package);
        TestSupport::SProcessOptions options;
        options.timeoutMs = 2 * kBoundMs;
        const DWORD start = GetTickCount();
        const SProcessRun run = E2E::RunSetup({L"/i", path, L"/qn", L"/norestart"}, options);
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_TRUE(run.finished) << "setup still ran after " << options.timeoutMs << " ms";
        EXPECT_LT(elapsed, kBoundMs);
        EXPECT_EQ(0u, run.exitCode);
        const std::vector<std::string> lines = run.TraceLines();
        EXPECT_TRUE(!lines.empty() && lines.back() == kNotLoaded) << Joined(lines);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(E2E::kInstallRoot)) << "something was installed";
        EXPECT_FALSE(E2E::RegKeyExists(HKEY_CURRENT_USER, L"Software\\E2E")) << "the script ran";
        return lines;
    }

    CTempFolder m_temp;
};

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(BrokenPackage, ADocumentStatingAHugeSizeIsRefusedBeforeItIsInflated)
{
    for (const DWORD stated : {DWORD(64) << 20, DWORD(512) << 20}) {
        SCOPED_TRACE(stated);
        const Bytes document = TestSupport::WithPackedTrailer(TestSupport::Deflate(ToBytes(Document())), stated);
        const Bytes package = TestSupport::ReadFileBytes(TestSupport::MakePackage(
            m_temp, {{L"setup.xml", document}, {L"files\\plain.txt", ToBytes("plain")}}, PackageTools::SBuildOptions(),
            L"stated" + std::to_wstring(stated) + L".cfs"));
        const std::vector<std::string> lines = ExpectRefused(package);
        EXPECT_TRUE(HasLineWith(lines, "unpacks to more than 16777216 bytes: refused")) << Joined(lines);
    }
}

TEST_F(BrokenPackage, DamagedStructureIsRefusedBeforeThePlatformReadsIt)
{
    const struct
    {
        const char* name;
        std::function<void(CCompoundImage&)> damage;
    } cases[] = {
        // The platform allocates the FAT's sector list by this count.
        {"DIFAT start and count beyond the file", [](CCompoundImage& i) {
             i.SetDword(0x44, 1);
             i.SetDword(0x48, 0x40000010);
         }},
        // b.bin would be installed with a.bin's bytes.
        {"two streams on one chain", [](CCompoundImage& i) {
             i.SetDword(i.FindEntry(L"b.bin", 2) + CCompoundImage::kEntryStart,
                        i.Dword(i.FindEntry(L"a.bin", 2) + CCompoundImage::kEntryStart));
         }},
    };
    const Bytes pristine = TestSupport::ReadFileBytes(TestSupport::MakePackage(
        m_temp,
        {{L"setup.xml", ToBytes(Document())},
         {L"files\\a.bin", TestSupport::Noise(8000, 1)},
         {L"files\\b.bin", TestSupport::Noise(9000, 2)}},
        PackageTools::SBuildOptions(), L"pristine.cfs"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCompoundImage image(pristine);
        c.damage(image);
        const std::vector<std::string> lines = ExpectRefused(image.Data());
        EXPECT_TRUE(HasLineWith(lines, "\" is damaged: ")) << Joined(lines);
    }
}

} // namespace
