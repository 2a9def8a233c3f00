// Multilingual packages: the language list, the choice of a language at start-up
// and on the language page, and the switch of the engine to another language's
// document with the page list built again.
#include "tests/setup/EngineFixture.h"

#include "common/config/GraphRes.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/tools/PathVariables.h"
#include "setup/engine/ConfigTools.h"
#include "setup/engine/GdiplusScope.h"
#include "setup/engine/InstallAbort.h"
#include "setup/engine/MultiLang.h"
#include "setup/wizard/DlgLangSelect.h"
#include "setup/wizard/DlgLicense.h"
#include "setup/wizard/MainWindow.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/GuiDriver.h"
#include "tests/support/Narrow.h"

#include "resource.h"

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using TestSupport::CGuiDriver;
using TestSupport::SWindowMatch;
using TestSupport::ToBytes;

namespace {

// Dialog result that Drive uses to end a page the driver thread left open. It differs from the
// page results the tests expect.
const INT_PTR kWatchdogResult = 77;

// Narrows text for readable gtest comparisons and messages.
std::string N(const CString& text)
{
    return TestSupport::Narrow(text);
}

// One language item: its storage folder name (Value), its LangID and its caption.
struct SItem
{
    std::string value;
    long langId;
    std::string caption;
};

// Builds a multilang.xml list, writing LangID in decimal. For example, MultiLangXml("bb", {{"aa",
// 0x201, "Alpha"}}) gives <Languages Default="bb"><Language Value="aa" LangID="513"
// Caption="Alpha"/></Languages>.
std::string MultiLangXml(const std::string& defaultValue, const std::vector<SItem>& items)
{
    std::string xml = "<Languages Default=\"" + defaultValue + "\">";
    for (const SItem& item : items)
        xml += "<Language Value=\"" + item.value + "\" LangID=\"" + std::to_string(item.langId) + "\" Caption=\"" +
               item.caption + "\"/>";
    return xml + "</Languages>";
}

// The user's primary UI language, and ids that are surely not it.
long UserLanguage()
{
    // The low ten bits of the LANGID, the primary language, which the list's LangID values are
    // matched against.
    return ::GetUserDefaultUILanguage() & 0x3FF;
}

long OtherLanguage(int k)
{
    // Gives 0x200 + k, or 0x300 + k when the first equals the user's language. The two candidates
    // differ, so the result is never the user's language.
    const long id = 0x200 + k;
    return id == UserLanguage() ? 0x300 + k : id;
}

// The three pages of a full language document, in order.
const char kAllPages[] = "<DlgLangSelector/><DlgLicence/><DlgInstall/>";

// One language's interface document: its marker, its own macro and its pages.
std::string LanguageDocument(const std::string& marker, const std::string& pages = kAllPages)
{
    // Marker and macro both carry the marker, so a test can tell which language's document is
    // loaded and whether its macros were defined. The empty Resources element is the theme every
    // language document must hold.
    return "<Interface><SetupFiles Marker=\"" + marker + "\"/><Resources/>"
           "<SetupMacroses><Lang Pattern=\"%LangMacro%\" Value=\"" + marker + "\"/></SetupMacroses>"
           "<Localize Caption=\"Setup " + marker + "\"><Common><btnNext Caption=\"Next\"/>"
           "<Cancel Caption=\"Cancel\"/></Common><Messages><CancelInstall Caption=\"Stop?\"/></Messages>" + pages +
           "</Localize></Interface>";
}

CString Marker()
{
    // Reads Marker from the loaded configuration, that is, from the current language's document.
    return GetConfigValue(L"Marker", L"//Interface/SetupFiles");
}

CString Macro()
{
    // Expands the macro. "none", set in SetUp, means no language document has defined it.
    CString text(L"%LangMacro%");
    GetPathVariables().Expand(text);
    return text;
}

// The page types of a page list in order, for comparison with expected vectors.
std::vector<int> PageTypes(const CInstallManager::DialogList& pages)
{
    std::vector<int> types;
    for (const auto& page : pages)
        types.push_back(static_cast<int>(page->GetPageType()));
    return types;
}

// A page that plays back results instead of showing a window.
class CScriptedPage : public DlgPopup::CBaseDialog
{
public:
    // The same playback page as in the install manager tests, without a folder. The type only sets
    // what is logged and reported.
    CScriptedPage(DlgPopup::EPageType type, std::vector<int>& log, std::deque<INT_PTR> results)
        : CBaseDialog(L"//Interface/Localize/DlgInstall", IDD_INSTALL, nullptr), m_type(type), m_log(log),
          m_results(std::move(results))
    {
    }

    // Logs before the hook runs, so a hook sees its own showing in the log.
    INT_PTR DoModal() override
    {
        m_log.push_back(static_cast<int>(m_type));
        if (m_onShow)
            m_onShow();
        if (m_results.empty())
            return DlgPopup::PageResultCancel;
        const INT_PTR result = m_results.front();
        m_results.pop_front();
        return result;
    }
    DlgPopup::EPageType GetPageType() const override { return m_type; }

