// Tests of the script interpreter.
#include "tests/setup/EngineFixture.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/InstallAbort.h"
#include "setup/wizard/MainWindow.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/Narrow.h"
#include "tests/support/RegistryScope.h"
#include "tests/support/Scaling.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using TestSupport::Narrow;

using TestSupport::TraceOf;

// Counts the lines that contain the text anywhere, not only at their start, so a count of 1 means
// the message was written exactly once during the captured run.
int CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    // count_if yields the iterator difference type; the cast lets EXPECT_EQ compare it with plain
    // int constants such as 0 and 1.
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Each test loads its own document, runs a script in it by path, and then reads back the condition
// store and the wait-caption flag of the main dialog; restarts are only counted in m_nRestarts.
class ScriptTest : public TestSupport::CEngineTest
{
protected:
    // Loads an interface document with the given children of its root; the
    // restart request is counted instead of made.
    void Load(const std::string& children)
    {
        // The children are wrapped in one Interface root, so every path in these tests starts with
        // //Interface; a document that does not parse stops the test here.
        ASSERT_TRUE(LoadDocument("<Interface>" + children + "</Interface>"));
        // The seam replaces the call that would exit or restart Windows with a counter that
        // reports success, so a Restart node under test never touches the machine; it is set again
        // after each load.
        Manager().m_Seams.exitWindows = [this](UINT, DWORD) {
            ++m_nRestarts;
            return TRUE;
        };
        // ShowWait dereferences m_pDlgMain, so a document that gives no main dialog stops the test
        // here rather than crashing it later.
        ASSERT_NE(nullptr, Manager().m_pDlgMain);
    }

    // Runs the children of the element at the path without the final caption
    // reset of RunScriptAt.
    void RunChildren(const wchar_t* xpath)
    {
        Common::Config::CXMLNodeList nodes;
        Manager().m_pSettings->SelectNodes(_bstr_t(xpath) + L"/*", nodes);
        Manager().RunScript(nodes, false);
    }

    // True for a condition stored with either value; Value additionally needs it to be true, so a
    // condition stored as false gives Has true and Value false.
    bool Has(const wchar_t* name) const
    {
        return m_pManager->m_SetupOptions.m_Conditions.count(name) != 0;
    }

    bool Value(const wchar_t* name) const
    {
        // A name that is not in the store reads as false, the same as a stored false; only Has
        // tells those two apart.
        const auto found = m_pManager->m_SetupOptions.m_Conditions.find(name);
        return found != m_pManager->m_SetupOptions.m_Conditions.end() && found->second;
    }

    // Returned by reference so a test can set the flag before a run and read it afterwards.
    bool& ShowWait() { return Manager().m_pDlgMain->m_bShowWait; }

    // Restart requests counted since the last reset; the fixture lives across Load calls, so tests
    // that load several times zero it themselves.
    int m_nRestarts = 0;
};

TEST_F(ScriptTest, KeywordsMatchInAnyLetterCase)
{
    // SetCond, SETCOND and setcond each set their own condition, and both differently cased
    // Restart nodes reach the seam, giving a count of 2.
    Load("<Install><PostFinish>"
         "<SetCond condition='first'/><SETCOND condition='second'/><setcond condition='third'/>"
         "<ReStArT/><restart/>"
         "</PostFinish></Install>");
    // Set before the run so the check at the end shows that the run itself cleared it.
    ShowWait() = true;
    Manager().RunScriptAt(L"//Interface/Install/PostFinish");
    EXPECT_TRUE(Value(L"first"));
    EXPECT_TRUE(Value(L"second"));
    EXPECT_TRUE(Value(L"third"));
    EXPECT_EQ(2, m_nRestarts);
    // A script that ends normally clears the step caption.
    EXPECT_FALSE(ShowWait());
}

