// The licence and destination pages: shown for real under the null display
// driver and driven from a second thread by messages, as a user would.
#include "tests/setup/EngineFixture.h"

#include "common/config/SetupConfig.h"
#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "common/ui/UIFormat.h"
#include "common/win32/Wow64.h"
#include "setup/wizard/DlgDestination.h"
#include "setup/wizard/DlgLicense.h"
#include "setup/wizard/FolderBrowser.h"
#include "tests/support/GuiDriver.h"

#include "resource.h"
#include "tests/support/Narrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using DlgPopup::CDlgDestination;
using DlgPopup::CDlgLicense;
using TestSupport::CGuiDriver;
using TestSupport::SWindowMatch;
using TestSupport::ToBytes;

namespace {

using TestSupport::Narrow;

// Id under which each watched page's timer is set; a second SetTimer with the same window and id
// replaces the first timer rather than adding another.
const int kWatchdogId = 0x5A5B;
// Result a page ends with when the watchdog fires. The tests expect 0 or 1 from DoModal, so a run
// that ran out of time fails its result check instead of hanging.
const INT_PTR kWatchdogResult = 77;

// Ends the modal loop of the window the timer was set on. It runs on the page's own thread,
// because callback timers are dispatched by that thread's message loop, which DoModal runs.
void CALLBACK Watchdog(HWND hwnd, UINT, UINT_PTR, DWORD)
{
    ::EndDialog(hwnd, kWatchdogResult);
}

// The real page with a watchdog: a driver that loses its way ends the page
// instead of hanging the run.
template <class Page>
class CWatched : public Page
{
public:
    using Page::Page;

    // Runs the page's own initialisation first so that m_hWnd exists, then arms a 30-second timer
    // on that window and counts the showing. A later test reads the count to see that the page was
    // built twice, once before a refused folder and once after it.
    BOOL OnInitDialog() override
    {
        const BOOL result = Page::OnInitDialog();
        ::SetTimer(this->m_hWnd, kWatchdogId, 30000, &Watchdog);
        ++m_nShown;
        return result;
    }

    // How many times the window was initialised; one page object passed to DoModal twice counts 2.
    int m_nShown = 0;
};

// Shows the page modally here while 'drive' works it from a thread of its own.
INT_PTR ShowDriven(DlgPopup::CBaseDialog& page, const std::function<void(const CGuiDriver&)>& drive)
{
    // The driver starts before DoModal so it can wait for the page to appear. The captured
    // reference to drive stays valid because join runs before this function returns.
    std::thread driver([&drive] {
        CGuiDriver gui;
        drive(gui);
    });
    // Blocks in the page's modal loop on this thread until the driver, or the watchdog, ends the
    // page.
    const INT_PTR result = page.DoModal();
    // Waits for the driver lambda to return, so a driver that is still waiting for a window keeps
    // the test here after the page has closed.
    driver.join();
    return result;
}

// Polls condition every 10 ms until it holds or timeoutMs has passed, and returns whether it held.
// The unsigned subtraction of tick counts still measures the right span when GetTickCount wraps:
// start 0xFFFFFFF0 and now 0x10 give 0x20.
bool Eventually(const std::function<bool()>& condition, DWORD timeoutMs = 5000)
{
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(10);
    }
    return true;
}

