// The DOM of setup's own: XML documents behind the platform's DOM interfaces.
#include "common/config/DomDocument.h"

#include "common/config/DomParser.h"
#include "common/config/DomQuery.h"
#include "common/config/DomTree.h"
#include "common/config/DomWriter.h"
#include "common/tools/FileTools.h"
#include "common/tools/ScopedHandle.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Common {
namespace Config {

using Dom::CTree;
using Dom::SNode;

namespace {

// Answered by the nodes of this DOM only: how a node handed back is known as
// one.
const IID kOwnNode = {0x6f1d3b52, 0x94a7, 0x4c0e, {0x8b, 0x21, 0x5d, 0x3e, 0x70, 0xa9, 0x14, 0xc6}};

// The body of a COM method: no exception leaves it.
template <class Body>
HRESULT Guarded(Body body)
{
    // A bad_alloc becomes E_OUTOFMEMORY and any other exception becomes E_FAIL, so every COM
    // method wrapped here returns an HRESULT instead of unwinding into its caller.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// A value for the caller's out parameter.
template <class Value>
HRESULT Give(Value value, Value* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// The BSTR is built with the string's exact length, so embedded null characters survive. The out
// parameter is written even on failure, in which case it is null.
HRESULT Text(const std::wstring& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The text as a string variant.
HRESULT TextVariant(const std::wstring& text, VARIANT* value)
{
    // The variant's type is set only after the copy succeeds, so on failure the caller's value
    // stays as it was, for example VT_NULL after VariantInit.
    BSTR copy = nullptr;
    const HRESULT hr = Text(text, &copy);
    if (FAILED(hr))
        return hr;
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = copy;
    return S_OK;
}

std::wstring ToWide(BSTR text)
{
    // A null BSTR reads as the empty string, as COM treats it; the length comes from SysStringLen,
    // so embedded nulls are kept.
    return text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

// Whether white space is kept at the node: the nearest xml:space says.
bool Preserved(const SNode* node)
{
    // The walk starts at the node itself. The first xml:space found decides, so a nearer "default"
    // overrides a farther "preserve", and only the exact value "preserve" keeps white space.
    for (; node != nullptr; node = node->parent) {
        if (const Dom::SAttribute* space = node->FindAttribute(L"xml:space"))
            return space->value == L"preserve";
    }
    return false;
}

// Text and CDATA sections below the node, first to last, without the white
// space around it as the platform's DOM gives it: a text node always, an element
// or a document where white space is not preserved.
std::wstring InnerText(const SNode* node)
{
    // Attributes, comments and processing instructions answer their own value untouched.
    if (node->type != NODE_ELEMENT && node->type != NODE_DOCUMENT && node->type != NODE_TEXT)
        return node->value;
    std::wstring text = node->value;
    // NextInOrder walks the descendants in document order without leaving the node's subtree.
    // Example: <a>  x <b>y</b> </a> gathers "  x y " and trims it to "x y".
    for (const SNode* below = node->first; below != nullptr; below = CTree::NextInOrder(below, node)) {
        if (below->type == NODE_TEXT || below->type == NODE_CDATA_SECTION)
            text += below->value;
    }
    // A text node loses it even under xml:space="preserve", as there.
    if (node->type != NODE_TEXT && Preserved(node))
        return text;
    const size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return std::wstring();
    // Only space, tab, CR and LF are trimmed. Example: "  ab  " has its first non-white character
    // at 2 and its last at 3, giving substr(2, 2), which is "ab".
    return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// An IDispatch that answers nothing: the DOM is used through its interfaces.
template <class Interface>
class CNoDispatch : public Interface
{
public:
    // Reports no type information; the other IDispatch methods refuse, so late-bound callers get
    // nothing by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count != nullptr)
            *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

protected:
    virtual ~CNoDispatch() = default;
};

// A reference count of the object's own: the last Release deletes it.
template <class Base>
class CRefCounted : public Base
{
public:
    using Base::Base;

    // The count starts at 1, so the creator owns the first reference without calling AddRef, which
    // is how new objects are handed straight to callers.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_nRefs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The value returned is the count left over, and it is 0 when the object was just deleted;
        // no member is touched after the delete.
        const LONG left = ::InterlockedDecrement(&m_nRefs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

private:
    LONG m_nRefs = 1;
};

// An object of the DOM with a reference count of its own, which answers its one
// interface (and IDispatch and IUnknown).
template <class Interface>
class CCounted : public CRefCounted<CNoDispatch<Interface>>
{
public:
    explicit CCounted(const IID& iid) : m_iid(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // All three IIDs yield the same pointer, and any other IID clears the out parameter.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, m_iid)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    // A reference, not a copy: every caller passes a global IID, which must outlive the object.
    const IID& m_iid;
};

class CDomDocument;

// The DOM node operations, for the document and for the nodes below it.
template <class Interface>
class CNodeFace : public CNoDispatch<Interface>
{
public:
    HRESULT STDMETHODCALLTYPE get_nodeName(BSTR* name) override
    {
        // Guarded turns an allocation failure while copying the name into E_OUTOFMEMORY.
        return Guarded([&] { return Text(m_pNode->name, name); });
    }
    HRESULT STDMETHODCALLTYPE get_nodeValue(VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE put_nodeValue(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* type) override { return Give(m_pNode->type, type); }
    // For the document node the parent is null, so the answer is S_FALSE with a null pointer.
    HRESULT STDMETHODCALLTYPE get_parentNode(IXMLDOMNode** parent) override { return Hand(m_pNode->parent, parent); }
    HRESULT STDMETHODCALLTYPE get_childNodes(IXMLDOMNodeList** list) override;
    HRESULT STDMETHODCALLTYPE get_firstChild(IXMLDOMNode** child) override { return Hand(m_pNode->first, child); }
    HRESULT STDMETHODCALLTYPE get_lastChild(IXMLDOMNode** child) override { return Hand(m_pNode->last, child); }
    HRESULT STDMETHODCALLTYPE get_previousSibling(IXMLDOMNode** sibling) override
    {
        return Hand(m_pNode->prev, sibling);
    }
    HRESULT STDMETHODCALLTYPE get_nextSibling(IXMLDOMNode** sibling) override { return Hand(m_pNode->next, sibling); }
    HRESULT STDMETHODCALLTYPE get_attributes(IXMLDOMNamedNodeMap** map) override;
    HRESULT STDMETHODCALLTYPE insertBefore(IXMLDOMNode*, VARIANT, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE replaceChild(IXMLDOMNode*, IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) override;
    HRESULT STDMETHODCALLTYPE appendChild(IXMLDOMNode* child, IXMLDOMNode** appended) override;
    HRESULT STDMETHODCALLTYPE hasChildNodes(VARIANT_BOOL* has) override
    {
        if (has == nullptr)
            return E_POINTER;
        *has = m_pNode->first != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
        // With no children the flag is VARIANT_FALSE and the result is S_FALSE, not an error.
        return m_pNode->first != nullptr ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_ownerDocument(IXMLDOMDocument** document) override;
    HRESULT STDMETHODCALLTYPE cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override;
    HRESULT STDMETHODCALLTYPE get_nodeTypeString(BSTR* type) override;
    HRESULT STDMETHODCALLTYPE get_text(BSTR* text) override
    {
        return Guarded([&] { return Text(InnerText(m_pNode), text); });
    }
    HRESULT STDMETHODCALLTYPE put_text(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_specified(VARIANT_BOOL* specified) override
    {
        return Give<VARIANT_BOOL>(VARIANT_TRUE, specified);
    }
    HRESULT STDMETHODCALLTYPE get_definition(IXMLDOMNode** definition) override { return Hand(nullptr, definition); }
    HRESULT STDMETHODCALLTYPE get_nodeTypedValue(VARIANT* value) override { return get_nodeValue(value); }
    HRESULT STDMETHODCALLTYPE put_nodeTypedValue(VARIANT) override { return E_NOTIMPL; }
    // No node carries typed data, so the answer is always VT_NULL with S_FALSE.
    HRESULT STDMETHODCALLTYPE get_dataType(VARIANT* type) override
    {
        if (type == nullptr)
            return E_POINTER;
        ::VariantInit(type);
        V_VT(type) = VT_NULL;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE put_dataType(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_xml(BSTR* xml) override
    {
        return Guarded([&] { return Text(Dom::Serialise(m_pNode, true), xml); });
    }
    HRESULT STDMETHODCALLTYPE transformNode(IXMLDOMNode*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE selectNodes(BSTR query, IXMLDOMNodeList** list) override;
    HRESULT STDMETHODCALLTYPE selectSingleNode(BSTR query, IXMLDOMNode** node) override;
    HRESULT STDMETHODCALLTYPE get_parsed(VARIANT_BOOL* parsed) override
    {
        return Give<VARIANT_BOOL>(VARIANT_TRUE, parsed);
    }
    HRESULT STDMETHODCALLTYPE get_namespaceURI(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_prefix(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_baseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE transformNodeToObject(IXMLDOMNode*, VARIANT) override { return E_NOTIMPL; }

    SNode* Node() const { return m_pNode; }
    CDomDocument* Owner() const { return m_pOwner; }

protected:
    // The document passes a null node here and sets it in its own constructor, once its tree
    // member exists.
    CNodeFace(SNode* node, CDomDocument* owner) : m_pNode(node), m_pOwner(owner) {}

    // The node's COM object with a reference for the caller; null (S_FALSE) for
    // no node.
    HRESULT Hand(SNode* node, IXMLDOMNode** out);
    // The out pointer checked and cleared, then the nodes the query selects from
    // this node handed to 'give', which fills it; E_FAIL for a malformed query.
    template <class Out, class Give>
    HRESULT Select(BSTR query, Out** out, Give give);

    // The tree node this face stands for; m_pOwner is the document whose tree holds it. Neither is
    // a counted reference in this class.
    SNode* m_pNode;
    CDomDocument* m_pOwner;
};

// Any node below the document: elements answer IXMLDOMElement as well. Each
// reference holds the node (and the document).
class CDomNode final : public CNodeFace<IXMLDOMElement>, public Dom::CFace
{
public:
    CDomNode(SNode* node, CDomDocument* owner) : CNodeFace<IXMLDOMElement>(node, owner) {}

    // Node faces are owned by their tree node, not by their references, so Release never deletes a
    // CDomNode itself.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE get_tagName(BSTR* name) override { return get_nodeName(name); }
    HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE setAttribute(BSTR name, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE removeAttribute(BSTR name) override;
    HRESULT STDMETHODCALLTYPE getAttributeNode(BSTR, IXMLDOMAttribute**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE setAttributeNode(IXMLDOMAttribute*, IXMLDOMAttribute**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE removeAttributeNode(IXMLDOMAttribute*, IXMLDOMAttribute**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE getElementsByTagName(BSTR, IXMLDOMNodeList**) override { return E_NOTIMPL; }
    // Adjacent text nodes are left as they are; the call only succeeds.
    HRESULT STDMETHODCALLTYPE normalize() override { return S_OK; }
};

class CDomDocument final : public CRefCounted<CNodeFace<IXMLDOMDocument>>
{
public:
    // m_tree is built after the base class, so the document node can only be set in the body; the
    // base receives this as the owner.
    CDomDocument() : CRefCounted<CNodeFace<IXMLDOMDocument>>(nullptr, this) { m_pNode = m_tree.Document(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;

    HRESULT STDMETHODCALLTYPE get_doctype(IXMLDOMDocumentType** type) override
    {
        if (type == nullptr)
            return E_POINTER;
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_implementation(IXMLDOMImplementation**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_documentElement(IXMLDOMElement** element) override;
    HRESULT STDMETHODCALLTYPE putref_documentElement(IXMLDOMElement*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createElement(BSTR name, IXMLDOMElement** element) override;
    HRESULT STDMETHODCALLTYPE createDocumentFragment(IXMLDOMDocumentFragment**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createTextNode(BSTR, IXMLDOMText**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createComment(BSTR, IXMLDOMComment**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createCDATASection(BSTR, IXMLDOMCDATASection**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createProcessingInstruction(BSTR, BSTR, IXMLDOMProcessingInstruction**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE createAttribute(BSTR, IXMLDOMAttribute**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createEntityReference(BSTR, IXMLDOMEntityReference**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE getElementsByTagName(BSTR, IXMLDOMNodeList**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE createNode(VARIANT, BSTR, BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE nodeFromID(BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE load(VARIANT source, VARIANT_BOOL* loaded) override;
    // Completed: loads are never asynchronous here.
    HRESULT STDMETHODCALLTYPE get_readyState(LONG* state) override { return Give<LONG>(4, state); }
    HRESULT STDMETHODCALLTYPE get_parseError(IXMLDOMParseError** error) override;
    HRESULT STDMETHODCALLTYPE get_url(BSTR* url) override
    {
        if (url == nullptr)
            return E_POINTER;
        *url = nullptr;
        return S_FALSE;
    }
    // The stored flag is only reported back; no load reads it.
    HRESULT STDMETHODCALLTYPE get_async(VARIANT_BOOL* async) override { return Give(m_bAsync, async); }
    // Loads finish before they return, whatever the caller asks.
    HRESULT STDMETHODCALLTYPE put_async(VARIANT_BOOL async) override
    {
        m_bAsync = async;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE abort() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE loadXML(BSTR text, VARIANT_BOOL* loaded) override;
    HRESULT STDMETHODCALLTYPE save(VARIANT destination) override;
    // Nothing is validated and nothing outside the document is fetched: a
    // document type is refused.
    HRESULT STDMETHODCALLTYPE get_validateOnParse(VARIANT_BOOL* validate) override
    {
        return Give(m_bValidate, validate);
    }
    HRESULT STDMETHODCALLTYPE put_validateOnParse(VARIANT_BOOL validate) override
    {
        m_bValidate = validate;
        return S_OK;
    }
    // As with m_bAsync, the validate and resolve flags are stored and reported back but never read
    // by a load.
    HRESULT STDMETHODCALLTYPE get_resolveExternals(VARIANT_BOOL* resolve) override { return Give(m_bResolve, resolve); }
    HRESULT STDMETHODCALLTYPE put_resolveExternals(VARIANT_BOOL resolve) override
    {
        m_bResolve = resolve;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_preserveWhiteSpace(VARIANT_BOOL* preserve) override
    {
        // Always reports that white space is not preserved.
        return Give<VARIANT_BOOL>(VARIANT_FALSE, preserve);
    }
    // Only the platform's default, white space not preserved, is read.
    HRESULT STDMETHODCALLTYPE put_preserveWhiteSpace(VARIANT_BOOL preserve) override
    {
        return preserve == VARIANT_FALSE ? S_OK : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_onreadystatechange(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ondataavailable(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ontransformnode(VARIANT) override { return E_NOTIMPL; }

    CTree& Tree() { return m_tree; }
    Dom::CQueryIndex& Index() { return m_index; }
    // The COM object of a node of this document, made on first use; no reference
    // is added.
    IXMLDOMNode* Face(SNode* node)
    {
        // The document node maps to the document object itself.
        if (node == m_tree.Document())
            return this;
        // Each node gets at most one face, kept in the node, so repeated calls for a node return
        // the same object and NodeOf can map it back.
        if (node->face == nullptr)
            node->face.reset(new CDomNode(node, this));
        return static_cast<CDomNode*>(node->face.get());
    }
    // The node of a COM object of this DOM, or null for another DOM's object.
    static SNode* NodeOf(IXMLDOMNode* object, CDomDocument*& owner);
    // load's parse, of bytes already read.
    HRESULT LoadBytes(const BYTE* bytes, size_t size, VARIANT_BOOL* loaded);

private:
    ~CDomDocument() override = default;

    // The document's nodes replaced by what the parse makes of its input; the
    // old ones go, but for those a caller still holds.
    template <class Parse>
    HRESULT Reload(Parse parse, VARIANT_BOOL* loaded)
    {
        // Cleared first so that *loaded reads VARIANT_FALSE on every failure, including an
        // exception caught by Guarded.
        if (loaded != nullptr)
            *loaded = VARIANT_FALSE;
        return Guarded([&] {
            // Clear, parse and Collect run in that order: Collect runs whether or not the parse
            // succeeded, freeing the replaced nodes that no face, list or attribute map still
            // holds.
            m_tree.Clear();
            std::wstring reason;
            const bool parsed = parse(reason);
            m_tree.Collect();
            return Loaded(parsed, reason, loaded);
        });
    }

    // The reason is kept only for a failed parse. A failed parse answers S_FALSE with *loaded
    // false; it is not a COM error.
    HRESULT Loaded(bool parsed, const std::wstring& reason, VARIANT_BOOL* loaded)
    {
        m_strParseError = parsed ? std::wstring() : reason;
        if (loaded != nullptr)
            *loaded = parsed ? VARIANT_TRUE : VARIANT_FALSE;
        return parsed ? S_OK : S_FALSE;
    }

    CTree m_tree;
    Dom::CQueryIndex m_index;
    VARIANT_BOOL m_bAsync = VARIANT_TRUE;
    VARIANT_BOOL m_bValidate = VARIANT_TRUE;
    VARIANT_BOOL m_bResolve = VARIANT_FALSE;
    // Why the last load failed; empty after one that succeeded.
    std::wstring m_strParseError;
};

// The COM object of a node of the document with a reference for the caller;
// null (S_FALSE) for no node.
HRESULT HandNode(CDomDocument* owner, SNode* node, IXMLDOMNode** out)
{
    // *out is cleared before anything else, so it is null on every path but success. AddRef on a
    // node's face counts on both the node and its document.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (node == nullptr)
        return S_FALSE;
    return Guarded([&] {
        *out = owner->Face(node);
        (*out)->AddRef();
        return S_OK;
    });
}

// Nodes of one document, one after the other, holding their document.
template <class Interface>
class CNodeSequence : public CCounted<Interface>
{
public:
    // The document reference taken here keeps the tree, and so the sequence's nodes, alive until
    // the sequence is destroyed.
    CNodeSequence(const IID& iid, CDomDocument* owner) : CCounted<Interface>(iid), m_pOwner(owner)
    {
        m_pOwner->AddRef();
    }

    HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** item) override
    {
        if (item == nullptr)
            return E_POINTER;
        *item = nullptr;
        // An index out of range is S_FALSE with a null item, not an error. Example: with a length
        // of 3, index 3 answers S_FALSE.
        if (index < 0 || static_cast<size_t>(index) >= Count())
            return S_FALSE;
        return Guarded([&] { return HandNode(m_pOwner, At(static_cast<size_t>(index)), item); });
    }
    HRESULT STDMETHODCALLTYPE get_length(LONG* length) override { return Give(static_cast<LONG>(Count()), length); }
    HRESULT STDMETHODCALLTYPE nextNode(IXMLDOMNode** item) override
    {
        // The cursor advances only on S_OK, so past the end every call keeps answering S_FALSE
        // until reset rewinds it to 0.
        const HRESULT hr = get_item(m_nNext, item);
        if (hr == S_OK)
            ++m_nNext;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE reset() override
    {
        m_nNext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get__newEnum(IUnknown**) override { return E_NOTIMPL; }

protected:
    ~CNodeSequence() override { m_pOwner->Release(); }

    virtual size_t Count() const = 0;
    // Within Count; may raise std::bad_alloc.
    virtual SNode* At(size_t index) = 0;

    CDomDocument* m_pOwner;

private:
    LONG m_nNext = 0;
};

// A fixed list of nodes.
class CDomList final : public CNodeSequence<IXMLDOMNodeList>
{
public:
    // A snapshot: later changes to the parent's children do not show here, while raising holds
    // keeps each listed node through collection even after it is detached or replaced by a load.
    CDomList(CDomDocument* owner, std::vector<SNode*> nodes)
        : CNodeSequence<IXMLDOMNodeList>(IID_IXMLDOMNodeList, owner), m_nodes(std::move(nodes))
    {
        for (SNode* node : m_nodes)
            ++node->holds;
    }

private:
    ~CDomList() override
    {
        for (SNode* node : m_nodes)
            --node->holds;
    }
    size_t Count() const override { return m_nodes.size(); }
    SNode* At(size_t index) override { return m_nodes[index]; }

    std::vector<SNode*> m_nodes;
};

// The attributes of an element as attribute nodes, each as it stands when asked.
class CDomAttributes final : public CNodeSequence<IXMLDOMNamedNodeMap>
{
public:
    // A live view: Count and At read the element's attributes as they stand at each call. Raising
    // holds on the element keeps it alive while the map exists.
    CDomAttributes(CDomDocument* owner, SNode* element)
        : CNodeSequence<IXMLDOMNamedNodeMap>(IID_IXMLDOMNamedNodeMap, owner), m_pElement(element)
    {
        ++m_pElement->holds;
    }

    // Names are compared exactly, case included, and the first match is returned through get_item.
    HRESULT STDMETHODCALLTYPE getNamedItem(BSTR name, IXMLDOMNode** item) override
    {
        if (item == nullptr)
            return E_POINTER;
        *item = nullptr;
        const std::wstring wanted = ToWide(name);
        for (size_t i = 0; i < m_pElement->attributes.size(); ++i) {
            if (m_pElement->attributes[i].name == wanted)
                return get_item(static_cast<LONG>(i), item);
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE setNamedItem(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE removeNamedItem(BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE getQualifiedItem(BSTR, BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE removeQualifiedItem(BSTR, BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }

private:
    ~CDomAttributes() override { --m_pElement->holds; }
    size_t Count() const override { return m_pElement->attributes.size(); }
    SNode* At(size_t index) override
    {
        // Each call makes a new attribute node from the attribute's current name and value, after
        // first letting the tree collect what earlier calls left behind.
        m_pOwner->Tree().CollectIfDue();
        return m_pOwner->Tree().NewAttribute(m_pElement->attributes[index]);
    }

    SNode* m_pElement;
};

// What the last load found wrong, as it stood when asked: code 0 after a load
// that succeeded or before any.
class CDomParseError final : public CCounted<IXMLDOMParseError>
{
public:
    // Holds the code and reason copied when get_parseError was called; a later load does not
    // change them.
    CDomParseError(LONG code, const std::wstring& reason)
        : CCounted<IXMLDOMParseError>(IID_IXMLDOMParseError), m_nCode(code), m_strReason(reason)
    {
    }

    HRESULT STDMETHODCALLTYPE get_errorCode(LONG* code) override { return Give<LONG>(m_nCode, code); }
    HRESULT STDMETHODCALLTYPE get_url(BSTR* url) override
    {
        return Guarded([&] { return Text(std::wstring(), url); });
    }
    HRESULT STDMETHODCALLTYPE get_reason(BSTR* reason) override
    {
        return Guarded([&] { return Text(m_strReason, reason); });
    }
    HRESULT STDMETHODCALLTYPE get_srcText(BSTR* text) override
    {
        return Guarded([&] { return Text(std::wstring(), text); });
    }
    // No position is tracked, so the line and both positions are always 0.
    HRESULT STDMETHODCALLTYPE get_line(LONG* line) override { return Give<LONG>(0, line); }
    HRESULT STDMETHODCALLTYPE get_linepos(LONG* position) override { return Give<LONG>(0, position); }
    HRESULT STDMETHODCALLTYPE get_filepos(LONG* position) override { return Give<LONG>(0, position); }

private:
    ~CDomParseError() override = default;

    LONG m_nCode;
    std::wstring m_strReason;
};

template <class Interface>
HRESULT CNodeFace<Interface>::Hand(SNode* node, IXMLDOMNode** out)
{
    return HandNode(m_pOwner, node, out);
}

template <class Interface>
HRESULT CNodeFace<Interface>::get_nodeValue(VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    ::VariantInit(value);
    // Elements and the document have no value: the answer is VT_NULL with S_FALSE, while every
    // other node answers its text as a string.
    if (m_pNode->type == NODE_ELEMENT || m_pNode->type == NODE_DOCUMENT) {
        V_VT(value) = VT_NULL;
        return S_FALSE;
    }
    return Guarded([&] { return TextVariant(m_pNode->value, value); });
}

template <class Interface>
HRESULT CNodeFace<Interface>::get_childNodes(IXMLDOMNodeList** list)
{
    if (list == nullptr)
        return E_POINTER;
    *list = nullptr;
    // Builds a snapshot list of the direct children in order, which holds the document and each
    // child.
    return Guarded([&] {
        std::vector<SNode*> children;
        for (SNode* child = m_pNode->first; child != nullptr; child = child->next)
            children.push_back(child);
        *list = new CDomList(m_pOwner, std::move(children));
        return S_OK;
    });
}

template <class Interface>
HRESULT CNodeFace<Interface>::get_attributes(IXMLDOMNamedNodeMap** map)
{
    if (map == nullptr)
        return E_POINTER;
    *map = nullptr;
    // Only elements have attributes; any other node answers S_FALSE with a null map.
    if (m_pNode->type != NODE_ELEMENT)
        return S_FALSE;
    return Guarded([&] {
        *map = new CDomAttributes(m_pOwner, m_pNode);
        return S_OK;
    });
}

template <class Interface>
HRESULT CNodeFace<Interface>::removeChild(IXMLDOMNode* child, IXMLDOMNode** removed)
{
    if (removed != nullptr)
        *removed = nullptr;
    CDomDocument* owner = nullptr;
    SNode* node = CDomDocument::NodeOf(child, owner);
    // The child must belong to this same document and be a direct child of this node, or the
    // answer is E_INVALIDARG.
    if (node == nullptr || owner != m_pOwner || node->parent != m_pNode)
        return E_INVALIDARG;
    // The detached node stays in the tree's storage, and the returned face keeps it held for the
    // caller.
    CTree::Detach(node);
    m_pOwner->Tree().Changed();
    return removed != nullptr ? Hand(node, removed) : S_OK;
}

template <class Interface>
HRESULT CNodeFace<Interface>::appendChild(IXMLDOMNode* child, IXMLDOMNode** appended)
{
    if (appended != nullptr)
        *appended = nullptr;
    CDomDocument* owner = nullptr;
    SNode* node = CDomDocument::NodeOf(child, owner);
    // NodeOf answers null for objects of any other DOM, so those, the document and attribute nodes
    // are all refused with E_INVALIDARG.
    if (node == nullptr || node->type == NODE_DOCUMENT || node->type == NODE_ATTRIBUTE)
        return E_INVALIDARG;
    if (m_pNode->type != NODE_ELEMENT && m_pNode->type != NODE_DOCUMENT)
        return E_FAIL;
    // The new child may not contain this node, which would make the tree a cycle.
    if (node->Contains(m_pNode))
        return E_FAIL;
    if (m_pNode->type == NODE_DOCUMENT) {
        // A document holds one element and no text.
        if (node->type == NODE_TEXT || node->type == NODE_CDATA_SECTION)
            return E_FAIL;
        if (node->type == NODE_ELEMENT) {
            for (const SNode* item = m_pNode->first; item != nullptr; item = item->next) {
                // Re-appending the current document element is allowed; any other second element
                // is refused.
                if (item->type == NODE_ELEMENT && item != node)
                    return E_FAIL;
            }
        }
    }
    return Guarded([&] {
        m_pOwner->Tree().CollectIfDue();
        SNode* added = node;
        if (owner != m_pOwner) {
            // A node of another document joins this one as a copy.
            added = m_pOwner->Tree().Copy(node, true);
        } else {
            // A node of this same document is moved: it leaves its old place before being appended
            // here, so it is never linked twice.
            CTree::Detach(node);
        }
        CTree::Append(m_pNode, added);
        // Changed is called after each structural edit, here and in removeChild.
        m_pOwner->Tree().Changed();
        return appended != nullptr ? Hand(added, appended) : S_OK;
    });
}

template <class Interface>
HRESULT CNodeFace<Interface>::get_ownerDocument(IXMLDOMDocument** document)
{
    if (document == nullptr)
        return E_POINTER;
    *document = nullptr;
    // The document itself has no owner document, so it answers S_FALSE with a null pointer.
    if (m_pNode->type == NODE_DOCUMENT)
        return S_FALSE;
    *document = m_pOwner;
    m_pOwner->AddRef();
    return S_OK;
}

template <class Interface>
HRESULT CNodeFace<Interface>::cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone)
{
    if (clone == nullptr)
        return E_POINTER;
    *clone = nullptr;
    // The document cannot be cloned; any other node is copied within this document's tree, deep
    // only when deep is not VARIANT_FALSE.
    if (m_pNode->type == NODE_DOCUMENT)
        return E_NOTIMPL;
    return Guarded([&] {
        m_pOwner->Tree().CollectIfDue();
        return Hand(m_pOwner->Tree().Copy(m_pNode, deep != VARIANT_FALSE), clone);
    });
}

template <class Interface>
HRESULT CNodeFace<Interface>::get_nodeTypeString(BSTR* type)
{
    const wchar_t* name = L"";
    switch (m_pNode->type) {
    case NODE_ELEMENT:
        name = L"element";
        break;
    case NODE_ATTRIBUTE:
        name = L"attribute";
        break;
    case NODE_TEXT:
        name = L"text";
        break;
    case NODE_CDATA_SECTION:
        name = L"cdatasection";
        break;
    case NODE_PROCESSING_INSTRUCTION:
        name = L"processinginstruction";
        break;
    case NODE_COMMENT:
        name = L"comment";
        break;
    case NODE_DOCUMENT:
        name = L"document";
        break;
    // Node types not listed above give the empty string.
    default:
        break;
    }
    return Guarded([&] { return Text(name, type); });
}

template <class Interface>
HRESULT CNodeFace<Interface>::selectNodes(BSTR query, IXMLDOMNodeList** list)
{
    // Every match goes into one snapshot list, in the order Dom::Select returns them.
    return Select(query, list, [&](std::vector<SNode*>& found) {
        *list = new CDomList(m_pOwner, std::move(found));
        return S_OK;
    });
}

template <class Interface>
HRESULT CNodeFace<Interface>::selectSingleNode(BSTR query, IXMLDOMNode** node)
{
    // Only the first match is handed back; with no match the answer is S_FALSE with a null node.
    return Select(query, node,
                  [&](std::vector<SNode*>& found) { return Hand(found.empty() ? nullptr : found.front(), node); });
}

template <class Interface>
template <class Out, class Give>
HRESULT CNodeFace<Interface>::Select(BSTR query, Out** out, Give give)
{
    // The out pointer is checked and cleared before the query runs, so a malformed query leaves it
    // null along with the E_FAIL.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return Guarded([&] {
        std::vector<SNode*> found;
        // Attribute nodes are made for the asking: what earlier ones left goes first.
        m_pOwner->Tree().CollectIfDue();
        // A query that is not one of the forms read is malformed.
        return Dom::Select(m_pOwner->Tree(), m_pOwner->Index(), m_pNode, ToWide(query), found) ? give(found) : E_FAIL;
    });
}

HRESULT CDomNode::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // IXMLDOMElement is granted only for element nodes, although every face implements it.
    // kOwnNode yields the IXMLDOMElement pointer, which is the cast NodeOf relies on.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IXMLDOMNode) ||
        IsEqualIID(iid, kOwnNode) || (IsEqualIID(iid, IID_IXMLDOMElement) && m_pNode->type == NODE_ELEMENT)) {
        *object = static_cast<IXMLDOMElement*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CDomNode::AddRef()
{
    // Each reference counts once on the node's holds, keeping it through collection, and once on
    // the document, keeping the tree. The document's count is returned.
    ++m_pNode->holds;
    return m_pOwner->AddRef();
}

ULONG CDomNode::Release()
{
    // The last reference to the document may take this object with it.
    --m_pNode->holds;
    // holds is lowered before the document's Release, because the node is not touched after that
    // call.
    return m_pOwner->Release();
}

HRESULT CDomNode::getAttribute(BSTR name, VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    ::VariantInit(value);
    // Set to VT_NULL first, so every path except a found attribute answers VT_NULL.
    V_VT(value) = VT_NULL;
    // No attribute has an empty name: the name is wrong, not the attribute absent.
    if (name == nullptr || ::SysStringLen(name) == 0)
        return E_INVALIDARG;
    // An absent attribute answers S_FALSE with VT_NULL, while a present but empty one answers S_OK
    // with an empty string.
    return Guarded([&] {
        const Dom::SAttribute* attribute = m_pNode->FindAttribute(ToWide(name));
        // Absent (VT_NULL), which an empty value is not.
        return attribute != nullptr ? TextVariant(attribute->value, value) : S_FALSE;
    });
}

HRESULT CDomNode::setAttribute(BSTR name, VARIANT value)
{
    return Guarded([&] {
        const std::wstring attribute = ToWide(name);
        // Faces of non-elements implement this method too, so they are refused here, as are names
        // that are not valid XML names.
        if (m_pNode->type != NODE_ELEMENT || !Dom::IsXmlName(attribute))
            return E_FAIL;
        // The text form of the value, as the platform's DOM stores it.
        _variant_t text;
        // The value's text form is stored. Example: a VT_I4 of 42 is stored as "42"; a value that
        // cannot convert returns the conversion's error and changes nothing.
        HRESULT hr = ::VariantChangeType(&text, &value, 0, VT_BSTR);
        if (FAILED(hr))
            return hr;
        const std::wstring stored = ToWide(V_BSTR(&text));
        // An existing attribute keeps its position and only has its value replaced; a new one is
        // appended after all the others.
        for (Dom::SAttribute& item : m_pNode->attributes) {
            if (item.name == attribute) {
                item.value = stored;
                return S_OK;
            }
        }
        m_pNode->attributes.push_back(Dom::SAttribute{attribute, stored});
        return S_OK;
    });
}

HRESULT CDomNode::removeAttribute(BSTR name)
{
    return Guarded([&] {
        const std::wstring attribute = ToWide(name);
        std::vector<Dom::SAttribute>& attributes = m_pNode->attributes;
        // Only the first attribute with the exact name is erased; with no match the answer is
        // S_FALSE.
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (it->name == attribute) {
                attributes.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

HRESULT CDomDocument::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // The document does not answer IXMLDOMElement, and it answers kOwnNode with its
    // IXMLDOMDocument pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IXMLDOMNode) ||
        IsEqualIID(iid, IID_IXMLDOMDocument) || IsEqualIID(iid, kOwnNode)) {
        *object = static_cast<IXMLDOMDocument*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

SNode* CDomDocument::NodeOf(IXMLDOMNode* object, CDomDocument*& owner)
{
    owner = nullptr;
    if (object == nullptr)
        return nullptr;
    void* own = nullptr;
    // Only this DOM's objects answer kOwnNode, and the reference that query adds is released
    // below, so the returned node is held only as long as the caller holds the object.
    if (FAILED(object->QueryInterface(kOwnNode, &own)) || own == nullptr)
        return nullptr;
    // Both faces answer with their own interface pointer, which tells them apart
    // by the node type behind it.
    IXMLDOMNode* face = static_cast<IXMLDOMNode*>(own);
    DOMNodeType type = NODE_INVALID;
    face->get_nodeType(&type);
    SNode* node = nullptr;
    // Which interface pointer kOwnNode returned depends on the face, so the node type chooses the
    // cast.
    if (type == NODE_DOCUMENT) {
        CDomDocument* document = static_cast<CDomDocument*>(static_cast<IXMLDOMDocument*>(own));
        owner = document;
        node = document->Node();
    } else {
        CDomNode* element = static_cast<CDomNode*>(static_cast<IXMLDOMElement*>(own));
        owner = element->Owner();
        node = element->Node();
    }
    face->Release();
    return node;
}

HRESULT CDomDocument::get_documentElement(IXMLDOMElement** element)
{
    if (element == nullptr)
        return E_POINTER;
    *element = nullptr;
    // The first element child of the document is returned; with none the answer is S_FALSE with a
    // null pointer.
    for (SNode* child = m_pNode->first; child != nullptr; child = child->next) {
        if (child->type == NODE_ELEMENT) {
            return Guarded([&] {
                *element = static_cast<CDomNode*>(Face(child));
                (*element)->AddRef();
                return S_OK;
            });
        }
    }
    return S_FALSE;
}

HRESULT CDomDocument::createElement(BSTR name, IXMLDOMElement** element)
{
    if (element == nullptr)
        return E_POINTER;
    *element = nullptr;
    return Guarded([&] {
        const std::wstring tag = ToWide(name);
        if (!Dom::IsXmlName(tag))
            return E_FAIL;
        // The new element has no parent until it is appended somewhere. Collection runs first,
        // before the new node is made.
        m_tree.CollectIfDue();
        *element = static_cast<CDomNode*>(Face(m_tree.NewNode(NODE_ELEMENT, tag, std::wstring())));
        (*element)->AddRef();
        return S_OK;
    });
}

HRESULT CDomDocument::load(VARIANT source, VARIANT_BOOL* loaded)
{
    if (loaded != nullptr)
        *loaded = VARIANT_FALSE;
    // Only a VT_UNKNOWN source is read, and it must answer IStream. File names and other variants
    // are refused with E_INVALIDARG.
    if (V_VT(&source) != VT_UNKNOWN || V_UNKNOWN(&source) == nullptr)
        return E_INVALIDARG;
    IStream* stream = nullptr;
    HRESULT hr = V_UNKNOWN(&source)->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(hr))
        return hr;
    // The false adopts the reference the QueryInterface call added, so it is released when the
    // method returns.
    IStreamPtr hold(stream, false);
    return Guarded([&] {
        std::vector<BYTE> bytes;
        // The whole stream is read, with the vector's max_size as the limit. An empty stream
        // passes a null pointer and a size of 0 to the parse.
        const HRESULT result = ::ReadStreamToEnd(stream, bytes.max_size(), bytes);
        if (FAILED(result))
            return result;
        return LoadBytes(bytes.empty() ? nullptr : &bytes[0], bytes.size(), loaded);
    });
}

HRESULT CDomDocument::LoadBytes(const BYTE* bytes, size_t size, VARIANT_BOOL* loaded)
{
    return Reload([&](std::wstring& reason) { return Dom::ParseBytes(bytes, size, m_tree, reason); }, loaded);
}

HRESULT CDomDocument::get_parseError(IXMLDOMParseError** error)
{
    if (error == nullptr)
        return E_POINTER;
    *error = nullptr;
    return Guarded([&] {
        *error = new CDomParseError(m_strParseError.empty() ? 0 : E_FAIL, m_strParseError);
        return S_OK;
    });
}

HRESULT CDomDocument::loadXML(BSTR text, VARIANT_BOOL* loaded)
{
    return Reload(
        [&](std::wstring& reason) {
            // A null BSTR is parsed as text of length 0.
            return Dom::ParseText(text, text != nullptr ? ::SysStringLen(text) : 0, m_tree, reason);
        },
        loaded);
}

HRESULT CDomDocument::save(VARIANT destination)
{
    return Guarded([&] {
        // The whole document is serialised before anything is written.
        const std::vector<BYTE> bytes = Dom::SaveBytes(m_pNode);
        const DWORD size = static_cast<DWORD>(bytes.size());
        if (V_VT(&destination) == VT_UNKNOWN && V_UNKNOWN(&destination) != nullptr) {
            IStream* stream = nullptr;
            HRESULT hr = V_UNKNOWN(&destination)->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
            if (FAILED(hr))
                return hr;
            IStreamPtr hold(stream, false);
            ULONG written = 0;
            // Nothing is written for an empty document, so bytes[0] is never read from an empty
            // vector. A short write answers STG_E_MEDIUMFULL.
            hr = size != 0 ? stream->Write(&bytes[0], size, &written) : S_OK;
            if (FAILED(hr))
                return hr;
            return written == size ? S_OK : STG_E_MEDIUMFULL;
        }
        // A VT_BSTR destination is taken as a file path; any other kind of variant is refused with
        // E_INVALIDARG.
        if (V_VT(&destination) != VT_BSTR)
            return E_INVALIDARG;
        const std::wstring path = ToWide(V_BSTR(&destination));
        // Opened, not created anew: a file that is there keeps its attributes.
        Tools::CScopedHandle file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            return HRESULT_FROM_WIN32(::GetLastError());
        DWORD written = 0;
        BOOL done = size == 0 || (::WriteFile(file.Get(), &bytes[0], size, &written, nullptr) && written == size);
        // SetEndOfFile cuts off whatever an older, longer file held beyond the bytes just written.
        done = done && ::SetEndOfFile(file.Get());
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (!done)
            return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
        return S_OK;
    });
}

} // namespace

IXMLDOMDocument* CreateDomDocument()
{
    try {
        // The caller receives the object's first reference, which must be released; the answer is
        // null when memory runs out.
        return new CDomDocument;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT LoadDomBytes(IXMLDOMDocument* document, const BYTE* bytes, size_t size, VARIANT_BOOL* loaded)
{
    CDomDocument* owner = nullptr;
    // The document must be one of this DOM's own objects; its bytes go straight to the same parse
    // that load uses, without a stream.
    if (CDomDocument::NodeOf(document, owner) == nullptr)
        return E_INVALIDARG;
    return owner->LoadBytes(bytes, size, loaded);
}

} // namespace Config
} // namespace Common
