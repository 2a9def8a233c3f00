// The location paths the XML layer asks the DOM of setup's own.
#pragma once

#include "common/config/DomTree.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Common {
namespace Config {
namespace Dom {

// What the queries learn of one document's shape: its elements by name, and
// the children by name of an element with many. Each is made when a second
// query at the same shape asks for it (a walk answers the first, so edits and
// queries taking turns cost no more than walks) and dropped once the shape
// changes (CTree::Shape).
class CQueryIndex
{
public:
    // The elements of the document with the name, in document order; null when
    // a walk is to answer.
    const std::vector<SNode*>* Named(CTree& tree, const std::wstring& name);
    // The children of the parent with the name, in order; null when a walk is
    // to answer.
    const std::vector<SNode*>* Children(CTree& tree, const SNode* parent, const std::wstring& name);

private:
    typedef std::unordered_map<std::wstring, std::vector<SNode*>> CByName;
    struct SChildren
    {
        bool asked = false;
        bool made = false;
        // False for an element with too few children to be worth it.
        bool indexed = false;
        CByName byName;
    };

    // Forgets what an older shape taught.
    void Follow(const CTree& tree);

    unsigned long m_nShape = 0;
    bool m_bNamedAsked = false;
    bool m_bNamedMade = false;
    CByName m_named;
    std::unordered_map<const SNode*, SChildren> m_children;
};

// The nodes the query selects from the context node, in document order and
// each once; false for a query that is not one of the forms read here. A path
// from the root ("/", "//") starts at the document node. Steps, each joined by
// "/" or "//" (the step at the context and at any depth below it): a name, "*"
// (any element), ".", "..", "text()", "node()", "@name" and "@*" (attribute
// nodes, made in the tree when selected). A step other than ".", ".." may be
// followed by any number of [@name="value"], [@name='value'] and [position].
// Time goes in proportion to the nodes the steps pass, each of which is passed
// once a step: a context below another one already walked is not walked again.
bool Select(CTree& tree, CQueryIndex& index, SNode* context, const std::wstring& query, std::vector<SNode*>& found);

} // namespace Dom
} // namespace Config
} // namespace Common
