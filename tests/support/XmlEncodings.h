// XML text written in the encodings setup reads, for tests of what it writes back.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace TestSupport {

// The text in UTF-8, NULs and all.
inline std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int count = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), count, &result[0], size, nullptr, nullptr);
    return result;
}

// How a document is written: the encoding its declaration names (none: no
// declaration), its byte-order mark and its bytes.
struct SXmlEncoding
{
    enum EForm
    {
        kUtf8,
        kUtf8Mark,
        kUtf16LeMark,
        kUtf16BeMark,
        kCodePage
    };

    const char* name; // letters and digits only: it names test cases
    const wchar_t* declared;
    EForm form;
    UINT codePage;
    // A character beyond ASCII that a name may hold in this encoding (empty for
    // us-ascii, whose names are ASCII).
    const wchar_t* nameCharacter;
};

// Test cases are named by the encoding's name alone.
inline void PrintTo(const SXmlEncoding& encoding, std::ostream* out)
{
    *out << encoding.name;
}

// Each way a package may write its documents: no declaration, UTF-8 with and
// without its mark, UTF-16 in both orders, a declaration that names UTF-16LE,
// four code pages, and two declarations behind a UTF-8 mark that outweighs them:
// an encoding setup does not write, and a code page that lacks characters of
// the document.
inline const std::vector<SXmlEncoding>& XmlEncodings()
{
    static const std::vector<SXmlEncoding> encodings = {
        {"NoDeclaration", nullptr, SXmlEncoding::kUtf8, 0, L"\uff22"},
        {"Utf8", L"UTF-8", SXmlEncoding::kUtf8, 0, L"\uff22"},
        {"Utf8WithMark", L"UTF-8", SXmlEncoding::kUtf8Mark, 0, L"\uff22"},
        {"Utf16LittleEndian", L"UTF-16", SXmlEncoding::kUtf16LeMark, 0, L"\uff22"},
        {"Utf16BigEndian", L"UTF-16", SXmlEncoding::kUtf16BeMark, 0, L"\uff22"},
        {"DeclaredUtf16Le", L"UTF-16LE", SXmlEncoding::kUtf16LeMark, 0, L"\uff22"},
        {"Windows1252", L"windows-1252", SXmlEncoding::kCodePage, 1252, L"\u00e9"},
        {"Iso88591", L"iso-8859-1", SXmlEncoding::kCodePage, 28591, L"\u00e9"},
        {"UsAscii", L"us-ascii", SXmlEncoding::kCodePage, 20127, L""},
        {"ShiftJis", L"shift_jis", SXmlEncoding::kCodePage, 932, L"\uff22"},
        {"UnknownNameBehindAMark", L"bogus", SXmlEncoding::kUtf8Mark, 0, L"\uff22"},
        {"Windows1252BehindAUtf8Mark", L"windows-1252", SXmlEncoding::kUtf8Mark, 0, L"\uff22"},
    };
    return encodings;
}

// The declaration of the encoding with a line break after it, or nothing.
inline std::wstring XmlDeclaration(const SXmlEncoding& encoding)
{
    if (encoding.declared == nullptr)
        return std::wstring();
    return L"<?xml version=\"1.0\" encoding=\"" + std::wstring(encoding.declared) + L"\"?>\r\n";
}

// The text in the encoding. A character a code page lacks is written as a
// character reference, which only texts and attribute values may hold.
inline std::string EncodeXml(const std::wstring& text, const SXmlEncoding& encoding)
{
    std::string bytes;
    switch (encoding.form) {
    case SXmlEncoding::kUtf8Mark:
        bytes = "\xEF\xBB\xBF";
        bytes += Utf8(text);
        break;
    case SXmlEncoding::kUtf8:
        bytes = Utf8(text);
        break;
    case SXmlEncoding::kUtf16LeMark:
    case SXmlEncoding::kUtf16BeMark: {
        const bool big = encoding.form == SXmlEncoding::kUtf16BeMark;
        bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (wchar_t c : text) {
            bytes += static_cast<char>(big ? c >> 8 : c & 0xFF);
            bytes += static_cast<char>(big ? c & 0xFF : c >> 8);
        }
        break;
    }
    case SXmlEncoding::kCodePage:
        for (size_t i = 0; i < text.size(); ++i) {
            const int units = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() ? 2 : 1;
            char narrow[8];
            BOOL lossy = FALSE;
            const int length = WideCharToMultiByte(encoding.codePage, WC_NO_BEST_FIT_CHARS, &text[i], units, narrow,
                                                   sizeof(narrow), nullptr, &lossy);
            if (length > 0 && !lossy) {
                bytes.append(narrow, length);
            } else {
                const unsigned long code =
                    units == 1 ? text[i] : 0x10000 + ((text[i] - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                bytes += "&#" + std::to_string(code) + ";";
            }
            i += units - 1;
        }
        break;
    }
    return bytes;
}

} // namespace TestSupport
