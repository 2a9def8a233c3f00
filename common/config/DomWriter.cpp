// Writes a tree of the DOM of setup's own as XML.
#include "common/config/DomWriter.h"

#include "common/config/DomParser.h"

namespace Common {
namespace Config {
namespace Dom {

namespace {

const size_t kDeepestIndent = 60;

class CWriter
{
public:
    // A code page of 0 writes every character as it is (text, UTF-8, UTF-16).
    explicit CWriter(UINT codePage) : m_codePage(codePage) {}

    std::wstring& Out() { return m_out; }

    void Document(const SNode* document, bool formatted)
    {
        for (const SNode* child = document->first; child != nullptr; child = child->next) {
            Node(child, formatted);
            m_out += L'\n';
        }
    }

    // The node and all below it, without recursion: a document may nest deeper
    // than the stack allows.
    void Node(const SNode* top, bool formatted)
    {
        // Whether the children of each open element stand on lines of their own.
        std::vector<bool> lines;
        const SNode* node = top;
        for (;;) {
            if (node != top && !lines.empty() && lines.back())
                Indent(lines.size());
            Open(node);
            if (node->type == NODE_ELEMENT && node->first != nullptr) {
                lines.push_back((lines.empty() ? formatted : lines.back()) && !HoldsText(node));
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

    // Sixty tabs at the most, as the platform's DOM writes: deeper levels would
    // make the text grow with the square of the depth.
    void Indent(size_t level)
    {
        m_out += L'\n';
        m_out.append(level < kDeepestIndent ? level : kDeepestIndent, L'\t');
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
            m_out += L"<![CDATA[" + node->value + L"]]>";
            break;
        case NODE_COMMENT:
            m_out += L"<!--" + node->value + L"-->";
            break;
        case NODE_PROCESSING_INSTRUCTION:
            m_out += L"<?" + node->name + (node->value.empty() ? L"" : L" " + node->value) + L"?>";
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
                m_out += attribute ? L"&#10;" : L"\n";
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
    std::wstring m_out;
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

} // namespace

std::wstring Serialise(const SNode* node, bool formatted)
{
    CWriter writer(0);
    if (node->type == NODE_DOCUMENT)
        writer.Document(node, formatted);
    else
        writer.Node(node, formatted);
    std::wstring text = std::move(writer.Out());
    if (!formatted)
        return text;
    std::wstring lines;
    lines.reserve(text.size() + text.size() / 16);
    for (wchar_t c : text) {
        if (c == L'\n')
            lines += L'\r';
        lines += c;
    }
    return lines;
}

std::vector<BYTE> SaveBytes(const SNode* document)
{
    const std::wstring encoding = DeclaredEncoding(document);
    UINT codePage = encoding.empty() ? CP_UTF8 : CodePageOf(encoding);
    if (codePage == 0)
        codePage = CP_UTF8;
    CWriter writer(codePage == CP_UTF8 || codePage == 1200 ? 0 : codePage);
    writer.Document(document, false);
    const std::wstring& text = writer.Out();
    std::vector<BYTE> bytes;
    if (codePage == 1200) {
        bytes.reserve(2 + text.size() * 2);
        bytes.push_back(0xFF);
        bytes.push_back(0xFE);
        for (wchar_t c : text) {
            bytes.push_back(static_cast<BYTE>(c & 0xFF));
            bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        return bytes;
    }
    if (text.empty())
        return bytes;
    const int length =
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(length));
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(&bytes[0]),
        length, nullptr, nullptr);
    return bytes;
}

} // namespace Dom
} // namespace Config
} // namespace Common
