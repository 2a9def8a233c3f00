// Tests of the packed streams.
#include "common/storage/PackedStorage.h"

#include "common/storage/StreamEx.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RegistryScope.h"
#include "common/tools/SetupTrace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

using Common::Storage::CPackedStorage;
using Common::Storage::CStorage;
using Common::Storage::CStreamEx;
using TestSupport::Bytes;
using TestSupport::CCompoundImage;
using TestSupport::PackageFiles;
using TestSupport::ComErrorOf;
using TestSupport::Noise;
using TestSupport::Pattern;
using TestSupport::StreamContent;
using TestSupport::ToBytes;
using TestSupport::Deflate;
using TestSupport::WithPackedTrailer;

namespace {

// Each test gets its own COM scope and temporary folder; m_temp is declared after m_com, so it is
// destroyed first, while COM is still set up. Package writes the given files into that folder
// under the given name, with the cipher switched as asked.
class PackedStorageTest : public ::testing::Test
{
protected:
    // A package of the files as they are (no packing by the builder).
    std::wstring Package(const PackageFiles& files, bool cipher = true, const wchar_t* name = L"package.cfs")
    {
        PackageTools::SBuildOptions options;
        options.cipher = cipher;
        return TestSupport::MakePackage(m_temp, files, options, name);
    }

