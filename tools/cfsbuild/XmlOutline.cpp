// The outline of an XML document for cfsbuild's check.
#include "tools/cfsbuild/XmlOutline.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace PackageTools {

namespace {

// The four characters XML counts as blanks; SkipSpace and attribute-value normalisation rely on
// exactly this set, so a no-break space or form feed is not a blank here.
bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// ASCII letters, "_" and ":" may start a name, and so may every unit from 0x80 up, surrogate
// halves included, so non-ASCII names are accepted without checking XML's finer ranges.
bool IsNameStart(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':' || c >= 0x80;
}

// Digits, "-" and "." may follow the first character but not start a name, so "1a" or "-x" fails
// in ReadName.
bool IsNameChar(wchar_t c)
{
    return IsNameStart(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

// Bytes that start a UTF-16 document: a byte-order mark, or "<" as one unit.
bool IsUtf16(const std::vector<unsigned char>& bytes, bool& bigEndian, size_t& skip)
{
    // skip stays 0 for the mark-less cases, so the "<" is kept as the first decoded character;
    // bigEndian is left untouched when false is returned.
    skip = 0;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false;
        skip = 2;
        return true;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true;
        skip = 2;
        return true;
    }
    // Without a mark, a document that starts with "<" shows the byte order by where its zero byte
    // falls: "<" then 0 is little-endian.
    if (bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == 0) {
        bigEndian = false;
        return true;
    }
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == '<') {
        bigEndian = true;
        return true;
    }
    return false;
}

} // namespace

// Returns a pointer to the stored value, or null when the element lacks the attribute; the pointer
// lives as long as the element does and stays unchanged.
const std::wstring* SXmlElement::Attribute(const wchar_t* attribute) const
{
    const SXmlAttribute* found = Find(attribute);
    return found != nullptr ? &found->value : nullptr;
}

// Names match exactly and case-sensitively; ParseStartTag refuses duplicates, so the first match
// is the only one.
const SXmlAttribute* SXmlElement::Find(const wchar_t* attribute) const
{
    for (const SXmlAttribute& entry : attributes) {
        if (entry.name == attribute)
            return &entry;
    }
    return nullptr;
}

// Only the first direct child of that name is returned; later siblings with the same name need a
// walk over children.
const SXmlElement* SXmlElement::Child(const std::wstring& child) const
{
    for (const SXmlElement& entry : children) {
        if (entry.name == child)
            return &entry;
    }
    return nullptr;
}

// Every piece of state is reset first, so one outline can read several documents in turn and a
// failed read leaves no earlier tree behind.
bool CXmlOutline::Read(const std::vector<unsigned char>& bytes)
{
    m_text.clear();
    m_nPos = 0;
    m_root = SXmlElement();
    m_nLine = m_nColumn = 0;
    m_strProblem.clear();
    if (!Decode(bytes))
        return false;
    // Entry i holds the offset where line i+1 begins, which PositionOf searches. It is built only
    // after decoding succeeds; a decode failure sets its own line and column instead.
    m_lineStarts.assign(1, 0);
    for (size_t i = 0; i < m_text.size(); ++i) {
        if (m_text[i] == L'\n')
            m_lineStarts.push_back(i + 1);
    }
    return Parse();
}

