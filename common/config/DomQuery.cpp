// The location paths the XML layer asks the DOM of setup's own.
#include "common/config/DomQuery.h"

#include "common/config/DomParser.h"

namespace Common {
namespace Config {
namespace Dom {

namespace {

// [@attribute="value"], or [position] when the attribute is empty.
struct SPredicate
{
    std::wstring attribute;
    std::wstring value;
    // Zero marks an attribute predicate; Step stores only positions from 1 upward, read from at
    // most nine digits, so the largest is 999999999 and the arithmetic cannot overflow.
    size_t position = 0;
};

// One parsed step of the path. Select applies the steps in the order Parse stored them, each to
// every node the previous step selected.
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

// Reads the query left to right with the cursor m_at. It keeps a reference to the text, so the
// string must outlive the parser, as the query parameter of Select does.
class CQueryParser
{
public:
    explicit CQueryParser(const std::wstring& text) : m_text(text) {}

    // "//" or "/" applies only to the step that follows it. Example: "/a//b" gives absolute, then
    // step a with anyDepth false, then b with anyDepth true. An empty query or a trailing "/"
    // fails, because Step then finds no name.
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
            // "/" alone is a valid query with no steps: Select then returns just the document
            // node.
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
            // "//" is tested before "/" because "/" is a prefix of it; the other order would read
            // "a//b" as "a/" followed by a bad step.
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
    // Returns 0 at the end of the text, so every character test and blank skip stops there without
    // a separate bounds check.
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
        // A colon fails when it is the first character, the second colon, the last character, or
        // not followed by a character that may start a name. So "a:b" is read, while "a:b:c" and
        // "child::x" fail.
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
        // An empty name fails, as when the step starts with '[', a digit or other punctuation.
        return !name.empty();
    }

