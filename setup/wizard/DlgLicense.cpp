// The licence page.
#include "setup/wizard/DlgLicense.h"

#include "common/config/DocumentAttributes.h"
#include "common/config/DocumentPaths.h"
#include "common/config/Localize.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/tools/PathTools.h"
#include "common/tools/ScopedHandle.h"
#include "common/tools/SetupTrace.h"

#include "setup/res/resource.h"

#include <vector>

namespace Attr = Common::Config::Attributes;

namespace DlgPopup {

namespace {

using Common::Config::kDlgLicencePath;
// A licence is a few pages of text; anything far larger is not one, and reading
// it whole would only exhaust memory.
const LONGLONG kMaxLicenceBytes = 16 * 1024 * 1024;

// Reads the file with a single ReadFile call, sharing write access so a file another program holds
// open can still be read. A file that cannot be opened or sized, or is larger than
// kMaxLicenceBytes, fails. An empty file succeeds with no bytes, since the read is skipped and
// 'read' stays 0.
bool ReadWholeFile(const wchar_t* path, std::vector<char>& bytes)
{
    Common::Tools::CScopedHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxLicenceBytes)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && !::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return false;
    // The vector is cut to what was actually read, so a short read keeps only its part.
    bytes.resize(read);
    return true;
}

bool StartsWith(const std::vector<char>& bytes, const unsigned char* prefix, size_t length)
{
    // Data shorter than the prefix is never compared, so no byte past its end is read.
    if (bytes.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) != prefix[i])
            return false;
    }
    return true;
}

bool LooksLikeUtf16(const std::vector<char>& bytes)
{
    static const unsigned char littleEndian[] = {0xFF, 0xFE};
    static const unsigned char bigEndian[] = {0xFE, 0xFF};
    static const unsigned char utf32[] = {0x00, 0x00, 0xFE, 0xFF};
    // Byte-order marks decide first; only data without one is passed to IsTextUnicode with the
    // chosen tests.
    if (StartsWith(bytes, littleEndian, 2) || StartsWith(bytes, bigEndian, 2) || StartsWith(bytes, utf32, 4))
        return true;
    INT tests = IS_TEXT_UNICODE_UNICODE_MASK | IS_TEXT_UNICODE_REVERSE_MASK | IS_TEXT_UNICODE_NOT_UNICODE_MASK |
                IS_TEXT_UNICODE_NOT_ASCII_MASK;
    return ::IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), &tests) != FALSE;
}

// Converts in two passes: the first call sizes the result, the second fills it. Empty input or a
// failed first pass gives an empty string; with MB_ERR_INVALID_CHARS any invalid sequence fails
// that pass.
CString Decode(UINT codePage, DWORD flags, const char* text, int length)
{
    if (length <= 0)
        return CString();
    const int wide = ::MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
    if (wide <= 0)
        return CString();
    CString result;
    wchar_t* buffer = result.GetBufferSetLength(wide);
    const int converted = ::MultiByteToWideChar(codePage, flags, text, length, buffer, wide);
    // A failed second pass leaves the buffer at length 0 instead of a half-written size.
    result.ReleaseBuffer(converted > 0 ? converted : 0);
    return result;
}

// The length up to the first NUL byte.
int TextLength(const char* text, size_t size)
{
    size_t length = 0;
    // For the bytes 'A', 'B', 0, 'C' with size 4 this gives 2; with no NUL it gives 'size'.
    while (length < size && text[length] != '\0')
        ++length;
    return static_cast<int>(length);
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgLicense, CBaseDialog)
    ON_BN_CLICKED(IDC_LICENCE_ACCEPT, OnAccept)
    ON_REGISTERED_MESSAGE(WM_CLEAR_SELECTION, OnClearSelection)
END_MESSAGE_MAP()

CDlgLicense::CDlgLicense(bool hasBack, CWnd* parent)
    : CBaseDialog(kDlgLicencePath, IDD_LICENCE, parent), m_bHasBack(hasBack)
{
}

void CDlgLicense::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, IDC_LICENCE_ACCEPT, m_bAccepted);
}

