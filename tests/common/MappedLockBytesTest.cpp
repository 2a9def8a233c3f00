// Tests of the mapped lock bytes.
#include "common/storage/MappedLockBytes.h"

#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Common::OLETools::CMappedLockBytes;
using TestSupport::Bytes;

namespace {

ULARGE_INTEGER At(ULONGLONG offset)
{
    ULARGE_INTEGER value;
    value.QuadPart = offset;
    return value;
}

class MappedLockBytesTest : public ::testing::Test
{
protected:
    TestSupport::CComScope m_com;
    TestSupport::CTempFolder m_temp;
};

// Larger than all the mapped windows together (eight of 1 MiB), so that reads
// cross from one window to the next and windows are mapped again.
TEST_F(MappedLockBytesTest, ReadsGiveTheFileBytesAcrossWindowsAndStopAtTheEnd)
{
    const ULONGLONG window = 8 * 1024 * 1024;
    const Bytes content = TestSupport::Noise(static_cast<size_t>(window + 300000), 9);
    const std::wstring path = m_temp / L"image.bin";
    TestSupport::WriteFileBytes(path, content);
    ILockBytesPtr bytes = CMappedLockBytes::Open(path);
    ASSERT_TRUE(bytes);

    const ULONGLONG size = content.size();
    struct SCase
    {
        ULONGLONG offset;
        ULONG length;
        ULONG expected;
    } cases[] = {
        {0, 512, 512},
        {window - 100, 512, 512},          // across a window's end
        {1024 * 1024 - 1, 2, 2},           // back across the first window's end
        {window + 4096, 4096, 4096},       // in the last window
        {100, 200000, 200000},             // back in the first, mapped again
        {0, static_cast<ULONG>(size), static_cast<ULONG>(size)}, // every window at once
        {window - 70000, 140000, 140000},  // a stream-sized read across windows
        {size - 10, 512, 10},              // past the end: only what is there
        {size, 512, 0},
        {size + 4096, 512, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        Bytes buffer(c.length, 0xCC);
        ULONG read = 12345;
        EXPECT_EQ(S_OK, bytes->ReadAt(At(c.offset), buffer.data(), c.length, &read));
        ASSERT_EQ(c.expected, read);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, content.begin() + static_cast<ptrdiff_t>(c.offset)));
    }

    STATSTG stat = {};
    ASSERT_EQ(S_OK, bytes->Stat(&stat, STATFLAG_DEFAULT));
    EXPECT_EQ(size, stat.cbSize.QuadPart);
    EXPECT_EQ(nullptr, stat.pwcsName);
    EXPECT_EQ(0u, stat.grfLocksSupported);
}

TEST_F(MappedLockBytesTest, ReadOnlyAndKeepsWritersOut)
{
    const Bytes content = TestSupport::Pattern(5000, 1);
    const std::wstring path = m_temp / L"image.bin";
    TestSupport::WriteFileBytes(path, content);
    {
        ILockBytesPtr bytes = CMappedLockBytes::Open(path);
        ASSERT_TRUE(bytes);
        ULONG written = 7;
        EXPECT_EQ(STG_E_ACCESSDENIED, bytes->WriteAt(At(0), content.data(), 10, &written));
        EXPECT_EQ(0u, written);
        EXPECT_EQ(STG_E_ACCESSDENIED, bytes->SetSize(At(10)));
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
    }
    // Released: the file is free again.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, writer);
    CloseHandle(writer);
}

// Null wherever the platform's own open should be the one to say why.
TEST_F(MappedLockBytesTest, NothingForAFileThatCannotBeMapped)
{
    const std::wstring empty = m_temp / L"empty.bin";
    TestSupport::WriteFileBytes(empty, Bytes());
    const std::wstring busy = m_temp / L"busy.bin";
    TestSupport::WriteFileBytes(busy, Bytes(100, 1));
    HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    for (const std::wstring& path : {m_temp / L"missing.bin", empty, busy})
        EXPECT_FALSE(CMappedLockBytes::Open(path)) << std::string(path.begin(), path.end());
    CloseHandle(writer);
}

} // namespace

namespace {

// A readable page followed by one that faults on every touch.
class CFaultingPages
{
public:
    CFaultingPages()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_nPage = info.dwPageSize;
        m_pBase = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * m_nPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (m_pBase != nullptr) {
            std::memset(m_pBase, 0x5A, m_nPage);
            VirtualProtect(m_pBase + m_nPage, m_nPage, PAGE_NOACCESS, &old);
        }
    }
    ~CFaultingPages() { VirtualFree(m_pBase, 0, MEM_RELEASE); }
    CFaultingPages(const CFaultingPages&) = delete;
    CFaultingPages& operator=(const CFaultingPages&) = delete;

