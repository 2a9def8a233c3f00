// Tests of the path variables.
#include "common/tools/PathVariables.h"

#include "tests/support/ProcessRunner.h"
#include "tests/support/Narrow.h"
#include "tests/support/Scaling.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// What the shell gives for a folder, asked as the table asks; false when it gives none.
bool ShellFolder(int csidl, CString& path)
{
    // The buffer holds MAX_PATH wide characters, the size SHGetFolderPathW writes into, and starts
    // zeroed so an unwritten buffer reads as empty.
    wchar_t buffer[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE asks the shell to create the folder if it is missing; a failed call or an
    // empty path both count as no answer, as for virtual folders such as the recycle bin.
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)) ||
        buffer[0] == L'\0')
        return false;
    path = buffer;
    return true;
}

// Gives the Windows folder the tests compare against; a failed query is reported by the EXPECT but
// still returns an empty path, so the test that called it goes on and fails on its own comparison.
CString Windows()
{
    CString path;
    EXPECT_TRUE(ShellFolder(CSIDL_WINDOWS, path));
    return path;
}

using TestSupport::Narrow;

TEST(PathVariables, TableHoldsTheKnownFoldersOnceEachLowerCased)
{
    CPathVariables variables;
    const CPathVariables::CTable& table = variables.Table();
    // The table starts with one entry per known folder name, 51 of them, before any Define.
    EXPECT_EQ(51u, table.size());
    for (const auto& variable : table) {
        const std::wstring& name = variable.first.Str();
        for (wchar_t c : name)
            EXPECT_EQ(static_cast<wchar_t>(towlower(c)), c) << Narrow(variable.first);
        // Known folders carry a row index of 0 or more; Define'd entries carry -1, as
        // DefinedValuesReplaceEveryForm checks.
        EXPECT_GE(variable.second.m_nFolder, 0);
        // Folder paths are filled lazily on first use, so a fresh table has every value empty.
        EXPECT_TRUE(variable.second.m_strValue.IsEmpty()) << "resolved before use: " << Narrow(variable.first);
    }
    // Every row's name is there and names the last row that carries it.
    std::set<std::wstring> names;
    // Walks every row of the known-folder array, including rows whose names repeat, to check which
    // row the table kept for each name.
    for (int row = 0; row < CPathVariables::kKnownFolderRows; ++row) {
        const CPathVariables::SKnownFolder* folder = CPathVariables::KnownFolder(row);
        ASSERT_NE(nullptr, folder);
        names.insert(CString(folder->name).MakeLower().Str());
        int last = row;
        // Finds the last row with the same name, compared without letter case; the table entry
        // must point at that row, so a later row overrides an earlier one.
        for (int later = row + 1; later < CPathVariables::kKnownFolderRows; ++later)
            if (_wcsicmp(CPathVariables::KnownFolder(later)->name, folder->name) == 0)
                last = later;
        const auto found = table.find(folder->name);
        ASSERT_NE(table.end(), found) << row;
        EXPECT_EQ(last, found->second.m_nFolder) << row;
    }
    // Fewer rows than names would mean duplicates were counted; this equals the table size, so
    // every distinct name has exactly one entry.
    EXPECT_EQ(51u, names.size());
    // Row indexes outside the array give null rather than reading past it; 56 is the first index
    // past the rows these tests use.
    EXPECT_EQ(nullptr, CPathVariables::KnownFolder(-1));
    EXPECT_EQ(nullptr, CPathVariables::KnownFolder(56));
}

