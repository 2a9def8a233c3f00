// Tests of the script's registry nodes.
#include "tests/setup/EngineFixture.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/PathVariables.h"
#include "common/tools/RegKeyTree.h"
#include "common/tools/SetupTrace.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/Narrow.h"
#include "tests/setup/RegistrySupport.h"
#include "tests/support/RegistryScope.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using TestSupport::Joined;
using TestSupport::CTreeStoppedByLink;

using TestSupport::Bytes;
using TestSupport::Narrow;

// Uninstall key of the local machine; VersionInfoTest appends the product name to it, and the
// empty-product test looks for values written directly into it.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

using TestSupport::TraceOf;

// Matches whole lines only, so an expected trace line must include its quotes and full key path;
// tests that can only fix the start of a line use std::any_of with find or compare instead.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Removes the key tree before and after the test (in the view setup writes).
class CKeyTreeScope
{
public:
    // Deleting in the constructor removes leftovers of an earlier, aborted run, so an Add test
    // cannot pass on values it did not write. Deleting in the destructor leaves nothing behind.
    // Copying is disabled so that one scope owns one pair of deletions.
    CKeyTreeScope(HKEY root, const std::wstring& path) : m_root(root), m_path(path) { Delete(); }
    ~CKeyTreeScope() { Delete(); }
    CKeyTreeScope(const CKeyTreeScope&) = delete;
    CKeyTreeScope& operator=(const CKeyTreeScope&) = delete;

private:
    // SHDeleteKeyW removes the key with its whole subtree. Its result is ignored, so a key that is
    // already missing is not an error. No view flag is passed.
    void Delete() { SHDeleteKeyW(m_root, m_path.c_str()); }

    HKEY m_root;
    std::wstring m_path;
};

// The view argument is OR-ed into the access mask, so KEY_WOW64_32KEY or KEY_WOW64_64KEY picks a
// registry view and 0 keeps the process's own. Any open failure, including access denied, reads as
// "does not exist".
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// found stays false when the key cannot be opened or the value cannot be read; type and data then
// keep their defaults (0 and empty).
struct SValue
{
    bool found = false;
    DWORD type = 0;
    Bytes data;
};

// Uses the usual two-call pattern. The first RegQueryValueExW, with a null buffer, returns only
// the type and the byte size. The buffer is sized from that, and the second call fills it. A
// zero-length value gives found true with empty data, because a null buffer is passed when data is
// empty.
SValue ReadValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view = 0)
{
    SValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        value.found = RegQueryValueExW(key, name, nullptr, &value.type, value.data.empty() ? nullptr : &value.data[0],
                                       &size) == ERROR_SUCCESS;
        // Trims the buffer to the size the second call reported, so data holds exactly the stored
        // bytes and compares equal to DwordBytes or TextBytes.
        value.data.resize(size);
    }
    RegCloseKey(key);
    return value;
}

// Copies the DWORD's in-memory bytes, the same layout RegQueryValueExW hands back for REG_DWORD.
// On a little-endian machine 31 becomes 1F 00 00 00, and 0 becomes four zero bytes.
Bytes DwordBytes(DWORD number)
{
    Bytes bytes(sizeof(number));
    std::memcpy(&bytes[0], &number, sizeof(number));
    return bytes;
}