    TestSupport::CComScope m_com;
    TestSupport::CTempFolder m_temp;
};

// Every combination of cipher and builder packing must give back each file's exact bytes, whether
// the package is opened from its file or from a copy of it in a memory block.
TEST_F(PackedStorageTest, BuiltPackagesReadBackByteForByte)
{
    const PackageFiles files = {
        {L"setup.xml", ToBytes("<Interface><InstallInfo ProductName=\"Sample\"/></Interface>")},
        {L"empty.txt", Bytes()},
        {L"images\\banner.bmp", Pattern(70000, 1)},
        {L"images\\small\\icon.ico", Pattern(300, 2)},
        {L"1033\\setup.xml", ToBytes("<Interface/>")},
        {L"nothing\\", Bytes()},
    };
    // Four packages in all: enciphered or plain, each packed by the builder or not.
    for (bool cipher : {true, false}) {
        for (bool pack : {false, true}) {
            SCOPED_TRACE(std::string(cipher ? "enciphered" : "plain") + (pack ? ", packed" : ""));
            PackageTools::SBuildOptions options;
            options.cipher = cipher;
            options.pack = pack;
            const std::wstring package = TestSupport::MakePackage(m_temp, files, options);
            const Bytes image = TestSupport::ReadFileBytes(package);
            // The block holds a copy of the file's bytes for OpenFromMemory, so both readers see
            // the same package.
            TestSupport::CGlobalBlock block(image);

            CPackedStorage fromFile;
            // Throughout these tests, Open(path, true, false) reads an existing package and
            // Open(path, false, true) creates a new one.
            ASSERT_TRUE(fromFile.Open(package, true, false));
            CPackedStorage fromMemory;
            ASSERT_TRUE(fromMemory.OpenFromMemory(block.Get()));
            for (CPackedStorage* storage : {&fromFile, &fromMemory}) {
                for (const auto& file : files) {
                    // A name ending in a backslash is a folder with nothing in it, so there is no
                    // stream to read.
                    if (file.first.back() == L'\\')
                        continue;
                    // Stream names are given from the root, with a leading backslash.
                    const std::wstring name = L"\\" + file.first;
                    IStreamPtr stream = storage->OpenStream(name);
                    ASSERT_TRUE(stream) << std::string(name.begin(), name.end());
                    EXPECT_EQ(file.second, StreamContent(stream)) << std::string(name.begin(), name.end());
                }
                std::vector<std::wstring> listed;
                ASSERT_TRUE(storage->ListFiles(L"\\images", listed));
                // Two, because the listing reaches below the folder: images\banner.bmp and
                // images\small\icon.ico.
                EXPECT_EQ(2u, listed.size());
            }
        }
    }
}

// A package on disk is read through a mapped window of a few MiB: streams beyond
// it and across its end read whole.
TEST_F(PackedStorageTest, StreamsBeyondOneMappedWindowReadWhole)
{
    // At 6 MiB the first stream runs past one window; the second starts near 6 MiB and ends near
    // 11 MiB, so it crosses a window's end; the last sits beyond both.
    const PackageFiles files = {
        {L"first.bin", Noise(6 * 1024 * 1024, 5)},
        {L"across.bin", Noise(5 * 1024 * 1024, 6)},
        {L"last.txt", ToBytes("the end")},
    };
    const std::wstring package = Package(files, true);
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    // The hold keeps the package open across the three reads instead of reopening it for each one.
    CStorage::CHold hold(storage);
    for (const auto& file : files)
        EXPECT_EQ(file.second, StreamContent(storage.OpenStream(L"\\" + file.first)))
            << std::string(file.first.begin(), file.first.end());
}

// LoadFile gives the stream as it is stored: deciphered, but still in its packed form, which is
// why the expected bytes come from PackBytes rather than from the plain input.
TEST_F(PackedStorageTest, LoadFileGivesTheStoredBytesDeciphered)
{
    const Bytes plain = Pattern(5000, 3);
    const Bytes packed = PackageTools::PackBytes(plain);
    PackageTools::SBuildOptions options;
    options.pack = true;
    const std::wstring package = TestSupport::MakePackage(m_temp, {{L"data.bin", plain}}, options);
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    DWORD size = 0;
    std::unique_ptr<BYTE[]> bytes = storage.LoadFile(L"\\data.bin", size);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(packed, Bytes(bytes.get(), bytes.get() + size));
}

// The plain storage answers a missing stream with null, while the packed one raises a COM error.
TEST_F(PackedStorageTest, AMissingStreamIsNullForTheStorageAndAnErrorWhenPacked)
{
    const std::wstring package = Package({{L"present.txt", ToBytes("here")}});
    CStorage plain;
    ASSERT_TRUE(plain.Open(package, true, false));
    // Starts at 77 so that LoadFile visibly resets the size to zero on a miss.
    DWORD size = 77;
    EXPECT_EQ(nullptr, plain.LoadFile(L"\\absent.txt", size));
    EXPECT_EQ(0u, size);
    EXPECT_FALSE(plain.OpenStream(L"\\absent.txt"));

    CPackedStorage packed;
    ASSERT_TRUE(packed.Open(package, true, false));
    // E_POINTER is the error a missing stream gives when opened through the packed storage.
    EXPECT_EQ(E_POINTER, ComErrorOf([&] { packed.OpenStream(L"\\absent.txt"); }));
    EXPECT_TRUE(packed.OpenStream(L"\\present.txt"));
}

// A trailer that does not check out (bad checksum, bytes after it, no data before it) leaves the
// stream as plain content, read back unchanged. A trailer that does check out commits the stream
// to being unpacked: bad zlib data, more output than stated, or cut-off data then fails with
// E_FAIL.
TEST_F(PackedStorageTest, PackedStreamRules)
{
    const Bytes text = ToBytes("the packed content of a stream, long enough to be worth packing");
    const Bytes zlibText = Deflate(text);
    Bytes wrongChecksum = WithPackedTrailer(zlibText, static_cast<DWORD>(text.size()));
    wrongChecksum[wrongChecksum.size() - 1] ^= 0x01;
    Bytes garbageBehind = WithPackedTrailer(zlibText, static_cast<DWORD>(text.size()));
    garbageBehind.push_back(0x42);
    const Bytes bareTrailer = WithPackedTrailer(Bytes(), 5); // 12 bytes in all
    const Bytes notZlib = WithPackedTrailer(ToBytes("this was never deflated"), 23);
    // Expected result when the trailer states 40 bytes more than inflation gives: the text
    // followed by 40 zero bytes.
    Bytes longerPadded = text;
    longerPadded.resize(text.size() + 40, 0);

    struct SCase
    {
        const char* name;
        Bytes stored;
        HRESULT error;  // S_OK: the stream opens
        Bytes expected; // its content
    };
    const SCase cases[] = {
        {"packed", WithPackedTrailer(zlibText, static_cast<DWORD>(text.size())), S_OK, text},
        {"checksum one bit off", wrongChecksum, S_OK, wrongChecksum},
        {"garbage behind the trailer", garbageBehind, S_OK, garbageBehind},
        {"a 12-byte trailer alone", bareTrailer, S_OK, bareTrailer},
        {"plain text", text, S_OK, text},
        {"trailer over data that is not zlib", notZlib, E_FAIL, Bytes()},
        {"inflates to more than stated", WithPackedTrailer(zlibText, static_cast<DWORD>(text.size() - 1)), E_FAIL, Bytes()},
        {"inflates to less than stated: zero tail", WithPackedTrailer(zlibText, static_cast<DWORD>(text.size() + 40)), S_OK,
         longerPadded},
        {"stated empty and inflates to nothing", WithPackedTrailer(Deflate(Bytes()), 0), S_OK, Bytes()},
        {"stated empty but holds data", WithPackedTrailer(zlibText, 0), E_FAIL, Bytes()},
        {"truncated zlib data", WithPackedTrailer(Bytes(zlibText.begin(), zlibText.begin() + zlibText.size() / 2),
                                            static_cast<DWORD>(text.size())),
         E_FAIL, Bytes()},
    };
    // Each case becomes a root-level stream named case0, case1 and so on, all in one package.
    PackageFiles files;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        files[L"case" + std::to_wstring(i)] = cases[i].stored;
    // Different file names for the two cipher settings, so both packages can sit in the temporary
    // folder at the same time.
    for (bool cipher : {true, false}) {
        CPackedStorage storage;
        ASSERT_TRUE(storage.Open(Package(files, cipher, cipher ? L"e.cfs" : L"p.cfs"), true, false));
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            const SCase& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + (cipher ? " (enciphered)" : " (plain)"));
            IStreamPtr stream;
            // ComErrorOf gives the HRESULT of a COM error raised inside the lambda, and S_OK when
            // none is raised.
            EXPECT_EQ(c.error, ComErrorOf([&] { stream = storage.OpenStream(L"\\case" + std::to_wstring(i)); }));
            if (c.error == S_OK) {
                ASSERT_TRUE(stream);
                EXPECT_EQ(c.expected, StreamContent(stream));
            }
        }
    }
}

