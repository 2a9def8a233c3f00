// The lock check: the package's program files, the locked-module test, and the
// applications-to-close page driven for real from a thread of its own.
#include "tests/setup/EngineFixture.h"

#include "setup/engine/InstallAbort.h"
#include "setup/engine/LockCheck.h"
#include "setup/wizard/DlgLockCheck.h"
#include "common/win32/NewerApi.h"
#include "tests/support/GuiDriver.h"
#include "tests/support/LockerProcess.h"

#include "resource.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using TestSupport::CGuiDriver;
using TestSupport::CLockerProcess;
using TestSupport::SWindowMatch;
using TestSupport::TraceOf;

namespace {

// Texts for the lock page, the cancel button and the cancel question. The page test expects a
// heading list of exactly "Application" and "File", so the XML comment between the two column
// entries adds no column. It also expects the %NL% in the close-app text to show as a line break.
const char kLocalize[] =
    "<Localize Caption=\"Lock Setup\">"
    "<Common><Cancel Caption=\"Stop\"/></Common>"
    "<DlgLockCheck><btnRetry Caption=\"Try again\"/><btnIgnore Caption=\"Go on\"/>"
    "<stcCloseApp Caption=\"Close these programs.%NL%Then press Try again.\"/>"
    "<Columns><Name Caption=\"Application\" Width=\"150\"/><!-- between --><File Caption=\"File\"/></Columns>"
    "</DlgLockCheck>"
    "<Messages><CancelInstall Caption=\"Stop setup?\"/></Messages>"
    "</Localize>";

// Turns a wide path into narrow XML attribute text by cutting each character to its low byte and
// escaping only '&'. Paths must therefore be plain ASCII with no quotes or angle brackets. The
// same text is also used to match paths in trace lines.
std::string Escape(const std::wstring& text)
{
    std::string out;
    // For example, L"C:\\A&B\\x.exe" gives "C:\\A&amp;B\\x.exe".
    for (wchar_t c : text) {
        if (c == L'&')
            out += "&amp;";
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The helper program that the lockers copy and run; it sits in the folder of the test module.
std::wstring ChildProgram()
{
    return TestSupport::ModuleFolder() + L"childprog.exe";
}

// Everything before the last backslash, so L"C:\\A\\b.exe" gives L"C:\\A". With no backslash,
// find_last_of gives npos and the whole string comes back.
std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

// Everything after the last backslash, so L"C:\\A\\b.exe" gives L"b.exe". With no backslash, npos
// + 1 wraps to 0 and the whole string comes back.
std::wstring FileOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Counts lines, not occurrences, so a line that holds the text twice still counts once.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    size_t count = 0;
    for (const auto& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Ends the process with exit code 1 and reports success only once it has really ended. It returns
// false when the process cannot be opened, whether it is already gone or access is refused.
bool EndProcess(DWORD id)
{
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return false;
    // TerminateProcess only starts the end, so the wait of up to 10 s is what makes a true result
    // mean the process is gone.
    const bool ended = ::TerminateProcess(process, 1) && ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

// A process that cannot be opened counts as not running.
bool IsRunning(DWORD id)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return false;
    // A zero wait that times out means the handle is not signalled, so the process is still alive.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

// True when the process is gone, or goes within the time.
bool HasEnded(DWORD id, DWORD timeoutMs)
{
    // Opening needs only SYNCHRONIZE, the least that a wait on the handle requires.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    // Failing to open counts as ended, so a process this test may not open also reads as ended.
    if (process == nullptr)
        return true;
    const bool ended = ::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

// The rows of the page's list: column 0 and column 1 joined by "|". Sent from the
// driver's thread, so it waits until the page's thread is free again.
std::vector<std::wstring> ListRows(HWND page)
{
    std::vector<std::wstring> rows;
    HWND list = ::GetDlgItem(page, IDC_LOCK_LIST);
    DWORD_PTR count = 0;
    // The timed send blocks until the page's thread handles the message, for up to 60 s. On a
    // timeout, or when the list is missing, no rows come back.
    if (list == nullptr || !::SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 60000, &count))
        return rows;
    // A list with no items gives an empty vector.
    for (int i = 0; i < static_cast<int>(count); ++i) {
        std::wstring row;
        // Column 0 is the application and column 1 the file, so a row looks like
        // L"C:\\x\\a.exe|a.exe".
        for (int column = 0; column < 2; ++column) {
            // The buffer is zeroed on each pass, so a failed read adds an empty cell instead of
            // the previous cell's text.
            wchar_t buffer[520] = {};
            LVITEMW item = {};
            item.iSubItem = column;
            item.pszText = buffer;
            item.cchTextMax = 520;
            ::SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            // Only the second column is prefixed with '|', so each row holds exactly one
            // separator.
            row += (column == 0 ? L"" : L"|") + std::wstring(buffer);
        }
        rows.push_back(row);
    }
    return rows;
}

// Reads the heading text of each column of the page's list, in order.
std::vector<std::wstring> ColumnHeadings(HWND page)
{
    std::vector<std::wstring> headings;
    HWND list = ::GetDlgItem(page, IDC_LOCK_LIST);
    // The list view has no message that counts its columns, so the count is taken from its header
    // control.
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int count = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    // Each heading is cut at 259 characters and a terminator.
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[260] = {};
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT;
        column.pszText = buffer;
        column.cchTextMax = 260;
        ::SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        headings.push_back(buffer);
    }
    return headings;
}

// Runs 'act' on a thread of its own once the lock page shows; a page still open
// long after is ended with 77, so that a page that will not close fails the test.
class CLockPageDriver
{
public:
    // The driver must be built before the page's DoModal starts, because the thread must already
    // be looking when the page appears.
    explicit CLockPageDriver(std::function<void(const CGuiDriver&, HWND)> act)
    {
        // The callback is copied into the lambda. The object itself must outlive the thread, which
        // the join in the destructor ensures.
        m_thread = std::thread([this, act] {
            // The finder may first wait for lockscout's pipe.
            CGuiDriver driver(::GetCurrentProcessId(), 40000);
            // Returns null when no window with the lock list appears before the driver's 40 s
            // timeout. In that case Found() reports false and act never runs.
            HWND page = driver.WaitFor(SWindowMatch::Dialog(IDC_LOCK_LIST));
            // With no page there is nothing to act on or to close.
            if (page == nullptr)
                return;
            // It is read only after a join, so the write is seen without further synchronisation.
            m_bFound = true;
            act(driver, page);
            // act may have changed the timeout, so the wait for the page to close gets a fresh 40
            // s.
            driver.SetTimeout(40000);
            // The page is still open after the wait.
            if (!driver.WaitGone(page)) {
                // Message boxes owned by the page are answered "No" first, because a box still
                // open would block the page from ending. The loop repeats until no such box
                // remains.
                while (HWND box = driver.Find(SWindowMatch::Dialog(TestSupport::kMessageBoxTextId).OwnedBy(page)))
                    ::EndDialog(box, IDNO);
                ::EndDialog(page, 77);
            }
        });
    }
    ~CLockPageDriver() { Join(); }
    // Blocks until the thread has finished, so callers learn whether the page ever showed only
    // once it is closed.
    bool Found()
    {
        Join();
        return m_bFound;
    }

private:
    // Safe to call twice: the thread is joined once and is no longer joinable afterwards.
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Set only on the driver's thread, once the page is found.
    bool m_bFound = false;
    std::thread m_thread;
};

// Fixture helpers that read the executables a loaded package would install, and load documents
// whose BusyCheck lists given files.
class LockCheckTest : public TestSupport::CEngineTest
{
protected:
    // The WatchSet is copied into a std::set so the tests compare contents without regard to
    // order.
    std::set<std::wstring> Executables(bool fullPathsOnly)
    {
        Common::Win32::WatchSet files;
        GetPackageExecutables(Manager(), files, fullPathsOnly);
        return std::set<std::wstring>(files.begin(), files.end());
    }

    // A package whose BusyCheck watches the given paths, with the page's texts.
    bool LoadWatching(const std::vector<std::wstring>& paths, const std::string& more = "")
    {
        // Each path becomes a File entry; an empty list gives an empty BusyCheck.
        std::string busy = "<BusyCheck>";
        for (const auto& path : paths)
            busy += "<File FileName=\"" + Escape(path) + "\"/>";
        busy += "</BusyCheck>";
        // The empty SetupFiles element is needed, because the missing-SetupFiles test shows that
        // without it the collection stops before BusyCheck. The extra text lands before the
        // script, for example a SilentKill list.
        return LoadDocument("<Interface><SetupFiles/>" + busy + kLocalize + more +
                            "<Script><LockCheck/></Script></Interface>");
    }
};

TEST_F(LockCheckTest, PackageExecutablesComeFromFileGroupsFoldersAndBusyCheck)
{
    // The package mixes a folder group, single files with target names, bitness flags, skips,
    // short names, non-executables and a BusyCheck entry. Files outside the group's source folder,
    // like other\\c.exe, are in it too.
    ASSERT_TRUE(LoadPackage({{L"setup.xml", TestSupport::ToBytes(
                                  "<Interface><SetupFiles>"
                                  "<Group SrcPath=\"bin\" DestPath=\"C:\\App\"/>"
                                  "<Group DestPath=\"C:\\Dest\">"
                                  "<File FileName=\"x\\One.exe\"/>"
                                  "<File FileName=\"y\\other\" TargetFileName=\"ONE.EXE\"/>"
                                  "<File FileName=\"a\" TargetFileName=\"lib.DLL\"/>"
                                  "<File FileName=\"b\" TargetFileName=\"x64true.dll\" x64=\"true\"/>"
                                  "<File FileName=\"c\" TargetFileName=\"x64false.dll\" x64=\"false\"/>"
                                  "<File FileName=\"d\" TargetFileName=\"skip.exe\" Skip=\"true\"/>"
                                  "<File FileName=\"e\" TargetFileName=\"short.exe\" short=\"true\"/>"
                                  "<File FileName=\"f\" TargetFileName=\"data.txt\"/>"
                                  "</Group></SetupFiles>"
                                  "<BusyCheck><Busy FileName=\"C:\\Busy\\data.bin\"/></BusyCheck>"
                                  "</Interface>")},
                             {L"bin\\a.exe", {'1'}},
                             {L"bin\\sub\\b.Dll", {'2'}},
                             {L"bin\\readme.txt", {'3'}},
                             {L"other\\c.exe", {'4'}}}));
    // Which of the two bitness-flagged files counts depends on the OS the test runs on.
    const bool is64 = Manager().m_bIs64BitOS;
    const std::wstring wrongBitness = is64 ? L"C:\\Dest\\x64false.dll" : L"C:\\Dest\\x64true.dll";
    const std::wstring rightBitness = is64 ? L"C:\\Dest\\x64true.dll" : L"C:\\Dest\\x64false.dll";
    // The expected set holds only .exe and .dll files, in any letter case, plus the BusyCheck
    // entry, which is kept whatever its extension. x\\One.exe and the file targeted as ONE.EXE
    // give a single entry, with the first spelling.
    const std::set<std::wstring> common = {L"C:\\App\\a.exe", L"C:\\App\\sub\\b.Dll", L"C:\\Dest\\One.exe",
                                           L"C:\\Dest\\lib.DLL", rightBitness, L"C:\\Busy\\data.bin"};

    struct SCase
    {
        bool fullPathsOnly;
        std::wstring shortEntry;
    };
    // A short file is listed by bare name, unless only full paths are asked for; then it gets its
    // destination folder.
    for (const SCase& c : {SCase{false, L"short.exe"}, SCase{true, L"C:\\Dest\\short.exe"}}) {
        std::set<std::wstring> expected = common;
        expected.insert(c.shortEntry);
        const std::set<std::wstring> found = Executables(c.fullPathsOnly);
        EXPECT_EQ(expected, found) << "full paths only: " << c.fullPathsOnly;
        // The set equality above already covers this; it states the bitness rule on its own.
        EXPECT_EQ(0u, found.count(wrongBitness));
    }
}

TEST_F(LockCheckTest, TrailingBackslashOfDestPathGivesTheSamePaths)
{
    // The file names keep the letter case of the source files, so "b.dll" is lower case here.
    const std::set<std::wstring> expected = {L"C:\\App\\a.exe", L"C:\\App\\sub\\b.dll", L"C:\\Dest\\One.exe"};
    for (const char* slash : {"", "\\"}) {
        SCOPED_TRACE(std::string("DestPath ending: '") + slash + "'");
        ASSERT_TRUE(LoadPackage({{L"setup.xml", TestSupport::ToBytes(
                                      "<Interface><SetupFiles>"
                                      "<Group SrcPath=\"bin\" DestPath=\"C:\\App" + std::string(slash) + "\"/>"
                                      "<Group DestPath=\"C:\\Dest" + std::string(slash) + "\">"
                                      "<File FileName=\"x\\One.exe\"/>"
                                      "</Group></SetupFiles></Interface>")},
                                 {L"bin\\a.exe", {'1'}},
                                 {L"bin\\sub\\b.dll", {'2'}}}));
        // The ending of DestPath must give neither a doubled nor a missing separator, with or
        // without full paths only.
        for (bool fullPathsOnly : {false, true})
            EXPECT_EQ(expected, Executables(fullPathsOnly)) << "full paths only: " << fullPathsOnly;
    }
}

TEST_F(LockCheckTest, MissingSetupFilesIsTracedAndStopsTheCollection)
{
    // The document has a BusyCheck but no SetupFiles.
    ASSERT_TRUE(LoadDocument("<Interface><BusyCheck><Busy FileName=\"C:\\Busy\\data.bin\"/></BusyCheck></Interface>"));
    std::set<std::wstring> found;
    const auto lines = TraceOf([&] { found = Executables(false); });
    EXPECT_TRUE(found.empty());
    // Even the BusyCheck entry is not collected, and the error is traced exactly once.
    EXPECT_EQ(1u, CountContaining(lines, "GetPackageExecutables: Unexpected error"));
}

TEST_F(LockCheckTest, HasLockedModulesOnlyForAFileHeldOpen)
{
    // The locker runs a copy of the helper program under the given name; its ready state and
    // failure text are checked before use.
    CLockerProcess locker(ChildProgram(), L"LockCheckHolder.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    // The file the locker is expected to hold open, in the folder of its copy.
    const std::wstring held = FolderOf(locker.Path()) + L"\\held.dat";
    TestSupport::CTempFolder folder;
    const std::wstring free = folder / L"free.dat";
    TestSupport::WriteFileBytes(free, TestSupport::Bytes{'y'});
    // A file nobody has open, one that does not exist and a folder are no locks.
    ASSERT_TRUE(LoadWatching({free, folder / L"missing.exe", folder.Path()}));
    // None of these counts as locked, so the check is false.
    EXPECT_FALSE(Manager().HasLockedModules());

    // The free file comes first, so the trace line must name the held one as the first locked
    // module.
    ASSERT_TRUE(LoadWatching({free, held}));
    bool locked = false;
    const auto lines = TraceOf([&] { locked = Manager().HasLockedModules(); });
    EXPECT_TRUE(locked);
    EXPECT_EQ(1u, CountContaining(lines, "First locked module: '" + Escape(held) + "'"));
    EXPECT_EQ(1u, CountContaining(lines, "Some of modules are locked further operations with them will be in delay-mode"));

    // Once the holder has ended, the same document reports no lock.
    ASSERT_TRUE(EndProcess(locker.Id()));
    EXPECT_FALSE(Manager().HasLockedModules());
}

TEST_F(LockCheckTest, QuietRunFindsTheProgramButShowsNothingAndGoesOn)
{
    CLockerProcess locker(ChildProgram(), L"LockCheckQuiet.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    ASSERT_TRUE(LoadWatching({locker.Path()}));
    // Quiet mode is set directly on the global command line before the script runs.
    g_CmdLine.m_bQuiet = true;
    CGuiDriver driver;
    const auto lines = TraceOf([&] { Manager().RunScriptAt(L"//Interface/Script"); });
    // The script's LockCheck step runs once.
    EXPECT_EQ(1u, CountContaining(lines, "CInstallManager::LockCheck"));
    EXPECT_EQ(1u, CountContaining(lines, "Need to close 1 applications"));
    // A page would have been a dialog with the lock list; none is found.
    EXPECT_EQ(nullptr, driver.Find(SWindowMatch::Dialog(IDC_LOCK_LIST)));
    // The locker still runs, so quiet mode lists the program but does not end it.
    EXPECT_TRUE(IsRunning(locker.Id())) << "nothing is closed in quiet mode";
}

TEST_F(LockCheckTest, HeldProgramIsListedAndRetryEndsThePageOnceItIsGone)
{
    CLockerProcess locker(ChildProgram(), L"LockCheckListed.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    ASSERT_TRUE(LoadWatching({locker.Path()}));

    Common::Win32::WatchSet files;
    files.insert(locker.Path());
    // The page is built directly on the watched set with no silent-kill entries, then run modally
    // on this thread while the driver thread works it.
    DlgPopup::CDlgLockCheck page(&files, DlgPopup::SilentKillMap(), nullptr);
    EXPECT_EQ(DlgPopup::PageLockCheck, page.GetPageType());

    std::vector<std::wstring> first, afterRetry, columns;
    std::wstring text, retry, ignore, cancel;
    bool openAfterRetry = false, ended = false;
    INT_PTR result = -1;
    // Everything the driver thread reads is stored in locals and checked after DoModal returns,
    // once the thread has been joined.
    const auto lines = TraceOf([&] {
        CLockPageDriver driver([&](const CGuiDriver& d, HWND p) {
            first = ListRows(p);
            columns = ColumnHeadings(p);
            text = d.ControlText(p, IDC_LOCK_TEXT);
            retry = d.ControlText(p, IDC_LOCK_RETRY);
            ignore = d.ControlText(p, IDC_LOCK_IGNORE);
            cancel = d.ControlText(p, IDCANCEL);
            // The locker must still run when this retry looks again.
            EXPECT_TRUE(d.ClickAndWait(p, IDC_LOCK_RETRY));
            // The locker still runs, so the retry finds the same single row and the page stays
            // open.
            afterRetry = ListRows(p);
            openAfterRetry = ::IsWindow(p) != FALSE;
            ended = EndProcess(locker.Id());
            // A plain click: the locker has ended, so this retry finds nothing and closes the page
            // with Next.
            d.Click(p, IDC_LOCK_RETRY);
        });
        // Runs the page's message loop on this thread; the driver's clicks are handled here.
        result = page.DoModal();
        EXPECT_TRUE(driver.Found());
    });
    // Next is the result of a retry that finds nothing left to close.
    EXPECT_EQ(DlgPopup::PageResultNext, result);
    ASSERT_EQ(1u, first.size());
    // No window and no version text: the row shows the full path.
    EXPECT_EQ(locker.Path() + L"|" + FileOf(locker.Path()), first[0]);
    // A retry that still finds the program rebuilds the same list.
    EXPECT_EQ(first, afterRetry);
    EXPECT_EQ((std::vector<std::wstring>{L"Application", L"File"}), columns);
    EXPECT_TRUE(openAfterRetry);
    EXPECT_TRUE(ended);
    EXPECT_EQ(L"Close these programs.\nThen press Try again.", text);
    EXPECT_EQ(L"Try again", retry);
    EXPECT_EQ(L"Go on", ignore);
    EXPECT_EQ(L"Stop", cancel);
    // Counted once for the single page, even though it checked three times.
    EXPECT_EQ(1u, CountContaining(lines, "Need to close 1 applications"));
    // The list is traced on opening and on the first retry. The last retry finds nothing, so there
    // are two listings, not three.
    EXPECT_EQ(2u, CountContaining(lines, "There are 1 applications that must be closed before installations continues:"));
    EXPECT_EQ(2u, CountContaining(lines, "1: Caption: '', path: '" + Escape(locker.Path()) + "'"));
}

TEST_F(LockCheckTest, SilentKillProgramsAreClosedWithoutThePageUnlessIgnored)
{
    // Only a silent-kill program: never shown, closed.
    {
        CLockerProcess silent(ChildProgram(), L"LockCheckSilent.exe");
        ASSERT_TRUE(silent.IsReady()) << silent.Failure();
        // The map key differs in letter case from the running file's name, so silent-kill names
        // match without regard to case.
        ASSERT_TRUE(LoadWatching({silent.Path()}, "<SilentKill><A Name=\"lockchecksilent.EXE\"/></SilentKill>"));
        CGuiDriver driver;
        const auto lines = TraceOf([&] { EXPECT_TRUE(Manager().LockCheck()); });
        EXPECT_FALSE(IsRunning(silent.Id()));
        // Nothing is left to show, so the page-related trace never appears.
        EXPECT_EQ(0u, CountContaining(lines, "Need to close"));
        EXPECT_EQ(1u, CountContaining(lines, "Terminate process: '" + Escape(silent.Path()) + "', successful"));
    }
    // With a listed program beside it, Ignore closes nothing.
    CLockerProcess silent(ChildProgram(), L"LockCheckSilent2.exe");
    CLockerProcess listed(ChildProgram(), L"LockCheckShown.exe");
    ASSERT_TRUE(silent.IsReady()) << silent.Failure();
    ASSERT_TRUE(listed.IsReady()) << listed.Failure();
    // The silent program is watched by bare file name and the listed one by full path.
    Common::Win32::WatchSet files;
    files.insert(FileOf(silent.Path()));
    files.insert(listed.Path());
    DlgPopup::SilentKillMap map;
    // An empty value means no service to stop first.
    map[FileOf(silent.Path())] = L"";
    ASSERT_TRUE(LoadWatching({}));
    // Built after LoadWatching, so the page uses the just-loaded texts.
    DlgPopup::CDlgLockCheck page(&files, map, nullptr);
    std::vector<std::wstring> rows;
    CLockPageDriver driver([&](const CGuiDriver& d, HWND p) {
        rows = ListRows(p);
        d.Click(p, IDC_LOCK_IGNORE);
    });
    // Ignore also gives Next, with nothing closed.
    EXPECT_EQ(DlgPopup::PageResultNext, page.DoModal());
    ASSERT_TRUE(driver.Found());
    ASSERT_EQ(1u, rows.size());
    // Only the listed program shows, so the silent one is kept off the list; column 1 is its file
    // name.
    EXPECT_EQ(FileOf(listed.Path()), rows[0].substr(rows[0].find(L'|') + 1));
    EXPECT_TRUE(IsRunning(silent.Id()));
    EXPECT_TRUE(IsRunning(listed.Id()));
}

// The list may come from another process, and an identifier may have passed to
// another program since: only a process that still runs the listed executable ends.
TEST_F(LockCheckTest, SilentKillEndsOnlyAProcessStillRunningTheListedProgram)
{
    ASSERT_TRUE(LoadWatching({}));
    // On Windows XP the process is opened with the full query right and its image
    // read through the process-status functions (the 64-bit one's by its device path).
    for (const bool xp : {false, true}) {
        SCOPED_TRACE(xp ? "as on Windows XP" : "with the system's functions");
        // While this is set, the code takes its XP path. It is cleared again at the end of each
        // pass.
        Common::Win32::HideNewerFunctions(xp);
        // A 64-bit program is what lockscout reports; a 32-bit one what the local scan does.
        CLockerProcess running32(ChildProgram(), L"LockCheckRunning.exe");
        // The 64-bit copy comes from the companion folder.
        CLockerProcess running64(std::wstring(COMPANION_BIN_DIR_W) + L"\\childprog.exe", L"LockCheckRunning64.exe");
        ASSERT_TRUE(running32.IsReady()) << running32.Failure();
        ASSERT_TRUE(running64.IsReady()) << running64.Failure();
        TestSupport::CTempFolder elsewhere;
        // Each locker's cases end with the one that ends it.
        const struct
        {
            const char* what;
            const CLockerProcess* process;
            std::wstring listedPath;
            bool ends;
        } cases[] = {
            {"another program now has the identifier", &running32, FolderOf(running32.Path()) + L"\\LockCheckGone.exe",
             false},
            {"the same name in another folder", &running32, elsewhere / FileOf(running32.Path()), false},
            {"the listed program in other letter case", &running32, FolderOf(running32.Path()) + L"\\LOCKCHECKRUNNING.EXE",
             true},
            {"a 64-bit program under another name", &running64, FolderOf(running64.Path()) + L"\\LockCheckGone64.exe",
             false},
            {"the listed 64-bit program", &running64, running64.Path(), true},
        };
        for (const auto& item : cases) {
            SCOPED_TRACE(item.what);
            Common::Win32::WatchSet files;
            DlgPopup::SilentKillMap map;
            // The map key is the listed name, so every case is a silent-kill entry. The test is
            // whether the pid's real image matches the listed path.
            map[FileOf(item.listedPath)] = L"";
            DlgPopup::CDlgLockCheck page(&files, map, nullptr);
            Common::Win32::ProcInfo listed;
            listed.strPath = item.listedPath;
            // The listed pid is the locker's real one, even where the listed path names another
            // file.
            listed.dwPid = item.process->Id();
            // The page's process list is filled directly, and index 0 is marked silent, so
            // KillSilent acts on exactly this one entry.
            page.m_ProcessInfo.push_back(listed);
            page.m_SilentIndexes = {0};
            const auto lines = TraceOf([&] { page.KillSilent(); });
            // TerminateProcess returns before the process is gone.
            EXPECT_EQ(item.ends, HasEnded(item.process->Id(), item.ends ? 10000 : 0));
            // Text traced when the pid's image no longer matches the listed path; exactly one of
            // this line and the "successful" line must appear.
            const std::string kept = "Process " + std::to_string(item.process->Id()) + " is no longer '" +
                                     Escape(item.listedPath) + "': left running";
            EXPECT_EQ(item.ends ? 0u : 1u, CountContaining(lines, kept));
            EXPECT_EQ(item.ends ? 1u : 0u, CountContaining(lines, "Terminate process: '" + Escape(item.listedPath) +
                                                                      "', successful"));
        }
        // Restores the system functions so the next pass, and later tests, use them.
        Common::Win32::HideNewerFunctions(false);
    }
}

// A silent-kill program with a service: the service is stopped first, and a
// program that still holds its file afterwards is ended all the same.
TEST_F(LockCheckTest, SilentKillStopsTheServiceAndEndsAProgramThatOutlivesIt)
{
    ASSERT_TRUE(LoadWatching({}));
    // The three ways the stubbed service stop can behave.
    enum EStop { AlreadyStopped, StopEndsTheProgram, DoesNotStop };
    const struct
    {
        const char* what;
        EStop stop;
        bool reachable; // the listed identifier can be opened
        const char* serviceLine;
        bool terminated; // "Terminate process: ..., successful"
    } cases[] = {
        {"the service was stopped already", AlreadyStopped, true, "Service stopped: QvSvc", true},
        {"stopping the service ends the program", StopEndsTheProgram, true, "Service stopped: QvSvc", false},
        {"the service does not stop", DoesNotStop, true, "Failed to stop service: QvSvc", true},
        {"the program cannot be opened", AlreadyStopped, false, "Service stopped: QvSvc", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        CLockerProcess locker(ChildProgram(), L"LockCheckService.exe");
        ASSERT_TRUE(locker.IsReady()) << locker.Failure();
        Common::Win32::WatchSet files;
        DlgPopup::SilentKillMap map;
        // An upper-case extension: the match ignores letter case.
        map[L"lockcheckservice.EXE"] = L"QvSvc";
        DlgPopup::CDlgLockCheck page(&files, map, nullptr);
        std::vector<std::wstring> stopped;
        // Replaces the real service stop. It records each call and, in one case, ends the program
        // itself to stand for a service that takes its program down.
        page.m_StopService = [&](const std::wstring& service) {
            stopped.push_back(service);
            if (item.stop == StopEndsTheProgram)
                EXPECT_TRUE(EndProcess(locker.Id()));
            // A false return is traced as a failed stop, but the program is still ended.
            return item.stop != DoesNotStop;
        };
        Common::Win32::ProcInfo listed;
        listed.strPath = locker.Path();
        // Process identifiers are multiples of four: this one names no process.
        listed.dwPid = item.reachable ? locker.Id() : 0xFFFFFFF0u;
        page.m_ProcessInfo.push_back(listed);
        page.m_SilentIndexes = {0};
        const auto lines = TraceOf([&] { page.KillSilent(); });
        // The service is stopped exactly once, whether or not the stop works.
        EXPECT_EQ(std::vector<std::wstring>{L"QvSvc"}, stopped);
        // The service line is traced in every case, including the failed stop.
        EXPECT_EQ(1u, CountContaining(lines, item.serviceLine));
        const std::string terminate = "Terminate process: '" + Escape(locker.Path()) + "', ";
        EXPECT_EQ(item.terminated ? 1u : 0u, CountContaining(lines, terminate + "successful"));
        // Only the unreachable pid gives the "failed" line.
        EXPECT_EQ(item.reachable ? 0u : 1u, CountContaining(lines, terminate + "failed"));
        if (item.reachable)
            EXPECT_TRUE(HasEnded(locker.Id(), 10000)) << "the file's holder is gone";
        else
            EXPECT_TRUE(IsRunning(locker.Id())) << "nothing else was ended";
    }

    // The install's check hands its own way of stopping services to the page.
    CLockerProcess locker(ChildProgram(), L"LockCheckService2.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    ASSERT_TRUE(LoadWatching({locker.Path()},
                             "<SilentKill><A Name=\"LockCheckService2.exe\" service=\"QvSvc2\"/></SilentKill>"));
    std::vector<std::wstring> stopped;
    // The manager's seam is used by LockCheck's own page, so no real service is touched.
    Manager().m_Seams.stopService = [&](const std::wstring& service) {
        stopped.push_back(service);
        return true;
    };
    // The program is watched by full path and named in SilentKill with a service. The check must
    // stop that service through the seam, end the program, and still return true.
    const auto lines = TraceOf([&] { EXPECT_TRUE(Manager().LockCheck()); });
    EXPECT_EQ(std::vector<std::wstring>{L"QvSvc2"}, stopped);
    EXPECT_EQ(1u, CountContaining(lines, "Service stopped: QvSvc2"));
    EXPECT_TRUE(HasEnded(locker.Id(), 10000));
}

// A service reports stopped before its program has saved its state and ended: the
// program is given the time to end by itself, and one that does not end is ended.
TEST_F(LockCheckTest, SilentKillLetsAStoppedServicesProgramEndByItself)
{
    ASSERT_TRUE(LoadWatching({}));
    const struct
    {
        const char* what;
        bool endsByItself; // some 700 ms after its service reported stopped
    } cases[] = {
        {"the program ends after saving its state", true},
        {"the program never ends", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        TestSupport::CTempFolder folder;
        const std::wstring log = folder / L"exit.log";
        // The event name carries the test's pid and the case, so each case and each concurrent run
        // gets its own event.
        const std::wstring go = L"LockCheckStopped" + std::to_wstring(::GetCurrentProcessId()) +
                                (item.endsByItself ? L"Ends" : L"Stays");
        // A manual-reset event, not yet signalled; the helper program takes its name as its first
        // argument.
        const Common::Tools::CScopedHandle stopped(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
        ASSERT_TRUE(stopped.IsValid());
        // The arguments are the event name, the 700 ms delay and the log path, where the program
        // writes "clean exit" when it ends by itself.
        CLockerProcess locker(ChildProgram(), L"LockCheckSaving.exe", {go, L"700", log});
        ASSERT_TRUE(locker.IsReady()) << locker.Failure();
        Common::Win32::WatchSet files;
        DlgPopup::SilentKillMap map;
        map[L"LockCheckSaving.exe"] = L"QvSvc";
        DlgPopup::CDlgLockCheck page(&files, map, nullptr);
        // Only in the Ends case is the event signalled. In the Stays case the program never gets
        // its signal and must be ended.
        page.m_StopService = [&](const std::wstring&) {
            // The service reports stopped at once; its program is still at work.
            if (item.endsByItself)
                ::SetEvent(stopped.Get());
            return true;
        };
        Common::Win32::ProcInfo listed;
        listed.strPath = locker.Path();
        listed.dwPid = locker.Id();
        page.m_ProcessInfo.push_back(listed);
        page.m_SilentIndexes = {0};
        // Times KillSilent. GetTickCount wraps, but the unsigned subtraction still gives the right
        // elapsed time.
        const DWORD start = ::GetTickCount();
        const auto lines = TraceOf([&] { page.KillSilent(); });
        // The bound below checks that KillSilent's wait for the program is limited.
        const DWORD elapsed = ::GetTickCount() - start;

        EXPECT_TRUE(HasEnded(locker.Id(), 10000));
        // Even when the program never ends, KillSilent returns within 15 s.
        EXPECT_LT(elapsed, 15000u) << "the wait for the program is bounded";
        const std::string terminate = "Terminate process: '" + Escape(locker.Path()) + "', successful";
        EXPECT_EQ(1u, CountContaining(lines, "Service stopped: QvSvc"));
        if (item.endsByItself) {
            // A missing log reads as no bytes, so the comparison fails instead of the read.
            const TestSupport::Bytes logged = ::GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES
                                                  ? TestSupport::ReadFileBytes(log)
                                                  : TestSupport::Bytes();
            EXPECT_EQ(TestSupport::ToBytes("clean exit\r\n"), logged) << "the program saved its state and ended";
            EXPECT_EQ(0u, CountContaining(lines, terminate));
        } else {
            // A program that was ended wrote no log.
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(log.c_str()));
            EXPECT_EQ(1u, CountContaining(lines, "Process '" + Escape(locker.Path()) +
                                                     "' still runs after its service stopped"));
            EXPECT_EQ(1u, CountContaining(lines, terminate));
        }
    }
}

TEST_F(LockCheckTest, SetupItselfIsNeitherListedNorEnded)
{
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    ASSERT_TRUE(LoadWatching({}));
    Common::Win32::WatchSet files;
    // The test's own executable is both watched and silent-kill listed, so it would be listed and
    // ended if it were not recognised as setup itself.
    files.insert(self);
    DlgPopup::SilentKillMap map;
    // Silent-kill entry by bare file name, as the page's map expects.
    map[FileOf(self)] = L"";
    INT_PTR result = -1;
    HWND shown = nullptr;
    const auto lines = TraceOf([&] {
        DlgPopup::CDlgLockCheck page(&files, map, nullptr);
        result = page.DoModal();
        // Read after DoModal returns; a null handle shows that the page never made a window.
        shown = page.m_hWnd;
    });
    // The tests carry no lockscout resource: the page goes on with the local scan.
    EXPECT_EQ(1u, CountContaining(lines, "Failed to run lockscout"));
    EXPECT_EQ(DlgPopup::PageResultNext, result);
    EXPECT_EQ(1u, CountContaining(lines, "Setup itself uses a watched file"));
    EXPECT_EQ(0u, CountContaining(lines, "Terminate process"));
    // Nothing was listed, so the page returned Next without showing.
    EXPECT_EQ(nullptr, shown);
}

TEST_F(LockCheckTest, SixtyFourBitProgramIsListedThroughLockscout)
{
    CLockerProcess locker(std::wstring(COMPANION_BIN_DIR_W) + L"\\childprog.exe", L"LockCheck64.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    TestSupport::CStartedProcess scout;
    // lockscout from the companion folder is started here, so the page can list a 64-bit program.
    ASSERT_TRUE(scout.Start(std::wstring(COMPANION_BIN_DIR_W) + L"\\lockscout.exe", {}));
    ASSERT_TRUE(LoadWatching({}));
    Common::Win32::WatchSet files;
    files.insert(locker.Path());
    DlgPopup::CDlgLockCheck page(&files, DlgPopup::SilentKillMap(), nullptr);
    // The tests carry no lockscout resource: the page takes the test's server.
    page.m_ProcessInfo.SetServer(scout.Id());
    std::vector<std::wstring> rows;
    CLockPageDriver driver([&](const CGuiDriver& d, HWND p) {
        rows = ListRows(p);
        d.Click(p, IDC_LOCK_IGNORE);
    });
    // Ignore closes the page with Next and leaves the program running.
    EXPECT_EQ(DlgPopup::PageResultNext, page.DoModal());
    ASSERT_TRUE(driver.Found());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(FileOf(locker.Path()), rows[0].substr(rows[0].find(L'|') + 1));
    EXPECT_TRUE(IsRunning(locker.Id())) << "Ignore closes nothing";
}

TEST_F(LockCheckTest, CancelOnThePageStopsTheScriptAsTheUsersStop)
{
    CLockerProcess locker(ChildProgram(), L"LockCheckCancel.exe");
    ASSERT_TRUE(locker.IsReady()) << locker.Failure();
    ASSERT_TRUE(LoadWatching({locker.Path()}));
    bool answered = false;
    // Cancel opens a confirm box owned by the page; answering Yes confirms the stop.
    CLockPageDriver driver([&](const CGuiDriver& d, HWND p) {
        d.Click(p, IDCANCEL);
        // False if no message box could be found and answered.
        answered = d.AnswerMessageBox(IDYES);
    });
    // The confirmed cancel surfaces from the script as CInstallAbort.
    EXPECT_THROW(Manager().RunScriptAt(L"//Interface/Script"), CInstallAbort);
    EXPECT_TRUE(driver.Found());
    EXPECT_TRUE(answered);
    // Cancelling leaves the listed program running.
    EXPECT_TRUE(IsRunning(locker.Id()));
}

} // namespace