// The text with its terminating NUL, as the registry should hold it.
Bytes TextBytes(const std::wstring& text)
{
    // Counts size()+1 wide characters, so the NUL is included. "hello world" (11 characters) gives
    // 24 bytes, and the empty string gives 2 bytes, just the terminator.
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return Bytes(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    const SValue value = ReadValue(root, path, name);
    if (!value.found || value.type != REG_SZ || value.data.size() < sizeof(wchar_t))
        return L"<none>";
    return std::wstring(reinterpret_cast<const wchar_t*>(&value.data[0]), value.data.size() / sizeof(wchar_t) - 1);
}

// Narrows wide text for gtest failure messages, which are streamed as narrow strings.
std::string Ascii(const std::wstring& text)
{
    return Narrow(text);
}

// Fixture that loads a script document into the engine, runs one element's children, and inspects
// the conditions the script has set.
class RegistryNodesTest : public TestSupport::CEngineTest
{
protected:
    // Every document is wrapped in an <Interface> root, which is why Run paths start with
    // //Interface. The argument may hold several sibling elements, as the version-info tests pass
    // <SetupFiles> and <InstallInfo> together.
    void Load(const std::string& children)
    {
        ASSERT_TRUE(LoadDocument("<Interface>" + children + "</Interface>"));
    }

    // Runs the children of the element at the path as a script.
    void Run(const wchar_t* xpath)
    {
        Common::Config::CXMLNodeList nodes;
        Manager().m_pSettings->SelectNodes(_bstr_t(xpath) + L"/*", nodes);
        Manager().RunScript(nodes, false);
    }

    // Tests end their scripts with <SetCond condition='after'/>; finding 'after' here proves that
    // the script went on past the node under test instead of stopping at its failure.
    bool Has(const wchar_t* condition) const
    {
        return m_pManager->m_SetupOptions.m_Conditions.count(condition) != 0;
    }
};

// Wide and narrow forms of one path: the narrow one is spliced into XML attribute text, the wide
// one is used for direct registry checks. Both must name the same key.
const wchar_t kUserKey[] = L"Software\\QuorvantTests\\RegistryNodes";
const char kUserKeyA[] = "Software\\QuorvantTests\\RegistryNodes";

// Every case becomes one HKCU element in a single script, and each value is then read back
// directly. The cases show that HexValue is parsed only with a lowercase "0x" prefix: "1F",
// "0X1F", an empty value and "0xZZ" all write 0, while 0xFFFFFFFF keeps the full 32 bits. A
// missing TextValue writes an empty string, and a missing ValueName writes the key's default
// value.
TEST_F(RegistryNodesTest, AddWritesOneValueOfTheAttributesType)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    // Defining the path variable before the script runs lets the 'expanded' case check that
    // TextValue goes through path-variable expansion: '[%RegistryNodesText%]' must arrive as
    // "[expanded]".
    ASSERT_TRUE(GetPathVariables().Define(L"%RegistryNodesText%", L"expanded"));
    const struct {
        // Each case holds the attribute text without KeyName, the name to read back (empty for the
        // default value), and the expected type and raw bytes.
        const char* attributes; // KeyName is added
        const wchar_t* valueName;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"ValueName='hex' HexValue='0x1F'", L"hex", REG_DWORD, DwordBytes(31)},
        {"ValueName='big' HexValue='0xFFFFFFFF'", L"big", REG_DWORD, DwordBytes(0xFFFFFFFF)},
        {"ValueName='noPrefix' HexValue='1F'", L"noPrefix", REG_DWORD, DwordBytes(0)},
        {"ValueName='upperPrefix' HexValue='0X1F'", L"upperPrefix", REG_DWORD, DwordBytes(0)},
        {"ValueName='emptyHex' HexValue=''", L"emptyHex", REG_DWORD, DwordBytes(0)},
        {"ValueName='notHex' HexValue='0xZZ'", L"notHex", REG_DWORD, DwordBytes(0)},
        // HexValue wins over TextValue.
        {"ValueName='both' HexValue='0x10' TextValue='text'", L"both", REG_DWORD, DwordBytes(16)},
        {"ValueName='text' TextValue='hello world'", L"text", REG_SZ, TextBytes(L"hello world")},
        {"ValueName='emptyText'", L"emptyText", REG_SZ, TextBytes(L"")},
        {"ValueName='expanded' TextValue='[%RegistryNodesText%]'", L"expanded", REG_SZ, TextBytes(L"[expanded]")},
        {"TextValue='default'", L"", REG_SZ, TextBytes(L"default")},
    };
    // One script holds all elements; each writes a different value name, so their order does not
    // affect the result.
    std::string script;
    for (const auto& c : cases)
        script += std::string("<HKCU KeyName='") + kUserKeyA + "' " + c.attributes + "/>";
    Load("<S>" + script + "</S>");
    Run(L"//Interface/S");
    for (const auto& c : cases) {
        const SValue value = ReadValue(HKEY_CURRENT_USER, kUserKey, c.valueName);
        ASSERT_TRUE(value.found) << c.attributes;
        EXPECT_EQ(c.type, value.type) << c.attributes;
        // The raw size: text values carry their terminating NUL.
        EXPECT_EQ(c.data, value.data) << c.attributes;
    }
}

// The trace repeats the element name as written ("hkcu" and "HKCU"), joined to the key path with a
// backslash. A hex value is traced as uppercase hex with no prefix: '0x2a' appears as "n=2A".
TEST_F(RegistryNodesTest, AddTracesWhatItWrote)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    Load(std::string("<S><hkcu KeyName='") + kUserKeyA + "' ValueName='n' HexValue='0x2a'/>" + "<HKCU KeyName='" +
         kUserKeyA + "' ValueName='t' TextValue='x'/></S>");
    const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
    EXPECT_TRUE(Contains(lines, std::string("Setup: AddRegEntry: successful, Add 'n=2A' to node 'hkcu\\") + kUserKeyA +
                                    "'"))
        << Joined(lines);
    EXPECT_TRUE(Contains(lines, std::string("Setup: AddRegEntry: successful, Add 't=x' to node 'HKCU\\") + kUserKeyA +
                                    "'"))
        << Joined(lines);
}

// An HKLM write has to land in the 32-bit view, so the value is read back with KEY_WOW64_32KEY.
// The 64-bit view must not even hold the key, which proves that nothing was written there as well.
TEST_F(RegistryNodesTest, MachineValuesGoToThe32BitView)
{
    const std::wstring path = L"SOFTWARE\\QuorvantTests\\RegistryNodesView";
    CKeyTreeScope scope(HKEY_LOCAL_MACHINE, path);
    Load("<S><HKLM KeyName='SOFTWARE\\QuorvantTests\\RegistryNodesView' ValueName='v' TextValue='x'/></S>");
    Run(L"//Interface/S");
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, path, L"v", KEY_WOW64_32KEY).found);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY));
}

