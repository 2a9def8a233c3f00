// The components tree's items built from the document.
#include "setup/wizard/ComponentsDataProv.h"

#include "common/config/XMLElement.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/ConfigTools.h"

#include <commctrl.h>

namespace Attr = Common::Config::Attributes;

namespace {

// Guards against a document nested deep enough to exhaust the stack.
const int kMaxDepth = 64;

// Maps a tree node to its list of children. A null parent means the top level, and a parent that
// is not a CItem has no list, so callers count it as having no children.
const std::vector<std::shared_ptr<IItemData>>* ChildrenOf(IItemData* parent, const CComponentsDataProv& provider)
{
    if (parent == nullptr)
        return &provider.m_vecRoots;
    CItem* item = dynamic_cast<CItem*>(parent);
    return item != nullptr ? &item->m_vecChildren : nullptr;
}

// Adds the element's child elements under 'parent', each followed at once by its own children, so
// document order is kept depth first. Depth is 1 for a root's children, and a call past kMaxDepth
// adds nothing. Items therefore reach at most 64 levels below the roots: the call at depth 65
// returns and leaves the level-64 items childless.
void AddChildren(CComponentsDataProv& provider, CItem& parent, const Common::Config::CXMLElement& element, int depth)
{
    if (depth > kMaxDepth) {
        SetupTrace(L"Components: the tree is nested deeper than %d levels; the rest is left out.", kMaxDepth);
        return;
    }
    Common::Config::CXMLNodeList children = element.SelectNodes(L"/*");
    for (Common::Config::CXMLNodeListIterator it = children.Begin(); it != children.End(); ++it) {
        // Text, comments and other non-element nodes give no item.
        if (!it.IsElement())
            continue;
        const Common::Config::CXMLElement child = *it;
        std::shared_ptr<CItem> item = CreateComponentItem(provider, child);
        // The item joins the tree before its children are read, so an exception further down
        // leaves it in place with the children built so far.
        parent.m_vecChildren.push_back(item);
        AddChildren(provider, *item, child, depth + 1);
    }
}

} // namespace

unsigned CComponentsDataProv::GetCount(IItemData* parent)
{
    const auto* children = ChildrenOf(parent, *this);
    return children != nullptr ? static_cast<unsigned>(children->size()) : 0;
}

// Returns null for an unknown parent or an index past the end. The pointer is owned by the shared
// item in the tree and lives as long as the provider keeps it.
IItemData* CComponentsDataProv::GetItem(IItemData* parent, unsigned index)
{
    const auto* children = ChildrenOf(parent, *this);
    if (children == nullptr || index >= children->size())
        return nullptr;
    return (*children)[index].get();
}

std::shared_ptr<CItem> CreateComponentItem(CComponentsDataProv& provider, const Common::Config::CXMLElement& element)
{
    // An item is checkable unless the no-check attribute says true, enabled unless the enable
    // attribute says false, and its state defaults to 1.
    const bool checkable = !GetNodeBool(element, Attr::Component::kNoCheck, false);
    const bool enable = GetNodeBool(element, Attr::Component::kEnable, true);
    const CString name = GetRawAttribute(element, Attr::Component::kName);
    const CString caption = GetRawAttribute(element, Attr::Component::kCaption);
    const int state = static_cast<int>(GetNodeLong(element, Attr::Component::kState, 1));
    auto item = std::make_shared<CItem>(caption, name, provider.m_pOptions, state, enable, checkable);
    // Each condition is set only when its attribute exists, so an absent one keeps the item's own
    // value rather than an empty text.
    if (HasAttribute(element, Attr::Component::kEnableIf))
        item->m_strEnableIf = GetRawAttribute(element, Attr::Component::kEnableIf);
    if (HasAttribute(element, Attr::Component::kResetIf))
        item->m_strResetIf = GetRawAttribute(element, Attr::Component::kResetIf);
    if (HasAttribute(element, Attr::Component::kSetIf))
        item->m_strSetIf = GetRawAttribute(element, Attr::Component::kSetIf);
    return item;
}

void CreateComponentItems(CComponentsDataProv& provider, CItem& parent, const Common::Config::CXMLElement& element)
{
    AddChildren(provider, parent, element, 1);
}

bool BuildComponentsProvider(CComponentsDataProv& provider, const Common::Config::CXMLElement& optionsTree)
{
    try {
        // Bits are only added, never cleared, so any already in m_nStyle stay. Buttons and lines
        // are on unless the document turns them off.
        if (GetNodeBool(optionsTree, Attr::OptionsTree::kHasButtons, true))
            provider.m_nStyle |= TVS_HASBUTTONS;
        if (GetNodeBool(optionsTree, Attr::OptionsTree::kHasLines, true))
            provider.m_nStyle |= TVS_HASLINES;
        if (GetNodeBool(optionsTree, Attr::OptionsTree::kNoDblClick, false))
            provider.m_nOptions |= CComponentsDataProv::OptionNoDblClick;
        Common::Config::CXMLNodeList roots = optionsTree.SelectNodes(L"/*");
        for (Common::Config::CXMLNodeListIterator it = roots.Begin(); it != roots.End(); ++it) {
            if (!it.IsElement())
                continue;
            const Common::Config::CXMLElement element = *it;
            std::shared_ptr<CItem> item = CreateComponentItem(provider, element);
            provider.m_vecRoots.push_back(item);
            CreateComponentItems(provider, *item, element);
        }
        return true;
    } catch (const _com_error& error) {
        SetupTrace(L"Components: the options tree cannot be read (0x%08X); it stays as far as it was built.",
                   static_cast<unsigned>(error.Error()));
        return false;
    }
}