    DlgPopup::EPageType m_type;
    std::vector<int>& m_log;
    std::deque<INT_PTR> m_results;
    std::function<void()> m_onShow;
};

class LanguagesTest : public TestSupport::CEngineTest
{
protected:
    void SetUp() override
    {
        CEngineTest::SetUp();
        // "none" differs from every marker, so Macro() shows whether a language document defined
        // the macro.
        GetPathVariables().Define(L"%LangMacro%", L"none");
    }

    // A package with "\multilang.xml" and the documents of the given storages.
    bool LoadLanguages(const std::string& multilang, const std::vector<std::pair<std::wstring, std::string>>& documents)
    {
        // multilang.xml sits at the package root, and each document goes to "<value>\setup.xml".
        TestSupport::PackageFiles files{{L"multilang.xml", ToBytes(multilang)}};
        for (const auto& document : documents)
            files[document.first + L"\\setup.xml"] = ToBytes(document.second);
        return LoadWithoutRootDocument(files);
    }

    // The fixture's Close leaves a document it did not load itself: a failed load
    // drops it, so that the package's own choice decides.
    bool LoadWithoutRootDocument(const TestSupport::PackageFiles& files)
    {
        Common::Config::GetSetupConfig().LoadSettings(L"\\no such document");
        return LoadPackage(files);
    }

    // Two languages, the second the default; neither is the user's.
    bool LoadTwoLanguages(const std::string& pagesA = kAllPages, const std::string& pagesB = kAllPages)
    {
        // Default bb with neither item the user's, so bb is chosen unless a test selects
        // otherwise.
        return LoadLanguages(MultiLangXml("bb", {{"aa", OtherLanguage(1), "Alpha"}, {"bb", OtherLanguage(2), "Beta"}}),
                             {{L"aa", LanguageDocument("A", pagesA)}, {L"bb", LanguageDocument("B", pagesB)}});
    }

    std::shared_ptr<CScriptedPage> Scripted(DlgPopup::EPageType type, std::deque<INT_PTR> results)
    {
        auto page = std::make_shared<CScriptedPage>(type, m_log, std::move(results));
        // Pushed straight onto the list, bypassing AddDialog, so no Enable check and no first-page
        // marking apply.
        Manager().m_Dialogs.push_back(page);
        return page;
    }