// The texts of the page's visible controls that still hold a template placeholder.
std::vector<std::wstring> Placeholders(const CGuiDriver& gui, HWND page)
{
    // Only the page's direct children are walked, not their descendants. A hidden control is
    // skipped even when it holds a tilde, so an unused control does not fail the check.
    std::vector<std::wstring> found;
    for (HWND child = ::GetWindow(page, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring text = gui.Text(child);
        if (::IsWindowVisible(child) && text.find(L'~') != std::wstring::npos)
            found.push_back(text);
    }
    return found;
}

// The name of the folder selected in a folder browser's tree; empty when none.
std::wstring SelectedFolderName(HWND browser)
{
    // Takes the first tree view child of the browser. Without a tree or a selected item the result
    // is empty, so a caller comparing it with a name just sees a mismatch and can retry.
    HWND tree = ::FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    HTREEITEM item = tree != nullptr ? TreeView_GetSelection(tree) : nullptr;
    if (item == nullptr)
        return std::wstring();
    // cchTextMax gives the tree the buffer's size, so a longer label is cut to fit instead of
    // overrunning the array.
    wchar_t text[MAX_PATH] = {};
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = MAX_PATH;
    ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return text;
}

std::wstring LicenceFileName()
{
    // The process id keeps test programs running at the same time beside the same executable from
    // writing or deleting each other's licence file.
    return L"pages-licence-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
}

// The interface document of the pages; 'licence' and 'setupFiles' are attributes.
const char kSizes[] = "InstallSize=\"12.5\" InstallSize64=\"12.5\"";

// Builds the XML the engine loads: the %ProductName% and %TargetDir% macros, an optional
// SetupFiles element carrying setupFiles as raw attributes, and the captions of both pages.
// withSetupFiles false drops the element entirely. That differs from empty attributes: the size
// test expects "Required: 0 B" for empty attributes and empty strings for no element.
std::string PagesDocument(const std::string& licence, const std::string& setupFiles = kSizes,
                          bool withSetupFiles = true)
{
    // The adjacent literals form one char pointer, and adding it to the conditional's std::string
    // makes the whole chain a std::string. The escapes &gt; and &lt; become > and < in the button
    // captions.
    return "<Interface>"
           "<SetupMacroses>"
           "<ProductName Pattern=\"%ProductName%\" Value=\"Editor\"/>"
           "<TargetDir Pattern=\"%TargetDir%\" Value=\"C:\\Apps\\Editor\"/>"
           "</SetupMacroses>" +
           (withSetupFiles ? "<SetupFiles " + setupFiles + "/>" : std::string()) +
           "<Localize Caption=\"Editor Setup\">"
           "<Common><btnNext Caption=\"Next &gt;\"/><btnBack Caption=\"&lt; Back\"/><Cancel Caption=\"Cancel\"/></Common>"
           "<Metrics><Separator Caption=\",\"/><Abbreviation>"
           "<B Caption=\"%.0f B\"/><KB Caption=\"%.1f KB\"/><MB Caption=\"%.1f MB\"/><GB Caption=\"%.1f GB\"/>"
           "<TB Caption=\"%.1f TB\"/><PB Caption=\"%.1f PB\"/>"
           "</Abbreviation></Metrics>"
           "<DlgLicence " + licence + ">"
           "<stcLicCaption Caption=\"Please read the licence\"/><ChkAcceptlicence Caption=\"I accept it\"/>"
           "</DlgLicence>"
           "<DlgDestination>"
           "<stcDest Caption=\"Destination folder\"/><stcDestSum Caption=\"Setup installs here.%NL%Browse for another.\"/>"
           "<btnBrowse Caption=\"Browse...\"/><RequiredSpace Caption=\"Required: %s\"/><FreeSpace Caption=\"Free: %s\"/>"
           "<BrowseTitle Caption=\"Choose a folder\"/>"
           "</DlgDestination>"
           "<Messages><InvalidDrive Caption=\"Choose another folder.\"/><CancelInstall Caption=\"Stop?\"/></Messages>"
           "</Localize>"
           "</Interface>";
}

// Adds to the engine fixture a licence path beside the test program and a way to load the pages
// document; m_temp, Manager and LoadDocument come from the base fixture.
class PagesTest : public TestSupport::CEngineTest
{
protected:
    void SetUp() override
    {
        // The base fixture runs first. InitPaths must succeed before GetModuleFolder is read on
        // the next line.
        CEngineTest::SetUp();
        // The licence file lives beside the program, which here is the test program.
        ASSERT_TRUE(Common::Config::GetSetupConfig().InitPaths(nullptr));
        // The same file name that LoadPages writes into the LicenseFile attribute, so the page
        // reads the file that the tests write here.
        m_strLicence = std::wstring(Common::Config::GetSetupConfig().GetModuleFolder().GetString()) + LicenceFileName();
        UI::GetUIFormat().m_strSeparator.Empty();
    }

    // Deletes the licence file even in tests that never wrote one; a failing DeleteFileW is
    // ignored.
    void TearDown() override
    {
        ::DeleteFileW(m_strLicence.c_str());
        CEngineTest::TearDown();
    }

    // The document names the licence by its bare file name only. The missing-file test shows the
    // page looks for it at the full path held in m_strLicence.
    bool LoadPages(const std::string& setupFiles = kSizes, bool withSetupFiles = true)
    {
        return LoadDocument(PagesDocument("LicenseFile=\"" + Narrow(LicenceFileName()) + "\"", setupFiles, withSetupFiles));
    }

    // The free-space text of the folder's drive, as the page should show it.
    static std::wstring FreeText(const wchar_t* root)
    {
        // Free space can change between two reads, so the tests take this text once before and
        // once after reading the control and accept either value.
        return L"Free: " + std::wstring(UI::GetUIFormat().FormatSize(GetFreeDiskSpace(root)).GetString());
    }

    std::wstring m_strLicence;
};

// ---- licence ----

TEST_F(PagesTest, LicenceFilesAreReadAsUtf8OrAnsiOnly)
{
    // what names the case in failure output. text is the expected result, and unsupported says
    // whether the encoding trace line must appear.
    struct SCase
    {
        const char* what;
        std::string bytes;
        std::wstring text;
        bool unsupported;
    };
    // Only the ANSI and marked UTF-8 cases give text. Bad UTF-8 and three-byte files give empty
    // text without the encoding line. The UTF-16 and UTF-32 forms, marked or not, give empty text
    // and raise the line.
    const SCase cases[] = {
        {"three bytes", "abc", L"", false},
        {"three bytes of a mark", "\xEF\xBB\xBF", L"", false},
        {"ansi", "Terms\r\nof use", L"Terms\r\nof use", false},
        // An odd length: the platform's statistics take an even-length text with NULs for UTF-16.
        {"ansi cut at a NUL", std::string("Terms\0hidden!", 13), L"Terms", false},
        {"utf-8 with its mark", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", L"Gr\u00FC\u00DFe \u20AC", false},
        {"utf-8 cut at a NUL", std::string("\xEF\xBB\xBFshown\0hidden", 15), L"shown", false},
        {"bad utf-8", "\xEF\xBB\xBFok \xC3(", L"", false},
        {"utf-16 little-endian", std::string("\xFF\xFEH\0i\0!\0", 8), L"", true},
        {"utf-16 big-endian", std::string("\xFE\xFF\0H\0i\0!", 8), L"", true},
        {"utf-32 big-endian", std::string("\0\0\xFE\xFF\0\0\0H", 8), L"", true},
        {"utf-16 without a mark", std::string("L\0i\0c\0e\0n\0c\0e\0 \0t\0e\0x\0t\0", 24), L"", true},
    };
    // One file is rewritten for every case, so each load sees only that case's bytes.
    const std::wstring path = m_temp / L"licence.txt";
    // Compared for exact equality with each trace line, wording included.
    const std::string unsupported = "Setup: License file encoding is not supported. Only UFT-8 or ANSI allowed.";
    for (const auto& c : cases) {
        TestSupport::WriteFileBytes(path, ToBytes(c.bytes));
        CString text;
        // Only the trace lines written during this one load are searched, so a line from an
        // earlier case cannot satisfy a later one.
        const std::vector<std::string> lines = TestSupport::TraceOf([&] { text = CDlgLicense::LoadLicenseText(path.c_str()); });
        EXPECT_EQ(c.text, std::wstring(text.GetString())) << c.what;
        EXPECT_EQ(c.unsupported, std::find(lines.begin(), lines.end(), unsupported) != lines.end()) << c.what;
    }
    // Both a missing file and a folder give empty text; no trace line is checked for them.
    EXPECT_TRUE(CDlgLicense::LoadLicenseText((m_temp / L"missing.txt").c_str()).IsEmpty());
    EXPECT_TRUE(CDlgLicense::LoadLicenseText(m_temp.Path().c_str()).IsEmpty()); // a folder
}

TEST_F(PagesTest, LicencePageIsLocalisedAndNextWaitsForTheAcceptBox)
{
    ASSERT_TRUE(LoadPages());
    TestSupport::WriteFileBytes(m_strLicence, ToBytes("\xEF\xBB\xBF" "First line\r\nSecond line"));
    CWatched<CDlgLicense> page(false, nullptr);

    std::wstring title, licence, caption, accept, next, cancel;
    std::vector<std::wstring> tilded;
    // Each flag starts at the opposite of its expected value, as do captionWeight and selection
    // below. A driver that stops before reading a value therefore fails the check instead of
    // passing by default.
    bool backVisible = true, nextAtFirst = true, strayNextKept = false, enabledByTick = false,
         disabledByUntick = false;
    LONG captionWeight = 0;
    DWORD selection = 1;
    INT_PTR result = ShowDriven(page, [&](const CGuiDriver& gui) {
        // The page is found as the dialog holding the licence edit. Every read after this uses its
        // handle from the driver thread.
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_LICENCE_TEXT));
        ASSERT_NE(nullptr, p);
        title = gui.Title(p);
        licence = gui.ControlText(p, IDC_LICENCE_TEXT);
        caption = gui.ControlText(p, IDC_LICENCE_CAPTION);
        accept = gui.ControlText(p, IDC_LICENCE_ACCEPT);
        next = gui.ControlText(p, IDOK);
        cancel = gui.ControlText(p, IDCANCEL);
        tilded = Placeholders(gui, p);
        backVisible = gui.IsControlVisible(p, IDC_BACK);
        nextAtFirst = gui.IsControlEnabled(p, IDOK);
        // Reads the caption's font through WM_GETFONT. A null font leaves captionWeight at 0,
        // which fails the bold check.
        HFONT font = reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(p, IDC_LICENCE_CAPTION), WM_GETFONT, 0, 0));
        LOGFONTW logFont = {};
        if (font != nullptr && ::GetObjectW(font, sizeof(logFont), &logFont) != 0)
            captionWeight = logFont.lfWeight;
        // Giving the edit focus can select its whole text. The wait's result is not asserted;
        // selection keeps the last span read, and the test checks it after the page closes.
        Eventually([&] {
            DWORD start = 0, end = 0;
            ::SendMessageW(::GetDlgItem(p, IDC_LICENCE_TEXT), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                           reinterpret_cast<LPARAM>(&end));
            selection = end - start;
            return selection == 0;
        });

        // Enter, or any other Next command, while the box is clear keeps the page.
        gui.Command(p, IDOK);
        ::Sleep(200);
        // The 200 ms sleep above gives the page time to handle the stray command before this
        // checks that it is still up.
        strayNextKept = ::IsWindow(p) && ::IsWindowVisible(p);

        // Tick, untick, tick: each click must toggle Next, so Next is enabled again for the final
        // click that closes the page.
        EXPECT_TRUE(gui.Click(p, IDC_LICENCE_ACCEPT));
        enabledByTick = Eventually([&] { return gui.IsControlEnabled(p, IDOK); });
        EXPECT_TRUE(gui.Click(p, IDC_LICENCE_ACCEPT));
        disabledByUntick = Eventually([&] { return !gui.IsControlEnabled(p, IDOK); });
        EXPECT_TRUE(gui.Click(p, IDC_LICENCE_ACCEPT));
        // Asserted, because clicking a disabled Next would leave the page open until the watchdog
        // fires.
        ASSERT_TRUE(Eventually([&] { return gui.IsControlEnabled(p, IDOK); }));
        EXPECT_TRUE(gui.Click(p, IDOK));
    });
    // Next ends the page with 1, and m_bAccepted below records the ticked box.
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, page.m_nShown);
    EXPECT_EQ(L"Editor Setup", title);
    EXPECT_EQ(L"First line\r\nSecond line", licence);
    EXPECT_EQ(L"Please read the licence", caption);
    EXPECT_EQ(L"I accept it", accept);
    EXPECT_EQ(L"Next >", next);
    EXPECT_EQ(L"Cancel", cancel);
    EXPECT_TRUE(tilded.empty()) << Narrow(tilded.empty() ? L"" : tilded.front());
    EXPECT_FALSE(backVisible);
    EXPECT_FALSE(nextAtFirst);
    EXPECT_EQ(FW_BOLD, captionWeight);
    EXPECT_EQ(0u, selection);
    EXPECT_TRUE(strayNextKept);
    EXPECT_TRUE(enabledByTick);
    EXPECT_TRUE(disabledByUntick);
    EXPECT_EQ(1, page.m_bAccepted);

    // Shown again (the user came back): the box as it was, Next usable, and Back
    // shown because a language page was built.
    page.m_bHasBack = true;
    // The same object is shown again and keeps its state from the first showing. The box is
    // expected to be still ticked and Next enabled without a click.
    bool nextAgain = false;
    backVisible = false;
    result = ShowDriven(page, [&](const CGuiDriver& gui) {
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_LICENCE_TEXT));
        ASSERT_NE(nullptr, p);
        nextAgain = gui.IsControlEnabled(p, IDOK) && gui.CheckState(p, IDC_LICENCE_ACCEPT) == BST_CHECKED;
        backVisible = gui.IsControlVisible(p, IDC_BACK);
        EXPECT_TRUE(gui.Click(p, IDC_BACK));
    });
    // Back ends the page with 0, apart from Next's 1.
    EXPECT_EQ(0, result);
    EXPECT_TRUE(nextAgain);
    EXPECT_TRUE(backVisible);
}

