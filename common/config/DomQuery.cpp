// The location paths the XML layer asks the DOM of setup's own.
#include "common/config/DomQuery.h"

#include "common/config/DomParser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace Common {
namespace Config {
namespace Dom {

namespace {

// [@attribute="value"], or [position] when the attribute is empty.
struct SPredicate
{
    std::wstring attribute;
    std::wstring value;
    size_t position = 0;
};

struct SStep
{
    enum EKind
    {
        kSelf,
        kParent,
        kName,
        kAnyElement,
        kAttribute,
        kAnyAttribute,
        kText,
        kAnyNode
    };
    // Preceded by "//": the step applies at every depth below the context.
    bool anyDepth = false;
    EKind kind = kName;
    std::wstring name;
    std::vector<SPredicate> predicates;
};

class CQueryParser
{
public:
    explicit CQueryParser(const std::wstring& text) : m_text(text) {}

    bool Parse(bool& absolute, std::vector<SStep>& steps)
    {
        absolute = false;
        bool anyDepth = false;
        if (Follows(L"//")) {
            absolute = anyDepth = true;
            m_at = 2;
        } else if (Follows(L"/")) {
            absolute = true;
            m_at = 1;
            if (m_at == m_text.size())
                return true;
        }
        for (;;) {
            SStep step;
            step.anyDepth = anyDepth;
            if (!Step(step))
                return false;
            steps.push_back(step);
            if (m_at == m_text.size())
                return true;
            if (Follows(L"//")) {
                anyDepth = true;
                m_at += 2;
            } else if (Follows(L"/")) {
                anyDepth = false;
                m_at += 1;
            } else {
                return false;
            }
        }
    }

private:
    bool Follows(const wchar_t* word) const { return m_text.compare(m_at, wcslen(word), word) == 0; }
    wchar_t Peek() const { return m_at < m_text.size() ? m_text[m_at] : 0; }
    void SkipBlanks()
    {
        while (Peek() == L' ' || Peek() == L'\t' || Peek() == L'\r' || Peek() == L'\n')
            ++m_at;
    }
    // A qualified name: a colon only between two parts ("child::x", an axis,
    // is not read here).
    bool Name(std::wstring& name)
    {
        const size_t start = m_at;
        bool colon = false;
        while (m_at < m_text.size() && (m_at == start ? IsXmlNameStart(m_text[m_at]) : IsXmlNameChar(m_text[m_at]))) {
            if (m_text[m_at] == L':') {
                if (colon || m_at == start || m_at + 1 >= m_text.size() || !IsXmlNameStart(m_text[m_at + 1]) ||
                    m_text[m_at + 1] == L':')
                    return false;
                colon = true;
            }
            ++m_at;
        }
        name.assign(m_text, start, m_at - start);
        return !name.empty();
    }

    bool Step(SStep& step)
    {
        if (Follows(L"..")) {
            m_at += 2;
            step.kind = SStep::kParent;
            return true;
        }
        if (Follows(L".")) {
            m_at += 1;
            step.kind = SStep::kSelf;
            return true;
        }
        if (Follows(L"@*")) {
            m_at += 2;
            step.kind = SStep::kAnyAttribute;
        } else if (Follows(L"@")) {
            m_at += 1;
            step.kind = SStep::kAttribute;
            if (!Name(step.name))
                return false;
        } else if (Follows(L"*")) {
            m_at += 1;
            step.kind = SStep::kAnyElement;
        } else if (Follows(L"text()")) {
            m_at += 6;
            step.kind = SStep::kText;
        } else if (Follows(L"node()")) {
            m_at += 6;
            step.kind = SStep::kAnyNode;
        } else if (!Name(step.name)) {
            return false;
        }
        while (Peek() == L'[') {
            ++m_at;
            SkipBlanks();
            SPredicate predicate;
            if (Peek() >= L'1' && Peek() <= L'9') {
                while (Peek() >= L'0' && Peek() <= L'9' && predicate.position < 100000000)
                    predicate.position = predicate.position * 10 + (m_text[m_at++] - L'0');
                SkipBlanks();
                if (Peek() != L']')
                    return false;
                ++m_at;
                step.predicates.push_back(predicate);
                continue;
            }
            if (Peek() != L'@')
                return false;
            ++m_at;
            if (!Name(predicate.attribute))
                return false;
            SkipBlanks();
            if (Peek() != L'=')
                return false;
            ++m_at;
            SkipBlanks();
            const wchar_t quote = Peek();
            if (quote != L'"' && quote != L'\'')
                return false;
            const size_t end = m_text.find(quote, m_at + 1);
            if (end == std::wstring::npos)
                return false;
            predicate.value = m_text.substr(m_at + 1, end - m_at - 1);
            m_at = end + 1;
            SkipBlanks();
            if (Peek() != L']')
                return false;
            ++m_at;
            step.predicates.push_back(predicate);
        }
        return true;
    }