    std::vector<int> m_log;
};

// --- The language list ---

TEST(MultiLangTest, LoadChoosesTheUsersLanguageElseTheDefault)
{
    // Keeps COM running for the XML parser.
    TestSupport::CComScope com;
    struct SCase
    {
        const char* name;
        std::string xml;
        LANGID user;
        bool loaded;
        const wchar_t* current;
        int index;
    };
    // user is the LANGID handed to Load; only its low ten bits count, so 0x0807 matches LangID 7
    // just as 0x0407 does. A matching item wins over the default, and of two matches the later
    // wins. Without a match, the default's item is chosen. A default naming no item, an empty
    // default, an unreadable LangID, a missing Languages element or no items fail the whole load.
    const SCase cases[] = {
        {"user's language", MultiLangXml("en", {{"en", 9, "English"}, {"de", 7, "Deutsch"}}), 0x0407, true, L"de", 1},
        {"sublanguage ignored", MultiLangXml("en", {{"en", 9, "English"}, {"de", 7, "Deutsch"}}), 0x0807, true, L"de",
         1},
        {"no match: the default", MultiLangXml("de", {{"en", 9, "English"}, {"de", 7, "Deutsch"}}), 0x040C, true,
         L"de", 1},
        {"two matches: the later", MultiLangXml("en", {{"de", 7, "Deutsch"}, {"en", 9, "English"}, {"at", 7, "AT"}}),
         0x0407, true, L"at", 2},
        {"match before the default item", MultiLangXml("en", {{"de", 7, "Deutsch"}, {"en", 9, "English"}}), 0x0407,
         true, L"de", 0},
        {"default names no item", MultiLangXml("fr", {{"en", 9, "English"}, {"de", 7, "Deutsch"}}), 0x0411, false, L"",
         -1},
        {"empty default, though an item matches", MultiLangXml("", {{"en", 9, "English"}}), 0x0409, false, L"", -1},
        {"LangID not a number", "<Languages Default=\"en\"><L Value=\"en\" LangID=\"nine\"/></Languages>", 0x0409,
         false, L"", -1},
        {"no Languages element", "<Other Default=\"en\"><L Value=\"en\" LangID=\"9\"/></Other>", 0x0409, false, L"",
         -1},
        {"no items", "<Languages Default=\"en\"/>", 0x0409, false, L"", -1},
        {"other nodes skipped, missing LangID is 0",
         "<Root><Languages Default=\"x\"><!-- list -->text<L Value=\"en\" LangID=\"9\" Caption=\"E\"/>"
         "<Any Value=\"x\" Caption=\"X\"/></Languages></Root>",
         0x0409, true, L"en", 0},
    };
    for (const SCase& c : cases) {
        CMultiLang languages;
        IStreamPtr stream = Common::Config::CreateXMLStream(c.xml.c_str());
        ASSERT_TRUE(stream) << c.name;
        bool loaded = false;
        // Captures Load's trace, to check that the damaged-list line appears exactly when loading
        // fails.
        const auto lines = TestSupport::TraceOf([&] { loaded = languages.Load(stream, c.user); });
        EXPECT_EQ(c.loaded, loaded) << c.name;
        EXPECT_EQ(c.loaded, languages.m_bLoaded) << c.name;
        EXPECT_EQ(N(c.current), N(languages.m_strCurrent)) << c.name;
        EXPECT_EQ(c.index, languages.m_nCurrent) << c.name;
        // Values and captions must stay parallel, one entry each per item.
        EXPECT_EQ(languages.m_vecValues.size(), languages.m_vecCaptions.size()) << c.name;
        const bool traced = std::find(lines.begin(), lines.end(),
                                      "Setup: multilang.xml in the root of cfs is damaged or missing") != lines.end();
        EXPECT_EQ(!c.loaded, traced) << c.name;
        if (!c.loaded) {
            EXPECT_TRUE(languages.m_vecValues.empty()) << c.name << ": nothing of a damaged list is kept";
        }
    }
}

TEST(MultiLangTest, ListKeepsDocumentOrderAndSelectsByIndexOrValue)
{
    TestSupport::CComScope com;
    CMultiLang languages;
    IStreamPtr stream = Common::Config::CreateXMLStream(
        MultiLangXml("b", {{"a", 1, "Ay"}, {"b", 2, "Bee"}, {"c", 3, "Cee"}, {"b", 4, "Bee again"}}).c_str());
    // 0x3FF matches no item's LangID, so the default decides.
    ASSERT_TRUE(languages.Load(stream, 0x3FF));
    EXPECT_EQ((std::vector<CString>{L"a", L"b", L"c", L"b"}), languages.m_vecValues);
    EXPECT_EQ((std::vector<CString>{L"Ay", L"Bee", L"Cee", L"Bee again"}), languages.m_vecCaptions);
    // The last item of the default's value is the one chosen.
    EXPECT_EQ(3, languages.m_nCurrent);

    languages.SelectIndex(2);
    EXPECT_EQ("c", N(languages.m_strCurrent));
    EXPECT_EQ(2, languages.m_nCurrent);
    // Out-of-range indexes are ignored, leaving index 2.
    for (int bad : {-1, 4, 100}) {
        languages.SelectIndex(bad);
        EXPECT_EQ(2, languages.m_nCurrent) << bad;
    }
    EXPECT_TRUE(languages.SelectValue(L"b"));
    EXPECT_EQ(1, languages.m_nCurrent) << "the first item of that value";
    EXPECT_FALSE(languages.SelectValue(L"B")) << "values compare exactly";
    EXPECT_EQ(1, languages.m_nCurrent);
    EXPECT_EQ("b", N(languages.m_strCurrent));

    // A null stream fails and clears the loaded flag.
    EXPECT_FALSE(languages.Load(nullptr, 0x409));
    EXPECT_FALSE(languages.m_bLoaded);
}

// --- Start-up ---

TEST_F(LanguagesTest, PackageWithOnlyLanguageDocumentsLoadsTheChosenOne)
{
    // Loads a package whose only documents are per language. bb is the default and neither item is
    // the user's.
    ASSERT_TRUE(LoadTwoLanguages());
    EXPECT_NE(nullptr, Manager().m_pSettings);
    // The manager holds the configuration's own settings pointer.
    EXPECT_EQ(Common::Config::GetSetupConfig().GetSettings(), Manager().m_pSettings);
    EXPECT_TRUE(Manager().m_MultiLang.m_bLoaded);
    EXPECT_EQ(2u, Manager().m_MultiLang.GetCount());
    EXPECT_EQ("bb", N(Manager().m_strLanguage));
    EXPECT_EQ("B", N(Marker()));
    EXPECT_EQ("B", N(Macro())) << "the language's own macros are defined";

    // The user's language wins over the default.
    ASSERT_TRUE(LoadLanguages(MultiLangXml("bb", {{"aa", UserLanguage(), "Alpha"}, {"bb", OtherLanguage(2), "Beta"}}),
                              {{L"aa", LanguageDocument("A")}, {L"bb", LanguageDocument("B")}}));
    EXPECT_EQ("aa", N(Manager().m_strLanguage));
    EXPECT_EQ("A", N(Marker()));
}

TEST_F(LanguagesTest, PackageWhoseLanguageDoesNotLoadHasNoDocument)
{
    struct SCase
    {
        const char* name;
        std::string multilang;
        std::vector<std::pair<std::wstring, std::string>> documents;
    };
    // Each case fails at a different step: a missing document, a document without Resources,
    // unparsable XML, a damaged list, and a value ".." that would leave its storage folder.
    const SCase cases[] = {
        {"chosen language's document missing", MultiLangXml("aa", {{"aa", OtherLanguage(1), "A"}}),
         {{L"bb", LanguageDocument("B")}}},
        {"document without a theme", MultiLangXml("aa", {{"aa", OtherLanguage(1), "A"}}),
         {{L"aa", "<Interface><SetupFiles Marker=\"A\"/></Interface>"}}},
        {"broken document", MultiLangXml("aa", {{"aa", OtherLanguage(1), "A"}}), {{L"aa", "<Interface><Resources/>"}}},
        {"damaged list", "<Languages Default=\"aa\"><L Value=\"aa\" LangID=\"x\"/></Languages>",
         {{L"aa", LanguageDocument("A")}}},
        {"value leading out of its storage", MultiLangXml("..", {{"..", OtherLanguage(1), "Up"}}),
         {{L"aa", LanguageDocument("A")}}},
    };
    for (const SCase& c : cases) {
        // Init's result is whether it holds a document.
        LoadLanguages(c.multilang, c.documents);
        EXPECT_EQ(nullptr, Manager().m_pSettings) << c.name;
        EXPECT_TRUE(Manager().m_strLanguage.IsEmpty()) << c.name;
    }

    // Neither document nor list.
    LoadWithoutRootDocument({{L"readme.txt", ToBytes("nothing")}});
    // A package with neither multilang.xml nor a root document loads nothing.
    EXPECT_EQ(nullptr, Manager().m_pSettings);
    EXPECT_FALSE(Manager().m_MultiLang.m_bLoaded);
}

// A language's document that reads but holds no theme ends the load too: the trace
// says which document lacks what.
TEST_F(LanguagesTest, ALanguageDocumentWithoutItsThemeIsNamedInTheTrace)
{
    // Captures the trace of a load whose document parses but lacks Resources.
    const std::vector<std::string> lines = TestSupport::TraceOf([&] {
        LoadLanguages(MultiLangXml("aa", {{"aa", OtherLanguage(1), "A"}}),
                      {{L"aa", "<Interface><SetupFiles Marker=\"A\"/></Interface>"}});
    });
    EXPECT_EQ(nullptr, Manager().m_pSettings);
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), "Setup: Language 'aa': \"\\aa\\setup.xml\" has no Resources element"))
        << ::testing::PrintToString(lines);
}

