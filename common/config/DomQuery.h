// The location paths the XML layer asks the DOM of setup's own.
#pragma once

#include "common/config/DomTree.h"

#include <string>
#include <vector>

namespace Common {
namespace Config {
namespace Dom {

// The nodes the query selects from the context node, in document order and
// each once; false for a query that is not one of the forms read here. A path
// from the root ("/", "//") starts at the document node. Steps, each joined by
// "/" or "//" (the step at the context and at any depth below it): a name, "*"
// (any element), ".", "..", "text()", "node()", "@name" and "@*" (attribute
// nodes, made in the tree when selected). A step other than ".", ".." may be
// followed by any number of [@name="value"], [@name='value'] and [position].
bool Select(CTree& tree, SNode* context, const std::wstring& query, std::vector<SNode*>& found);

} // namespace Dom
} // namespace Config
} // namespace Common
