// Tests of the framework's dialogs, controls and data exchange.
#include "framework/Controls.h"
#include "framework/Window.h"
#include "tests/framework/DialogTemplate.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Control IDs used by the template, the exchange and the script.
const WORD kEditA = 100;
const WORD kEditB = 101;
const WORD kCheck = 102;
const WORD kNumber = 103;
const WORD kCombo = 104;
// Private message in the WM_APP range, posted to run one script step.
const UINT WM_SCRIPT = WM_APP + 10;

CDialogTemplate MakeTemplate()
{
    // Builds the template in memory, so the tests need no resource. Each item's class follows its
    // styles: ES_ for the edits, BS_ for the check box and buttons, CBS_ for the combo. The combo
    // gets an explicit 60x60 size so its drop list has room.
    CDialogTemplate t(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME, 200, 120, L"Test");
    t.Item(0x81, kEditA, ES_AUTOHSCROLL | WS_TABSTOP)
        .Item(0x81, kEditB, ES_AUTOHSCROLL)
        .Item(0x80, kCheck, BS_AUTOCHECKBOX, L"check")
        .Item(0x81, kNumber, ES_AUTOHSCROLL)
        .Item(0x85, kCombo, CBS_DROPDOWNLIST, L"", 0, 0, 60, 60)
        .Item(0x80, IDOK, BS_DEFPUSHBUTTON, L"OK")
        .Item(0x80, IDCANCEL, BS_PUSHBUTTON, L"Cancel");
    return t;
}

// What the dialog does once it stands: a script step posted from OnInitDialog.
enum class EStep { PressOK, PressCancel, EndWith42, ThrowThenEnd, BadNumberThenCancel };

// Dialog driven by an EStep script. It records what happened (init count, owner, shown rectangle,
// exchange results) in public fields, so the tests can check them after DoModal returns.
class CTestDialog : public CDialog
{
public:
    CTestDialog(const DLGTEMPLATE* t, EStep step) : CDialog(t, nullptr), m_step(step) {}

    // The base call comes before AddString: the combo strings are only kept once m_combo is
    // attached, which ValuesTravelBothWays checks. The script is posted, not called, so it runs
    // from the message loop once the dialog is up.
    BOOL OnInitDialog() override
    {
        ++m_nInits;
        CDialog::OnInitDialog();
        m_hOwner = GetWindow(m_hWnd, GW_OWNER);
        // Moves the dialog to (7,9) before it is shown; the centring test expects this position to
        // be kept.
        if (m_bPlaceItself)
            ::SetWindowPos(m_hWnd, nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_combo.AddString(L"zero");
        m_combo.AddString(L"one");
        PostMessage(WM_SCRIPT);
        return TRUE;
    }
    // The combo is attached first, then the values are exchanged: A, B, check, then number. With
    // the number last, a bad number fails only after the other fields were handled.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, kCombo, m_combo);
        DDX_Text(pDX, kEditA, m_strA);
        DDX_Text(pDX, kEditB, m_strB);
        DDX_Check(pDX, kCheck, m_nCheck);
        DDX_Text(pDX, kNumber, m_nNumber);
    }
    LRESULT OnScript(WPARAM, LPARAM)
    {
        ::GetWindowRect(m_hWnd, &m_rcShown);
        switch (m_step) {
        case EStep::PressOK:
            SetDlgItemText(kEditA, L"typed");
            SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            break;
        case EStep::PressCancel:
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            break;
        case EStep::EndWith42:
            EndDialog(42);
            break;
        // Re-arms the script before throwing, so the next posted message ends the dialog with 42.
        // DoModal returning 42 shows that the exception did not end the loop.
        case EStep::ThrowThenEnd:
            m_step = EStep::EndWith42;
            PostMessage(WM_SCRIPT);
            throw std::runtime_error("script failed");
        // "12x" is not a whole number, so UpdateData(TRUE) fails and m_nNumber keeps 17. The OK
        // press that follows is refused the same way, and the dialog is then cancelled by hand.
        case EStep::BadNumberThenCancel:
            SetDlgItemText(kNumber, L"12x");
            m_bBadUpdate = UpdateData(TRUE);
            SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); // refused: stays open
            m_bStillOpen = ::IsWindow(m_hWnd) && ::IsWindowVisible(m_hWnd);
            EndDialog(IDCANCEL);
            break;
        }
        return 0;
    }
    // Runs on every EN_CHANGE of edit A, including the ones the exchange itself causes when it
    // writes the control.
    void OnEditAChanged()
    {
        ++m_nChanges;
        m_bNestedResult = UpdateData(TRUE); // re-entry from inside the exchange
    }

    EStep m_step;
    CComboBox m_combo;
    CString m_strA = L"first";
    CString m_strB = L"second";
    int m_nCheck = 1;
    int m_nNumber = 17;
    int m_nInits = 0;
    int m_nChanges = 0;
    BOOL m_bNestedResult = FALSE;
    // Starts TRUE, so a FALSE after the script proves that UpdateData reported the failure.
    BOOL m_bBadUpdate = TRUE;
    bool m_bStillOpen = false;
    HWND m_hOwner = nullptr;
    bool m_bPlaceItself = false;
    RECT m_rcShown = {}; // where the dialog stood once it was up
    DECLARE_MESSAGE_MAP()
};

