// Tests of the engine tools: expansion, paths, access.

#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "setup/engine/AccessControl.h"
#include "setup/engine/VariableExpansion.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/Narrow.h"
#include "tests/support/Scaling.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

using TestSupport::Narrow;

// This is the base that %FOLDERID_Windows% is expected to expand to; a failure is recorded but the
// buffer is still returned.
CString Windows()
{
    wchar_t buffer[MAX_PATH] = {};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_WINDOWS | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer));
    return CString(buffer);
}

int Occurrences(const CString& text, const wchar_t* part)
{
    int count = 0;
    // The search restarts one character past each match, so overlapping matches count: "aaa" holds
    // "aa" twice.
    for (int at = text.Find(part); at >= 0; at = text.Find(part, at + 1))
        ++count;
    return count;
}

// The variables live in the one table of the process: every name here is the
// test's own.
TEST(EngineTools, ExpandVariablesFollowsValuesNamingOthers)
{
    // The table is process-wide and definitions persist, which is why every name carries the
    // EngineTools prefix.
    CPathVariables& variables = GetPathVariables();
    ASSERT_TRUE(variables.Define(L"%EngineToolsOuter%", L"%EngineToolsInner%\\app"));
    ASSERT_TRUE(variables.Define(L"%EngineToolsInner%", L"%FOLDERID_Windows%\\sub"));
    const CString windows = Windows();
    const struct {
        const wchar_t* text;
        CString expected;
    } cases[] = {
        {L"%EngineToolsOuter%\\x.dll", windows + L"\\sub\\app\\x.dll"},
        {L"%enginetoolsinner%;%EngineToolsOuter%", windows + L"\\sub;" + windows + L"\\sub\\app"},
        {L"%EngineToolsUnknown%\\x", L"%EngineToolsUnknown%\\x"},
        {L"100% of %NL%", L"100% of %NL%"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        CString text(c.text);
        ExpandVariables(text);
        EXPECT_EQ(c.expected, text) << Narrow(c.text);
    }
}

TEST(EngineTools, ExpandVariablesEndsOnValuesThatNameThemselves)
{
    CPathVariables& variables = GetPathVariables();
    // Each pass turns "%EngineToolsSelf%" into "C:\%EngineToolsSelf%", prepending one "C:\" while
    // one reference always remains.
    ASSERT_TRUE(variables.Define(L"%EngineToolsSelf%", L"C:\\%EngineToolsSelf%"));
    CString self(L"%EngineToolsSelf%");
    ExpandVariables(self);
    // One growth a pass, and the passes are bounded.
    EXPECT_EQ(kMaxExpandPasses, Occurrences(self, L"C:\\"));
    EXPECT_EQ(1, Occurrences(self, L"%EngineToolsSelf%"));

    // A cycle through two variables.
    ASSERT_TRUE(variables.Define(L"%EngineToolsPing%", L"a%EngineToolsPong%"));
    ASSERT_TRUE(variables.Define(L"%EngineToolsPong%", L"b%EngineToolsPing%"));
    CString pair(L"%EngineToolsPing%");
    ExpandVariables(pair);
    // Ping and Pong have names of equal length, so each pass adds one letter: "%EngineToolsPing%"
    // becomes "a%EngineToolsPong%", then "ab%EngineToolsPing%", and so on. After kMaxExpandPasses
    // passes, the text is that many characters longer and begins with "abab".
    EXPECT_EQ(kMaxExpandPasses, pair.GetLength() - CString(L"%EngineToolsPing%").GetLength());
    EXPECT_EQ(0, pair.Find(L"abab"));

    // A value naming itself twice doubles the text each pass: the length stops it.
    ASSERT_TRUE(variables.Define(L"%EngineToolsTwice%", L"%EngineToolsTwice%%EngineToolsTwice%"));
    CString twice(L"%EngineToolsTwice%");
    ExpandVariables(twice);
    // The text doubles on each pass, so it passes kMaxGrowth before the limit halts it; the upper
    // bound of four times checks that it stopped within a few doublings of the limit.
    EXPECT_GT(twice.GetLength(), CPathVariables::kMaxGrowth);
    EXPECT_LE(twice.GetLength(), 4 * CPathVariables::kMaxGrowth);
}

// A text that names many variables, whose values name more, takes time in
// proportion to its length, pass after pass.
TEST(EngineTools, ExpandVariablesTakesTimeInProportionToTheText)
{
    CPathVariables& variables = GetPathVariables();
    // The failure message describes the measure as the ratio of expansion time to a
    // replace-nothing pass, compared from 10,000 to 40,000 variables; 2.5 is both the limit given
    // here and the one checked after.
    const double growth = TestSupport::FourfoldGrowth(
        [&](int count) {
            std::wstring text;
            std::wstring expected;
            for (int i = 0; i < count; ++i) {
                const std::wstring number = std::to_wstring(i);
                // Values no longer than their names: no pass grows the text past its limit.
                EXPECT_TRUE(variables.Define(CString((L"%EngineToolsScale" + number + L"%").c_str()),
                                             CString((L"%EngineToolsDeep" + number + L"%").c_str())));
                EXPECT_TRUE(variables.Define(CString((L"%EngineToolsDeep" + number + L"%").c_str()),
                                             CString((L"d" + number).c_str())));
                text += L"%EngineToolsScale" + number + L"%;";
                expected += L"d" + number + L";";
            }
            // The plain pass: the same text naming no variable the table has.
            CString unknown(text.c_str());
            // Changing the prefix leaves a text of the same shape whose names the table lacks, so
            // this pass scans the text but replaces nothing.
            unknown.Replace(L"%EngineToolsScale", L"%EngineToolsNone");
            CString expanded(text.c_str());
            TestSupport::STimes times = {};
            times.work = TestSupport::SecondsOf([&] { ExpandVariables(expanded); });
            EXPECT_TRUE(expanded.Str() == expected) << count << " variables";
            const CString before(unknown);
            times.pass = TestSupport::SecondsOf([&] { ExpandVariables(unknown); });
            // A text with no known names must come back unchanged.
            EXPECT_EQ(before, unknown);
            return times;
        },
        10000, 2.5);
    EXPECT_LT(growth, 2.5) << "the expansion's time against a pass that replaces nothing grows " << growth
                           << " times from 10,000 to 40,000 variables";
}

TEST(EngineTools, ExpandNewLinesGivesLineFeedThenCarriageReturn)
{
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"one%NL%two", L"one\n\rtwo"},
        {L"%NL%%NL%", L"\n\r\n\r"},
        {L"no breaks", L"no breaks"},
        {L"%nl% stays", L"%nl% stays"},
        {L"%NL", L"%NL"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        CString text(c.text);
        ExpandNewLines(text);
        EXPECT_EQ(CString(c.expected), text) << Narrow(c.text);
    }
}