bool CXmlOutline::Decode(const std::vector<unsigned char>& bytes)
{
    // UTF-32 in either order, with or without its mark.
    if (bytes.size() >= 4 && ((bytes[0] == 0 && bytes[1] == 0) || (bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) ||
                              (bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0))) {
        m_nLine = m_nColumn = 1;
        m_strProblem = L"UTF-32 is not read; write the document in UTF-8 or UTF-16";
        return false;
    }
    bool bigEndian = false;
    size_t skip = 0;
    if (IsUtf16(bytes, bigEndian, skip)) {
        // Units are assembled from whole byte pairs only; surrogate pairs pass through as two
        // units, and a lone final byte is not read.
        for (size_t i = skip; i + 1 < bytes.size(); i += 2)
            m_text.push_back(static_cast<wchar_t>(bigEndian ? (bytes[i] << 8) | bytes[i + 1]
                                                            : bytes[i] | (bytes[i + 1] << 8)));
        return true;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        skip = 3;
    // An empty file, or one holding only the UTF-8 mark, decodes to empty text, and Parse then
    // reports that there is no root element.
    if (bytes.size() == skip)
        return true;
    const char* start = reinterpret_cast<const char*>(bytes.data()) + skip;
    const int length = static_cast<int>(bytes.size() - skip);
    // The first call only measures; MB_ERR_INVALID_CHARS makes it return 0 for any malformed
    // sequence instead of substituting a replacement character.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start, length, nullptr, 0);
    if (count > 0) {
        m_text.resize(static_cast<size_t>(count));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start, length, &m_text[0], count);
        return true;
    }
    // Find the line of the first byte that is no UTF-8, for the message.
    int line = 1;
    // good ends up as the length of the longest prefix that converts, so the bad byte starts right
    // after it; the loop stops once four bytes past that prefix still fail, since no UTF-8
    // sequence is longer than four bytes.
    int good = 0;
    for (int i = 0; i < length; ++i) {
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start, i + 1, nullptr, 0) > 0) {
            good = i + 1;
            continue;
        }
        // A sequence may still be incomplete: judge it once four bytes are in.
        if (i + 1 - good >= 4)
            break;
    }
    // Line numbers come from raw newline bytes in the valid prefix, because m_lineStarts does not
    // exist yet when decoding fails.
    for (int i = 0; i < good; ++i) {
        if (start[i] == '\n')
            ++line;
    }
    m_nLine = line;
    m_nColumn = 1;
    m_strProblem = L"the text is not UTF-8 (and no UTF-16 mark stands at its start)";
    return false;
}

// Always returns false, so callers write "return Fail(...)". The offset is clamped to the text's
// end, so a failure at end of input reports the last line.
bool CXmlOutline::Fail(size_t at, const std::wstring& problem)
{
    PositionOf(std::min(at, m_text.size()), m_nLine, m_nColumn);
    m_strProblem = problem;
    return false;
}

void CXmlOutline::PositionOf(size_t at, int& line, int& column) const
{
    const auto next = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), at);
    line = static_cast<int>(next - m_lineStarts.begin());
    column = static_cast<int>(at - *(next - 1)) + 1;
}

bool CXmlOutline::StartsWith(const wchar_t* text) const
{
    // compare clips the length at the text's end, so a shorter tail simply fails to match.
    return m_text.compare(m_nPos, std::wcslen(text), text) == 0;
}

void CXmlOutline::SkipSpace()
{
    while (m_nPos < m_text.size() && IsSpace(m_text[m_nPos]))
        ++m_nPos;
}

bool CXmlOutline::ReadName(std::wstring& name)
{
    const size_t start = m_nPos;
    // On failure the position is left at the offending character, which is where Fail reports it.
    if (m_nPos >= m_text.size() || !IsNameStart(m_text[m_nPos]))
        return Fail(m_nPos, L"a name is expected here");
    while (m_nPos < m_text.size() && IsNameChar(m_text[m_nPos]))
        ++m_nPos;
    name.assign(m_text, start, m_nPos - start);
    return true;
}

bool CXmlOutline::CheckCharacters(size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const wchar_t c = m_text[i];
        // Only control characters other than tab, CR and LF, plus U+FFFE and U+FFFF, are refused;
        // callers pass single characters or whole comment and CDATA spans.
        if ((c < 0x20 && c != L'\t' && c != L'\r' && c != L'\n') || c == 0xFFFE || c == 0xFFFF)
            return Fail(i, L"a character that XML does not allow");
    }
    return true;
}

