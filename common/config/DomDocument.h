// The DOM of setup's own: XML documents behind the platform's DOM interfaces.
#pragma once

#include "common/tools/ComSupport.h"

namespace Common {
namespace Config {

// A new, empty document (reference count 1), or null when memory runs out. It
// answers the interfaces the XML layer uses: IXMLDOMDocument and, for its
// nodes, IXMLDOMNode, IXMLDOMElement (elements only), IXMLDOMNodeList and
// IXMLDOMNamedNodeMap. It reads and writes what the platform's DOM 3.0 does
// with white space not preserved, from text, streams and files: elements,
// attributes, text, CDATA sections, comments and processing instructions in
// UTF-8, UTF-16 and the 8-bit code pages. A document type is refused, so no
// entity beyond the five predefined ones and character references is ever
// expanded. Queries are the location paths of the XML layer: "/", "//", child
// steps by name, "*", ".",
// "..", and the predicate [@name="value"]; any other text is a malformed query
// (E_FAIL). A node holds its document; a node out of the document (removed,
// made, replaced by a load) lives while a caller holds it or a node joined to
// it, and its memory goes back once none does. One thread at a time.
IXMLDOMDocument* CreateDomDocument();
// Has a document CreateDomDocument made parse the bytes, as its load does a
// stream's (S_FALSE and loaded false when they do not parse); E_INVALIDARG for
// another DOM's document.
HRESULT LoadDomBytes(IXMLDOMDocument* document, const BYTE* bytes, size_t size, VARIANT_BOOL* loaded);

} // namespace Config
} // namespace Common
