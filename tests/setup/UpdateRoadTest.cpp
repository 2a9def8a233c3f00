// The update check of an update package against the installed product's record,
// and the reconfiguration road over the components file and a "/config" list.
#include "tests/setup/EngineFixture.h"
#include "tests/support/NewerSystem.h"

#include "common/tools/PathVariables.h"
#include "setup/engine/ExitCodes.h"
#include "tests/setup/RemovalSupport.h"
#include "tests/support/GuiDriver.h"

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

using TestSupport::Bytes;
using TestSupport::ToBytes;
using TestSupport::TraceOf;
using namespace RemovalTest;

namespace {

// One product ID ties together the package's InstallInfo, the name of the uninstall record key and
// the file names of the uninstall copy and its components file.
const wchar_t kProduct[] = L"{4E1B6A27-8C3D-4F59-9B70-2D6E8A1C5F93}";
// The record lives under HKEY_LOCAL_MACHINE, so these tests create and delete a key in that hive.
const wchar_t kRecordKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{4E1B6A27-8C3D-4F59-9B70-2D6E8A1C5F93}";
// Scripts in the loaded documents write their markers under this HKCU key, and MarkerSet reads
// them back. SetUp and TearDown delete it, so a marker that is found was written by the current
// run.
const wchar_t kMarkerKey[] = L"Software\\UpdateRoadTest";

// Both results are ignored, so deleting a key that does not exist is no error.
void DeleteTree(HKEY root, const wchar_t* path)
{
    ::RegDeleteTreeW(root, path);
    ::RegDeleteKeyW(root, path);
}

// The record holds these values only.
void WriteRecord(const std::map<std::wstring, std::wstring>& values)
{
    // Deleting first means that a value from an earlier case, such as an Edition the current case
    // leaves out, cannot linger.
    DeleteTree(HKEY_LOCAL_MACHINE, kRecordKey);
    HKEY key = nullptr;
    // ASSERT_EQ returns from WriteRecord only. The calling test goes on and fails on its own
    // checks.
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // Each value is written as REG_SZ, and its size counts the terminating null. For example,
    // "1.0" is 3 characters plus 1, which gives 4 wchar_t, or 8 bytes.
    for (const auto& value : values)
        ::RegSetValueExW(key, value.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second.c_str()),
                         static_cast<DWORD>((value.second.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

// Gives the narrowed value of %TargetDir%, or "(undefined)" when the table lacks it, so a failed
// comparison prints something readable.
std::string TargetDir()
{
    // Holds a reference to the table the path variables keep, rather than a copy.
    const auto& table = GetPathVariables().Table();
    const auto found = table.find(L"%TargetDir%");
    return found == table.end() ? "(undefined)" : N(found->second.m_strValue.Str());
}

// Only checks that the value exists. Its data is never read, so a marker's HexValue plays no part.
bool MarkerSet(const wchar_t* name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kMarkerKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool found = ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return found;
}

// The tests pass an empty condition for a marker that is written whenever its node runs, as the
// Ran marker shows.
std::string Marker(const std::string& name, const std::string& condition)
{
    return "<HKCU KeyName='Software\\UpdateRoadTest' ValueName='" + name + "' HexValue='0x1' condition='" + condition +
           "'/>";
}

// Each test gets fresh temp folders, a cleared record and marker key, and the path variables that
// the loaded document refers to.
class UpdateRoadTest : public TestSupport::CEngineTest
{
protected:
    // The base SetUp runs first because m_temp, used below, comes from it.
    void SetUp() override
    {
        CEngineTest::SetUp();
        DeleteTree(HKEY_LOCAL_MACHINE, kRecordKey);
        DeleteTree(HKEY_CURRENT_USER, kMarkerKey);
        // The folder that the record names as InstallLocation, which an accepted update must adopt
        // as %TargetDir%.
        m_strInstalled = m_temp / L"Installed";
        // The package's UninstallPath, reached through %TestUninstallDir%. The record's
        // UninstallString and the components file also point here.
        m_strUninst = m_temp / L"uninst";
        ::CreateDirectoryW(m_strInstalled.c_str(), nullptr);
        ::CreateDirectoryW(m_strUninst.c_str(), nullptr);
        // Must be defined before a document that names %TestUninstallDir% is loaded.
        GetPathVariables().Define(L"%TestUninstallDir%", m_strUninst.c_str());
        // The package's own target. After a refused check it must still read C:\from-the-package,
        // and after an accepted one it must read the installed folder.
        GetPathVariables().Define(L"%TargetDir%", L"C:\\from-the-package");
    }

    void TearDown() override
    {
        // Cleanup happens before the base TearDown, mirroring SetUp.
        DeleteTree(HKEY_LOCAL_MACHINE, kRecordKey);
        DeleteTree(HKEY_CURRENT_USER, kMarkerKey);
        CEngineTest::TearDown();
    }

    // An update package of that edition and version; 'extra' goes under the root.
    void LoadUpdate(const std::string& edition, const std::string& version, const std::string& extra = "")
    {
        // The four captions are the messages the update check can show or trace. %PV% and %UV% in
        // the question are filled with the installed and the update version.
        ASSERT_TRUE(LoadDocument(
            "<Interface><InstallInfo ProductID='" + N(kProduct) +
            "' UninstallPath='%TestUninstallDir%' DisplayName='Upd Product' Edition='" + edition +
            "' DisplayVersion='" + version + "'/><SetupFiles Update='true'/><Localize><Messages>"
            "<InfNothingUpdate Caption='%ProductName% is not installed.'/>"
            "<InfWrongEdition Caption='Another edition of %ProductName%.'/>"
            "<InfUptodate Caption='%ProductName% is up to date.'/>"
            "<QueInstallUpdate Caption='Update %ProductName% from %PV% to %UV%?'/>"
            "</Messages></Localize>" + extra + "</Interface>"));
        // Quiet means no question box, and the traces show that a quiet check accepts on its own.
        // The one test that wants the box clears m_bQuiet after loading.
        g_CmdLine.m_nAction = CCmdLineHelper::ActionInstall;
        g_CmdLine.m_bQuiet = true;
    }

    // An empty edition or language leaves that value out of the record entirely instead of writing
    // an empty string.
    void WriteInstalled(const std::wstring& edition, const std::wstring& version,
                        const std::wstring& language = std::wstring())
    {
        // The UninstallString names <uninst>\<product>.exe with /X<product>.
        std::map<std::wstring, std::wstring> values = {
            {L"UninstallString", m_strUninst + L"\\" + kProduct + L".exe /X" + kProduct},
            {L"DisplayVersion", version},
            {L"InstallLocation", m_strInstalled}};
        if (!edition.empty())
            values[L"Edition"] = edition;
        if (!language.empty())
            values[L"LanguageID"] = language;
        WriteRecord(values);
    }

    // Presents the package as having a loaded language list whose current language is `loaded`.
    void UseLanguages(const std::vector<CString>& values, const CString& loaded)
    {
        Manager().m_MultiLang.m_vecValues = values;
        Manager().m_MultiLang.m_bLoaded = true;
        Manager().m_MultiLang.m_strCurrent = loaded;
        // The document of this language is the one loaded: choosing it again
        // loads nothing.
        Manager().m_strLanguage = loaded;
    }

    std::wstring m_strInstalled;
    std::wstring m_strUninst;
};

// Each case reloads the package and rewrites the record, so no state carries between cases except
// %TargetDir%, which is reset explicitly.
TEST_F(UpdateRoadTest, VersionsEditionsAndLanguagesDecide)
{
    struct SCase
    {
        const char* name;
        const wchar_t* installedVersion;
        const char* updateVersion;
        const wchar_t* installedEdition;
        const char* updateEdition;
        // The result that ProductUpdateAllowed must return.
        bool allowed;
        // A trace line that must appear among those the check writes.
        std::string trace;
    };
    // These are worked comparisons. "1.10" against "1.9" compares 10 with 9 as numbers, so the
    // update is older and refused. "1.256" keeps only its low byte, 256 & 0xFF = 0, so 1.0 is
    // older than 1.1 and the update is allowed. "2.0" against "10.0" compares 2 with 10, so the
    // update is allowed.
    const SCase cases[] = {
        {"a fourth part", L"1.2.3", "1.2.3.1", L"Pro", "Pro", true, "User accept update installation. Starting update."},
        {"by number, not text", L"1.10", "1.9", L"Pro", "Pro", false,
         "Already up to date. Installed version: 1.10, Update version: 1.9"},
        {"a part keeps its low byte", L"1.256", "1.1", L"Pro", "Pro", true,
         "User accept update installation. Starting update."},
        {"two digits in front", L"2.0", "10.0", L"Pro", "Pro", true, "User accept update installation. Starting update."},
        {"the same version", L"3.7.1", "3.7.1", L"Pro", "Pro", false,
         "Already up to date. Installed version: 3.7.1, Update version: 3.7.1"},
        {"an older update", L"3.7.1", "3.6", L"Pro", "Pro", false,
         "Already up to date. Installed version: 3.7.1, Update version: 3.6"},
        {"editions differ in case only", L"1.0", "1.1", L"PRO", "pro", true,
         "User accept update installation. Starting update."},
        {"another edition", L"1.0", "1.1", L"Home", "Pro", false, "Edition mismatch. Installed: Home, update to edition: Pro"},
        {"no edition either side", L"1.0", "1.1", L"", "", true, "User accept update installation. Starting update."},
    };
    for (const SCase& c : cases) {
        LoadUpdate(c.updateEdition, c.updateVersion);
        WriteInstalled(c.installedEdition, c.installedVersion);
        // An accepted earlier case replaced %TargetDir%, so the package value is restored before
        // each check.
        GetPathVariables().Define(L"%TargetDir%", L"C:\\from-the-package");
        // Starting from the opposite of the expected result makes a call that never assigns
        // `allowed` fail the check.
        bool allowed = !c.allowed;
        const auto lines = TraceOf([&] { allowed = Manager().ProductUpdateAllowed(); });
        EXPECT_EQ(c.allowed, allowed) << c.name;
        EXPECT_TRUE(HasLine(lines, c.trace)) << c.name << "\n" << Joined(lines);
        // On acceptance, the record's InstallLocation becomes the target. On refusal, the
        // package's own target is left alone.
        if (c.allowed) {
            EXPECT_TRUE(HasLine(lines, "Installing update to: " + N(m_strInstalled))) << c.name;
            EXPECT_EQ(N(m_strInstalled), TargetDir()) << c.name;
        } else {
            EXPECT_TRUE(HasLine(lines, "CInstallManager::ProductUpdateAllowed() - false")) << c.name;
            EXPECT_EQ("C:\\from-the-package", TargetDir()) << c.name;
        }
    }
}

// The installed LanguageID must be one of the package's languages, compared exactly. Without a
// list, only a record without a language passes.
TEST_F(UpdateRoadTest, TheInstalledLanguageMustBeInThePackage)
{
    struct SCase
    {
        const char* name;
        std::vector<CString> languages;  // none: a package without a language list
        const wchar_t* installed;        // the record's LanguageID; empty: none
        bool allowed;
    };
    // "DE" against "de" is refused because case counts. A list with no installed language is
    // refused, and so is a language with no list.
    const SCase cases[] = {
        {"listed", {L"en", L"de"}, L"de", true},
        {"missing from the list", {L"en", L"de"}, L"fr", false},
        {"compared exactly", {L"en", L"de"}, L"DE", false},
        {"a list, no language installed", {L"en"}, L"", false},
        {"no list, a language installed", {}, L"de", false},
        {"no list, no language installed", {}, L"", true},
    };
    for (const SCase& c : cases) {
        LoadUpdate("Pro", "2.0");
        WriteInstalled(L"Pro", L"1.0", c.installed);
        // With no list, the fixture's multi-language state is left as LoadUpdate produced it.
        if (!c.languages.empty())
            UseLanguages(c.languages, c.installed);
        bool allowed = !c.allowed;
        const auto lines = TraceOf([&] { allowed = Manager().ProductUpdateAllowed(); });
        EXPECT_EQ(c.allowed, allowed) << c.name << "\n" << Joined(lines);
        if (c.allowed) {
            EXPECT_EQ(N(m_strInstalled), TargetDir()) << c.name;
        } else {
            // A language refusal is traced with the edition-mismatch line, naming the two equal
            // editions.
            EXPECT_TRUE(HasLine(lines, "Edition mismatch. Installed: Pro, update to edition: Pro")) << c.name;
        }
        // After acceptance with a list, the current language is the installed one.
        if (c.allowed && !c.languages.empty()) {
            EXPECT_EQ(CString(c.installed), Manager().m_MultiLang.m_strCurrent) << c.name;
        }
    }
}

TEST_F(UpdateRoadTest, NothingInstalledOrNowhereToInstallRefuses)
{
    // No record exists here, because SetUp deleted it.
    LoadUpdate("Pro", "2.0");
    auto lines = TraceOf([&] { EXPECT_FALSE(Manager().ProductUpdateAllowed()); });
    // The message names the package's DisplayName.
    EXPECT_TRUE(HasLine(lines, "No version of Upd Product is installed")) << Joined(lines);
    EXPECT_FALSE(HasLineStarting(lines, "Edition mismatch")) << Joined(lines);

    // A record whose folder the install could not have chosen.
    for (const wchar_t* folder : {L"", L"C:\\", L"relative\\folder"}) {
        // Written directly, because WriteInstalled always uses the fixture's Installed folder.
        WriteRecord({{L"UninstallString", L"x.exe"}, {L"Edition", L"Pro"}, {L"DisplayVersion", L"1.0"},
                     {L"InstallLocation", folder}});
        lines = TraceOf([&] { EXPECT_FALSE(Manager().ProductUpdateAllowed()) << N(folder); });
        EXPECT_TRUE(HasLine(lines, "CInstallManager::ProductUpdateAllowed() - false")) << Joined(lines);
        EXPECT_EQ("C:\\from-the-package", TargetDir()) << N(folder);
    }

    // No install information at all: refused without a message.
    ASSERT_TRUE(LoadDocument("<Interface><SetupFiles Update='true'/></Interface>"));
    // Quiet is set again here because LoadUpdate, which normally sets it, is not called.
    g_CmdLine.m_bQuiet = true;
    lines = TraceOf([&] { EXPECT_FALSE(Manager().ProductUpdateAllowed()); });
    EXPECT_TRUE(HasLine(lines, "CInstallManager::ProductUpdateAllowed() - false")) << Joined(lines);
}

TEST_F(UpdateRoadTest, TheQuestionNamesBothVersionsAndOnlyYesGoesOn)
{
    // The box is answered "no" first and then "yes". Only IDYES may let the update through.
    for (const int answer : {IDNO, IDYES}) {
        // The update version itself contains "%UV%", so the test can check that the version text
        // is not expanded a second time.
        LoadUpdate("Pro", "2.0.%UV%");
        WriteInstalled(L"Pro", L"1.5");
        // The check now shows its question box, which blocks this thread until it is answered.
        g_CmdLine.m_bQuiet = false;
        TestSupport::SWindowInfo seen;
        bool answered = false;
        // The box is answered from a second thread, because ProductUpdateAllowed does not return
        // while the box is open.
        std::thread user([&] {
            TestSupport::CGuiDriver driver(::GetCurrentProcessId(), 20000);
            answered = driver.AnswerMessageBox(answer, &seen);
        });
        const bool allowed = Manager().ProductUpdateAllowed();
        // Joining before the checks ensures that `seen` and `answered` are no longer being
        // written.
        user.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(answer == IDYES, allowed);
        // A version that reads like a placeholder stays as it is.
        EXPECT_NE(seen.childTexts.end(), std::find(seen.childTexts.begin(), seen.childTexts.end(),
                                                   L"Update Upd Product from 1.5 to 2.0.%UV%?"));
        // A "no" leaves the package target, while a "yes" takes the installed folder.
        EXPECT_EQ(answer == IDYES ? N(m_strInstalled) : "C:\\from-the-package", TargetDir());
    }
}

// Both sides are at 1.0, so the update is refused as up to date. Install must return
// SetupExitRefused before the PreFinish script writes its marker.
TEST_F(UpdateRoadTest, ARefusedUpdateEndsTheInstallRoadWithTwoBeforeAnyScript)
{
    LoadUpdate("Pro", "1.0", "<Install><PreFinish>" + Marker("PreFinish", "") + "</PreFinish></Install>");
    // The administrator seam reports true, so the refusal can only come from the update check.
    Manager().m_Seams.isAdmin = [] { return true; };
    WriteInstalled(L"Pro", L"1.0");
    EXPECT_EQ(SetupExitRefused, Manager().Install());
    EXPECT_FALSE(MarkerSet(L"PreFinish"));
}

// An update shows no wizard, which is where an install otherwise learns it; its
// scripts still ask whether this run is shown.
TEST_F(UpdateRoadTest, AnUpdateTellsItsScriptsThatItIsQuiet)
{
    LoadUpdate("Pro", "2.0",
               "<Install><PreFinish>" + Marker("Shown", "UI") + Marker("Quiet", "noUI") + "</PreFinish></Install>");
    Manager().m_Seams.isAdmin = [] { return true; };
    // This seam returns FALSE without calling the system, so a successful Install cannot end the
    // session.
    Manager().m_Seams.exitWindows = [](UINT, DWORD) { return FALSE; };
    WriteInstalled(L"Pro", L"1.0");
    // The update is 2.0 over 1.0, so it is accepted quietly and the whole install road runs
    // through PreFinish.
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().Install()); });
    EXPECT_FALSE(MarkerSet(L"Shown")) << Joined(lines);
    EXPECT_TRUE(MarkerSet(L"Quiet")) << Joined(lines);
}

// ---- reconfiguration ----

class ConfigRoadTest : public UpdateRoadTest
{
protected:
    // Call this after setting m_components and m_list, because their bytes are written to disk
    // here. The admin seam reads m_bAdmin when it is called, so a case may change m_bAdmin
    // afterwards.
    void LoadConfig(const std::string& remove, const std::string& add)
    {
        LoadUpdate("Pro", "1.0", "<Config><Remove>" + remove + "</Remove><Add>" + add + "</Add></Config>");
        // The action becomes reconfiguration, with the list file's path as its parameter.
        g_CmdLine.m_nAction = CCmdLineHelper::ActionConfig;
        m_strList = m_temp / L"list.xml";
        g_CmdLine.m_strParam = m_strList.c_str();
        Manager().m_Seams.isAdmin = [this] { return m_bAdmin; };
        TestSupport::WriteFileBytes(ComponentsFile(), m_components);
        TestSupport::WriteFileBytes(m_strList, m_list);
    }