TEST_F(RegistryNodesTest, RemoveTakesAValueOrTheWholeKey)
{
    const std::wstring path = L"SOFTWARE\\QuorvantTests\\RegistryNodesRemove";
    CKeyTreeScope scope(HKEY_LOCAL_MACHINE, path);
    // Builds Keep with a named value 'v', a default value and a value 'other', plus a nested Tree
    // whose branches are three levels deep, all in the view OwnRegistryView returns.
    const auto prepare = [&] {
        for (const wchar_t* sub : {L"\\Keep", L"\\Tree\\a\\b\\c", L"\\Tree\\d", L"\\Tree\\a\\e"})
            ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, path + sub, L"v",
                                                       TestSupport::OwnRegistryView(), L"x"));
        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"",
                                                   TestSupport::OwnRegistryView(), L"default"));
        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"other",
                                                   TestSupport::OwnRegistryView(), L"y"));
    };
    // The three steps below share one prepare() call, so each step works on the state the step
    // before it left behind.
    const std::string base = "SOFTWARE\\QuorvantTests\\RegistryNodesRemove";

    // No ValueName: the key and everything below it.
    prepare();
    // With no ValueName the whole Tree subtree must go, even though its branches hold keys several
    // levels deep, while the sibling Keep stays. Remove accepts 'true', '1' and 'TRUE' across the
    // three steps.
    Load("<S><HKLM Remove='true' KeyName='" + base + "\\Tree'/></S>");
    Run(L"//Interface/S");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path + L"\\Tree"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path + L"\\Keep"));

    // An empty ValueName: the default value only.
    Load("<S><HKLM Remove='1' KeyName='" + base + "\\Keep' ValueName=''/></S>");
    Run(L"//Interface/S");
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"").found);
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"other").found);
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"v").found);

    // A named value.
    Load("<S><HKLM Remove='TRUE' KeyName='" + base + "\\Keep' ValueName='other'/></S>");
    Run(L"//Interface/S");
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"other").found);
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, path + L"\\Keep", L"v").found);
}

// Removing a key that does not exist is traced with the full HKCU path. The script must still
// reach SetCond, and the remove must not create the key as a side effect.
TEST_F(RegistryNodesTest, RemovingAMissingKeyIsTracedAndTheScriptGoesOn)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    Load(std::string("<S><HKCU Remove='true' KeyName='") + kUserKeyA +
         "\\Missing'/><SetCond condition='after'/></S>");
    const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
    EXPECT_TRUE(Contains(lines, std::string("Setup: RemoveRegEntry: Can't open key 'HKCU\\") + kUserKeyA +
                                    "\\Missing'"))
        << Joined(lines);
    EXPECT_TRUE(Has(L"after"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kUserKey) + L"\\Missing"));
}

TEST_F(RegistryNodesTest, RemoveRefusesAnEmptyKeyPath)
{
    // A value planted at the root of the hive: only an empty key path reaches it.
    TestSupport::CRegistryValueScope planted(HKEY_CURRENT_USER, L"", L"QuorvantTestsRootValue",
                                             TestSupport::OwnRegistryView(), REG_SZ, L"x", 4);
    ASSERT_TRUE(planted.Succeeded());
    // "", "\\" and a single space all have to count as an empty key path. The trace echoes the
    // KeyName exactly as written, and the planted root value must survive each attempt.
    for (const char* keyName : {"", "\\", " "}) {
        Load(std::string("<S><HKCU Remove='true' KeyName='") + keyName +
             "' ValueName='QuorvantTestsRootValue'/><SetCond condition='after'/></S>");
        const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
        EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, L"", L"QuorvantTestsRootValue").found) << "'" << keyName << "'";
        EXPECT_TRUE(Contains(lines, std::string("Setup: RemoveRegEntry: Refused to remove from the root 'HKCU\\") +
                                        keyName + "'"))
            << Joined(lines);
        EXPECT_TRUE(Has(L"after"));
    }
}

// Two failing nodes come before SetCond: one whose Remove is neither true nor false, and one whose
// KeyName contains an empty segment (the doubled backslash in the XML text). Run must let no COM
// error escape (S_OK), and the script must reach 'after'.
TEST_F(RegistryNodesTest, RegistryNodeFailuresNeverStopTheScript)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    Load(std::string("<S>") + "<HKCU Remove='maybe' KeyName='" + kUserKeyA + "' ValueName='v' TextValue='x'/>" +
         "<HKCU KeyName='" + kUserKeyA + "\\bad\\\\name' ValueName='v' TextValue='x'/>" +
         "<SetCond condition='after'/></S>");
    EXPECT_EQ(S_OK, TestSupport::ComErrorOf([&] { Run(L"//Interface/S"); }));
    EXPECT_TRUE(Has(L"after"));
    // A Remove that is no boolean neither adds nor removes.
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, kUserKey, L"v").found);
}

// Shared tail of the tree-removal scripts: it appends "\\Tree" to the KeyName, closes the
// attribute, and adds the trailing SetCond.
const char kRemoveTreeScript[] = "\\Tree'/><SetCond condition='after'/></S>";

// CTreeStoppedByLink builds Tree with the listed subkeys plus a registry link that stops the
// deletion. When nothing at all could be removed, the trace says "failed" and the Tree key is
// still there.
TEST_F(RegistryNodesTest, TreeRemovalStopsAtASubkeyItCannotDelete)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    CTreeStoppedByLink tree(HKEY_CURRENT_USER, std::wstring(kUserKey) + L"\\Tree", {L"\\a"});
    ASSERT_TRUE(tree.Usable()) << "the registry link that stops the removal could not be made";
    Load(std::string("<S><HKCU Remove='true' KeyName='") + kUserKeyA + kRemoveTreeScript);
    const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
    EXPECT_TRUE(Contains(lines, std::string("Setup: RemoveRegEntry: failed, Remove entire node 'HKCU\\") +
                                    kUserKeyA + "\\Tree'"))
        << Joined(lines);
    EXPECT_TRUE(Has(L"after"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, tree.Tree()));
}