// --- The page list ---

TEST_F(LanguagesTest, LanguagePageLeadsOnlyWhenThereIsAChoice)
{
    // With two languages the language page leads, is the first page, and gives the licence a Back
    // button.
    ASSERT_TRUE(LoadTwoLanguages());
    ASSERT_TRUE(Manager().InitDialogs());
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLangSelect, DlgPopup::PageLicense, DlgPopup::PageInstall}),
              PageTypes(Manager().m_Dialogs));
    EXPECT_TRUE(Manager().m_Dialogs.front()->m_bFirstPage);
    // The licence is the second page; std::next steps past the language page.
    auto licence = std::dynamic_pointer_cast<DlgPopup::CDlgLicense>(*std::next(Manager().m_Dialogs.begin()));
    ASSERT_TRUE(licence);
    EXPECT_TRUE(licence->m_bHasBack);

    // One language: loaded all the same, but nothing to choose.
    ASSERT_TRUE(LoadLanguages(MultiLangXml("aa", {{"aa", OtherLanguage(1), "Alpha"}}),
                              {{L"aa", LanguageDocument("A")}}));
    EXPECT_EQ("aa", N(Manager().m_strLanguage));
    ASSERT_TRUE(Manager().InitDialogs());
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLicense, DlgPopup::PageInstall}), PageTypes(Manager().m_Dialogs));
    licence = std::dynamic_pointer_cast<DlgPopup::CDlgLicense>(Manager().m_Dialogs.front());
    ASSERT_TRUE(licence);
    EXPECT_FALSE(licence->m_bHasBack);
    EXPECT_TRUE(licence->m_bFirstPage);

    // A disabled language page: the licence leads and still shows Back, which
    // stays on the licence.
    ASSERT_TRUE(LoadTwoLanguages(kAllPages, "<DlgLangSelector Enable=\"false\"/><DlgLicence/><DlgInstall/>"));
    ASSERT_TRUE(Manager().InitDialogs());
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLicense, DlgPopup::PageInstall}), PageTypes(Manager().m_Dialogs));
    licence = std::dynamic_pointer_cast<DlgPopup::CDlgLicense>(Manager().m_Dialogs.front());
    ASSERT_TRUE(licence);
    EXPECT_TRUE(licence->m_bHasBack);
    EXPECT_TRUE(licence->m_bFirstPage);
    Manager().m_Dialogs.clear();
    // Back (0) on the licence, now the first page, shows it again; then both pages answer Next.
    Scripted(DlgPopup::PageLicense, {0, 1});
    Scripted(DlgPopup::PageInstall, {1});
    Manager().RunPages();
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLicense, DlgPopup::PageLicense, DlgPopup::PageInstall}), m_log);
}

