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
// their own, indented by a tab a level, and lines end in CR LF. Unformatted is
// the saved form: nothing added but a line feed after each node of a document.
std::wstring Serialise(const SNode* node, bool formatted);
// The document as saved: in the encoding its declaration names, UTF-8 without
// one; a character that encoding lacks is written as a character reference.
std::vector<BYTE> SaveBytes(const SNode* document);

} // namespace Dom
} // namespace Config
} // namespace Common