    // <uninst>\<product>.cfg, the file that RunConfig reads the current selection from and saves
    // the new one to.
    std::wstring ComponentsFile() const { return m_strUninst + L"\\" + kProduct + L".cfg"; }

    // Loads the file through CSetupOptions and copies its conditions into an ordered map, so the
    // comparison ignores the order in the file. A failed Load fails the test.
    std::map<CString, bool> SavedComponents() const
    {
        CSetupOptions saved;
        saved.m_strPath = ComponentsFile().c_str();
        EXPECT_TRUE(saved.Load());
        return std::map<CString, bool>(saved.m_Conditions.begin(), saved.m_Conditions.end());
    }

    // The selection before reconfiguration: A and B are on, C and D are off.
    Bytes m_components = ToBytes("<Components><item Name='A' Value='true'/><item Name='B' Value='true'/>"
                                 "<item Name='C' Value='false'/><item Name='D' Value='false'/></Components>");
    // The remove list asks to remove B (true) and to keep A (false). The add list asks to add C
    // and D.
    static Bytes DefaultList()
    {
        return ToBytes("<C><RemoveComponents><item Name='B' Value='true'/><item Name='A' Value='false'/>"
                           "</RemoveComponents><AddComponents><item Name='C' Value='true'/>"
                           "<item Name='D' Value='true'/></AddComponents></C>");
    }