TEST_F(LanguagesTest, ChangedLanguageRebuildsThePagesAndKeepsTheIndexInsideTheList)
{
    // The new language has two pages only: the licence's index 2 lies beyond them.
    ASSERT_TRUE(LoadTwoLanguages(kAllPages, "<DlgLangSelector/><DlgInstall/>"));
    // Starts in aa, so the switch during the run is a real change.
    ASSERT_TRUE(Manager().SetLanguage(L"aa"));
    ASSERT_EQ("A", N(Marker()));
    Manager().m_Dialogs.clear();
    // Three scripted pages; the licence at index 2 is the one whose showing changes the language.
    Scripted(DlgPopup::PageToolbar, {1});
    Scripted(DlgPopup::PageInstall, {1});
    auto licence = Scripted(DlgPopup::PageLicense, {0});
    // The hook picks bb while the licence returns Back (0). The manager then loads bb's document
    // and builds its two pages. Those real pages run in quiet mode and are not logged, which is
    // why the log ends at the licence.
    licence->m_onShow = [this] {
        Manager().m_MultiLang.SelectValue(L"bb");
        // The rebuilt pages pass without windows.
        g_CmdLine.m_bQuiet = true;
    };

    std::vector<std::string> lines;
    lines = TestSupport::TraceOf([&] { Manager().RunPages(); });
    EXPECT_EQ((std::vector<int>{DlgPopup::PageToolbar, DlgPopup::PageInstall, DlgPopup::PageLicense}), m_log);
    EXPECT_EQ("bb", N(Manager().m_strLanguage));
    EXPECT_EQ("B", N(Marker()));
    EXPECT_EQ("B", N(Macro()));
    EXPECT_EQ(Common::Config::GetSetupConfig().GetSettings(), Manager().m_pSettings);
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLangSelect, DlgPopup::PageInstall}), PageTypes(Manager().m_Dialogs));
    // Counts the InitDialogs entry lines in the run's trace.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Setup: InstallManager : CInstallManager::InitDialogs >"))
        << "one rebuild: the new language's own page passes it unchanged";
}

TEST_F(LanguagesTest, BackOnTheLicenceWithTheLanguageUnchangedKeepsThePages)
{
    ASSERT_TRUE(LoadTwoLanguages());
    Manager().m_Dialogs.clear();
    // The language page answers Next twice. The licence answers Back, then Cancel, which ends the
    // run with CInstallAbort.
    auto language = Scripted(DlgPopup::PageLangSelect, {1, 1});
    auto licence = Scripted(DlgPopup::PageLicense, {0, 2});

    std::vector<std::string> lines;
    lines = TestSupport::TraceOf([&] { EXPECT_THROW(Manager().RunPages(), CInstallAbort); });
    EXPECT_EQ((std::vector<int>{DlgPopup::PageLangSelect, DlgPopup::PageLicense, DlgPopup::PageLangSelect,
                                DlgPopup::PageLicense}),
              m_log);
    ASSERT_EQ(2u, Manager().m_Dialogs.size());
    // The same page objects as before: with the language unchanged, nothing was rebuilt.
    EXPECT_EQ(language, Manager().m_Dialogs.front());
    EXPECT_EQ(licence, Manager().m_Dialogs.back());
    EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "Setup: InstallManager : CInstallManager::InitDialogs >"));
    EXPECT_EQ("bb", N(Manager().m_strLanguage));
}

TEST_F(LanguagesTest, UnknownOrUnsafeLanguageFailsWithoutALooseDocument)
{
    struct SCase
    {
        const wchar_t* value;
        bool documentKept; // refused before anything was loaded
    };
    // "zz" is not in the list; trying it leaves no document at all. "..", a path through "..", a
    // slash and an empty value are refused before any load, so bb's document stays.
    const SCase cases[] = {
        {L"zz", false}, {L"..", true}, {L"aa\\..\\bb", true}, {L"bb/x", true}, {L"", true},
    };
    for (const SCase& c : cases) {
        ASSERT_TRUE(LoadTwoLanguages());
        EXPECT_FALSE(Manager().SetLanguage(c.value)) << TestSupport::Narrow(c.value);
        EXPECT_EQ("bb", N(Manager().m_strLanguage));
        // Whatever happened, the engine holds the configuration's document or none.
        EXPECT_EQ(Common::Config::GetSetupConfig().GetSettings(), Manager().m_pSettings);
        EXPECT_EQ(c.documentKept, Manager().m_pSettings != nullptr);
    }

    // Chosen on a page: the road ends.
    ASSERT_TRUE(LoadTwoLanguages());
    Manager().m_Dialogs.clear();
    auto language = Scripted(DlgPopup::PageLangSelect, {1});
    // The language page hands over an unknown value, which RunPages turns into E_FAIL.
    language->m_onShow = [this] { Manager().m_MultiLang.m_strCurrent = L"zz"; };
    EXPECT_EQ(E_FAIL, TestSupport::ComErrorOf([&] { Manager().RunPages(); }));
}

