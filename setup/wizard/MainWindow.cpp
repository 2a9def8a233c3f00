// The main window behind the wizard pages.
#include "setup/wizard/MainWindow.h"

#include "common/config/DocumentAttributes.h"
#include "common/config/DocumentPaths.h"
#include "common/config/GraphRes.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/ui/MemDC.h"

#include <comdef.h>

#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

namespace Attr = Common::Config::Attributes;

namespace DlgPopup {

namespace {

// Control and resource ids of the main dialog template; the dialog resource must use the same
// values.
const int kIdMainDialog = 101;
const int kIdProgress = 102;
const int kIdStatus = 103;
const int kIdWait = 1016;
const int kIdMainIcon = 128;
using Common::Config::kDlgMainPath;

// Reads an integer id attribute, giving -1 when the attribute is absent; the id goes to the
// theme's lookup as it is.
int ReadId(const Common::Config::CXMLElement& element, Attr::CInteger attribute)
{
    // A value that does not convert raises the _com_error that ends the loading.
    return static_cast<long>(element.GetAttribute(attribute.name, _variant_t(-1L)));
}

// A missing child throws E_FAIL as a _com_error, which LoadResources catches, so loading stops
// with whatever was set before it.
Common::Config::CXMLElement ChildElement(const Common::Config::CXMLElement& parent, const wchar_t* name)
{
    Common::Config::CXMLElement child = parent.GetElement(name);
    if (child.IsEmpty())
        Common::Tools::ThrowComError(E_FAIL);
    return child;
}

// Keeps the drawn fraction inside the bar whatever the caller stored.
double ClampFraction(double value)
{
    // The negated test also sends NaN to 0, since every comparison with NaN is false; e.g. -0.2
    // gives 0, 0.4 stays 0.4 and 1.7 gives 1.
    if (!(value > 0.0))
        return 0.0;
    return value > 1.0 ? 1.0 : value;
}

} // namespace

// WM_CREATE and WM_CLOSE are routed through ON_MESSAGE, so OnCreate and OnClose get the raw WPARAM
// and LPARAM.
BEGIN_MESSAGE_MAP(CDlgMain, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_MESSAGE(WM_CREATE, OnCreate)
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_CLOSE, OnClose)
END_MESSAGE_MAP()

CDlgMain::CDlgMain()
    : m_hIcon(::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIdMainIcon)))
{
}

CDlgMain::~CDlgMain() = default;

// The first call creates the window and brings it to the front; any later call only resets the
// status text and progress and hides the status control.
void CDlgMain::Show()
{
    if (m_hWnd != nullptr) {
        SetDlgItemText(kIdStatus, L"");
        m_dProgress = 0.0;
        m_bShowProgress = false;
        ::ShowWindow(GetDlgItemHandle(kIdStatus), SW_HIDE);
        return;
    }
    // Create runs OnInitDialog, which calls Show again with the handle already set, so that nested
    // call only takes the reset branch above.
    if (!Create(kIdMainDialog, nullptr) || m_hWnd == nullptr)
        return;

    // Windows lets a thread take the foreground only while it shares input with the thread that
    // holds it, so the calls below run while attached and the input is detached again right after.
    const DWORD ownThread = ::GetCurrentThreadId();
    const DWORD foregroundThread = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
    if (::AttachThreadInput(ownThread, foregroundThread, TRUE)) {
        ::SetForegroundWindow(m_hWnd);
        SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetActiveWindow(m_hWnd);
        ::BringWindowToTop(m_hWnd);
        SetFocus();
        ::AttachThreadInput(ownThread, foregroundThread, FALSE);
    }
}

void CDlgMain::ReleaseResources()
{
    // With these null, every drawing path skips the themed parts, and OnEraseBkgnd falls back to
    // the default erase.
    m_pWaitImage = nullptr;
    m_pBackImage = nullptr;
    m_pProgressBack = nullptr;
    m_pProgressOver = nullptr;
    m_pTextBrush = nullptr;
    m_pTextFont = nullptr;
    // New images may come at the old addresses: the bar on the screen is no
    // longer known.
    m_bBarOnScreen = false;
}