// Routes the posted script message and edit A's change notification to the handlers above.
BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
    ON_MESSAGE(WM_SCRIPT, OnScript)
    ON_EN_CHANGE(kEditA, OnEditAChanged)
END_MESSAGE_MAP()

TEST(ModalDialog, DoModalReturnsTheEndDialogValue)
{
    const CDialogTemplate t = MakeTemplate();
    struct Case { EStep step; INT_PTR expected; };
    const Case cases[] = {
        {EStep::PressOK, IDOK},
        {EStep::PressCancel, IDCANCEL},
        {EStep::EndWith42, 42},
        {EStep::ThrowThenEnd, 42}, // the exception stopped at the window procedure
        {EStep::BadNumberThenCancel, IDCANCEL},
    };
    // A new dialog for each case. After DoModal the window and the attached combo handle are both
    // released, and OnInitDialog ran exactly once.
    for (const Case& c : cases) {
        CTestDialog dialog(t.Get(), c.step);
        EXPECT_EQ(dialog.DoModal(), c.expected) << static_cast<int>(c.step);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.m_combo.m_hWnd, nullptr); // the control let go with its window
        EXPECT_EQ(dialog.m_nInits, 1);
    }
}

TEST(ModalDialog, OKExchangesTheControlsIntoTheMembers)
{
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::PressOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Only edit A was typed into; the other members come back with the values they filled the
    // controls with.
    EXPECT_STREQ(dialog.m_strA, L"typed");
    EXPECT_STREQ(dialog.m_strB, L"second");
    EXPECT_EQ(dialog.m_nCheck, 1);
    EXPECT_EQ(dialog.m_nNumber, 17);
}

TEST(ModalDialog, AFailedValidationKeepsTheDialogOpenAndTheMemberUnchanged)
{
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::BadNumberThenCancel);
    ASSERT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(dialog.m_bBadUpdate);
    EXPECT_TRUE(dialog.m_bStillOpen);
    EXPECT_EQ(dialog.m_nNumber, 17);
}

// A second DoModal on the same object creates a new window and runs OnInitDialog again, giving two
// inits in all.
TEST(ModalDialog, TheSameObjectRunsTwice)
{
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::EndWith42);
    EXPECT_EQ(dialog.DoModal(), 42);
    dialog.m_step = EStep::PressCancel;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_nInits, 2);
}

TEST(ModalDialog, ATemplateThatCannotBeCreatedGivesMinusOne)
{
    // An item whose window class is not registered makes dialog creation fail; DoModal then
    // returns -1 and leaves no handle behind.
    CDialogTemplate broken(WS_POPUP, 100, 50);
    broken.Item(L"NoSuchWindowClass", 100, 0);
    CTestDialog fromBroken(broken.Get(), EStep::EndWith42);
    EXPECT_EQ(fromBroken.DoModal(), -1);
    EXPECT_EQ(fromBroken.m_hWnd, nullptr);

    CDialog missing(4711); // no such resource
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST(ModalDialog, TheOwnerIsTheMainWindowWhenNoParentIsGiven)
{
    // Uses the running app object, or makes a local one if there is none, so m_pMainWnd can be
    // set.
    std::unique_ptr<CWinApp> local;
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        local = std::make_unique<CWinApp>();
        app = local.get();
    }
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    app->m_pMainWnd = &owner;
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::EndWith42);
    EXPECT_EQ(dialog.DoModal(), 42);
    // Cleared before the local owner window goes out of scope, so the app keeps no pointer to it.
    app->m_pMainWnd = nullptr;
    EXPECT_EQ(dialog.m_hOwner, owner.m_hWnd);
}