    Bytes m_list = DefaultList();
    std::wstring m_strList;
    bool m_bAdmin = true;
};

// With the default list, B is removed and A is kept. C is added. D is asked for, but the Add
// script vetoes it. The saved selection is therefore A true, B false, C true, D false.
TEST_F(ConfigRoadTest, TheScriptsRunAgainstTheListsAndTheSelectionIsSaved)
{
    // The Add script vetoes D: it is set false before its node is tested.
    LoadConfig(Marker("RemovedA", "A") + Marker("RemovedB", "B") + Marker("RemoveSawC", "C"),
               Marker("AddedC", "C") + "<SetCond condition='D' Value='false'/>" + Marker("AddedD", "D") +
                   Marker("AddSawB", "B"));
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().RunConfig()); });
    EXPECT_TRUE(HasLine(lines, "Install : CInstallManager::RunConfig >")) << Joined(lines);

    EXPECT_FALSE(MarkerSet(L"RemovedA"));
    EXPECT_TRUE(MarkerSet(L"RemovedB"));
    // C is not in the remove list, so during the Remove script its condition reads true.
    EXPECT_TRUE(MarkerSet(L"RemoveSawC")) << "unknown to the remove list: skipped, so true";
    EXPECT_TRUE(MarkerSet(L"AddedC"));
    // The SetCond before this node has cleared D, so AddedD is never written.
    EXPECT_FALSE(MarkerSet(L"AddedD"));
    EXPECT_TRUE(MarkerSet(L"AddSawB"));

    const std::map<CString, bool> expected = {{L"A", true}, {L"B", false}, {L"C", true}, {L"D", false}};
    EXPECT_EQ(expected, SavedComponents());
    // A successful run deletes the list file and leaves config mode.
    EXPECT_FALSE(Exists(m_strList)) << "the list file is deleted";
    EXPECT_FALSE(Manager().m_SetupOptions.m_bConfigMode);
}

