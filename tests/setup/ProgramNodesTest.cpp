// Tests of the script's program nodes.
#include "tests/setup/EngineFixture.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComSupport.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathVariables.h"
#include "common/tools/ScopedHandle.h"
#include "setup/engine/InstallAbort.h"
#include "setup/wizard/MainWindow.h"
#include "tests/support/GuiDriver.h"
#include "tests/support/Narrow.h"
#include "tests/support/ProcessRunner.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

_COM_SMARTPTR_TYPEDEF(IShellLinkW, __uuidof(IShellLinkW));
_COM_SMARTPTR_TYPEDEF(IPersistFile, __uuidof(IPersistFile));

namespace {

using TestSupport::Joined;
using TestSupport::HasLine;

using TestSupport::Narrow;
using TestSupport::TraceOf;

// Dialog control id of the main window's status text; the ChangeStatus test reads the shown
// caption from it with GetDlgItemTextW.
const int kStatusTextId = 103;
// Message the child program posts to the main window in the handle test; CMessageCounter's window
// procedure counts only this message and passes every other one on.
const UINT kPostedMessage = WM_APP + 1;

// Counts the lines that begin with the prefix, for cases where a trace must appear exactly once or
// not at all, which HasLine cannot tell. compare(0, n, prefix) is zero only when the line's first
// n characters equal the prefix, so a shorter line is never counted.
int CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

// The text as an XML attribute value between single quotes.
std::string Attr(const std::wstring& text)
{
    // Escapes the narrowed text one character at a time. Both quote kinds are escaped, so the
    // value fits between either quote; for example a'b&c becomes a&apos;b&amp;c.
    std::string escaped;
    for (char c : Narrow(text)) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '\'': escaped += "&apos;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The helper program sits next to the test binary. The tests drive it through its arguments, such
// as "exit 7", "sleep 1500 3" or "post ...", and read the result from the trace.
std::wstring ChildProgram()
{
    return TestSupport::ModuleFolder() + L"childprog.exe";
}

bool Exists(const std::wstring& path)
{
    // True for any existing file or folder. The tests use it to prove that a failed node left
    // nothing behind.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Each test loads a script document, runs the children of one element, and then inspects the trace
// lines and the condition map of the setup options.
class ProgramNodesTest : public TestSupport::CEngineTest
{
protected:
    void Load(const std::string& children)
    {
        // An ASSERT in this helper returns only from Load, so a failed load is reported but the
        // calling test carries on. Tests call Load again inside loops to replace the document for
        // each case.
        ASSERT_TRUE(LoadDocument("<Interface>" + children + "</Interface>"));
        ASSERT_NE(nullptr, Manager().m_pDlgMain);
    }

    // Runs the children of the element at the path as a script, without the
    // final caption reset.
    void Run(const wchar_t* xpath = L"//Interface/S")
    {
        Common::Config::CXMLNodeList nodes;
        Manager().m_pSettings->SelectNodes(_bstr_t(xpath) + L"/*", nodes);
        Manager().RunScript(nodes, false);
    }

    // Runs the default S script and collects the trace lines it writes.
    std::vector<std::string> TraceOfRun() { return TraceOf([this] { Run(); }); }

    bool Value(const wchar_t* name) const
    {
        // A missing condition reads as false here, so a test that must tell "never set" apart from
        // "set to false" uses Has instead.
        const auto found = m_pManager->m_SetupOptions.m_Conditions.find(name);
        return found != m_pManager->m_SetupOptions.m_Conditions.end() && found->second;
    }

    // True when the condition was set to any value. Tests use it to show that a node after a
    // failure never ran.
    bool Has(const wchar_t* name) const { return m_pManager->m_SetupOptions.m_Conditions.count(name) != 0; }
};

// ---- Exec ----------------------------------------------------------------

TEST_F(ProgramNodesTest, ExecWaitsForTheProgramAndTracesItsExitCode)
{
    // Narrowed once, to build the expected trace text: the program, a blank, then the arguments.
    const std::string child = Narrow(ChildProgram());
    Load("<S><Exec FileName='" + Attr(ChildProgram()) + "' CmdLineArguments='exit 7'/></S>");
    std::vector<std::string> lines = TraceOfRun();
    EXPECT_TRUE(HasLine(lines, "Setup: Run executable: Wait, successful, '" + child + " exit 7'")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "Setup: Exit code: 7")) << Joined(lines);

    // Waiting lasts as long as the program; NoWait goes on at once.
    const struct {
        const char* noWait;
        bool waits;
    } cases[] = {{"false", true}, {"0", true}, {"true", false}, {"1", false}};
    for (const auto& c : cases) {
        Load("<S><Exec NoWait='" + std::string(c.noWait) + "' FileName='" + Attr(ChildProgram()) +
             "' CmdLineArguments='sleep 1500 3'/></S>");
        // The child is asked to sleep 1500 ms and then exit with 3. The 1400 ms threshold leaves
        // 100 ms for the coarse resolution of GetTickCount.
        const DWORD start = GetTickCount();
        lines = TraceOfRun();
        // Unsigned DWORD subtraction still gives the right elapsed time if GetTickCount wraps
        // during the run.
        const DWORD elapsed = GetTickCount() - start;
        if (c.waits) {
            EXPECT_GE(elapsed, 1400u) << c.noWait;
            EXPECT_TRUE(HasLine(lines, "Setup: Run executable: Wait, successful, '" + child + " sleep 1500 3'"))
                << Joined(lines);
            EXPECT_TRUE(HasLine(lines, "Setup: Exit code: 3")) << Joined(lines);
        } else {
            EXPECT_LT(elapsed, 1400u) << c.noWait;
            EXPECT_TRUE(HasLine(lines, "Setup: Run executable: No wait, successful, '" + child + " sleep 1500 3'"))
                << Joined(lines);
            // Without waiting, setup has no exit code to report, so no "Exit code" line may
            // appear.
            EXPECT_EQ(0, CountStarting(lines, "Setup: Exit code:")) << Joined(lines);
        }
    }
}

TEST_F(ProgramNodesTest, ExecQuotesAProgramPathWithBlanksAndRefusesNamesThatHideAnotherProgram)
{
    // A decoy where the system would look first if the path were not quoted:
    // "<temp>\with blank\child prog.exe" read unquoted starts "<temp>\with.exe".
    const std::wstring blank = m_temp / L"with blank\\child prog.exe";
    ASSERT_TRUE(CreateDirectoryW((m_temp / L"with blank").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ChildProgram().c_str(), blank.c_str(), TRUE));
    // A second copy of the child at the decoy place. A command line that was split at the blank
    // would start this copy instead of failing.
    ASSERT_TRUE(CopyFileW(ChildProgram().c_str(), (m_temp / L"with.exe").c_str(), TRUE));
    // Expected traced form of the path with the blank: wrapped in double quotes, followed by a
    // blank and the arguments.
    const std::string quoted = "\"" + Narrow(blank) + "\"";
    const std::string child = Narrow(ChildProgram());
    // Path variable used by the case that checks quoting is applied to the expanded value.
    ASSERT_TRUE(GetPathVariables().Define(L"%NodesBlankChild%", blank.c_str()));

    // With no arguments the child exits with 99. For the inner-quote case the expected command
    // line is empty, so only the "failed, '" prefix is checked.
    const struct {
        std::wstring fileName;
        std::string arguments;
        std::string commandLine; // as traced
        int exitCode;            // -1: not started
    } cases[] = {
        {blank, "exit 5", quoted + " exit 5", 5},
        // Already quoted by the package: not quoted twice.
        {L"\"" + blank + L"\"", "exit 5", quoted + " exit 5", 5},
        // Quoted after the variables are expanded.
        {L"%NodesBlankChild%", "exit 6", quoted + " exit 6", 6},
        // No blank, no quotes; the blank after the program is always there.
        {ChildProgram(), "", child + " ", 99},
        // Without a program the arguments' first word would be started.
        {L"", child + " exit 3", " " + child + " exit 3", -1},
        {L"\"\"", child + " exit 3", "\"\" " + child + " exit 3", -1},
        // A quote inside would end the quoting early.
        {m_temp / L"with\" blank\\child prog.exe", "exit 5", "", -1},
        {m_temp / L"nowhere\\missing.exe", "exit 5", Narrow(m_temp / L"nowhere\\missing.exe") + " exit 5", -1},
    };
    for (const auto& c : cases) {
        // The arguments are widened byte by byte, which holds because they are plain ASCII here.
        Load("<S><Exec FileName='" + Attr(c.fileName) + "' CmdLineArguments='" + Attr(std::wstring(
                                                                                    c.arguments.begin(), c.arguments.end())) +
             "'/><SetCond condition='after'/></S>");
        const std::vector<std::string> lines = TraceOfRun();
        const std::string what = Narrow(c.fileName) + "\n" + Joined(lines);
        // Started cases must trace "Wait, successful" and the exit code. Refused or missing
        // programs must trace exactly one failed line and no exit code.
        if (c.exitCode >= 0) {
            EXPECT_TRUE(HasLine(lines, "Setup: Run executable: Wait, successful, '" + c.commandLine + "'")) << what;
            EXPECT_TRUE(HasLine(lines, "Setup: Exit code: " + std::to_string(c.exitCode))) << what;
        } else {
            EXPECT_EQ(1, CountStarting(lines, "Setup: Run executable: Wait, failed, '" + c.commandLine)) << what;
            EXPECT_EQ(0, CountStarting(lines, "Setup: Exit code:")) << what;
        }
        // A program that does not start does not stop the script.
        EXPECT_TRUE(Value(L"after")) << what;
    }
}

// Counts the child's messages to a window and signals the named event once all
// of them came.
class CMessageCounter
{
public:
    // Subclasses the window: Procedure replaces its window procedure, and the old one is kept for
    // chaining. The static s_pCounter lets the static Procedure find this object, so only one
    // counter can live at a time. The event name carries the process id and is created
    // manual-reset and unsignaled.
    CMessageCounter(HWND window, int expected) : m_hWnd(window), m_nExpected(expected)
    {
        s_pCounter = this;
        m_strEvent = L"ProgramNodesTestDone" + std::to_wstring(GetCurrentProcessId());
        m_done.Reset(CreateEventW(nullptr, TRUE, FALSE, m_strEvent.c_str()));
        m_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMessageCounter::Procedure)));
    }
    // Puts the previous procedure back before clearing s_pCounter. After that, messages no longer
    // reach Procedure.
    ~CMessageCounter()
    {
        if (m_previous != nullptr)
            SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        s_pCounter = nullptr;
    }
    CMessageCounter(const CMessageCounter&) = delete;
    CMessageCounter& operator=(const CMessageCounter&) = delete;

    // Name of the named event; the handle test builds the same name for the child's command line.
    const std::wstring& EventName() const { return m_strEvent; }
    // Number of kPostedMessage messages handled so far.
    int Seen() const { return m_nSeen; }

