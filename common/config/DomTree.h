// The nodes of one document of the DOM of setup's own, and the edits of its
// tree.
#pragma once

#include <msxml2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace Common {
namespace Config {
namespace Dom {

struct SAttribute
{
    std::wstring name;
    std::wstring value;
};

// What stands for a node to the callers (its COM object): it goes with the node.
class CFace
{
public:
    virtual ~CFace() = default;
};

// One node. Children are a linked list, so that a walk from sibling to sibling
// costs nothing per step and no edit moves other nodes.
struct SNode
{
    DOMNodeType type = NODE_ELEMENT;
    // Element and attribute name, processing instruction target.
    std::wstring name;
    // Text, CDATA section, comment and instruction text, attribute value.
    std::wstring value;
    std::vector<SAttribute> attributes;
    SNode* parent = nullptr;
    SNode* first = nullptr;
    SNode* last = nullptr;
    SNode* prev = nullptr;
    SNode* next = nullptr;
    // Made when first asked for.
    std::unique_ptr<CFace> face;
    // References to the face and lists that name the node: while there are any,
    // the node and everything it is joined to stay.
    unsigned holds = 0;
    // The last walk that passed here (CTree::NewMark).
    unsigned mark = 0;

    const SAttribute* FindAttribute(const std::wstring& attribute) const;
    // True for this node and every node below it.
    bool Contains(const SNode* node) const;
};

// Every node of one document, the document node first. A node outside the
// document (taken out of it, made and not yet joined to it, or an attribute
// node made for a caller) lives as long as a caller holds it or any node joined
// to it; Collect frees the rest.
class CTree
{
public:
    CTree();
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    SNode* Document() { return m_nodes.front().get(); }
    SNode* NewNode(DOMNodeType type, const std::wstring& name, const std::wstring& value);
    // An attribute node standing apart from the tree, its value also as a text
    // child (none for an empty value), as the platform's DOM gives it.
    SNode* NewAttribute(const SAttribute& attribute);
    // A copy of the node (and of everything below it when deep), in this tree and
    // not attached; the node may belong to another tree.
    SNode* Copy(const SNode* node, bool deep);
    // Every node of the document goes out of it; the document node stays,
    // childless.
    void Clear();

    static void Append(SNode* parent, SNode* child);
    static void Detach(SNode* child);
    // The next node in document order below the top, or null after the last one.
    static SNode* NextInOrder(const SNode* node, const SNode* top);

    // Counts the edits of the document's shape: Clear counts itself, the other
    // edits are told by their callers. What is known of one shape (an index of
    // names) holds as long as the count stays.
    void Changed() { ++m_nShape; }
    unsigned long Shape() const { return m_nShape; }

    // A mark no node carries yet, for a walk to tell the nodes it passed.
    unsigned NewMark();

    // Frees every node that neither the document nor a hold keeps. A node in use
    // must be held (or joined to the document) when this runs.
    void Collect();
    // Collect, once the nodes made since the last one outnumber those it kept:
    // so the time of collecting stays in proportion to the nodes made.
    void CollectIfDue();

private:
    std::vector<std::unique_ptr<SNode>> m_nodes;
    // How many Collect kept, or were there at the tree's start.
    size_t m_nKept = 1;
    unsigned long m_nShape = 0;
    unsigned m_nMark = 0;
};

} // namespace Dom
} // namespace Config
} // namespace Common