TEST_F(LanguagesTest, QuietWizardKeepsTheLanguageChosenAtStart)
{
    struct SCase
    {
        const char* name;
        long userItem; // LangID of the second item
        const wchar_t* language;
        const wchar_t* marker;
    };
    // Default cc. The second case gives bb the user's language, which wins at start and is kept
    // through the quiet wizard.
    const SCase cases[] = {
        {"default", OtherLanguage(2), L"cc", L"C"},
        {"user's language", UserLanguage(), L"bb", L"B"},
    };
    for (const SCase& c : cases) {
        ASSERT_TRUE(LoadLanguages(
            MultiLangXml("cc", {{"aa", OtherLanguage(1), "A"}, {"bb", c.userItem, "B"}, {"cc", OtherLanguage(3), "C"}}),
            {{L"aa", LanguageDocument("A")}, {L"bb", LanguageDocument("B")}, {L"cc", LanguageDocument("C")}}));
        g_CmdLine.m_bQuiet = true;
        Manager().RunWizard();
        EXPECT_EQ(N(c.language), N(Manager().m_strLanguage)) << c.name;
        EXPECT_EQ(N(c.marker), N(Marker())) << c.name;
        ASSERT_FALSE(Manager().m_Dialogs.empty()) << c.name;
        EXPECT_EQ(DlgPopup::PageLangSelect, Manager().m_Dialogs.front()->GetPageType()) << c.name;
        // Quiet mode creates no page window.
        for (const auto& page : Manager().m_Dialogs)
            EXPECT_EQ(nullptr, page->m_hWnd) << c.name << ": no page was shown";
        // Restored after each case.
        g_CmdLine.m_bQuiet = false;
    }
}