// Checks, name by name, which row the table kept for a repeated name and that expanding it asks
// the shell with that row's csidl.
TEST(PathVariables, RepeatedNamesTakeTheLaterRow)
{
    const struct {
        const wchar_t* name;
        int row;
        int csidl;
    } cases[] = {
        {L"%FOLDERID_Startup%", 51, CSIDL_STARTUP},
        {L"%FOLDERID_CommonStartup%", 16, CSIDL_COMMON_STARTUP},
        {L"%FOLDERID_Favorites%", 25, CSIDL_FAVORITES},
        {L"%FOLDERID_NetworkFolder%", 36, CSIDL_NETWORK},
        {L"%FOLDERID_Documents%", 37, CSIDL_PERSONAL},
        {L"%FOLDERID_Windows%", 55, CSIDL_WINDOWS},
        {L"%FOLDERID_AdminTools%", 0, CSIDL_ADMINTOOLS},
    };
    CPathVariables variables;
    for (const auto& c : cases) {
        const auto found = variables.Table().find(c.name);
        ASSERT_NE(variables.Table().end(), found) << Narrow(c.name);
        EXPECT_EQ(c.row, found->second.m_nFolder) << Narrow(c.name);
        EXPECT_EQ(c.csidl, CPathVariables::KnownFolder(c.row)->csidl) << Narrow(c.name);

        // The text comes out as the shell answers for the later row's folder.
        CString text(c.name);
        CString expected;
        const bool resolves = ShellFolder(c.csidl, expected);
        // Expand reports true only when it changed the text; a folder the shell cannot name leaves
        // the text unchanged and the result false.
        EXPECT_EQ(resolves, variables.Expand(text)) << Narrow(c.name);
        EXPECT_EQ(resolves ? expected : CString(c.name), text) << Narrow(c.name);
    }
}

TEST(PathVariables, EveryKnownFolderGivesTheShellsPathOrStays)
{
    CPathVariables variables;
    for (const auto& variable : variables.Table()) {
        CString expected;
        const bool resolves = ShellFolder(CPathVariables::KnownFolder(variable.second.m_nFolder)->csidl, expected);
        // Brackets around the name check that a variable is replaced in the middle of other text
        // and the surrounding characters survive.
        CString text = L"[" + variable.first + L"]";
        EXPECT_EQ(resolves, variables.Expand(text)) << Narrow(variable.first);
        EXPECT_EQ(resolves ? L"[" + expected + L"]" : L"[" + variable.first + L"]", text) << Narrow(variable.first);
    }
}

TEST(PathVariables, NamesIgnoreLetterCase)
{
    const CString windows = Windows();
    const wchar_t* forms[] = {L"%FOLDERID_Windows%", L"%FOLDERID_windows%", L"%folderid_WINDOWS%",
                              L"%folderid_windows%"};
    for (const wchar_t* form : forms) {
        // A fresh table per form, so a value resolved and kept for an earlier form cannot hide a
        // lookup failure for the next.
        CPathVariables variables;
        CString text = CString(form) + L"\\fonts";
        EXPECT_TRUE(variables.Expand(text)) << Narrow(form);
        EXPECT_EQ(windows + L"\\fonts", text) << Narrow(form);
    }
}

TEST(PathVariables, TextsWithoutVariablesComeBackUnchanged)
{
    // Lone or unmatched percent signs, names with a space, names missing a sign and unknown names
    // must all leave the text as it was.
    const wchar_t* texts[] = {
        L"", L"100%", L"50% of %", L"%", L"%%", L"%%%", L"%unknown%", L"%FOLDERID_Windows", L"FOLDERID_Windows%",
        L"% FOLDERID_Windows%", L"C:\\plain\\path",
    };
    CPathVariables variables;
    for (const wchar_t* original : texts) {
        CString text(original);
        EXPECT_FALSE(variables.Expand(text)) << Narrow(original);
        EXPECT_EQ(CString(original), text) << Narrow(original);
    }
}

TEST(PathVariables, ExpandsAmongStrayPercentSigns)
{
    const CString windows = Windows();
    const struct {
        const wchar_t* text;
        CString expected;
    } cases[] = {
        {L"50%%FOLDERID_Windows%", L"50%" + windows},
        {L"%%FOLDERID_Windows%%", L"%" + windows + L"%"},
        {L"%FOLDERID_Windows%%FOLDERID_Windows%", windows + windows},
        {L"a%b%FOLDERID_Windows%", L"a%b" + windows},
    };
    CPathVariables variables;
    for (const auto& c : cases) {
        CString text(c.text);
        EXPECT_TRUE(variables.Expand(text)) << Narrow(c.text);
        EXPECT_EQ(c.expected, text) << Narrow(c.text);
    }
}