// A stated size of 0xFFFFFF00, close to 4 GiB, cannot be allocated in a 32-bit address space.
// Opening the stream must then fail with a COM error rather than a crash.
TEST_F(PackedStorageTest, AnUnpackedSizeBeyondMemoryIsAComError)
{
    if (sizeof(void*) == 8)
        GTEST_SKIP() << "a 64-bit process can hold any size a trailer can state";
    const std::wstring package = Package({{L"big", WithPackedTrailer(Deflate(ToBytes("tiny")), 0xFFFFFF00)}});
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    const HRESULT hr = ComErrorOf([&] { storage.OpenStream(L"\\big"); });
    // Any failing HRESULT passes; it is printed in hex when the check fails.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
}

// The expected order is not written out by hand. It is built by walking the same package with the
// compound file's own enumeration, so the check is that ListFiles keeps that order and goes depth
// first.
TEST_F(PackedStorageTest, ListFilesGoesDepthFirstInEnumerationOrder)
{
    const std::wstring package = Package({
        {L"folder\\stream.txt", ToBytes("1")},
        {L"folder\\inner\\deep.txt", ToBytes("2")},
        {L"folder\\inner\\deeper\\deepest.txt", ToBytes("3")},
        {L"top.txt", ToBytes("4")},
    });
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));

    // What the enumeration gives, level by level.
    Common::OLETools::CCompFile file(package, false, Common::OLETools::kModeReadOnly);
    file.Open();
    std::vector<std::wstring> expected;
    // A stream is added under its full path; any other element is a storage, and the walk descends
    // into it with a trailing backslash before moving on to the next sibling.
    std::function<void(const std::wstring&)> walk = [&](const std::wstring& folder) {
        for (const auto& element : file.Enumerate(folder)) {
            if (element.first == Common::OLETools::ElementStream)
                expected.push_back(folder + element.second);
            else
                walk(folder + element.second + L"\\");
        }
    };
    walk(L"\\folder\\");
    file.Close();
    // Three streams below \folder: stream.txt, inner\deep.txt and inner\deeper\deepest.txt.
    ASSERT_EQ(3u, expected.size());

    // The leftover entry shows that ListFiles clears the vector before filling it.
    std::vector<std::wstring> listed = {L"left over"};
    ASSERT_TRUE(storage.ListFiles(L"\\folder", listed));
    EXPECT_EQ(expected, listed);
    // A trailing backslash on the folder gives the same listing.
    ASSERT_TRUE(storage.ListFiles(L"\\folder\\", listed));
    EXPECT_EQ(expected, listed);

    // An empty folder name lists the whole package: the three streams under \folder plus \top.txt.
    ASSERT_TRUE(storage.ListFiles(L"", listed));
    EXPECT_EQ(4u, listed.size());
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), L"\\top.txt"));

    // An unknown folder fails and also leaves the vector empty.
    EXPECT_FALSE(storage.ListFiles(L"\\nowhere", listed));
    EXPECT_TRUE(listed.empty());
}