TEST_F(PagesTest, ALongLicenceOpensAtItsTop)
{
    ASSERT_TRUE(LoadPages());
    std::string text;
    // 80 lines are more than the edit shows at once, so a view scrolled to the end would put the
    // first visible line well above 0.
    for (int line = 1; line <= 80; ++line)
        text += "Clause " + std::to_string(line) + "\r\n";
    TestSupport::WriteFileBytes(m_strLicence, ToBytes(text));
    CWatched<CDlgLicense> page(false, nullptr);
    // Start values that are not the expected 0, so a read that never happened fails.
    DWORD caret = 1;
    LRESULT firstLine = -1;
    ShowDriven(page, [&](const CGuiDriver& gui) {
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_LICENCE_TEXT));
        ASSERT_NE(nullptr, p);
        HWND edit = ::GetDlgItem(p, IDC_LICENCE_TEXT);
        // Once the focus's selection is gone, the caret and the view tell where it opens.
        Eventually([&] {
            DWORD start = 0, end = 0;
            ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            caret = start;
            return start == end;
        });
        // 0 means the top line is in view; together with caret 0 this shows the text opens at its
        // first character.
        firstLine = ::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
        gui.Click(p, IDC_LICENCE_ACCEPT);
        Eventually([&] { return gui.IsControlEnabled(p, IDOK); });
        gui.Click(p, IDOK);
    });
    EXPECT_EQ(0u, caret);
    EXPECT_EQ(0, firstLine);
}

