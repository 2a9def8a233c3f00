// The outline of an XML document for cfsbuild's check: its elements with the line
// and column of each, or the place of the first thing that is not well-formed.
#pragma once

#include <string>
#include <vector>

namespace PackageTools {

struct SXmlAttribute
{
    std::wstring name;
    std::wstring value; // references replaced, line ends and tabs read as blanks
    int line = 0;
    int column = 0;
};

struct SXmlElement
{
    std::wstring name;
    std::vector<SXmlAttribute> attributes;
    std::vector<SXmlElement> children;
    int line = 0;
    int column = 0;

    // The attribute's value, or null when the element has none of that name.
    const std::wstring* Attribute(const wchar_t* attribute) const;
    // The attribute itself, or null.
    const SXmlAttribute* Find(const wchar_t* attribute) const;
    // The first child element of that name (exact case, as an XPath step), or null.
    const SXmlElement* Child(const std::wstring& child) const;
};

// Reads a whole document held in memory. It knows XML 1.0's well-formedness rules
// (tags, attributes, references, comments, CDATA, processing instructions) but no
// document type: a DTD is refused, as setup refuses it. UTF-8 and UTF-16 (either
// order, with or without a byte-order mark) are read.
class CXmlOutline
{
public:
    // False, with Line, Column and Problem set, when the bytes are not a well-formed
    // document or declare a document type.
    bool Read(const std::vector<unsigned char>& bytes);

    const SXmlElement& Root() const { return m_root; }
    int Line() const { return m_nLine; }
    int Column() const { return m_nColumn; }
    const std::wstring& Problem() const { return m_strProblem; }

private:
    bool Decode(const std::vector<unsigned char>& bytes);
    bool Parse();
    bool ParseMisc(bool& doneAny);
    bool ParseElement();
    bool ParseStartTag(SXmlElement& element, bool& empty);
    bool ParseReference(std::wstring& out);
    bool ParseComment();
    bool ParseInstruction();
    bool ReadName(std::wstring& name);
    bool CheckCharacters(size_t from, size_t to);
    bool Fail(size_t at, const std::wstring& problem);
    void PositionOf(size_t at, int& line, int& column) const;
    bool StartsWith(const wchar_t* text) const;
    void SkipSpace();

    std::wstring m_text;
    size_t m_nPos = 0;
    std::vector<size_t> m_lineStarts;
    SXmlElement m_root;
    int m_nLine = 0;
    int m_nColumn = 0;
    std::wstring m_strProblem;
};

} // namespace PackageTools