TEST_F(RegistryNodesTest, TreeRemovalThatStopsPartWayIsTracedAsSuch)
{
    CKeyTreeScope scope(HKEY_CURRENT_USER, kUserKey);
    // "0first" comes before "a" and goes; the link below "a" stops the removal.
    CTreeStoppedByLink tree(HKEY_CURRENT_USER, std::wstring(kUserKey) + L"\\Tree", {L"\\0first", L"\\a"});
    ASSERT_TRUE(tree.Usable()) << "the registry link that stops the removal could not be made";
    Load(std::string("<S><HKCU Remove='true' KeyName='") + kUserKeyA + kRemoveTreeScript);
    // Only the start of the trace line and the quoted node name are fixed here; the rest of the
    // line is not checked.
    const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, tree.Tree() + L"\\0first"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, tree.Tree() + L"\\a"));
    const std::string node = std::string("'HKCU\\") + kUserKeyA + "\\Tree'";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("Setup: RemoveRegEntry: stopped part-way") == 0 && line.find(node) != std::string::npos;
    })) << Joined(lines);
    // A removal that stopped part-way must be reported neither as "failed" nor as "successful",
    // since some keys went and some stayed.
    EXPECT_FALSE(Contains(lines, "Setup: RemoveRegEntry: failed, Remove entire node " + node)) << Joined(lines);
    EXPECT_FALSE(Contains(lines, "Setup: RemoveRegEntry: successful, Remove entire node " + node)) << Joined(lines);
    EXPECT_TRUE(Has(L"after"));
}