TEST(EngineTools, GetFreeDiskSpace)
{
    TestSupport::CTempFolder temp;
    ULARGE_INTEGER available = {};
    // The figure to compare against is the bytes available to the caller, as GetDiskFreeSpaceExW
    // reports them.
    ASSERT_TRUE(GetDiskFreeSpaceExW(temp.Path().c_str(), &available, nullptr, nullptr));
    const ULONGLONG free = GetFreeDiskSpace(temp.Path().c_str());
    EXPECT_GT(free, 0u);
    // Other programs write meanwhile: the same figure within 256 MB.
    EXPECT_LT(free > available.QuadPart ? free - available.QuadPart : available.QuadPart - free, 256ull << 20);

    const DWORD drives = GetLogicalDrives();
    wchar_t missing[] = L"?:\\";
    // The scan runs from Y down to E and takes the first letter whose bit is clear; bit index is
    // letter minus 'A', so Y is bit 24. A through D are never tried, and if every letter is in use
    // the assertion below fails.
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) {
            missing[0] = letter;
            break;
        }
    }
    ASSERT_NE(L'?', missing[0]);
    // Both a drive that does not exist and a null path must give 0.
    EXPECT_EQ(0u, GetFreeDiskSpace(missing));
    EXPECT_EQ(0u, GetFreeDiskSpace(nullptr));
}

// The explicit entries of an object's access list.
struct SAce
{
    // The ACE type, such as ACCESS_ALLOWED_ACE_TYPE.
    BYTE type;
    // The ACE header flags, which carry the inheritance bits checked by the grant test.
    BYTE flags;
    ACCESS_MASK mask;
    // Whether the entry's SID is the world (Everyone) SID.
    bool everyone;
};

