// Tests of damaged packages being refused.
#include "common/storage/PackedStorage.h"

#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Common::Storage::CPackedStorage;
using TestSupport::Bytes;
using TestSupport::CCompoundImage;
using TestSupport::PackageFiles;
using TestSupport::ComErrorOf;
using TestSupport::Noise;
using TestSupport::Pattern;
using TestSupport::StreamContent;
using TestSupport::ToBytes;

namespace {

// Built once and shared by every test in this file. Its names are the ones ReadAll expects to read
// back.
const PackageFiles& Files()
{
    static const PackageFiles files = {
        {L"setup.xml", ToBytes("<Interface><InstallInfo ProductName=\"Damaged\"/></Interface>")},
        {L"big.bin", Noise(20000, 1)},
        {L"images\\a.bin", Noise(900, 2)},
        {L"images\\b.bin", Noise(7000, 3)},
    };
    return files;
}

// What reading every file of the package gave.
struct SOutcome
{
    bool opened = false;
    bool listed = false;
    int intact = 0; // files read back exactly
    int failed = 0; // files that gave null or a COM error
    // Used both as the failure message and to compare the file and memory outcomes as one string.
    std::string Describe() const
    {
        return std::string("opened=") + (opened ? "1" : "0") + " listed=" + (listed ? "1" : "0") +
               " intact=" + std::to_string(intact) + " failed=" + std::to_string(failed);
    }
};

// The opened flag is passed in by the caller. When the package did not open, every count stays
// zero and nothing is read.
SOutcome ReadAll(CPackedStorage& storage, bool opened)
{
    SOutcome outcome;
    outcome.opened = opened;
    if (!opened)
        return outcome;
    std::vector<std::wstring> listed;
    // Listing runs first and its result is recorded. The names it gives are not compared.
    outcome.listed = storage.ListFiles(L"\\", listed);
    for (const auto& file : Files()) {
        const std::wstring name = L"\\" + file.first;
        DWORD size = 0;
        // A file counts as failed when LoadFile or OpenStream gives null, or when OpenStream
        // throws. Only the stream's content is compared. A file that opens but reads different
        // bytes counts as neither intact nor failed.
        std::unique_ptr<BYTE[]> bytes = storage.LoadFile(name, size);
        try {
            IStreamPtr stream = storage.OpenStream(name);
            if (!bytes || !stream)
                ++outcome.failed;
            else if (StreamContent(stream) == file.second)
                ++outcome.intact;
        } catch (const _com_error&) {
            ++outcome.failed;
        }
    }
    return outcome;
}

struct SDamage
{
    const char* name;
    std::function<void(CCompoundImage&)> damage;
    bool opens;
    // With opens false, no read is attempted, so intact stays 0.
    int intact; // files that still read back exactly; the others fail
};

// The parameter is the build's pack option. Every damage is tried on packages built with and
// without it.
class DamagedPackageTest : public ::testing::TestWithParam<bool> // packed streams or not
{
protected:
    TestSupport::CComScope m_com;
    TestSupport::CTempFolder m_temp;
};

size_t BigEntry(CCompoundImage& image)
{
    return image.FindEntry(L"big.bin", 2);
}

TEST_P(DamagedPackageTest, EachDamageIsRefusedOrConfinedToItsStream)
{
    const int all = static_cast<int>(Files().size());
    // Each damage starts from a fresh copy of the pristine image. Only "nothing" and the two size
    // overstatements at the end still open; every other damage must keep the package from opening
    // at all.
    const SDamage damages[] = {
        {"nothing", [](CCompoundImage&) {}, true, all},
        {"empty file", [](CCompoundImage& i) { i.Data().clear(); }, false, 0},
        {"not a compound file", [](CCompoundImage& i) { i.Data() = ToBytes("<Interface/> is XML, not a package"); }, false, 0},
        {"cut inside the header", [](CCompoundImage& i) { i.Data().resize(300); }, false, 0},
        {"header alone", [](CCompoundImage& i) { i.Data().resize(512); }, false, 0},
        {"cut in half", [](CCompoundImage& i) { i.Data().resize(i.Data().size() / 2); }, false, 0},
        {"last sector cut", [](CCompoundImage& i) { i.Data().resize(i.Data().size() - 512); }, false, 0},
        {"signature flipped", [](CCompoundImage& i) { i.Data()[0] ^= 0xFF; }, false, 0},
        {"byte order mark wrong", [](CCompoundImage& i) { i.Data()[0x1C] = 0; }, false, 0},
        {"sector shift wrong", [](CCompoundImage& i) { i.Data()[0x1E] = 10; }, false, 0},
        {"directory beyond the end", [](CCompoundImage& i) { i.SetDword(0x30, 0x00FFFFFF); }, false, 0},
        {"FAT sector beyond the end", [](CCompoundImage& i) { i.SetDword(0x4C, 0x00FFFFFF); }, false, 0},
        {"more FAT sectors than the file", [](CCompoundImage& i) { i.SetDword(0x2C, 0x00FFFFFF); }, false, 0},
        {"root's child points at the root",
         [](CCompoundImage& i) { i.SetDword(i.RootEntry() + CCompoundImage::kEntryChild, 0); }, false, 0},
        {"sibling points at itself", [](CCompoundImage& i) {
             const size_t entry = BigEntry(i);
             // Sets big.bin's left link to the entry's index within its directory sector, counted
             // in 128-byte entries. This makes the entry name itself.
             i.SetDword(entry + CCompoundImage::kEntryLeft, static_cast<DWORD>((entry % i.SectorSize()) / 128));
         }, false, 0},
        {"entry name longer than its field", [](CCompoundImage& i) { i.Data()[BigEntry(i) + 0x40] = 200; }, false, 0},
        {"FAT chain loops on itself", [](CCompoundImage& i) {
             const DWORD start = i.Dword(BigEntry(i) + CCompoundImage::kEntryStart);
             // The first sector's FAT cell is set to point back at that same sector, so following
             // the chain never reaches an end.
             i.SetDword(i.FatCell(start), start);
         }, false, 0},
        {"FAT chain leaves the file", [](CCompoundImage& i) {
             const DWORD start = i.Dword(BigEntry(i) + CCompoundImage::kEntryStart);
             // The next sector in the chain is set to one far past the end of the file.
             i.SetDword(i.FatCell(start), 0x00FFFFF0);
         }, false, 0},
        {"stream start beyond the end",
         [](CCompoundImage& i) { i.SetDword(BigEntry(i) + CCompoundImage::kEntryStart, 0x00FFFFF0); }, false, 0},
        {"mini stream start beyond the end",
         [](CCompoundImage& i) { i.SetDword(i.RootEntry() + CCompoundImage::kEntryStart, 0x00FFFFF0); }, false, 0},
        // Header fields the platform's readers take as they stand.
        {"DIFAT count far beyond the file", [](CCompoundImage& i) {
             // Both a DIFAT start and a huge DIFAT count are set, though the package has no DIFAT.
             i.SetDword(0x44, 1);
             i.SetDword(0x48, 0x40000010);
         }, false, 0},
        {"DIFAT start without a DIFAT", [](CCompoundImage& i) { i.SetDword(0x44, 1); }, false, 0},
        {"DIFAT count beyond the file", [](CCompoundImage& i) {
             // The DIFAT start is zeroed while the count is set far beyond the file.
             i.SetDword(0x44, 0);
             i.SetDword(0x48, 0x00FFFFFF);
         }, false, 0},
        {"FAT count zero", [](CCompoundImage& i) { i.SetDword(0x2C, 0); }, false, 0},
        {"mini sector shift wrong", [](CCompoundImage& i) { i.Data()[0x20] = 7; }, false, 0},
        {"mini stream cutoff wrong", [](CCompoundImage& i) { i.SetDword(0x38, 512); }, false, 0},
        {"mini FAT count beyond its chain", [](CCompoundImage& i) { i.SetDword(0x40, 0x40000000); }, false, 0},
        {"mini FAT start without a mini FAT", [](CCompoundImage& i) { i.SetDword(0x40, 0); }, false, 0},
        {"mini FAT start beyond the end", [](CCompoundImage& i) { i.SetDword(0x3C, 0x00FFFFF0); }, false, 0},
        // Sectors that two chains claim.
        {"two streams on one chain", [](CCompoundImage& i) {
             const size_t other = i.FindEntry(L"b.bin", 2);
             // b.bin is set to start on big.bin's first sector, so that sector is claimed by two
             // chains.
             i.SetDword(other + CCompoundImage::kEntryStart, i.Dword(BigEntry(i) + CCompoundImage::kEntryStart));
         }, false, 0},
        {"a stream joins another's chain midway", [](CCompoundImage& i) {
             const size_t other = i.FindEntry(L"b.bin", 2);
             // Reads the FAT cell of big.bin's first sector, which gives the second sector of its
             // chain.
             const DWORD second = i.Dword(i.FatCell(i.Dword(BigEntry(i) + CCompoundImage::kEntryStart)));
             i.SetDword(other + CCompoundImage::kEntryStart, second);
         }, false, 0},
        {"a stream's chain through the directory",
         [](CCompoundImage& i) { i.SetDword(BigEntry(i) + CCompoundImage::kEntryStart, i.Dword(0x30)); }, false, 0},
        {"a stream's chain through the mini stream", [](CCompoundImage& i) {
             // The mini stream's first sector is taken from the root entry's start field.
             i.SetDword(BigEntry(i) + CCompoundImage::kEntryStart, i.Dword(i.RootEntry() + CCompoundImage::kEntryStart));
         }, false, 0},
        {"two small streams on one mini chain", [](CCompoundImage& i) {
             // setup.xml and a.bin are both under the mini cutoff. Pointing one at the other's
             // start gives two streams on one mini chain.
             const size_t document = i.FindEntry(L"setup.xml", 2);
             i.SetDword(document + CCompoundImage::kEntryStart,
                        i.Dword(i.FindEntry(L"a.bin", 2) + CCompoundImage::kEntryStart));
         }, false, 0},
        {"stream longer than its chain", [](CCompoundImage& i) {
             const size_t size = BigEntry(i) + CCompoundImage::kEntrySize;
             // Overstating the size by 5000 bytes still lets the package open. Only big.bin fails,
             // so 3 of the 4 files stay intact.
             i.SetDword(size, i.Dword(size) + 5000);
         }, true, all - 1},
        {"stream longer than memory",
         [](CCompoundImage& i) { i.SetDword(BigEntry(i) + CCompoundImage::kEntrySize, 0x7FFFFF00); }, true, all - 1},
    };

    PackageTools::SBuildOptions options;
    // GetParam() is the pack flag for this instance, Plain or Packed.
    options.pack = GetParam();
    const std::wstring original = TestSupport::MakePackage(m_temp, Files(), options, L"original.cfs");
    const Bytes pristine = TestSupport::ReadFileBytes(original);
    int index = 0;
    for (const SDamage& d : damages) {
        SCOPED_TRACE(d.name);
        CCompoundImage image(pristine);
        d.damage(image);
        // Each damage gets its own file name, so no earlier damaged file can affect a later one.
        const std::wstring path = m_temp / (L"damaged" + std::to_wstring(index++) + L".cfs");
        TestSupport::WriteFileBytes(path, image.Data());

        CPackedStorage fromFile;
        const SOutcome onDisk = ReadAll(fromFile, fromFile.Open(path, true, false));
        EXPECT_EQ(d.opens, onDisk.opened);
        EXPECT_EQ(d.opens, onDisk.listed);
        EXPECT_EQ(d.intact, onDisk.intact) << onDisk.Describe();
        // When the package opens, every file that is not intact must have failed. When it does not
        // open, ReadAll counted nothing.
        EXPECT_EQ(d.opens ? all - d.intact : 0, onDisk.failed) << onDisk.Describe();
        // An empty image has no memory block to make, so the comparison from memory is skipped.
        if (image.Data().empty())
            continue; // no memory block of nothing
        TestSupport::CGlobalBlock block(image.Data());
        CPackedStorage fromMemory;
        const SOutcome inMemory = ReadAll(fromMemory, fromMemory.OpenFromMemory(block.Get()));
        // Opening from memory must give exactly the outcome from disk, flag for flag and count for
        // count.
        EXPECT_EQ(onDisk.Describe(), inMemory.Describe());
    }
}

TEST_F(DamagedPackageTest, DamageAfterOpeningIsFoundAtTheNextOperation)
{
    PackageTools::SBuildOptions options;
    const std::wstring package = TestSupport::MakePackage(m_temp, Files(), options);
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    DWORD size = 0;
    // A first successful load before the damage shows the storage worked with the intact file.
    ASSERT_TRUE(storage.LoadFile(L"\\big.bin", size));

    CCompoundImage image(TestSupport::ReadFileBytes(package));
    const DWORD start = image.Dword(BigEntry(image) + CCompoundImage::kEntryStart);
    image.SetDword(image.FatCell(start), start);
    // The pause gives the rewritten file a different write time from the one already opened.
    Sleep(20); // a write time of its own
    TestSupport::WriteFileBytes(package, image.Data());

    EXPECT_EQ(nullptr, storage.LoadFile(L"\\big.bin", size));
    // setup.xml is untouched, yet it fails too. The damage is found for the whole package, not
    // only for big.bin.
    EXPECT_EQ(nullptr, storage.LoadFile(L"\\setup.xml", size));
    std::vector<std::wstring> listed;
    EXPECT_FALSE(storage.ListFiles(L"\\", listed));
}

TEST_F(DamagedPackageTest, LargePackagesWithAnExtendedFatListAreSound)
{
    // Over 7 MB in 512-byte sectors: the FAT list goes on beyond the header.
    PackageFiles files = Files();
    // 9 MiB is 18432 sectors of 512 bytes. A FAT sector covers 128 sectors, so 144 FAT sectors are
    // needed.
    files[L"large.bin"] = Noise(9 << 20, 9);
    PackageTools::SBuildOptions options;
    const std::wstring package = TestSupport::MakePackage(m_temp, files, options);
    CCompoundImage image(TestSupport::ReadFileBytes(package));
    // More than the 109 FAT sector numbers the header can list, so the rest must come from DIFAT
    // sectors.
    ASSERT_GT(image.Dword(0x2C), 109u);
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    EXPECT_EQ(files[L"large.bin"], StreamContent(storage.OpenStream(L"\\large.bin")));
}

TEST_F(DamagedPackageTest, TheDifatCountMustFitTheFatCount)
{
    PackageFiles files = Files();
    files[L"large.bin"] = Noise(9 << 20, 9);
    PackageTools::SBuildOptions options;
    const Bytes pristine = TestSupport::ReadFileBytes(TestSupport::MakePackage(m_temp, files, options));
    const DWORD count = CCompoundImage(pristine).Dword(0x48);
    ASSERT_GT(count, 0u);
    // Short of what the FAT count needs, and one more sector than the file has.
    for (const DWORD wrong : {count - 1, DWORD(0x7FFFFFFF)}) {
        SCOPED_TRACE(wrong);
        CCompoundImage image(pristine);
        image.SetDword(0x48, wrong);
        const std::wstring path = m_temp / (L"difat" + std::to_wstring(wrong) + L".cfs");
        TestSupport::WriteFileBytes(path, image.Data());
        CPackedStorage storage;
        EXPECT_FALSE(storage.Open(path, true, false));
    }
}

// The parameter is turned into the suffix Packed or Plain for the test names.
INSTANTIATE_TEST_SUITE_P(Streams, DamagedPackageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Packed" : "Plain"; });

} // namespace