TEST_F(PackedStorageTest, ListFilesSkipsNamesThatCouldLeaveTheTargetFolder)
{
    // Names no file system allows, put into the directory by hand; each alone in a
    // storage of its own, so that renaming it cannot upset the order of siblings.
    const std::vector<std::wstring> hostile = {L"..", L".", L"c:d", L"d/e", L"e\\f", L". .", L"g\tx", L""};
    // Only these two may appear in the listing; every other entry gets a name that must not be
    // followed.
    PackageFiles files = {{L"keep.txt", ToBytes("kept")}, {L"sub\\fine.txt", ToBytes("fine")}};
    // Storages s0 to s7 each hold one stream named victim, which is then renamed to one of the
    // hostile names.
    for (size_t i = 0; i < hostile.size(); ++i)
        files[L"s" + std::to_wstring(i) + L"\\victim"] = ToBytes("hostile");
    // The storage zz is renamed to "..", so the stream under it must be skipped along with its
    // storage.
    files[L"t\\zz\\inside.txt"] = ToBytes("below a storage renamed \"..\"");
    const std::wstring package = Package(files, false);

    CCompoundImage image(TestSupport::ReadFileBytes(package));
    // Each lookup finds a victim still under its old name, because the one before it has already
    // been renamed.
    for (const std::wstring& name : hostile)
        image.SetEntryName(image.FindEntry(L"victim", 2), name);
    image.SetEntryName(image.FindEntry(L"zz", 1), L"..");
    TestSupport::WriteFileBytes(package, image.Data());

    // Log level 1 makes ListFiles trace what it skips. Resetting the trace level makes the new
    // value take effect, and the second reset after the capture makes later code read the level
    // again.
    TestSupport::CRegistryValueScope level = TestSupport::CRegistryValueScope::Dword(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Setup", L"LogLevel", TestSupport::OwnRegistryView(), 1);
    Common::Tools::ResetSetupTraceLevel();
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    std::vector<std::wstring> listed;
    bool result = false;
    const std::vector<std::string> trace = TestSupport::CaptureOwnOutput([&] { result = storage.ListFiles(L"\\", listed); });
    Common::Tools::ResetSetupTraceLevel();

    ASSERT_TRUE(result);
    // Sorted because only which names appear is checked here, not their order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::wstring>{L"\\keep.txt", L"\\sub\\fine.txt"}), listed);
    // Expected count: seven named hostile streams plus the storage renamed "..", eight lines in
    // all.
    size_t skipped = 0;
    for (const std::string& line : trace)
        skipped += line.find("skipped") != std::string::npos ? 1 : 0;
    // Every named one traced (the nameless one is never enumerated), and the storage.
    EXPECT_EQ((hostile.size() - 1) + 1, skipped);
}

// The package is created inside a block, so the storage is destroyed, and the package finished,
// before its bytes are inspected.
TEST_F(PackedStorageTest, SaveStreamWritesAnEncipheredPackage)
{
    const std::wstring package = m_temp / L"written.cfs";
    const Bytes content = Pattern(3000, 4);
    CStreamEx source;
    source.SetSize(static_cast<DWORD>(content.size()));
    // Lock reaches the stream's bytes once SetSize has made room for them.
    std::copy(content.begin(), content.end(), source.Lock());
    {
        CStorage storage;
        ASSERT_TRUE(storage.Open(package, false, true));
        storage.SaveStream(L"\\folder\\saved.bin", source.Stream());
        storage.SaveStream(L"\\setup.xml", source.Stream());
    }
    CCompoundImage image(TestSupport::ReadFileBytes(package));
    // A value of 1 in the root entry's state bits marks the written package as enciphered.
    EXPECT_EQ(1u, image.Dword(image.RootEntry() + CCompoundImage::kEntryStateBits));

    CPackedStorage reader;
    ASSERT_TRUE(reader.Open(package, true, false));
    // Both saves read back whole, including the one that needed a new folder.
    EXPECT_EQ(content, StreamContent(reader.OpenStream(L"\\folder\\saved.bin")));
    EXPECT_EQ(content, StreamContent(reader.OpenStream(L"\\setup.xml")));
}

// Neither a missing file nor an attempt to create over an existing file replaces the package
// opened first; LoadFile still reads from it.
TEST_F(PackedStorageTest, AFailedOpenKeepsThePreviousPackage)
{
    const std::wstring package = Package({{L"a.txt", ToBytes("first")}});
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    EXPECT_FALSE(storage.Open(m_temp / L"missing.cfs", true, false));
    EXPECT_FALSE(storage.Open(package, false, true)); // exists: cannot be created
    DWORD size = 0;
    std::unique_ptr<BYTE[]> bytes = storage.LoadFile(L"\\a.txt", size);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ToBytes("first"), Bytes(bytes.get(), bytes.get() + size));
}