bool CXmlOutline::Parse()
{
    // A U+FEFF left at the start of the decoded text is passed over rather than read as text
    // before the root.
    if (!m_text.empty() && m_text[0] == 0xFEFF)
        m_nPos = 1;
    // A blank must follow "<?xml", so "<?xml-stylesheet" is not taken for the declaration. The
    // declaration's contents are not examined, only its closing "?>".
    if (StartsWith(L"<?xml") && m_nPos + 5 < m_text.size() && IsSpace(m_text[m_nPos + 5])) {
        const size_t end = m_text.find(L"?>", m_nPos);
        if (end == std::wstring::npos)
            return Fail(m_nPos, L"the XML declaration is not closed with \"?>\"");
        m_nPos = end + 2;
    }
    bool any = false;
    if (!ParseMisc(any))
        return false;
    if (m_nPos >= m_text.size())
        return Fail(m_nPos, L"the document has no root element");
    // The root must be a start tag: "<" followed by a name start; anything else here, such as
    // stray text or "</", counts as text before the root.
    if (m_text[m_nPos] != L'<' || m_nPos + 1 >= m_text.size() || !IsNameStart(m_text[m_nPos + 1]))
        return Fail(m_nPos, L"text before the root element");
    if (!ParseElement())
        return false;
    // After the root only comments, instructions and blanks may follow; a second root element is
    // left in place and reported as content after the end.
    if (!ParseMisc(any))
        return false;
    if (m_nPos < m_text.size())
        return Fail(m_nPos, L"content after the end of the root element");
    return true;
}

// Comments, processing instructions and blanks outside the root element.
bool CXmlOutline::ParseMisc(bool& doneAny)
{
    for (;;) {
        SkipSpace();
        if (StartsWith(L"<!--")) {
            if (!ParseComment())
                return false;
        } else if (StartsWith(L"<!DOCTYPE")) {
            return Fail(m_nPos, L"the document declares a DTD, which setup refuses");
        } else if (StartsWith(L"<?")) {
            if (!ParseInstruction())
                return false;
        } else {
            return true;
        }
        doneAny = true;
    }
}

bool CXmlOutline::ParseComment()
{
    const size_t start = m_nPos;
    // The search starts after "<!--" and stops at the first "--", which must be followed by ">".
    // In "<!-- a -- b -->" it stops at the inner "--" and fails there.
    const size_t end = m_text.find(L"--", m_nPos + 4);
    if (end == std::wstring::npos)
        return Fail(start, L"the comment is not closed with \"-->\"");
    if (end + 2 >= m_text.size() || m_text[end + 2] != L'>')
        return Fail(end, L"\"--\" inside a comment");
    if (!CheckCharacters(start + 4, end))
        return false;
    m_nPos = end + 3;
    return true;
}

bool CXmlOutline::ParseInstruction()
{
    const size_t start = m_nPos;
    m_nPos += 2;
    std::wstring target;
    if (!ReadName(target))
        return false;
    // The target is compared ignoring case, so "<?XML ...?>" is refused too; Parse has already
    // consumed the one declaration allowed at the very start.
    if (_wcsicmp(target.c_str(), L"xml") == 0)
        return Fail(start, L"an XML declaration that is not at the start of the document");
    const size_t end = m_text.find(L"?>", m_nPos);
    if (end == std::wstring::npos)
        return Fail(start, L"the processing instruction is not closed with \"?>\"");
    m_nPos = end + 2;
    return true;
}