// Calls IsSharedRegistryKey directly, with no fixture and no registry access. The table shows that
// matching ignores case and ignores leading, trailing and doubled backslashes. A root, its first
// level and the well-known shared places below it are shared. A product's own key directly under
// one of those places (an Uninstall record, an App Paths entry, a CLSID) is not. Under HKEY_USERS,
// a SID key is judged like HKCU and a SID_Classes key like the classes root.
TEST(SharedRegistryKeyTest, KeysThatEveryProductSharesAreTold)
{
    const struct {
        HKEY root;
        const wchar_t* path;
        bool shared;
    } cases[] = {
        // Roots and their first level.
        {HKEY_CURRENT_USER, L"", true},
        {HKEY_LOCAL_MACHINE, L"\\", true},
        {HKEY_CLASSES_ROOT, L"", true},
        {HKEY_CURRENT_USER, L"Software", true},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", true},
        {HKEY_LOCAL_MACHINE, L"System", true},
        {HKEY_CURRENT_USER, L"Environment", true},
        {HKEY_CURRENT_USER, L"software\\", true},
        {HKEY_CURRENT_USER, L"\\Software", true},
        {HKEY_CURRENT_USER, L"\\\\Software\\\\", true},
        {HKEY_USERS, L"S-1-5-21-1", true},
        {HKEY_USERS, L"S-1-5-21-1\\Software", true},
        // Shared places under Software.
        {HKEY_LOCAL_MACHINE, L"Software\\Classes", true},
        {HKEY_CURRENT_USER, L"software\\classes\\", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft", true},
        {HKEY_LOCAL_MACHINE, L"Software\\\\Microsoft", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Policies", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Clients", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", true},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Classes", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node", true},
        {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services", true},
        // The shared places of the classes root.
        {HKEY_CLASSES_ROOT, L".", true},
        {HKEY_CLASSES_ROOT, L"CLSID", true},
        {HKEY_CLASSES_ROOT, L"clsid\\", true},
        {HKEY_CLASSES_ROOT, L"*", true},
        {HKEY_CLASSES_ROOT, L"Directory", true},
        {HKEY_CLASSES_ROOT, L"Interface", true},
        {HKEY_CLASSES_ROOT, L"Wow6432Node", true},
        {HKEY_CLASSES_ROOT, L"Wow6432Node\\CLSID", true},
        // The control sets CurrentControlSet stands for, and the keys near their top.
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet001", true},
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet002", true},
        {HKEY_LOCAL_MACHINE, L"system\\controlset003\\services", true},
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet001\\Control", true},
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet001\\Enum", true},
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet001\\Control\\Session Manager", true},
        {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", true},
        {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Print\\Monitors", true},
        {HKEY_LOCAL_MACHINE, L"System\\Select", true},
        {HKEY_CURRENT_USER, L"Control Panel\\Desktop", true},
        // Below Software\Microsoft and its two CurrentVersion keys.
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Cryptography", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\.NETFramework", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\Shell", true},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\Main", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions", true},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", true},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-18", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", true},
        // The system's classes, their handler lists and their standard verbs.
        {HKEY_CLASSES_ROOT, L"TypeLib", true},
        {HKEY_CLASSES_ROOT, L"AppID", true},
        {HKEY_CLASSES_ROOT, L"Folder", true},
        {HKEY_CLASSES_ROOT, L"Drive", true},
        {HKEY_CLASSES_ROOT, L"exefile", true},
        {HKEY_CLASSES_ROOT, L".exe", true},
        {HKEY_CLASSES_ROOT, L"lnkfile", true},
        {HKEY_CLASSES_ROOT, L".LNK", true},
        {HKEY_CLASSES_ROOT, L"batfile", true},
        {HKEY_CLASSES_ROOT, L".bat", true},
        {HKEY_CLASSES_ROOT, L"cmdfile", true},
        {HKEY_CLASSES_ROOT, L".cmd", true},
        {HKEY_CLASSES_ROOT, L"comfile", true},
        {HKEY_CLASSES_ROOT, L".com", true},
        {HKEY_CLASSES_ROOT, L"dllfile", true},
        {HKEY_CLASSES_ROOT, L".dll", true},
        {HKEY_CLASSES_ROOT, L"txtfile", true},
        {HKEY_CLASSES_ROOT, L".txt", true},
        {HKEY_CLASSES_ROOT, L"regfile", true},
        {HKEY_CLASSES_ROOT, L".reg", true},
        {HKEY_CLASSES_ROOT, L".msi", true},
        {HKEY_CLASSES_ROOT, L"Msi.Package", true},
        {HKEY_CLASSES_ROOT, L"htmlfile", true},
        {HKEY_CLASSES_ROOT, L".htm", true},
        {HKEY_CLASSES_ROOT, L".html", true},
        {HKEY_CLASSES_ROOT, L"http", true},
        {HKEY_CLASSES_ROOT, L"https", true},
        {HKEY_CLASSES_ROOT, L"ftp", true},
        {HKEY_CLASSES_ROOT, L"mailto", true},
        {HKEY_CLASSES_ROOT, L"file", true},
        {HKEY_CLASSES_ROOT, L"EXEFILE\\shell\\open\\command", true},
        {HKEY_CLASSES_ROOT, L"http\\shell\\open", true},
        {HKEY_CLASSES_ROOT, L"*\\shellex", true},
        {HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers", true},
        {HKEY_CLASSES_ROOT, L"Directory\\shell", true},
        {HKEY_CLASSES_ROOT, L"Directory\\Background\\shellex\\ContextMenuHandlers", true},
        {HKEY_CLASSES_ROOT, L"SystemFileAssociations\\.txt\\shell", true},
        {HKEY_CLASSES_ROOT, L"Installer\\Products", true},
        {HKEY_CLASSES_ROOT, L"MIME\\Database\\Content Type", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\exefile", true},
        {HKEY_CURRENT_USER, L"Software\\Classes\\.exe", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\CLSID", true},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Classes\\lnkfile\\shellex", true},
        {HKEY_USERS, L"S-1-5-21-1_Classes\\exefile\\shell", true},
        // One product's own keys.
        {HKEY_CURRENT_USER, L"Software\\Vendor", false},
        {HKEY_CURRENT_USER, L"Software\\Vendor\\Product", false},
        {HKEY_LOCAL_MACHINE, L"\\software\\vendor\\product\\", false},
        {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Vendor\\Product", false},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-ABCD}", false},
        {HKEY_LOCAL_MACHINE,
         L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-ABCD}", false},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Vendor.Update", false},
        {HKEY_CLASSES_ROOT, L".qvtupd", false},
        {HKEY_CLASSES_ROOT, L"Vendor.Update", false},
        {HKEY_CLASSES_ROOT, L"CLSID\\{12345678-ABCD}", false},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SampleEditor.exe", false},
        {HKEY_LOCAL_MACHINE,
         L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SampleEditor.exe", false},
        {HKEY_LOCAL_MACHINE,
         L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\SampleEditor.exe", false},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.qdoc", false},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\Extensions\\{12345678-ABCD}", false},
        {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\QuorvantPrint", false},
        {HKEY_LOCAL_MACHINE, L"System\\ControlSet001\\Services\\QuorvantPrint", false},
        {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Print\\Monitors\\Quorvant Port", false},
        {HKEY_CLASSES_ROOT, L".qdoc", false},
        {HKEY_CLASSES_ROOT, L"Quorvant.Document", false},
        {HKEY_CLASSES_ROOT, L"Quorvant.Document\\shell\\open", false},
        {HKEY_CLASSES_ROOT, L"Interface\\{12345678-ABCD}", false},
        {HKEY_CLASSES_ROOT, L"TypeLib\\{12345678-ABCD}", false},
        {HKEY_CLASSES_ROOT, L"AppID\\SampleEditor.exe", false},
        {HKEY_CLASSES_ROOT, L"Applications\\SampleEditor.exe", false},
        {HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\QuorvantMenu", false},
        {HKEY_CLASSES_ROOT, L"Directory\\shell\\QuorvantOpen", false},
        {HKEY_CLASSES_ROOT, L"Directory\\Background\\shell\\QuorvantHere", false},
        {HKEY_CLASSES_ROOT, L"exefile\\shell\\QuorvantVerb", false},
        {HKEY_CLASSES_ROOT, L"SystemFileAssociations\\.txt\\shell\\QuorvantEdit", false},
        {HKEY_CLASSES_ROOT, L"MIME\\Database\\Content Type\\application/x-qdoc", false},
        {HKEY_CLASSES_ROOT, L"Wow6432Node\\CLSID\\{12345678-ABCD}", false},
        {HKEY_USERS, L"S-1-5-21-1_Classes\\.qdoc", false},
        {HKEY_USERS, L"S-1-5-21-1\\Software\\Vendor\\Product", false},
    };
    // Every case runs even after a mismatch (EXPECT, not ASSERT), and the narrowed path names the
    // failing case.
    for (const auto& c : cases)
        EXPECT_EQ(c.shared, Common::Tools::IsSharedRegistryKey(c.root, c.path)) << Narrow(c.path);
}

TEST_F(RegistryNodesTest, SharedKeysAreRefusedAndAProductsOwnKeysRemoved)
{
    // HKEY_CURRENT_USER is redirected to a scratch key, so a refusal that did not happen would
    // delete only scratch copies.
    TestSupport::CRootOverride scratch(HKEY_CURRENT_USER, L"Software\\QuorvantTests\\SharedKeysScratch");
    ASSERT_TRUE(scratch.Active()) << "HKEY_CURRENT_USER could not be pointed at the scratch key";
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // Seeds keys below the shared ones; a refused removal shows up as these keys surviving.
    for (const std::wstring& sub : {std::wstring(L"Software\\Wow6432Node\\Keep"), std::wstring(L"System\\Keep"),
                                    uninstall + L"\\{QVT-RECORD}", std::wstring(L"Software\\Vendor\\Product\\Sub"),
                                    std::wstring(L"Software\\Other\\Keep")})
        ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CURRENT_USER, sub, L"v", 0, L"x")) << Narrow(sub);

    // keyName is the KeyName exactly as it appears in the script and in the expected trace line.
    // stillThere is a key that must survive to prove nothing was deleted; for the Classes and
    // Policies cases it is an unrelated key.
    const struct {
        const char* keyName;
        const wchar_t* stillThere;
    } refused[] = {
        {"Software", L"Software"},
        {"software\\", L"Software"},
        {"\\Software", L"Software"},
        {"System", L"System\\Keep"},
        // Wine keeps Classes and Policies of the current user out of an
        // overridden root: their refusal is seen in the trace alone.
        {"Software\\Classes", L"Software\\Other\\Keep"},
        {"SOFTWARE\\\\Microsoft", L"Software\\Microsoft"},
        {"Software\\Policies\\", L"Software\\Other\\Keep"},
        {"Software\\Wow6432Node", L"Software\\Wow6432Node\\Keep"},
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
         L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{QVT-RECORD}"},
    };
    // Each refusal has to be traced with the key name verbatim and must not stop the script before
    // SetCond.
    for (const auto& c : refused) {
        Load(std::string("<S><HKCU Remove='true' KeyName='") + c.keyName + "'/><SetCond condition='after'/></S>");
        const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
        EXPECT_TRUE(Contains(lines, std::string("Setup: RemoveRegEntry: Refused to remove the shared key 'HKCU\\") +
                                        c.keyName + "'"))
            << Joined(lines);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, c.stillThere)) << c.keyName;
        EXPECT_TRUE(Has(L"after"));
    }
    // After all the refused removals, an unrelated product key has to remain untouched.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Other\\Keep"));

    // A product's own key and its uninstall record go.
    Load("<S><HKCU Remove='true' KeyName='Software\\Vendor'/>"
         "<HKCU Remove='true' KeyName='" + Narrow(uninstall) + "\\{QVT-RECORD}'/></S>");
    const std::vector<std::string> lines = TraceOf([&] { Run(L"//Interface/S"); });
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Vendor")) << Joined(lines);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, uninstall + L"\\{QVT-RECORD}")) << Joined(lines);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, uninstall));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Other\\Keep"));
}

// AssociateUpdatePackages takes the extension, the class alias and the class caption from the
// InstallInfo element this helper loads.
class AssociationTest : public RegistryNodesTest
{
protected:
    void LoadInfo(const std::string& ext, const std::string& alias)
    {
        Load("<InstallInfo UpdateExt='" + ext + "' UpdateAlias='" + alias +
             "' CaptionUpdDsc='Quorvant test update'/>");
    }
};

// Wide and narrow forms of the test class alias; they must stay identical.
const wchar_t kAlias[] = L"QuorvantTests.RegistryNodes.Update";
const char kAliasA[] = "QuorvantTests.RegistryNodes.Update";
// The extension key always carries a dot, whatever form UpdateExt is given in.
const wchar_t kExt[] = L".qvtregupd";

// Each case gives UpdateExt with and without a dot, and both must create ".qvtregupd" pointing at
// the alias. The command and icon use the program path in quotes when it contains a space
// ("C:\\Program Files\\...") and bare otherwise. The command gets " /i \"%1\"" appended and the
// icon ",0". A dotless key must never be created.
TEST_F(AssociationTest, AddWritesTheClassAndTheExtensionWithOrWithoutItsDot)
{
    CKeyTreeScope aliasScope(HKEY_CLASSES_ROOT, kAlias);
    CKeyTreeScope extScope(HKEY_CLASSES_ROOT, kExt);
    const struct {
        const char* ext;
        const wchar_t* program;
        const wchar_t* exe;
    } cases[] = {
        {"qvtregupd", L"C:\\Program Files\\Quorvant\\uninst.exe", L"\"C:\\Program Files\\Quorvant\\uninst.exe\""},
        {".qvtregupd", L"C:\\Quorvant\\uninst.exe", L"C:\\Quorvant\\uninst.exe"},
    };
    for (const auto& c : cases) {
        LoadInfo(c.ext, kAliasA);
        Manager().AssociateUpdatePackages(true, c.program);
        EXPECT_EQ(std::wstring(kAlias), ReadText(HKEY_CLASSES_ROOT, kExt, L"")) << c.ext;
        EXPECT_EQ(L"Quorvant test update", ReadText(HKEY_CLASSES_ROOT, kAlias, L""));
        EXPECT_EQ(std::wstring(c.exe) + L" /i \"%1\"",
                  ReadText(HKEY_CLASSES_ROOT, std::wstring(kAlias) + L"\\shell\\open\\command", L""))
            << Ascii(c.program);
        EXPECT_EQ(std::wstring(c.exe) + L",0", ReadText(HKEY_CLASSES_ROOT, std::wstring(kAlias) + L"\\DefaultIcon", L""))
            << Ascii(c.program);
        // Compares the raw bytes so that the default value is shown to be stored with its
        // terminating NUL.
        EXPECT_EQ(TextBytes(kAlias), ReadValue(HKEY_CLASSES_ROOT, kExt, L"").data);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"qvtregupd"));
    }

    // Removal takes both keys with their subtrees.
    Manager().AssociateUpdatePackages(false, CString());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAlias));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExt));
}