void CDlgMain::LoadResources()
{
    // Items of an earlier theme may already be gone: never keep one across a reload.
    ReleaseResources();
    // Any missing element or id that does not convert ends the loading at that point: items set
    // before it stay, later ones stay null. E.g. a missing Text element leaves the font and brush
    // null, so no status text is drawn while the images still are.
    try {
        Common::Config::IGraphRes* theme = Common::Config::GetSetupConfig().GetGraphRes();
        Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
        // Without the theme or the settings nothing is loaded and the window keeps the default
        // background.
        if (theme == nullptr || settings == nullptr)
            return;
        Common::Config::CXMLElement dlgMain;
        settings->GetElement(kDlgMainPath, dlgMain);
        m_pBackImage = theme->GetImage(ReadId(dlgMain, Attr::MainWindow::kBackImg));
        m_pWaitImage = theme->GetImage(ReadId(dlgMain, Attr::MainWindow::kWaitImg));

        const Common::Config::CXMLElement progress = ChildElement(dlgMain, L"Progress");
        m_pProgressBack = theme->GetImage(ReadId(progress, Attr::MainWindow::kBackImg));
        m_pProgressOver = theme->GetImage(ReadId(progress, Attr::MainWindow::kOverImg));

        const Common::Config::CXMLElement text = ChildElement(dlgMain, L"Text");
        m_pTextFont = theme->GetFont(ReadId(text, Attr::MainWindow::kFont));
        m_pTextBrush = theme->GetBrush(ReadId(text, Attr::MainWindow::kColor));
    } catch (const _com_error&) {
    }
}

// Sizes the window to the background image, centred on the primary screen and cut to it, then
// places the progress, wait and status controls from the ComponentLayout settings.
void CDlgMain::Layout()
{
    if (m_hWnd == nullptr)
        return;
    if (m_pBackImage != nullptr) {
        int w = static_cast<int>(m_pBackImage->GetWidth());
        int h = static_cast<int>(m_pBackImage->GetHeight());
        const int sw = ::GetSystemMetrics(SM_CXSCREEN);
        const int sh = ::GetSystemMetrics(SM_CYSCREEN);
        int x = 0;
        int y = 0;
        // E.g. a 600x400 image on a 1920x1080 screen is placed at (660, 340); a 2000-pixel-wide
        // image is cut to 1920 and placed at x 0.
        if (w > sw)
            w = sw;
        else
            x = (sw - w) / 2;
        if (h > sh)
            h = sh;
        else
            y = (sh - h) / 2;
        // Flags 0 moves, sizes and raises the window to the top of the z-order in one call.
        SetWindowPos(HWND_TOP, x, y, w, h, 0);
    }
    const CString base = CString(kDlgMainPath) + L"/";
    HWND progress = GetDlgItemHandle(kIdProgress);
    if (m_pProgressBack != nullptr && progress != nullptr) {
        // The bar defaults to the track image's size when the settings give no width or height;
        // the wait and status controls default to zero size.
        const CRect rc = ReadLayoutRect(base + L"ComponentLayout/Progress",
                                        static_cast<int>(m_pProgressBack->GetWidth()),
                                        static_cast<int>(m_pProgressBack->GetHeight()));
        ::MoveWindow(progress, rc.left, rc.top, rc.Width(), rc.Height(), FALSE);
    }
    HWND wait = GetDlgItemHandle(kIdWait);
    if (m_pWaitImage != nullptr && wait != nullptr) {
        const CRect rc = ReadLayoutRect(base + L"ComponentLayout/WaitImage", 0, 0);
        ::MoveWindow(wait, rc.left, rc.top, rc.Width(), rc.Height(), FALSE);
    }
    HWND status = GetDlgItemHandle(kIdStatus);
    if (status != nullptr) {
        const CRect rc = ReadLayoutRect(base + L"ComponentLayout/Text", 0, 0);
        ::MoveWindow(status, rc.left, rc.top, rc.Width(), rc.Height(), FALSE);
    }
}

