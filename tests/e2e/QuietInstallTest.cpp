// Quiet installs of the real setup.exe, one package per scenario, each scenario in
// a prefix of its own: the files, registry values, uninstall folder and record it
// leaves, its exit code and its trace.
#include "tests/e2e/InstallFixture.h"

#include "common/storage/PackedStorage.h"
#include "common/storage/RootStateBits.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::CTempFolder;
using TestSupport::PackageFiles;
using TestSupport::SProcessRun;
using TestSupport::ToBytes;

namespace {

using TestSupport::Narrow;

// Product id used three ways: as the install document's ProductID, in the names of the three
// uninstall files (UninstallFile), and through E2E::RecordKey as the record's key.
const wchar_t kProduct[] = L"{3C8E5F21-9A4B-4D7E-8C16-0B2F7A9D4E58}";
// Record key derived from kProduct. It is listed in kScenarioKeys, so every case starts without a
// record. Scenarios check its values with Record, or its absence with KeyPresent.
const std::wstring kUninstallKey = E2E::RecordKey(kProduct);
// Its PendingFileRenameOperations value lists renames carried out at the next restart. The
// held-file case reads and then deletes that value, and the folder case expects it absent.
const wchar_t kPendingKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Keys the scenarios write, removed before each case (a run of the whole program
// in one prefix must not see an earlier case's values).
const std::vector<std::pair<HKEY, std::wstring>> kScenarioKeys = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\E2E"}, {HKEY_CURRENT_USER, L"Software\\E2E"},
    {HKEY_LOCAL_MACHINE, kUninstallKey},    {HKEY_CLASSES_ROOT, L".e2eu"},
    {HKEY_CLASSES_ROOT, L".e2eb"},          {HKEY_CLASSES_ROOT, L"E2E.Update"},
    {HKEY_CLASSES_ROOT, L"E2E.Blank"},      {HKEY_CLASSES_ROOT, L"E2E.Document"}};

// CRLF line ends on purpose: files are compared byte for byte, so any line-end translation during
// the copy would fail the comparison.
const Bytes kText = ToBytes("plain text\r\nsecond line\r\n");
// Content put in place before the run. A target that still holds these bytes, or still ends with
// them, was not overwritten.
const Bytes kOld = ToBytes("the file before the install");

// One file that must exist with exactly 'bytes', or must not exist at all; 'bytes' is ignored when
// 'present' is false.
struct SFileExpect
{
    std::wstring path;
    bool present;
    Bytes bytes;
};

// Expects the file to exist with exactly these bytes. An empty Bytes() demands a zero-length file,
// not merely any file.
SFileExpect Has(const std::wstring& path, const Bytes& bytes)
{
    return SFileExpect{path, true, bytes};
}

// Expects the file to be absent; CheckFiles then only calls E2E::FileExists and reads nothing.
SFileExpect Lacks(const std::wstring& path)
{
    return SFileExpect{path, false, Bytes()};
}

// A value (or, with 'keyOnly', a key) that must or must not be there.
struct SValueExpect
{
    // Root, key, name and the fields after them are filled positionally by the builders below, so
    // the field order here must match them.
    HKEY root;
    std::wstring key;
    std::wstring name;
    bool present;
    DWORD type;
    Bytes data;
    // When true, CheckValues tests only whether the key exists; name, type and data are not looked
    // at.
    bool keyOnly;
};

// REG_SZ expectation. The data comes from E2E::StringData, and CheckValues compares it over the
// whole stored buffer, terminator included.
SValueExpect Str(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& text)
{
    return SValueExpect{root, key, name, true, REG_SZ, E2E::StringData(text), false};
}

// REG_DWORD expectation. CheckValues compares its bytes exactly, so Dword(..., 31) matches only a
// stored value of 31.
SValueExpect Dword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD number)
{
    return SValueExpect{root, key, name, true, REG_DWORD, E2E::DwordData(number), false};
}

// Expects the value to be missing. REG_NONE and the empty data are never compared, because
// CheckValues stops once 'present' is false.
SValueExpect NoValue(HKEY root, const std::wstring& key, const std::wstring& name)
{
    return SValueExpect{root, key, name, false, REG_NONE, Bytes(), false};
}

// Key-level check; the empty name is unused because keyOnly is set.
SValueExpect KeyPresent(HKEY root, const std::wstring& key, bool present)
{
    return SValueExpect{root, key, L"", present, REG_NONE, Bytes(), true};
}

// What a case has to hand while it is arranged and checked.
struct SCase
{
    // Points at the fixture's m_temp and is set before arrange runs; the case does not own it.
    CTempFolder* temp = nullptr;
    PackageFiles files;                // the package's streams besides "setup.xml"
    // Starts as E2E::SetupExe(); an arrange step may point it at a copy, which is then both run
    // and compared with the uninstaller.
    std::wstring setupExe;             // the program that runs
    std::wstring package;
    // Filled by RunProcess; verify steps read its trace lines through TraceLines().
    SProcessRun run;
    // Keyed by the arranging step's own names; the version case uses version strings such as
    // L"2.5".
    std::map<std::wstring, Bytes> made; // bytes made while arranging, by name
    // Keeps a target open during the run. The test resets it once setup has ended and before
    // anything is checked.
    std::shared_ptr<E2E::CFileHolder> holder;
};

// One table row, filled by aggregate initialisation in Scenarios(), so each push_back must list
// the fields in exactly this order.
struct SScenario
{
    // Also the gtest parameter name (see INSTANTIATE_TEST_SUITE_P), so it must be unique and made
    // of letters, digits and underscores.
    std::string name;
    std::string body;                   // elements under the root besides the standard ones
    PackageFiles files;
    // Passed to SBuildOptions::packOnly; entries may end in a wildcard, as in "files\\*.bin".
    std::vector<std::wstring> packOnly; // streams stored packed
    std::vector<std::wstring> args;     // after "/i <package> /qn /norestart"
    // Compared with EXPECT_EQ, so a wrong exit code is reported while the remaining checks still
    // run.
    DWORD exitCode;
    std::vector<SFileExpect> expectFiles;
    std::vector<SValueExpect> expectValues;
    // Each line must match at least one trace line via LineMatches; each absentTraces line must
    // match none.
    std::vector<std::string> traces;      // lines that must be there ("...*": a prefix)
    std::vector<std::string> absentTraces;
    // May use ASSERT_*; the test checks HasFatalFailure() afterwards, because an ASSERT only
    // returns from the lambda.
    std::function<void(SCase&)> arrange;  // before the package is built
    std::function<void(SCase&)> verify;   // after the run
};

