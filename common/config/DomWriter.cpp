// Writes a tree of the DOM of setup's own as XML.
#include "common/config/DomWriter.h"

#include "common/config/DomParser.h"

#include <algorithm>
#include <climits>

namespace Common {
namespace Config {
namespace Dom {

namespace {

const size_t kDeepestIndent = 60;
// Tabs written freely before the indentation is held to the size of the rest:
// more than any document nests in practice.
const size_t kFreeIndent = 1 << 16;

class CWriter
{
public:
    // A code page of 0 writes every character as it is (text, UTF-8, UTF-16).
    // Formatted is the DOM's xml property: children on lines of their own and
    // lines that end in CR LF.
    CWriter(UINT codePage, bool formatted) : m_codePage(codePage), m_bFormatted(formatted) {}

    std::wstring& Out() { return m_out; }

    // The encoding the document's declaration is written with, in place of the
    // one it names.
    void NameEncoding(const std::wstring& encoding) { m_strEncoding = encoding; }

    void Document(const SNode* document)
    {
        for (const SNode* child = document->first; child != nullptr; child = child->next) {
            Node(child);
            NewLine();
        }
    }

    // The node and all below it, without recursion: a document may nest deeper
    // than the stack allows.
    void Node(const SNode* top)
    {
        // Whether the children of each open element stand on lines of their own.
        std::vector<bool> lines;
        const SNode* node = top;
        for (;;) {
            if (node != top && !lines.empty() && lines.back())
                Indent(lines.size());
            Open(node);
            if (node->type == NODE_ELEMENT && node->first != nullptr) {
                lines.push_back((lines.empty() ? m_bFormatted : lines.back()) && !HoldsText(node));
                node = node->first;
                continue;
            }
            while (node != top && node->next == nullptr) {
                node = node->parent;
                const bool own = lines.back();
                lines.pop_back();
                if (own)
                    Indent(lines.size());
                m_out += L"</" + node->name + L">";
            }
            if (node == top)
                return;
            node = node->next;
        }
    }

private:
    static bool HoldsText(const SNode* element)
    {
        for (const SNode* child = element->first; child != nullptr; child = child->next) {
            if (child->type == NODE_TEXT || child->type == NODE_CDATA_SECTION)
                return true;
        }
        return false;
    }

    void NewLine()
    {
        if (m_bFormatted) {
            m_out += L'\r';
            ++m_nLayout;
        }
        m_out += L'\n';
        ++m_nLayout;
    }

    // Sixty tabs at the most, as the platform's DOM writes: deeper levels would
    // make the text grow with the square of the depth. Past the first tabs, all
    // of them together never outgrow the markup: a document nested millions deep
    // would otherwise write sixty tabs for each few characters it holds.
    void Indent(size_t level)
    {
        NewLine();
        const size_t markup = m_out.size() - m_nLayout;
        const size_t allowed = markup + kFreeIndent > m_nTabs ? markup + kFreeIndent - m_nTabs : 0;
        const size_t tabs = std::min(std::min(level, kDeepestIndent), allowed);
        m_out.append(tabs, L'\t');
        m_nTabs += tabs;
        m_nLayout += tabs;
    }

    // Text as it stands, with its line feeds as the lines end.
    void Raw(const std::wstring& text)
    {
        if (!m_bFormatted) {
            m_out += text;
            return;
        }
        for (wchar_t c : text) {
            if (c == L'\n')
                m_out += L'\r';
            m_out += c;
        }
    }

    // All of a node but the end tag of an element with children.
    void Open(const SNode* node)
    {
        switch (node->type) {
        case NODE_ELEMENT:
            m_out += L'<';
            m_out += node->name;
            for (const SAttribute& attribute : node->attributes) {
                m_out += L' ';
                m_out += attribute.name;
                m_out += L"=\"";
                Escaped(attribute.value, true);
                m_out += L'"';
            }
            m_out += node->first != nullptr ? L">" : L"/>";
            break;
        case NODE_TEXT:
            Escaped(node->value, false);
            break;
        case NODE_CDATA_SECTION:
            m_out += L"<![CDATA[";
            Raw(node->value);
            m_out += L"]]>";
            break;
        case NODE_COMMENT:
            m_out += L"<!--";
            Raw(node->value);
            m_out += L"-->";
            break;
        case NODE_PROCESSING_INSTRUCTION:
            m_out += L"<?" + node->name;
            if (!node->value.empty()) {
                m_out += L' ';
                const bool declaration = node->name == L"xml" && node->parent != nullptr &&
                    node->parent->type == NODE_DOCUMENT && !m_strEncoding.empty();
                Raw(declaration ? WithEncoding(node->value, m_strEncoding) : node->value);
            }
            m_out += L"?>";
            break;
        case NODE_ATTRIBUTE:
            m_out += node->name + L"=\"";
            Escaped(node->value, true);
            m_out += L'"';
            break;
        default:
            break;
        }
    }