// Left and top default to 0; a width or height of -1, which is also the default, means the
// caller's default size. On any failure the rectangle is returned as far as it was filled.
CRect CDlgMain::ReadLayoutRect(const wchar_t* path, int defaultWidth, int defaultHeight)
{
    CRect rc;
    try {
        Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
        if (settings == nullptr)
            return rc;
        Common::Config::CXMLElement element;
        settings->GetElement(path, element);
        rc.left = static_cast<long>(element.GetAttribute(Attr::MainWindow::kLeft.name, _variant_t(0L)));
        rc.top = static_cast<long>(element.GetAttribute(Attr::MainWindow::kTop.name, _variant_t(0L)));
        const long width = static_cast<long>(element.GetAttribute(Attr::MainWindow::kWidth.name, _variant_t(-1L)));
        const long height = static_cast<long>(element.GetAttribute(Attr::MainWindow::kHeight.name, _variant_t(-1L)));
        // E.g. left 10 and no width attribute with default 200 gives right = 10 + 200 = 210; an
        // explicit width of 0 gives an empty rectangle.
        rc.right = rc.left + (width != -1 ? width : defaultWidth);
        rc.bottom = rc.top + (height != -1 ? height : defaultHeight);
    } catch (const _com_error&) {
    }
    return rc;
}

void CDlgMain::UpdateCaption()
{
    if (m_hWnd == nullptr)
        return;
    // The caption stays empty when the settings are missing or fail, and it is set anyway, so a
    // failure leaves no earlier caption in place.
    CString caption;
    try {
        Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
        if (settings != nullptr) {
            const _variant_t value =
                settings->GetValue(Attr::Localize::kCaption.name, Common::Config::kLocalizePath, _variant_t(L""));
            caption = static_cast<const wchar_t*>(static_cast<_bstr_t>(value));
        }
    } catch (const _com_error&) {
    }
    SetWindowText(caption);
}

// LoadResources must come before Layout, because Layout sizes the window and the bar from the
// loaded images.
BOOL CDlgMain::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    Show();
    LoadResources();
    Layout();
    UpdateCaption();
    return TRUE;
}

// The fraction is stored unclamped, since drawing clamps it. Turning progress on also turns the
// wait image on; Show later hides the bar again but leaves the wait image on.
void CDlgMain::SetProgress(double fraction)
{
    const bool waitShown = m_bShowWait;
    m_dProgress = fraction;
    m_bShowWait = true;
    m_bShowProgress = true;
    // The flag is set first, so the repaint below already draws the wait image.
    if (!waitShown)
        InvalidateControl(kIdWait);
    // Handles pending messages and repaints the bar at once, so the change shows even while the
    // caller keeps the thread busy.
    PumpMessages();
}

void CDlgMain::StepProgress()
{
    // m_dStep is added without clamping. A step before progress is on goes through SetProgress,
    // which turns the bar and the wait image on.
    m_dProgress += m_dStep;
    if (!m_bShowWait || !m_bShowProgress) {
        SetProgress(m_dProgress);
        return;
    }
    // One step per copied file: most steps move the bar by less than a pixel,
    // and repainting the same pixels costs more than the copy of a small file.
    // The messages are taken all the same, so the window stays alive.
    if (!DrainMessages())
        return;
    if (!::IsWindow(m_hWnd))
        return;
    const SBarPaint current = CurrentBarPaint();
    // The bar is repainted only when what it would show differs from the last full paint recorded
    // by OnEraseBkgnd, or when another control overlaps it. E.g. on a 300-pixel bar both 0.500 and
    // 0.502 fill 150 pixels, so there is no repaint when the source width also matches.
    if (current.overlapped || !m_bBarOnScreen || !(m_barOnScreen == current))
        InvalidateControl(kIdProgress);
}

// Unlike StepProgress, this always repaints the bar after draining, as long as the window still
// exists.
void CDlgMain::PumpMessages()
{
    if (DrainMessages() && ::IsWindow(m_hWnd))
        InvalidateControl(kIdProgress);
}