// gtest uses this to print the parameter in failure messages; it shows just the name instead of a
// dump of the struct.
void PrintTo(const SScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// A trailing '*' makes 'expected' a prefix: only its first size-1 characters are compared. E.g.
// "Setup: m_bRestart*" matches "Setup: m_bRestart = 0, ..." but not a shorter line. A lone "*"
// matches every line, and an empty 'expected' matches only an empty line.
bool LineMatches(const std::string& line, const std::string& expected)
{
    if (!expected.empty() && expected.back() == '*')
        return line.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return line == expected;
}

// Returns how many lines match. Callers use it both for "at least one" and for "exactly once", as
// the uninstaller registration check does.
size_t CountLines(const std::vector<std::string>& lines, const std::string& expected)
{
    size_t count = 0;
    for (const std::string& line : lines)
        count += LineMatches(line, expected) ? 1 : 0;
    return count;
}

// ---- the document pieces the scenarios share ----

std::string Marker(const std::string& name, const std::string& condition = std::string())
{
    // Builds an HKCU node that sets DWORD 1 under Software\E2E\Markers, with an optional condition
    // attribute. E.g. Marker("Ui", "UI") yields ValueName="Ui" HexValue="0x1" condition="UI". A
    // set marker proves the script reached it; an unset one proves the road stopped earlier or the
    // condition was false.
    return "    <HKCU KeyName=\"Software\\E2E\\Markers\" ValueName=\"" + name + "\" HexValue=\"0x1\"" +
           (condition.empty() ? std::string() : " condition=\"" + condition + "\"") + "/>\n";
}

// Pairs with Marker: expects DWORD 1 if the marker node ran, and no value otherwise.
SValueExpect MarkerSet(const std::wstring& name, bool set)
{
    return set ? Dword(HKEY_CURRENT_USER, L"Software\\E2E\\Markers", name, 1)
               : NoValue(HKEY_CURRENT_USER, L"Software\\E2E\\Markers", name);
}

std::string InstallInfo(const std::string& uninstallPath, const std::string& ext, const std::string& alias,
                        const std::string& edition)
{
    // The attributes here are what Record and Association expect back. DisplayIcon's %TargetDir%
    // must come back expanded to C:\e2e\target\app.exe,0. An empty edition makes Record expect no
    // Edition value.
    return "  <InstallInfo ProductID=\"" + Narrow(kProduct) + "\" UninstallPath=\"" + uninstallPath +
           "\" VersionMajor=\"3\" VersionMinor=\"7\" Publisher=\"Quorvant Tests\""
           " DisplayIcon=\"%TargetDir%\\app.exe,0\" DisplayName=\"E2E Product\" DisplayVersion=\"3.7.1\""
           " URLInfoAbout=\"https://example.invalid/e2e\" Edition=\"" + edition + "\" UpdateExt=\"" + ext +
           "\" UpdateAlias=\"" + alias + "\" CaptionUpdDsc=\"E2E update package\"/>\n";
}

// One group copying plain.txt into the target folder, for cases whose Files step needs something
// to do.
const std::string kOneFile = E2E::SetupFiles(R"(    <G DestPath="%TargetDir%"><F FileName="\files\plain.txt"/></G>
)");

std::wstring UninstallFile(const std::wstring& folder, const std::wstring& extension)
{
    return folder + L"\\" + kProduct + extension;
}

// The uninstall folder, its three files and the uninstall package's content.
void VerifyUninstallFolder(const SCase& c, const std::wstring& folder)
{
    // An ASSERT failure here returns only from this helper, so the calling verify lambda ends with
    // it.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << "no uninstall folder";
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << "a new uninstall folder is hidden";
    // Compared with c.setupExe, so when an arrange step runs a copy of setup, that copy is the
    // reference.
    EXPECT_TRUE(E2E::BytesOf(UninstallFile(folder, L".exe")) == TestSupport::ReadFileBytes(c.setupExe))
        << "the uninstaller is a byte copy of setup";
    EXPECT_TRUE(E2E::FileExists(UninstallFile(folder, L".cfg"))) << "components file";

    const std::wstring package = UninstallFile(folder, L".cfs");
    DWORD bits = 0;
    // Reads the compound file's root state bits; the low bit must be set in the stored uninstall
    // package.
    ASSERT_TRUE(Common::OLETools::ReadRootStateBits(package, bits)) << "not a compound file";
    EXPECT_EQ(1u, bits & 1u) << "the stream cipher's bit on disk";

    // Held while the storages below are opened and read.
    TestSupport::CComScope com;
    Common::Storage::CPackedStorage storage;
    ASSERT_TRUE(storage.Open(package, true, false));
    // Read through CPackedStorage, which reads streams the way setup stores them; XmlText turns
    // the bytes into wide text for the searches below.
    const std::wstring xml = E2E::XmlText(TestSupport::StreamContent(storage.OpenStream(L"\\setup.xml")));
    EXPECT_NE(std::wstring::npos, xml.find(L"<UninstallScript")) << Narrow(xml);
    // The uninstall document must carry the target folder the install used.
    EXPECT_NE(std::wstring::npos, xml.find(L"TargetDir=\"C:\\e2e\\target\"")) << Narrow(xml);
    EXPECT_NE(std::wstring::npos, xml.find(L"E2E Product")) << "a copy of the install document";
    // The image was packed in the install package; the copy holds it unpacked.
    Common::Storage::CStorage raw;
    ASSERT_TRUE(raw.Open(package, true, false));
    // Equality with the raw pattern proves the copy stores the logo unpacked, even where packOnly
    // packed it in the install package.
    EXPECT_TRUE(TestSupport::StreamContent(raw.OpenStream(L"\\images\\logo.bin")) == TestSupport::Pattern(5000, 9));
}

// Values expected under the record key. LanguageID must never be written, and Edition is present
// only when 'edition' is non-empty. The uninstall string is the uninstaller path plus " /X" and
// the product id, with the path quoted when it has a blank.
std::vector<SValueExpect> Record(const std::wstring& uninstallString, const std::wstring& edition)
{
    const HKEY hklm = HKEY_LOCAL_MACHINE;
    std::vector<SValueExpect> values = {
        Dword(hklm, kUninstallKey, L"VersionMinor", 7),
        Dword(hklm, kUninstallKey, L"VersionMajor", 3),
        Str(hklm, kUninstallKey, L"UninstallString", uninstallString),
        Str(hklm, kUninstallKey, L"Publisher", L"Quorvant Tests"),
        Str(hklm, kUninstallKey, L"InstallLocation", E2E::kTargetDir),
        Str(hklm, kUninstallKey, L"DisplayIcon", L"C:\\e2e\\target\\app.exe,0"),
        Str(hklm, kUninstallKey, L"DisplayName", L"E2E Product"),
        Str(hklm, kUninstallKey, L"DisplayVersion", L"3.7.1"),
        Str(hklm, kUninstallKey, L"URLInfoAbout", L"https://example.invalid/e2e"),
        NoValue(hklm, kUninstallKey, L"LanguageID"),
    };
    // An empty edition expects no Edition value rather than an empty string.
    values.push_back(edition.empty() ? NoValue(hklm, kUninstallKey, L"Edition")
                                     : Str(hklm, kUninstallKey, L"Edition", edition));
    return values;
}

// Four HKCR values: the extension's default names the alias, the alias's default is the
// CaptionUpdDsc text, the open command is exe /i "%1", and DefaultIcon is exe,0. 'exe' arrives
// already quoted when its path has a blank.
std::vector<SValueExpect> Association(const std::wstring& ext, const std::wstring& alias, const std::wstring& exe)
{
    const HKEY hkcr = HKEY_CLASSES_ROOT;
    return {Str(hkcr, ext, L"", alias), Str(hkcr, alias, L"", L"E2E update package"),
            Str(hkcr, alias + L"\\shell\\open\\command", L"", exe + L" /i \"%1\""),
            Str(hkcr, alias + L"\\DefaultIcon", L"", exe + L",0")};
}

// Rows are positional: name, body, files, packOnly, args, exitCode, expectFiles, expectValues,
// traces, absentTraces, arrange, verify.
std::vector<SScenario> Scenarios()
{
    const HKEY hklm = HKEY_LOCAL_MACHINE;
    const HKEY hkcu = HKEY_CURRENT_USER;
    const std::wstring target = E2E::kTargetDir;
    std::vector<SScenario> table;

    // Packed .bin streams and plain text streams go through one Files step; the same source lands
    // in two groups, and a zero-byte stream must arrive as an empty file. The After marker proves
    // the step succeeded, and the absent copy-error line confirms it.
    table.push_back(SScenario{
        "PackedAndPlainFilesArriveByteForByte",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt"/>
      <F FileName="\files\pattern.bin"/>
      <F FileName="\files\noise.bin"/>
      <F FileName="\files\empty.txt"/>
    </G>
    <G DestPath="%TargetDir%\deep\er">
      <!-- a comment among the entries -->
      <F FileName="\files\plain.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After")),
        {{L"files\\plain.txt", kText}, {L"files\\pattern.bin", TestSupport::Pattern(30000, 3)},
         {L"files\\noise.bin", TestSupport::Noise(7000, 5)}, {L"files\\empty.txt", Bytes()}},
        {L"files\\*.bin"},
        {},
        0,
        {Has(target + L"\\plain.txt", kText), Has(target + L"\\pattern.bin", TestSupport::Pattern(30000, 3)),
         Has(target + L"\\noise.bin", TestSupport::Noise(7000, 5)), Has(target + L"\\empty.txt", Bytes()),
         Has(target + L"\\deep\\er\\plain.txt", kText)},
        {MarkerSet(L"After", true)},
        {"Setup: CopyFile: File copied - 'C:\\e2e\\target\\plain.txt'",
         "Setup: CopyFile: File copied - 'C:\\e2e\\target\\pattern.bin'",
         "Setup: CopyFile: File copied - 'C:\\e2e\\target\\deep\\er\\plain.txt'"},
        {"Setup: File extraction\\copy error*"},
        nullptr,
        nullptr});

    // Tree copies the storage folder \tree with all its subfolders. Its F child, with or without a
    // new name, is not copied anywhere. Only b.bin is packed, so one tree mixes packed and plain
    // streams.
    table.push_back(SScenario{
        "AStorageFolderIsCopiedWithItsSubfolders",
        E2E::SetupFiles(R"(    <Tree DestPath="%TargetDir%\tree" SrcPath="\tree">
      <F FileName="\other.txt" TargetFileName="ignored.txt"/>
    </Tree>
)") + E2E::PreFinish("    <Files/>\n"),
        {{L"tree\\a.txt", ToBytes("a")}, {L"tree\\sub\\b.bin", TestSupport::Pattern(9000, 4)},
         {L"tree\\sub\\deeper\\c.txt", ToBytes("c")}, {L"other.txt", ToBytes("not in the tree")}},
        {L"tree\\sub\\b.bin"},
        {},
        0,
        {Has(target + L"\\tree\\a.txt", ToBytes("a")), Has(target + L"\\tree\\sub\\b.bin", TestSupport::Pattern(9000, 4)),
         Has(target + L"\\tree\\sub\\deeper\\c.txt", ToBytes("c")), Lacks(target + L"\\tree\\ignored.txt"),
         Lacks(target + L"\\tree\\other.txt"), Lacks(target + L"\\other.txt")},
        {},
        {"Setup: CopyFile: File copied - 'C:\\e2e\\target\\tree\\sub\\deeper\\c.txt'"},
        {},
        nullptr,
        nullptr});

    // TargetFileName renames the copy and may name a subfolder, which is created; the source name
    // itself never appears.
    table.push_back(SScenario{
        "TargetFileNameRenamesTheCopy",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt" TargetFileName="renamed.txt"/>
      <F FileName="\files\plain.txt" TargetFileName="sub\again.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n"),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\renamed.txt", kText), Has(target + L"\\sub\\again.txt", kText), Lacks(target + L"\\plain.txt")},
        {},
        {},
        {},
        nullptr,
        nullptr});

    // LocalFile paths resolve beside the running setup.exe, and absolute paths are used as they
    // are. A missing local file does not fail the step: the After marker is still set.
    table.push_back(SScenario{
        "LocalFilesBesideSetupAreCopied",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%\local">
      <F LocalFile="local.txt"/>
      <F LocalFile="tools\tool.dat"/>
      <F LocalFile="C:\e2e\elsewhere\absolute.txt" TargetFileName="moved.txt"/>
      <F LocalFile="missing.txt"/>
      <F FileName="\files\plain.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After")),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\local\\local.txt", ToBytes("beside setup")),
         Has(target + L"\\local\\tool.dat", TestSupport::Pattern(3000, 8)),
         Has(target + L"\\local\\moved.txt", ToBytes("absolute")), Lacks(target + L"\\local\\missing.txt"),
         Has(target + L"\\local\\plain.txt", kText)},
        {MarkerSet(L"After", true)},
        {},
        {},
        [](SCase& c) {
            // A copy of setup in a folder of its own, with the local files beside it.
            const std::wstring program = *c.temp / L"program";
            // Redirecting setupExe makes RunProcess start this copy, so local files resolve in the
            // 'program' folder.
            c.setupExe = program + L"\\setup.exe";
            TestSupport::WriteFileBytes(program + L"\\local.txt", ToBytes("beside setup"));
            TestSupport::WriteFileBytes(program + L"\\tools\\tool.dat", TestSupport::Pattern(3000, 8));
            // Fails the arrange step if setup cannot be copied; the test then stops on
            // HasFatalFailure.
            ASSERT_TRUE(CopyFileW(E2E::SetupExe().c_str(), c.setupExe.c_str(), FALSE));
            TestSupport::WriteFileBytes(L"C:\\e2e\\elsewhere\\absolute.txt", ToBytes("absolute"));
        },
        nullptr});

    // setup is a 32-bit program in a 64-bit prefix: it runs under WOW64.
    table.push_back(SScenario{
        "X64EntriesFollowTheRunningWindows",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt" TargetFileName="x64-true.txt" x64="true"/>
      <F FileName="\files\plain.txt" TargetFileName="x64-one.txt" x64="1"/>
      <F FileName="\files\plain.txt" TargetFileName="x64-false.txt" x64="false"/>
      <F FileName="\files\plain.txt" TargetFileName="any.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n"),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\x64-true.txt", kText), Has(target + L"\\x64-one.txt", kText),
         Lacks(target + L"\\x64-false.txt"), Has(target + L"\\any.txt", kText)},
        {},
        {},
        {},
        nullptr,
        nullptr});

    // "UI" is false in a quiet run.
    table.push_back(SScenario{
        "FalseConditionsSkipEntriesAndNodes",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt" TargetFileName="ui.txt" condition="UI"/>
      <F FileName="\files\plain.txt" TargetFileName="no-ui.txt" condition="noUI"/>
      <F FileName="\files\plain.txt" TargetFileName="unknown.txt" condition="NeverSet"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("Ui", "UI") + Marker("NotUi", "!UI") + Marker("Restart", "restart")),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Lacks(target + L"\\ui.txt"), Has(target + L"\\no-ui.txt", kText), Has(target + L"\\unknown.txt", kText)},
        {MarkerSet(L"Ui", false), MarkerSet(L"NotUi", true), MarkerSet(L"Restart", false)},
        {},
        {},
        nullptr,
        nullptr});

    // With Check="2", a file already present is replaced only when it has no version or an older
    // one; with Check="1" it is replaced regardless. The package holds version 2.5; existing files
    // are 2.4, 2.5, 2.6 and 2.6, plus unversioned.txt and the missing fresh.exe. The scenario's
    // files are empty because arrange adds the stream.
    table.push_back(SScenario{
        "VersionCheckCopiesOnlyNewerPrograms",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\bin\tool.exe" TargetFileName="older.exe" Check="2"/>
      <F FileName="\bin\tool.exe" TargetFileName="equal.exe" Check="2"/>
      <F FileName="\bin\tool.exe" TargetFileName="newer.exe" Check="2"/>
      <F FileName="\bin\tool.exe" TargetFileName="unversioned.txt" Check="2"/>
      <F FileName="\bin\tool.exe" TargetFileName="fresh.exe" Check="2"/>
      <F FileName="\bin\tool.exe" TargetFileName="always.exe" Check="1"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n"),
        {},
        {L"bin\\*"},
        {},
        0,
        {},
        {},
        {"Setup: CopyFile: File skipped due version check, 'C:\\e2e\\target\\equal.exe'",
         "Setup: CopyFile: File skipped due version check, 'C:\\e2e\\target\\newer.exe'"},
        {"Setup: CopyFile: File skipped due version check, 'C:\\e2e\\target\\older.exe'",
         "Setup: CopyFile: File skipped due version check, 'C:\\e2e\\target\\fresh.exe'"},
        [](SCase& c) {
            // Every file already there ends with extra bytes: a skipped file keeps them.
            const std::wstring scratch = *c.temp / L"scratch.exe";
            for (const wchar_t* version : {L"2.4", L"2.5", L"2.6"}) {
                // Builds a program carrying this version, with 'scratch' as its working path; an
                // empty result means no such program could be made.
                c.made[version] = E2E::VersionedProgram(version, scratch);
                ASSERT_FALSE(c.made[version].empty()) << "no program with version " << Narrow(version);
            }
            // The package's only program is the 2.5 build; c.files is packed into the package
            // after arrange returns.
            c.files[L"bin\\tool.exe"] = c.made[L"2.5"];
            const std::map<std::wstring, std::wstring> before = {
                {L"older.exe", L"2.4"}, {L"equal.exe", L"2.5"}, {L"newer.exe", L"2.6"}, {L"always.exe", L"2.6"}};
            for (const auto& file : before) {
                Bytes bytes = c.made[file.second];
                // Appending kOld tells a kept file from a replaced one even when both carry
                // version 2.5; the ASSERT below shows the version still reads after the append.
                bytes.insert(bytes.end(), kOld.begin(), kOld.end());
                TestSupport::WriteFileBytes(std::wstring(E2E::kTargetDir) + L"\\" + file.first, bytes);
                ASSERT_EQ(file.second, E2E::ProductVersionOf(std::wstring(E2E::kTargetDir) + L"\\" + file.first));
            }
            // Holds no version at all, so the check must replace it.
            TestSupport::WriteFileBytes(std::wstring(E2E::kTargetDir) + L"\\unversioned.txt", kOld);
        },
        [](SCase& c) {
            const std::wstring dir = E2E::kTargetDir;
            const Bytes packaged = c.made[L"2.5"];
            EXPECT_TRUE(E2E::BytesOf(dir + L"\\older.exe") == packaged) << "older: replaced";
            EXPECT_TRUE(E2E::BytesOf(dir + L"\\unversioned.txt") == packaged) << "no version: replaced";
            EXPECT_TRUE(E2E::BytesOf(dir + L"\\fresh.exe") == packaged) << "missing: copied";
            EXPECT_TRUE(E2E::BytesOf(dir + L"\\always.exe") == packaged) << "no check: replaced";
            // The replaced file now reports the packaged version.
            EXPECT_EQ(L"2.5", E2E::ProductVersionOf(dir + L"\\older.exe"));
            // Equal and newer files must be untouched: their original program bytes followed by
            // kOld.
            for (const auto& kept : {std::make_pair(L"equal.exe", L"2.5"), std::make_pair(L"newer.exe", L"2.6")}) {
                Bytes expected = c.made[kept.second];
                expected.insert(expected.end(), kOld.begin(), kOld.end());
                EXPECT_TRUE(E2E::BytesOf(dir + L"\\" + kept.first) == expected)
                    << Narrow(kept.first) << ": kept";
            }
        }});

    // Arrange holds locked.txt open, so setup cannot replace it during the run. It stages the new
    // content and schedules a rename for the next restart, while the target keeps kOld; free.txt
    // is copied normally.
    table.push_back(SScenario{
        "ATargetHeldOpenIsReplacedAtTheNextRestart",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\locked.txt"/>
      <F FileName="\files\free.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After")),
        {{L"files\\locked.txt", ToBytes("the new content")}, {L"files\\free.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\locked.txt", kOld), Has(target + L"\\free.txt", kText)},
        {MarkerSet(L"After", true)},
        {"Setup: CopyFile: Copy delayed, file 'C:\\e2e\\target\\locked.txt'",
         "Setup: CopyFile: File copied - 'C:\\e2e\\target\\free.txt'",
         // "/norestart" keeps the decision at no restart; the delayed file is recorded.
         "Setup: m_bRestart = 0, m_bNeedRestartByFiles = 1"},
        {},
        [](SCase& c) {
            const std::wstring locked = std::wstring(E2E::kTargetDir) + L"\\locked.txt";
            TestSupport::WriteFileBytes(locked, kOld);
            // The holder keeps the file open until the test resets c.holder after setup has ended.
            c.holder = std::make_shared<E2E::CFileHolder>(locked);
            ASSERT_TRUE(c.holder->IsHolding());
        },
        [](SCase&) {
            // Read while this prefix's server lives: a new session would carry them out.
            const E2E::SRegValue pending =
                E2E::ReadRegValue(HKEY_LOCAL_MACHINE, kPendingKey, L"PendingFileRenameOperations");
            // Without the value there is nothing to inspect, so the rest of this verify step is
            // skipped.
            ASSERT_TRUE(pending.found) << "no PendingFileRenameOperations";
            EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), pending.type);
            // REG_MULTI_SZ entries come in pairs: source, then destination.
            const std::vector<std::wstring> entries = E2E::MultiStrings(pending.data);
            auto strip = [](std::wstring path) {
                if (!path.empty() && path[0] == L'!')
                    path.erase(0, 1);
                if (path.compare(0, 4, L"\\??\\") == 0)
                    path.erase(0, 4);
                return path;
            };
            bool found = false;
            // Steps by pairs; the i + 1 bound ignores a trailing unpaired entry.
            for (size_t i = 0; i + 1 < entries.size(); i += 2) {
                // Compared in lower case, so only the path, not its letter case, selects the
                // entry.
                if (E2E::Lower(strip(entries[i + 1])) != L"c:\\e2e\\target\\locked.txt")
                    continue;
                found = true;
                EXPECT_EQ(L'!', entries[i + 1][0]) << "replace the existing file";
                // The pair's source is the staged copy, and it must already hold the packaged
                // content.
                ASSERT_TRUE(E2E::FileExists(strip(entries[i]))) << "no waiting copy " << Narrow(entries[i]);
                EXPECT_TRUE(TestSupport::ReadFileBytes(strip(entries[i])) == ToBytes("the new content"))
                    << "the waiting copy " << Narrow(entries[i]);
            }
            EXPECT_TRUE(found) << "no rename onto the held file";
            // Removed so that no later case, such as the folder case that expects no value, sees
            // this entry.
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPendingKey, L"PendingFileRenameOperations");
        }});

    // A folder named plain.txt makes that copy fail after free.txt has been copied. The road ends
    // before After, with no delayed copy, yet the exit code stays 0.
    table.push_back(SScenario{
        "AFolderHoldingATargetsNameFailsTheCopy",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\free.txt"/>
      <F FileName="\files\plain.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After")),
        {{L"files\\plain.txt", kText}, {L"files\\free.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\free.txt", kText), Has(target + L"\\plain.txt\\inside.txt", kOld)},
        {MarkerSet(L"After", false)},
        {"Setup: CopyFile: A folder holds the name 'C:\\e2e\\target\\plain.txt'",
         "Setup: File extraction\\copy error. (Total files: 2)"},
        {"Setup: CopyFile: Copy delayed*"},
        [](SCase&) { TestSupport::WriteFileBytes(std::wstring(E2E::kTargetDir) + L"\\plain.txt\\inside.txt", kOld); },
        [](SCase&) {
            // No staged copy beside the folder, no rename waiting for the restart.
            WIN32_FIND_DATAW data;
            // Lists the target folder to show that setup left no staged file beside the folder;
            // after sorting, only free.txt and plain.txt may remain.
            HANDLE find = FindFirstFileW((std::wstring(E2E::kTargetDir) + L"\\*").c_str(), &data);
            ASSERT_NE(INVALID_HANDLE_VALUE, find);
            std::vector<std::string> names;
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    names.push_back(Narrow(name));
            } while (FindNextFileW(find, &data));
            FindClose(find);
            std::sort(names.begin(), names.end());
            EXPECT_EQ((std::vector<std::string>{"free.txt", "plain.txt"}), names);
            // A failed copy must not schedule a rename for the restart either.
            EXPECT_FALSE(E2E::ReadRegValue(HKEY_LOCAL_MACHINE, kPendingKey, L"PendingFileRenameOperations").found);
        }});

    // The missing middle stream stops the Files step. plain.txt stays, after.txt never comes, and
    // RegUninstaller never runs, so no record key exists; the exit code is still 0.
    table.push_back(SScenario{
        "AMissingStreamEndsTheScriptAndTheRoad",
        InstallInfo("C:\\e2e\\uninst", ".e2eu", "E2E.Update", "") +
            E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt"/>
      <F FileName="\files\nowhere.txt"/>
      <F FileName="\files\plain.txt" TargetFileName="after.txt"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After") + "    <RegUninstaller/>\n"),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\plain.txt", kText), Lacks(target + L"\\after.txt"), Lacks(target + L"\\nowhere.txt")},
        {MarkerSet(L"After", false), KeyPresent(hklm, kUninstallKey, false)},
        {"Setup: File extraction\\copy error. (Total files: 3)"},
        {"Setup: Register uninstaller"},
        nullptr,
        nullptr});

    // A non-boolean x64 value stops the step before any file is copied, and the After marker stays
    // unset.
    table.push_back(SScenario{
        "AnAttributeThatIsNoBooleanEndsTheCopy",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt" x64="maybe"/>
    </G>
)") + E2E::PreFinish("    <Files/>\n" + Marker("After")),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Lacks(target + L"\\plain.txt")},
        {MarkerSet(L"After", false)},
        {"Setup: File extraction\\copy error. (Total files: 1)"},
        {},
        nullptr,
        nullptr});

    // Bad input in one script: comments and text between nodes, a keyword in
    // another case, a name that is no keyword, an unknown condition, a HexValue that
    // is no number; then a group on a drive that does not exist. The first group's
    // file stays whole and nothing after the failed step runs.
    table.push_back(SScenario{
        "BadInputIsSkippedOrEndsTheRoadWithoutDamage",
        E2E::SetupFiles(R"(    <G DestPath="%TargetDir%">
      <F FileName="\files\plain.txt"/>
    </G>
    <G DestPath="Q:\nowhere">
      <F FileName="\files\plain.txt"/>
    </G>
)") + E2E::PreFinish("    <!-- a comment -->\n    some text\n" + Marker("Before") +
                           "    <HKCX KeyName=\"SOFTWARE\\E2E\\Values\" ValueName=\"Root\" TextValue=\"x\"/>\n"
                           "    <hklm KeyName=\"SOFTWARE\\E2E\\Values\" ValueName=\"NotHex\" HexValue=\"zz\"/>\n" +
                           Marker("Unknown", "neverSet") + "    <Files/>\n" + Marker("After")),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        0,
        {Has(target + L"\\plain.txt", kText)},
        {MarkerSet(L"Before", true), MarkerSet(L"Unknown", true), MarkerSet(L"After", false),
         Dword(hklm, L"SOFTWARE\\E2E\\Values", L"NotHex", 0)},
        {"Setup: File extraction\\copy error. (Total files: 2)"},
        {},
        nullptr,
        nullptr});

    // The keyword matches in any case. Everything after bReAk is skipped, including the files, the
    // uninstaller and the restart decision line, and setup exits with 1.
    table.push_back(SScenario{
        "BreakStopsTheRoadWithExitCodeOne",
        InstallInfo("C:\\e2e\\uninst", ".e2eu", "E2E.Update", "") + kOneFile +
            E2E::PreFinish(Marker("Before") + "    <bReAk/>\n" + Marker("After") + "    <Files/>\n"),
        {{L"files\\plain.txt", kText}},
        {},
        {},
        1,
        {Lacks(target + L"\\plain.txt")},
        {MarkerSet(L"Before", true), MarkerSet(L"After", false), KeyPresent(hklm, kUninstallKey, false)},
        {},
        {"Setup: Register uninstaller", "Setup: m_bRestart*"},
        nullptr,
        nullptr});

    // Call runs a top-level node by name, and calls nest (Extra calls Deeper). A name that selects
    // no node is passed over without the node error, and After still runs.
    table.push_back(SScenario{
        "CallRunsANamedScriptAndANameThatSelectsNothing",
        "  <Extra>\n" + Marker("InExtra") + "    <Call Node=\"Deeper\"/>\n  </Extra>\n  <Deeper>\n" +
            Marker("InDeeper") + "  </Deeper>\n" +
            E2E::PreFinish(Marker("Before") + "    <Call Node=\"Extra\"/>\n    <Call Node=\"Nowhere\"/>\n" +
                           Marker("After")),
        {},
        {},
        {},
        0,
        {},
        {MarkerSet(L"Before", true), MarkerSet(L"InExtra", true), MarkerSet(L"InDeeper", true),
         MarkerSet(L"After", true)},
        {},
        {"Setup: Something wrong with node*"},
        nullptr,
        nullptr});

    // A name that is not a valid node selector ends the script with the node error; After stays
    // unset and the exit code is 0.
    table.push_back(SScenario{
        "AMalformedCallEndsTheScript",
        E2E::PreFinish(Marker("Before") + "    <Call Node=\"Bad[\"/>\n" + Marker("After")),
        {},
        {},
        {},
        0,
        {},
        {MarkerSet(L"Before", true), MarkerSet(L"After", false)},
        {"Setup: Something wrong with node: *"},
        {},
        nullptr,
        nullptr});

    // Once set false, "feature" stays false: First and Second stay unset while "nofeature" holds.
    // SetCond without Value sets "other" true, and &amp; is the escaped & of "other & !feature".
    table.push_back(SScenario{
        "SetCondFalseCannotBeSetBack",
        E2E::PreFinish("    <SetCond condition=\"feature\" Value=\"false\"/>\n" + Marker("First", "feature") +
                       "    <SetCond condition=\"feature\" Value=\"true\"/>\n" + Marker("Second", "feature") +
                       Marker("Negated", "nofeature") + "    <SetCond condition=\"other\"/>\n" +
                       Marker("Other", "other &amp; !feature")),
        {},
        {},
        {},
        0,
        {},
        {MarkerSet(L"First", false), MarkerSet(L"Second", false), MarkerSet(L"Negated", true),
         MarkerSet(L"Other", true)},
        {},
        {},
        nullptr,
        nullptr});

    // HexValue "0x1F" stores 31, while "1F" without a prefix and an empty value both store 0. A
    // missing ValueName writes the default value, and keywords match in any case. Remove without
    // ValueName deletes the key with its subkeys; with ValueName="" it deletes only the default
    // value. A missing key is traced and skipped, an unknown element writes nothing, and the
    // script goes on to After.
    table.push_back(SScenario{
        "RegistryNodesWriteAndRemoveValuesAndKeys",
        E2E::PreFinish(R"(    <HKLM KeyName="SOFTWARE\E2E\Values" ValueName="Text" TextValue="%TargetDir%\data"/>
    <HKLM KeyName="SOFTWARE\E2E\Values" ValueName="Hex" HexValue="0x1F"/>
    <HKLM KeyName="SOFTWARE\E2E\Values" ValueName="NoPrefix" HexValue="1F"/>
    <HKLM KeyName="SOFTWARE\E2E\Values" ValueName="EmptyHex" HexValue=""/>
    <HKLM KeyName="SOFTWARE\E2E\Values" TextValue="default text"/>
    <hkcu KeyName="Software\E2E\Values" ValueName="AnyCase" TextValue="keyword in any case"/>
    <HKCR KeyName="E2E.Document" TextValue="E2E document"/>
    <HKLM KeyName="SOFTWARE\E2E\Gone\Sub\Deeper" ValueName="x" TextValue="y"/>
    <HKLM KeyName="SOFTWARE\E2E\Gone" Remove="true"/>
    <HKLM KeyName="SOFTWARE\E2E\Kept" TextValue="default"/>
    <HKLM KeyName="SOFTWARE\E2E\Kept" ValueName="Other" TextValue="stays"/>
    <HKLM KeyName="SOFTWARE\E2E\Kept" ValueName="" Remove="true"/>
    <HKLM KeyName="SOFTWARE\E2E\Missing" Remove="true"/>
    <Shortcut KeyName="SOFTWARE\E2E\Values" ValueName="Unknown" TextValue="no such keyword"/>
    <HKLM KeyName="SOFTWARE\E2E\Values" ValueName="After" TextValue="still runs"/>
)"),
        {},
        {},
        {},
        0,
        {},
        {Str(hklm, L"SOFTWARE\\E2E\\Values", L"Text", L"C:\\e2e\\target\\data"),
         Dword(hklm, L"SOFTWARE\\E2E\\Values", L"Hex", 31), Dword(hklm, L"SOFTWARE\\E2E\\Values", L"NoPrefix", 0),
         Dword(hklm, L"SOFTWARE\\E2E\\Values", L"EmptyHex", 0),
         Str(hklm, L"SOFTWARE\\E2E\\Values", L"", L"default text"),
         Str(hkcu, L"Software\\E2E\\Values", L"AnyCase", L"keyword in any case"),
         Str(HKEY_CLASSES_ROOT, L"E2E.Document", L"", L"E2E document"), KeyPresent(hklm, L"SOFTWARE\\E2E\\Gone", false),
         NoValue(hklm, L"SOFTWARE\\E2E\\Kept", L""), Str(hklm, L"SOFTWARE\\E2E\\Kept", L"Other", L"stays"),
         NoValue(hklm, L"SOFTWARE\\E2E\\Values", L"Unknown"),
         Str(hklm, L"SOFTWARE\\E2E\\Values", L"After", L"still runs")},
        {"Setup: AddRegEntry: successful, Add 'Hex=1F' to node 'HKLM\\SOFTWARE\\E2E\\Values'",
         "Setup: RemoveRegEntry: successful, Remove entire node 'HKLM\\SOFTWARE\\E2E\\Gone'",
         "Setup: RemoveRegEntry: Can't open key 'HKLM\\SOFTWARE\\E2E\\Missing'"},
        {},
        nullptr,
        nullptr});

    {
        // This path has no blank, so Association and Record get it unquoted.
        const std::wstring exe = UninstallFile(L"C:\\e2e\\uninst", L".exe");
        // The logo is stored packed (images\*), so VerifyUninstallFolder also shows the copy holds
        // it unpacked. RegUninstaller appears once in the script, yet the trace must show
        // registration exactly once.
        SScenario s{"TheUninstallerIsRegisteredOnce",
                    InstallInfo("C:\\e2e\\uninst", ".e2eu", "E2E.Update", "Test") +
                        "  <Resources><Images><Logo Path=\"\\images\\logo.bin\"/></Images></Resources>\n" + kOneFile +
                        E2E::PreFinish("    <Files/>\n    <RegUninstaller/>\n" + Marker("After")),
                    {{L"files\\plain.txt", kText}, {L"images\\logo.bin", TestSupport::Pattern(5000, 9)}},
                    {L"images\\*"},
                    {},
                    0,
                    {Has(target + L"\\plain.txt", kText)},
                    Record(exe + L" /X" + kProduct, L"Test"),
                    {"Setup: Register uninstaller", "Setup: Save installed components info: 1"},
                    {},
                    nullptr,
                    [](SCase& c) {
                        VerifyUninstallFolder(c, L"C:\\e2e\\uninst");
                        // CountLines gives an exact count here, not just a presence check.
                        EXPECT_EQ(1u, CountLines(c.run.TraceLines(), "Setup: Register uninstaller"))
                            << "the road's second call does nothing";
                    }};
        for (const SValueExpect& value : Association(L".e2eu", L"E2E.Update", exe))
            s.expectValues.push_back(value);
        s.expectValues.push_back(MarkerSet(L"After", true));
        table.push_back(s);
    }

    {
        // Wine told to be Windows XP (32-bit) for setup.exe: the version gate lets it
        // through and the whole road runs, files, values and uninstaller.
        const std::wstring exe = UninstallFile(L"C:\\e2e\\uninst", L".exe");
        // Edition "XP" differs from the other rows, so the record shows this case's own run.
        SScenario s{"OnWindowsXPTheWholeInstallRuns",
                    InstallInfo("C:\\e2e\\uninst", ".e2eu", "E2E.Update", "XP") +
                        "  <Resources><Images><Logo Path=\"\\images\\logo.bin\"/></Images></Resources>\n" + kOneFile +
                        E2E::PreFinish("    <Files/>\n"
                                       "    <HKLM KeyName=\"SOFTWARE\\E2E\\Values\" ValueName=\"Text\" "
                                       "TextValue=\"%TargetDir%\\data\"/>\n"
                                       "    <HKLM KeyName=\"SOFTWARE\\E2E\\Values\" ValueName=\"Hex\" HexValue=\"0x1F\"/>\n"
                                       "    <RegUninstaller/>\n" +
                                       Marker("After")),
                    {{L"files\\plain.txt", kText}, {L"images\\logo.bin", TestSupport::Pattern(5000, 9)}},
                    {L"images\\*"},
                    {},
                    0,
                    {Has(target + L"\\plain.txt", kText)},
                    Record(exe + L" /X" + kProduct, L"XP"),
                    {"Setup: Register uninstaller", "Setup: Save installed components info: 1"},
                    {},
                    [](SCase&) {
                        // Sets the Wine AppDefaults Version for setup.exe under HKCU before the
                        // package is built and run.
                        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CURRENT_USER,
                                                                   L"Software\\Wine\\AppDefaults\\setup.exe",
                                                                   L"Version", 0, L"winxp"));
                    },
                    [](SCase& c) { VerifyUninstallFolder(c, L"C:\\e2e\\uninst"); }};
        // Association values are appended after construction because aggregate initialisation
        // takes only the single Record list.
        for (const SValueExpect& value : Association(L".e2eu", L"E2E.Update", exe))
            s.expectValues.push_back(value);
        s.expectValues.push_back(Str(hklm, L"SOFTWARE\\E2E\\Values", L"Text", L"C:\\e2e\\target\\data"));
        s.expectValues.push_back(Dword(hklm, L"SOFTWARE\\E2E\\Values", L"Hex", 31));
        s.expectValues.push_back(MarkerSet(L"After", true));
        table.push_back(s);
    }

    {
        // A folder name with a blank: the commands quote the program's path.
        const std::wstring exe = UninstallFile(L"C:\\e2e\\Uninstall Data", L".exe");
        // A folder with a blank makes setup quote the program path, so the record and the
        // association commands both use this quoted form.
        const std::wstring quoted = L"\"" + exe + L"\"";
        // UpdateExt is "e2eb" without a dot, yet the association is expected at ".e2eb". The
        // script has no RegUninstaller, yet the trace still shows the uninstaller registered.
        SScenario s{"PathsWithBlanksAreQuotedInTheCommands",
                    InstallInfo("C:\\e2e\\Uninstall Data", "e2eb", "E2E.Blank", "") +
                        "  <Resources><Images><Logo Path=\"\\images\\logo.bin\"/></Images></Resources>\n" + kOneFile +
                        E2E::PreFinish("    <Files/>\n"),
                    {{L"files\\plain.txt", kText}, {L"images\\logo.bin", TestSupport::Pattern(5000, 9)}},
                    {L"images\\*"},
                    {},
                    0,
                    {},
                    Record(quoted + L" /X" + kProduct, L""),
                    {"Setup: Register uninstaller"},
                    {},
                    nullptr,
                    [](SCase& c) { VerifyUninstallFolder(c, L"C:\\e2e\\Uninstall Data"); }};
        for (const SValueExpect& value : Association(L".e2eb", L"E2E.Blank", quoted))
            s.expectValues.push_back(value);
        table.push_back(s);
    }

    {
        const std::wstring exe = UninstallFile(L"C:\\e2e\\uninst", L".exe");
        // "/p" follows the standard arguments. Files, association and uninstall folder are all
        // written, but no record key is. The logo is not packed here, and the copy must still hold
        // it unpacked.
        SScenario s{"SwitchPWritesEverythingButTheRecord",
                    InstallInfo("C:\\e2e\\uninst", ".e2eu", "E2E.Update", "") +
                        "  <Resources><Images><Logo Path=\"\\images\\logo.bin\"/></Images></Resources>\n" + kOneFile +
                        E2E::PreFinish("    <Files/>\n    <RegUninstaller/>\n"),
                    {{L"files\\plain.txt", kText}, {L"images\\logo.bin", TestSupport::Pattern(5000, 9)}},
                    {},
                    {L"/p"},
                    0,
                    {Has(target + L"\\plain.txt", kText)},
                    {KeyPresent(hklm, kUninstallKey, false)},
                    {"Setup: Register uninstaller"},
                    {},
                    nullptr,
                    [](SCase& c) { VerifyUninstallFolder(c, L"C:\\e2e\\uninst"); }};
        for (const SValueExpect& value : Association(L".e2eu", L"E2E.Update", exe))
            s.expectValues.push_back(value);
        table.push_back(s);
    }
    // Returned by value; ValuesIn copies each row into the parameter set.
    return table;
}

