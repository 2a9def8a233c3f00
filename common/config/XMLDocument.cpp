// The XML document and the settings read from it.
#include "common/config/XMLDocument.h"

#include "common/config/DomDocument.h"
#include "common/config/XMLElement.h"
#include "common/config/XMLSupport.h"
#include "common/tools/ComError.h"
#include "common/storage/IFileLoader.h"
#include "common/tools/FileTools.h"

#include <string>
#include <vector>

namespace Common {
namespace Config {

using Tools::ThrowIfFailed;
using XMLSupport::NonNull;
using Tools::ThrowComError;

namespace {

// Copies by the BSTR's own length, so embedded null characters are kept; a null BSTR gives an
// empty string.
std::wstring ToWide(const _bstr_t& text)
{
    const wchar_t* chars = text;
    return chars != nullptr ? std::wstring(chars, text.length()) : std::wstring();
}

void Rewind(IStream* stream)
{
    LARGE_INTEGER start = {};
    const HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        ThrowComError(hr);
}

// The stated size is checked before any byte is read, so an oversized stream fails with
// ERROR_FILE_TOO_LARGE without being read.
std::vector<BYTE> ReadAll(IStream* stream)
{
    STATSTG stat = {};
    const HRESULT state = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(state))
        ThrowComError(state);
    if (stat.cbSize.QuadPart > kMaxDocumentSize)
        ThrowComError(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    // The stream may be at any position, for instance right after being written, so reading starts
    // from the beginning.
    Rewind(stream);
    std::vector<BYTE> bytes;
    // The limit again: a stream may grow past its stated size while read.
    const HRESULT hr = ::ReadStreamToEnd(stream, kMaxDocumentSize, bytes);
    if (FAILED(hr))
        ThrowComError(hr);
    // The stream is left at its start again for whoever reads it next.
    Rewind(stream);
    return bytes;
}

// An empty stream in memory, freed with it.
IStreamPtr NewMemoryStream()
{
    IStream* created = nullptr;
    const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &created);
    if (FAILED(hr))
        ThrowComError(hr);
    // The false argument takes over the reference without adding one, so the stream is released
    // exactly once.
    return IStreamPtr(created, false);
}

} // namespace

// The DOM is setup's own: the platform's would be looked up, loaded with the
// DLLs it needs and set up anew for each document, and it expands entities of
// a document type however it is told.
CXMLDocument::CXMLDocument() : m_pDocument(CreateDomDocument(), false)
{
    // A null document throws here, so every other method can use m_pDocument without checking it.
    if (!m_pDocument)
        ThrowComError(E_OUTOFMEMORY);
}

CXMLDocument::~CXMLDocument() = default;

// With isFile the source is a path; otherwise it is the XML text itself. A document that does not
// parse throws E_FAIL.
void CXMLDocument::Load(const _bstr_t& source, bool isFile)
{
    if (isFile) {
        // Read once: the parser is given the bytes that were checked, never the
        // file again. A file setup cannot read does not load.
        const IStreamPtr content = ::LoadFileToStream(NonNull(source));
        if (!content)
            ThrowComError(E_FAIL);
        LoadBytes(ReadAll(content));
        return;
    }
    // Synchronous loading makes loadXML finish parsing before it returns, so the loaded flag is
    // final.
    ThrowIfFailed(m_pDocument->put_async(VARIANT_FALSE), m_pDocument, IID_IXMLDOMDocument);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ThrowIfFailed(m_pDocument->loadXML(NonNull(source), &loaded), m_pDocument, IID_IXMLDOMDocument);
    if (loaded != VARIANT_TRUE)
        ThrowComError(E_FAIL);
}

// The whole stream is read under the same size limit as a file and then parsed as bytes.
void CXMLDocument::LoadStream(IStream* stream)
{
    if (stream == nullptr)
        ThrowComError(E_FAIL);
    LoadBytes(ReadAll(stream));
}

void CXMLDocument::LoadBytes(const std::vector<BYTE>& bytes)
{
    ThrowIfFailed(m_pDocument->put_async(VARIANT_FALSE), m_pDocument, IID_IXMLDOMDocument);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // An empty vector passes a null pointer with size 0, because taking the address of its first
    // element would be undefined.
    ThrowIfFailed(LoadDomBytes(m_pDocument, bytes.empty() ? nullptr : &bytes[0], bytes.size(), &loaded), m_pDocument,
             IID_IXMLDOMDocument);
    if (loaded != VARIANT_TRUE)
        ThrowComError(E_FAIL);
}

// The source is saved to a memory stream and its bytes are parsed again, so this document shares
// no nodes with the source and its previous content is replaced.
void CXMLDocument::LoadCopy(CXMLDocument& source)
{
    IStreamPtr saved = NewMemoryStream();
    source.SaveStream(saved);
    Rewind(saved);
    std::vector<BYTE> bytes;
    // No size limit: what is copied was read already.
    const HRESULT read = ::ReadStreamToEnd(saved, bytes.max_size(), bytes);
    if (FAILED(read))
        ThrowComError(read);
    // The stream is released before parsing, so its memory is not held alongside the parsed tree.
    saved = nullptr;
    LoadBytes(bytes);
}

// A deep clone of the element is appended as a child of the document; the original stays where it
// was. An empty element or a null clone throws E_POINTER.
void CXMLDocument::ImportNode(const CXMLElement& element)
{
    if (element.IsEmpty())
        ThrowComError(E_POINTER);
    IXMLDOMNode* clone = nullptr;
    ThrowIfFailed(element.GetInterface()->cloneNode(VARIANT_TRUE, &clone), element.GetInterface(), IID_IXMLDOMElement);
    IXMLDOMNodePtr copy(clone, false);
    if (!copy)
        ThrowComError(E_POINTER);
    IXMLDOMNode* appended = nullptr;
    ThrowIfFailed(m_pDocument->appendChild(copy, &appended), m_pDocument, IID_IXMLDOMDocument);
    // This only takes over the reference appendChild returns, so that it is released.
    IXMLDOMNodePtr release(appended, false);
}

void CXMLDocument::Save(const _bstr_t& path)
{
    ThrowIfFailed(m_pDocument->save(_variant_t(NonNull(path))), m_pDocument, IID_IXMLDOMDocument);
}

// The stream is cut to zero and rewound first: saving 60 bytes into a stream that held 100 would
// otherwise leave 40 old bytes after the document.
void CXMLDocument::SaveStream(IStream* stream)
{
    if (stream == nullptr)
        ThrowComError(E_FAIL);
    ULARGE_INTEGER empty = {};
    const HRESULT hr = stream->SetSize(empty);
    if (FAILED(hr))
        ThrowComError(hr);
    Rewind(stream);
    ThrowIfFailed(m_pDocument->save(_variant_t(static_cast<IUnknown*>(stream))), m_pDocument, IID_IXMLDOMDocument);
}

// No match throws E_FAIL just as a failed query does, so callers cannot tell a missing node from
// an error.
void CXMLDocument::GetNode(const _bstr_t& xpath, IXMLDOMNodePtr& node)
{
    IXMLDOMNode* found = nullptr;
    ThrowIfFailed(m_pDocument->selectSingleNode(NonNull(xpath), &found), m_pDocument, IID_IXMLDOMDocument);
    if (found == nullptr)
        ThrowComError(E_FAIL);
    node.Attach(found);
}

// Any _com_error returns defaultValue instead of a value: a missing node, a node that is no
// element, an absent attribute (VT_NULL) or a value that will not convert to text. Exceptions of
// other types pass through. A value that is found comes back as a BSTR.
_variant_t CXMLDocument::GetValue(const _bstr_t& attribute, const _bstr_t& xpath, const _variant_t& defaultValue)
{
    _variant_t result;
    try {
        IXMLDOMNodePtr node;
        GetNode(xpath, node);
        IXMLDOMElementPtr element = XMLSupport::AsElement(node);
        if (!element)
            ThrowComError(E_FAIL);
        _variant_t value;
        ThrowIfFailed(element->getAttribute(NonNull(attribute), &value), element, IID_IXMLDOMElement);
        if (V_VT(&value) == VT_NULL)
            ThrowComError(E_FAIL);
        if (V_VT(&value) != VT_BSTR)
            value.ChangeType(VT_BSTR);
        result = value;
    } catch (const _com_error&) {
        result = defaultValue;
    }
    return result;
}

// Unlike GetValue, a missing node or a node that is no element throws here rather than being
// ignored.
void CXMLDocument::SetValue(const _bstr_t& attribute, const _bstr_t& xpath, const _variant_t& value)
{
    IXMLDOMNodePtr node;
    GetNode(xpath, node);
    IXMLDOMElementPtr element = XMLSupport::AsElement(node);
    if (!element)
        ThrowComError(E_FAIL);
    ThrowIfFailed(element->setAttribute(NonNull(attribute), value), element, IID_IXMLDOMElement);
}

void CXMLDocument::SelectNodes(const _bstr_t& xpath, CXMLNodeList& nodes)
{
    IXMLDOMNodeList* found = nullptr;
    ThrowIfFailed(m_pDocument->selectNodes(NonNull(xpath), &found), m_pDocument, IID_IXMLDOMDocument);
    IXMLDOMNodeListPtr list(found, false);
    // A query that matches nothing is not an error here; only a null list throws.
    if (!list)
        ThrowComError(E_FAIL);
    nodes = CXMLNodeList(list);
}

void CXMLDocument::GetElement(const _bstr_t& xpath, CXMLElement& element)
{
    IXMLDOMNodePtr node;
    GetNode(xpath, node);
    IXMLDOMElementPtr found = XMLSupport::AsElement(node);
    if (!found)
        ThrowComError(E_FAIL);
    element = CXMLElement(found);
}

// The element is created without being attached; the caller must insert it into the tree.
void CXMLDocument::CreateElement(const _bstr_t& name, CXMLElement& element)
{
    IXMLDOMElement* created = nullptr;
    ThrowIfFailed(m_pDocument->createElement(NonNull(name), &created), m_pDocument, IID_IXMLDOMDocument);
    IXMLDOMElementPtr result(created, false);
    if (!result)
        ThrowComError(E_FAIL);
    element = CXMLElement(result);
}

_bstr_t CXMLDocument::GetXML()
{
    BSTR text = nullptr;
    ThrowIfFailed(m_pDocument->get_xml(&text), m_pDocument, IID_IXMLDOMDocument);
    // The false argument takes ownership of the returned BSTR, so it is freed once.
    return _bstr_t(text, false);
}

CXMLSettings::~CXMLSettings() = default;

// Returns false when the file on disk loaded, and true when the package's stream was copied to
// diskPath and loaded from there. With packageOnly the disk file is not tried and is overwritten.
// Throws when the loader is null, the copy fails or the copied file does not parse.
bool CXMLSettings::LoadFrom(const _bstr_t& diskPath, const _bstr_t& streamName, IFileLoader* loader, bool packageOnly)
{
    if (!packageOnly) {
        try {
            Load(diskPath, true);
            return false;
        } catch (const _com_error&) {
            // Not on disk (or not readable there): take the package's copy.
        }
    }
    if (loader == nullptr)
        ThrowComError(E_FAIL);
    IStreamPtr stream = loader->OpenStream(ToWide(streamName));
    // The copy is written to disk before parsing, so the next call without packageOnly finds it
    // there.
    if (!::SaveStreamToFile(stream, ToWide(diskPath).c_str()))
        ThrowComError(E_FAIL);
    Load(diskPath, true);
    return true;
}

void CXMLSettings::GetRoot(CXMLElement& element)
{
    IXMLDOMElement* root = nullptr;
    ThrowIfFailed(m_pDocument->get_documentElement(&root), m_pDocument, IID_IXMLDOMDocument);
    element = CXMLElement(IXMLDOMElementPtr(root, false));
}

// These settings methods forward to the document, so they keep its exceptions and defaults.
_variant_t CXMLSettings::GetValue(const _bstr_t& attribute, const _bstr_t& xpath, const _variant_t& defaultValue)
{
    return CXMLDocument::GetValue(attribute, xpath, defaultValue);
}

void CXMLSettings::GetNode(const _bstr_t& xpath, IXMLDOMNodePtr& node)
{
    CXMLDocument::GetNode(xpath, node);
}

void CXMLSettings::SelectNodes(const _bstr_t& xpath, CXMLNodeList& nodes)
{
    CXMLDocument::SelectNodes(xpath, nodes);
}

void CXMLSettings::GetElement(const _bstr_t& xpath, CXMLElement& element)
{
    CXMLDocument::GetElement(xpath, element);
}

void CXMLWritableSettings::Load(const _bstr_t& source, bool isFile)
{
    CXMLDocument::Load(source, isFile);
    // The path is recorded only for file loads; after a text load, Save writes to whichever path
    // was held before.
    if (isFile)
        m_strPath = source;
}

CXMLWritableSettings::~CXMLWritableSettings() = default;

void CXMLWritableSettings::SaveAs(const _bstr_t& path)
{
    // The path is set before saving, so a failed save still leaves later calls to Save pointed at
    // the new path.
    m_strPath = path;
    Save();
}

void CXMLWritableSettings::SaveStream(IStream* stream)
{
    CXMLDocument::SaveStream(stream);
}

_bstr_t CXMLWritableSettings::GetXML()
{
    return CXMLDocument::GetXML();
}

_variant_t CXMLWritableSettings::GetValue(const _bstr_t& attribute, const _bstr_t& xpath,
                                          const _variant_t& defaultValue)
{
    return CXMLDocument::GetValue(attribute, xpath, defaultValue);
}

void CXMLWritableSettings::GetNode(const _bstr_t& xpath, IXMLDOMNodePtr& node)
{
    CXMLDocument::GetNode(xpath, node);
}

void CXMLWritableSettings::SelectNodes(const _bstr_t& xpath, CXMLNodeList& nodes)
{
    CXMLDocument::SelectNodes(xpath, nodes);
}

void CXMLWritableSettings::GetElement(const _bstr_t& xpath, CXMLElement& element)
{
    CXMLDocument::GetElement(xpath, element);
}

void CXMLWritableSettings::SetValue(const _bstr_t& attribute, const _bstr_t& xpath, const _variant_t& value)
{
    CXMLDocument::SetValue(attribute, xpath, value);
}

void CXMLWritableSettings::Save()
{
    CXMLDocument::Save(m_strPath);
}

void CXMLWritableSettings::CreateElement(const _bstr_t& name, CXMLElement& element)
{
    CXMLDocument::CreateElement(name, element);
}

// Parses the text and saves it again into a memory stream; returns null when parsing or saving
// raises _com_error.
IStreamPtr CreateXMLStream(const _bstr_t& text)
{
    try {
        CXMLDocument document;
        document.Load(text, false);
        return CreateXMLStream(document);
    } catch (const _com_error&) {
        return IStreamPtr();
    }
}

IStreamPtr CreateXMLStream(CXMLDocument& document)
{
    try {
        IStreamPtr stream = NewMemoryStream();
        document.SaveStream(stream);
        // The stream is rewound so that its reader starts at the first byte.
        Rewind(stream);
        return stream;
    } catch (const _com_error&) {
        return IStreamPtr();
    }
}

} // namespace Config
} // namespace Common