bool ReadExplicitAces(const std::wstring& path, std::vector<SAce>& aces)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The DACL pointer points into the descriptor, so every entry is copied out before LocalFree
    // releases the descriptor.
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    aces.clear();
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // Inherited entries are skipped, so only entries set directly on the object are reported.
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && !(ace->Header.AceFlags & INHERITED_ACE))
            aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                            EqualSid(everyone, &ace->SidStart) != FALSE});
    }
    FreeSid(everyone);
    LocalFree(descriptor);
    // A null DACL yields no entries and returns false, so a caller never mistakes it for a
    // readable empty list.
    return dacl != nullptr;
}

// Whether the file system keeps an access list as it was set: Wine on a file
// system without extended attributes makes one up from the Unix mode bits.
bool KeepsAccessLists(const std::wstring& folder)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system))
        return false;
    // A single read entry for the local system is the test value: a protected DACL with no
    // inherited entries should read back as exactly this one entry.
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = FILE_GENERIC_READ;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(system);
    PACL acl = nullptr;
    bool kept = false;
    // SetNamedSecurityInfoW takes a non-const string, so a writable copy of the path is passed to
    // it.
    std::wstring name(folder);
    if (SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS &&
        SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS) {
        std::vector<SAce> aces;
        kept = ReadExplicitAces(folder, aces) && aces.size() == 1 && aces[0].mask == FILE_GENERIC_READ;
    }
    LocalFree(acl);
    FreeSid(system);
    return kept;
}

TEST(EngineTools, GrantEveryoneAccessOpensTheFolderToEveryone)
{
    TestSupport::CTempFolder temp;
    const std::wstring folder = temp / L"shared";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring probe = temp / L"probe";
    ASSERT_TRUE(CreateDirectoryW(probe.c_str(), nullptr));
    // The check runs on a separate probe folder, so the DACL it sets never touches the folder
    // under test.
    const bool keeps = KeepsAccessLists(probe);

    ASSERT_TRUE(GrantEveryoneAccess(folder.c_str()));
    std::vector<SAce> aces;
    ASSERT_TRUE(ReadExplicitAces(folder, aces));
    const ACCESS_MASK everything = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    bool open = false;
    bool inherits = false;
    for (const SAce& ace : aces) {
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace.type);
        if (!ace.everyone) {
            // Entries for other principals are tolerated only on a file system that does not keep
            // access lists as they were set.
            EXPECT_FALSE(keeps) << "an entry for someone else is left";
            continue;
        }
        // Access counts as open if it has GENERIC_ALL or every one of the read, write, execute and
        // delete rights.
        if ((ace.mask & GENERIC_ALL) || (ace.mask & everything) == everything)
            open = true;
        // Both inherit flags must be set, so that files and subfolders alike receive the entry.
        if ((ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
            inherits = true;
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(inherits);

    // A missing path, a null pointer and an empty string must all fail.
    EXPECT_FALSE(GrantEveryoneAccess((temp / L"missing").c_str()));
    EXPECT_FALSE(GrantEveryoneAccess(nullptr));
    EXPECT_FALSE(GrantEveryoneAccess(L""));
}

TEST(EngineTools, GetModulePathNamesTheProgramOrNothing)
{
    wchar_t self[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    ASSERT_GT(length, 0u);
    // The name is held under MAX_PATH, so the room sizes below stay small and predictable.
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(CString(self), GetModulePath());
    // The room counts the terminator: a 40-character path fits in 41 but not in 40, so room
    // length+1 returns the name while length and anything smaller return an empty string.
    EXPECT_EQ(CString(self), GetModuleFileNameWithin(nullptr, length + 1));
    // A name that would be cut is no name.
    for (DWORD room : {length, length - 1, 1ul, 0ul})
        EXPECT_TRUE(GetModuleFileNameWithin(nullptr, room).IsEmpty()) << room;
}

TEST(EngineTools, GetFileVersionStringReadsTheVersionOfSetup)
{
    const std::wstring setup = TestSupport::ModuleFolder() + L"setup.exe";
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {
        {L"OriginalFilename", L"setup.exe"},
        {L"ProductName", L"Quorvant Setup"},
        {L"ProductVersion", L"1.0.0.0"},
        {L"NoSuchValue", L""},
    };
    for (const auto& c : cases) {
        CString value;
        // ComErrorOf lets the test require S_OK from every lookup, including a value name that
        // does not exist, which must then give an empty string.
        EXPECT_EQ(S_OK, TestSupport::ComErrorOf([&] { value = GetFileVersionString(setup.c_str(), c.name); }));
        EXPECT_EQ(CString(c.value), value) << Narrow(c.name);
    }
}

} // namespace