// An empty alias or an empty extension makes the call do nothing, both when adding and when
// removing.
TEST_F(AssociationTest, NothingHappensWithoutAnAliasOrAnExtension)
{
    CKeyTreeScope aliasScope(HKEY_CLASSES_ROOT, kAlias);
    CKeyTreeScope extScope(HKEY_CLASSES_ROOT, kExt);

    LoadInfo(".qvtregupd", "");
    Manager().AssociateUpdatePackages(true, L"C:\\x.exe");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExt));

    LoadInfo("", kAliasA);
    Manager().AssociateUpdatePackages(true, L"C:\\x.exe");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAlias));

    // Nor is anything removed.
    ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CLASSES_ROOT, kExt, L"", 0, kAlias));
    LoadInfo(".qvtregupd", "");
    Manager().AssociateUpdatePackages(false, CString());
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kExt));
}

// If the class key is missing, the extension pointing at it is kept and the failure is traced with
// the exact line below, including the dotted extension built from the dotless UpdateExt.
TEST_F(AssociationTest, RemovalWithoutTheClassKeyKeepsTheExtensionAndIsTraced)
{
    CKeyTreeScope aliasScope(HKEY_CLASSES_ROOT, kAlias);
    CKeyTreeScope extScope(HKEY_CLASSES_ROOT, kExt);
    ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CLASSES_ROOT, kExt, L"", 0, kAlias));
    LoadInfo("qvtregupd", kAliasA);
    const std::vector<std::string> lines =
        TraceOf([&] { Manager().AssociateUpdatePackages(false, CString()); });
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kExt));
    EXPECT_TRUE(Contains(lines, "Setup: Can't associate update packages with extension '.qvtregupd'. Module: ''"))
        << Joined(lines);
}