TEST_F(ScriptTest, OtherNamesAndNonElementsAreSkippedWithoutTrace)
{
    // Whole names only: no prefix, no longer name, and "Shortcut" is not the
    // keyword. (A name with a trailing blank cannot be written in XML.)
    Load("<S>"
         "<Shortcut/><SetCon condition='a'/><SetConds condition='b'/><Restarts/><Restar/><Call2 Node='T'/>"
         "<!-- <SetCond condition='c'/> -->text<?pi <Restart/>?><![CDATA[<Restart/>]]>"
         "<SetCond condition='after'/>"
         "</S><T><SetCond condition='t'/></T>");
    std::vector<std::string> lines;
    // TraceOf gathers what the run writes to the setup trace; an empty list means not one of the
    // skipped nodes was reported.
    lines = TraceOf([&] { RunChildren(L"//Interface/S"); });
    // On failure the first trace line is printed to show which node was reported.
    EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.front());
    EXPECT_EQ(0, m_nRestarts);
    // "a" and "b" would come from near-names of SetCond, "c" sits inside a comment, and "t" would
    // be set only if Call2 were taken as Call.
    for (const wchar_t* name : {L"a", L"b", L"c", L"t"})
        EXPECT_FALSE(Has(name)) << Narrow(name);
    // The skipped nodes do not end the run: the last SetCond still runs.
    EXPECT_TRUE(Value(L"after"));
}

TEST_F(ScriptTest, MissingScriptDoesNothing)
{
    Load("<Install/>");
    ShowWait() = true;
    std::vector<std::string> lines;
    // The path names a script that the document does not contain.
    lines = TraceOf([&] { Manager().RunScriptAt(L"//Interface/Install/PreFinish"); });
    EXPECT_TRUE(lines.empty());
    // The caption is left as set: the end-of-run reset of RunScriptAt takes place only when a
    // script was found.
    EXPECT_TRUE(ShowWait());
}

TEST_F(ScriptTest, ConditionDecidesWhetherANodeRuns)
{
    // With "on" true and "off" false: an empty condition runs, "!" negates, "&" (written &amp;
    // inside the attribute) needs both sides, "|" needs either, "NoOn" does not run, and a name in
    // no store, such as "unknown", still runs.
    const struct {
        const char* condition;
        int restarts;
    } cases[] = {
        {"", 1}, {"on", 1}, {"off", 0}, {"!off", 1}, {"NoOn", 0}, {"on &amp; off", 0}, {"off | on", 1}, {"unknown", 1},
    };
    for (const auto& c : cases) {
        Load(std::string("<S><Restart condition='") + c.condition + "'/></S>");
        // Set after Load, so the values each case sees are exactly the ones set here.
        Manager().m_SetupOptions.SetCondition(L"on", true);
        Manager().m_SetupOptions.SetCondition(L"off", false);
        RunChildren(L"//Interface/S");
        EXPECT_EQ(c.restarts, m_nRestarts) << c.condition;
        // The counter survives the next Load, so it is cleared before the next case.
        m_nRestarts = 0;
    }
}

TEST_F(ScriptTest, ConditionRestartFollowsTheRestartDecision)
{
    Load("<S><Restart condition='restart'/></S>");
    // The store's "restart" is refreshed from m_bRestart before every node.
    Manager().m_SetupOptions.SetCondition(L"restart", true);
    // Stored true, but m_bRestart is false: the refresh wins, the node is skipped, and the store
    // reads false afterwards.
    Manager().m_bRestart = false;
    RunChildren(L"//Interface/S");
    EXPECT_EQ(0, m_nRestarts);
    EXPECT_FALSE(Value(L"restart"));

    Manager().m_bRestart = true;
    RunChildren(L"//Interface/S");
    EXPECT_EQ(1, m_nRestarts);
}

