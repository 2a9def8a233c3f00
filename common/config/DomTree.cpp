// The nodes of one document of the DOM of setup's own, and the edits of its
// tree.
#include "common/config/DomTree.h"

#include <algorithm>

namespace Common {
namespace Config {
namespace Dom {

const SAttribute* SNode::FindAttribute(const std::wstring& attribute) const
{
    for (const SAttribute& item : attributes) {
        if (item.name == attribute)
            return &item;
    }
    return nullptr;
}

bool SNode::Contains(const SNode* node) const
{
    for (; node != nullptr; node = node->parent) {
        if (node == this)
            return true;
    }
    return false;
}

CTree::CTree()
{
    NewNode(NODE_DOCUMENT, L"#document", std::wstring());
}

SNode* CTree::NewNode(DOMNodeType type, const std::wstring& name, const std::wstring& value)
{
    std::unique_ptr<SNode> node(new SNode);
    node->type = type;
    node->name = name;
    node->value = value;
    m_nodes.push_back(std::move(node));
    return m_nodes.back().get();
}

SNode* CTree::NewAttribute(const SAttribute& attribute)
{
    SNode* node = NewNode(NODE_ATTRIBUTE, attribute.name, attribute.value);
    if (!attribute.value.empty())
        Append(node, NewNode(NODE_TEXT, L"#text", attribute.value));
    return node;
}

SNode* CTree::Copy(const SNode* node, bool deep)
{
    SNode* top = NewNode(node->type, node->name, node->value);
    top->attributes = node->attributes;
    if (!deep)
        return top;
    // Without recursion: a document may nest deeper than the stack allows.
    SNode* into = top;
    const SNode* from = node->first;
    while (from != nullptr) {
        SNode* copy = NewNode(from->type, from->name, from->value);
        copy->attributes = from->attributes;
        Append(into, copy);
        if (from->first != nullptr) {
            into = copy;
            from = from->first;
            continue;
        }
        while (from != node && from->next == nullptr) {
            from = from->parent;
            into = into->parent;
        }
        if (from == node)
            break;
        from = from->next;
    }
    return top;
}

void CTree::Append(SNode* parent, SNode* child)
{
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last != nullptr)
        parent->last->next = child;
    else
        parent->first = child;
    parent->last = child;
}

void CTree::Detach(SNode* child)
{
    SNode* parent = child->parent;
    if (parent == nullptr)
        return;
    if (child->prev != nullptr)
        child->prev->next = child->next;
    else
        parent->first = child->next;
    if (child->next != nullptr)
        child->next->prev = child->prev;
    else
        parent->last = child->prev;
    child->parent = child->prev = child->next = nullptr;
}

SNode* CTree::NextInOrder(const SNode* node, const SNode* top)
{
    if (node->first != nullptr)
        return node->first;
    while (node != top) {
        if (node->next != nullptr)
            return node->next;
        node = node->parent;
    }
    return nullptr;
}

void CTree::Clear()
{
    SNode* document = Document();
    while (document->first != nullptr)
        Detach(document->first);
    Changed();
}

unsigned CTree::NewMark()
{
    if (++m_nMark == 0) {
        // Round after some four thousand million walks: no old mark may pass for
        // a new one.
        for (const std::unique_ptr<SNode>& node : m_nodes)
            node->mark = 0;
        m_nMark = 1;
    }
    return m_nMark;
}

void CTree::Collect()
{
    const unsigned kept = NewMark();
    const auto keep = [kept](SNode* top) {
        for (SNode* node = top; node != nullptr; node = NextInOrder(node, top))
            node->mark = kept;
    };
    keep(Document());
    for (const std::unique_ptr<SNode>& node : m_nodes) {
        if (node->holds == 0 || node->mark == kept)
            continue;
        // A node keeps the whole tree it is joined to: its parent is in reach.
        // Trees are marked whole, so a node not marked yet has no marked node
        // above it.
        SNode* top = node.get();
        while (top->parent != nullptr)
            top = top->parent;
        keep(top);
    }
    // The document node is marked: it stays first.
    m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(),
                                 [kept](const std::unique_ptr<SNode>& node) { return node->mark != kept; }),
                  m_nodes.end());
    m_nKept = m_nodes.size();
    // Freed nodes' places may be taken by new ones: nothing known by place holds.
    Changed();
}

void CTree::CollectIfDue()
{
    if (m_nodes.size() - m_nKept > std::max<size_t>(m_nKept, 1024))
        Collect();
}

} // namespace Dom
} // namespace Config
} // namespace Common