TEST_F(AssociationTest, RemovalRefusesTheSystemsClasses)
{
    const struct {
        const char* ext;
        const char* alias;
        // refused is the key named in the refusal trace; kept keys must survive, and removed keys
        // must be gone. In the "lnk" case the test alias is removed while the shared ".lnk"
        // extension is refused.
        const wchar_t* refused; // the key the trace names
        std::vector<std::wstring> kept;
        std::vector<std::wstring> removed;
    } cases[] = {
        {".exe", "exefile", L"exefile", {L"exefile\\shell\\open\\command", L".exe"}, {}},
        {"lnk", kAliasA, L".lnk", {L".lnk"}, {kAlias}},
        {".qvtregupd", "CLSID", L"CLSID", {L"CLSID\\{QVT-CLASS}", kExt}, {}},
        {".qvtregupd", "*", L"*", {L"*\\shellex\\ContextMenuHandlers", kExt}, {}},
        {".qvtregupd", "Directory\\shell", L"Directory\\shell", {L"Directory\\shell\\open", kExt}, {}},
        {".html", "http", L"http", {L"http\\shell\\open\\command", L".html"}, {}},
    };
    for (const auto& c : cases) {
        // Labels every failure in this iteration with the alias of its case.
        SCOPED_TRACE(c.alias);
        LoadInfo(c.ext, c.alias);
        // The classes root of this process is a scratch key while the removal runs:
        // a refusal that failed would only reach copies of the shared classes.
        TestSupport::CRootOverride classes(HKEY_CLASSES_ROOT, L"Software\\QuorvantTests\\ClassesScratch");
        ASSERT_TRUE(classes.Active()) << "HKEY_CLASSES_ROOT could not be pointed at the scratch key";
        // Seeds the keys in the redirected classes root before the removal runs.
        for (const std::wstring& key : c.kept)
            ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CLASSES_ROOT, key, L"", 0, L"x")) << Ascii(key);
        for (const std::wstring& key : c.removed)
            ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CLASSES_ROOT, key, L"", 0, L"x")) << Ascii(key);
        const std::vector<std::string> lines =
            TraceOf([&] { Manager().AssociateUpdatePackages(false, CString()); });
        EXPECT_TRUE(Contains(lines, "Setup: Refused to remove the shared key 'HKCR\\" + Ascii(c.refused) + "'"))
            << Joined(lines);
        // Each refusal must also be traced as a failed association, whichever key was refused.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Setup: Can't associate update packages with extension ") == 0;
        })) << Joined(lines);
        for (const std::wstring& key : c.kept)
            EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key)) << Ascii(key);
        for (const std::wstring& key : c.removed)
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << Ascii(key);
    }
}

// The class tree gets a deletable subkey "0first" and a linked subkey "a". The trace line starts
// with the fixed prefix and continues with the error value, so only the prefix is compared. The
// extension must stay because its class was not fully removed.
TEST_F(AssociationTest, RemovalThatStopsPartWayIsTracedAsSuch)
{
    LoadInfo(".qvtregupd", kAliasA);
    TestSupport::CRootOverride classes(HKEY_CLASSES_ROOT, L"Software\\QuorvantTests\\ClassesScratch");
    ASSERT_TRUE(classes.Active()) << "HKEY_CLASSES_ROOT could not be pointed at the scratch key";
    ASSERT_TRUE(TestSupport::SetRegistryString(HKEY_CLASSES_ROOT, kExt, L"", 0, kAlias));
    // "0first" comes before "a" and goes; the link below "a" stops the removal.
    CTreeStoppedByLink tree(HKEY_CLASSES_ROOT, kAlias, {L"\\0first", L"\\a"});
    ASSERT_TRUE(tree.Usable()) << "the registry link that stops the removal could not be made";
    const std::vector<std::string> lines = TraceOf([&] { Manager().AssociateUpdatePackages(false, CString()); });
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kAlias) + L"\\0first"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kAlias) + L"\\a"));
    const std::string start = std::string("Setup: Removal of 'HKCR\\") + kAliasA + "' stopped part-way (error ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.compare(0, start.size(), start) == 0; }))
        << Joined(lines);
    EXPECT_TRUE(Contains(lines, "Setup: Can't associate update packages with extension '.qvtregupd'. Module: ''"))
        << Joined(lines);
    // The extension stays with its class.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kExt));
}