bool CXmlOutline::ParseReference(std::wstring& out)
{
    const size_t start = m_nPos;
    const size_t end = m_text.find(L';', m_nPos);
    // m_nPos stands on "&". The name between "&" and ";" may be at most 11 characters; a longer
    // run, or no ";" at all, is taken as a bare ampersand.
    if (end == std::wstring::npos || end - start > 12)
        return Fail(start, L"\"&\" that starts no reference (write &amp;)");
    const std::wstring name = m_text.substr(start + 1, end - start - 1);
    static const struct
    {
        const wchar_t* name;
        wchar_t value;
    } kEntities[] = {{L"lt", L'<'}, {L"gt", L'>'}, {L"amp", L'&'}, {L"apos", L'\''}, {L"quot", L'"'}};
    for (const auto& entity : kEntities) {
        if (name == entity.name) {
            out.push_back(entity.value);
            m_nPos = end + 1;
            return true;
        }
    }
    if (name.size() >= 2 && name[0] == L'#') {
        // Only a lowercase "x" marks hex: "&#X41;" reads "X41" as decimal digits and fails on the
        // "X".
        const bool hex = name[1] == L'x';
        const std::wstring digits = name.substr(hex ? 2 : 1);
        unsigned long value = 0;
        bool good = !digits.empty();
        for (wchar_t c : digits) {
            int digit = -1;
            if (c >= L'0' && c <= L'9')
                digit = c - L'0';
            else if (hex && c >= L'a' && c <= L'f')
                digit = c - L'a' + 10;
            else if (hex && c >= L'A' && c <= L'F')
                digit = c - L'A' + 10;
            // The bound is tested before each further digit, so a long digit run stops growing
            // once the value passes 0x10FFFF, and the allowed test then rejects it.
            if (digit < 0 || value > 0x10FFFF) {
                good = false;
                break;
            }
            value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        }
        const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                             (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
        if (!good || !allowed)
            return Fail(start, L"the character reference &" + name + L"; names no character XML allows");
        // Values above the 16-bit range become a surrogate pair: 0x1F600 gives 0xF600 after the
        // subtraction, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(value));
        }
        m_nPos = end + 1;
        return true;
    }
    return Fail(start, L"the entity &" + name + L"; is not one of XML's own (lt, gt, amp, apos, quot)");
}

bool CXmlOutline::ParseStartTag(SXmlElement& element, bool& empty)
{
    // The element's position is that of its "<", which error messages about unclosed or mismatched
    // elements quote.
    PositionOf(m_nPos, element.line, element.column);
    ++m_nPos;
    if (!ReadName(element.name))
        return false;
    for (;;) {
        const size_t beforeSpace = m_nPos;
        SkipSpace();
        if (m_nPos >= m_text.size())
            return Fail(m_nPos, L"the tag <" + element.name + L"> is not closed");
        if (StartsWith(L"/>")) {
            m_nPos += 2;
            empty = true;
            return true;
        }
        if (m_text[m_nPos] == L'>') {
            ++m_nPos;
            empty = false;
            return true;
        }
        // Attributes must be separated from the name and from each other by a blank, so <a
        // x="1"y="2"> fails here.
        if (m_nPos == beforeSpace)
            return Fail(m_nPos, L"a blank, \">\" or \"/>\" is expected after the tag's name or attribute");
        SXmlAttribute attribute;
        const size_t nameAt = m_nPos;
        PositionOf(nameAt, attribute.line, attribute.column);
        if (!ReadName(attribute.name))
            return false;
        // The duplicate test runs against attributes already stored, so the message points at the
        // second occurrence.
        if (element.Attribute(attribute.name.c_str()) != nullptr)
            return Fail(nameAt, L"the attribute " + attribute.name + L" is given twice");
        SkipSpace();
        if (m_nPos >= m_text.size() || m_text[m_nPos] != L'=')
            return Fail(m_nPos, L"\"=\" is expected after the attribute " + attribute.name);
        ++m_nPos;
        SkipSpace();
        if (m_nPos >= m_text.size() || (m_text[m_nPos] != L'"' && m_text[m_nPos] != L'\''))
            return Fail(m_nPos, L"the value of " + attribute.name + L" must stand in quotes");
        const wchar_t quote = m_text[m_nPos++];
        for (;;) {
            if (m_nPos >= m_text.size())
                return Fail(nameAt, L"the value of " + attribute.name + L" is not closed");
            const wchar_t c = m_text[m_nPos];
            if (c == quote) {
                ++m_nPos;
                break;
            }
            if (c == L'<')
                return Fail(m_nPos, L"\"<\" inside the value of " + attribute.name + L" (write &lt;)");
            // Decoded references go into the value as they stand and are not turned into blanks,
            // so "&#10;" keeps a real line feed while a literal line break becomes a space.
            if (c == L'&') {
                if (!ParseReference(attribute.value))
                    return false;
                continue;
            }
            if (!CheckCharacters(m_nPos, m_nPos + 1))
                return false;
            ++m_nPos;
            // A line end (CR LF as one) and a tab read as a blank, as XML says.
            if (c == L'\r' && m_nPos < m_text.size() && m_text[m_nPos] == L'\n')
                continue;
            attribute.value.push_back(c == L'\r' || c == L'\n' || c == L'\t' ? L' ' : c);
        }
        element.attributes.push_back(attribute);
    }
}