    BYTE* Readable() const { return m_pBase; }
    BYTE* Faulting() const { return m_pBase + m_nPage; }

private:
    BYTE* m_pBase = nullptr;
    DWORD m_nPage = 0;
};

// The mapped view of the file whose first bytes these are, found among the
// process's mapped memory.
BYTE* FindView(const Bytes& start)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    for (BYTE* at = static_cast<BYTE*>(info.lpMinimumApplicationAddress);
         at < static_cast<BYTE*>(info.lpMaximumApplicationAddress);) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(at, &region, sizeof(region)) == 0)
            break;
        if (region.Type == MEM_MAPPED && region.State == MEM_COMMIT && region.Protect == PAGE_READONLY &&
            region.RegionSize >= start.size() && std::memcmp(region.BaseAddress, start.data(), start.size()) == 0)
            return static_cast<BYTE*>(region.BaseAddress);
        at = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize;
    }
    return nullptr;
}

TEST(CopyFromView, AFaultingViewIsAFailedCopyNotACrash)
{
    CFaultingPages pages;
    ASSERT_NE(nullptr, pages.Readable());
    Bytes copy(64, 0);
    EXPECT_TRUE(CMappedLockBytes::CopyFromView(copy.data(), pages.Readable() + 100, copy.size()));
    EXPECT_EQ(Bytes(64, 0x5A), copy);
    // From the readable page into the faulting one, and inside the faulting one.
    EXPECT_FALSE(CMappedLockBytes::CopyFromView(copy.data(), pages.Faulting() - 32, copy.size()));
    EXPECT_FALSE(CMappedLockBytes::CopyFromView(copy.data(), pages.Faulting(), copy.size()));
    // The next copy is whole again.
    EXPECT_TRUE(CMappedLockBytes::CopyFromView(copy.data(), pages.Readable(), copy.size()));
    EXPECT_EQ(Bytes(64, 0x5A), copy);
}

// The page of the copy's target that faults on a write, and the faults seen there.
BYTE* g_pWriteFaultPage = nullptr;
int g_nWriteFaults = 0;

// Stands for whoever owns the target (a buffer committed on first touch, say):
// makes the page writable, so that the copy goes on.
LONG CALLBACK MakeTargetWritable(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 ||
        record->ExceptionInformation[0] != 1 || g_pWriteFaultPage == nullptr ||
        reinterpret_cast<BYTE*>(record->ExceptionInformation[1]) < g_pWriteFaultPage ||
        reinterpret_cast<BYTE*>(record->ExceptionInformation[1]) >= g_pWriteFaultPage + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    DWORD old = 0;
    VirtualProtect(g_pWriteFaultPage, 4096, PAGE_READWRITE, &old);
    ++g_nWriteFaults;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Only a read of the view is the copy's to fail: a fault in writing its target
// goes on to the handlers after it, and the copy ends whole once they mend it.
TEST(CopyFromView, AWriteFaultOnTheTargetIsNotAFailedRead)
{
    CFaultingPages pages;
    ASSERT_NE(nullptr, pages.Readable());
    g_pWriteFaultPage = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
    ASSERT_NE(nullptr, g_pWriteFaultPage);
    g_nWriteFaults = 0;
    const PVOID handler = AddVectoredExceptionHandler(0, &MakeTargetWritable);
    ASSERT_NE(nullptr, handler);
    EXPECT_TRUE(CMappedLockBytes::CopyFromView(g_pWriteFaultPage + 100, pages.Readable(), 64));
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(1, g_nWriteFaults);
    EXPECT_EQ(Bytes(64, 0x5A), Bytes(g_pWriteFaultPage + 100, g_pWriteFaultPage + 164));
    VirtualFree(g_pWriteFaultPage, 0, MEM_RELEASE);
    g_pWriteFaultPage = nullptr;
}

TEST_F(MappedLockBytesTest, AViewThatCannotBeReadAnyMoreIsAReadFault)
{
    const Bytes content = TestSupport::Noise(256 * 1024, 41);
    const std::wstring path = m_temp / L"vanishing.bin";
    TestSupport::WriteFileBytes(path, content);
    ILockBytesPtr bytes = CMappedLockBytes::Open(path);
    ASSERT_TRUE(bytes);
    // The view as it is when the file behind it has gone: every touch faults.
    BYTE* view = FindView(Bytes(content.begin(), content.begin() + 4096));
    ASSERT_NE(nullptr, view);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(view, content.size(), PAGE_NOACCESS, &old));

    Bytes read(1000, 0);
    ULONG done = 1;
    EXPECT_EQ(STG_E_READFAULT, bytes->ReadAt(At(5000), read.data(), static_cast<ULONG>(read.size()), &done));
    EXPECT_EQ(0u, done);
    VirtualProtect(view, content.size(), PAGE_READONLY, &old);
}

} // namespace