TEST(PathVariables, FolderWithoutPathStaysInTheText)
{
    // The recycle bin is a virtual folder: the shell gives no path for it.
    CString none;
    // The test relies on the shell giving no path for the recycle bin; if it ever gave one, the
    // rest would not test what it says.
    ASSERT_FALSE(ShellFolder(CSIDL_BITBUCKET, none));
    CPathVariables variables;
    CString text(L"%FOLDERID_RecycleBinFolder%\\x;%FOLDERID_Windows%");
    // True because the Windows name was replaced, even though the recycle bin form in the same
    // text stays.
    EXPECT_TRUE(variables.Expand(text));
    EXPECT_EQ(L"%FOLDERID_RecycleBinFolder%\\x;" + Windows(), text);

    CString alone(L"%FOLDERID_RecycleBinFolder%");
    // Here nothing changed, so Expand returns false and leaves the text alone.
    EXPECT_FALSE(variables.Expand(alone));
    EXPECT_EQ(CString(L"%FOLDERID_RecycleBinFolder%"), alone);
}

TEST(PathVariables, DefineRefusesBadNames)
{
    // Rejected: empty names, names shorter than "%x%", and names that do not both start and end
    // with a percent sign.
    const wchar_t* names[] = {L"", L"%", L"%%", L"%A", L"A%", L"%x", L"x", L"AB%C"};
    CPathVariables variables;
    for (const wchar_t* name : names) {
        EXPECT_FALSE(variables.Define(name, L"value")) << Narrow(name);
        // A refused Define must not add an entry.
        EXPECT_EQ(51u, variables.Table().size()) << Narrow(name);
    }
    // "%x%" is the shortest accepted name: one character between the two signs.
    EXPECT_TRUE(variables.Define(L"%x%", L"value"));
    EXPECT_EQ(52u, variables.Table().size());
}

TEST(PathVariables, DefinedValuesReplaceEveryForm)
{
    CPathVariables variables;
    ASSERT_TRUE(variables.Define(L"%TargetDir%", L"C:\\Apps\\Tool"));
    // Looked up in upper case and stored in lower case, which shows the table's key comparison
    // ignores letter case.
    const auto found = variables.Table().find(L"%TARGETDIR%");
    ASSERT_NE(variables.Table().end(), found);
    EXPECT_EQ(CString(L"%targetdir%"), found->first);
    EXPECT_EQ(-1, found->second.m_nFolder);
    EXPECT_EQ(CString(L"C:\\Apps\\Tool"), found->second.m_strValue);

    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"%targetdir%\\bin;%TargetDir%\\lib", L"C:\\Apps\\Tool\\bin;C:\\Apps\\Tool\\lib"},
        {L"%TARGETDIR%", L"C:\\Apps\\Tool"},
        {L"x%TargetDir%y%TargetDir%z", L"xC:\\Apps\\Tooly" L"C:\\Apps\\Toolz"},
    };
    for (const auto& c : cases) {
        CString text(c.text);
        EXPECT_TRUE(variables.Expand(text)) << Narrow(c.text);
        EXPECT_EQ(CString(c.expected), text) << Narrow(c.text);
    }

    // A second Define replaces the value; the name keeps one entry.
    ASSERT_TRUE(variables.Define(L"%TARGETDIR%", L"D:\\Other"));
    EXPECT_EQ(52u, variables.Table().size());
    CString text(L"%TargetDir%");
    EXPECT_TRUE(variables.Expand(text));
    EXPECT_EQ(CString(L"D:\\Other"), text);
}

TEST(PathVariables, NameWithInnerPercentIsNeverFound)
{
    CPathVariables variables;
    // Define accepts a name with an inner percent sign, but the scan reads a name only up to the
    // next sign.
    EXPECT_TRUE(variables.Define(L"%A%B%", L"value"));
    CString text(L"%A%B%");
    // The scan reads "%A%" at index 0 and "%B%" at index 2, neither defined, so the entry is never
    // reached.
    EXPECT_FALSE(variables.Expand(text));
    EXPECT_EQ(CString(L"%A%B%"), text);
}

TEST(PathVariables, EmptyCustomValueStaysInTheText)
{
    CPathVariables variables;
    ASSERT_TRUE(variables.Define(L"%Empty%", L""));
    CString text(L"a%Empty%b%Empty%");
    // An empty value counts as no value: it is not inserted, so nothing changes and Expand returns
    // false.
    EXPECT_FALSE(variables.Expand(text));
    EXPECT_EQ(CString(L"a%Empty%b%Empty%"), text);
}

