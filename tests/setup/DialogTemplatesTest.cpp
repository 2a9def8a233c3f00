// The dialog templates and the icon that setup.exe carries.
#include "setup/res/resource.h"
#include "tests/support/ProcessRunner.h"

#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// setup.exe of the build, loaded for its resources only.
class CSetupResources
{
public:
    // The module is mapped as a data file, so setup.exe's resources can be read and no code of it
    // runs; a missing file leaves the handle null, which each test asserts against.
    CSetupResources()
        : m_hModule(LoadLibraryExW((TestSupport::ModuleFolder() + L"setup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
    {
    }
    ~CSetupResources()
    {
        // Construction can fail and leave a null handle, so only a loaded module is freed.
        if (m_hModule != nullptr)
            FreeLibrary(m_hModule);
    }
    // Copying is deleted so that two objects can never free the same module handle.
    CSetupResources(const CSetupResources&) = delete;
    CSetupResources& operator=(const CSetupResources&) = delete;
    HMODULE Get() const { return m_hModule; }

private:
    HMODULE m_hModule;
};

// Returning TRUE for WM_INITDIALOG lets the system set the default focus; FALSE for every other
// message leaves it to default dialog handling, so the pages come up with no behaviour of their
// own.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The size of a DIALOGEX template, in dialog units.
SIZE TemplateSize(const void* data)
{
    // The indexes count WORDs from the start of the template, so cx is word 11 and cy word 12; the
    // cast to short keeps them signed.
    const WORD* words = static_cast<const WORD*>(data);
    // dlgVer, signature, helpID (2), exStyle (2), style (2), cDlgItems, x, y, cx, cy
    return SIZE{static_cast<short>(words[11]), static_cast<short>(words[12])};
}

std::wstring TextOf(HWND window)
{
    // Longer texts are cut at 255 characters, which is harmless because the callers look only at
    // the first character.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

struct STemplate
{
    // The dialog resource ID that is looked up in setup.exe.
    int id;
    // The expected cx and cy, in dialog units, as read from the template.
    SIZE size;
    // Control IDs that must exist on the page; the banner and body are added for every page except
    // IDD_MAIN.
    std::vector<int> controls;
    // Control IDs that must not exist, such as Back on the finish page.
    std::vector<int> absent;
};

TEST(DialogTemplates, EveryPageHasItsControls)
{
    // The tree view and list view classes are registered first, because a template that uses an
    // unregistered class makes dialog creation fail.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    CSetupResources resources;
    ASSERT_NE(nullptr, resources.Get());

    const std::vector<int> frame = {IDC_BANNER, IDC_BODY};
    const STemplate templates[] = {
        {IDD_MAIN, {536, 402}, {IDC_PROGRESS, IDC_STATUS, IDC_MAIN_CANCEL, IDC_MAIN_WAIT}, {}},
        {IDD_LICENCE, {316, 208}, {IDC_LICENCE_CAPTION, IDC_LICENCE_TEXT, IDC_LICENCE_ACCEPT, IDC_BACK, IDOK, IDCANCEL}, {}},
        {IDD_DESTINATION, {316, 208},
         {IDC_DEST_GROUP, IDC_DEST_SUMMARY, IDC_DEST_FOLDER, IDC_DEST_REQUIRED, IDC_DEST_FREE, IDC_DEST_BROWSE, IDC_BACK, IDOK,
          IDCANCEL},
         {}},
        {IDD_INSTALL, {316, 208}, {IDC_INSTALL_TEXT, IDC_BACK, IDOK, IDCANCEL}, {}},
        {IDD_FINISH, {316, 208},
         {IDC_FINISH_GROUP, IDC_FINISH_TEXT, IDC_FINISH_RESTART_TEXT, IDC_FINISH_RESTART, IDC_FINISH_NORESTART, IDOK},
         {IDC_BACK, IDCANCEL}},
        {IDD_TOOLBAR, {316, 208}, {IDC_TOOLBAR_TEXT, IDC_TOOLBAR_CHECK, IDC_BACK, IDOK, IDCANCEL}, {}},
        {IDD_LANGUAGE, {316, 208},
         {IDC_LANG_LABEL, IDC_LANG_0, IDC_LANG_1, IDC_LANG_2, IDC_LANG_3, IDC_LANG_4, IDC_LANG_LIST, IDOK, IDCANCEL},
         {IDC_BACK}},
        {IDD_COMPONENTS, {316, 208}, {IDC_COMPONENTS_LABEL, IDC_COMPONENTS_TREE, IDC_BACK, IDOK, IDCANCEL}, {}},
        {IDD_LOCKCHECK, {316, 208}, {IDC_LOCK_TEXT, IDC_LOCK_LIST, IDC_LOCK_RETRY, IDC_LOCK_IGNORE, IDCANCEL},
         {IDC_BACK, IDOK}},
    };
    for (const STemplate& t : templates) {
        SCOPED_TRACE(t.id);
        HRSRC found = FindResourceW(resources.Get(), MAKEINTRESOURCEW(t.id), MAKEINTRESOURCEW(5)); // RT_DIALOG
        ASSERT_NE(nullptr, found);
        // The data stays valid until the module is freed when resources leaves scope, so it can be
        // used for both measuring and creating the dialog.
        const void* data = LockResource(LoadResource(resources.Get(), found));
        ASSERT_NE(nullptr, data);
        const SIZE size = TemplateSize(data);
        EXPECT_EQ(t.size.cx, size.cx);
        EXPECT_EQ(t.size.cy, size.cy);

        // The dialog is created from the same data that was measured, with no owner window, so the
        // test checks exactly the template it sized.
        HWND dialog = CreateDialogIndirectParamW(resources.Get(), static_cast<const DLGTEMPLATE*>(data), nullptr,
                                                 QuietProc, 0);
        ASSERT_NE(nullptr, dialog);
        std::vector<int> expected = t.controls;
        if (t.id != IDD_MAIN)
            expected.insert(expected.end(), frame.begin(), frame.end());
        for (int id : expected)
            EXPECT_NE(nullptr, GetDlgItem(dialog, id)) << "control " << id;
        for (int id : t.absent)
            EXPECT_EQ(nullptr, GetDlgItem(dialog, id)) << "control " << id;
        // Texts are placeholders only: localisation gives every visible one.
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            const std::wstring text = TextOf(child);
            // A text passes if it is empty or begins with '~', the mark of a placeholder; any
            // other text fails and reports the control ID.
            EXPECT_TRUE(text.empty() || text[0] == L'~') << GetDlgCtrlID(child);
        }
        // Controls that only lend their rectangle start hidden.
        const int hidden[] = {IDC_BODY, IDC_PROGRESS, IDC_MAIN_CANCEL, IDC_MAIN_WAIT};
        for (int id : hidden) {
            // The list covers controls from several pages, so on a page that lacks a given control
            // it is skipped instead of failing.
            if (HWND control = GetDlgItem(dialog, id)) {
                EXPECT_EQ(0, GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) << "control " << id;
            }
        }
        // Each page is destroyed before the next is built, so no window outlives its iteration.
        DestroyWindow(dialog);
    }
}

bool IsRadioButton(HWND control)
{
    wchar_t name[32] = {};
    GetClassNameW(control, name, 32);
    // BS_TYPEMASK isolates the button type from the other style bits, so a checkbox or push button
    // does not count.
    const LONG kind = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    // The class name is compared without regard to case; both the automatic and the plain radio
    // styles count.
    return _wcsicmp(name, L"Button") == 0 && (kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON);
}

// The arrow keys move through a control's group as GetNextDlgGroupItem walks it:
// from a radio button they must reach only the buttons of its own group.
TEST(DialogTemplates, ArrowKeysStayInsideEachRadioGroup)
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    CSetupResources resources;
    ASSERT_NE(nullptr, resources.Get());
    const struct
    {
        int id;
        // The number of radio buttons the page must contain; the child walk below counts them.
        size_t radios;
    } pages[] = {{IDD_FINISH, 2}, {IDD_LANGUAGE, 5}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.id);
        HWND dialog = CreateDialogParamW(resources.Get(), MAKEINTRESOURCEW(page.id), nullptr, QuietProc, 0);
        ASSERT_NE(nullptr, dialog);
        size_t radios = 0;
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsRadioButton(child))
                continue;
            ++radios;
            // FALSE walks forward (the down arrow) and TRUE walks backward (the up arrow).
            for (const BOOL previous : {FALSE, TRUE}) {
                HWND next = child;
                // Ten steps are more than the largest group of five, so each walk wraps around its
                // group at least once; any step that reaches a control other than a radio button
                // fails.
                for (int step = 0; step < 10; ++step) {
                    next = GetNextDlgGroupItem(dialog, next, previous);
                    ASSERT_NE(nullptr, next);
                    EXPECT_TRUE(IsRadioButton(next)) << "from " << GetDlgCtrlID(child) << (previous ? " up" : " down")
                                                     << " to " << GetDlgCtrlID(next);
                }
            }
        }
        // For example, IDD_LANGUAGE must yield 5 radio buttons, one for each of IDC_LANG_0 to
        // IDC_LANG_4.
        EXPECT_EQ(page.radios, radios);
        DestroyWindow(dialog);
    }
}

TEST(DialogTemplates, TheProgramIcon)
{
    CSetupResources resources;
    ASSERT_NE(nullptr, resources.Get());
    // Each size is requested explicitly, so the icon must load at both 16 and 32 pixels; each
    // handle that loads is destroyed.
    for (int size : {16, 32}) {
        HICON icon = static_cast<HICON>(LoadImageW(resources.Get(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
        EXPECT_NE(nullptr, icon) << size;
        if (icon != nullptr)
            DestroyIcon(icon);
    }
}

} // namespace