private:
    // Counts each kPostedMessage and sets the event when the count reaches m_nExpected exactly.
    // Later messages are still counted but do not set the event again. All other messages go to
    // the saved procedure.
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        CMessageCounter* self = s_pCounter;
        if (message == kPostedMessage && self != nullptr) {
            if (++self->m_nSeen == self->m_nExpected)
                SetEvent(self->m_done.Get());
            return 0;
        }
        return CallWindowProcW(self->m_previous, window, message, wParam, lParam);
    }

    // Counter the static procedure reports to; it is null while no counter exists.
    static CMessageCounter* s_pCounter;
    HWND m_hWnd;
    int m_nExpected;
    int m_nSeen = 0;
    std::wstring m_strEvent;
    Common::Tools::CScopedHandle m_done;
    // Procedure replaced at construction. If it is null, the destructor leaves the window's
    // procedure as it is.
    WNDPROC m_previous = nullptr;
};

CMessageCounter* CMessageCounter::s_pCounter = nullptr;

TEST_F(ProgramNodesTest, ExecGivesTheMainWindowsHandleAndKeepsItAliveWhileWaiting)
{
    // The child gets the handle through %hParentWnd%, the message count 3 and the event name. A
    // second %hParentWnd% checks that every occurrence is expanded, not just the first.
    Load("<S><Exec FileName='" + Attr(ChildProgram()) +
         "' CmdLineArguments='post %hParentWnd% 3 ProgramNodesTestDone" + std::to_string(GetCurrentProcessId()) +
         " 10000 %hParentWnd%'/></S>");
    // The window must exist before the run, so that %hParentWnd% expands to a real handle.
    Manager().ShowMainWindow();
    const HWND window = Manager().m_pDlgMain->m_hWnd;
    ASSERT_NE(nullptr, window);
    // Installed before the run. The three messages are only counted if the window keeps handling
    // messages while setup waits for the child.
    CMessageCounter counter(window, 3);
    const std::vector<std::string> lines = TraceOfRun();
    // The child saw its three messages handled while setup waited for it.
    EXPECT_EQ(3, counter.Seen());
    EXPECT_TRUE(HasLine(lines, "Setup: Exit code: 0")) << Joined(lines);
    // The trace shows the handle as its decimal integer value, in both places where the variable
    // stood.
    const std::string handle = std::to_string(reinterpret_cast<UINT_PTR>(window));
    EXPECT_TRUE(HasLine(lines, "Setup: Run executable: Wait, successful, '" + Narrow(ChildProgram()) + " post " + handle +
                                   " 3 ProgramNodesTestDone" + std::to_string(GetCurrentProcessId()) + " 10000 " +
                                   handle + "'"))
        << Joined(lines);
}