    const std::wstring& m_text;
    size_t m_at = 0;
};

bool Matches(const SStep& step, const SNode* node)
{
    switch (step.kind) {
    case SStep::kName:
        return node->type == NODE_ELEMENT && node->name == step.name;
    case SStep::kAnyElement:
        return node->type == NODE_ELEMENT;
    case SStep::kText:
        return node->type == NODE_TEXT || node->type == NODE_CDATA_SECTION;
    default:
        return true;
    }
}

// The attribute predicates; positions are counted by the caller.
bool Holds(const SStep& step, const SNode* node)
{
    for (const SPredicate& predicate : step.predicates) {
        if (predicate.position != 0)
            continue;
        const SAttribute* attribute = node->FindAttribute(predicate.attribute);
        if (attribute == nullptr || attribute->value != predicate.value)
            return false;
    }
    return true;
}

// The nodes of a step from one context node, before the predicates.
void Candidates(const SStep& step, SNode* context, CTree& tree, std::vector<SNode*>& out)
{
    switch (step.kind) {
    case SStep::kSelf:
        out.push_back(context);
        return;
    case SStep::kParent:
        if (context->parent != nullptr)
            out.push_back(context->parent);
        return;
    case SStep::kAttribute:
    case SStep::kAnyAttribute:
        // Attribute nodes stand apart from the tree, made when asked for.
        for (const SAttribute& attribute : context->attributes) {
            if (step.kind == SStep::kAnyAttribute || attribute.name == step.name)
                out.push_back(tree.NewAttribute(attribute));
        }
        return;
    default:
        for (SNode* child = context->first; child != nullptr; child = child->next) {
            if (Matches(step, child))
                out.push_back(child);
        }
        return;
    }
}

// The step from one context node; "//" applies it at the context node and
// every node below it. False when what it adds may be out of document order.
bool Apply(const SStep& step, SNode* context, CTree& tree, std::vector<SNode*>& out)
{
    bool counted = false;
    for (const SPredicate& predicate : step.predicates)
        counted = counted || predicate.position != 0;
    const bool child = step.kind == SStep::kName || step.kind == SStep::kAnyElement || step.kind == SStep::kText ||
        step.kind == SStep::kAnyNode;
    if (step.anyDepth && child && !counted) {
        // The children of the nodes at every depth are the nodes below the
        // context, met in document order by a walk.
        for (SNode* node = CTree::NextInOrder(context, context); node != nullptr;
             node = CTree::NextInOrder(node, context)) {
            if (Matches(step, node) && Holds(step, node))
                out.push_back(node);
        }
        return true;
    }
    for (SNode* node = context; node != nullptr; node = step.anyDepth ? CTree::NextInOrder(node, context) : nullptr) {
        std::vector<SNode*> candidates;
        Candidates(step, node, tree, candidates);
        size_t position = 0;
        for (SNode* candidate : candidates) {
            if (!Holds(step, candidate))
                continue;
            ++position;
            bool placed = true;
            for (const SPredicate& predicate : step.predicates)
                placed = placed && (predicate.position == 0 || predicate.position == position);
            if (placed)
                out.push_back(candidate);
        }
    }
    return !step.anyDepth;
}

// Document order and each node once, for results gathered from several
// context nodes, which may lie one inside another.
void Order(std::vector<SNode*>& nodes)
{
    std::unordered_set<const SNode*> seen;
    std::vector<SNode*> unique;
    for (SNode* node : nodes) {
        if (seen.insert(node).second)
            unique.push_back(node);
    }
    SNode* root = unique.front();
    while (root->parent != nullptr)
        root = root->parent;
    std::unordered_map<const SNode*, size_t> position;
    size_t next = 0;
    for (SNode* node = root; node != nullptr; node = CTree::NextInOrder(node, root))
        position[node] = next++;
    std::stable_sort(unique.begin(), unique.end(), [&](const SNode* a, const SNode* b) {
        const auto first = position.find(a);
        const auto second = position.find(b);
        const size_t one = first != position.end() ? first->second : next;
        const size_t two = second != position.end() ? second->second : next;
        return one < two;
    });
    nodes.swap(unique);
}

} // namespace

bool Select(CTree& tree, SNode* context, const std::wstring& query, std::vector<SNode*>& found)
{
    found.clear();
    bool absolute = false;
    std::vector<SStep> steps;
    CQueryParser parser(query);
    if (!parser.Parse(absolute, steps))
        return false;
    std::vector<SNode*> current(1, absolute ? tree.Document() : context);
    for (const SStep& step : steps) {
        std::vector<SNode*> next;
        bool ordered = current.size() == 1;
        for (SNode* node : current)
            ordered = Apply(step, node, tree, next) && ordered;
        if (next.size() > 1 && !ordered)
            Order(next);
        current.swap(next);
        if (current.empty())
            break;
    }
    found.swap(current);
    return true;
}

} // namespace Dom
} // namespace Config
} // namespace Common
