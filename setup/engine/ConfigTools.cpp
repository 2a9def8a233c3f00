// The engine's message boxes and its readers of document values.
#include "setup/engine/ConfigTools.h"

#include "common/config/Localize.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "setup/engine/CmdLineHelper.h"
#include "setup/engine/VariableExpansion.h"

#include <shlwapi.h>

namespace {

// The low three bits of a message box's flags pick its button set, and OK alone is 0. For example,
// MB_YESNO (4) & 7 is 4 and gives IDYES, while MB_ICONERROR (0x10) & 7 is 0 and gives IDOK.
const UINT kButtonSetMask = 7;

// The answer a quiet run gives, or 0 when the box is to be shown.
int QuietAnswer(UINT flags)
{
    // 0 can stand for "show the box" because no box answer is 0 (IDOK is 1).
    if (!g_CmdLine.m_bQuiet)
        return 0;
    return (flags & kButtonSetMask) != 0 ? IDYES : IDOK;
}

// The value is converted to text through _bstr_t. When the conversion raises _com_error, the
// caller gets an empty string instead of the error.
CString Text(const _variant_t& value)
{
    try {
        return static_cast<const wchar_t*>(_bstr_t(value));
    } catch (const _com_error&) {
        return CString();
    }
}

} // namespace

int ShowMessageById(HWND owner, const wchar_t* key, UINT flags)
{
    // The quiet answer is checked before MessageBoxById runs, so in quiet mode nothing is loaded
    // for the key.
    if (const int answer = QuietAnswer(flags))
        return answer;
    return Common::Config::MessageBoxById(key, owner, flags);
}

int ShowMessageByIdWith(HWND owner, const wchar_t* key, const wchar_t* placeholder, const wchar_t* replacement,
                        UINT flags)
{
    // This checks the same way as ShowMessageById, so in quiet mode the placeholder is never
    // replaced in the loaded text.
    if (const int answer = QuietAnswer(flags))
        return answer;
    return Common::Config::ShowMessageBox(owner, Common::Config::LoadMessageReplace(key, placeholder, replacement),
                                          flags);
}

int ShowMessageText(HWND owner, const CString& text, UINT flags)
{
    if (const int answer = QuietAnswer(flags))
        return answer;
    return Common::Config::ShowMessageBox(owner, text, flags);
}

namespace Attr = Common::Config::Attributes;

CString GetConfigValue(Attr::CText attribute, const wchar_t* xpath)
{
    return GetConfigValue(attribute.name, xpath);
}

CString GetConfigValue(const wchar_t* attribute, const wchar_t* xpath)
{
    Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
    // When there is no settings object, or the attribute or query is null, the result is empty and
    // nothing is raised, unlike ConfigValue below.
    if (settings == nullptr || attribute == nullptr || xpath == nullptr)
        return CString();
    // An empty text is passed as the default, so a missing node or attribute gives an empty value.
    // Variables are expanded only after the value has been turned into text.
    CString value = Text(settings->GetValue(attribute, xpath, _variant_t(L"")));
    ExpandVariables(value);
    return value;
}

CString GetNodeAttribute(const Common::Config::CXMLNodeListIterator& node, Attr::CText attribute,
                         const wchar_t* defaultValue)
{
    // A null default is read as empty text, so the _variant_t is never built from a null pointer.
    CString value = Text(node.GetAttribute(attribute.name, _variant_t(defaultValue != nullptr ? defaultValue : L"")));
    ExpandVariables(value);
    return value;
}

namespace {

CString ExpandedText(const Common::Config::CXMLElement& node, const wchar_t* name, const wchar_t* defaultValue)
{
    // The CText and CHex element overloads both pass through here, so both get the same raw read
    // and then the same expansion.
    CString value = GetRawText(node, name, defaultValue);
    ExpandVariables(value);
    return value;
}

} // namespace

CString GetNodeAttribute(const Common::Config::CXMLElement& node, Attr::CText attribute, const wchar_t* defaultValue)
{
    return ExpandedText(node, attribute.name, defaultValue);
}