TEST_F(PagesTest, AMissingLicenceFileIsTracedAndTheEditStaysEmpty)
{
    ASSERT_TRUE(LoadPages());
    CWatched<CDlgLicense> page(false, nullptr);
    // Starts non-empty, so an edit that was never read fails the empty check.
    std::wstring licence = L"unread";
    INT_PTR result = 0;
    // Traces are collected around the whole showing, so a line written at any point while the page
    // is up is caught.
    const std::vector<std::string> lines = TestSupport::TraceOf([&] {
        result = ShowDriven(page, [&](const CGuiDriver& gui) {
            HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_LICENCE_TEXT));
            ASSERT_NE(nullptr, p);
            licence = gui.ControlText(p, IDC_LICENCE_TEXT);
            gui.Click(p, IDC_LICENCE_ACCEPT);
            Eventually([&] { return gui.IsControlEnabled(p, IDOK); });
            gui.Click(p, IDOK);
        });
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(L"", licence);
    // The message names the full path beside the program, not just the bare name in the document.
    const std::string expected = "Setup: License file not found '" + Narrow(m_strLicence) + "'";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected)) << expected;
}

// ---- destination ----

TEST_F(PagesTest, RequiredSpaceAndProductNameComeFromThePackage)
{
    // setup is a 32-bit program: on a 64-bit system it reads the 64-bit size.
    const bool wow64 = Common::Win32::IsWow64();
    // The page's required space is checked against required64 on a 64-bit system and against
    // required32 otherwise.
    struct SCase
    {
        const char* setupFiles;
        bool withSetupFiles;
        std::wstring required32;
        std::wstring required64;
        std::wstring product;
    };
    // Sizes are in megabytes, and the expected texts use a comma as decimal mark. Empty and
    // negative sizes show 0 B. A size that is no number, or a document without SetupFiles, leaves
    // the required text and the product name empty.
    const SCase cases[] = {
        {"InstallSize=\"12.5\" InstallSize64=\"3\"", true, L"Required: 12,5 MB", L"Required: 3,0 MB", L"Editor"},
        {"InstallSize=\"3\" InstallSize64=\"12.5\"", true, L"Required: 3,0 MB", L"Required: 12,5 MB", L"Editor"},
        // 1024 bytes: above 1000, so the next unit
        {"InstallSize=\"0.0009765625\" InstallSize64=\"0.0009765625\"", true, L"Required: 1,0 KB", L"Required: 1,0 KB", L"Editor"},
        {"", true, L"Required: 0 B", L"Required: 0 B", L"Editor"},
        {"InstallSize=\"-3\" InstallSize64=\"-3\"", true, L"Required: 0 B", L"Required: 0 B", L"Editor"},
        {"InstallSize=\"lots\" InstallSize64=\"lots\"", true, L"", L"", L""},
        {"", false, L"", L"", L""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(LoadPages(c.setupFiles, c.withSetupFiles));
        // No window is made: the strings checked below are already filled at construction from the
        // loaded document.
        CDlgDestination page(L"C:\\Apps\\Editor", nullptr);
        EXPECT_EQ(wow64 ? c.required64 : c.required32, std::wstring(page.m_strRequiredSpace.GetString())) << c.setupFiles;
        EXPECT_EQ(c.product, std::wstring(page.m_strProductName.GetString())) << c.setupFiles;
        EXPECT_EQ(L"Free: %s", std::wstring(page.m_strFreeSpaceFormat.GetString()));
        // Before any window exists, GetFolderText gives the folder passed to the constructor.
        EXPECT_EQ(L"C:\\Apps\\Editor", std::wstring(page.GetFolderText().GetString()));
    }
}

TEST_F(PagesTest, SpaceCaptionsTakeOnlyOneTextArgument)
{
    struct SCase
    {
        const wchar_t* caption;
        const wchar_t* shown;
    };
    // Only a caption with at most one %s, optionally with a one- or two-digit width, plus %%
    // escapes, is formatted. A second %s, any other conversion, a three-digit width or a lone
    // trailing % keeps the caption as written. With [%8s], "5 MB" is padded to eight characters
    // with four leading spaces.
    const SCase cases[] = {
        {L"Free: %s", L"Free: 5 MB"},
        {L"%s free (100%%)", L"5 MB free (100%)"},
        {L"[%8s]", L"[    5 MB]"},
        {L"No number", L"No number"},
        {L"100%%", L"100%"},
        {L"%s and %s", L"%s and %s"},       // two arguments were never given
        {L"%d MB", L"%d MB"},
        {L"%n%s", L"%n%s"},
        {L"%S", L"%S"},
        {L"%123s", L"%123s"},
        {L"50%", L"50%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.shown), std::wstring(CDlgDestination::FormatCaption(c.caption, L"5 MB").GetString()))
            << Narrow(c.caption);
}

TEST_F(PagesTest, DestinationPageShowsTheFolderAndItsSpaceAndGivesTheTypedFolder)
{
    ASSERT_TRUE(LoadPages());
    // Not created on disk; the page takes the folder only as text.
    const std::wstring start = m_temp / L"Start";
    CWatched<CDlgDestination> page(start.c_str(), nullptr);
    // A first page is expected to hide Back.
    page.m_bFirstPage = true;

    std::wstring title, group, summary, browse, folder, required, free, freeRelative, freeNoDrive, freeTyped;
    std::vector<std::wstring> tilded;
    bool backVisible = true, nextEnabled = false;
    std::wstring expectedFree, expectedFreeAfter;
    const std::wstring typed = m_temp / L"Typed Folder";
    INT_PTR result = ShowDriven(page, [&](const CGuiDriver& gui) {
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_DEST_FOLDER));
        ASSERT_NE(nullptr, p);
        title = gui.Title(p);
        group = gui.ControlText(p, IDC_DEST_GROUP);
        summary = gui.ControlText(p, IDC_DEST_SUMMARY);
        browse = gui.ControlText(p, IDC_DEST_BROWSE);
        folder = gui.ControlText(p, IDC_DEST_FOLDER);
        required = gui.ControlText(p, IDC_DEST_REQUIRED);
        // Free space is read before and after the control, so a change in between still matches
        // one of the two.
        expectedFree = FreeText(L"C:\\");
        free = gui.ControlText(p, IDC_DEST_FREE);
        expectedFreeAfter = FreeText(L"C:\\");
        tilded = Placeholders(gui, p);
        backVisible = gui.IsControlVisible(p, IDC_BACK);
        nextEnabled = gui.IsControlEnabled(p, IDOK);

        // Every change of the text recomputes the free space.
        gui.Type(p, IDC_DEST_FOLDER, L"relative\\folder");
        Eventually([&] { return (freeRelative = gui.ControlText(p, IDC_DEST_FREE)) == L"Free: 0 B"; });
        gui.Type(p, IDC_DEST_FOLDER, L"Q:\\Nowhere");
        Eventually([&] { return (freeNoDrive = gui.ControlText(p, IDC_DEST_FREE)) == L"Free: 0 B"; });
        gui.Type(p, IDC_DEST_FOLDER, typed);
        // The typed folder does not exist either, yet its drive's free space is expected, so the
        // space is taken for the drive rather than the folder itself.
        Eventually([&] { return (freeTyped = gui.ControlText(p, IDC_DEST_FREE)) != L"Free: 0 B"; });
        EXPECT_TRUE(gui.Click(p, IDOK));
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(L"Editor Setup", title);
    EXPECT_EQ(L"Destination folder", group);
    // %NL% in the caption is expected to become a line feed, and the placeholder itself must not
    // remain.
    EXPECT_NE(std::wstring::npos, summary.find(L"Setup installs here.\n")) << Narrow(summary);
    EXPECT_NE(std::wstring::npos, summary.find(L"Browse for another.")) << Narrow(summary);
    EXPECT_EQ(std::wstring::npos, summary.find(L"%NL%")) << Narrow(summary);
    EXPECT_EQ(L"Browse...", browse);
    EXPECT_EQ(start, folder);
    EXPECT_EQ(L"Required: 12,5 MB", required);
    EXPECT_TRUE(free == expectedFree || free == expectedFreeAfter) << Narrow(free) << " / " << Narrow(expectedFree);
    EXPECT_NE(L"Free: 0 B", free);
    EXPECT_TRUE(tilded.empty()) << Narrow(tilded.empty() ? L"" : tilded.front());
    EXPECT_FALSE(backVisible);
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(L"Free: 0 B", freeRelative);
    EXPECT_EQ(L"Free: 0 B", freeNoDrive);
    EXPECT_NE(L"Free: 0 B", freeTyped);
    // After the page closes, GetFolderText gives the last text typed into the edit.
    EXPECT_EQ(typed, std::wstring(page.GetFolderText().GetString()));
}

// Wine's browser now and then cannot find a path in its tree (its items keep the
// folders' times as they were when listed, and a folder on the way may have
// changed since): the tests then cancel and open it again. The request that
// opens it on a folder is checked on its own.
const int kBrowseAttempts = 3;

// Sends BFFM_SETSELECTIONW with wParam TRUE, which marks lParam as a path string, then compares
// the tree's selected label with name. It retries for up to 2 seconds because the tree may not
// have the folder on the first request.
bool ChooseInBrowser(HWND browser, const std::wstring& path, const std::wstring& name)
{
    return Eventually(
        [&] {
            ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
            return SelectedFolderName(browser) == name;
        },
        2000);
}

// Clicks Browse on the page and selects the folder in the browser that opens;
// the browser, or null when it could not be made to select the folder.
HWND BrowseTo(const CGuiDriver& gui, HWND page, const std::wstring& path, const std::wstring& name)
{
    // After a failed attempt the browser is cancelled and its window awaited, so only one browser
    // is open when Browse is clicked again. A failed click or no browser returns null at once.
    for (int attempt = 0; attempt < kBrowseAttempts; ++attempt) {
        if (!gui.Click(page, IDC_DEST_BROWSE))
            return nullptr;
        // The browser is found as a dialog with an OK button that is owned by the page.
        HWND box = gui.WaitFor(SWindowMatch::Dialog(IDOK).OwnedBy(page));
        if (box == nullptr)
            return nullptr;
        if (ChooseInBrowser(box, path, name))
            return box;
        gui.Command(box, IDCANCEL);
        gui.WaitGone(box);
    }
    return nullptr;
}

// Records what the browser callback asks of the dialog.
struct SBrowserCalls
{
    // Each BFFM_SETSELECTIONW received, as its wParam and the path it carried.
    std::vector<std::pair<WPARAM, std::wstring>> selections;
    // The lParam of each BFFM_ENABLEOK received.
    std::vector<LPARAM> enableOk;
};

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // GWLP_USERDATA is zero until the test stores the record. Messages that arrive while the
    // window is being created are therefore passed on without being recorded.
    auto calls = reinterpret_cast<SBrowserCalls*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (calls != nullptr && message == BFFM_SETSELECTIONW)
        calls->selections.emplace_back(wParam, reinterpret_cast<const wchar_t*>(lParam));
    if (calls != nullptr && message == BFFM_ENABLEOK)
        calls->enableOk.push_back(lParam);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(PagesTest, FolderBrowserIsAskedForTheRequestAndSelectsItsFolderWhenReady)
{
    DlgPopup::BrowseRequest request;
    request.strTitle = L"Choose a folder";
    request.strPath = L"C:\\Apps";
    request.nFlags = DlgPopup::kDestinationBrowseFlags;
    // The destination flags are compared with their exact value, so any change to
    // kDestinationBrowseFlags shows up here.
    EXPECT_EQ(0x242u, request.nFlags);
    wchar_t name[MAX_PATH] = {};
    // The owner is only compared with the filled structure; no window is made for this handle.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    BROWSEINFOW info;
    DlgPopup::FillBrowseInfo(owner, info, request, name);
    EXPECT_EQ(owner, info.hwndOwner);
    ASSERT_NE(nullptr, info.pidlRoot);
    EXPECT_EQ(0, info.pidlRoot->mkid.cb); // the desktop
    EXPECT_EQ(name, info.pszDisplayName);
    EXPECT_STREQ(L"Choose a folder", info.lpszTitle);
    EXPECT_EQ(0x242u, info.ulFlags);
    EXPECT_EQ(&DlgPopup::BrowseForFolderProc, info.lpfn);
    // The shell hands this value to the callback as its last argument, which is how the calls
    // further down pass the path.
    EXPECT_STREQ(L"C:\\Apps", reinterpret_cast<const wchar_t*>(info.lParam));
    ::CoTaskMemFree(const_cast<LPITEMIDLIST>(info.pidlRoot));

    // Adding the printer flag must switch the callback to the printer procedure.
    request.nFlags |= BIF_BROWSEFORPRINTER;
    DlgPopup::FillBrowseInfo(owner, info, request, name);
    EXPECT_EQ(&DlgPopup::BrowseForPrinterProc, info.lpfn);
    ::CoTaskMemFree(const_cast<LPITEMIDLIST>(info.pidlRoot));

    // The callback selects the folder once the dialog is ready, and only then.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &RecordingProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PagesTestBrowser";
    ::RegisterClassW(&windowClass);
    // HWND_MESSAGE makes a message-only window: never shown, yet it receives the messages the
    // callback sends.
    HWND dialog = ::CreateWindowExW(0, L"PagesTestBrowser", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, dialog);
    SBrowserCalls calls;
    ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&calls));
    const CString path(L"C:\\Apps");
    // A selection change must not send a selection request.
    EXPECT_EQ(0, DlgPopup::BrowseForFolderProc(dialog, BFFM_SELCHANGED, 0, reinterpret_cast<LPARAM>(path.GetString())));
    EXPECT_TRUE(calls.selections.empty());
    // Once the dialog is initialised with a path, exactly one request is expected, for that path.
    EXPECT_EQ(0, DlgPopup::BrowseForFolderProc(dialog, BFFM_INITIALIZED, 0, reinterpret_cast<LPARAM>(path.GetString())));
    ASSERT_EQ(1u, calls.selections.size());
    EXPECT_EQ(static_cast<WPARAM>(TRUE), calls.selections[0].first); // a path, not an item list
    EXPECT_EQ(L"C:\\Apps", calls.selections[0].second);
    // With no data, initialisation sends nothing, so the count stays at 1.
    EXPECT_EQ(0, DlgPopup::BrowseForFolderProc(dialog, BFFM_INITIALIZED, 0, 0)); // no folder asked for
    EXPECT_EQ(1u, calls.selections.size());
    // Printer mode: a selection that is no printer disables OK.
    EXPECT_EQ(0, DlgPopup::BrowseForPrinterProc(dialog, BFFM_SELCHANGED, 0, 0));
    // The printer callback is expected to send exactly one BFFM_ENABLEOK, with FALSE.
    EXPECT_EQ((std::vector<LPARAM>{FALSE}), calls.enableOk);
    ::DestroyWindow(dialog);
}

TEST_F(PagesTest, FolderBrowserGivesTheChosenFolderOrNothing)
{
    const std::wstring start = m_temp / L"Start";
    const std::wstring chosen = m_temp / L"Chosen";
    ASSERT_TRUE(::CreateDirectoryW(start.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(chosen.c_str(), nullptr));
    // The owner is a plain STATIC window that is never shown; it only gives the browser an owner
    // to search by.
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);

    struct SCase
    {
        const char* what;
        int button;
        bool chosen;
        std::wstring path;
    };
    const SCase cases[] = {
        {"OK", IDOK, true, chosen},
        {"cancel", IDCANCEL, false, start},
    };
    for (const auto& c : cases) {
        DlgPopup::BrowseRequest request;
        request.strTitle = L"Choose a folder";
        request.strPath = start.c_str();
        request.nFlags = DlgPopup::kDestinationBrowseFlags;
        bool result = false;
        bool selected = false;
        // Up to kBrowseAttempts tries. A try that could not select the folder was cancelled, so it
        // must return false and leave strPath at the start folder.
        for (int attempt = 0; attempt < kBrowseAttempts && !selected; ++attempt) {
            // A fresh thread for each try, since BrowseForFolder blocks this thread until the
            // browser closes.
            std::thread driver([&] {
                CGuiDriver gui;
                HWND box = gui.WaitFor(SWindowMatch::Dialog(IDOK).OwnedBy(owner));
                if (box == nullptr)
                    return;
                selected = ChooseInBrowser(box, chosen, L"Chosen");
                // Only a browser with the folder selected is ended with the case's button;
                // otherwise it is cancelled and tried again.
                gui.Command(box, selected ? c.button : IDCANCEL);
            });
            result = DlgPopup::BrowseForFolder(request, owner);
            driver.join();
            if (!selected) {
                EXPECT_FALSE(result) << c.what; // cancelled: nothing chosen
                EXPECT_EQ(start, std::wstring(request.strPath.GetString())) << c.what;
            }
        }
        // OK must report a choice and write the chosen folder into strPath. Cancel reports none
        // and leaves the start folder.
        EXPECT_TRUE(selected) << c.what;
        EXPECT_EQ(c.chosen, result) << c.what;
        EXPECT_EQ(c.path, std::wstring(request.strPath.GetString())) << c.what;
    }
    ::DestroyWindow(owner);
}

TEST_F(PagesTest, BrowseAppendsTheProductNameAndCancelKeepsTheFolder)
{
    ASSERT_TRUE(LoadPages());
    const std::wstring start = m_temp / L"Start";
    const std::wstring apps = m_temp / L"Apps";
    ASSERT_TRUE(::CreateDirectoryW(start.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(apps.c_str(), nullptr));
    CWatched<CDlgDestination> page(start.c_str(), nullptr);

    std::wstring browseTitle, afterBrowse, afterCancel, freeAfterBrowse, freeExpected, freeExpectedAfter;
    INT_PTR result = ShowDriven(page, [&](const CGuiDriver& gui) {
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_DEST_FOLDER));
        ASSERT_NE(nullptr, p);
        // The space text is blanked here: browsing must fill it again.
        ::SetWindowTextW(::GetDlgItem(p, IDC_DEST_FREE), L"");
        HWND box = BrowseTo(gui, p, apps, L"Apps");
        ASSERT_NE(nullptr, box);
        // The browser's title is searched for among the texts of its child windows.
        for (const auto& window : gui.Windows()) {
            if (window.handle == box)
                for (const auto& text : window.childTexts)
                    if (text == L"Choose a folder")
                        browseTitle = text;
        }
        gui.Command(box, IDOK);
        EXPECT_TRUE(gui.WaitGone(box));
        // Waits until the edit no longer holds the start folder, that is, until the page has
        // applied the browser's result.
        Eventually([&] { return (afterBrowse = gui.ControlText(p, IDC_DEST_FOLDER)) != start; });
        freeExpected = FreeText(L"C:\\");
        freeAfterBrowse = gui.ControlText(p, IDC_DEST_FREE);
        freeExpectedAfter = FreeText(L"C:\\");

        // The second browse selects the start folder and is then cancelled. The edit must keep the
        // folder from the first browse.
        box = BrowseTo(gui, p, start, L"Start");
        ASSERT_NE(nullptr, box);
        gui.Command(box, IDCANCEL);
        EXPECT_TRUE(gui.WaitGone(box));
        ::Sleep(100);
        afterCancel = gui.ControlText(p, IDC_DEST_FOLDER);
        EXPECT_TRUE(gui.Click(p, IDOK));
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(L"Choose a folder", browseTitle);
    // Browsing to Apps gives Apps with the document's product name appended.
    EXPECT_EQ(apps + L"\\Editor", afterBrowse);
    EXPECT_EQ(apps + L"\\Editor", afterCancel);
    EXPECT_TRUE(freeAfterBrowse == freeExpected || freeAfterBrowse == freeExpectedAfter) << Narrow(freeAfterBrowse);
    EXPECT_NE(L"Free: 0 B", freeAfterBrowse);
    EXPECT_EQ(apps + L"\\Editor", std::wstring(page.GetFolderText().GetString()));
}

// ---- with the engine ----

TEST_F(PagesTest, InitDialogsBuildsTheLicenceThenTheDestinationOnTheTargetFolder)
{
    ASSERT_TRUE(LoadPages());
    // The loaded document is expected to make exactly two pages: the licence page first, then the
    // destination page on the document's TargetDir value.
    ASSERT_TRUE(Manager().InitDialogs());
    ASSERT_EQ(2u, Manager().m_Dialogs.size());
    auto licence = std::dynamic_pointer_cast<CDlgLicense>(Manager().m_Dialogs.front());
    auto destination = std::dynamic_pointer_cast<CDlgDestination>(Manager().m_Dialogs.back());
    ASSERT_NE(nullptr, licence);
    ASSERT_NE(nullptr, destination);
    EXPECT_FALSE(licence->m_bHasBack); // no language page yet
    EXPECT_TRUE(licence->m_bFirstPage);
    EXPECT_FALSE(destination->m_bFirstPage);
    EXPECT_EQ(L"C:\\Apps\\Editor", std::wstring(destination->GetFolderText().GetString()));
    EXPECT_EQ(L"Editor", std::wstring(destination->m_strProductName.GetString()));
}

TEST_F(PagesTest, ARefusedFolderShowsTheDestinationAgainUntilOneIsAccepted)
{
    // Only the 32-bit size is given, and the seam below reports the largest 64-bit free space.
    // Lack of space therefore cannot be what refuses C:\, yet the refusal text is still expected.
    ASSERT_TRUE(LoadPages("InstallSize=\"1\""));
    Manager().m_Seams.freeSpace = [](const wchar_t*) { return ~0ull; };
    auto page = std::make_shared<CWatched<CDlgDestination>>(L"C:\\Apps\\Editor", nullptr);
    // The only page, so RunPages shows the destination page alone.
    Manager().AddDialog(page);
    ASSERT_EQ(1u, Manager().m_Dialogs.size());

    const std::wstring accepted = m_temp / L"Accepted";
    std::wstring refusal, typedAgain;
    std::thread driver([&] {
        CGuiDriver gui;
        HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_DEST_FOLDER));
        if (p == nullptr)
            return;
        // The page is expected to close on Next, with the engine's message box appearing
        // afterwards.
        gui.Type(p, IDC_DEST_FOLDER, L"C:\\");
        gui.Click(p, IDOK);
        // The page has the message box's text id on its separator line: wait for it to go.
        gui.WaitGone(p);
        HWND box = gui.WaitForMessageBox();
        if (box == nullptr)
            return;
        refusal = gui.MessageBoxText(box);
        gui.Click(box, IDOK);
        gui.WaitGone(box);
        // The page again, with the refused text still in it.
        p = gui.WaitFor(SWindowMatch::Dialog(IDC_DEST_FOLDER));
        if (p == nullptr)
            return;
        typedAgain = gui.ControlText(p, IDC_DEST_FOLDER);
        gui.Type(p, IDC_DEST_FOLDER, accepted);
        gui.Click(p, IDOK);
    });
    // Runs the pages on this thread until the driver's accepted folder ends the run.
    Manager().RunPages();
    driver.join();
    EXPECT_EQ(L"Choose another folder.", refusal);
    EXPECT_EQ(L"C:\\", typedAgain);
    // Shown once for the refused folder and once more for the accepted one.
    EXPECT_EQ(2, page->m_nShown);
    CString target(L"%TargetDir%");
    // Expanding %TargetDir% gives the folder accepted on the second showing, not the document's
    // default value.
    GetPathVariables().Expand(target);
    EXPECT_EQ(accepted, std::wstring(target.GetString()));
}

} // namespace