    // The declaration's items with the encoding named anew.
    static std::wstring WithEncoding(const std::wstring& value, const std::wstring& encoding)
    {
        const size_t name = value.find(L"encoding=\"");
        if (name == std::wstring::npos)
            return value;
        const size_t start = name + 10;
        const size_t end = value.find(L'"', start);
        if (end == std::wstring::npos)
            return value;
        return value.substr(0, start) + encoding + value.substr(end);
    }

    void Escaped(const std::wstring& text, bool attribute)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            switch (c) {
            case L'&':
                m_out += L"&amp;";
                continue;
            case L'<':
                m_out += L"&lt;";
                continue;
            case L'>':
                m_out += L"&gt;";
                continue;
            case L'\r':
                m_out += L"&#13;";
                continue;
            case L'"':
                m_out += attribute ? L"&quot;" : L"\"";
                continue;
            case L'\n':
                if (attribute)
                    m_out += L"&#10;";
                else
                    Raw(L"\n");
                continue;
            case L'\t':
                m_out += attribute ? L"&#9;" : L"\t";
                continue;
            default:
                break;
            }
            if (c < 0x80 || m_codePage == 0) {
                m_out += c;
                continue;
            }
            unsigned long code = c;
            size_t units = 1;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                units = 2;
            }
            if (units == 1 && Encodable(c)) {
                m_out += c;
                continue;
            }
            m_out += L"&#" + std::to_wstring(code) + L";";
            i += units - 1;
        }
    }

    bool Encodable(wchar_t c) const
    {
        char bytes[8];
        BOOL defaulted = FALSE;
        const int length =
            ::WideCharToMultiByte(m_codePage, WC_NO_BEST_FIT_CHARS, &c, 1, bytes, sizeof(bytes), nullptr, &defaulted);
        return length > 0 && !defaulted;
    }

    UINT m_codePage;
    bool m_bFormatted;
    std::wstring m_strEncoding;
    std::wstring m_out;
    // Line ends and tabs written, and the tabs alone.
    size_t m_nLayout = 0;
    size_t m_nTabs = 0;
};

// The encoding the declaration of the document names, empty without one.
std::wstring DeclaredEncoding(const SNode* document)
{
    const SNode* first = document->first;
    if (first == nullptr || first->type != NODE_PROCESSING_INSTRUCTION || first->name != L"xml")
        return std::wstring();
    const std::wstring& value = first->value;
    const size_t name = value.find(L"encoding=\"");
    if (name == std::wstring::npos)
        return std::wstring();
    const size_t start = name + 10;
    const size_t end = value.find(L'"', start);
    return end == std::wstring::npos ? std::wstring() : value.substr(start, end - start);
}

// The text in the code page, or false when a character of it has no bytes there
// that read back as that character.
bool Encoded(UINT codePage, const std::wstring& text, std::vector<BYTE>& bytes)
{
    bytes.clear();
    if (text.empty())
        return true;
    if (text.size() > INT_MAX / 4)
        return false;
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* lossy = codePage == CP_UTF8 ? nullptr : &defaulted;
    const int count = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(codePage, flags, text.data(), count, nullptr, 0, nullptr, lossy);
    if (length <= 0 || defaulted)
        return false;
    bytes.resize(static_cast<size_t>(length));
    if (::WideCharToMultiByte(codePage, flags, text.data(), count, reinterpret_cast<char*>(&bytes[0]), length,
            nullptr, lossy) != length ||
        defaulted)
        return false;
    if (codePage == CP_UTF8)
        return true;
    // Read back as the parser reads: a code page may take a character to bytes
    // that its reader refuses or reads as another one.
    std::wstring back;
    return DecodeCodePage(codePage, &bytes[0], bytes.size(), back) && back == text;
}

} // namespace

std::wstring Serialise(const SNode* node, bool formatted)
{
    CWriter writer(0, formatted);
    if (node->type == NODE_DOCUMENT)
        writer.Document(node);
    else
        writer.Node(node);
    return std::move(writer.Out());
}

std::vector<BYTE> SaveBytes(const SNode* document)
{
    const std::wstring encoding = DeclaredEncoding(document);
    const UINT codePage = encoding.empty() ? CP_UTF8 : CodePageOf(encoding);
    std::vector<BYTE> bytes;
    if (codePage == 1200) {
        CWriter writer(0, false);
        writer.Document(document);
        const std::wstring& text = writer.Out();
        bytes.reserve(2 + text.size() * 2);
        bytes.push_back(0xFF);
        bytes.push_back(0xFE);
        for (wchar_t c : text) {
            bytes.push_back(static_cast<BYTE>(c & 0xFF));
            bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        return bytes;
    }
    if (codePage != 0 && codePage != CP_UTF8) {
        CWriter writer(codePage, false);
        writer.Document(document);
        if (Encoded(codePage, writer.Out(), bytes))
            return bytes;
    }
    // UTF-8 holds every character: what the declaration names, or what a
    // document gets whose characters its code page lacks (in a name, a comment)
    // or whose encoding is not written here, under a declaration that says so.
    CWriter writer(0, false);
    if (codePage != CP_UTF8)
        writer.NameEncoding(L"UTF-8");
    writer.Document(document);
    Encoded(CP_UTF8, writer.Out(), bytes);
    return bytes;
}

} // namespace Dom
} // namespace Config
} // namespace Common