TEST(ModalDialog, StandsCentredOnItsOwnerUnlessItPlacedItself)
{
    std::unique_ptr<CWinApp> local;
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        local = std::make_unique<CWinApp>();
        app = local.get();
    }
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 150, 120, 640, 420, nullptr, nullptr));
    app->m_pMainWnd = &owner;
    const CDialogTemplate t = MakeTemplate();
    for (const bool placeItself : {false, true}) {
        CTestDialog dialog(t.Get(), EStep::EndWith42);
        dialog.m_bPlaceItself = placeItself;
        EXPECT_EQ(dialog.DoModal(), 42);
        const RECT& rc = dialog.m_rcShown;
        ASSERT_LT(rc.left, rc.right);
        if (placeItself) {
            EXPECT_EQ(7, rc.left);
            EXPECT_EQ(9, rc.top);
        } else {
            // Centred on the 640x420 owner at (150,120); for example, a dialog 400 wide stands at
            // 150 + (640 - 400) / 2 = 270.
            EXPECT_EQ(150 + (640 - (rc.right - rc.left)) / 2, rc.left);
            EXPECT_EQ(120 + (420 - (rc.bottom - rc.top)) / 2, rc.top);
        }
    }
    app->m_pMainWnd = nullptr;
    owner.DestroyWindow();
}

TEST(DataExchange, AnUpdateDataFromANotificationOfTheExchangeDoesNotClobberIt)
{
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::EndWith42);
    ASSERT_TRUE(dialog.CreateIndirect(t.Get()));
    // Creation already ran an exchange that changed edit A, so the counter is reset before the
    // exchange under test.
    dialog.m_nChanges = 0;
    dialog.m_strA = L"alpha";
    dialog.m_strB = L"beta";
    // Writing edit A sends EN_CHANGE, whose handler calls UpdateData(TRUE) while
    // edit B still holds its old text.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    ASSERT_GE(dialog.m_nChanges, 1);
    EXPECT_TRUE(dialog.m_bNestedResult);
    // The nested UpdateData(TRUE) ran while edit B still showed its old text, yet the member keeps
    // "beta" and the outer exchange still wrote "beta" into the control.
    EXPECT_STREQ(dialog.m_strB, L"beta");
    CString text;
    CWnd(dialog.GetDlgItemHandle(kEditB)).GetWindowText(text);
    EXPECT_STREQ(text, L"beta");

    // After the exchange, the handler's own UpdateData works again.
    SetDlgItemTextW(dialog.m_hWnd, kEditB, L"gamma");
    // Setting edit A fires the handler; its UpdateData(TRUE) now reads both edits, which carries
    // "gamma" into m_strB.
    SetDlgItemTextW(dialog.m_hWnd, kEditA, L"delta");
    EXPECT_STREQ(dialog.m_strB, L"gamma");
    EXPECT_STREQ(dialog.m_strA, L"delta");
    dialog.DestroyWindow();
}

TEST(DataExchange, ValuesTravelBothWays)
{
    const CDialogTemplate t = MakeTemplate();
    CTestDialog dialog(t.Get(), EStep::EndWith42);
    ASSERT_TRUE(dialog.CreateIndirect(t.Get()));
    // CreateIndirect ran the exchange, so m_combo is attached to the template's combo and holds
    // the two strings added in OnInitDialog.
    EXPECT_EQ(dialog.m_combo.m_hWnd, dialog.GetDlgItemHandle(kCombo));
    EXPECT_EQ(dialog.m_combo.GetCount(), 2);
    CString text;
    dialog.m_combo.GetLBText(1, text);
    EXPECT_STREQ(text, L"one");
    EXPECT_EQ(IsDlgButtonChecked(dialog.m_hWnd, kCheck), BST_CHECKED);
    wchar_t number[16] = {};
    GetDlgItemTextW(dialog.m_hWnd, kNumber, number, 16);
    // The members' initial values reached the controls: the check box is ticked from m_nCheck 1
    // and the number edit shows m_nNumber 17 as text.
    EXPECT_STREQ(number, L"17");

    CheckDlgButton(dialog.m_hWnd, kCheck, BST_UNCHECKED);
    // The surrounding spaces are accepted, and the text reads back as -5.
    SetDlgItemTextW(dialog.m_hWnd, kNumber, L" -5 ");
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_nCheck, 0);
    EXPECT_EQ(dialog.m_nNumber, -5);
    dialog.DestroyWindow();
}