TEST_F(ProgramNodesTest, ExecWithoutMainWindowGivesHandleZero)
{
    Load("<S><Exec FileName='" + Attr(ChildProgram()) + "' CmdLineArguments='exit 4 %hParentWnd%'/></S>");
    // In quiet mode the main window is not shown, so %hParentWnd% expands to 0, as the expected
    // "exit 4 0" shows.
    g_CmdLine.m_bQuiet = true;
    const std::vector<std::string> lines = TraceOfRun();
    EXPECT_TRUE(HasLine(lines, "Setup: Run executable: Wait, successful, '" + Narrow(ChildProgram()) + " exit 4 0'"))
        << Joined(lines);
}

TEST_F(ProgramNodesTest, ExecAsksItsConditionAgainSoThatAReconfigurationNeedsOne)
{
    // Read from the table: in an install, Exec follows its condition as usual. In a
    // reconfiguration it needs a condition attribute, an empty one counts as none, and a name
    // never set (like 'unknown') still lets it run.
    const struct {
        bool config;
        const char* condition; // null: no attribute
        bool runs;
    } cases[] = {
        {false, nullptr, true}, {true, nullptr, false}, {true, "", false},  {true, "on", true},
        {true, "off", false},   {false, "off", false},  {false, "on", true}, {true, "unknown", true},
    };
    for (const auto& c : cases) {
        const std::string condition = c.condition != nullptr ? std::string(" condition='") + c.condition + "'" : "";
        Load("<S><Exec" + condition + " FileName='" + Attr(ChildProgram()) +
             "' CmdLineArguments='exit 0'/><SetCond condition='after'/></S>");
        // Set after Load and before the run, so each case starts with config mode and the on/off
        // conditions at known values.
        Manager().m_SetupOptions.m_bConfigMode = c.config;
        Manager().m_SetupOptions.SetCondition(L"on", true);
        Manager().m_SetupOptions.SetCondition(L"off", false);
        const std::vector<std::string> lines = TraceOfRun();
        const std::string what = std::string(c.config ? "config, " : "install, ") +
                                 (c.condition != nullptr ? c.condition : "<none>") + "\n" + Joined(lines);
        EXPECT_EQ(c.runs ? 1 : 0, CountStarting(lines, "Setup: Run executable: Wait, successful")) << what;
        // Other nodes without a condition still run in a reconfiguration.
        EXPECT_TRUE(Value(L"after")) << what;
    }
}