// Without a hold, the package is closed again once LoadFile returns.
TEST_F(PackedStorageTest, NoFileHeldBetweenOperations)
{
    const std::wstring package = Package({{L"a.txt", ToBytes("first")}});
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, false, false));
    DWORD size = 0;
    ASSERT_TRUE(storage.LoadFile(L"\\a.txt", size));
    // Exclusive access works only while nobody holds the file.
    HANDLE file = CreateFileW(package.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
}

namespace {

// Exclusive access works only while nobody holds the file.
bool Held(const std::wstring& path)
{
    // Share mode zero asks for exclusive access, which fails while any other handle is open. A
    // missing or unopenable file also counts as held.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(file);
    return false;
}

} // namespace

// Holds nest: the package stays open while either hold lives and is closed only when the outer one
// ends. Without a hold it is closed after each operation.
TEST_F(PackedStorageTest, AHoldKeepsThePackageOpenAcrossOperationsAndClosesItAtTheEnd)
{
    const Bytes big = Noise(70000, 4);
    const std::wstring package = Package({{L"a.txt", ToBytes("first")}, {L"dir\\b.bin", big}});
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    DWORD size = 0;
    ASSERT_TRUE(storage.LoadFile(L"\\a.txt", size));
    EXPECT_FALSE(Held(package));
    {
        CStorage::CHold hold(storage);
        CStorage::CHold inner(storage);
        // Three rounds of loading, reading a 70000-byte stream and listing show that the package
        // stays open across every kind of operation.
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<BYTE[]> bytes = storage.LoadFile(L"\\a.txt", size);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(ToBytes("first"), Bytes(bytes.get(), bytes.get() + size));
            EXPECT_TRUE(Held(package));
            EXPECT_EQ(big, StreamContent(storage.OpenStream(L"\\dir\\b.bin")));
            std::vector<std::wstring> listed;
            EXPECT_TRUE(storage.ListFiles(L"\\dir", listed));
            EXPECT_EQ(std::vector<std::wstring>{L"\\dir\\b.bin"}, listed);
            EXPECT_TRUE(Held(package));
        }
    }
    EXPECT_FALSE(Held(package));
    EXPECT_TRUE(storage.LoadFile(L"\\a.txt", size));
    EXPECT_FALSE(Held(package));
}

// A failure closes the package even while held: the next operation opens it again
// and reports as it would without the hold.
TEST_F(PackedStorageTest, AFailureUnderAHoldClosesThePackage)
{
    const std::wstring package = Package({{L"a.txt", ToBytes("first")}});
    CStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    CStorage::CHold hold(storage);
    DWORD size = 0;
    ASSERT_TRUE(storage.LoadFile(L"\\a.txt", size));
    EXPECT_TRUE(Held(package));
    // A missing stream counts as a failure, so the hold's open package is closed here.
    EXPECT_EQ(nullptr, storage.LoadFile(L"\\missing.txt", size));
    EXPECT_FALSE(Held(package));
    // The next operation reopens the package, and the hold keeps it open again.
    std::unique_ptr<BYTE[]> bytes = storage.LoadFile(L"\\a.txt", size);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ToBytes("first"), Bytes(bytes.get(), bytes.get() + size));
    EXPECT_TRUE(Held(package));
}