namespace {

TEST_F(PagesTest, TheAcceptedFolderIsDefinedAsTheFolderTheChecksSaw)
{
    ASSERT_TRUE(LoadPages("InstallSize=\"1\" InstallSize64=\"1\""));
    Manager().m_Seams.freeSpace = [](const wchar_t*) { return ~0ull; };
    struct SCase
    {
        std::wstring typed;
        std::wstring defined;
    };
    // A typed path holding ".." is expected to be defined in its normalised form. Sub is never
    // created, so the dot segments are resolved as text, not on disk.
    const SCase cases[] = {
        {m_temp / L"Plain", m_temp / L"Plain"},
        {m_temp / L"Sub\\..\\Dotted", m_temp / L"Dotted"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so every run shows just one fresh page.
        Manager().m_Dialogs.clear();
        // A fresh page per case, so no state from the previous run carries over.
        Manager().AddDialog(std::make_shared<CWatched<CDlgDestination>>(L"C:\\Apps\\Editor", nullptr));
        std::thread driver([&] {
            CGuiDriver gui;
            HWND p = gui.WaitFor(SWindowMatch::Dialog(IDC_DEST_FOLDER));
            if (p == nullptr)
                return;
            gui.Type(p, IDC_DEST_FOLDER, c.typed);
            gui.Click(p, IDOK);
        });
        Manager().RunPages();
        driver.join();
        CString target(L"%TargetDir%");
        GetPathVariables().Expand(target);
        EXPECT_EQ(c.defined, std::wstring(target.GetString())) << Narrow(c.typed);
    }
}

} // namespace