TEST_F(ProgramNodesTest, ExecWithANoWaitThatIsNoBooleanLeavesTheScript)
{
    // A NoWait that is neither boolean spelling makes the node fail with a COM error before any
    // program starts. The failure ends the whole script, so 'after' is never set.
    Load("<S><Exec NoWait='maybe' FileName='" + Attr(ChildProgram()) +
         "' CmdLineArguments='exit 0'/><SetCond condition='after'/></S>");
    std::vector<std::string> lines;
    EXPECT_NE(S_OK, TestSupport::ComErrorOf([&] { lines = TraceOfRun(); }));
    EXPECT_EQ(0, CountStarting(lines, "Setup: Run executable:")) << Joined(lines);
    EXPECT_FALSE(Has(L"after"));
}

// ---- Shorcut --------------------------------------------------------------

struct SLink
{
    // Stays E_FAIL until the file loads. The other fields stay empty or -1 when a step fails, so
    // tests assert loaded first.
    HRESULT loaded = E_FAIL;
    std::wstring target, arguments, folder, icon, description;
    int iconIndex = -1;
    int showCmd = -1;
};

// Reads a .lnk back through the shell's link object: it creates the object, gets IPersistFile,
// loads the file read-only, then asks for each field through one 1024-character buffer.
// SLGP_RAWPATH returns the target without expanding environment variables.
SLink ReadLink(const std::wstring& path)
{
    SLink link;
    IShellLinkWPtr shellLink;
    if (FAILED(shellLink.CreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER)))
        return link;
    IPersistFilePtr file;
    if (FAILED(shellLink.QueryInterface(__uuidof(IPersistFile), &file)))
        return link;
    link.loaded = file->Load(path.c_str(), STGM_READ);
    if (FAILED(link.loaded))
        return link;
    wchar_t text[1024] = {};
    if (SUCCEEDED(shellLink->GetPath(text, 1024, nullptr, SLGP_RAWPATH)))
        link.target = text;
    // The buffer is cleared between getters, so a getter that fails leaves an empty field instead
    // of the previous field's text.
    text[0] = L'\0';
    if (SUCCEEDED(shellLink->GetArguments(text, 1024)))
        link.arguments = text;
    text[0] = L'\0';
    if (SUCCEEDED(shellLink->GetWorkingDirectory(text, 1024)))
        link.folder = text;
    text[0] = L'\0';
    if (SUCCEEDED(shellLink->GetDescription(text, 1024)))
        link.description = text;
    text[0] = L'\0';
    int index = -1;
    if (SUCCEEDED(shellLink->GetIconLocation(text, 1024, &index))) {
        link.icon = text;
        link.iconIndex = index;
    }
    // Wine's loader does not read the show command back: take it from the file's
    // header (ShowCommand, 4 bytes at offset 60 of the shell-link format).
    const TestSupport::Bytes bytes = TestSupport::ReadFileBytes(path);
    if (bytes.size() >= 64)
        link.showCmd = bytes[60] | bytes[61] << 8 | bytes[62] << 16 | bytes[63] << 24;
    return link;
}