TEST_F(ScriptTest, BreakStopsEveryEnclosingScriptAsTheUsersStop)
{
    Load("<Install><PreFinish>"
         "<SetCond condition='before'/><Call Node='Inner'/><SetCond condition='after'/>"
         "</PreFinish></Install>"
         "<Inner><SetCond condition='inner'/><Break/><SetCond condition='afterBreak'/></Inner>");
    ShowWait() = true;
    std::vector<std::string> lines;
    lines = TraceOf([&] {
        // Break must leave through CInstallAbort; reaching the next line means the run returned
        // normally.
        try {
            Manager().RunScriptAt(L"//Interface/Install/PreFinish");
            ADD_FAILURE() << "no stop";
        } catch (const CInstallAbort&) {
        }
    });
    // "before" and "inner" ran; nothing after Break runs, not even the rest of the outer script
    // after its Call.
    EXPECT_TRUE(Value(L"before"));
    EXPECT_TRUE(Value(L"inner"));
    EXPECT_FALSE(Has(L"afterBreak"));
    EXPECT_FALSE(Has(L"after"));
    // Left by the stop: the caption stays, and the stop is no failure of Call.
    EXPECT_TRUE(ShowWait());
    // The Call that was left by the stop is not reported as a failed node.
    EXPECT_EQ(0, CountContaining(lines, "Something wrong"));
    // The depth counter unwinds even when the stop leaves by an exception, so later runs start
    // from zero.
    EXPECT_EQ(0, Manager().m_nScriptDepth);
}

TEST_F(ScriptTest, CallRunsTheNamedScriptAndClearsTheCaption)
{
    // Sub/Deeper is a path of two steps; Nowhere matches no element, yet the run goes on past it,
    // which "three" in the outer script shows.
    Load("<S><SetCond condition='one'/><Call Node='Sub/Deeper'/><SetCond condition='three'/></S>"
         "<Sub><Deeper><SetCond condition='two'/><Call Node='Nowhere'/></Deeper></Sub>");
    ShowWait() = true;
    RunChildren(L"//Interface/S");
    EXPECT_TRUE(Value(L"one"));
    EXPECT_TRUE(Value(L"two"));
    EXPECT_TRUE(Value(L"three"));
    // The outer run keeps the caption; the called scripts ended normally and
    // cleared it.
    EXPECT_FALSE(ShowWait());
}

TEST_F(ScriptTest, CallThatCannotRunFailsWithItsNodeTraced)
{
    const struct {
        const char* call;
        // Used as a marker here, since the failure code for a malformed query is not fixed by
        // these tests.
        HRESULT expected; // S_OK: any failure
    } cases[] = {
        // Without a name the path would select every element of the document.
        {"<Call/>", E_INVALIDARG},
        {"<Call Node=''/>", E_INVALIDARG},
        {"<Call Node='a['/>", S_OK},
        {"<Call Node='Sub]'/>", S_OK},
    };
    for (const auto& c : cases) {
        // The SetCond before and after the Call show where the run stopped.
        Load(std::string("<S><SetCond condition='before'/>") + c.call +
             "<SetCond condition='after'/></S><Sub><SetCond condition='sub'/></Sub>");
        HRESULT hr = S_OK;
        std::vector<std::string> lines;
        // hr receives the failure code of the run through ComErrorOf and stays S_OK if the run
        // does not fail.
        lines = TraceOf([&] { hr = TestSupport::ComErrorOf([&] { RunChildren(L"//Interface/S"); }); });
        if (c.expected != S_OK)
            EXPECT_EQ(c.expected, hr) << c.call;
        else
            EXPECT_TRUE(FAILED(hr)) << c.call;
        // The failing Call stops its script: "before" ran, the called script did not, and nothing
        // after the Call ran.
        EXPECT_TRUE(Value(L"before")) << c.call;
        EXPECT_FALSE(Has(L"sub")) << c.call;
        EXPECT_FALSE(Has(L"after")) << c.call;
        // ASSERT because the check below only means something if the report appeared once; it also
        // shows that the reported node is the Call itself.
        ASSERT_EQ(1, CountContaining(lines, "Setup: Something wrong with node: ")) << c.call;
        EXPECT_EQ(1, CountContaining(lines, "<Call")) << c.call;
        // The counter is back at zero after every failing case, so the next case starts fresh.
        EXPECT_EQ(0, Manager().m_nScriptDepth);
    }
}