TEST_F(LanguagesTest, ShownMainWindowTakesTheThemeOfTheNewLanguage)
{
    // GDI+ runs for the whole test, because the theme images need it.
    CGdiplusScope gdiplus;
    // The window and the theme go while GDI+ still runs, whatever the test's outcome.
    struct SCleanup
    {
        std::unique_ptr<CInstallManager>& manager;
        // cleanup is declared after gdiplus, so its destructor runs first: the manager with its
        // window, then the theme's images, go before GDI+ shuts down.
        ~SCleanup()
        {
            manager.reset();
            Common::Config::GetSetupConfig().ReleaseGraphRes();
        }
    } cleanup{m_pManager};

    // A document with one background image, ID 1, which DlgMain uses as BackImg.
    auto themed = [](const std::string& marker, const std::string& image) {
        return "<Interface><SetupFiles Marker=\"" + marker + "\"/><Resources><Images><Back Path=\"\\images\\" + image +
               "\" ID=\"1\"/></Images></Resources><Localize><DlgMain BackImg=\"1\"/></Localize></Interface>";
    };
    // The widths 320 and 300 tell which language's image the window holds.
    TestSupport::PackageFiles files{
        {L"multilang.xml", ToBytes(MultiLangXml("bb", {{"aa", OtherLanguage(1), "A"}, {"bb", OtherLanguage(2), "B"}}))},
        {L"aa\\setup.xml", ToBytes(themed("A", "a.bmp"))},
        {L"bb\\setup.xml", ToBytes(themed("B", "b.bmp"))},
        {L"images\\a.bmp", TestSupport::Bitmap24(320, 200, [](int, int) { return 0x102030u; })},
        {L"images\\b.bmp", TestSupport::Bitmap24(300, 180, [](int, int) { return 0x302010u; })}};
    ASSERT_TRUE(LoadWithoutRootDocument(files));
    ASSERT_EQ("bb", N(Manager().m_strLanguage));
    Manager().ShowMainWindow();
    DlgPopup::CDlgMain* window = Manager().m_pDlgMain.get();
    ASSERT_NE(nullptr, window);
    ASSERT_NE(nullptr, window->m_hWnd);
    ASSERT_NE(nullptr, window->m_pBackImage);
    // 300 wide, so the window holds b.bmp, the image of the default bb.
    EXPECT_EQ(300u, window->m_pBackImage->GetWidth());

    ASSERT_TRUE(Manager().SetLanguage(L"aa"));
    auto* theme = Common::Config::GetSetupConfig().GetGraphRes();
    ASSERT_NE(nullptr, theme);
    // After the switch, the window holds the current theme's image object itself.
    EXPECT_EQ(theme->GetImage(1), window->m_pBackImage);
    ASSERT_NE(nullptr, window->m_pBackImage);
    EXPECT_EQ(320u, window->m_pBackImage->GetWidth());

    // A language that does not load leaves the window holding nothing of a theme.
    EXPECT_FALSE(Manager().SetLanguage(L"zz"));
    // A failed switch leaves the window with neither a back image nor a wait image.
    EXPECT_EQ(nullptr, window->m_pBackImage);
    EXPECT_EQ(nullptr, window->m_pWaitImage);
    ::RedrawWindow(window->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// --- The language page, shown for real ---

const char kSelectorTexts[] = "<DlgLangSelector><stcLangLabel Caption=\"Pick one\"/>"
                              "<chkOtherLang Caption=\"Other languages\"/></DlgLangSelector>";

// What the page showed.
struct SLangPageSeen
{
    // Stays false when the page never appeared.
    bool found = false;
    std::wstring label;
    std::vector<std::wstring> radios;   // texts of the visible radios, in order
    std::vector<int> checks;            // check state of all five
    bool listVisible = false;
    bool listEnabled = false;
    std::vector<std::wstring> entries;
    int selected = -1;
};

// The five radio buttons, in display order.
const int kRadios[] = {IDC_LANG_0, IDC_LANG_1, IDC_LANG_2, IDC_LANG_3, IDC_LANG_4};

// Reads the label, the radios, the list entries and the selection through driver calls and combo
// box messages, on the driver thread.
SLangPageSeen Record(const CGuiDriver& driver, HWND page)
{
    SLangPageSeen seen;
    seen.found = true;
    seen.label = driver.ControlText(page, IDC_LANG_LABEL);
    for (int id : kRadios) {
        if (driver.IsControlVisible(page, id))
            seen.radios.push_back(driver.ControlText(page, id));
        seen.checks.push_back(driver.CheckState(page, id));
    }
    seen.listVisible = driver.IsControlVisible(page, IDC_LANG_LIST);
    seen.listEnabled = driver.IsControlEnabled(page, IDC_LANG_LIST);
    HWND list = ::GetDlgItem(page, IDC_LANG_LIST);
    // Entries are read with CB_GETLBTEXT into a 256-character buffer.
    const int count = static_cast<int>(::SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        ::SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        seen.entries.push_back(text);
    }
    // CB_ERR (-1) when nothing is selected.
    seen.selected = static_cast<int>(::SendMessageW(list, CB_GETCURSEL, 0, 0));
    return seen;
}

bool WaitCheck(const CGuiDriver& driver, HWND page, int id)
{
    // Polls up to 500 times at 10 ms, about five seconds, because the click is handled on the
    // page's own thread.
    for (int i = 0; i < 500; ++i) {
        if (driver.CheckState(page, id) == BST_CHECKED)
            return true;
        ::Sleep(10);
    }
    return false;
}

// Runs 'show' (which shows the language page modally on this thread) while a
// driver thread records the page and then acts on it; a page left open is ended.
SLangPageSeen Drive(const std::function<void()>& show, const std::function<void(const CGuiDriver&, HWND)>& act)
{
    SLangPageSeen seen;
    // The driver waits for a dialog holding the first radio. If none appears it returns, and seen
    // stays unfound.
    std::thread thread([&] {
        CGuiDriver driver;
        HWND page = driver.WaitFor(SWindowMatch::Dialog(IDC_LANG_0));
        if (page == nullptr)
            return;
        seen = Record(driver, page);
        if (act)
            act(driver, page);
        // Gives the page ten seconds to close after act. Otherwise it is ended with
        // kWatchdogResult, so show() returns and join cannot hang.
        driver.SetTimeout(10000);
        if (!driver.WaitGone(page))
            ::EndDialog(page, kWatchdogResult);
    });
    // show blocks in the modal loop on this thread while the driver thread works.
    show();
    thread.join();
    return seen;
}

// Values v0, v1 and so on, captioned "Language i", with LangIDs that are never the user's, so the
// default decides.
std::vector<SItem> Languages(int n)
{
    std::vector<SItem> items;
    for (int i = 0; i < n; ++i)
        items.push_back({"v" + std::to_string(i), OtherLanguage(i), "Language " + std::to_string(i)});
    return items;
}

// Captions of items from to to - 1.
std::vector<std::wstring> Captions(int from, int to)
{
    std::vector<std::wstring> captions;
    for (int i = from; i < to; ++i)
        captions.push_back(L"Language " + std::to_wstring(i));
    return captions;
}

TEST_F(LanguagesTest, PageShowsRadiosOrAListByTheNumberOfLanguages)
{
    struct SCase
    {
        int count;
        int current;
        std::vector<std::wstring> radios;
        std::vector<int> checks;
        bool list;
        bool listEnabled;
        std::vector<std::wstring> entries;
        int selected;
    };
    std::vector<std::wstring> sixRadios = Captions(0, 4);
    sixRadios.push_back(L"Other languages");
    // Up to five languages each get a radio and the list stays hidden. With six or more, four
    // radios show the first four items, and the fifth reads "Other languages" and leads to a list
    // of the rest. Traced for seven with current 5: the fifth radio is checked, the list is
    // enabled and holds items 4 to 6, and entry 5 - 4 = 1 is selected.
    const SCase cases[] = {
        {2, 1, Captions(0, 2), {0, 1, 0, 0, 0}, false, false, {}, -1},
        {5, 4, Captions(0, 5), {0, 0, 0, 0, 1}, false, false, {}, -1},
        {6, 0, sixRadios, {1, 0, 0, 0, 0}, true, false, Captions(4, 6), 0},
        {7, 5, sixRadios, {0, 0, 0, 0, 1}, true, true, Captions(4, 7), 1},
    };
    for (const SCase& c : cases) {
        const std::string pages = std::string(kSelectorTexts);
        std::vector<std::pair<std::wstring, std::string>> documents;
        for (int i = 0; i < c.count; ++i)
            documents.push_back({L"v" + std::to_wstring(i), LanguageDocument("M" + std::to_string(i), pages)});
        ASSERT_TRUE(LoadLanguages(MultiLangXml("v" + std::to_string(c.current), Languages(c.count)), documents));
        ASSERT_EQ(c.current, Manager().m_MultiLang.m_nCurrent);

        DlgPopup::CDlgLangSelect page(&Manager().m_MultiLang, nullptr);
        EXPECT_EQ(DlgPopup::PageLangSelect, page.GetPageType());
        INT_PTR result = -1;
        // Only Next is clicked, so the choice must stay as loaded.
        const SLangPageSeen seen =
            Drive([&] { result = page.DoModal(); }, [](const CGuiDriver& d, HWND p) { d.Click(p, IDOK); });
        ASSERT_TRUE(seen.found) << c.count;
        EXPECT_EQ(DlgPopup::PageResultNext, result) << c.count;
        EXPECT_EQ(L"Pick one", seen.label) << c.count;
        EXPECT_EQ(c.radios, seen.radios) << c.count;
        EXPECT_EQ(c.checks, seen.checks) << c.count;
        EXPECT_EQ(c.list, seen.listVisible) << c.count;
        EXPECT_EQ(c.listEnabled, seen.listEnabled) << c.count;
        EXPECT_EQ(c.entries, seen.entries) << c.count;
        if (c.list) {
            EXPECT_EQ(c.selected, seen.selected) << c.count;
        }
        EXPECT_EQ(c.current, Manager().m_MultiLang.m_nCurrent) << c.count << ": Next alone keeps the choice";
    }
}

TEST_F(LanguagesTest, ClicksOnThePageChooseTheLanguageAtOnce)
{
    std::vector<std::pair<std::wstring, std::string>> documents;
    for (int i = 0; i < 7; ++i)
        documents.push_back({L"v" + std::to_wstring(i), LanguageDocument("M" + std::to_string(i), kSelectorTexts)});
    ASSERT_TRUE(LoadLanguages(MultiLangXml("v0", Languages(7)), documents));
    DlgPopup::CDlgLangSelect page(&Manager().m_MultiLang, nullptr);

    // The other-languages button picks the list's entry; another entry picks its language.
    bool listEnabled = false;
    // listEnabled is written on the driver thread and read only after Drive has joined it.
    Drive([&] { page.DoModal(); },
          [&](const CGuiDriver& d, HWND p) {
              // The fifth radio stands for the other languages and enables the list.
              d.Click(p, IDC_LANG_4);
              WaitCheck(d, p, IDC_LANG_4);
              // Polls up to 200 times at 10 ms for the list to become enabled.
              for (int i = 0; i < 200 && !listEnabled; ++i, ::Sleep(10))
                  listEnabled = d.IsControlEnabled(p, IDC_LANG_LIST);
              // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification is posted by hand. Entry
              // 2 is item 4 + 2 = 6.
              HWND list = ::GetDlgItem(p, IDC_LANG_LIST);
              ::SendMessageW(list, CB_SETCURSEL, 2, 0);
              ::PostMessageW(p, WM_COMMAND, MAKEWPARAM(IDC_LANG_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
              d.Click(p, IDOK);
          });
    EXPECT_TRUE(listEnabled);
    EXPECT_EQ(6, Manager().m_MultiLang.m_nCurrent);
    EXPECT_EQ("v6", N(Manager().m_MultiLang.m_strCurrent));

    // A radio, then Cancel: the click stands.
    bool checked = false;
    Drive([&] { page.DoModal(); },
          [&](const CGuiDriver& d, HWND p) {
              d.Click(p, IDC_LANG_2);
              checked = WaitCheck(d, p, IDC_LANG_2);
              d.Command(p, IDCANCEL);
              // Cancel asks for confirmation, and answering yes closes the page.
              d.AnswerMessageBox(IDYES);
          });
    EXPECT_TRUE(checked);
    // The radio click chose index 2 at once, so cancelling leaves it chosen.
    EXPECT_EQ(2, Manager().m_MultiLang.m_nCurrent);
    EXPECT_EQ("v2", N(Manager().m_MultiLang.m_strCurrent));
}

TEST_F(LanguagesTest, NextOnTheLanguagePageSwitchesTheWizardToTheChosenLanguage)
{
    // Both languages' documents hold only the language page.
    ASSERT_TRUE(LoadTwoLanguages(kSelectorTexts, kSelectorTexts));
    ASSERT_EQ("bb", N(Manager().m_strLanguage));
    ASSERT_TRUE(Manager().InitDialogs());
    // Kept, to check afterwards that the list was rebuilt.
    const auto before = Manager().m_Dialogs.front();

    const SLangPageSeen seen = Drive([&] { Manager().RunPages(); },
                                     [](const CGuiDriver& d, HWND p) {
                                         d.Click(p, IDC_LANG_0);
                                         WaitCheck(d, p, IDC_LANG_0);
                                         d.Click(p, IDOK);
                                     });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta"}), seen.radios);
    // bb, the default at index 1, starts checked.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0, 0}), seen.checks);
    EXPECT_EQ("aa", N(Manager().m_strLanguage));
    EXPECT_EQ("A", N(Marker()));
    EXPECT_EQ("A", N(Macro()));
    // aa's document has only the language page, so the rebuilt list holds one page.
    ASSERT_EQ(1u, Manager().m_Dialogs.size());
    EXPECT_NE(before, Manager().m_Dialogs.front()) << "the pages were built again";
}

} // namespace