    bool Step(SStep& step)
    {
        // ".." is tested before "." because "." is its prefix. Both return before the predicate
        // loop, so "." followed by "[" fails in Parse, which then finds neither "/" nor the end.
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
        // "@*" is tested before "@" so that '*' is not handed to Name.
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
            // A position must start with 1 to 9, so "[0]" falls through to the '@' test and fails.
            // Reading stops once the value reaches 100000000, so a tenth digit is left in place
            // and fails the ']' test.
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
            // The value is the raw text up to the next matching quote; no entities are read, and
            // the other quote character may appear inside it.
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

// Only the walks in Apply and Candidates call this, and only for child steps, so the default case
// stands for node().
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
    // A step with no attribute predicates passes every node. Each attribute predicate needs the
    // attribute present with exactly the value.
    for (const SPredicate& predicate : step.predicates) {
        if (predicate.position != 0)
            continue;
        const SAttribute* attribute = node->FindAttribute(predicate.attribute);
        if (attribute == nullptr || attribute->value != predicate.value)
            return false;
    }
    return true;
}

// Elements with at least this many children have them indexed by name, once
// asked twice.
const size_t kIndexedChildren = 16;

// The nodes of a step from one context node, before the predicates.
// 'index', when given, answers for the children by name.
void Candidates(const SStep& step, SNode* context, CTree& tree, CQueryIndex* index, std::vector<SNode*>& out)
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
    case SStep::kName:
        // Children returns null on its first ask and for parents with fewer than kIndexedChildren
        // children; the walk below then answers.
        if (const std::vector<SNode*>* named = index != nullptr ? index->Children(tree, context, step.name) : nullptr) {
            out.insert(out.end(), named->begin(), named->end());
            return;
        }
        break;
    default:
        break;
    }
    for (SNode* child = context->first; child != nullptr; child = child->next) {
        if (Matches(step, child))
            out.push_back(child);
    }
}

// The step from one context node; "//" applies it at the context node and
// every node below it, each of which gets the mark 'passed'. 'alone': the
// context is the step's only one. False when what it adds may be out of
// document order.
bool Apply(const SStep& step, SNode* context, bool alone, unsigned passed, CTree& tree, CQueryIndex& index,
           std::vector<SNode*>& out)
{
    bool counted = false;
    for (const SPredicate& predicate : step.predicates)
        counted = counted || predicate.position != 0;
    const bool child = step.kind == SStep::kName || step.kind == SStep::kAnyElement || step.kind == SStep::kText ||
        step.kind == SStep::kAnyNode;
    if (step.anyDepth && child && !counted) {
        const std::vector<SNode*>* named = nullptr;
        // The name index lists only document elements in document order. It equals the context's
        // descendants only when the context is the document, and only a lone context asks, so the
        // index is not scanned once per context.
        if (alone && step.kind == SStep::kName && context == tree.Document())
            named = index.Named(tree, step.name);
        if (named != nullptr) {
            for (SNode* node : *named) {
                if (Holds(step, node))
                    out.push_back(node);
            }
            return true;
        }
        // The children of the nodes at every depth are the nodes below the
        // context, met in document order by a walk.
        for (SNode* node = CTree::NextInOrder(context, context); node != nullptr;
             node = CTree::NextInOrder(node, context)) {
            node->mark = passed;
            if (Matches(step, node) && Holds(step, node))
                out.push_back(node);
        }
        return true;
    }
    std::vector<SNode*> candidates;
    // The loop runs once for a step without "//". With "//" it reaches here only for ".", "..",
    // attributes or position predicates, and visits the context and each node below it.
    for (SNode* node = context; node != nullptr; node = step.anyDepth ? CTree::NextInOrder(node, context) : nullptr) {
        node->mark = passed;
        candidates.clear();
        // Indexes are for the steps that ask few nodes each.
        Candidates(step, node, tree, step.anyDepth ? nullptr : &index, candidates);
        // Positions count only the candidates that pass the attribute predicates, whatever the
        // order of the brackets: "a[2][@k='v']" and "a[@k='v'][2]" both pick the second a with
        // k="v". "[1][2]" picks nothing.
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
    // Results from one context without "//" come in order. Per-descendant results such as those of
    // "//.." may interleave.
    return !step.anyDepth;
}

// Document order and each node once, for results gathered from several
// context nodes, which may lie one inside another. Nodes outside the tree of
// the first one (attribute nodes stand apart) follow in the order met.
void Order(CTree& tree, std::vector<SNode*>& nodes)
{
    // Fresh marks ensure no stale mark matches. Marking a node placed as it is taken keeps
    // duplicates out of both passes. The caller must pass at least one node.
    const unsigned wanted = tree.NewMark();
    for (SNode* node : nodes)
        node->mark = wanted;
    const unsigned placed = tree.NewMark();
    std::vector<SNode*> ordered;
    ordered.reserve(nodes.size());
    SNode* root = nodes.front();
    while (root->parent != nullptr)
        root = root->parent;
    // Walking the whole tree of the first node costs time in proportion to that tree. Select asks
    // for this only when more than one node was found and order is not known.
    for (SNode* node = root; node != nullptr; node = CTree::NextInOrder(node, root)) {
        if (node->mark == wanted) {
            node->mark = placed;
            ordered.push_back(node);
        }
    }
    for (SNode* node : nodes) {
        if (node->mark == wanted) {
            node->mark = placed;
            ordered.push_back(node);
        }
    }
    nodes.swap(ordered);
}

} // namespace

void CQueryIndex::Follow(const CTree& tree)
{
    // An index survives only while the shape count stays the same. An edit not followed by
    // tree.Changed would leave stale lists.
    if (m_nShape == tree.Shape())
        return;
    m_nShape = tree.Shape();
    m_bNamedAsked = m_bNamedMade = false;
    m_named.clear();
    m_children.clear();
}

const std::vector<SNode*>* CQueryIndex::Named(CTree& tree, const std::wstring& name)
{
    Follow(tree);
    if (!m_bNamedMade) {
        // The asked flag is shared by all names. After one walked query at a shape, the next Named
        // call builds the index for every element.
        if (!m_bNamedAsked) {
            m_bNamedAsked = true;
            return nullptr;
        }
        SNode* document = tree.Document();
        for (SNode* node = CTree::NextInOrder(document, document); node != nullptr;
             node = CTree::NextInOrder(node, document)) {
            if (node->type == NODE_ELEMENT)
                m_named[node->name].push_back(node);
        }
        m_bNamedMade = true;
    }
    // A static empty list lets the caller tell "no such element" apart from null, which means
    // "walk".
    static const std::vector<SNode*> none;
    const auto found = m_named.find(name);
    return found != m_named.end() ? &found->second : &none;
}

const std::vector<SNode*>* CQueryIndex::Children(CTree& tree, const SNode* parent, const std::wstring& name)
{
    Follow(tree);
    // operator[] creates an entry per parent asked about. The entries last until the shape
    // changes.
    SChildren& children = m_children[parent];
    if (!children.made) {
        if (!children.asked) {
            children.asked = true;
            return nullptr;
        }
        children.made = true;
        size_t count = 0;
        // Counting stops at kIndexedChildren, so deciding costs at most 16 steps. Example: a
        // parent with 10 children gets made true and indexed false, and every later ask at this
        // shape returns null without counting again.
        for (const SNode* child = parent->first; child != nullptr && count < kIndexedChildren; child = child->next)
            ++count;
        if (count < kIndexedChildren)
            return nullptr;
        for (SNode* child = parent->first; child != nullptr; child = child->next) {
            if (child->type == NODE_ELEMENT)
                children.byName[child->name].push_back(child);
        }
        children.indexed = true;
    }
    if (!children.indexed)
        return nullptr;
    static const std::vector<SNode*> none;
    const auto found = children.byName.find(name);
    return found != children.byName.end() ? &found->second : &none;
}

bool Select(CTree& tree, CQueryIndex& index, SNode* context, const std::wstring& query, std::vector<SNode*>& found)
{
    found.clear();
    bool absolute = false;
    std::vector<SStep> steps;
    CQueryParser parser(query);
    if (!parser.Parse(absolute, steps))
        return false;
    // The document node starts an absolute path, whatever context was given.
    std::vector<SNode*> current(1, absolute ? tree.Document() : context);
    for (const SStep& step : steps) {
        std::vector<SNode*> next;
        // Contexts come in document order, and one below another finds nothing
        // with "//" that the one above did not: it is passed over.
        const unsigned passed = tree.NewMark();
        // After "//", contexts left after the skip do not lie inside one another. Because they
        // come in document order, their results stay in order as long as each Apply reports order.
        bool ordered = step.anyDepth || current.size() == 1;
        for (SNode* node : current) {
            // A context below an earlier one was marked by that one's walk. Example: for [a, b
            // inside a] and "//c", the walk from a marks b, so no c is found twice.
            if (step.anyDepth && node->mark == passed)
                continue;
            // Apply is called before "&& ordered" so that short-circuiting never skips it once
            // order is lost.
            ordered = Apply(step, node, current.size() == 1, passed, tree, index, next) && ordered;
        }
        if (next.size() > 1 && !ordered)
            Order(tree, next);
        current.swap(next);
        // Once a step selects nothing, later steps cannot select anything. The query still
        // succeeds, with an empty result.
        if (current.empty())
            break;
    }
    found.swap(current);
    return true;
}

} // namespace Dom
} // namespace Config
} // namespace Common
