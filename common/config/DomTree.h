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
    // The COM object that stands for the node, made when first asked for.
    void* face = nullptr;

    const SAttribute* FindAttribute(const std::wstring& attribute) const;
    // True for this node and every node below it.
    bool Contains(const SNode* node) const;
};

// Every node of one document, the document node first. Nodes are never freed
// before the tree: a node taken out of the document may still be held by a
// caller, and all of them go together.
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
    // Every node of the document goes; the document node stays, childless.
    void Clear();

    static void Append(SNode* parent, SNode* child);
    static void Detach(SNode* child);
    // The next node in document order below the top, or null after the last one.
    static SNode* NextInOrder(const SNode* node, const SNode* top);

private:
    std::vector<std::unique_ptr<SNode>> m_nodes;
};

} // namespace Dom
} // namespace Config
} // namespace Common