class VersionInfoTest : public RegistryNodesTest
{
protected:
    // Builds the product's key from the uninstall key and the ProductID the InstallInfo elements
    // use; the two must match.
    std::wstring ProductKey() const { return std::wstring(kUninstallKey) + L"\\QuorvantTests.RegistryNodes"; }
};

// m_bUpdateMode comes from the Update attribute of SetupFiles at load time. Without it
// UpdateVersionInfo writes nothing. With it, the numbers are written as REG_DWORD and
// DisplayVersion as REG_SZ with its NUL, in the view OwnRegistryView returns.
TEST_F(VersionInfoTest, WrittenOnlyInUpdateMode)
{
    CKeyTreeScope scope(HKEY_LOCAL_MACHINE, ProductKey());
    const std::string info = "<InstallInfo ProductID='QuorvantTests.RegistryNodes' VersionMinor='7' "
                             "VersionMajor='3' DisplayVersion='3.7.1'/>";

    Load("<SetupFiles/>" + info);
    ASSERT_FALSE(Manager().m_bUpdateMode);
    Manager().UpdateVersionInfo();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductKey()));

    Load("<SetupFiles Update='true'/>" + info);
    ASSERT_TRUE(Manager().m_bUpdateMode);
    Manager().UpdateVersionInfo();
    const REGSAM view = TestSupport::OwnRegistryView();
    EXPECT_EQ(DwordBytes(7), ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMinor", view).data);
    EXPECT_EQ(DwordBytes(3), ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMajor", view).data);
    const SValue display = ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"DisplayVersion", view);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), display.type);
    EXPECT_EQ(TextBytes(L"3.7.1"), display.data);
}

TEST_F(VersionInfoTest, ABadNumberKeepsWhatWasWrittenBeforeIt)
{
    // The numbers are read as the uninstaller's registration reads them: unsigned,
    // so a negative one is as bad as a word.
    for (const char* major : {"three", "-1", "4294967296"}) {
        // The key scope is inside the loop, so each bad value starts from a removed key.
        // "4294967296" is 2^32, one more than a DWORD holds.
        SCOPED_TRACE(major);
        CKeyTreeScope scope(HKEY_LOCAL_MACHINE, ProductKey());
        Load(std::string("<SetupFiles Update='1'/><InstallInfo ProductID='QuorvantTests.RegistryNodes' VersionMinor='7' "
                         "VersionMajor='") +
             major + "' DisplayVersion='3.7.1'/>");
        const std::vector<std::string> lines = TraceOf([&] { Manager().UpdateVersionInfo(); });
        // VersionMinor is written before VersionMajor, so it remains. The bad major ends the
        // writes, so neither it nor DisplayVersion appears.
        EXPECT_TRUE(Contains(lines, "Setup: UpdateVersionInfo: failed")) << Joined(lines);
        EXPECT_EQ(DwordBytes(7), ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMinor").data);
        EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMajor").found);
        EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"DisplayVersion").found);
    }
}

// 3000000000 is above the signed 32-bit maximum of 2147483647, and 4294967295 is the DWORD
// maximum; both must be stored unchanged.
TEST_F(VersionInfoTest, ANumberBeyondTheSignedRangeIsWritten)
{
    CKeyTreeScope scope(HKEY_LOCAL_MACHINE, ProductKey());
    Load("<SetupFiles Update='1'/><InstallInfo ProductID='QuorvantTests.RegistryNodes' VersionMinor='3000000000' "
         "VersionMajor='4294967295' DisplayVersion='3.7.1'/>");
    Manager().UpdateVersionInfo();
    EXPECT_EQ(DwordBytes(3000000000u), ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMinor").data);
    EXPECT_EQ(DwordBytes(4294967295u), ReadValue(HKEY_LOCAL_MACHINE, ProductKey(), L"VersionMajor").data);
}

TEST_F(VersionInfoTest, AnEmptyProductWritesNothing)
{
    // Watches VersionMinor directly under the uninstall key, where an empty product name would
    // lead the writes.
    TestSupport::CRegistryValueScope minor(HKEY_LOCAL_MACHINE, kUninstallKey, L"VersionMinor",
                                           TestSupport::OwnRegistryView());
    // An empty ProductID must be reported as a failure, and VersionMinor must not appear directly
    // under the uninstall key.
    Load("<SetupFiles Update='true'/><InstallInfo ProductID='' VersionMinor='7'/>");
    const std::vector<std::string> lines = TraceOf([&] { Manager().UpdateVersionInfo(); });
    EXPECT_TRUE(Contains(lines, "Setup: UpdateVersionInfo: failed")) << Joined(lines);
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"VersionMinor").found);
}

} // namespace