CString GetNodeAttribute(const Common::Config::CXMLElement& node, Attr::CHex attribute, const wchar_t* defaultValue)
{
    return ExpandedText(node, attribute.name, defaultValue);
}

CString GetRawText(const Common::Config::CXMLElement& node, const wchar_t* name, const wchar_t* defaultValue)
{
    return Text(node.GetAttribute(name, _variant_t(defaultValue != nullptr ? defaultValue : L"")));
}

bool HasAttributeNamed(const Common::Config::CXMLElement& node, const wchar_t* name)
{
    // An empty variant is passed as the default, so VT_EMPTY coming back means the attribute is
    // absent, even one written with empty text.
    const _variant_t value = node.GetAttribute(name, _variant_t());
    return V_VT(&value) != VT_EMPTY;
}

CString GetEntryTargetName(const Common::Config::CXMLElement& file)
{
    const CString target = GetNodeAttribute(file, Attr::FileEntry::kTargetFileName, L"");
    // For example, with no TargetFileName and FileName "bin\app.dll", the name is "app.dll".
    return !target.IsEmpty() ? target
                             : CString(::PathFindFileNameW(GetNodeAttribute(file, Attr::FileEntry::kFileName, L"")));
}

namespace {

_variant_t Converted(const _variant_t& value, VARTYPE type)
{
    // The value is copied and converted only when its type differs. ChangeType raises _com_error
    // for a value that will not convert, such as the text "abc" asked for as VT_I4.
    _variant_t converted(value);
    if (V_VT(&converted) != type)
        converted.ChangeType(type);
    return converted;
}

_variant_t ConfigValue(const wchar_t* attribute, const wchar_t* xpath, const _variant_t& defaultValue)
{
    Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
    // Unlike the text reader GetConfigValue, a missing document raises E_FAIL here, because no
    // default can stand in for a typed value.
    if (settings == nullptr)
        Common::Tools::ThrowComError(E_FAIL);
    return settings->GetValue(attribute, xpath, defaultValue);
}

} // namespace

bool VariantToBool(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_BOOL);
    // VARIANT_TRUE is -1, so the result is compared against VARIANT_FALSE and not against true.
    return V_BOOL(&converted) != VARIANT_FALSE;
}

long VariantToLong(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_I4);
    return V_I4(&converted);
}

DWORD VariantToDword(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_UI4);
    return V_UI4(&converted);
}

double VariantToDouble(const _variant_t& value)
{
    const _variant_t converted = Converted(value, VT_R8);
    return V_R8(&converted);
}

bool GetNodeBool(const Common::Config::CXMLElement& node, Attr::CBool attribute, bool defaultValue)
{
    return VariantToBool(node.GetAttribute(attribute.name, _variant_t(defaultValue)));
}

long GetNodeLong(const Common::Config::CXMLElement& node, Attr::CInteger attribute, long defaultValue)
{
    return VariantToLong(node.GetAttribute(attribute.name, _variant_t(defaultValue)));
}

DWORD GetNodeDword(const Common::Config::CXMLElement& node, Attr::CUnsigned attribute, DWORD defaultValue)
{
    // The default goes in as VT_UI4, so a missing attribute comes back already of the target type
    // and needs no conversion.
    return VariantToDword(node.GetAttribute(attribute.name, _variant_t(static_cast<unsigned long>(defaultValue))));
}

bool GetConfigBool(Attr::CBool attribute, const wchar_t* xpath, bool defaultValue)
{
    // The default is a VT_BOOL variant, so it passes through VariantToBool unchanged when the node
    // or attribute is missing.
    return VariantToBool(ConfigValue(attribute.name, xpath, _variant_t(defaultValue)));
}

double GetConfigDouble(Attr::CNumber attribute, const wchar_t* xpath, double defaultValue)
{
    return VariantToDouble(ConfigValue(attribute.name, xpath, _variant_t(defaultValue)));
}