// The root element and everything in it, without recursion: a deep document
// cannot exhaust the stack.
bool CXmlOutline::ParseElement()
{
    bool empty = false;
    if (!ParseStartTag(m_root, empty))
        return false;
    if (empty)
        return true;
    // open holds only the chain of elements still open, root first. A new child is pushed into the
    // innermost one, which can move only siblings already closed and popped, never an element on
    // the stack.
    std::vector<SXmlElement*> open(1, &m_root);
    while (!open.empty()) {
        if (m_nPos >= m_text.size()) {
            const SXmlElement& inner = *open.back();
            return Fail(m_nPos, L"the element <" + inner.name + L"> of line " + std::to_wstring(inner.line) +
                                    L" is not closed");
        }
        const wchar_t c = m_text[m_nPos];
        // Text and references in content are checked but not stored; the outline keeps only
        // elements, attributes and their positions.
        if (c == L'&') {
            std::wstring ignored;
            if (!ParseReference(ignored))
                return false;
        } else if (c != L'<') {
            if (StartsWith(L"]]>"))
                return Fail(m_nPos, L"\"]]>\" in text");
            if (!CheckCharacters(m_nPos, m_nPos + 1))
                return false;
            ++m_nPos;
        } else if (StartsWith(L"</")) {
            const size_t at = m_nPos;
            m_nPos += 2;
            std::wstring name;
            if (!ReadName(name))
                return false;
            SkipSpace();
            if (m_nPos >= m_text.size() || m_text[m_nPos] != L'>')
                return Fail(m_nPos, L"\">\" is expected to close </" + name + L">");
            ++m_nPos;
            // The end tag is read in full before it is matched, so a mismatch is reported at the
            // "</" with the name and line of the element it should have closed.
            if (name != open.back()->name)
                return Fail(at, L"</" + name + L"> closes <" + open.back()->name + L"> of line " +
                                    std::to_wstring(open.back()->line));
            open.pop_back();
        } else if (StartsWith(L"<!--")) {
            if (!ParseComment())
                return false;
        } else if (StartsWith(L"<![CDATA[")) {
            const size_t end = m_text.find(L"]]>", m_nPos);
            if (end == std::wstring::npos)
                return Fail(m_nPos, L"the CDATA section is not closed with \"]]>\"");
            if (!CheckCharacters(m_nPos, end))
                return false;
            m_nPos = end + 3;
        } else if (StartsWith(L"<?")) {
            if (!ParseInstruction())
                return false;
        } else if (StartsWith(L"<!DOCTYPE")) {
            return Fail(m_nPos, L"the document declares a DTD, which setup refuses");
        } else {
            // Any other "<" is treated as a start tag, so "<!ELEMENT" or a "<" followed by a blank
            // fails in ReadName with "a name is expected here". empty is reused here and decides
            // whether the child stays open.
            SXmlElement child;
            if (!ParseStartTag(child, empty))
                return false;
            SXmlElement& parent = *open.back();
            parent.children.push_back(std::move(child));
            if (!empty)
                open.push_back(&parent.children.back());
        }
    }
    // Reached once the root's end tag empties the stack, with m_nPos just past it for the trailing
    // ParseMisc.
    return true;
}

} // namespace PackageTools
