// Reads XML into a tree of the DOM of setup's own.
#pragma once

#include "common/config/DomTree.h"

#include <cstddef>
#include <string>

namespace Common {
namespace Config {
namespace Dom {

// The XML name characters, in the 16-bit range (a surrogate pair stands for a
// character of the planes above, all of which may be in a name).
bool IsXmlNameStart(wchar_t c);
bool IsXmlNameChar(wchar_t c);
bool IsXmlName(const std::wstring& name);

// The code page of an encoding name as XML declarations spell it (any case):
// CP_UTF8 for UTF-8, 1200 for UTF-16, 0 for a name not read here.
UINT CodePageOf(const std::wstring& encoding);

// The characters of bytes in a code page (not UTF-16); false for a byte
// sequence the code page does not map, above all a lead byte whose next byte is
// no trail byte of it, and for a byte it reads only as a look-alike that does
// not map back to it: never another character in its place.
bool DecodeCodePage(UINT codePage, const BYTE* bytes, size_t size, std::wstring& text);

// Both fill the tree's document node, which must have no children, and give
// false (the reason in words) for a document that is not well-formed, declares
// a document type or comes in an encoding not read here. Bytes are read in the
// encoding their byte-order mark, first characters or declaration name; text is
// already characters, whatever its declaration says. White space alone between
// markup is dropped, as the platform's DOM does when it does not preserve it,
// except under xml:space="preserve".
bool ParseBytes(const BYTE* bytes, size_t size, CTree& tree, std::wstring& reason);
bool ParseText(const wchar_t* text, size_t length, CTree& tree, std::wstring& reason);

} // namespace Dom
} // namespace Config
} // namespace Common