std::string Lower(const std::wstring& text)
{
    // Paths are compared in lower case, because the link may give back a different case than was
    // written.
    std::string lower = Narrow(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    return lower;
}

TEST_F(ProgramNodesTest, ShortcutHoldsTargetArgumentsFolderIconAndDescription)
{
    const std::wstring app = m_temp / L"app\\prog.exe";
    // Files that only need to exist as the target and the icon. Their "MZ" content matters only
    // where a test checks that the target was not overwritten.
    TestSupport::WriteFileBytes(app, TestSupport::ToBytes("MZ"));
    TestSupport::WriteFileBytes(m_temp / L"app\\icons.dll", TestSupport::ToBytes("MZ"));
    ASSERT_TRUE(GetPathVariables().Define(L"%NodesApp%", (m_temp / L"app").c_str()));
    // The link's folder does not exist yet.
    const std::wstring link = m_temp / L"menu\\group\\Prog.lnk";
    // Variables in the target, folder, arguments and icon file are expanded. ShowMode '3' reads
    // back as SW_SHOWMAXIMIZED, and IconIndex 2 is kept as given.
    Load("<S><Shorcut TargetFileName='%NodesApp%\\prog.exe' AppDir='%NodesApp%\\work' ShowMode='3'"
         " LinkFilePath='" + Attr(link) + "' CmdLineArguments='/open %NodesApp%' Description='Runs %NodesApp%'"
         " IconIndex='2' IconFile='%NodesApp%\\icons.dll'/></S>");
    const std::vector<std::string> lines = TraceOfRun();
    EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: successful, at '" + Narrow(link) + "'")) << Joined(lines);

    const SLink read = ReadLink(link);
    ASSERT_EQ(S_OK, read.loaded);
    EXPECT_EQ(Lower(app), Lower(read.target));
    EXPECT_EQ("/open " + Narrow(m_temp / L"app"), Narrow(read.arguments));
    EXPECT_EQ(Lower(m_temp / L"app\\work"), Lower(read.folder));
    EXPECT_EQ(Lower(m_temp / L"app\\icons.dll"), Lower(read.icon));
    EXPECT_EQ(2, read.iconIndex);
    // The description is taken as written.
    EXPECT_EQ("Runs %NodesApp%", Narrow(read.description));
    EXPECT_EQ(SW_SHOWMAXIMIZED, read.showCmd);
}

TEST_F(ProgramNodesTest, ShortcutDefaultsToTheTargetsFolderAndIcon)
{
    const std::wstring app = m_temp / L"app\\prog.exe";
    TestSupport::WriteFileBytes(app, TestSupport::ToBytes("MZ"));
    const std::wstring link = m_temp / L"desk\\Prog.lnk";
    // Without AppDir the folder is the target's folder. Without IconFile the icon is the target
    // itself at index 0. Without ShowMode the header holds SW_SHOWNORMAL.
    Load("<S><Shorcut TargetFileName='" + Attr(app) + "' LinkFilePath='" + Attr(link) + "'/></S>");
    const std::vector<std::string> lines = TraceOfRun();
    EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: successful, at '" + Narrow(link) + "'")) << Joined(lines);

    const SLink read = ReadLink(link);
    ASSERT_EQ(S_OK, read.loaded);
    EXPECT_EQ(Lower(app), Lower(read.target));
    EXPECT_EQ("", Narrow(read.arguments));
    EXPECT_EQ(Lower(m_temp / L"app"), Lower(read.folder));
    EXPECT_EQ(Lower(app), Lower(read.icon));
    EXPECT_EQ(0, read.iconIndex);
    EXPECT_EQ("", Narrow(read.description));
    EXPECT_EQ(SW_SHOWNORMAL, read.showCmd);
}

TEST_F(ProgramNodesTest, ShortcutThatCannotBeRightWritesNothingAndSaysFailed)
{
    const std::wstring app = m_temp / L"app\\prog.exe";
    TestSupport::WriteFileBytes(app, TestSupport::ToBytes("MZ"));
    const std::wstring link = m_temp / L"bad\\Prog.lnk";
    const std::string target = " TargetFileName='" + Attr(app) + "'";
    const std::string linkPath = " LinkFilePath='" + Attr(link) + "'";
    // Each case must write nothing and still let the script go on. A negative show mode or icon
    // index, a missing target, a missing link path, a relative or root-relative link path, or an
    // unknown variable all trace "failed" with the link path as written. A ShowMode that is not a
    // number ends the node before any trace.
    const struct {
        std::string attributes;
        std::string tracedLink; // null text: no trace at all
        bool traced;
    } cases[] = {
        {target + linkPath + " ShowMode='-1'", Narrow(link), true},
        {target + linkPath + " IconIndex='-1'", Narrow(link), true},
        {linkPath, Narrow(link), true},
        {target, "", true},
        // Relative paths would write wherever the current folder is.
        {target + " LinkFilePath='bad\\Prog.lnk'", "bad\\Prog.lnk", true},
        {target + " LinkFilePath='\\bad\\Prog.lnk'", "\\bad\\Prog.lnk", true},
        {target + " LinkFilePath='Prog.lnk'", "Prog.lnk", true},
        // A folder variable that this system does not know stays as written.
        {target + " LinkFilePath='%NodesNoSuchFolder%\\Prog.lnk'", "%NodesNoSuchFolder%\\Prog.lnk", true},
        // A number that is none: the node ends without a trace.
        {target + linkPath + " ShowMode='normal'", "", false},
    };
    for (const auto& c : cases) {
        Load("<S><Shorcut" + c.attributes + "/><SetCond condition='after'/></S>");
        const std::vector<std::string> lines = TraceOfRun();
        const std::string what = c.attributes + "\n" + Joined(lines);
        if (c.traced) {
            EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: failed, at '" + c.tracedLink + "'")) << what;
        } else {
            EXPECT_EQ(0, CountStarting(lines, "Setup: Create shortcut:")) << what;
        }
        // These checks cover every place a wrongly resolved path could land, including relative
        // names under the current folder.
        EXPECT_FALSE(Exists(link)) << what;
        EXPECT_FALSE(Exists(m_temp / L"bad")) << what;
        EXPECT_FALSE(Exists(L"Prog.lnk")) << what;
        EXPECT_FALSE(Exists(L"bad")) << what;
        EXPECT_FALSE(Exists(L"%NodesNoSuchFolder%")) << what;
        EXPECT_TRUE(Value(L"after")) << what;
    }

    // A link written over its own target would destroy the program.
    Load("<S><Shorcut" + target + " LinkFilePath='" + Attr(m_temp / L"APP\\.\\Prog.exe") + "'/></S>");
    const std::vector<std::string> lines = TraceOfRun();
    EXPECT_EQ(1, CountStarting(lines, "Setup: Create shortcut: failed")) << Joined(lines);
    EXPECT_EQ(TestSupport::ToBytes("MZ"), TestSupport::ReadFileBytes(app));
}

// The shell's link code walks every component of the target it is given (2,000
// ".\" in a missing folder overflowed its stack) and takes at most MAX_PATH
// characters: "." and ".." are resolved first, and a target still too long for a
// link, or a link path past the system's limit, writes nothing.
TEST_F(ProgramNodesTest, ShortcutTargetsAreResolvedAndHeldToWhatALinkTakes)
{
    const std::wstring missing = m_temp / L"missing";
    // 2000 "\." components after a folder that does not exist; once resolved they leave
    // missing\prog.exe.
    std::wstring dotted = missing;
    for (int i = 0; i < 2000; ++i)
        dotted += L"\\.";
    const std::wstring link = m_temp / L"menu\\Prog.lnk";
    // A ".." cancels the MAX_PATH-long component, so that target fits once resolved. Without the
    // ".." it stays too long and fails with the length trace. Dotted plus long also fails, which
    // shows "." is resolved before the length check.
    const struct {
        std::wstring target;
        std::wstring held; // empty: nothing written
    } cases[] = {
        {dotted + L"\\prog.exe", missing + L"\\prog.exe"},
        {missing + L"\\app\\..\\.\\prog.exe", missing + L"\\prog.exe"},
        {missing + L"\\" + std::wstring(MAX_PATH, L'x') + L"\\..\\prog.exe", missing + L"\\prog.exe"},
        {missing + L"\\" + std::wstring(MAX_PATH, L'x') + L"\\prog.exe", L""},
        {dotted + L"\\" + std::wstring(MAX_PATH, L'x') + L"\\prog.exe", L""},
    };
    for (const auto& c : cases) {
        // The label is cut to 300 characters to keep failure output readable.
        SCOPED_TRACE(Narrow(c.target.substr(0, 300)));
        ::DeleteFileW(link.c_str());
        Load("<S><Shorcut TargetFileName='" + Attr(c.target) + "' LinkFilePath='" + Attr(link) +
             "'/><SetCond condition='after'/></S>");
        const std::vector<std::string> lines = TraceOfRun();
        EXPECT_TRUE(Value(L"after"));
        if (c.held.empty()) {
            EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: failed, at '" + Narrow(link) + "'")) << Joined(lines);
            EXPECT_EQ(1, CountStarting(lines, "Setup: Create shortcut: the target is longer than a link takes"))
                << Joined(lines);
            EXPECT_FALSE(Exists(link));
            continue;
        }
        EXPECT_TRUE(HasLine(lines, "Setup: Create shortcut: successful, at '" + Narrow(link) + "'")) << Joined(lines);
        const SLink read = ReadLink(link);
        ASSERT_EQ(S_OK, read.loaded);
        EXPECT_EQ(Lower(c.held), Lower(read.target));
        // The defaults come from the target as the link holds it.
        EXPECT_EQ(Lower(missing), Lower(read.folder));
        EXPECT_EQ(Lower(c.held), Lower(read.icon));
    }

    // A link path past the system's limit is refused before it is looked up.
    std::wstring deepLink = m_temp / L"deep";
    // 100000 "\a" components make the link path about 200000 characters long, far past the
    // 32767-character limit of Windows paths.
    for (int i = 0; i < 100000; ++i)
        deepLink += L"\\a";
    deepLink += L"\\Prog.lnk";
    const DWORD start = ::GetTickCount();
    // Calls the engine's link writer directly. The time bound shows E_INVALIDARG comes back
    // without walking the components, and no "deep" folder gets created.
    EXPECT_EQ(E_INVALIDARG, CreateShortcutLink((missing + L"\\prog.exe").c_str(), L"", L"", 1, L"", L"", 0,
                                               deepLink.c_str()));
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_FALSE(Exists(m_temp / L"deep"));
}

// ---- ChangeStatus -----------------------------------------------------------

TEST_F(ProgramNodesTest, ChangeStatusShowsTheStepsCaptionAndSetsTheTaskbarState)
{
    // Localize maps the Unpack tag to a caption. S shows it with ProgressState 4, which the test
    // expects to give kError. T names a tag that has no caption. U sets the known caption and then
    // runs a ChangeStatus without a tag.
    Load("<Localize><InstallSteps><Unpack Caption='Unpacking the tools'/></InstallSteps></Localize>"
         "<S><ChangeStatus MessageTag='Unpack' ProgressState='4'/></S>"
         "<T><ChangeStatus MessageTag='Missing'/></T>"
         "<U><ChangeStatus MessageTag='Unpack'/><ChangeStatus/></U>");
    Manager().ShowMainWindow();
    const HWND window = Manager().m_pDlgMain->m_hWnd;
    ASSERT_NE(nullptr, window);
    // Without a taskbar list the state could not be checked.
    ASSERT_TRUE(Manager().m_TaskbarProgress.HasTaskbarList());
    const auto status = [window]() {
        wchar_t text[100] = {};
        GetDlgItemTextW(window, kStatusTextId, text, 100);
        return Narrow(text);
    };

    Run(L"//Interface/S");
    EXPECT_EQ("Unpacking the tools", status());
    // A caption also switches the wait display on; the empty caption in T switches it off again.
    EXPECT_TRUE(Manager().m_pDlgMain->m_bShowWait);
    EXPECT_EQ(UI::CTaskbarProgress::kError, Manager().m_TaskbarProgress.GetState());

    // A step without a caption clears it; without ProgressState the state stays.
    Run(L"//Interface/T");
    EXPECT_EQ("", status());
    EXPECT_FALSE(Manager().m_pDlgMain->m_bShowWait);
    EXPECT_EQ(UI::CTaskbarProgress::kError, Manager().m_TaskbarProgress.GetState());

    // No tag at all clears it too.
    Run(L"//Interface/U");
    EXPECT_EQ("", status());
}

TEST_F(ProgramNodesTest, ChangeStatusWithAStateThatIsNoNumberLeavesTheScript)
{
    // ProgressState that is not a number fails the run with a COM error and stops the script
    // before 'after'.
    Load("<S><ChangeStatus MessageTag='Unpack' ProgressState='busy'/><SetCond condition='after'/></S>");
    EXPECT_NE(S_OK, TestSupport::ComErrorOf([this] { Run(); }));
    EXPECT_FALSE(Has(L"after"));
}

// ---- Question / MessageBox ---------------------------------------------------

std::string AnswerChildren(const std::string& extra = "")
{
    // One child per answer, each setting a condition named after it, so a test can see which
    // branch ran. extra is appended after the four children.
    return "<Ok><SetCond condition='ok'/></Ok><Cancel><SetCond condition='cancel'/></Cancel>"
           "<Yes><SetCond condition='yes'/></Yes><No><SetCond condition='no'/></No>" +
           extra;
}

TEST_F(ProgramNodesTest, QuietQuestionsTakeYesForAnyButtonSetAndOkForOkAlone)
{
    // Quiet mode shows no box. Keywords match in any case. A missing Buttons, 0x0, 0x40 or
    // unparsable text answers ok; the other values answer yes. The loop checks that only the
    // chosen child ran.
    const struct {
        const char* keyword;
        const char* buttons; // null: no attribute
        const wchar_t* child;
    } cases[] = {
        {"Question", nullptr, L"ok"},    {"Question", "0x40", L"ok"},    {"Question", "0x24", L"yes"},
        {"Question", "0x21", L"yes"},    {"MessageBox", "0x4", L"yes"},  {"MessageBox", "0x0", L"ok"},
        {"MessageBox", "junk", L"ok"},   {"messagebox", "0x35", L"yes"}, {"QUESTION", "0x22", L"yes"},
    };
    for (const auto& c : cases) {
        const std::string buttons = c.buttons != nullptr ? std::string(" Buttons='") + c.buttons + "'" : "";
        Load(std::string("<S><") + c.keyword + " Caption='Go on?'" + buttons + ">" + AnswerChildren() + "</" +
             c.keyword + "><SetCond condition='after'/></S>");
        g_CmdLine.m_bQuiet = true;
        Run();
        const std::string what = std::string(c.keyword) + " " + (c.buttons != nullptr ? c.buttons : "<none>");
        for (const wchar_t* name : {L"ok", L"cancel", L"yes", L"no"})
            EXPECT_EQ(std::wstring(name) == c.child, Has(name)) << what << " " << Narrow(name);
        EXPECT_TRUE(Value(L"after")) << what;
    }
}

TEST_F(ProgramNodesTest, TheUsersAnswerRunsItsChild)
{
    Load("<Localize Caption='Node test'/>"
         "<S><Question Caption='Keep the old files?' Buttons='0x24'>" + AnswerChildren() + "</Question></S>");
    // The driver thread waits for a message box in this process and answers No. Run blocks inside
    // the box until then. join comes before the asserts, so answered and seen are no longer being
    // written.
    TestSupport::CGuiDriver driver(GetCurrentProcessId(), 5000);
    TestSupport::SWindowInfo seen;
    bool answered = false;
    std::thread user([&]() { answered = driver.AnswerMessageBox(IDNO, &seen); });
    Run();
    user.join();
    ASSERT_TRUE(answered);
    // The box title comes from the Localize caption, not from the node's Caption.
    EXPECT_EQ(L"Node test", seen.title);
    EXPECT_TRUE(Has(L"no"));
    EXPECT_FALSE(Has(L"yes"));
    EXPECT_FALSE(Has(L"ok"));
}

TEST_F(ProgramNodesTest, AbortAnswerRunsItsNodesThenStopsTheRun)
{
    // The answer's own nodes run first, then CInstallAbort is thrown, so nothing after the
    // Question runs.
    Load("<S><Question Buttons='0x24'><Yes Abort='true'><SetCond condition='inside'/></Yes></Question>"
         "<SetCond condition='after'/></S>");
    g_CmdLine.m_bQuiet = true;
    EXPECT_THROW(Run(), CInstallAbort);
    EXPECT_TRUE(Value(L"inside"));
    EXPECT_FALSE(Has(L"after"));

    // A failure inside the answer's script ends that script, and the abort still comes.
    Load("<S><Question Buttons='0x24'><Yes Abort='1'><SetCond condition='first'/><SetCond condition='bad' Value='maybe'/>"
         "<SetCond condition='never'/></Yes></Question><SetCond condition='after'/></S>");
    g_CmdLine.m_bQuiet = true;
    EXPECT_THROW(Run(), CInstallAbort);
    EXPECT_TRUE(Value(L"first"));
    EXPECT_FALSE(Has(L"never"));
    EXPECT_FALSE(Has(L"after"));

    // A Break inside the answer stops the run as well.
    Load("<S><MessageBox><Ok><Break/><SetCond condition='never'/></Ok></MessageBox><SetCond condition='after'/></S>");
    g_CmdLine.m_bQuiet = true;
    EXPECT_THROW(Run(), CInstallAbort);
    EXPECT_FALSE(Has(L"never"));
    EXPECT_FALSE(Has(L"after"));
}

TEST_F(ProgramNodesTest, AnswersWithoutAbortLetTheScriptGoOn)
{
    // Each script must leave the run going: 'after' is set and 'never' is not. An Abort that is
    // not a boolean keeps the child from running and aborts nothing.
    const char* scripts[] = {
        // Abort only on the answer not given.
        "<Question Buttons='0x24'><No Abort='true'/></Question>",
        // No child for the answer.
        "<Question Buttons='0x24'><Ok Abort='true'/></Question>",
        // Abort that is no boolean: the child does not run, nothing aborts.
        "<Question Buttons='0x24'><Yes Abort='perhaps'><SetCond condition='never'/></Yes></Question>",
        // A failure inside the child's script without Abort.
        "<Question Buttons='0x24'><Yes><SetCond condition='bad' Value='maybe'/><SetCond condition='never'/></Yes>"
        "</Question>",
        // Abort false.
        "<Question Buttons='0x24'><Yes Abort='false'/></Question>",
    };
    for (const char* script : scripts) {
        Load(std::string("<S>") + script + "<SetCond condition='after'/></S>");
        g_CmdLine.m_bQuiet = true;
        EXPECT_NO_THROW(Run()) << script;
        EXPECT_TRUE(Value(L"after")) << script;
        EXPECT_FALSE(Has(L"never")) << script;
    }
}

TEST_F(ProgramNodesTest, AnswersThatCallTheirOwnScriptTwiceEndAtTheDepthLimit)
{
    // Each level runs the script twice: swallowing the depth failure at every
    // answer would take 2^32 runs before the script ended.
    Load("<S><Question Buttons='0x24'><Yes><Call Node='S'/><Call Node='S'/></Yes></Question></S>");
    g_CmdLine.m_bQuiet = true;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(CInstallManager::kScriptTooDeep, TestSupport::ComErrorOf([this] { Run(); }));
    EXPECT_LT(::GetTickCount() - start, 10000u);
    EXPECT_EQ(0, Manager().m_nScriptDepth);
}

} // namespace