TEST(PathVariables, CustomValueWinsOverKnownFolder)
{
    CPathVariables variables;
    // Defining a known folder's name overwrites its entry, which already holds a value, so the
    // shell is not asked.
    ASSERT_TRUE(variables.Define(L"%FOLDERID_Windows%", L"W:\\"));
    // The count stays at 51 because the existing entry was reused.
    EXPECT_EQ(51u, variables.Table().size());
    CString text(L"%folderid_windows%fonts");
    EXPECT_TRUE(variables.Expand(text));
    EXPECT_EQ(CString(L"W:\\fonts"), text);
}

TEST(PathVariables, InsertedValuesWaitForTheNextPass)
{
    const CString windows = Windows();
    CPathVariables variables;
    // The value names another variable, so one pass cannot resolve it fully.
    ASSERT_TRUE(variables.Define(L"%Fonts%", L"%FOLDERID_Windows%\\fonts"));
    // A value that contains its own name, used to show that a pass does not recurse into what it
    // inserted.
    ASSERT_TRUE(variables.Define(L"%Self%", L"<%Self%>"));

    const struct {
        const wchar_t* text;
        CString firstPass;
    } cases[] = {
        {L"%Fonts%", L"%FOLDERID_Windows%\\fonts"},
        // The later literal form also replaces the one the value brought in.
        {L"%Fonts%;%FOLDERID_Windows%", windows + L"\\fonts;" + windows},
        // The scan goes on after the inserted value, wherever earlier replacements moved it.
        {L"%Fonts%;%FOLDERID_Windows%;%Self%", windows + L"\\fonts;" + windows + L";<%Self%>"},
    };
    for (const auto& c : cases) {
        CString text(c.text);
        EXPECT_TRUE(variables.Expand(text)) << Narrow(c.text);
        EXPECT_EQ(c.firstPass, text) << Narrow(c.text);
    }

    // Pass one inserts the Windows form, pass two resolves it, and pass three finds nothing left
    // and returns false.
    CString nested(L"%Fonts%");
    EXPECT_TRUE(variables.Expand(nested));
    EXPECT_TRUE(variables.Expand(nested));
    EXPECT_EQ(windows + L"\\fonts", nested);
    EXPECT_FALSE(variables.Expand(nested));
}

TEST(PathVariables, ValuesNamingThemselvesEndEveryPass)
{
    CPathVariables variables;
    ASSERT_TRUE(variables.Define(L"%Self%", L"<%Self%>"));
    ASSERT_TRUE(variables.Define(L"%Twice%", L"%Twice%%Twice%"));

    CString once(L"%Self%");
    EXPECT_TRUE(variables.Expand(once));
    EXPECT_EQ(CString(L"<%Self%>"), once);

    // The form inside the value inserted for a later place is met again in the
    // same pass; growth stays bounded all the same.
    CString twice(L"%Self%%Self%");
    EXPECT_TRUE(variables.Expand(twice));
    // The text starts with "<<", so the form inside the first inserted value was replaced again
    // when the scan reached the second place.
    EXPECT_EQ(0, twice.Find(L"<<"));

    CString doubling(L"%Twice%");
    // "%Twice%" (7 characters) becomes "%Twice%%Twice%" (14); one pass does not re-enter what it
    // inserted.
    EXPECT_TRUE(variables.Expand(doubling));
    EXPECT_EQ(CString(L"%Twice%%Twice%"), doubling);
    // The second pass meets the form again at every place and doubles each time until the growth
    // limit stops it.
    EXPECT_TRUE(variables.Expand(doubling));
    // The limit is checked between replacements, so the text can pass kMaxGrowth but stays within
    // three times it.
    EXPECT_GT(doubling.GetLength(), CPathVariables::kMaxGrowth);
    EXPECT_LE(doubling.GetLength(), 3 * CPathVariables::kMaxGrowth);
}