// Dispatches every message queued for this window, taking the range from WM_MOUSEFIRST up to the
// given bound before the rest, until none is left. Messages are dispatched without
// TranslateMessage. Returns false when the window has no handle or loses it while a message is
// handled, so callers must not touch the window then.
bool CDlgMain::DrainMessages()
{
    if (m_hWnd == nullptr)
        return false;
    MSG msg;
    for (;;) {
        if (!::PeekMessageW(&msg, m_hWnd, WM_MOUSEFIRST, 0x020E, PM_REMOVE) &&
            !::PeekMessageW(&msg, m_hWnd, 0, 0, PM_REMOVE))
            break;
        ::DispatchMessageW(&msg);
        // A handled message such as WM_CLOSE can end the dialog; this check stops the loop from
        // peeking for a window that is gone.
        if (m_hWnd == nullptr)
            return false;
    }
    return true;
}

// Every field is compared, image pointers included, so a theme reload or any change in geometry,
// fill or flags counts as a difference.
bool CDlgMain::SBarPaint::operator==(const SBarPaint& other) const
{
    return client == other.client && bar == other.bar && fillWidth == other.fillWidth &&
           sourceWidth == other.sourceWidth && shown == other.shown && showWait == other.showWait &&
           overlapped == other.overlapped && back == other.back && track == other.track && over == other.over;
}

// Describes what a paint of the bar would draw now; without a window or progress control it
// returns a default SBarPaint.
CDlgMain::SBarPaint CDlgMain::CurrentBarPaint() const
{
    SBarPaint paint;
    if (m_hWnd == nullptr || !GetControlRect(kIdProgress, &paint.bar))
        return paint;
    GetClientRect(&paint.client);
    paint.shown = m_pProgressBack != nullptr && m_pProgressOver != nullptr && m_bShowProgress;
    if (paint.shown) {
        const double fraction = ClampFraction(m_dProgress);
        // E.g. a bar 200 pixels wide, an over image 400 wide and a fraction of 0.25 give fillWidth
        // 50 and sourceWidth 100, so the image's left quarter is stretched onto the bar's left
        // quarter.
        paint.fillWidth = static_cast<int>(paint.bar.Width() * fraction);
        paint.sourceWidth = static_cast<int>(m_pProgressOver->GetWidth() * fraction);
    }
    paint.showWait = m_bShowWait;
    // A status or wait control that touches the bar marks it overlapped, because their drawing
    // lies over the bar; StepProgress then always repaints.
    for (int id : {kIdStatus, kIdWait}) {
        CRect rc;
        CRect common;
        if (GetControlRect(id, &rc) && ::IntersectRect(&common, &rc, &paint.bar))
            paint.overlapped = true;
    }
    paint.back = m_pBackImage;
    paint.track = m_pProgressBack;
    paint.over = m_pProgressOver;
    return paint;
}

// Gives the control's rectangle in this window's client coordinates; it returns false and leaves
// rc untouched when there is no window or no such control.
bool CDlgMain::GetControlRect(int controlId, RECT* rc) const
{
    if (m_hWnd == nullptr)
        return false;
    HWND control = GetDlgItemHandle(controlId);
    if (control == nullptr)
        return false;
    ::GetWindowRect(control, rc);
    ScreenToClient(rc);
    return true;
}

// Marks the control's area for erasing and paints it at once, so OnEraseBkgnd draws it before this
// returns.
void CDlgMain::InvalidateControl(int controlId)
{
    CRect rc;
    if (!GetControlRect(controlId, &rc))
        return;
    InvalidateRect(&rc, TRUE);
    UpdateWindow();
}