class QuietInstall : public ::testing::TestWithParam<SScenario>
{
protected:
    void SetUp() override
    {
        // Trace level 1 makes setup write the lines that TraceLines() returns for CheckTraces and
        // the verify steps.
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        // Clears files an earlier case left under the install root, so Lacks and Has see only this
        // run's work.
        E2E::RemoveTree(E2E::kInstallRoot);
        // Deletes every key a scenario writes, so absent-value and absent-key checks are not
        // fooled by an earlier case.
        for (const auto& key : kScenarioKeys)
            E2E::DeleteRegTree(key.first, key.second);
    }

    // For a present file, a failed existence ASSERT ends the whole loop. Sizes are compared before
    // the bytes so a length mismatch is reported plainly.
    void CheckFiles(const SScenario& s)
    {
        for (const SFileExpect& file : s.expectFiles) {
            if (!file.present) {
                EXPECT_FALSE(E2E::FileExists(file.path)) << Narrow(file.path);
                continue;
            }
            ASSERT_TRUE(E2E::FileExists(file.path)) << Narrow(file.path);
            const Bytes bytes = TestSupport::ReadFileBytes(file.path);
            EXPECT_EQ(file.bytes.size(), bytes.size()) << Narrow(file.path);
            EXPECT_TRUE(file.bytes == bytes) << Narrow(file.path);
        }
    }

