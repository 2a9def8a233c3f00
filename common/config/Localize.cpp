// Texts of windows and message boxes looked up in the interface document.
#include "common/config/Localize.h"

#include "common/config/DocumentAttributes.h"
#include "common/config/DocumentPaths.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"

namespace Attr = Common::Config::Attributes;

namespace Common {
namespace Config {

namespace {

// Backslashes become slashes; slashes at either end go.
CString NormalizePath(const CString& path)
{
    CString result(path);
    result.Replace(L'\\', L'/');
    // Backslashes are turned into slashes before the trim, so slashes and backslashes at either
    // end both go: "\Dialogs\Main\" becomes "Dialogs/Main", which joins without doubled
    // separators.
    result.Trim(L"/");
    return result;
}

// Reads the caption attribute of the element the XPath query selects. The result is empty when
// there are no settings, no such element or no caption, and each "%NL%" in it becomes a line feed.
CString CaptionOf(IXMLSettings* settings, const CString& query)
{
    CString text;
    if (settings == nullptr)
        return text;
    try {
        CXMLElement element;
        settings->GetElement(_bstr_t(query.GetString()), element);
        text =
            static_cast<const wchar_t*>(_bstr_t(element.GetAttribute(Attr::Localize::kCaption.name, _variant_t(L""))));
    } catch (const _com_error&) {
        // A missing element leaves the text empty.
    }
    text.Replace(L"%NL%", L"\n");
    return text;
}

} // namespace

// Each item takes its base path from the common localize path when marked common, else from its
// own path, else from windowPath. Returns false at the first item that has no base path, a dead
// window or a null target, leaving the items before it already set.
bool LocalizeControls(const LocalizeItems& items, const wchar_t* windowPath, HWND dialog)
{
    IXMLSettings* settings = GetSetupConfig().GetSettings();
    for (const auto& entry : items) {
        const CLocalizeItem& item = entry.second;
        CString base;
        if (item.m_bCommon)
            base = kLocalizeCommonPath;
        else if (!item.m_strPath.IsEmpty())
            base = item.m_strPath;
        else if (windowPath != nullptr)
            base = windowPath;
        else
            return false;

        // For example, base "Dialogs\Main" and name "OK" give "//Dialogs/Main/OK"; an empty name
        // reads the caption of the base element itself.
        CString query = L"//" + NormalizePath(base);
        const CString name = NormalizePath(entry.first);
        if (!name.IsEmpty())
            query += L"/" + name;
        // A missing caption is still written, as an empty text, so the target is cleared rather
        // than left as it was.
        const CString text = CaptionOf(settings, query);

        switch (item.m_nKind) {
        case CLocalizeItem::KindControl:
            if (!IsWindow(dialog))
                return false;
            // A control id the dialog lacks is skipped without failing the call.
            if (HWND control = GetDlgItem(dialog, item.m_nControlId))
                SetWindowTextW(control, text.GetString());
            break;
        case CLocalizeItem::KindWindow:
            if (!IsWindow(item.m_hWnd))
                return false;
            SetWindowTextW(item.m_hWnd, text.GetString());
            break;
        case CLocalizeItem::KindText:
            if (item.m_pText == nullptr)
                return false;
            *item.m_pText = text;
            break;
        case CLocalizeItem::KindBstr:
            if (item.m_pBstr == nullptr)
                return false;
            *item.m_pBstr = text.GetString();
            break;
        // Any other kind changes nothing and does not fail.
        default:
            break;
        }
    }
    return true;
}

// An id starting with "#" is looked up anywhere in the document by its global-id attribute; any
// other id names a child of the messages path. If that lookup throws, the old messages path is
// tried with the same name, for "#" ids too.
CString LoadMessage(const wchar_t* id)
{
    CString text;
    IXMLSettings* settings = GetSetupConfig().GetSettings();
    if (settings == nullptr)
        return text;
    // A null id gives an empty name, so the query becomes the messages path itself.
    const CString name = id != nullptr ? id : L"";
    try {
        CString query;
        if (id != nullptr && id[0] == L'#')
            query = CString(L"//*[@") + Attr::Localize::kGlobalId.name + L"=\"" + name + L"\"]";
        else
            query = kLocalizeMessagesPath + name;
        CXMLElement element;
        try {
            settings->GetElement(_bstr_t(query.GetString()), element);
        } catch (const _com_error&) {
            // If this lookup also throws, the outer catch returns the text still empty.
            settings->GetElement(_bstr_t((kOldLocalizeMessagesPath + name).GetString()), element);
        }
        text =
            static_cast<const wchar_t*>(_bstr_t(element.GetAttribute(Attr::Localize::kCaption.name, _variant_t(L""))));
        text.Replace(L"%NL%", L"\n");
    } catch (...) {
        // Whatever was read so far stands.
    }
    return text;
}

// The title is the caption of the localize path. An empty text shows no box and returns IDCANCEL,
// so a message that could not be loaded reads as cancelled.
int ShowMessageBox(HWND owner, const CString& text, UINT flags)
{
    CString title;
    if (IXMLSettings* settings = GetSetupConfig().GetSettings())
        title = static_cast<const wchar_t*>(
            _bstr_t(settings->GetValue(Attr::Localize::kCaption.name, kLocalizePath, _variant_t(L""))));
    if (text.IsEmpty())
        return IDCANCEL;
    return MessageBoxW(owner, text.GetString(), title.GetString(), flags);
}

int MessageBoxById(const wchar_t* id, HWND owner, UINT flags)
{
    return ShowMessageBox(owner, LoadMessage(id), flags);
}

CString LoadMessageReplace(const wchar_t* id, const wchar_t* oldText, const wchar_t* newText)
{
    CString text = LoadMessage(id);
    // A null or empty search text, or a null replacement, leaves the message as it was loaded.
    if (oldText != nullptr && newText != nullptr && oldText[0] != L'\0')
        text.Replace(oldText, newText);
    return text;
}

} // namespace Config
} // namespace Common