// A new package written under a hold is opened once for all its streams, and its
// bytes are those of the same package written stream by stream without one.
TEST_F(PackedStorageTest, SavesUnderAHoldKeepTheNewPackageOpenAndWriteTheSameBytes)
{
    // The same three streams are saved to two new packages, one without a hold and one under it,
    // and the two files are then compared.
    const Bytes content = Pattern(3000, 4);
    CStreamEx source;
    source.SetSize(static_cast<DWORD>(content.size()));
    std::copy(content.begin(), content.end(), source.Lock());
    const wchar_t* const names[] = {L"\\folder\\saved.bin", L"\\image.png", L"\\setup.xml"};

    const std::wstring plain = m_temp / L"plain.cfs";
    {
        CStorage storage;
        ASSERT_TRUE(storage.Open(plain, false, true));
        for (const wchar_t* name : names)
            storage.SaveStream(name, source.Stream());
    }
    const std::wstring held = m_temp / L"held.cfs";
    {
        CStorage storage;
        ASSERT_TRUE(storage.Open(held, false, true));
        CStorage::CHold hold(storage);
        for (const wchar_t* name : names) {
            storage.SaveStream(name, source.Stream());
            EXPECT_TRUE(Held(held)) << name;
        }
        // A failed save closes it; the next one opens it again.
        EXPECT_TRUE(FAILED(ComErrorOf([&] { storage.SaveStream(L"\\broken", nullptr); })));
        // The failed save has closed the package despite the hold.
        EXPECT_FALSE(Held(held));
        // The next save reopens the package, and the hold keeps it open.
        storage.SaveStream(L"\\setup.xml", source.Stream());
        EXPECT_TRUE(Held(held));
    }
    EXPECT_FALSE(Held(held));
    // Saving under a hold must not change a single byte of the result.
    EXPECT_EQ(TestSupport::ReadFileBytes(plain), TestSupport::ReadFileBytes(held));
}

// A storage that was never opened fails every operation; a save raises a COM error.
TEST_F(PackedStorageTest, StorageWithoutAFileRefusesEverything)
{
    CStorage storage;
    DWORD size = 5;
    EXPECT_EQ(nullptr, storage.LoadFile(L"\\a", size));
    EXPECT_FALSE(storage.OpenStream(L"\\a"));
    std::vector<std::wstring> listed;
    EXPECT_FALSE(storage.ListFiles(L"\\", listed));
    EXPECT_TRUE(FAILED(ComErrorOf([&] { storage.SaveStream(L"\\a", nullptr); })));
}