BOOL CDlgMain::OnEraseBkgnd(CDC* dc)
{
    // Only a paint of this window's screen says what the bar shows.
    CRect bar;
    // The bar is recorded as on screen only when the clip box covers all of it. A partial paint
    // clears the flag so the next step repaints in full, and a paint that misses the bar keeps the
    // earlier record.
    if (::WindowFromDC(dc->GetSafeHdc()) == m_hWnd && GetControlRect(kIdProgress, &bar)) {
        CRect clip;
        CRect common;
        ::GetClipBox(dc->GetSafeHdc(), &clip);
        if (::IntersectRect(&common, &clip, &bar)) {
            m_bBarOnScreen = common == bar;
            if (m_bBarOnScreen)
                m_barOnScreen = CurrentBarPaint();
        }
    }
    if (m_pBackImage == nullptr)
        return static_cast<BOOL>(DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc->GetSafeHdc()), 0));

    // Layers are drawn into the memory DC in order: background, track, fill, status text, then
    // wait image, so each later item lies over the earlier ones.
    Common::Controls::Tools::CMemDC memDC(dc);
    {
        Gdiplus::Graphics graphics(memDC.GetSafeHdc());
        CRect client;
        GetClientRect(&client);
        graphics.DrawImage(m_pBackImage, Gdiplus::Rect(client.left, client.top, client.Width(), client.Height()));

        CRect rc;
        if (m_pProgressBack != nullptr && m_pProgressOver != nullptr && m_bShowProgress &&
            GetControlRect(kIdProgress, &rc)) {
            graphics.DrawImage(m_pProgressBack, Gdiplus::Rect(rc.left, rc.top, rc.Width(), rc.Height()));
            const double fraction = ClampFraction(m_dProgress);
            const int fillWidth = static_cast<int>(rc.Width() * fraction);
            const int sourceWidth = static_cast<int>(m_pProgressOver->GetWidth() * fraction);
            // A fraction that rounds to zero width draws no fill; e.g. 0.004 on a 200-pixel bar
            // gives 0, so only the track shows.
            if (fillWidth > 0 && sourceWidth > 0)
                graphics.DrawImage(m_pProgressOver, Gdiplus::Rect(rc.left, rc.top, fillWidth, rc.Height()), 0, 0,
                                   sourceWidth, static_cast<int>(m_pProgressOver->GetHeight()), Gdiplus::UnitPixel);
        }
        if (m_pTextBrush != nullptr && m_pTextFont != nullptr && GetControlRect(kIdStatus, &rc)) {
            CString text;
            // The status control's text is drawn here over the background with the theme's font
            // and brush, and cut with an ellipsis when it does not fit.
            CWnd(GetDlgItemHandle(kIdStatus)).GetWindowText(text);
            Gdiplus::StringFormat format(0, LANG_NEUTRAL);
            format.SetLineAlignment(Gdiplus::StringAlignmentNear);
            format.SetAlignment(Gdiplus::StringAlignmentNear);
            format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
            const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                                        static_cast<Gdiplus::REAL>(rc.Width()), static_cast<Gdiplus::REAL>(rc.Height()));
            graphics.DrawString(text, text.GetLength(), m_pTextFont, layout, &format, m_pTextBrush);
        }
        if (m_pWaitImage != nullptr && m_bShowWait && GetControlRect(kIdWait, &rc))
            graphics.DrawImage(m_pWaitImage, Gdiplus::Rect(rc.left, rc.top, rc.Width(), rc.Height()));
    }
    return TRUE;
}

void CDlgMain::OnPaint()
{
    // When minimized, the icon is drawn centred in the client area; otherwise painting is left to
    // the default procedure, because the pictures come from OnEraseBkgnd.
    if (m_hWnd != nullptr && ::IsIconic(m_hWnd)) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect client;
        GetClientRect(&client);
        const int x = (client.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
        return;
    }
    DefWindowProc(WM_PAINT, 0, 0);
}

HCURSOR CDlgMain::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

// The default procedure creates the window first, and a result of -1 aborts creation; after that
// the caption and client edge are removed, so only the background image shows.
LRESULT CDlgMain::OnCreate(WPARAM wParam, LPARAM lParam)
{
    if (DefWindowProc(WM_CREATE, wParam, lParam) == -1)
        return -1;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~WS_CAPTION);
    return 0;
}

// The dialog ends with IDOK only when the data exchange succeeds; a failed validation keeps the
// window open.
LRESULT CDlgMain::OnClose(WPARAM, LPARAM)
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
    return 0;
}

} // namespace DlgPopup