TEST_F(ScriptTest, FailureInsideNestedCallsIsTracedByEachCall)
{
    // S calls A, A calls B, and B holds a Call without Node, which fails with E_INVALIDARG.
    Load("<S><Call Node='A'/></S><A><Call Node='B'/></A><B><Call/></B>");
    std::vector<std::string> lines;
    HRESULT hr = S_OK;
    lines = TraceOf([&] { hr = TestSupport::ComErrorOf([&] { RunChildren(L"//Interface/S"); }); });
    EXPECT_EQ(E_INVALIDARG, hr);
    const std::string prefix = "Setup: Something wrong with node: ";
    std::vector<std::string> wrong;
    // Keeps what follows the prefix, which is the node text that each level reported.
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            wrong.push_back(line.substr(prefix.size()));
    // One report per failing Call: B's bare Call, then the Call in A that names B, then the Call
    // in S that names A.
    ASSERT_EQ(3u, wrong.size());
    // Innermost first.
    EXPECT_EQ(std::string::npos, wrong[0].find("Node"));
    // Attribute values appear in double quotes in the report, so "B" is found only in the Call
    // that names B.
    EXPECT_NE(std::string::npos, wrong[1].find("\"B\""));
    EXPECT_NE(std::string::npos, wrong[2].find("\"A\""));
}

TEST_F(ScriptTest, ScriptThatCallsItselfEndsAtTheDepthLimit)
{
    // Loop calls itself with no end; "after" would be set only if some Call returned normally.
    Load("<Loop><SetCond condition='ran'/><Call Node='Loop'/><SetCond condition='after'/></Loop>");
    std::vector<std::string> lines;
    HRESULT hr = S_OK;
    lines = TraceOf([&] { hr = TestSupport::ComErrorOf([&] { Manager().RunScriptAt(L"//Interface/Loop"); }); });
    // With a limit of 3, Loop runs at levels 1, 2 and 3, the Call in level 3 is refused, and the
    // Calls in levels 3, 2 and 1 each report it once: three lines, as many as the limit.
    EXPECT_EQ(CInstallManager::kScriptTooDeep, hr);
    EXPECT_TRUE(Value(L"ran"));
    EXPECT_FALSE(Has(L"after"));
    // Every enclosing Call reports it once; the outermost script is one level.
    EXPECT_EQ(CInstallManager::kMaxScriptDepth, CountContaining(lines, "Something wrong with node: "));
    // The counter returns to zero after the failure has passed through every level.
    EXPECT_EQ(0, Manager().m_nScriptDepth);

    // The counter is back: the same engine runs scripts again.
    Load("<S><Call Node='T'/></S><T><SetCond condition='t'/></T>");
    // Same engine after the failure: a Call at depth one must be allowed again.
    RunChildren(L"//Interface/S");
    EXPECT_TRUE(Value(L"t"));
}