// Modeless dialog: Cancel destroys the window instead of ending a modal loop. PostNcDestroy only
// counts, so the object, which lives on the stack, survives its window.
class CCountingDialog : public CDialog
{
public:
    void PostNcDestroy() override { ++m_nDestroyed; }
    void OnCancel() override { DestroyWindow(); }
    int m_nDestroyed = 0;
};

TEST(ModelessDialog, CreateDestroyAndCreateAgain)
{
    CDialogTemplate t(WS_POPUP | WS_VISIBLE, 100, 50);
    t.Item(0x80, IDCANCEL, BS_PUSHBUTTON, L"Cancel");
    CCountingDialog dialog;
    // The same object is created, destroyed through Cancel and created again. The handle maps back
    // to the object while the window lives, and m_hWnd is cleared once it is gone.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(dialog.CreateIndirect(t.Get())) << round;
        HWND hwnd = dialog.m_hWnd;
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &dialog);
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.m_nDestroyed, round + 1);
    }
    HWND last = nullptr;
    {
        CCountingDialog scoped;
        ASSERT_TRUE(scoped.CreateIndirect(t.Get()));
        last = scoped.m_hWnd;
    }
    // The scoped object's destructor took its window down with it.
    EXPECT_FALSE(IsWindow(last));
    // Create by a resource ID that does not exist fails.
    EXPECT_FALSE(dialog.Create(4711)); // no such resource
}

TEST(Controls, TreeListAndImageListKeepWhatIsPutIn)
{
    InitCommonControls();
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 2, 2));
    CClientDC screen(nullptr);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(screen, 16, 16));
    // The first image added gets index 0.
    EXPECT_EQ(images.Add(&bitmap, nullptr), 0);
    EXPECT_EQ(images.GetImageCount(), 1);

    CTreeCtrl tree;
    ASSERT_TRUE(tree.CreateEx(0, WC_TREEVIEWW, L"", WS_POPUP | TVS_CHECKBOXES, 0, 0, 100, 100, nullptr, nullptr));
    // A root item and one child; the child stores item data 99 and a check state that toggles both
    // ways.
    HTREEITEM root = tree.InsertItem(L"root");
    HTREEITEM child = tree.InsertItem(L"child", root);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(tree.SetItemData(child, 99));
    EXPECT_EQ(tree.GetItemData(child), 99u);
    EXPECT_EQ(tree.GetChildItem(root), child);
    EXPECT_EQ(tree.GetRootItem(), root);
    EXPECT_STREQ(tree.GetItemText(child), L"child");
    tree.SetCheck(child, TRUE);
    EXPECT_TRUE(tree.GetCheck(child));
    tree.SetCheck(child, FALSE);
    EXPECT_FALSE(tree.GetCheck(child));
    tree.SetImageList(&images, TVSIL_NORMAL);

    CListCtrl list;
    ASSERT_TRUE(list.CreateEx(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 100, 100, nullptr, nullptr));
    // Two report columns, indices 0 and 1; sub-item 1 of row 0 holds the path text until
    // DeleteAllItems empties the list.
    EXPECT_EQ(list.InsertColumn(0, L"name", LVCFMT_LEFT, 50), 0);
    EXPECT_EQ(list.InsertColumn(1, L"path", LVCFMT_LEFT, 50), 1);
    EXPECT_EQ(list.InsertItem(0, L"a.exe"), 0);
    EXPECT_TRUE(list.SetItemText(0, 1, L"C:\\a"));
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_STREQ(list.GetItemText(0, 1), L"C:\\a");
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
}

} // namespace