TEST(PathVariables, StepsOfTheExpansion)
{
    CPathVariables variables;
    ASSERT_TRUE(variables.Define(L"%Short%", L"s"));
    const CString text(L"x%SHORT%y%Short%z%SHORT%");
    // Index 0 is 'x', not a percent sign, so there is nothing to look up.
    EXPECT_EQ(nullptr, variables.Lookup(text, 0));
    EXPECT_EQ(nullptr, variables.Lookup(text, 7)); // the closing sign starts "%y%"
    // Index 23 is the final sign, with no closing sign after it.
    EXPECT_EQ(nullptr, variables.Lookup(text, 23)); // no closing sign
    // At index 1, "%SHORT%" runs to index 7 and matches the lower-cased key "%short%".
    CPathVariables::CVariable* variable = variables.Lookup(text, 1);
    ASSERT_NE(nullptr, variable);
    EXPECT_EQ(CString(L"%short%"), variable->first);

    // Only the form written at the position, compared with its letter case.
    CString edited(text);
    int skip = 0;
    // ReplaceAt replaces every "%SHORT%" in the text but leaves "%Short%"; skip is 1, the length
    // of the value "s", so the caller can step past what it inserted.
    EXPECT_TRUE(variables.ReplaceAt(edited, 1, *variable, skip));
    EXPECT_EQ(CString(L"xsy%Short%zs"), edited);
    EXPECT_EQ(1, skip);

    CString other(L"abc");
    // The text has no occurrence of the form, so nothing is replaced and false is returned.
    EXPECT_FALSE(variables.ReplaceAt(other, 0, *variable, skip));
    EXPECT_EQ(CString(L"abc"), other);

    CPathVariables::SEntry custom;
    // A default entry is not a known folder, so there is nothing to resolve.
    EXPECT_FALSE(variables.ResolveFolder(custom));
    CPathVariables::SEntry outside;
    outside.m_nFolder = 56;
    // Row 56 is past the array, so it fails the same way KnownFolder(56) gives null.
    EXPECT_FALSE(variables.ResolveFolder(outside));
    CPathVariables::SEntry windows;
    windows.m_nFolder = 55;
    // Row 55 is the Windows row per RepeatedNamesTakeTheLaterRow, and on success its value is
    // stored in the entry.
    EXPECT_TRUE(variables.ResolveFolder(windows));
    EXPECT_EQ(Windows(), windows.m_strValue);
}

// A table whose shell answers as the test says, counting the questions.
class CScriptedFolders : public CPathVariables
{
public:
    // Counts every shell query, so tests can check when a resolved path is kept and reused.
    int m_nQueries = 0;
    bool m_bAnswer = false;

protected:
    // Replaces the shell query, so tests control whether folders resolve and see the exact csidl
    // asked for.
    bool QueryFolder(int csidl, CString& path) override
    {
        ++m_nQueries;
        if (!m_bAnswer)
            return false;
        // The path names the csidl, so a test can tell which row's folder was asked.
        path.Format(L"X:\\folder%d", csidl);
        return true;
    }
};

TEST(PathVariables, FolderIsAskedUntilItResolvesThenKept)
{
    CScriptedFolders variables;
    CString text(L"%FOLDERID_Fonts%;%FOLDERID_Fonts%");
    EXPECT_FALSE(variables.Expand(text));
    EXPECT_FALSE(variables.Expand(text));
    EXPECT_EQ(CString(L"%FOLDERID_Fonts%;%FOLDERID_Fonts%"), text);
    // Two places per pass over two passes: each unresolved place asks again, and a failure is not
    // remembered.
    EXPECT_EQ(4, variables.m_nQueries); // each place asks again while it fails

    variables.m_bAnswer = true;
    EXPECT_TRUE(variables.Expand(text));
    // 20 is the csidl the Fonts row carries, as formatted by the scripted answer.
    EXPECT_EQ(CString(L"X:\\folder20;X:\\folder20"), text);
    // One query: the first place resolves and keeps the path, and the second place uses it.
    EXPECT_EQ(5, variables.m_nQueries);

    CString again(L"%FOLDERID_FONTS%");
    EXPECT_TRUE(variables.Expand(again));
    EXPECT_EQ(CString(L"X:\\folder20"), again);
    // Another letter case reaches the same entry, whose path is already kept, so the shell is not
    // asked.
    EXPECT_EQ(5, variables.m_nQueries);
}