// The components file is found beside the registered uninstall copy, which lives in m_strUninst,
// not at the document's UninstallPath.
TEST_F(ConfigRoadTest, TheComponentsFileIsTheOneBesideTheRegisteredCopy)
{
    // The uninstall folder of the document names another place than the one the
    // install registered (it hung on the folder chosen then).
    const std::wstring startUp = m_temp / L"start-up";
    // Redefined before the document loads, so the package's UninstallPath names the start-up
    // folder.
    GetPathVariables().Define(L"%TestUninstallDir%", startUp.c_str());
    LoadConfig("", "");
    // The record's UninstallString points into m_strUninst, where LoadConfig wrote the components
    // file.
    WriteInstalled(L"Pro", L"1.0");
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().RunConfig()); });
    EXPECT_TRUE(HasLine(lines, "Components file: " + N(ComponentsFile()))) << Joined(lines);
    // With no scripts to veto anything, D is added as well.
    const std::map<CString, bool> expected = {{L"A", true}, {L"B", false}, {L"C", true}, {L"D", true}};
    EXPECT_EQ(expected, SavedComponents());
    // Nothing is created in the folder that the document named.
    EXPECT_FALSE(Exists(startUp + L"\\" + kProduct + L".cfg"));
}

TEST_F(ConfigRoadTest, FailuresGiveTwoAndLeaveTheComponentsFile)
{
    struct SCase
    {
        const char* name;
        bool admin;
        std::string remove;
        std::string add;
        const char* list;        // null: the fixture's list
        // False deletes the components file after LoadConfig has written it.
        bool writeComponents;
        int exitCode;
        // Whether the list file still exists after the run.
        bool listStays;
        // Whether the Remove script's unconditional marker was written.
        bool removeRan;
    };
    // An unconditional marker, written whenever the Remove script runs.
    const std::string ran = Marker("Ran", "");
    // When the check fails before the scripts (no administrator rights, an unreadable or non-list
    // file, a missing components file), the list stays and nothing runs. When a script fails or
    // breaks, the list is gone and Ran is set. A Break gives SetupExitStopped instead of
    // SetupExitRefused.
    const SCase cases[] = {
        {"no administrator", false, ran, "", nullptr, true, SetupExitRefused, true, false},
        {"a failing Remove script", true, ran + "<Call/>", "", nullptr, true, SetupExitRefused, false, true},
        {"a failing Add script", true, ran, "<SetCond condition='x' Value='perhaps'/>", nullptr, true,
         SetupExitRefused, false, true},
        {"a list that is no XML", true, ran, "", "not a list", true, SetupExitRefused, true, false},
        {"a value that does not read", true, ran, "", "<C><RemoveComponents><i Name='A' Value='maybe'/>"
         "</RemoveComponents></C>", true, SetupExitRefused, true, false},
        // XML that is no list would read as empty lists: every node would run.
        {"an XML file that is no list", true, ran, "", "<notes><item Name='A' Value='true'/>Buy milk.</notes>", true,
         SetupExitRefused, true, false},
        {"a root C without either list", true, ran, "", "<C><Other/></C>", true, SetupExitRefused, true, false},
        {"an empty root C", true, ran, "", "<C/>", true, SetupExitRefused, true, false},
        {"a C below another root without either list", true, ran, "", "<D><C><Other/></C></D>", true,
         SetupExitRefused, true, false},
        {"the lists outside any C", true, ran, "",
         "<D><RemoveComponents><item Name='A' Value='true'/></RemoveComponents></D>", true, SetupExitRefused, true,
         false},
        {"no components file", true, ran, "", nullptr, false, SetupExitRefused, true, false},
        {"a Break in the Add script", true, ran, "<Break/>", nullptr, true, SetupExitStopped, false, true},
    };
    for (const SCase& c : cases) {
        // Every case shares the Ran marker, so it is cleared first.
        DeleteTree(HKEY_CURRENT_USER, kMarkerKey);
        // Must be assigned before LoadConfig, which writes m_list to disk.
        m_list = c.list != nullptr ? ToBytes(c.list) : DefaultList();
        LoadConfig(c.remove, c.add);
        if (!c.writeComponents)
            ::DeleteFileW(ComponentsFile().c_str());
        // Takes effect even though LoadConfig has already run, because the seam reads m_bAdmin on
        // each call.
        m_bAdmin = c.admin;
        const auto lines = TraceOf([&] { EXPECT_EQ(c.exitCode, Manager().RunConfig()) << c.name; });
        EXPECT_EQ(c.listStays, Exists(m_strList)) << c.name;
        EXPECT_EQ(c.removeRan, MarkerSet(L"Ran")) << c.name;
        // On every failure, including a failing script or a Break, the components file keeps its
        // original bytes.
        if (c.writeComponents) {
            EXPECT_TRUE(TestSupport::ReadFileBytes(ComponentsFile()) == m_components) << c.name;
        } else {
            EXPECT_FALSE(Exists(ComponentsFile())) << c.name;
        }
        if (!c.admin) {
            EXPECT_TRUE(HasLine(lines, "Current user doesn't have administrator privileges.")) << c.name;
        } else if (c.exitCode == SetupExitRefused) {
            EXPECT_TRUE(HasLineStarting(lines, "Reconfiguration failed: ")) << c.name << "\n" << Joined(lines);
        }
    }
}

