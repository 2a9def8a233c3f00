// Writes a tree of the DOM of setup's own as XML.
#pragma once

#include "common/config/DomTree.h"

#include <string>
#include <vector>

namespace Common {
namespace Config {
namespace Dom {

// The node and everything below it as text. Formatted is the DOM's xml
// property: the children of an element that holds no text stand on lines of
// their own, indented by a tab a level (sixty at most, and past the first
// tens of thousands no more tabs in all than other characters), and lines end in CR LF.
// Unformatted is the saved form: nothing added but a line feed after each node
// of a document.
std::wstring Serialise(const SNode* node, bool formatted);
// The document as saved, in bytes that read back as the same document: in the
// encoding its declaration names, UTF-8 without one, a character of a text or
// an attribute value that encoding lacks written as a character reference. A
// document whose encoding is not written here, or that holds a character its
// code page lacks where no reference can stand (a name, a comment), is written
// in UTF-8 under a declaration that names UTF-8.
std::vector<BYTE> SaveBytes(const SNode* document);

} // namespace Dom
} // namespace Config
} // namespace Common