// GetSize rewinds the stream: after a seek to 3, the position is 0 again, so reading the content
// gives all five bytes.
TEST(StreamEx, SizeRewindsAndLockReachesTheBytes)
{
    TestSupport::CComScope com;
    CStreamEx stream;
    EXPECT_EQ(0u, stream.GetSize());
    stream.SetSize(5);
    BYTE* data = stream.Lock();
    std::copy_n("abcde", 5, data);
    ULARGE_INTEGER position = {};
    LARGE_INTEGER offset = {};
    offset.QuadPart = 3;
    stream.Stream()->Seek(offset, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(5u, stream.GetSize());
    LARGE_INTEGER zero = {};
    stream.Stream()->Seek(zero, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(0u, position.QuadPart);
    EXPECT_EQ(ToBytes("abcde"), StreamContent(stream.Stream()));

    // A CStreamEx built over no stream raises E_POINTER when asked its size.
    CStreamEx none(nullptr);
    EXPECT_EQ(E_POINTER, ComErrorOf([&] { none.GetSize(); }));
}

} // namespace

namespace {

// A limit of 100 bytes: a stream that unpacks to exactly 100, or is stored plain at 100, opens. A
// trailer stating more than 100, whether 101 or about one GiB, is refused with kStreamTooLarge,
// and the test's timing shows this happens before anything of that size is made.
TEST_F(PackedStorageTest, OpenStreamWithinRefusesALargerStreamUnread)
{
    // Packs to far fewer bytes than it unpacks to.
    const Bytes text = ToBytes(std::string(100, 'x'));
    const std::wstring package = Package({
        {L"exact.bin", WithPackedTrailer(Deflate(text), 100)},
        // Inflates to 100 bytes; its trailer states one more.
        {L"over.bin", WithPackedTrailer(Deflate(text), 101)},
        {L"stated.bin", WithPackedTrailer(Deflate(text), 0x40000000)},
        {L"small.bin", Pattern(100, 5)},
        {L"stored.bin", Pattern(101, 6)},
    });
    CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    IStreamPtr stream;
    EXPECT_EQ(S_OK, ComErrorOf([&] { stream = storage.OpenStreamWithin(L"\\exact.bin", 100); }));
    EXPECT_EQ(text, StreamContent(stream));
    EXPECT_EQ(S_OK, ComErrorOf([&] { stream = storage.OpenStreamWithin(L"\\small.bin", 100); }));
    EXPECT_EQ(Pattern(100, 5), StreamContent(stream));
    // Under two seconds for both refusals means the stated gigabyte was never allocated or
    // inflated.
    const DWORD start = GetTickCount();
    EXPECT_EQ(Common::OLETools::kStreamTooLarge, ComErrorOf([&] { storage.OpenStreamWithin(L"\\over.bin", 100); }));
    EXPECT_EQ(Common::OLETools::kStreamTooLarge, ComErrorOf([&] { storage.OpenStreamWithin(L"\\stated.bin", 100); }));
    // Nothing of the stated gigabyte was made.
    EXPECT_LT(GetTickCount() - start, 2000u);
    // A plain stream of 101 bytes is over the limit too; the test accepts any failure here.
    EXPECT_TRUE(FAILED(ComErrorOf([&] { storage.OpenStreamWithin(L"\\stored.bin", 100); })));
    // A missing stream still gives E_POINTER, as with OpenStream.
    EXPECT_EQ(E_POINTER, ComErrorOf([&] { storage.OpenStreamWithin(L"\\missing.bin", 100); }));
}

} // namespace

namespace {

// Another program's handle that may write the file: the platform's storage,
// which keeps writers out, then refuses the package.
class CWriterHolds
{
public:
    // Opens the file for writing while letting others read and write it, as another program might.
    explicit CWriterHolds(const std::wstring& path)
        : m_hFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~CWriterHolds()
    {
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
    }
    CWriterHolds(const CWriterHolds&) = delete;
    CWriterHolds& operator=(const CWriterHolds&) = delete;
    // False when the file could not be opened for writing.
    bool Holds() const { return m_hFile != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_hFile;
};

// The root's children are kept ordered by name length: images (6), big.bin (7), setup.xml (9).
// Renaming big.bin to a 21-character name breaks that order, so with a writer holding the file the
// package's own tables cannot find everything and Open must fail. The unchanged copy opens and
// serves reads and listings alone.
TEST_F(PackedStorageTest, APackageThePlatformRefusesIsRefusedAtOpenWhenItsTablesCannotServeItAlone)
{
    const PackageFiles files = {
        {L"setup.xml", ToBytes("<Interface/>")},
        {L"big.bin", Noise(20000, 1)},
        {L"images\\a.bin", Noise(900, 2)},
    };
    // Both test files start from the same pristine bytes; only the one called left gets the
    // renamed entry.
    const Bytes pristine = TestSupport::ReadFileBytes(Package(files, true, L"pristine.cfs"));
    // "big.bin" grows longer than "setup.xml": the root's tree is no longer in
    // search order, and only the platform can find what is in it.
    CCompoundImage unordered(pristine);
    unordered.SetEntryName(unordered.FindEntry(L"big.bin", 2), L"big-and-long-name.bin");
    const std::wstring served = m_temp / L"served.cfs";
    const std::wstring left = m_temp / L"left.cfs";
    TestSupport::WriteFileBytes(served, pristine);
    TestSupport::WriteFileBytes(left, unordered.Data());

    {
        CWriterHolds writer(left);
        ASSERT_TRUE(writer.Holds());
        CPackedStorage storage;
        EXPECT_FALSE(storage.Open(left, true, false));
    }
    {
        // Its own tables serve every read and listing: the platform is not asked.
        CWriterHolds writer(served);
        ASSERT_TRUE(writer.Holds());
        CPackedStorage storage;
        ASSERT_TRUE(storage.Open(served, true, false));
        std::vector<std::wstring> listed;
        EXPECT_TRUE(storage.ListFiles(L"\\", listed));
        // Listed in the tree's order, depth first: the images storage's stream comes before
        // big.bin and setup.xml.
        EXPECT_EQ((std::vector<std::wstring>{L"\\images\\a.bin", L"\\big.bin", L"\\setup.xml"}), listed);
        EXPECT_EQ(files.at(L"images\\a.bin"), StreamContent(storage.OpenStream(L"\\images\\a.bin")));
    }
    // Without the writer both open and read whole.
    for (const std::wstring& path : {served, left}) {
        CPackedStorage storage;
        ASSERT_TRUE(storage.Open(path, true, false));
        EXPECT_EQ(files.at(L"images\\a.bin"), StreamContent(storage.OpenStream(L"\\images\\a.bin")));
    }
}

} // namespace