// Either list alone is enough: each run succeeds and deletes the list file.
TEST_F(ConfigRoadTest, AListWithOnlyOneOfTheTwoListsIsAList)
{
    for (const char* list : {"<C><AddComponents><item Name='C' Value='true'/></AddComponents></C>",
                             "<C><RemoveComponents><item Name='A' Value='true'/></RemoveComponents></C>"}) {
        SCOPED_TRACE(list);
        m_list = ToBytes(list);
        LoadConfig("", "");
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().RunConfig()); });
        EXPECT_FALSE(Exists(m_strList)) << Joined(lines);
    }
}

// A list is wherever the reader finds one: an element C anywhere in the document
// holding an add or a remove list.
TEST_F(ConfigRoadTest, ListsBelowAnotherRootAreRead)
{
    // In the first case, the remove list takes A, so A becomes false while B keeps true and C and
    // D keep false. In the second, the add list turns C on, and the rest keep their starting
    // values.
    const struct
    {
        const char* list;
        std::map<CString, bool> saved;
    } cases[] = {
        {"<D><C><RemoveComponents><item Name='A' Value='true'/></RemoveComponents></C></D>",
         {{L"A", false}, {L"B", true}, {L"C", false}, {L"D", false}}},
        {"<Root><Group><C><AddComponents><item Name='C' Value='true'/></AddComponents></C></Group></Root>",
         {{L"A", true}, {L"B", true}, {L"C", true}, {L"D", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        m_list = ToBytes(c.list);
        LoadConfig("", "");
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().RunConfig()); });
        EXPECT_EQ(c.saved, SavedComponents()) << Joined(lines);
        EXPECT_FALSE(Exists(m_strList)) << Joined(lines);
    }
}