// The expansion as its steps say, one replacement over the whole text at a time:
// what Expand must give, in whatever way it gets there.
bool ExpandStepByStep(CPathVariables& variables, CString& text)
{
    bool changed = false;
    // The growth limit is fixed from the length at the start of the pass.
    const int limit = text.GetLength() + CPathVariables::kMaxGrowth;
    int pos = 0;
    // Stops when no sign is left or the text has grown past the limit, which ends passes whose
    // values name themselves.
    while ((pos = text.Find(L'%', pos)) >= 0 && text.GetLength() <= limit) {
        CPathVariables::CVariable* variable = variables.Lookup(text, pos);
        int skip = 0;
        // One replacement changes every occurrence of the exact form in the whole text, which is
        // the slow, plain reference Expand is compared with.
        if (variable != nullptr && variables.ReplaceAt(text, pos, *variable, skip)) {
            changed = true;
            // Skips the value just inserted at this place; copies inserted further on are still
            // scanned.
            pos += skip;
        } else {
            // A sign that starts no known name moves the scan one place, so it may still open a
            // name that starts at the next sign.
            ++pos;
        }
    }
    return changed;
}

// Texts and values built from percent signs, names in two letter cases, values
// that name variables (themselves too) and folders the shell gives or not:
// Expand gives the text, the result and the questions to the shell that the
// steps give, pass after pass.
TEST(PathVariables, ExpandDoesWhatItsStepsDo)
{
    // "%" appears twice so stray signs are drawn more often than single pieces.
    const wchar_t* pieces[] = {L"%", L"%", L"a", L"A", L"b", L"x", L"%a%", L"%A%", L"%b%", L"%ab%", L"%e%",
                               L"%FOLDERID_Fonts%", L"%FOLDERID_Windows%", L"%folderid_fonts%"};
    // Values that double the text are left to the cases after these.
    const wchar_t* values[] = {L"v", L"%", L"%a%", L"%b%", L"a%", L"%A", L"x%b%y", L"%a%x", L"%ab%", L"b%a",
                               L"%%", L"%FOLDERID_Fonts%", L"", L"%b"};
    const int kPieces = sizeof(pieces) / sizeof(pieces[0]);
    const int kValues = sizeof(values) / sizeof(values[0]);
    // A fixed seed makes every run draw the same rounds, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed](int bound) {
        // A linear congruential step; the high bits used below vary more than the low ones.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(bound));
    };
    for (int round = 0; round < 20000; ++round) {
        CScriptedFolders fast;
        CScriptedFolders steps;
        // Both tables answer shell queries alike, so their query counts can be compared.
        fast.m_bAnswer = steps.m_bAnswer = next(2) == 0;
        // Each round gives both tables the same random value for each custom name.
        for (const wchar_t* name : {L"%a%", L"%b%", L"%ab%", L"%e%"}) {
            const wchar_t* value = values[next(kValues)];
            fast.Define(name, value);
            steps.Define(name, value);
        }
        CString text;
        const int length = next(12);
        for (int i = 0; i < length; ++i)
            text += pieces[next(kPieces)];
        const CString original(text);
        CString expected(text);
        // Three passes, so values brought in by one pass are resolved, or left, the same way by
        // both in the next.
        for (int pass = 0; pass < 3; ++pass) {
            const bool stepped = ExpandStepByStep(steps, expected);
            const bool expanded = fast.Expand(text);
            ASSERT_EQ(stepped, expanded) << Narrow(original) << " pass " << pass;
            ASSERT_EQ(expected, text) << Narrow(original) << " pass " << pass;
            // Equal counts show Expand asks the shell at the same places as the step-by-step
            // reference.
            ASSERT_EQ(steps.m_nQueries, fast.m_nQueries) << Narrow(original) << " pass " << pass;
        }
    }

    // Values that name themselves, until a pass stops at the growth limit.
    const struct {
        const wchar_t* text;
        const wchar_t* a;
        const wchar_t* b;
    } growing[] = {
        {L"%a%", L"%a%%a%", L"b"},
        {L"%a%x%a%%b%", L"<%a%>", L"%a%%b%"},
        {L"%b%%a%%", L"%b%", L"%a%%a%%"},
    };
    for (const auto& c : growing) {
        CPathVariables fast;
        CPathVariables steps;
        // Both tables get the same definitions, so any difference comes from how Expand scans.
        for (CPathVariables* table : {&fast, &steps}) {
            table->Define(L"%a%", c.a);
            table->Define(L"%b%", c.b);
        }
        CString text(c.text);
        CString expected(c.text);
        // Each pass may double the text once it is past the limit: a few are enough.
        for (int pass = 0; pass < 20 && expected.GetLength() <= 2 * CPathVariables::kMaxGrowth; ++pass) {
            const bool stepped = ExpandStepByStep(steps, expected);
            ASSERT_EQ(stepped, fast.Expand(text)) << Narrow(c.text) << " pass " << pass;
            ASSERT_EQ(expected, text) << Narrow(c.text) << " pass " << pass;
        }
    }

    // Each value names the next variable: every replacement reaches all the
    // values inserted before it, some four and a half million places in all.
    CPathVariables fast;
    CPathVariables steps;
    CString text;
    // 3000 names, each value naming the next, so replacements keep reaching earlier inserted
    // values.
    for (int i = 0; i < 3000; ++i) {
        const CString name((L"%v" + std::to_wstring(i) + L"%").c_str());
        const CString value((L"%v" + std::to_wstring(i + 1) + L"%").c_str());
        fast.Define(name, value);
        steps.Define(name, value);
        text += name;
    }
    CString expected(text);
    EXPECT_TRUE(ExpandStepByStep(steps, expected));
    EXPECT_TRUE(fast.Expand(text));
    EXPECT_EQ(expected, text);
}

