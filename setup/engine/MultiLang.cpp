// The languages of a multilingual package and the one chosen.
#include "setup/engine/MultiLang.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/ConfigTools.h"

namespace Attr = Common::Config::Attributes;

// Passes the user's default UI language as the language to match against the listed items.
bool CMultiLang::Load(IStream* stream)
{
    return Load(stream, ::GetUserDefaultUILanguage());
}

bool CMultiLang::Load(IStream* stream, LANGID userLanguage)
{
    // Everything is reset before parsing, so a failed load never leaves the previous package's
    // list or choice behind.
    m_vecValues.clear();
    m_vecCaptions.clear();
    m_strCurrent.Empty();
    m_nCurrent = -1;
    m_bLoaded = false;
    try {
        Common::Config::CXMLDocument document;
        document.LoadStream(stream);
        Common::Config::CXMLElement languages;
        document.GetElement(L"//Languages", languages);

        // The Languages element's default value is the fallback choice. Without one, the load
        // fails before any item is read.
        m_strCurrent = GetRawAttribute(languages, Attr::Languages::kDefault);
        if (m_strCurrent.IsEmpty())
            Common::Tools::ThrowComError(E_FAIL);

        // Only the low ten bits, the primary language, are compared. For example, 0x0409 & 0x3FF =
        // 0x09, so every sublanguage of a language matches the same item.
        const long user = userLanguage & 0x3FF;
        const Common::Config::CXMLNodeList items = languages.SelectNodes(L"/*");
        for (auto it = items.Begin(); it != items.End(); ++it) {
            if (!it.IsElement())
                continue;
            const Common::Config::CXMLElement item = *it;
            const CString value = GetRawAttribute(item, Attr::Language::kValue);
            m_vecValues.push_back(value);
            // A match on the user's language replaces the default. When several items match, the
            // last one wins.
            if (GetNodeLong(item, Attr::Language::kLangId, 0) == user)
                m_strCurrent = value;
            // The index follows whichever value is current at this point. If the default is item 0
            // and item 2 matches the user, the index first becomes 0 and then 2.
            if (value == m_strCurrent)
                m_nCurrent = static_cast<int>(m_vecValues.size() - 1);
            m_vecCaptions.push_back(GetRawAttribute(item, Attr::Language::kCaption));
        }
        // This fails when neither the default nor the user's language names any listed item.
        if (m_nCurrent < 0)
            Common::Tools::ThrowComError(E_FAIL);
        m_bLoaded = true;
    } catch (const _com_error&) {
        // Nothing of a damaged list is kept: no page or record may offer half of it.
        m_vecValues.clear();
        m_vecCaptions.clear();
        m_strCurrent.Empty();
        m_nCurrent = -1;
        m_bLoaded = false;
        SetupTrace(L"multilang.xml in the root of cfs is damaged or missing");
    }
    return m_bLoaded;
}

// An index out of range is ignored, and the current choice stays as it was.
void CMultiLang::SelectIndex(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_vecValues.size())
        return;
    m_strCurrent = m_vecValues[index];
    m_nCurrent = index;
}

// The comparison is CString's exact one, and the first equal value is chosen. On false, the
// selection is unchanged.
bool CMultiLang::SelectValue(const CString& value)
{
    for (size_t i = 0; i < m_vecValues.size(); ++i) {
        if (m_vecValues[i] == value) {
            SelectIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}