// The file is refused with its bytes untouched, and neither script runs.
TEST_F(ConfigRoadTest, AFileThatIsNoListIsRefusedWithATrace)
{
    m_list = ToBytes("<notes>Buy milk.</notes>");
    LoadConfig(Marker("Ran", ""), Marker("Ran", ""));
    const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitRefused, Manager().RunConfig()); });
    EXPECT_TRUE(HasLine(lines, "The file '" + N(m_strList) + "' is not a components list")) << Joined(lines);
    EXPECT_TRUE(TestSupport::ReadFileBytes(m_strList) == m_list);
    EXPECT_FALSE(MarkerSet(L"Ran"));
}

// The product's own components file is never taken for the list, however it is
// named and whatever it holds: without it the product could not be reconfigured
// again.
TEST_F(ConfigRoadTest, TheComponentsFileIsNoListAndStays)
{
    struct SCase
    {
        const char* name;
        std::wstring list;
        bool holdsLists;  // the file was written over with a list
    };
    const SCase cases[] = {
        {"as it is named", ComponentsFile(), false},
        {"through another spelling", m_strUninst + L"\\.\\" + kProduct + L".CFG", false},
        {"holding lists", ComponentsFile(), true},
        {"by its \\\\?\\ form, holding lists", L"\\\\?\\" + ComponentsFile(), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTree(HKEY_CURRENT_USER, kMarkerKey);
        // Restored at the end of the loop, so the next case and the final run start from the usual
        // selection.
        const Bytes before = m_components;
        if (c.holdsLists)
            m_components = DefaultList();
        LoadConfig(Marker("Ran", ""), Marker("Ran", ""));
        // The parameter is pointed at the components file, replacing the list path that LoadConfig
        // set. The list file itself stays on disk.
        g_CmdLine.m_strParam = c.list.c_str();
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitRefused, Manager().RunConfig()); });
        EXPECT_TRUE(HasLine(lines, "The list file '" + N(c.list) + "' is the components file")) << Joined(lines);
        // The components file is compared with whatever this case wrote, so it must be unchanged.
        EXPECT_TRUE(TestSupport::ReadFileBytes(ComponentsFile()) == m_components);
        EXPECT_FALSE(MarkerSet(L"Ran"));
        m_components = before;
    }

    // The next run with a list reconfigures the product.
    LoadConfig("", "");
    EXPECT_EQ(SetupExitDone, Manager().RunConfig());
    EXPECT_FALSE(Exists(m_strList));
}