// Each Call selects its script by a query from the document: scripts of many
// Call nodes, and a Call whose query steps to every depth of a deep script, run
// in time in proportion to the document. The plain pass, in the same document:
// a script of as many SetCond nodes.
TEST_F(ScriptTest, CallsRunInTimeInProportionToTheDocument)
{
    // Each case builds the script S from a count, together with the condition whose presence shows
    // that the called script ran.
    const struct
    {
        const char* what;
        // The script S, what it calls, and the condition that shows it ran.
        std::string (*script)(int count);
        const wchar_t* condition;
    } cases[] = {
        {"many calls of one script",
         [](int count) {
             std::string calls;
             for (int i = 0; i < count; ++i)
                 calls += "<Call Node='Sub'/>";
             return "<S>" + calls + "</S><Sub><SetCond condition='sub'/></Sub>";
         },
         L"sub"},
        {"many calls, each of a script of its own",
         [](int count) {
             std::string calls;
             std::string scripts;
             for (int i = 0; i < count; ++i) {
                 const std::string name = "Sub" + std::to_string(i);
                 calls += "<Call Node='" + name + "'/>";
                 scripts += "<" + name + "><SetCond condition='" + name + "'/></" + name + ">";
             }
             return "<S>" + calls + "</S>" + scripts;
         },
         L"Sub0"},
        {"a call of Q//*//* on a deep script",
         [](int count) {
             std::string open;
             std::string close;
             for (int i = 0; i < count; ++i) {
                 open += "<x>";
                 close += "</x>";
             }
             // The count sets how deeply the x elements nest, so the query has that many levels to
             // step through before reaching the SetCond.
             return "<S><Call Node='Q//*//*'/></S><Q>" + open + "<SetCond condition='deep'/>" + close + "</Q>";
         },
         L"deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Timed at 10,000 and at 40,000, as the message says: if both scripts grow linearly the
        // ratio of their times stays near 1, while work growing quadratically would make it grow
        // about 4 times.
        const double growth = TestSupport::FourfoldGrowth(
            [&](int count) {
                std::string plain;
                for (int i = 0; i < count; ++i)
                    plain += "<SetCond condition='plain" + std::to_string(i) + "'/>";
                // The plain script P lives in the same document, so both timings run against a
                // document of the same size.
                Load(c.script(count) + "<P>" + plain + "</P>");
                TestSupport::STimes times = {};
                times.work = TestSupport::SecondsOf([&] { RunChildren(L"//Interface/S"); });
                // These checks show that each timed run did its work and did not fail early.
                EXPECT_TRUE(Value(c.condition)) << count;
                times.pass = TestSupport::SecondsOf([&] { RunChildren(L"//Interface/P"); });
                EXPECT_TRUE(Value(L"plain0")) << count;
                return times;
            },
            10000, 2.5);
        EXPECT_LT(growth, 2.5) << "the script's time against one of SetCond nodes grows " << growth
                               << " times from 10,000 to 40,000";
    }
}

TEST_F(ScriptTest, SetCondCannotRaiseAConditionThatIsFalse)
{
    Load("<S>"
         "<SetCond condition='flag' Value='false'/><SetCond condition='flag' Value='true'/>"
         "<SetCond condition='plain'/><SetCond condition='zero' Value='0'/><SetCond condition='Mixed' Value='TRUE'/>"
         "<SetCond condition='%Var%'/>"
         "</S>");
    RunChildren(L"//Interface/S");
    // The second SetCond with Value='true' does not raise the condition that the first set to
    // false.
    EXPECT_TRUE(Has(L"flag"));
    EXPECT_FALSE(Value(L"flag"));
    EXPECT_TRUE(Value(L"plain"));
    // "0" is taken as false.
    EXPECT_TRUE(Has(L"zero"));
    EXPECT_FALSE(Value(L"zero"));
    // Looked up as "mixed": the name matches here without regard to case, and "TRUE" counts as
    // true.
    EXPECT_TRUE(Value(L"mixed"));
    // The name is taken as written.
    EXPECT_TRUE(Value(L"%Var%"));
}

TEST_F(ScriptTest, SetCondWithAValueThatIsNoBooleanFailsTheScript)
{
    // "yes" is not accepted as a boolean value.
    Load("<S><SetCond condition='x' Value='yes'/><SetCond condition='after'/></S>");
    EXPECT_TRUE(FAILED(TestSupport::ComErrorOf([&] { RunChildren(L"//Interface/S"); })));
    // "x" is not stored at all, not even as false, and the run ends before "after".
    EXPECT_FALSE(Has(L"x"));
    EXPECT_FALSE(Has(L"after"));
}

} // namespace
