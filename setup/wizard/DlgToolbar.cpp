// The toolbar page.
#include "setup/wizard/DlgToolbar.h"

#include "common/config/DocumentAttributes.h"
#include "common/config/DocumentPaths.h"
#include "common/config/Localize.h"
#include "setup/engine/SetupOptions.h"
#include "setup/engine/VariableExpansion.h"
#include "setup/res/resource.h"

namespace DlgPopup {

// Keeps the options object without taking it over; OnOK writes the toolbar choice into it.
CDlgToolbar::CDlgToolbar(CSetupOptions* options, CWnd* parent)
    : CBaseDialog(Common::Config::kDlgToolbarPath, IDD_TOOLBAR, parent), m_pOptions(options)
{
}

void CDlgToolbar::DoDataExchange(CDataExchange* pDX)
{
    CBaseDialog::DoDataExchange(pDX);
    // Binds the check box to m_bInstallToolbar, so the box shows the member when the page opens
    // and OnOK reads the user's choice back from it.
    DDX_Check(pDX, IDC_TOOLBAR_CHECK, m_bInstallToolbar);
}

BOOL CDlgToolbar::OnInitDialog()
{
    CBaseDialog::OnInitDialog();

    CString text;
    Common::Config::LocalizeItems items;
    items.emplace(L"ChkToolbar", Common::Config::CLocalizeItem(IDC_TOOLBAR_CHECK));
    items.emplace(L"stcToolbar", Common::Config::CLocalizeItem(&text));
    // Fills the check box caption and the text buffer from the localized settings under this
    // page's path.
    Common::Config::LocalizeControls(items, m_strLocalizePath, m_hWnd);

    // The static text gets the localized text only after ExpandNewLines has run on it.
    ExpandNewLines(text);
    SetDlgItemText(IDC_TOOLBAR_TEXT, text);
    return TRUE;
}

void CDlgToolbar::OnOK()
{
    CBaseDialog::OnOK();
    // Only Next answers: Back and Cancel, and a page that was never shown, leave the
    // condition as it was.
    if (m_pOptions != nullptr)
        m_pOptions->SetCondition(Common::Config::Conditions::kCustom, m_bInstallToolbar != 0);
}

} // namespace DlgPopup