// The components file keeps the install's "UI"; the scripts of a "/config" run ask
// about this run.
TEST_F(ConfigRoadTest, UITellsWhetherThisRunIsShown)
{
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "shown");
        DeleteTree(HKEY_CURRENT_USER, kMarkerKey);
        // The stored UI value matches quiet (true when quiet), yet the checks expect UI to follow
        // this run's display, so a script that read the stored value would fail them.
        m_components = ToBytes(std::string("<Components><item Name='UI' Value='") + (quiet ? "true" : "false") +
                               "'/><item Name='A' Value='true'/></Components>");
        LoadConfig(Marker("RemoveShown", "UI") + Marker("RemoveQuiet", "noUI"),
                   Marker("AddShown", "UI") + Marker("AddQuiet", "noUI"));
        // Set after LoadConfig, because LoadUpdate always sets quiet.
        g_CmdLine.m_bQuiet = quiet;
        const auto lines = TraceOf([&] { EXPECT_EQ(SetupExitDone, Manager().RunConfig()); });
        EXPECT_EQ(!quiet, MarkerSet(L"RemoveShown")) << Joined(lines);
        EXPECT_EQ(quiet, MarkerSet(L"RemoveQuiet")) << Joined(lines);
        EXPECT_EQ(!quiet, MarkerSet(L"AddShown")) << Joined(lines);
        EXPECT_EQ(quiet, MarkerSet(L"AddQuiet")) << Joined(lines);
        // The reconfiguration still saves the other components, with A kept in the selection.
        EXPECT_TRUE(SavedComponents().count(L"A") != 0) << "the selection is kept";
    }
}

} // namespace