// A text that names many variables takes time in proportion to its length.
TEST(PathVariables, ExpandTakesTimeInProportionToTheText)
{
    const struct {
        const char* what;
        // The text at one variable, and that variable's value.
        std::wstring (*written)(int i);
        std::wstring (*value)(int i);
        std::wstring (*expected)(int i);
    } cases[] = {
        // Values no longer than their names: the text never grows past the limit
        // of a pass.
        {"each variable once", [](int i) { return L"%v" + std::to_wstring(i) + L"%;"; },
         [](int i) { return L"x" + std::to_wstring(i); }, [](int i) { return L"x" + std::to_wstring(i) + L";"; }},
        {"each variable twice, in two letter cases",
         [](int i) { return L"%v" + std::to_wstring(i) + L"%\\%V" + std::to_wstring(i) + L"%;"; },
         [](int i) { return L"x" + std::to_wstring(i); },
         [](int i) { return L"x" + std::to_wstring(i) + L"\\x" + std::to_wstring(i) + L";"; }},
        // Each value names a variable written later in the text, which replaces
        // the value's form too when the scan reaches it.
        {"each value naming a variable written later",
         [](int i) { return L"%v" + std::to_wstring(i) + L"%;%w" + std::to_wstring(i) + L"%;"; },
         [](int i) { return L"%w" + std::to_wstring(i) + L"%"; },
         [](int i) { return L"x" + std::to_wstring(i) + L";x" + std::to_wstring(i) + L";"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the case at growing variable counts, starting at 10,000, and compares how the
        // expansion's time grows against a pass that replaces nothing; the result must stay under
        // 2.5.
        const double growth = TestSupport::FourfoldGrowth(
            [&](int count) {
                CPathVariables variables;
                std::wstring text;
                std::wstring expected;
                for (int i = 0; i < count; ++i) {
                    // Defines both the %v and %w families, so the cases that name %w variables in
                    // values find them.
                    EXPECT_TRUE(variables.Define(CString((L"%v" + std::to_wstring(i) + L"%").c_str()),
                                                 CString(c.value(i).c_str())));
                    EXPECT_TRUE(variables.Define(CString((L"%w" + std::to_wstring(i) + L"%").c_str()),
                                                 CString((L"x" + std::to_wstring(i)).c_str())));
                    text += c.written(i);
                    expected += c.expected(i);
                }
                // The plain pass: the same text naming no variable the table has.
                CString unknown(text.c_str());
                // Renaming the prefixes to letters the table lacks gives the same text and signs
                // with no match, the baseline the expansion's time is measured against.
                unknown.Replace(L"%v", L"%q");
                unknown.Replace(L"%V", L"%Q");
                unknown.Replace(L"%w", L"%z");
                CString expanded(text.c_str());
                TestSupport::STimes times = {};
                bool changed = false;
                // Only the Expand call is timed, not the building of the table or the text.
                times.work = TestSupport::SecondsOf([&] { changed = variables.Expand(expanded); });
                EXPECT_TRUE(changed);
                EXPECT_TRUE(expanded.Str() == expected) << count << " variables";
                times.pass = TestSupport::SecondsOf([&] { changed = variables.Expand(unknown); });
                // The renamed text must change nothing, or it would not be a plain pass.
                EXPECT_FALSE(changed);
                return times;
            },
            10000, 2.5);
        EXPECT_LT(growth, 2.5) << "the expansion's time against a pass that replaces nothing grows " << growth
                               << " times from 10,000 to 40,000 variables";
    }
}

TEST(PathVariables, PrivateTablesStartFromTheKnownFoldersAlone)
{
    // Two calls give the same object, so definitions made through one reference are visible
    // through the other.
    CPathVariables& shared = GetPathVariables();
    EXPECT_EQ(&shared, &GetPathVariables());
    // A name unique to this test, so it cannot collide with others in the shared table.
    ASSERT_TRUE(shared.Define(L"%PathVariablesTestShared%", L"shared"));

    // A table built on its own starts from the known folders alone, without the shared table's
    // definitions.
    CPathVariables own;
    CString text(L"%PathVariablesTestShared%");
    EXPECT_FALSE(own.Expand(text));
    EXPECT_TRUE(own.Define(L"%PathVariablesTestOwn%", L"own"));
    CString sharedText(L"%PathVariablesTestOwn%|%PathVariablesTestShared%");
    // The shared table replaces its own name but not the private one, so definitions do not leak
    // either way.
    EXPECT_TRUE(shared.Expand(sharedText));
    EXPECT_EQ(CString(L"%PathVariablesTestOwn%|shared"), sharedText);
}

// The child process is told by this environment variable that it is the child.
const wchar_t kChildSwitch[] = L"SETUP_TEST_PATHVARIABLES_AFTER_EXIT";
// A distinct exit code that the parent reads as success.
const int kDeadReferenceExit = 42;

void UseTableAfterExit()
{
    try {
        // Reaching the next line means no exception was thrown, which the parent sees as exit code
        // 1.
        GetPathVariables();
        // _exit ends at once, without running further exit handlers or destructors.
        _exit(1);
    } catch (const std::logic_error& error) {
        // Only a logic_error with this exact message gives kDeadReferenceExit; any other message
        // gives 2, and any other exception gives 3.
        _exit(std::strcmp(error.what(), "Dead Reference Detected") == 0 ? kDeadReferenceExit : 2);
    } catch (...) {
        _exit(3);
    }
}

TEST(PathVariables, UseAfterExitRaisesDeadReference)
{
    // A non-zero length means the variable is set, so this process is the child.
    if (GetEnvironmentVariableW(kChildSwitch, nullptr, 0) != 0) {
        // The child: the handler is registered before the table exists, so it runs
        // after the table's destruction.
        std::atexit(UseTableAfterExit);
        // Creates the table after the handler is registered, so the table is destroyed before the
        // handler runs.
        GetPathVariables();
        // Exiting runs the destruction and then the handler, whose _exit code becomes the
        // process's exit code.
        std::exit(0);
    }
    wchar_t self[MAX_PATH * 2] = {};
    // The child is this same test executable.
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH * 2), 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(kChildSwitch, L"1"));
    TestSupport::SProcessOptions options;
    options.captureOutput = false;
    // The filter runs only this test in the child, so other tests do not touch the shared table
    // first.
    const TestSupport::SProcessRun run =
        TestSupport::RunProcess(self, {L"--gtest_filter=PathVariables.UseAfterExitRaisesDeadReference"}, options);
    // Clears the switch so later tests in this process do not act as the child.
    SetEnvironmentVariableW(kChildSwitch, nullptr);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    // Anything other than kDeadReferenceExit means the table was usable after its destruction or
    // threw something else.
    EXPECT_EQ(static_cast<DWORD>(kDeadReferenceExit), run.exitCode);
}

} // namespace