BOOL CDlgLicense::OnInitDialog()
{
    CBaseDialog::OnInitDialog();

    auto& config = Common::Config::GetSetupConfig();
    CString file;
    // A document that cannot be read leaves the name empty, which the check below treats as no
    // licence.
    try {
        if (Common::Config::IXMLSettings* settings = config.GetSettings())
            file = static_cast<const wchar_t*>(
                _bstr_t(settings->GetValue(Attr::Page::kLicenseFile.name, kDlgLicencePath, _variant_t(L""))));
    } catch (const _com_error&) {
        file.Empty();
    }
    CString path = config.GetModuleFolder();
    // Only a file counts: an empty name would leave the program folder itself.
    const bool joined = AppendPath(path, file);
    // All three must hold: a name was given, the join succeeded and the result is an existing
    // file. Otherwise the text control keeps what the template has and only a trace is written.
    if (!file.IsEmpty() && joined && IsExistingFile(path))
        SetDlgItemText(IDC_LICENCE_TEXT, LoadLicenseText(path));
    else
        SetupTrace(L"License file not found '%s'", path.GetString());

    if (HWND caption = GetDlgItemHandle(IDC_LICENCE_CAPTION)) {
        // The bold font is made once and kept in the member, because the caption only refers to it
        // and must not outlive it; a second init reuses it.
        if (m_fntCaption.GetSafeHandle() == nullptr) {
            HFONT current = reinterpret_cast<HFONT>(::SendMessageW(caption, WM_GETFONT, 0, 0));
            // A control using the system font answers null, so the default GUI font is the base
            // instead.
            if (current == nullptr)
                current = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
            LOGFONTW font = {};
            if (::GetObjectW(current, sizeof(font), &font) != 0) {
                font.lfWeight = FW_BOLD;
                m_fntCaption.CreateFontIndirect(&font);
            }
        }
        // If no font could be made the caption keeps its own; FALSE asks for no redraw now.
        if (m_fntCaption.GetSafeHandle() != nullptr)
            ::SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(m_fntCaption.GetSafeHandle()), FALSE);
    }

    // Back leads to the language page whenever one was built.
    if (HWND back = GetDlgItemHandle(IDC_BACK))
        ::ShowWindow(back, m_bHasBack ? SW_SHOW : SW_HIDE);

    Common::Config::LocalizeItems items;
    items.emplace(L"ChkAcceptlicence", Common::Config::CLocalizeItem(IDC_LICENCE_ACCEPT));
    items.emplace(L"stcLicCaption", Common::Config::CLocalizeItem(IDC_LICENCE_CAPTION));
    Common::Config::LocalizeControls(items, m_strLocalizePath, m_hWnd);

    // Sets Next to match the box from the start, before any click.
    OnAccept();
    // Posted rather than sent so it runs after the dialog manager has set the first focus and
    // selection.
    PostMessage(WM_CLEAR_SELECTION);
    return TRUE;
}

void CDlgLicense::OnAccept()
{
    // Reads the box into m_bAccepted first, so Next follows the box at every click.
    UpdateData(TRUE);
    if (HWND next = GetDlgItemHandle(IDOK))
        ::EnableWindow(next, m_bAccepted != 0);
}

void CDlgLicense::OnOK()
{
    // Next is disabled until the box is ticked; Enter or a stray command must not
    // get past the licence either.
    if (::IsDlgButtonChecked(m_hWnd, IDC_LICENCE_ACCEPT) != BST_CHECKED)
        return;
    // Reached only with the box ticked; it checks the control itself rather than m_bAccepted.
    CBaseDialog::OnOK();
}

LRESULT CDlgLicense::OnClearSelection(WPARAM, LPARAM)
{
    // The licence is read from its first line.
    ClearSelection(IDC_LICENCE_TEXT, true);
    return 0;
}

CString CDlgLicense::LoadLicenseText(const wchar_t* path)
{
    std::vector<char> bytes;
    // Fewer than 4 bytes give no text, so even a 3-byte plain file shows nothing. A missing,
    // unreadable or oversized file gives no text as well.
    if (path == nullptr || !ReadWholeFile(path, bytes) || bytes.size() < 4)
        return CString();

    static const unsigned char utf8Mark[] = {0xEF, 0xBB, 0xBF};
    // With a UTF-8 mark the 3 mark bytes are skipped and the rest decoded. The result is cut at
    // its first NUL, as plain text is below.
    if (StartsWith(bytes, utf8Mark, 3)) {
        const char* text = bytes.data() + 3;
        // Invalid UTF-8 gives no text rather than a guess.
        CString decoded = Decode(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(bytes.size() - 3));
        const int end = decoded.Find(L'\0');
        return end >= 0 ? decoded.Left(end) : decoded;
    }
    // A UTF-16 or UTF-32 file is refused rather than shown as garbled ANSI.
    if (LooksLikeUtf16(bytes)) {
        SetupTrace(L"License file encoding is not supported. Only UFT-8 or ANSI allowed.");
        return CString();
    }
    // Without a mark the bytes are read in the system's ANSI code page up to the first NUL.
    return Decode(CP_ACP, 0, bytes.data(), TextLength(bytes.data(), bytes.size()));
}

} // namespace DlgPopup