    // A missing value is reported once by the 'found' comparison, and its type and data are then
    // skipped.
    void CheckValues(const SScenario& s)
    {
        for (const SValueExpect& expected : s.expectValues) {
            const std::string where = Narrow(expected.key + L" : " + expected.name);
            if (expected.keyOnly) {
                EXPECT_EQ(expected.present, E2E::RegKeyExists(expected.root, expected.key)) << where;
                continue;
            }
            const E2E::SRegValue value = E2E::ReadRegValue(expected.root, expected.key, expected.name);
            EXPECT_EQ(expected.present, value.found) << where;
            if (!expected.present || !value.found)
                continue;
            EXPECT_EQ(expected.type, value.type) << where;
            if (expected.type == REG_SZ) {
                // Builds wide text over the full byte length, terminating NUL included. E.g.
                // "stays" is 6 wide characters, so a value stored without its terminator would
                // differ.
                const std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                                        value.data.size() / sizeof(wchar_t));
                EXPECT_EQ(Narrow(std::wstring(reinterpret_cast<const wchar_t*>(expected.data.data()),
                                              expected.data.size() / sizeof(wchar_t))),
                          Narrow(text))
                    << where << " (with its terminating NUL)";
            } else {
                // Non-string values are compared byte for byte, e.g. the 4 bytes of a DWORD 31.
                EXPECT_TRUE(expected.data == value.data) << where;
            }
        }
    }

    // Joins the whole trace into one string appended to every failure, so a failing line shows
    // what setup actually wrote.
    static void CheckTraces(const SScenario& s, const std::vector<std::string>& lines)
    {
        std::string all;
        for (const std::string& line : lines)
            all += "\n  " + line;
        for (const std::string& expected : s.traces)
            EXPECT_NE(0u, CountLines(lines, expected)) << "missing: " << expected << "\ntrace:" << all;
        for (const std::string& unexpected : s.absentTraces)
            EXPECT_EQ(0u, CountLines(lines, unexpected)) << "unexpected: " << unexpected << "\ntrace:" << all;
    }

    // gtest builds a fresh fixture per test, so each case has its own temp folder for the package
    // and arranged files.
    CTempFolder m_temp;
};

