// The base of every wizard page.
#include "setup/wizard/BaseDialog.h"

#include "common/config/DocumentPaths.h"
#include "common/config/Localize.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/CmdLineHelper.h"
#include "setup/engine/ConfigTools.h"
#include "setup/wizard/Banner.h"

namespace Attr = Common::Config::Attributes;

namespace DlgPopup {

namespace {

// Supplies the common behaviour of wizard pages. DoModal skips a page in quiet mode or when its
// document node disables it, and reports it as PageResultNext. OnInitDialog puts a fresh banner in
// the placeholder control, localizes the three buttons and the caption, and hides Back on the
// first page. Next, Back and Cancel end the dialog with the matching page result. Static and edit
// controls and the body area are painted with one white brush, so they blend into each other.
const int kBannerId = 1013;
const int kBodyId = 1015;
const int kBackId = 3;

} // namespace

// Every process gets the same number for this name, in the range 0xC000 to 0xFFFF, so any window
// can send it.
const UINT WM_CLEAR_SELECTION = ::RegisterWindowMessageW(L"WM_CLEAR_SELECTION");

BEGIN_MESSAGE_MAP(CBaseDialog, CDialog)
    ON_BN_CLICKED(kBackId, OnBack)
    ON_WM_CTLCOLOR()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CBaseDialog::CBaseDialog(const wchar_t* localizePath, UINT templateId, CWnd* parent)
    : CDialog(templateId, parent), m_strLocalizePath(localizePath), m_brBackground(RGB(255, 255, 255))
{
}

CBaseDialog::~CBaseDialog() = default;

bool CBaseDialog::IsPageEnabled() const
{
    try {
        Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
        if (settings == nullptr)
            return false;
        Common::Config::CXMLElement page;
        settings->GetElement(_bstr_t(m_strLocalizePath.GetString()), page);
        // A page without the enable attribute is shown. A value that does not convert to a boolean
        // throws, and the catch treats the page as disabled.
        _variant_t enable = page.GetAttribute(Attr::Page::kEnable.name, _variant_t(true));
        if (V_VT(&enable) != VT_BOOL)
            enable.ChangeType(VT_BOOL);
        return V_BOOL(&enable) != VARIANT_FALSE;
    } catch (const _com_error&) {
        return false;
    }
}

INT_PTR CBaseDialog::DoModal()
{
    // A skipped page counts as Next, so the wizard moves on as if the user had accepted it.
    if (g_CmdLine.m_bQuiet || !IsPageEnabled())
        return PageResultNext;
    return CDialog::DoModal();
}

BOOL CBaseDialog::OnInitDialog()
{
    CDialog::OnInitDialog();

    // Each showing gets a fresh banner; the one of an earlier showing lost its window.
    m_pBanner = std::make_unique<CBanner>();
    // The banner becomes a child of the placeholder control and so occupies exactly that control's
    // rectangle.
    CWnd placeholder(GetDlgItemHandle(kBannerId));
    if (placeholder.m_hWnd != nullptr)
        m_pBanner->Create(&placeholder, m_strLocalizePath);

    try {
        Common::Config::LocalizeItems items;
        items.emplace(L"btnNext", Common::Config::CLocalizeItem(true, IDOK));
        items.emplace(L"btnBack", Common::Config::CLocalizeItem(true, kBackId));
        items.emplace(L"Cancel", Common::Config::CLocalizeItem(true, IDCANCEL));
        Common::Config::LocalizeControls(items, m_strLocalizePath, m_hWnd);

        CString title;
        if (Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings())
            title = static_cast<const wchar_t*>(_bstr_t(
                settings->GetValue(Attr::Localize::kCaption.name, Common::Config::kLocalizePath, _variant_t(L""))));
        SetWindowText(title);
    } catch (const _com_error&) {
        // An unreadable document leaves the template's texts; the page still works.
    }

    if (HWND back = GetDlgItemHandle(kBackId))
        ::ShowWindow(back, m_bFirstPage ? SW_HIDE : SW_SHOW);
    return TRUE;
}

void CBaseDialog::OnOK()
{
    // Control values are copied into members before closing, here and on Back, so the page's
    // entries survive both ways out.
    UpdateData(TRUE);
    EndDialog(PageResultNext);
}

void CBaseDialog::OnBack()
{
    // The first page has nowhere to go back to: a stray Back command (the button is
    // only hidden) must not leave it.
    if (m_bFirstPage)
        return;
    UpdateData(TRUE);
    EndDialog(PageResultBack);
}

void CBaseDialog::OnCancel()
{
    if (ShowMessageById(m_hWnd, L"CancelInstall", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    SetupTrace(L"User interrupts installation process.");
    EndDialog(PageResultCancel);
}

HBRUSH CBaseDialog::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    if (kind == CTLCOLOR_STATIC || kind == CTLCOLOR_EDIT)
        return m_brBackground;
    // The CTLCOLOR_ kinds follow the WM_CTLCOLOR messages in order. For example, CTLCOLOR_BTN (3)
    // plus WM_CTLCOLORMSGBOX gives WM_CTLCOLORBTN, so other controls get the default brush.
    return reinterpret_cast<HBRUSH>(DefWindowProc(WM_CTLCOLORMSGBOX + kind, reinterpret_cast<WPARAM>(dc->GetSafeHdc()),
                                                  reinterpret_cast<LPARAM>(control->m_hWnd)));
}

BOOL CBaseDialog::OnEraseBkgnd(CDC* dc)
{
    // The default erase paints the whole dialog first. The body control's screen rectangle is then
    // converted to client coordinates and filled white over it.
    DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc->GetSafeHdc()), 0);
    if (HWND body = GetDlgItemHandle(kBodyId)) {
        CRect area;
        ::GetWindowRect(body, &area);
        ScreenToClient(&area);
        dc->FillRect(&area, &m_brBackground);
    }
    return TRUE;
}

void CBaseDialog::ClearSelection(int editId, bool caretAtStart)
{
    if (HWND edit = GetDlgItemHandle(editId)) {
        // A start of -1 removes the selection and leaves the caret where it is, while 0,0 puts it
        // at the start. EM_SCROLLCARET then brings the caret into view.
        if (caretAtStart)
            ::SendMessageW(edit, EM_SETSEL, 0, 0);
        else
            ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
}

} // namespace DlgPopup
