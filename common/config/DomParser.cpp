// Reads XML into a tree of the DOM of setup's own.
#include "common/config/DomParser.h"

#include <climits>
#include <unordered_map>
#include <unordered_set>

namespace Common {
namespace Config {
namespace Dom {

// The XML name characters, in the 16-bit range (a surrogate pair stands for a
// character of the planes above, all of which may be in a name).
bool IsXmlNameStart(wchar_t c)
{
    // The last range runs up to 0xDFFF, so it takes in both halves of a surrogate pair. A name
    // character above the 16-bit range therefore passes as two code units, each accepted on its
    // own.
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':' || (c >= 0xC0 && c <= 0xD6) ||
        (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
        (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
        (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xDFFF) || (c >= 0xF900 && c <= 0xFDCF) ||
        (c >= 0xFDF0 && c <= 0xFFFD);
}

bool IsXmlNameChar(wchar_t c)
{
    // Adds to the start set what may follow the first character: '-', '.', digits, the middle dot
    // and the combining marks.
    return IsXmlNameStart(c) || c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || c == 0xB7 ||
        (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

bool IsXmlName(const std::wstring& name)
{
    // An empty string is no name. The first character must be a start character. The loop then
    // checks every character against the wider set, which the first one passes too.
    if (name.empty() || !IsXmlNameStart(name[0]))
        return false;
    for (wchar_t c : name) {
        if (!IsXmlNameChar(c))
            return false;
    }
    return true;
}

namespace {

// Up to this many attributes an element's names are compared one by one.
const size_t kFewAttributes = 16;

bool IsBlank(wchar_t c)
{
    // Only the four XML white-space characters count as blanks, not the other Unicode spaces.
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

bool IsBlankText(const std::wstring& text)
{
    for (wchar_t c : text) {
        if (!IsBlank(c))
            return false;
    }
    return true;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// The text with its line ends made single line feeds, as XML reads them; false
// when it holds a character XML does not allow.
bool Normalised(const wchar_t* text, size_t length, std::wstring& out)
{
    // The output is cleared first, so a reused string keeps nothing. It never grows past the
    // input, because a CR LF pair becomes one character.
    out.clear();
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        // A CR LF pair and a lone CR both become one LF. For example, "a\r\nb\rc" reads as
        // "a\nb\nc".
        if (c == L'\r') {
            out += L'\n';
            if (i + 1 < length && text[i + 1] == L'\n')
                ++i;
            continue;
        }
        // Control characters other than tab and LF are refused, for example 0x01 and 0. Because of
        // this, no 0 ever reaches the parser, and Peek can use 0 to mean the end.
        if (c < 0x20 && c != L'\t' && c != L'\n')
            return false;
        // A high surrogate must be followed by a low one, and both are copied together. A low
        // surrogate with no high one before it fails below.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            out += c;
            out += text[++i];
            continue;
        }
        if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            return false;
        out += c;
    }
    return true;
}

// Reads the normalised text by descent, with one cursor, m_at. Each reading method starts with the
// cursor on the markup it reads, moves it past that markup and appends the nodes it makes to the
// tree. It returns false when the markup is malformed, and the first reason given stays.
class CParser
{
public:
    // Only a reference to the text is kept, so the text must outlive the parser. In Parse, the
    // normalised local string does.
    CParser(const std::wstring& text, CTree& tree, bool markAllowed)
        : m_text(text), m_tree(tree), m_bMarkAllowed(markAllowed)
    {
    }

    bool Run(std::wstring& reason)
    {
        if (!Document()) {
            reason = m_reason.empty() ? L"not well-formed" : m_reason;
            // The position is m_at, counted in 16-bit units of the normalised text, where line
            // ends are already single LFs. A failure there reads, for example, "a malformed
            // comment at character 40".
            reason += L" at character " + std::to_wstring(m_at);
            return false;
        }
        return true;
    }

private:
    bool Fail(const wchar_t* why)
    {
        // The innermost reason wins. When Name fails inside Attributes, the reason stays "a name
        // was expected", and the later Fail(L"a malformed attribute") does not replace it.
        if (m_reason.empty())
            m_reason = why;
        return false;
    }
    bool AtEnd() const { return m_at >= m_text.size(); }
    wchar_t Peek(size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : 0; }
    // A word that would run past the end of the text does not match.
    bool Follows(const wchar_t* word) const { return m_text.compare(m_at, wcslen(word), word) == 0; }
    // Returns whether any blank was skipped. Callers use this where XML requires white space
    // between items, such as before an attribute.
    bool SkipBlanks()
    {
        const size_t start = m_at;
        while (!AtEnd() && IsBlank(m_text[m_at]))
            ++m_at;
        return m_at != start;
    }
    // Takes the longest run of name characters. ':' is one of them, so a qualified name like "p:a"
    // is read whole, and PrefixOf splits it later.
    bool Name(std::wstring& name)
    {
        const size_t start = m_at;
        if (AtEnd() || !IsXmlNameStart(m_text[m_at]))
            return Fail(L"a name was expected");
        ++m_at;
        while (!AtEnd() && IsXmlNameChar(m_text[m_at]))
            ++m_at;
        name.assign(m_text, start, m_at - start);
        return true;
    }

    bool Document()
    {
        SNode* document = m_tree.Document();
        // Text may begin with the byte-order mark; bytes have lost theirs already.
        if (m_bMarkAllowed && Follows(L"\xFEFF"))
            ++m_at;
        // The declaration needs a blank after "<?xml". "<?xml-stylesheet ...?>" therefore does not
        // match here and is read later as an instruction. The declaration is recognised only at
        // the very start; a later "<?xml " fails in Instruction.
        if (Follows(L"<?xml") && IsBlank(Peek(5)) && !Declaration(document))
            return false;
        // Set once the single document element has been read. After it, only blanks, comments and
        // processing instructions may follow.
        bool rooted = false;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                return rooted || Fail(L"no document element");
            if (Follows(L"<!--")) {
                if (!Comment(document))
                    return false;
            } else if (Follows(L"<?")) {
                if (!Instruction(document))
                    return false;
            } else if (Follows(L"<!DOCTYPE")) {
                // No document type is read: its entities could grow without bound.
                return Fail(L"a document type is not accepted");
            } else if (Peek() == L'<' && !rooted) {
                // Element reads the document element and everything inside it, and returns once
                // its end tag is read.
                if (!Element(document))
                    return false;
                rooted = true;
            } else {
                // Catches text outside the document element and a second element. For example,
                // "<a/><b/>" fails at '<b'.
                return Fail(
                    rooted ? L"markup or text after the document element" : L"text before the document element");
            }
        }
    }

    // version, then encoding and standalone, each optional, in this order.
    bool Declaration(SNode* document)
    {
        // Skips "<?xml". The blank that Document checked after it is read as the first separator.
        m_at += 5;
        std::wstring value;
        const wchar_t* const names[] = {L"version", L"encoding", L"standalone"};
        // next indexes names and only moves forward. So each pseudo-attribute appears at most once
        // and in order. For example, a second "version" moves next to 3 and fails, and "encoding"
        // given first leaves value empty with next 1 and fails.
        size_t next = 0;
        for (;;) {
            const bool blank = SkipBlanks();
            if (Follows(L"?>")) {
                m_at += 2;
                break;
            }
            std::wstring name;
            if (!blank || !Name(name))
                return Fail(L"a malformed XML declaration");
            while (next < 3 && name != names[next])
                ++next;
            // next above 0 with nothing yet in value means the first item was not version.
            if (next == 3 || (next > 0 && value.empty()))
                return Fail(L"a malformed XML declaration");
            SkipBlanks();
            if (Peek() != L'=')
                return Fail(L"a malformed XML declaration");
            ++m_at;
            SkipBlanks();
            const wchar_t quote = Peek();
            if (quote != L'"' && quote != L'\'')
                return Fail(L"a malformed XML declaration");
            // The value runs to the next matching quote; references are not expanded here.
            const size_t end = m_text.find(quote, m_at + 1);
            if (end == std::wstring::npos)
                return Fail(L"a malformed XML declaration");
            const std::wstring item = m_text.substr(m_at + 1, end - m_at - 1);
            m_at = end + 1;
            // version must be "1." followed by digits: "1.0" and "1.1" pass, while "2.0" and "1."
            // fail. standalone must be yes or no. An encoding name may hold only ASCII letters,
            // digits, '.', '_' and '-'.
            bool good = !item.empty();
            if (next == 0)
                good = item.size() >= 3 && item.compare(0, 2, L"1.") == 0 &&
                    item.find_first_not_of(L"0123456789", 2) == std::wstring::npos;
            else if (next == 2)
                good = item == L"yes" || item == L"no";
            else
                for (wchar_t c : item)
                    good = good &&
                        ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                            c == L'.' || c == L'_' || c == L'-');
            if (!good)
                return Fail(L"a malformed XML declaration");
            // The value is rebuilt with single spaces and double quotes. For example,
            // version='1.0'  encoding="UTF-8" is stored as version="1.0" encoding="UTF-8".
            if (!value.empty())
                value += L' ';
            value += std::wstring(names[next]) + L"=\"" + item + L"\"";
            ++next;
        }
        // Reached with nothing read only for "<?xml ?>". Otherwise, because version must come
        // first, the value always holds a version.
        if (value.empty())
            return Fail(L"a malformed XML declaration");
        // The declaration is kept as a processing-instruction node with the target xml.
        CTree::Append(document, m_tree.NewNode(NODE_PROCESSING_INSTRUCTION, L"xml", value));
        return true;
    }

    bool Comment(SNode* parent)
    {
        m_at += 4;
        // The first "--" after the opening must close the comment, because XML does not allow "--"
        // inside one. For example, "<!-- a -- b -->" fails.
        const size_t end = m_text.find(L"--", m_at);
        if (end == std::wstring::npos || end + 2 >= m_text.size() || m_text[end + 2] != L'>')
            return Fail(L"a malformed comment");
        CTree::Append(parent, m_tree.NewNode(NODE_COMMENT, L"#comment", m_text.substr(m_at, end - m_at)));
        m_at = end + 3;
        return true;
    }

    bool Instruction(SNode* parent)
    {
        m_at += 2;
        std::wstring target;
        if (!Name(target))
            return false;
        // The target xml is reserved in any case. For example, "<?XML x?>" fails here, and so does
        // a declaration anywhere but the start.
        if (Lower(target) == L"xml")
            return Fail(L"an XML declaration not at the start");
        const bool blank = SkipBlanks();
        const size_t end = m_text.find(L"?>", m_at);
        // Data must be separated from the target by a blank unless there is no data. "<?pi?>"
        // passes, but "<?pi?x?>" fails, because "?>" is found after "?x".
        if (end == std::wstring::npos || (!blank && end != m_at))
            return Fail(L"a malformed processing instruction");
        // The data begins after the blanks that follow the target; blanks before "?>" are kept.
        CTree::Append(parent, m_tree.NewNode(NODE_PROCESSING_INSTRUCTION, target, m_text.substr(m_at, end - m_at)));
        m_at = end + 2;
        return true;
    }

    // A reference after its '&', its character appended to the text.
    bool Reference(std::wstring& text)
    {
        // Skips the '&'. The cursor then sits on '#' or on the entity name.
        ++m_at;
        if (Peek() == L'#') {
            ++m_at;
            int base = 10;
            // Only a lowercase 'x' starts hex digits. "&#X41;" reads 'X' as no digit and fails for
            // having no digits.
            if (Peek() == L'x') {
                base = 16;
                ++m_at;
            }
            unsigned long code = 0;
            size_t digits = 0;
            for (;; ++m_at, ++digits) {
                const wchar_t c = Peek();
                int digit = -1;
                if (c >= L'0' && c <= L'9')
                    digit = c - L'0';
                else if (base == 16 && c >= L'a' && c <= L'f')
                    digit = c - L'a' + 10;
                else if (base == 16 && c >= L'A' && c <= L'F')
                    digit = c - L'A' + 10;
                if (digit < 0)
                    break;
                code = code * base + digit;
                // Checking inside the loop keeps the value from ever overflowing. It is at most
                // 0x10FFFF before a step, so at most 0x10FFFF * 16 + 15 after it.
                if (code > 0x10FFFF)
                    return Fail(L"a character reference out of range");
            }
            if (digits == 0 || Peek() != L';')
                return Fail(L"a malformed character reference");
            ++m_at;
            // References are expanded after line ends are normalised, so "&#xD;" stays a CR.
            // "&#0;" and "&#xD800;" are refused.
            const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
            if (!allowed)
                return Fail(L"a reference to a character XML does not allow");
            // A code above 0xFFFF becomes a surrogate pair. For example, U+1F600 minus 0x10000 is
            // 0xF600; 0xD800 + (0xF600 >> 10) gives 0xD83D, and 0xDC00 + (0xF600 & 0x3FF) gives
            // 0xDE00.
            if (code >= 0x10000) {
                code -= 0x10000;
                text += static_cast<wchar_t>(0xD800 + (code >> 10));
                text += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
            } else {
                text += static_cast<wchar_t>(code);
            }
            return true;
        }
        std::wstring name;
        if (!Name(name) || Peek() != L';')
            return Fail(L"a malformed entity reference");
        ++m_at;
        // Only the five predefined entities are known, because no document type can define more.
        if (name == L"lt")
            text += L'<';
        else if (name == L"gt")
            text += L'>';
        else if (name == L"amp")
            text += L'&';
        else if (name == L"apos")
            text += L'\'';
        else if (name == L"quot")
            text += L'"';
        else
            return Fail(L"an undefined entity");
        return true;
    }

    bool Attributes(SNode* element)
    {
        // Names seen, for the repeat check of an element with many attributes:
        // comparing each with all before it would grow with their square.
        std::unordered_set<std::wstring> seen;
        for (;;) {
            const bool blank = SkipBlanks();
            const wchar_t c = Peek();
            // Stops at '>', '/' or the end (0) without moving the cursor, and leaves the check of
            // what follows to Element. At the end, Element fails with "a malformed start tag".
            if (c == L'>' || c == L'/' || c == 0)
                return true;
            std::wstring name;
            // Each attribute must follow a blank. For example, <a x="1"y="2"> fails at y.
            if (!blank || !Name(name))
                return Fail(L"a malformed attribute");
            SkipBlanks();
            if (Peek() != L'=')
                return Fail(L"an attribute without a value");
            ++m_at;
            SkipBlanks();
            const wchar_t quote = Peek();
            if (quote != L'"' && quote != L'\'')
                return Fail(L"an attribute value without quotes");
            ++m_at;
            std::wstring value;
            for (;;) {
                if (AtEnd())
                    return Fail(L"an unclosed attribute value");
                const wchar_t v = m_text[m_at];
                if (v == quote) {
                    ++m_at;
                    break;
                }
                // A literal '<' is refused, but "&lt;" passes through Reference.
                if (v == L'<')
                    return Fail(L"'<' in an attribute value");
                if (v == L'&') {
                    // Expanded characters skip the blank-to-space step below, so "&#10;" keeps its
                    // line feed in the value.
                    if (!Reference(value))
                        return false;
                    continue;
                }
                // Line ends are line feeds by now; every blank reads as a space.
                value += IsBlank(v) ? L' ' : v;
                ++m_at;
            }
            // While the element has fewer than 16 attributes, each new name is compared with those
            // before it. The 16th is still checked that way, and then all 16 names are put into
            // the set. From the 17th on, only the set is used.
            const bool repeated = element->attributes.size() < kFewAttributes ? element->FindAttribute(name) != nullptr
                                                                              : !seen.insert(name).second;
            if (repeated)
                return Fail(L"a repeated attribute");
            if (element->attributes.size() + 1 == kFewAttributes) {
                for (const SAttribute& before : element->attributes)
                    seen.insert(before.name);
                seen.insert(name);
            }
            // Attributes are kept in document order.
            element->attributes.push_back(SAttribute{name, value});
        }
    }

    // Text up to the next markup; blank text goes where white space is not kept.
    bool Text(SNode* parent, bool preserve)
    {
        std::wstring text;
        // Text runs to the next '<', with references expanded on the way.
        while (!AtEnd() && m_text[m_at] != L'<') {
            const wchar_t c = m_text[m_at];
            if (c == L'&') {
                if (!Reference(text))
                    return false;
                continue;
            }
            // "]]>" may not appear in content.
            if (c == L']' && Follows(L"]]>"))
                return Fail(L"']]>' in text");
            text += c;
            ++m_at;
        }
        // Reaching the end inside an element's content means the element was never closed.
        if (AtEnd())
            return Fail(L"an unclosed element");
        // Text is dropped when it holds only blanks and white space is not kept. The check looks
        // at the expanded text, so "&#x20;" alone is dropped too. Text with any other character is
        // kept whole, including its blanks at either end.
        if (!text.empty() && (preserve || !IsBlankText(text)))
            CTree::Append(parent, m_tree.NewNode(NODE_TEXT, L"#text", text));
        return true;
    }

    // The prefix of a qualified name, empty without one; false for a name that is
    // not one (a colon first, last or twice).
    static bool PrefixOf(const std::wstring& name, std::wstring& prefix)
    {
        // For example, "a:b" gives "a", and "ab" gives an empty prefix. ":a", "a:" and "a:b:c" are
        // refused.
        prefix.clear();
        const size_t colon = name.find(L':');
        if (colon == std::wstring::npos)
            return true;
        if (colon == 0 || colon + 1 == name.size() || name.find(L':', colon + 1) != std::wstring::npos)
            return false;
        prefix = name.substr(0, colon);
        return true;
    }

    // The namespace prefixes in scope: each declaration in the order made, and
    // the namespaces each prefix stands for, the innermost last.
    struct SPrefixes
    {
        // A stack of declared prefixes, one entry for each declaration in scope, so Keep can undo
        // them in reverse order.
        std::vector<std::wstring> declared;
        // For each prefix, the namespaces declared for it from the outermost scope to the
        // innermost.
        std::unordered_map<std::wstring, std::vector<std::wstring>> open;

        void Declare(const std::wstring& prefix, const std::wstring& name)
        {
            declared.push_back(prefix);
            open[prefix].push_back(name);
        }
        // Back to the first count declarations.
        void Keep(size_t count)
        {
            // Pops declarations down to count, bringing back the outer namespace of each prefix.
            // For example, with p declared as u1 on an outer element and as u2 on an inner one,
            // Namespace("p") is u2 inside and u1 again after Keep.
            while (declared.size() > count) {
                const auto found = open.find(declared.back());
                // The entry is always found, because Declare added to open every prefix it pushed.
                found->second.pop_back();
                if (found->second.empty())
                    open.erase(found);
                declared.pop_back();
            }
        }
        // The namespace a declared prefix stands for ("xml" always does).
        const std::wstring& Namespace(const std::wstring& prefix) const
        {
            static const std::wstring xml(L"http://www.w3.org/XML/1998/namespace");
            const auto found = open.find(prefix);
            // The fixed namespace is also returned for any prefix that is not open. Prefixes only
            // calls this for prefixes it found known, other than xmlns.
            return found != open.end() ? found->second.back() : xml;
        }
    };

    // Adds the prefixes the element declares, then checks that its name and its
    // attributes' use only declared ones ("xml" always is), as the platform's DOM
    // refuses a name whose prefix stands for nothing, and that no two attributes
    // have the same name in the same namespace through two prefixes.
    bool Prefixes(const SNode* element, SPrefixes& prefixes)
    {
        std::wstring prefix;
        size_t qualified = 0;
        for (const SAttribute& attribute : element->attributes) {
            if (!PrefixOf(attribute.name, prefix))
                return Fail(L"a malformed qualified name");
            // xmlns:p="uri" declares p; substr(6) drops "xmlns:". A default declaration, a bare
            // xmlns, has no prefix, so it is neither a declaration here nor a qualified name.
            if (prefix == L"xmlns") {
                if (attribute.value.empty())
                    return Fail(L"a prefix declared empty");
                prefixes.Declare(attribute.name.substr(6), attribute.value);
            } else if (!prefix.empty()) {
                // Counts the prefixed attributes other than declarations. The namespace check
                // below needs at least two.
                ++qualified;
            }
        }
        const auto known = [&](const std::wstring& name) {
            return name.empty() || name == L"xml" || name == L"xmlns" || prefixes.open.count(name) != 0;
        };
        // The element's name is checked after its own declarations are added, so <p:a xmlns:p="u">
        // passes.
        if (!PrefixOf(element->name, prefix) || !known(prefix))
            return Fail(L"an undeclared namespace prefix");
        // The namespace and local name of each attribute with a prefix.
        std::unordered_set<std::wstring> expanded;
        for (const SAttribute& attribute : element->attributes) {
            // The result can be ignored, because every attribute name passed PrefixOf in the first
            // loop.
            PrefixOf(attribute.name, prefix);
            if (!known(prefix))
                return Fail(L"an undeclared namespace prefix");
            if (qualified < 2 || prefix.empty() || prefix == L"xmlns")
                continue;
            // A name holds no '>', so it cannot run into the namespace before it.
            if (!expanded.insert(prefixes.Namespace(prefix) + L'>' + attribute.name.substr(prefix.size() + 1)).second)
                return Fail(L"an attribute repeated in its namespace");
        }
        return true;
    }

    // The document element and all below it, without recursion: a document may
    // nest deeper than the stack allows.
    bool Element(SNode* document)
    {
        // current is the open element; the document means none is open yet. preserve, the prefix
        // scopes and declared move in step with the open elements. The bottom entry, false, drops
        // blank text by default.
        SNode* current = document;
        std::vector<bool> preserve(1, false);
        SPrefixes prefixes;
        // How many declarations were open before each open element.
        std::vector<size_t> declared;
        for (;;) {
            // Inside an element, anything but '<' is text. At document level, Document only calls
            // here on a '<'.
            if (current != document && Peek() != L'<') {
                if (!Text(current, preserve.back()))
                    return false;
                continue;
            }
            if (AtEnd())
                return Fail(L"an unclosed element");
            if (Follows(L"</")) {
                m_at += 2;
                std::wstring name;
                if (!Name(name))
                    return false;
                SkipBlanks();
                // The end tag must repeat the open element's name exactly, with blanks allowed
                // before '>'. The three stacks are then popped together.
                if (name != current->name || Peek() != L'>')
                    return Fail(L"an end tag that does not match");
                ++m_at;
                current = current->parent;
                preserve.pop_back();
                prefixes.Keep(declared.back());
                declared.pop_back();
                // Returns after the document element's end tag, and Document goes on to read what
                // follows it.
                if (current == document)
                    return true;
                continue;
            }
            if (Follows(L"<!--")) {
                if (!Comment(current))
                    return false;
                continue;
            }
            // At document level, a CDATA section is not read. It reaches the check below and fails
            // there. Its content is kept verbatim up to the first "]]>", with no references
            // expanded.
            if (current != document && Follows(L"<![CDATA[")) {
                m_at += 9;
                const size_t end = m_text.find(L"]]>", m_at);
                if (end == std::wstring::npos)
                    return Fail(L"an unclosed CDATA section");
                CTree::Append(
                    current, m_tree.NewNode(NODE_CDATA_SECTION, L"#cdata-section", m_text.substr(m_at, end - m_at)));
                m_at = end + 3;
                continue;
            }
            if (Follows(L"<?")) {
                if (!Instruction(current))
                    return false;
                continue;
            }
            if (current == document && !IsXmlNameStart(Peek(1)))
                return Fail(L"markup before the document element");
            ++m_at;
            std::wstring name;
            if (!Name(name))
                return false;
            // The element is filled with its attributes before it is appended, so a malformed
            // start tag is never appended.
            SNode* element = m_tree.NewNode(NODE_ELEMENT, name, std::wstring());
            if (!Attributes(element))
                return false;
            CTree::Append(current, element);
            // The number of declarations open before this element. Its end tag, or "/>" at once,
            // goes back to it.
            const size_t before = prefixes.declared.size();
            if (!Prefixes(element, prefixes))
                return false;
            bool keep = preserve.back();
            // "preserve" keeps blank text and "default" drops it. Any other value keeps the
            // parent's setting.
            if (const SAttribute* space = element->FindAttribute(L"xml:space")) {
                if (space->value == L"preserve")
                    keep = true;
                else if (space->value == L"default")
                    keep = false;
            }
            if (Follows(L"/>")) {
                m_at += 2;
                prefixes.Keep(before);
                // A document element written as "<a/>" ends the read here.
                if (current == document)
                    return true;
                continue;
            }
            if (Peek() != L'>')
                return Fail(L"a malformed start tag");
            ++m_at;
            // The element becomes the open one, and its setting and scope mark go on the stacks.
            current = element;
            preserve.push_back(keep);
            declared.push_back(before);
        }
    }

    const std::wstring& m_text;
    CTree& m_tree;
    // Whether a leading U+FEFF is skipped. ParseText sets it; ParseBytes does not, because
    // decoding has already removed the mark.
    bool m_bMarkAllowed;
    // The cursor's offset in m_text. It only moves forward.
    size_t m_at = 0;
    // The first failure's reason; empty until Fail is called.
    std::wstring m_reason;
};

// The encoding name of an XML declaration at the start of 8-bit bytes, empty
// without one.
std::wstring DeclaredEncoding(const BYTE* bytes, size_t size)
{
    // Needs "<?xml" and at least one byte more. Only the first 512 bytes are looked at, up to the
    // first '>'.
    if (size < 6 || std::string(reinterpret_cast<const char*>(bytes), 5) != "<?xml")
        return std::wstring();
    std::string head;
    for (size_t i = 5; i < size && i < 512; ++i) {
        if (bytes[i] == '>')
            break;
        head += static_cast<char>(bytes[i]);
    }
    // The first "encoding" in the head is taken without a full parse. The text parser checks the
    // declaration properly once the bytes are decoded.
    const size_t name = head.find("encoding");
    if (name == std::string::npos)
        return std::wstring();
    size_t at = name + 8;
    // Skips blanks and '=' loosely, up to the opening quote.
    while (at < head.size() &&
        (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n' || head[at] == '='))
        ++at;
    if (at >= head.size() || (head[at] != '"' && head[at] != '\''))
        return std::wstring();
    const size_t end = head.find(head[at], at + 1);
    if (end == std::string::npos)
        return std::wstring();
    // Bytes are widened one to one; a well-formed encoding name is ASCII.
    return std::wstring(head.begin() + at + 1, head.begin() + end);
}

// Bytes of a code page of one byte a character, through a table of what each
// byte reads as. A byte the code page does not map, or maps only to a look-alike
// that does not map back to it (us-ascii reads 0xE4 as 'd'), is no character.
bool DecodeSingleBytes(UINT codePage, const BYTE* bytes, size_t size, std::wstring& text)
{
    // The table for all 256 bytes is built on every call, from the platform's conversions.
    wchar_t table[256];
    bool mapped[256];
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        wchar_t c = 0;
        char back = 0;
        BOOL defaulted = FALSE;
        // A byte counts only when it decodes strictly, encodes back with no best fit and no
        // default character, and the round trip gives the same byte.
        mapped[value] = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, &c, 1) == 1 &&
            ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, &c, 1, &back, 1, nullptr, &defaulted) == 1 &&
            !defaulted && back == byte;
        table[value] = c;
    }
    // Each byte is one character, so the text has as many characters as there are bytes.
    text.resize(size);
    for (size_t i = 0; i < size; ++i) {
        if (!mapped[bytes[i]])
            return false;
        text[i] = table[bytes[i]];
    }
    return true;
}

// False for an odd number of bytes.
bool DecodeUtf16(const BYTE* bytes, size_t size, bool bigEndian, std::wstring& text)
{
    if (size % 2 != 0)
        return false;
    // Surrogates are not checked here; Normalised checks the pairs afterwards. For example, the
    // bytes 3C 00 read little-endian give '<'.
    text.resize(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = static_cast<wchar_t>(bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8));
    return true;
}

bool Parse(const wchar_t* text, size_t length, bool markAllowed, CTree& tree, std::wstring& reason)
{
    std::wstring normalised;
    // Line ends are normalised, and characters XML refuses are rejected, before any markup is
    // read.
    if (!Normalised(text, length, normalised)) {
        reason = L"a character XML does not allow";
        return false;
    }
    CParser parser(normalised, tree, markAllowed);
    if (parser.Run(reason))
        return true;
    // On failure, the partial tree is cleared, so the document is left with no children.
    tree.Clear();
    return false;
}

} // namespace

bool DecodeCodePage(UINT codePage, const BYTE* bytes, size_t size, std::wstring& text)
{
    text.clear();
    // Empty input gives empty text and succeeds.
    if (size == 0)
        return true;
    // The platform's conversion takes the length as an int.
    if (size > INT_MAX)
        return false;
    CPINFO info = {};
    // Code pages of one byte per character use the round-trip table. UTF-8 and the multibyte code
    // pages use MultiByteToWideChar with invalid characters refused: the first call measures, and
    // the second fills.
    if (codePage != CP_UTF8 && ::GetCPInfo(codePage, &info) && info.MaxCharSize == 1)
        return DecodeSingleBytes(codePage, bytes, size, text);
    const char* narrow = reinterpret_cast<const char*>(bytes);
    const int length = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow, static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        return false;
    text.resize(static_cast<size_t>(length));
    // Succeeds only when the second call writes exactly the length the first one measured.
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow, static_cast<int>(size), &text[0], length) ==
        length;
}

UINT CodePageOf(const std::wstring& encoding)
{
    // Names are compared in lower case, so "UTF-8" and "utf-8" are the same.
    const std::wstring name = Lower(encoding);
    if (name == L"utf-8" || name == L"utf8")
        return CP_UTF8;
    // 1200 is returned for UTF-16 names; ParseBytes refuses it for bytes without a 16-bit pattern.
    if (name == L"utf-16" || name == L"ucs-2" || name == L"unicode")
        return 1200;
    struct SName
    {
        const wchar_t* name;
        UINT codePage;
    };
    static const SName names[] = {
        {L"us-ascii", 20127},
        {L"ascii", 20127},
        {L"iso-8859-1", 28591},
        {L"latin1", 28591},
        {L"iso-8859-2", 28592},
        {L"iso-8859-3", 28593},
        {L"iso-8859-4", 28594},
        {L"iso-8859-5", 28595},
        {L"iso-8859-6", 28596},
        {L"iso-8859-7", 28597},
        {L"iso-8859-8", 28598},
        {L"iso-8859-9", 28599},
        {L"iso-8859-13", 28603},
        {L"iso-8859-15", 28605},
        {L"koi8-r", 20866},
        {L"koi8-u", 21866},
        {L"shift_jis", 932},
        {L"gb2312", 936},
        {L"gbk", 936},
        {L"big5", 950},
        {L"euc-kr", 949},
        {L"ks_c_5601-1987", 949},
    };
    for (const SName& item : names) {
        if (name == item.name)
            return ::IsValidCodePage(item.codePage) ? item.codePage : 0;
    }
    // "windows-" followed by four digits. "windows-1252" gives 1252 when it is installed.
    // "windows-125x" reads as 125 and is outside the range.
    if (name.compare(0, 8, L"windows-") == 0 && name.size() == 12) {
        const UINT codePage = static_cast<UINT>(wcstoul(name.c_str() + 8, nullptr, 10));
        if (codePage >= 1250 && codePage <= 1258 && ::IsValidCodePage(codePage))
            return codePage;
    }
    return 0;
}

bool ParseBytes(const BYTE* bytes, size_t size, CTree& tree, std::wstring& reason)
{
    // Gives -1 past the end, so tests on a short input fail without reading past it.
    const auto at = [&](size_t i) -> int { return i < size ? bytes[i] : -1; };
    std::wstring text;
    // UTF-32, by its mark or by the zero bytes around a first '<'.
    if ((at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) ||
        (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
        (at(0) == 0x3C && at(1) == 0 && at(2) == 0 && at(3) == 0) ||
        (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == 0x3C)) {
        reason = L"UTF-32 is not read";
        return false;
    }
    bool decoded = true;
    // FF FE and FE FF are UTF-16 marks, which are skipped. 3C 00 and 00 3C are UTF-16 recognised
    // by the first '<'. FF FE 00 00 never reaches here, because the UTF-32 check above took it.
    if (at(0) == 0xFF && at(1) == 0xFE)
        decoded = DecodeUtf16(bytes + 2, size - 2, false, text);
    else if (at(0) == 0xFE && at(1) == 0xFF)
        decoded = DecodeUtf16(bytes + 2, size - 2, true, text);
    else if (at(0) == 0x3C && at(1) == 0)
        decoded = DecodeUtf16(bytes, size, false, text);
    else if (at(0) == 0 && at(1) == 0x3C)
        decoded = DecodeUtf16(bytes, size, true, text);
    else {
        // The remaining bytes are 8-bit. A UTF-8 mark is skipped and decides UTF-8 whatever the
        // declaration says. Otherwise the declared encoding is used, or UTF-8 when none is
        // declared.
        size_t start = 0;
        UINT codePage = CP_UTF8;
        if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
            start = 3;
        } else {
            const std::wstring declared = DeclaredEncoding(bytes, size);
            if (!declared.empty())
                codePage = CodePageOf(declared);
            // 0 is a name not read here. 1200 is UTF-16 declared in bytes that showed no 16-bit
            // pattern.
            if (codePage == 0 || codePage == 1200) {
                reason = L"the encoding '" + declared + L"' is not read";
                return false;
            }
        }
        decoded = DecodeCodePage(codePage, bytes + start, size - start, text);
    }
    if (!decoded) {
        reason = L"bytes that are not in the document's encoding";
        return false;
    }
    // The mark was already removed with the bytes, so a U+FEFF left at the start is read as text
    // before the document element.
    return Parse(text.data(), text.size(), false, tree, reason);
}

bool ParseText(const wchar_t* text, size_t length, CTree& tree, std::wstring& reason)
{
    // Text given as characters may begin with U+FEFF, which is skipped.
    return Parse(text, length, true, tree, reason);
}

} // namespace Dom
} // namespace Config
} // namespace Common