// Runs in order: arrange, build the package, run setup, then check traces, files and values before
// the optional verify step.
TEST_P(QuietInstall, Scenario)
{
    const SScenario& s = GetParam();
    SCase c;
    // Must be set before arrange, which builds its paths from it.
    c.temp = &m_temp;
    c.files = s.files;
    c.setupExe = E2E::SetupExe();
    if (s.arrange) {
        s.arrange(c);
        // Catches ASSERT failures raised inside the arrange lambda, which only returned from the
        // lambda.
        if (HasFatalFailure())
            return;
    }

    PackageFiles files = c.files;
    // Added after copying c.files, so a "setup.xml" entry from arrange or the row would be
    // overridden by the built document.
    files[L"setup.xml"] = ToBytes(E2E::InstallDocument(s.body));
    PackageTools::SBuildOptions options;
    options.packOnly = s.packOnly;
    // Built after arrange, so streams added by arrange, such as bin\tool.exe, are part of the
    // package.
    c.package = TestSupport::MakePackage(m_temp, files, options);

    // Standard quiet-install arguments; the row's own arguments go after them.
    std::vector<std::wstring> args = {L"/i", c.package, L"/qn", L"/norestart"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    c.run = TestSupport::RunProcess(c.setupExe, args);
    ASSERT_TRUE(c.run.started);
    // A run that did not end leaves nothing meaningful to check.
    ASSERT_TRUE(c.run.finished) << "setup did not end";
    c.holder.reset(); // the files are read below
    // EXPECT, not ASSERT, so a wrong exit code still lets the traces, files and values be checked.
    EXPECT_EQ(s.exitCode, c.run.exitCode);

    CheckTraces(s, c.run.TraceLines());
    CheckFiles(s);
    CheckValues(s);
    if (s.verify)
        s.verify(c);
}

// The lambda makes each row's name its test name, so every name must be unique and a valid gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(Scenarios, QuietInstall, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<SScenario>& info) { return info.param.name; });

} // namespace
