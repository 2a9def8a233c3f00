// Tests of setup's own DOM against the platform's DOM 3.0: every case runs the
// same code over a document of each and their answers must agree.
#include "common/config/DomDocument.h"

#include "common/win32/NewerApi.h"
#include "tests/common/XMLTestSupport.h"
#include "tests/support/FakeStream.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/Scaling.h"
#include "tests/support/XmlEncodings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <psapi.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;
using TestSupport::StreamContent;
using XMLTest::MalformedQueries;
using XMLTest::Narrow;
using XMLTest::Wide;

namespace {

// A named way to make a document. Each comparing test builds the same facts twice, once from
// kPlatform and once from kOwn. The name marks which engine a failed expectation came from.
struct SEngine
{
    const char* name;
    // Returns a document holding one reference, which the caller takes over. NewDocument attaches
    // it without adding a reference, so the document is freed when that pointer goes.
    IXMLDOMDocument* (*create)();
};

// The platform's DOM 3.0 document and the interface id mingw's libuuid lacks.
const CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
// Asked for instead of the plain document interface so that setProperty can be called on the
// result. The IXMLDOMDocument2 pointer is later returned as its IXMLDOMDocument base.
const IID kDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Creates the platform's in-process document. A failed creation is recorded as a test failure and
// gives null rather than stopping the test.
IXMLDOMDocument* CreatePlatformDocument()
{
    IXMLDOMDocument2* document = nullptr;
    // The out pointer starts null, so the check below sees null whenever creation did not fill it
    // in, whatever the HRESULT was.
    const HRESULT hr = CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2,
                                        reinterpret_cast<void**>(&document));
    EXPECT_EQ(S_OK, hr);
    // Returns before setProperty, so a failed creation never leads to a call through a null
    // pointer.
    if (document == nullptr)
        return nullptr;
    // As the XML layer asks for it: the default pattern language differs from XPath.
    EXPECT_EQ(S_OK, document->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath")));
    // The one reference from CoCreateInstance passes to the caller, through the base interface.
    return document;
}

// The platform's side of every comparison.
const SEngine kPlatform = {"platform", CreatePlatformDocument};
// Our side of every comparison. The same helpers run on it, so any difference in the facts is a
// difference between the engines.
const SEngine kOwn = {"own", Common::Config::CreateDomDocument};

// A new document with the settings the XML layer gives the platform's; ours
// needs none of them but must take them all.
IXMLDOMDocumentPtr NewDocument(const SEngine& engine)
{
    // The false attaches the reference that create returned instead of adding one. The document
    // therefore dies with this pointer and with any copies returned from here.
    IXMLDOMDocumentPtr document(engine.create(), false);
    // Checked for each engine so that the failure message names the engine whose factory gave
    // null.
    EXPECT_TRUE(document) << engine.name;
    // Each setting must answer S_OK from both engines, because the XML layer makes these same
    // three calls on every document it opens.
    EXPECT_EQ(S_OK, document->put_resolveExternals(VARIANT_FALSE)) << engine.name;
    EXPECT_EQ(S_OK, document->put_validateOnParse(VARIANT_FALSE)) << engine.name;
    EXPECT_EQ(S_OK, document->put_async(VARIANT_FALSE)) << engine.name;
    return document;
}

// Writes each UTF-16 unit as two bytes in the chosen order. For example, L'A' (0x0041) becomes
// "\x41\x00" little-endian and "\x00\x41" big-endian. A character beyond the BMP is already a
// surrogate pair in a Windows wstring, so it comes out as four bytes.
std::string Utf16(const std::wstring& text, bool bigEndian)
{
    std::string bytes;
    for (wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>((c >> 8) & 0xFF);
        // The byte order decides which half goes first. The second line writes the other half, so
        // each unit always yields exactly two bytes.
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Pads each 16-bit unit with two zero bytes, giving four bytes per unit. For example, '<' becomes
// "\x3C\0\0\0". Its callers pass only "<a/>".
std::string Utf32LittleEndian(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text)
        bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), '\0', '\0'};
    return bytes;
}

// Decodes in two passes. The first pass asks only for the length, and with MB_ERR_INVALID_CHARS it
// gives 0 on invalid UTF-8, which fails the test. The second pass fills the buffer.
std::wstring FromUtf8(const std::string& bytes)
{
    // Empty input returns at once: a zero-length conversion counts as a failure and would
    // otherwise trip the expectation below.
    if (bytes.empty())
        return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    EXPECT_GT(length, 0) << "not UTF-8: " << bytes;
    // A failed length query gives 0 here, not a negative size, so the test goes on with an empty
    // string after recording the failure.
    std::wstring text(length > 0 ? length : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
    return text;
}

// Attaches a BSTR returned through an out parameter (false: no copy), so it is freed once
// converted. A null BSTR reads as empty text.
std::wstring Taken(BSTR text)
{
    return Wide(_bstr_t(text, false));
}

// Failures alike whatever their code: the XML layer tells only failed from not.
std::wstring Result(HRESULT hr)
{
    if (FAILED(hr))
        return L"failed";
    if (hr == S_OK)
        return L"S_OK";
    if (hr == S_FALSE)
        return L"S_FALSE";
    return L"success " + std::to_wstring(static_cast<unsigned long>(hr));
}

// Shows the variant's type number and, for a string, its text. VT_NULL gives "vt 1" and the string
// x gives "vt 8 \"x\"", as the getAttribute expectations read.
std::wstring Value(const VARIANT& value)
{
    std::wstring text = L"vt " + std::to_wstring(V_VT(&value));
    if (V_VT(&value) == VT_BSTR)
        text += L" \"" + Wide(_bstr_t(V_BSTR(&value))) + L"\"";
    return text;
}

// Joins the call's result with the text, so a failing get_xml shows as "failed " and an empty
// document as "S_OK ", followed by nothing.
std::wstring XmlOf(IXMLDOMNode* node)
{
    BSTR xml = nullptr;
    const HRESULT hr = node->get_xml(&xml);
    return Result(hr) + L" " + Taken(xml);
}

// Seeks to the start before handing the stream out, so a load reads every byte whatever position
// writing left it at.
IStreamPtr MemoryStream(const std::string& bytes)
{
    IStreamPtr stream = TestSupport::WrittenStream(bytes);
    LARGE_INTEGER start = {};
    EXPECT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_SET, nullptr));
    return stream;
}

// What save() writes to a fresh stream.
HRESULT Save(IXMLDOMDocument* document, std::string& bytes)
{
    // An empty stream, so what is read back afterwards is only what save() wrote.
    IStreamPtr stream = MemoryStream(std::string());
    // save() takes its target as a VARIANT holding the stream's IUnknown.
    const HRESULT hr = document->save(_variant_t(static_cast<IUnknown*>(stream)));
    LARGE_INTEGER start = {};
    // Rewound before the content is read back. The seek's result is not checked here, because
    // save's own result is what is returned.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    const TestSupport::Bytes content = StreamContent(stream);
    // The bytes are filled in even when save fails, so a failure still shows whatever was written.
    bytes.assign(content.begin(), content.end());
    // The caller gets save's own HRESULT, not the result of the seek or the read.
    return hr;
}

// The result of save() and the bytes it wrote.
std::string SavedBytes(IXMLDOMDocument* document)
{
    // The result and the bytes joined with a space. For example, a saved document that is just
    // "<a/>" plus a line end reads "S_OK <a/>" followed by the line-end byte.
    std::string bytes;
    const HRESULT hr = Save(document, bytes);
    // Result gives wide text and the bytes are narrow, so the result is narrowed before the two
    // are joined.
    return Narrow(Result(hr).c_str()) + " " + bytes;
}

// Bytes as readable text: printable ASCII kept, everything else escaped.
std::wstring Escaped(const std::string& bytes)
{
    // Each escaped byte takes its high nibble and its low nibble from this table. Byte 0x0A gives
    // index 0 and index 10, so it becomes "\x0A".
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (unsigned char c : bytes) {
        // The backslash itself is escaped (as \x5C), so a literal backslash can never be mistaken
        // for the start of an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\')
            text += static_cast<wchar_t>(c);
        else
            text += std::wstring(L"\\x") + digits[c >> 4] + digits[c & 0xF];
    }
    return text;
}

// A document of ours loaded from the bytes as a stream; null, and a failure,
// when they do not load.
IXMLDOMDocumentPtr OwnLoaded(const std::string& bytes)
{
    // The own engine's load answers S_FALSE for bytes that do not parse (see
    // OwnEngineReportsStreamsThatDoNotParseAsNotLoaded). Such bytes therefore fail both
    // expectations here, and the escaped bytes name the case.
    IXMLDOMDocumentPtr document = NewDocument(kOwn);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->load(_variant_t(static_cast<IUnknown*>(MemoryStream(bytes))), &loaded));
    EXPECT_EQ(VARIANT_TRUE, loaded) << Narrow(Escaped(bytes).c_str());
    // Callers test the result with "if (again)" and skip their remaining checks when the bytes did
    // not load, so one failure does not bring a cascade of others.
    return loaded == VARIANT_TRUE ? document : IXMLDOMDocumentPtr();
}

// The getter's out reference is taken over without another AddRef. No child (S_FALSE and null)
// gives an empty pointer, which ends the loops that walk children.
IXMLDOMNodePtr FirstChild(IXMLDOMNode* node)
{
    IXMLDOMNode* child = nullptr;
    node->get_firstChild(&child);
    return IXMLDOMNodePtr(child, false);
}

// Same shape as FirstChild: an empty pointer after the last sibling ends the walking loops.
IXMLDOMNodePtr NextSibling(IXMLDOMNode* node)
{
    IXMLDOMNode* next = nullptr;
    node->get_nextSibling(&next);
    return IXMLDOMNodePtr(next, false);
}

// An empty pointer at the document, and, as the index helper relies on, wherever the parent chain
// stops.
IXMLDOMNodePtr ParentNode(IXMLDOMNode* node)
{
    IXMLDOMNode* parent = nullptr;
    node->get_parentNode(&parent);
    return IXMLDOMNodePtr(parent, false);
}

// NODE_INVALID is left in place when the getter fails, so a failure never looks like a real node
// type.
DOMNodeType TypeOf(IXMLDOMNode* node)
{
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    return type;
}

// The element reached by element children only (the declaration and white space
// do not count), the document itself for no steps.
IXMLDOMNodePtr ElementAt(IXMLDOMDocument* document, const std::vector<int>& steps)
{
    // Queries the document for its node interface, so each step can use the same child walk.
    IXMLDOMNodePtr node(document);
    for (int step : steps) {
        IXMLDOMNodePtr child = FirstChild(node);
        // seen starts at -1 and grows only on elements, so the first element matches step 0.
        // Comments, text, PIs and the declaration between elements are passed over.
        for (int seen = -1; child; child = NextSibling(child)) {
            if (TypeOf(child) == NODE_ELEMENT && ++seen == step)
                break;
        }
        // Running off the end records which step had no such element. The node then becomes null
        // for the steps after it.
        EXPECT_TRUE(child != nullptr) << "no element child " << step;
        node = child;
    }
    return node;
}

// No document element (S_FALSE) gives an empty pointer, which the tests check with EXPECT_FALSE
// and "root ? ... : (none)".
IXMLDOMElementPtr Root(IXMLDOMDocument* document)
{
    IXMLDOMElement* root = nullptr;
    document->get_documentElement(&root);
    return IXMLDOMElementPtr(root, false);
}

// Nodes named by their name and their place in document order. The platform's
// nodes have no identity of their own (a new object each time one is reached),
// so a node is found by its path of sibling indices from the document.
class CNodeIndex
{
public:
    // Numbers every node once at construction. Nodes added later have no number, so Ref reports
    // them as "unknown".
    explicit CNodeIndex(IXMLDOMDocument* document)
    {
        std::vector<int> path;
        Number(document, path);
    }

    // Builds the node's path upward: at each level it counts the node's previous siblings to get
    // its index, then moves to the parent. The path is then looked up among the numbers the
    // document got at construction.
    std::wstring Ref(IXMLDOMNode* node) const
    {
        if (node == nullptr)
            return L"(null)";
        std::vector<int> path;
        IXMLDOMNodePtr current(node);
        // The loop ends where the parent is null. That leaves current at the document for an
        // attached node, and at the top of a detached tree otherwise. Attribute nodes, whose DOM
        // parent is null, stop at once.
        for (IXMLDOMNodePtr parent = ParentNode(current); parent; parent = ParentNode(current)) {
            int index = 0;
            IXMLDOMNode* raw = nullptr;
            // Each step attaches the previous sibling, which releases the one before it. raw is
            // reset each round, so a getter that sets nothing ends the loop instead of repeating.
            for (IXMLDOMNodePtr sibling = current; sibling->get_previousSibling(&raw) == S_OK && raw != nullptr;
                 raw = nullptr) {
                sibling.Attach(raw);
                ++index;
            }
            // Inserted at the front because the walk goes from the node up to the document, while
            // paths are stored from the document down.
            path.insert(path.begin(), index);
            current = parent;
        }
        const auto found = m_numbers.find(path);
        // "detached" when the chain does not end in a document, for example a created element not
        // yet appended or a removed node. "unknown" for an attached node added after numbering.
        const std::wstring place = TypeOf(current) != NODE_DOCUMENT ? L"detached"
                                   : found != m_numbers.end()       ? std::to_wstring(found->second)
                                                                    : L"unknown";
        // For example, the second element of a document that opens with a declaration shows as its
        // name followed by "@2".
        return XMLTest::NodeName(node) + L"@" + place;
    }

    // One number per node, the document included, so for "<a/>" it is 2.
    int Count() const { return static_cast<int>(m_numbers.size()); }

private:
    // Pre-order numbering: each node takes the next number before its children do, so the numbers
    // follow document order. The path grows by the child's index during the recursion and shrinks
    // back after it.
    void Number(IXMLDOMNode* node, std::vector<int>& path)
    {
        // The size before insertion, so the document gets 0 under the empty path. A document of a
        // declaration followed by "<a><b/></a>" numbers the declaration 1 at {0}, a 2 at {1} and b
        // 3 at {1, 0}.
        const int number = static_cast<int>(m_numbers.size());
        m_numbers[path] = number;
        int index = 0;
        for (IXMLDOMNodePtr child = FirstChild(node); child; child = NextSibling(child)) {
            path.push_back(index++);
            Number(child, path);
            path.pop_back();
        }
    }

    // Path of sibling indices from the document to a node, mapped to that node's number. The
    // document's own path is the empty vector.
    std::map<std::vector<int>, int> m_numbers;
};

// Named observations of one engine; two engines agree when every name has the
// same value in both.
typedef std::map<std::string, std::wstring> Facts;

// A fact only one side recorded reads "(absent)" on the other side, so it shows as a mismatch
// instead of being passed over.
std::wstring Find(const Facts& facts, const std::string& name)
{
    const auto found = facts.find(name);
    return found != facts.end() ? found->second : L"(absent)";
}

// Ours must give what the platform gives, but for the corrections: facts the
// platform gets wrong, with what ours must give instead.
void ExpectSameFacts(const Facts& platform, const Facts& own, const Facts& corrections = Facts())
{
    // A copy, so the corrections change the expectation and leave the platform's recorded facts as
    // they were.
    Facts expected = platform;
    for (const auto& fact : corrections)
        expected[fact.first] = fact.second;
    // Names come from both sides. A fact only ours records is therefore compared with "(absent)"
    // and fails, just as a fact only the platform records does.
    std::set<std::string> names;
    for (const auto& fact : expected)
        names.insert(fact.first);
    for (const auto& fact : own)
        names.insert(fact.first);
    for (const std::string& name : names) {
        // The message says whether the expected value came from the platform or from a correction,
        // so a wrong correction is told apart from a real difference.
        EXPECT_EQ(Find(expected, name), Find(own, name))
            << name
            << (corrections.count(name) ? " (expected: corrected, actual: own)" : " (expected: platform, actual: own)");
    }
}

// One document case. The corrections are keyed by the fact names Loaded and LoadBytes record
// ("root", "xml", "saved" and so on).
struct SDocument
{
    const char* name;
    // Raw bytes. kDocuments holds UTF-8 or ASCII, which LoadingText decodes. kEncodedDocuments
    // holds any encoding and is only loaded from a stream.
    std::string bytes;
    // Empty for most cases, and then ours must match the platform on every fact.
    Facts corrections;
};

// Documents in UTF-8 (or ASCII): loaded from a stream and, decoded, as text.
const SDocument kDocuments[] = {
    {"declaration in double quotes", "<?xml version=\"1.0\"?><a/>"},
    {"declaration in single quotes", "<?xml version='1.0' encoding='utf-8'?>\n<a>x</a>"},
    {"declaration with spaces", "<?xml   version = \"1.0\"   encoding = \"UTF-8\"   ?><a/>"},
    {"standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a>x</a>\r\n"},
    {"standalone no", "<?xml version='1.0' standalone='no'?><a/>"},
    {"comments and PIs around the root",
     "<?xml version=\"1.0\"?>\n<!-- before -->\n<?style href=\"a.css\"?>\n<root/>\n<!-- after -->\n<?tail?>\n"},
    {"comment and PI inside", "<a><!-- c --><?pi some data ?><!----></a>"},
    {"nesting past sixty levels", []() {
         // Opens e0 to e63 and closes them in reverse, giving 64 levels. That is more than the
         // sixty tab stops that the deep-document test says indentation stops at.
         std::string text;
         for (int i = 0; i < 64; ++i)
             text += "<e" + std::to_string(i) + ">";
         for (int i = 63; i >= 0; --i)
             text += "</e" + std::to_string(i) + ">";
         return text;
     }()},
    {"CDATA", "<a><![CDATA[<b>&amp; ]] > x]]></a>"},
    {"empty CDATA", "<a>x<![CDATA[]]>y</a>"},
    // The platform makes one node of sections that follow each other; the
    // document has three.
    {"adjacent CDATA sections",
     "<a><![CDATA[one]]><![CDATA[]]><![CDATA[two]]></a>",
     {{"root", L"S_OK <a><![CDATA[one]]><![CDATA[]]><![CDATA[two]]></a>"},
      {"xml", L"S_OK <a><![CDATA[one]]><![CDATA[]]><![CDATA[two]]></a>\r\n"},
      {"saved", L"S_OK <a><![CDATA[one]]><![CDATA[]]><![CDATA[two]]></a>\\x0A"}}},
    {"CDATA with line ends", "<a><![CDATA[one\r\ntwo\rthree]]></a>"},
    {"character references", "<a t=\"&#65;&#x42;\">&#65;&#x42;&#x20AC;&#8364;&#x10000;&#xe9;</a>"},
    {"predefined entities", "<a t=\"&lt;&gt;&amp;&quot;&apos;\">&lt;&gt;&amp;&quot;&apos;</a>"},
    {"quotes and markup in values", "<a d='say \"hi\"' s=\"it's\" g=\"a>b\">x > y ]] z \"'</a>"},
    {"attribute white space", "<a t=\"x\ty\nz\r\nw\rv\" lead=\"  both  \"/>"},
    {"attribute character references", "<a u=\"&#10;&#9;&#13;\" v=\"a&#10;b&#13;&#10;c\"/>"},
    {"text line ends", "<a>one\r\ntwo\rthree\nfour\r</a>"},
    {"white space between elements", "<a>\n  <b/>\n  <c>  </c>\n\t<d> x </d>\r\n</a>"},
    {"white space in mixed content", "<a>x <b>y</b> <c/> z <d/>\n</a>"},
    {"xml:space preserve", "<a xml:space=\"preserve\">\n  <b/>\n  <c>  </c>\n</a>"},
    {"xml:space preserve below", "<a>  <b xml:space=\"preserve\">  <c/>  </b>  <d>  </d>  </a>"},
    {"xml:space preserve without text", "<a xml:space=\"preserve\"><b><c/></b><d/></a>"},
    {"xml:space default inside preserve", "<a xml:space='preserve'> <b xml:space='default'> <c/> </b> </a>"},
    {"empty elements", "<a><b></b><c/><d x=\"1\"></d></a>"},
    {"empty attribute", "<a x=\"\" y=''/>"},
    {"spaces in tags", "<a  x = \"1\"\n y='2' ></a >"},
    {"prefixes declared", "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:b p:x=\"1\"/><c/></p:a>"},
    {"one local name in three namespaces",
     "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:y\" p:b=\"1\" q:b=\"2\" b=\"3\"><c xmlns:p=\"urn:z\" p:b=\"4\" q:b=\"5\"/></a>"},
    {"deep nesting", "<a><b><c><d><e><f><g>deep</g></f></e></d></c></b></a>"},
    // The platform writes an element's non-ASCII attribute text as character
    // references when the document names no encoding, though the document's xml
    // has the characters: an element's xml is text, so ours writes them too.
    {"non-ASCII names and text",
     "<\xC3\x84rger gr\xC3\xB6\xC3\x9F"
     "e=\"\xC3\xBC\">\xE6\x97\xA5\xE6\x9C\xAC<\xC3\xB1/></\xC3\x84rger>",
     {{"root", L"S_OK <\u00c4rger gr\u00f6\u00dfe=\"\u00fc\">\u65e5\u672c<\u00f1/></\u00c4rger>"}}},
    {"non-ASCII beyond the BMP",
     "<a t=\"\xF0\x9F\x98\x80\">\xF0\x90\x80\x80</a>",
     {{"root", L"S_OK <a t=\"\U0001F600\">\U00010000</a>"}}},
    {"white space around the root", "\n\n  <a/>  \n\t"},
    {"install script",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Interface>\r\n  <SetupMacroses>\r\n"
     "    <Macro Name=\"ProductName\" Value=\"Demo &amp; Co\"/>\r\n  </SetupMacroses>\r\n"
     "  <Localize><Messages><Message GlobalID=\"x\" Text=\"Line one&#13;&#10;Line two\"/></Messages></Localize>\r\n"
     "</Interface>\r\n"},
    // Malformed.
    {"unclosed tag", "<a><b></a>"},
    {"unclosed root", "<a>"},
    {"unterminated end tag", "<a></a"},
    {"mismatched end tag", "<a></b>"},
    {"two roots", "<a/><b/>"},
    {"text after the root", "<a/>x"},
    {"text before the root", "x<a/>"},
    {"only text", "plain words"},
    {"]]> in text", "<a>x]]>y</a>"},
    {"]]> in an attribute", "<a t=\"]]>\"/>"},
    {"raw control character", "<a>\x01</a>"},
    {"raw control character in an attribute", "<a t=\"\x02\"/>"},
    {"control character reference", "<a>&#1;</a>"},
    {"zero character reference", "<a>&#0;</a>"},
    {"surrogate character reference", "<a>&#xD800;</a>"},
    {"undefined entity", "<a>&foo;</a>"},
    {"bare ampersand", "<a>AT&T</a>"},
    {"< in attribute value", "<a x=\"<\"/>"},
    {"duplicate attribute", "<a x=\"1\" x=\"2\"/>"},
    {"one attribute through two prefixes", "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:b=\"1\" q:b=\"2\"/>"},
    {"one attribute through a prefix declared above",
     "<a xmlns:p=\"urn:x\"><c xmlns:q=\"urn:x\" q:b=\"1\" p:b=\"2\"/></a>"},
    {"CDATA before the root", "<![CDATA[x]]><a/>"},
    {"CDATA after the root", "<a/><![CDATA[x]]>"},
    {"CDATA between a comment and the root", "<?xml version=\"1.0\"?><!-- c --><![CDATA[]]><a/>"},
    {"missing quotes", "<a x=1/>"},
    {"mixed quotes", "<a x=\"1'/>"},
    {"name starting with a digit", "<1a/>"},
    {"empty input", ""},
    {"only white space", " \r\n\t"},
    {"only a declaration", "<?xml version=\"1.0\"?>"},
    {"only a comment", "<!-- nothing -->"},
    {"declaration after white space", "\n<?xml version=\"1.0\"?><a/>"},
    {"declaration after a comment", "<!-- c --><?xml version=\"1.0\"?><a/>"},
    {"declaration inside the root", "<a><?xml version=\"1.0\"?></a>"},
    {"declaration without version", "<?xml encoding=\"utf-8\"?><a/>"},
    {"-- inside a comment", "<a><!-- x -- y --></a>"},
    {"comment ending in -", "<a><!-- x ---></a>"},
    {"unterminated comment", "<a><!-- x</a>"},
    {"unterminated CDATA", "<a><![CDATA[x</a>"},
    {"PI named xml in any case", "<a/><?XmL x?>"},
};

// Documents whose bytes carry the encoding: loaded from a stream only.
const SDocument kEncodedDocuments[] = {
    {"utf-8 declared, non-ASCII", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a t=\"\xC3\xA9\">\xE2\x82\xAC</a>"},
    {"UTF-8 declared, non-ASCII", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"},
    // The platform's character references in an element's xml, as above.
    {"UTF-8 with BOM",
     "\xEF\xBB\xBF<a t=\"\xC3\xA9\">\xE2\x82\xAC</a>",
     {{"root", L"S_OK <a t=\"\u00e9\">\u20ac</a>"}}},
    {"UTF-8 with BOM and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"},
    {"iso-8859-1, ASCII only", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>x</a>"},
    {"UTF-16LE with BOM, no declaration", "\xFF\xFE"s + Utf16(L"<a>\u00e9\U0001F600</a>", false)},
    {"UTF-16BE with BOM, no declaration",
     "\xFE\xFF"s + Utf16(L"<a t=\"\u65e5\"/>", true),
     {{"root", L"S_OK <a t=\"\u65e5\"/>"}}},
    // Malformed.
    {"UTF-16 declared, 8-bit bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"},
    {"invalid UTF-8, no declaration", "<a>\xC3\x28</a>"},
    {"invalid UTF-8, declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xFF</a>"},
    {"invalid UTF-8 in a name", "<a\xE9/>"},
    {"Latin-1 bytes, no declaration", "<a>caf\xE9</a>"},
    {"truncated UTF-8", "<a>\xE2\x82</a>"},
    {"UTF-8 BOM twice", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>"},
    {"UTF-32LE with BOM", "\xFF\xFE\0\0"s + Utf32LittleEndian(L"<a/>")},
    {"NUL byte in UTF-8", "<a>x\0y</a>"s},
};

// What a document shows of itself after a load: whether it loaded, its XML,
// what it saves and the XML of its root.
Facts Loaded(IXMLDOMDocument* document, VARIANT_BOOL loaded)
{
    // Records the same four facts after any load, whether from bytes or from text, so the stream
    // and text tests compare like with like.
    Facts facts;
    // A VARIANT_BOOL, so a load shows as "-1" (VARIANT_TRUE) and a failure as "0".
    facts["loaded"] = std::to_wstring(loaded);
    facts["xml"] = XmlOf(document);
    // Escaped, so that byte-order marks, line ends and non-ASCII bytes in what save wrote stay
    // readable in a failure message.
    facts["saved"] = Escaped(SavedBytes(document));
    IXMLDOMElementPtr root = Root(document);
    // "(none)" when there is no document element, as after a failed load.
    facts["root"] = root ? XmlOf(root) : L"(none)";
    return facts;
}

// Loads the bytes through a rewound memory stream and records the common facts plus the load's
// result.
Facts LoadBytes(const SEngine& engine, const std::string& bytes)
{
    IXMLDOMDocumentPtr document = NewDocument(engine);
    IStreamPtr stream = MemoryStream(bytes);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // load() takes the stream as a VARIANT holding its IUnknown.
    const HRESULT hr = document->load(_variant_t(static_cast<IUnknown*>(stream)), &loaded);
    Facts facts = Loaded(document, loaded);
    // The platform fails the call when the stream does not parse: see
    // OwnEngineReportsStreamsThatDoNotParseAsNotLoaded.
    facts["load result"] = loaded == VARIANT_TRUE ? Result(hr) : L"(not loaded)";
    return facts;
}

// loadXML takes UTF-16 text, so the callers pass bytes already decoded (LoadingText uses
// FromUtf8).
Facts LoadText(const SEngine& engine, const std::wstring& text)
{
    IXMLDOMDocumentPtr document = NewDocument(engine);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = document->loadXML(_bstr_t(text.c_str()), &loaded);
    Facts facts = Loaded(document, loaded);
    // Recorded for every load, since both engines answer loadXML on unparsable text in the same
    // way.
    facts["load result"] = Result(hr);
    return facts;
}

// Every test here runs with this member constructed before its body and destroyed after it.
class DomDocumentTest : public ::testing::Test
{
protected:
    // Declared as the only member, so it outlives every document pointer that a test body makes.
    TestSupport::CComScope m_com;
};

// Compares fresh documents, before any setting or load, on their reference count, their settings,
// their empty xml and their null root, child and parent.
TEST_F(DomDocumentTest, NewDocumentsAreEmptyAndTakeThePlatformSettings)
{
    // Uses create directly rather than NewDocument, so the settings' results are recorded as facts
    // instead of being expected.
    auto describe = [](const SEngine& engine) {
        IXMLDOMDocumentPtr document(engine.create(), false);
        Facts facts;
        // One reference, the caller's.
        const ULONG added = document->AddRef();
        // With the caller's one reference, AddRef answers 2 and Release answers 1, which gives the
        // fact "2 1".
        const ULONG released = document->Release();
        facts["references"] = std::to_wstring(added) + L" " + std::to_wstring(released);
        facts["resolveExternals"] = Result(document->put_resolveExternals(VARIANT_FALSE));
        facts["validateOnParse"] = Result(document->put_validateOnParse(VARIANT_FALSE));
        facts["async"] = Result(document->put_async(VARIANT_FALSE));
        facts["xml"] = XmlOf(document);
        facts["type"] = std::to_wstring(TypeOf(document));
        facts["name"] = XMLTest::NodeName(document);
        IXMLDOMElement* root = nullptr;
        const HRESULT rooted = document->get_documentElement(&root);
        // An empty document's root is S_FALSE and null on both engines, which the XML layer reads
        // as "no root".
        facts["documentElement"] = Result(rooted) + (root ? L" set" : L" null");
        // Released at scope end whether or not a root was returned.
        IXMLDOMElementPtr release(root, false);
        facts["firstChild"] = FirstChild(document) ? L"set" : L"null";
        IXMLDOMNode* parent = nullptr;
        const HRESULT parented = document->get_parentNode(&parent);
        facts["parentNode"] = Result(parented) + (parent ? L" set" : L" null");
        // Takes over whatever parent reference the getter handed out, so nothing leaks if one is
        // returned.
        IXMLDOMNodePtr releaseParent(parent, false);
        return facts;
    };
    ExpectSameFacts(describe(kPlatform), describe(kOwn));
}

TEST_F(DomDocumentTest, LoadingBytesFromAStream)
{
    // Both tables load as bytes. Only kDocuments also loads as text, since the encoded cases are
    // not UTF-8 and do not decode to text.
    std::vector<const SDocument*> cases;
    for (const SDocument& item : kDocuments)
        cases.push_back(&item);
    for (const SDocument& item : kEncodedDocuments)
        cases.push_back(&item);
    for (const SDocument* item : cases) {
        SCOPED_TRACE(item->name);
        // Each case compares a fresh document of each engine, with that case's corrections applied
        // to the platform's facts.
        ExpectSameFacts(LoadBytes(kPlatform, item->bytes), LoadBytes(kOwn, item->bytes), item->corrections);
    }
}

TEST_F(DomDocumentTest, LoadingText)
{
    // Every kDocuments case, malformed ones included, since all of them are valid UTF-8 even when
    // they are not well-formed XML.
    for (const SDocument& item : kDocuments) {
        SCOPED_TRACE(item.name);
        // The same characters as the bytes, so the stream and text paths must reach the same tree.
        const std::wstring text = FromUtf8(item.bytes);
        ExpectSameFacts(LoadText(kPlatform, text), LoadText(kOwn, text), item.corrections);
    }
}

// Text that declares UTF-8 or opens with a byte order mark is taken as it
// stands (text that declares other encodings: OwnEngineWhereThePlatformIsWrong).
TEST_F(DomDocumentTest, LoadingTextThatDeclaresAnEncoding)
{
    // Declared UTF-8, lower and upper case, and a leading byte-order mark character, each of which
    // both engines take as it stands.
    const wchar_t* const texts[] = {
        L"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\u00e9\u65e5</a>",
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
        L"\ufeff<a>x</a>",
    };
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(Narrow(text));
        // No corrections: here ours must match the platform on every fact.
        ExpectSameFacts(LoadText(kPlatform, text), LoadText(kOwn, text));
    }
}

// Documents the platform's DOM gets wrong; ours must give what they say.
TEST_F(DomDocumentTest, OwnEngineWhereThePlatformIsWrong)
{
    // One document and exactly what ours must give for it, including the bytes save() writes.
    struct SCase
    {
        const char* name;
        std::string bytes;   // loaded from a stream, or
        const wchar_t* text; // when set, loaded as text
        std::wstring xml;    // of the document
        std::string saved;   // save()'s bytes
    };
    // The platform writes UTF-8 whatever the declaration names, so its files
    // read back wrong (the 8-bit code pages) or not at all (UTF-16).
    const SCase cases[] = {
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\xE9\">\x80\xE9</a>", nullptr,
         L"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a t=\"\u00e9\">\u20ac\u00e9</a>\r\n",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a t=\"\xE9\">\x80\xE9</a>\n"},
        {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a t=\"\xFF\">caf\xE9</a>", nullptr,
         L"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<a t=\"\u00ff\">caf\u00e9</a>\r\n",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<a t=\"\xFF\">caf\xE9</a>\n"},
        {"ISO-8859-1 in capitals", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", nullptr,
         L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>\u00e9</a>\r\n",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n"},
        {"UTF-16LE",
         "\xFF\xFE"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a t=\"\u00e9\">\u20ac</a>", false), nullptr,
         L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a t=\"\u00e9\">\u20ac</a>\r\n",
         "\xFF\xFE"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a t=\"\u00e9\">\u20ac</a>\n", false)},
        // Written back as the DOM writes UTF-16: little-endian.
        {"UTF-16BE", "\xFE\xFF"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00e9</a>", true), nullptr,
         L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a>\u00e9</a>\r\n",
         "\xFF\xFE"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\u00e9</a>\n", false)},
        // Text is taken as it stands; the name it declares is kept for saving.
        {"UTF-16 declared in text", "", L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00e9</a>",
         L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a>\u00e9</a>\r\n",
         "\xFF\xFE"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\u00e9</a>\n", false)},
        {"windows-1252 declared in text", "", L"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00e9\u20ac</a>",
         L"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>\u00e9\u20ac</a>\r\n",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a>\xE9\x80</a>\n"},
    };
    // Each case loads into a fresh own document, then checks the document's xml and the saved
    // bytes, and then reloads those bytes.
    for (const SCase& item : cases) {
        SCOPED_TRACE(item.name);
        IXMLDOMDocumentPtr document = NewDocument(kOwn);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // A case with text set loads through loadXML. The others load their bytes from a stream.
        const HRESULT hr = item.text != nullptr
                               ? document->loadXML(_bstr_t(item.text), &loaded)
                               : document->load(_variant_t(static_cast<IUnknown*>(MemoryStream(item.bytes))), &loaded);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(VARIANT_TRUE, loaded);
        // The xml ends its lines with "\r\n", while save() writes "\n", as the expected strings in
        // the case table show.
        EXPECT_EQ(L"S_OK " + item.xml, XmlOf(document));
        std::string saved;
        EXPECT_EQ(S_OK, Save(document, saved));
        // Compared as escaped text, so a mismatch prints each differing byte readably.
        EXPECT_EQ(Escaped(item.saved), Escaped(saved));

        // Reloading the saved bytes proves they are in the encoding they declare. A failed reload
        // has already been recorded by OwnLoaded, and the xml check is skipped.
        IXMLDOMDocumentPtr again = OwnLoaded(saved);
        if (again)
            EXPECT_EQ(L"S_OK " + item.xml, XmlOf(again));
    }
}

// A stream that does not parse is not loaded: S_FALSE, as the DOM's load() is
// documented to give and as loadXML gives. The platform fails the call (E_FAIL)
// from a stream, and takes UTF-16 with a stray last byte, dropping the byte.
TEST_F(DomDocumentTest, OwnEngineReportsStreamsThatDoNotParseAsNotLoaded)
{
    // Each case must leave the document unloaded. One case has the UTF-16LE mark and "<a/>" (8
    // bytes) plus a stray zero byte: 11 bytes in all, an odd count that UTF-16 cannot hold.
    const std::string documents[] = {
        "",
        "<a>",
        "<a/><b/>",
        "<a>&foo;</a>",
        "<a>\xC3\x28</a>",
        "<?xml version=\"1.0\"?>",
        "\xFF\xFE"s + Utf16(L"<a/>", false) + "\x00"s,
        "\xFF\xFE\0\0"s + Utf32LittleEndian(L"<a/>"),
    };
    for (const std::string& bytes : documents) {
        SCOPED_TRACE(Narrow(Escaped(bytes).c_str()));
        IXMLDOMDocumentPtr document = NewDocument(kOwn);
        // Starts as true, so the test sees the engine write false rather than an untouched value.
        VARIANT_BOOL loaded = VARIANT_TRUE;
        EXPECT_EQ(S_FALSE, document->load(_variant_t(static_cast<IUnknown*>(MemoryStream(bytes))), &loaded));
        EXPECT_EQ(VARIANT_FALSE, loaded);
        // After a refused load the document is empty: its xml is "S_OK " with nothing after it.
        EXPECT_EQ(L"S_OK ", XmlOf(document));
        EXPECT_FALSE(Root(document));
    }
}

// A byte sequence the declared code page does not map is an error, never
// another character: a lead byte of a two-byte code page would take the '<'
// after it along, and us-ascii reads a byte above 0x7F as a letter.
TEST_F(DomDocumentTest, OwnEngineRefusesBytesTheirCodePageDoesNotMap)
{
    // A two-byte code page, in which a lead byte followed by '<' is not a valid pair.
    const std::string shiftJis = "<?xml version=\"1.0\" encoding=\"shift_jis\"?>";
    // Only bytes up to 0x7F belong to this code page, so any higher byte must be refused.
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"us-ascii\"?>";
    // In each case an unmapped byte stands in text, in an attribute value or after the root.
    const std::string refused[] = {
        shiftJis + "<a>\x82<b/></a>",
        shiftJis + "<a t=\"\x82\"/>",
        shiftJis + "<a/>\x82",
        ascii + "<a>\xE4</a>",
        ascii + "<a t=\"\xFF\"/>",
    };
    // None of these loads, from a fresh document each time, and none leaves a document element
    // behind.
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(Narrow(Escaped(bytes).c_str()));
        IXMLDOMDocumentPtr document = NewDocument(kOwn);
        VARIANT_BOOL loaded = VARIANT_TRUE;
        EXPECT_EQ(S_FALSE, document->load(_variant_t(static_cast<IUnknown*>(MemoryStream(bytes))), &loaded));
        EXPECT_EQ(VARIANT_FALSE, loaded);
        EXPECT_FALSE(Root(document));
    }
    // Bytes these code pages do map, together with the root's xml each must give, so refusing
    // unmapped bytes does not also refuse valid ones.
    const struct
    {
        std::string bytes;
        const wchar_t* root;
    } read[] = {
        {shiftJis + "<a t=\"\x93\xFA\">\x96\x7B\x82\xA0</a>", L"<a t=\"\u65e5\">\u672c\u3042</a>"},
        {ascii + "<a t=\"&#228;\">d</a>", L"<a t=\"\u00e4\">d</a>"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80\xE4</a>", L"<a>\u20ac\u00e4</a>"},
    };
    for (const auto& item : read) {
        SCOPED_TRACE(Narrow(Escaped(item.bytes).c_str()));
        IXMLDOMDocumentPtr document = OwnLoaded(item.bytes);
        // OwnLoaded has already recorded a failed load. The root's xml is checked only when the
        // bytes loaded.
        if (document)
            EXPECT_EQ(L"S_OK " + std::wstring(item.root), XmlOf(Root(document)));
    }
}

// The document's xml without its declaration, and the declaration's encoding
// ("(none)" without one).
std::pair<std::wstring, std::wstring> SplitDeclaration(const std::wstring& xml)
{
    const std::wstring start = L"S_OK <?xml ";
    // Text that does not open with a declaration comes back whole, with "(none)" as its encoding.
    if (xml.compare(0, start.size(), start) != 0)
        return {xml, L"(none)"};
    // Relies on the engine's xml ending the declaration with a line break, as every expected xml
    // in this file shows.
    const size_t end = xml.find(L"?>\r\n");
    const std::wstring declaration = xml.substr(0, end);
    const size_t name = declaration.find(L"encoding=\"");
    const std::wstring encoding =
        name == std::wstring::npos ? L"(none)" : declaration.substr(name + 10, declaration.find(L'"', name + 10) - name - 10);
    // 4 skips the "?>\r\n" that closes the declaration.
    return {L"S_OK " + xml.substr(end + 4), encoding};
}

// What ours saves reads back as the same document, whatever encoding the
// declaration names and wherever a character its code page lacks stands (the
// document read from text, whose declaration names any encoding, or from bytes
// whose byte-order mark outweighs it): in the named encoding where every
// character has bytes there (a text's or an attribute value's as a reference),
// else in UTF-8 under a declaration that names UTF-8. The platform writes UTF-8
// under the old declaration, or '?' and look-alikes in the named code page.
TEST_F(DomDocumentTest, OwnEngineSavesEveryCharacterInBytesItsDeclarationNames)
{
    // nullptr means no declaration at all. "bogus", "cp1252", "UTF-16LE" and "utf-32" are names
    // the keeps rule treats as outside its four code pages.
    const wchar_t* const declared[] = {nullptr,        L"UTF-8",      L"UTF-16",   L"UTF-16LE", L"windows-1252",
                                       L"iso-8859-1", L"us-ascii",   L"shift_jis", L"bogus",    L"cp1252",
                                       L"utf-32"};
    // Each place puts the character somewhere different, since names, comments, PIs and CDATA
    // cannot hold a character reference while text and attribute values can.
    const struct
    {
        const char* name;
        const wchar_t* text; // the character stands for '#'
        bool referable;      // written as a reference where the code page lacks it
    } places[] = {
        {"element name", L"<r><x#/></r>", false},
        {"attribute name", L"<r x#=\"1\"/>", false},
        {"attribute value", L"<r x=\"#\"/>", true},
        {"text", L"<r>#</r>", true},
        {"comment", L"<r><!--#--></r>", false},
        {"processing instruction", L"<r><?pi #?></r>", false},
        {"CDATA section", L"<r><![CDATA[#]]></r>", false},
        {"comment beside the document element", L"<!--#--><r/>", false},
    };
    // The first is in windows-1252 and iso-8859-1; the second in no code page
    // read here (shift_jis lacks the e with its accent).
    const wchar_t* const characters[] = {L"\u00e9", L"\u00e9\uff22\U0001F600"};
    // Predicts the encoding the saved declaration names. UTF-8, UTF-16 and no declaration are
    // always kept. Names outside the four code pages become UTF-8. Inside them, a referable place
    // keeps the name, and otherwise only é in windows-1252 or iso-8859-1 does. For example,
    // shift_jis with é in a comment gives "UTF-8".
    const auto keeps = [](const std::wstring& encoding, const std::wstring& character, bool referable) {
        if (encoding == L"UTF-8" || encoding == L"UTF-16" || encoding == L"(none)")
            return true;
        if (encoding != L"windows-1252" && encoding != L"iso-8859-1" && encoding != L"us-ascii" &&
            encoding != L"shift_jis")
            return false;
        // Only the first character set is é alone. The second set, with its full-width letter and
        // emoji, fits none of the four code pages outside a referable place.
        return referable || (character == L"\u00e9" && encoding != L"us-ascii" && encoding != L"shift_jis");
    };
    // 11 encodings, 8 places, 2 characters and 3 sources make 528 load, save and reload rounds.
    for (const wchar_t* encoding : declared) {
        for (const auto& place : places) {
            for (const wchar_t* character : characters) {
                std::wstring body = place.text;
                // The '#' in the template is replaced with the character or characters under test.
                body.replace(body.find(L'#'), 1, character);
                // With no encoding the document has no declaration, so its xml splits to "(none)".
                const std::wstring text =
                    (encoding ? L"<?xml version=\"1.0\" encoding=\"" + std::wstring(encoding) + L"\"?>" : L"") + body;
                // As text, and as bytes behind a byte-order mark, which outweighs the declaration.
                for (int source = 0; source < 3; ++source) {
                    // The trace names the text and its source, so one failure among the 528 rounds
                    // can be found.
                    SCOPED_TRACE(Narrow(text.c_str()) + " from " +
                                 (source == 0 ? "text" : source == 1 ? "UTF-8 with BOM" : "UTF-16LE with BOM"));
                    IXMLDOMDocumentPtr document;
                    if (source == 0) {
                        document = NewDocument(kOwn);
                        VARIANT_BOOL loaded = VARIANT_FALSE;
                        document->loadXML(_bstr_t(text.c_str()), &loaded);
                        // ASSERT ends this test at the first text the engine will not load, since
                        // everything after depends on the document.
                        ASSERT_EQ(VARIANT_TRUE, loaded);
                    } else {
                        // The same text behind a UTF-8 or UTF-16LE byte-order mark, which decides
                        // how the bytes are read whatever the declaration says.
                        document = OwnLoaded(source == 1 ? "\xEF\xBB\xBF" + TestSupport::Utf8(text)
                                                         : "\xFF\xFE" + Utf16(text, false));
                        ASSERT_TRUE(document);
                    }
                    std::string saved;
                    EXPECT_EQ(S_OK, Save(document, saved));

                    // Reloads what was saved. A failed reload has already been recorded, and the
                    // comparisons are skipped for it.
                    IXMLDOMDocumentPtr again = OwnLoaded(saved);
                    if (!again)
                        continue;
                    const auto before = SplitDeclaration(XmlOf(document));
                    const auto after = SplitDeclaration(XmlOf(again));
                    // The bodies are compared without their declarations, since the encoding name
                    // may change from before to after.
                    EXPECT_EQ(before.first, after.first) << Narrow(Escaped(saved).c_str());
                    const bool kept = keeps(before.second, character, place.referable);
                    // Prints the saved bytes escaped, so a wrong encoding shows what was written.
                    EXPECT_EQ(kept ? before.second : L"UTF-8", after.second) << Narrow(Escaped(saved).c_str());
                    // The bytes are what the declaration names.
                    if (after.second == L"UTF-16") {
                        // UTF-16 is saved little-endian, behind the FF FE mark.
                        EXPECT_EQ("\xFF\xFE", saved.substr(0, 2));
                    } else if (after.second == L"UTF-8" || after.second == L"(none)") {
                        // Saved UTF-8 has no byte-order mark. It must also decode and re-encode to
                        // the same bytes, which FromUtf8 checks, since it fails on invalid UTF-8.
                        EXPECT_NE("\xEF\xBB\xBF", saved.substr(0, 3));
                        EXPECT_EQ(saved, TestSupport::Utf8(FromUtf8(saved)));
                    }
                }
            }
        }
    }
}

// A package is not to be trusted: however its document is shaped, reading,
// writing and querying it take time in proportion to its size, never more.
TEST_F(DomDocumentTest, OwnEngineTakesHostileShapesInTimeProportionalToTheirSize)
{
    // Sets the size of every shape below. A case that took time quadratic in it would far exceed
    // the five-second bound.
    const int kMany = 60000;
    // 60,000 attributes, n0 to n59999, all with distinct names.
    std::wstring attributes = L"<a";
    for (int i = 0; i < kMany; ++i)
        attributes += L" n" + std::to_wstring(i) + L"=\"v\"";
    std::wstring prefixes = L"<a";
    std::wstring children;
    // 30,000 prefixes all bound in the root, with 30,000 children each using a different prefix.
    // Every child's name is therefore resolved among all of them.
    for (int i = 0; i < kMany / 2; ++i) {
        prefixes += L" xmlns:p" + std::to_wstring(i) + L"=\"urn:x\"";
        children += L"<p" + std::to_wstring(i) + L":b/>";
    }
    std::wstring deep;
    // 180,000 nested d elements around a single x.
    for (int i = 0; i < kMany * 3; ++i)
        deep += L"<d>";
    deep += L"x";
    for (int i = 0; i < kMany * 3; ++i)
        deep += L"</d>";
    // 60,000 pairs of a character reference and &amp;, which is 120,000 references in one
    // attribute value.
    std::wstring references = L"<a t=\"";
    for (int i = 0; i < kMany; ++i)
        references += L"&#x41;&amp;";
    references += L"\"/>";
    const struct
    {
        const char* what;
        std::wstring text;
        bool loads;
    } cases[] = {
        {"many attributes", attributes + L"/>", true},
        {"many attributes, the last one repeated", attributes + L" n7=\"w\"/>", false},
        {"many prefixes in scope", prefixes + L">" + children + L"</a>", true},
        {"deep nesting", deep, true},
        {"deep nesting left open", deep.substr(0, deep.size() / 2), false},
        {"many references", references, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Timed from document creation, so the bound covers the load, xml, save and query
        // together.
        const ULONGLONG start = Common::Win32::TickCount64();
        IXMLDOMDocumentPtr document = NewDocument(kOwn);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        document->loadXML(_bstr_t(c.text.c_str()), &loaded);
        EXPECT_EQ(c.loads ? VARIANT_TRUE : VARIANT_FALSE, loaded);
        // Only loaded documents are written and queried. A refused one must be refused in time as
        // well.
        if (c.loads) {
            BSTR xml = nullptr;
            EXPECT_EQ(S_OK, document->get_xml(&xml));
            const _bstr_t text(xml, false);
            EXPECT_GT(text.length(), 0u);
            EXPECT_FALSE(SavedBytes(document).empty());
            IXMLDOMNodeList* raw = nullptr;
            // A descendant query with an attribute test. Over the many-attributes shape it
            // examines every attribute of the one element.
            EXPECT_EQ(S_OK, document->selectNodes(_bstr_t(L"//*[@n7=\"v\"]"), &raw));
            IXMLDOMNodeListPtr found(raw, false);
        }
        // 5,000 milliseconds per shape, measured on the tick count since start.
        EXPECT_LT(Common::Win32::TickCount64() - start, 5000u);
    }
}

// What ours writes of a document stays within a small multiple of the document,
// however deep it nests: its xml indents each level by up to sixty tabs as the
// platform's does, which for a document of little else than nesting would be
// many times its size (a 16 MB document nested millions deep then no longer
// fits in memory as text). Scaled down: the same ratio at two sizes.
TEST_F(DomDocumentTest, OwnEngineWritesDeepDocumentsInProportionToTheirSize)
{
    // The same bounds hold at both depths, so output that grew faster than the input would break
    // them at the larger one.
    for (const int depth : {50000, 200000}) {
        std::wstring open;
        std::wstring close;
        // The opening and closing tags, built once per depth and shared by the first two shapes.
        for (int i = 0; i < depth; ++i) {
            open += L"<d>";
            close += L"</d>";
        }
        const struct
        {
            const char* what;
            std::wstring text;
        } shapes[] = {
            {"elements only", open + L"<e/>" + close},
            {"a text at the bottom", open + L"x" + close},
            {"a sibling on each level", [&] {
                 // depth / 2 levels each with an s sibling, so the element count stays close to
                 // depth.
                 std::wstring text;
                 for (int i = 0; i < depth / 2; ++i)
                     text += L"<d><s/>";
                 for (int i = 0; i < depth / 2; ++i)
                     text += L"</d>";
                 return text;
             }()},
        };
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(depth) + " deep");
            IXMLDOMDocumentPtr document = NewDocument(kOwn);
            VARIANT_BOOL loaded = VARIANT_FALSE;
            // Loaded from text, then ASSERTed loaded, because the size checks mean nothing for an
            // empty document.
            EXPECT_EQ(S_OK, document->loadXML(_bstr_t(shape.text.c_str()), &loaded));
            ASSERT_EQ(VARIANT_TRUE, loaded);
            BSTR xml = nullptr;
            ASSERT_EQ(S_OK, document->get_xml(&xml));
            const _bstr_t text(xml, false);
            // The xml indents and breaks lines, yet its length stays within three times the
            // input's characters at both depths.
            EXPECT_LE(text.length(), 3 * shape.text.size());
            // save() adds no indentation, as the saved forms in this file show, so 16 bytes over
            // the input leave room only for a line end and little more.
            EXPECT_LE(SavedBytes(document).size(), shape.text.size() + 16);
            // The text reads back as the document.
            IXMLDOMDocumentPtr again = NewDocument(kOwn);
            loaded = VARIANT_FALSE;
            // The indented xml is loaded as text in its own right, so what get_xml writes must
            // parse.
            EXPECT_EQ(S_OK, again->loadXML(text, &loaded));
            EXPECT_EQ(VARIANT_TRUE, loaded);
            // Equal saved bytes show that the reloaded tree is the same as the first.
            EXPECT_EQ(SavedBytes(document), SavedBytes(again));
        }
    }
}

// What ours does not read is refused, from a stream and as text: a name with a
// prefix no declaration binds is an error of the document, as MSXML reports it
// (the platform takes it and drops the prefixes, changing the names), and a
// document type is refused, so no entity of the document's own is expanded.
TEST_F(DomDocumentTest, OwnEngineRefusesUndeclaredPrefixesAndDocumentTypes)
{
    // The first five use a prefix that no declaration in scope binds. The rest carry a document
    // type, in the prolog or after the root.
    const std::string documents[] = {
        "<p:a/>",
        "<p:a><p:b q:x=\"1\"/></p:a>",
        "<a q:x=\"1\"/>",
        "<p:a xmlns:p=\"urn:p\"><q:b/></p:a>",
        "<a><b xmlns:p=\"urn:p\"/><p:c/></a>",

        "<!DOCTYPE a><a/>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>",
        "<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a t CDATA \"default\">]><a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///c:/windows/win.ini\">]><a>&e;</a>",
        "<a/><!DOCTYPE a>",
    };
    for (const std::string& bytes : documents) {
        SCOPED_TRACE(bytes);
        IXMLDOMDocumentPtr fromStream = NewDocument(kOwn);
        VARIANT_BOOL loaded = VARIANT_TRUE;
        // From a stream only the loaded flag and the empty xml are checked. The call's result is
        // checked for text below.
        fromStream->load(_variant_t(static_cast<IUnknown*>(MemoryStream(bytes))), &loaded);
        EXPECT_EQ(VARIANT_FALSE, loaded);
        EXPECT_EQ(L"S_OK ", XmlOf(fromStream));

        IXMLDOMDocumentPtr fromText = NewDocument(kOwn);
        loaded = VARIANT_TRUE;
        // The text path must answer S_FALSE, as the DOM does for text that does not load.
        EXPECT_EQ(S_FALSE, fromText->loadXML(_bstr_t(FromUtf8(bytes).c_str()), &loaded));
        EXPECT_EQ(VARIANT_FALSE, loaded);
        EXPECT_EQ(L"S_OK ", XmlOf(fromText));
    }
}

// Two Localize elements, GlobalID "x" on two Messages and on a nested Component, an empty
// GlobalID, a comment and a text between elements. The steps {0} to {0,5} reach Interface's six
// element children in order.
const wchar_t kScript[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    L"<Interface>"
    L"<SetupMacroses><Macro Name=\"ProductName\" Value=\"Demo\"/><Macro Name=\"Version\" "
    L"Value=\"1.0\"/></SetupMacroses>"
    L"<Localize><Common Caption=\"Hello\"/>"
    L"<Messages><Message GlobalID=\"x\" Text=\"found\"/><Message GlobalID=\"y\" Text=\"other\"/>"
    L"<Message GlobalID=\"x\" Text=\"again\"/><Message GlobalID=\"\"/></Messages></Localize>"
    L"<!-- a comment between --><Images><Image Name=\"logo\"/></Images>"
    L"<Components><Component Name=\"core\"><Components><Component Name=\"nested\" GlobalID=\"x\"/></Components>"
    L"</Component></Components>"
    L"<Name>top</Name>text<Localize><Common Caption=\"Second\"/></Localize>"
    L"</Interface>";

// A nested inside B and B inside B, so that //A/B, //A//B and //B//B each pick a different set of
// the six ids.
const wchar_t kNested[] = L"<A><B id=\"1\"><A><B id=\"2\"/><C><B id=\"3\"/><A/></C></A></B>"
                          L"<A><B id=\"4\"><B id=\"5\"/></B></A><B id=\"6\"/></A>";

// One document for the query tests, with the contexts its queries are run from.
struct SQueryDocument
{
    const char* name;
    const wchar_t* text;
    // Contexts by element-child steps from the document ({} is the document).
    std::vector<std::vector<int>> contexts;
};

// In kScript, {0, 3, 0} is Component "core" and {0, 4} is Name. In kNested, {0, 0, 0} is the A
// inside B with id 1.
const SQueryDocument kQueryDocuments[] = {
    {"install script", kScript, {{}, {0}, {0, 1}, {0, 3, 0}, {0, 4}}},
    {"nested same names", kNested, {{}, {0}, {0, 0, 0}, {0, 0, 0, 1}}},
};

// Paths of the kinds the XML layer writes: absolute, descendant, relative, parent and equality
// tests, in both quote styles.
const wchar_t* const kQueries[] = {
    L"//Interface/Localize/Common",
    L"//Interface/Localize/Messages/Message",
    L"//Components",
    L"//Component",
    L"//Interface/SetupMacroses/*",
    L"//Interface/*",
    L"//*",
    L"//Nothing",
    L".",
    L"./Images",
    L"./*",
    L"./Components/Component",
    L"/*",
    L"/",
    L"/Interface",
    L"/Interface/Name",
    L"/A/B",
    L"//*[@GlobalID=\"x\"]",
    L"//*[@GlobalID='x']",
    L"//*[@GlobalID=\"\"]",
    L"//Message[@GlobalID=\"y\"]",
    L"//Interface/Localize/Messages/Message[@GlobalID=\"x\"]",
    // The XML layer's tests ask for these and expect no element back.
    L"//Interface/text()",
    L"//Message/@GlobalID",
    L"//*[@id=\"3\"]",
    L"Name",
    L"Localize",
    L"Messages/Message",
    L"*",
    L"*/*",
    L"..",
    L"../..",
    L"../*",
    L"./..",
    L"//A/B",
    L"//A//B",
    L"//B//B",
    L"A/B",
    L"//A/*",
    L".//B",
    L"Interface//Common",
};

// The result of a query as a list of node references, or "failed".
std::wstring SelectNodes(const CNodeIndex& index, IXMLDOMNode* context, const _bstr_t& query)
{
    IXMLDOMNodeList* raw = nullptr;
    const HRESULT hr = context->selectNodes(query, &raw);
    IXMLDOMNodeListPtr list(raw, false);
    std::wstring out = Result(hr);
    if (FAILED(hr))
        return out + (list ? L" with a list" : L"");
    if (!list)
        return out + L" (no list)";
    // Starts at -1, so a get_length that sets nothing shows in the fact.
    LONG length = -1;
    const HRESULT counted = list->get_length(&length);
    out += L" " + Result(counted) + L" " + std::to_wstring(length) + L":";
    for (LONG i = 0; i < length; ++i) {
        IXMLDOMNode* item = nullptr;
        list->get_item(i, &item);
        IXMLDOMNodePtr node(item, false);
        out += L" " + index.Ref(node);
    }
    IXMLDOMNode* beyond = nullptr;
    // Index length is one past the last item, so this compares how each list answers an index out
    // of range.
    out += L" / item past the end: " + Result(list->get_item(length, &beyond));
    IXMLDOMNodePtr release(beyond, false);
    return out;
}

// Ref of null gives "(null)", so a failed query reads "failed (null)", the refusal
// QueriesBeyondThePathsFailOrAgree allows.
std::wstring SelectSingleNode(const CNodeIndex& index, IXMLDOMNode* context, const _bstr_t& query)
{
    IXMLDOMNode* raw = nullptr;
    const HRESULT hr = context->selectSingleNode(query, &raw);
    IXMLDOMNodePtr node(raw, false);
    return Result(hr) + L" " + index.Ref(node);
}

// Loads the document fresh for each engine, numbers its nodes and finds the context. Each query
// then adds two facts, one for each call.
Facts Queried(const SEngine& engine, const SQueryDocument& source, const std::vector<int>& context,
              const std::vector<_bstr_t>& queries)
{
    IXMLDOMDocumentPtr document = NewDocument(engine);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->loadXML(_bstr_t(source.text), &loaded)) << engine.name;
    EXPECT_EQ(VARIANT_TRUE, loaded) << engine.name;
    const CNodeIndex index(document);
    const IXMLDOMNodePtr node = ElementAt(document, context);
    Facts facts;
    facts["context"] = index.Ref(node);
    for (const _bstr_t& query : queries) {
        // The query text in quotes is the fact's name. A null query is marked so that it stays
        // apart from an empty one.
        const std::string name = "\"" + Narrow(query) + "\"" + (static_cast<const wchar_t*>(query) ? "" : " (null)");
        facts[name + " selectNodes"] = SelectNodes(index, node, query);
        facts[name + " selectSingleNode"] = SelectSingleNode(index, node, query);
    }
    return facts;
}

// Runs every query, and every malformed query from the XML layer's tests, from every context of
// each document.
TEST_F(DomDocumentTest, Queries)
{
    for (const SQueryDocument& source : kQueryDocuments) {
        for (const std::vector<int>& context : source.contexts) {
            std::string steps;
            for (int step : context)
                steps += "/" + std::to_string(step);
            // The trace shows the context's steps, with "the document" for none.
            SCOPED_TRACE(std::string(source.name) + ", context " + (steps.empty() ? "the document" : steps));
            std::vector<_bstr_t> queries(std::begin(kQueries), std::end(kQueries));
            queries.insert(queries.end(), MalformedQueries().begin(), MalformedQueries().end());
            ExpectSameFacts(Queried(kPlatform, source, context, queries), Queried(kOwn, source, context, queries));
        }
    }
}

// What is not there is S_FALSE and null in both, never an error: the XML layer
// reads it as "use the default".
TEST_F(DomDocumentTest, WhatIsNotThereIsFalseAndNull)
{
    // Each query finds nothing in kScript from the document: "..", the parent of the document, and
    // "Name", since Name is not a child of the document.
    const wchar_t* const queries[] = {L"//Nothing", L"..", L"Name", L"//*[@GlobalID=\"none\"]",
                                      L"/Interface/Images/Nothing"};
    const wchar_t* const attributes[] = {L"missing", L"globalid", L"Name"};
    for (const SEngine* engine : {&kPlatform, &kOwn}) {
        SCOPED_TRACE(engine->name);
        IXMLDOMDocumentPtr document = NewDocument(*engine);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(S_OK, document->loadXML(_bstr_t(kScript), &loaded));
        for (const wchar_t* query : queries) {
            SCOPED_TRACE(Narrow(query));
            // The out pointer starts at a non-null value, so the test sees the engine write null
            // rather than leave it alone.
            IXMLDOMNode* node = reinterpret_cast<IXMLDOMNode*>(1);
            EXPECT_EQ(S_FALSE, document->selectSingleNode(_bstr_t(query), &node));
            EXPECT_EQ(nullptr, node);
            IXMLDOMNodeList* raw = nullptr;
            // The list call still succeeds, with an empty list, where the single-node call gives
            // S_FALSE.
            EXPECT_EQ(S_OK, document->selectNodes(_bstr_t(query), &raw));
            IXMLDOMNodeListPtr list(raw, false);
            LONG length = -1;
            EXPECT_EQ(S_OK, list->get_length(&length));
            EXPECT_EQ(0, length);
        }
        // Interface, Localize, Messages, then the first Message, whose attributes are GlobalID and
        // Text only. "globalid" differs only in case and must not match.
        IXMLDOMElementPtr messages(ElementAt(document, {0, 1, 1, 0}));
        for (const wchar_t* name : attributes) {
            SCOPED_TRACE(Narrow(name));
            // Starts as a string, so the test sees getAttribute replace it with VT_NULL.
            _variant_t value(L"stale");
            EXPECT_EQ(S_FALSE, messages->getAttribute(_bstr_t(name), &value));
            EXPECT_EQ(VT_NULL, V_VT(&value));
        }
        // A document never loaded, whose root must be S_FALSE and null.
        IXMLDOMDocumentPtr empty = NewDocument(*engine);
        IXMLDOMElement* root = reinterpret_cast<IXMLDOMElement*>(1);
        EXPECT_EQ(S_FALSE, empty->get_documentElement(&root));
        EXPECT_EQ(nullptr, root);
    }
}

// XPath beyond the paths the XML layer writes: ours may refuse a query, but one
// it takes must give what the platform gives.
TEST_F(DomDocumentTest, QueriesBeyondThePathsFailOrAgree)
{
    // Predicates by position and function, axes, node tests, unions, boolean tests and oddly
    // spaced paths, all beyond what the XML layer writes.
    const std::vector<_bstr_t> queries = {
        L"//Message[1]",
        L"//Message[2]",
        L"//Message[last()]",
        L"child::Interface",
        L"descendant::Common",
        L"self::node()",
        L"ancestor::*",
        L"text()",
        L"@GlobalID",
        L"//@*",
        L"node()",
        L"//comment()",
        L"//*[@GlobalID]",
        L"count(//Message)",
        L"//Message[@GlobalID!=\"x\"]",
        L"//Message | //Common",
        L"//*[@GlobalID=\"x\"][@Text]",
        L"//Message[@Text=\"found\" and @GlobalID=\"x\"]",
        L"/Interface/Localize[2]/Common",
        L"//Interface/Name/text()",
        L"//Message[@GlobalID=x]",
        L"//Message[ @GlobalID = \"x\" ]",
        L"// Message",
        L"//Message/",
    };
    const SQueryDocument& source = kQueryDocuments[0];
    // From the document, from Interface and from Messages (Interface, Localize, then its second
    // element).
    for (const std::vector<int>& context : {std::vector<int>(), std::vector<int>{0}, std::vector<int>{0, 1, 1}}) {
        SCOPED_TRACE("context of " + std::to_string(context.size()) + " steps");
        const Facts platform = Queried(kPlatform, source, context, queries);
        const Facts own = Queried(kOwn, source, context, queries);
        // Both sides record the same fact names, two per query.
        EXPECT_EQ(platform.size(), own.size());
        for (const auto& fact : platform) {
            // SelectSingleNode appends the null node's "(null)" to "failed". SelectNodes gives
            // plain "failed" when no list comes back.
            const std::wstring refused =
                fact.first.find("selectSingleNode") != std::string::npos ? L"failed (null)" : L"failed";
            EXPECT_THAT(Find(own, fact.first), ::testing::AnyOf(::testing::Eq(fact.second), ::testing::Eq(refused)))
                << fact.first;
        }
    }
}

// One document to walk, with corrections keyed by "node N" fact names.
struct SNavigationDocument
{
    const wchar_t* text;
    Facts corrections;
};

// The platform drops the first of the spaces that open a text node from the
// node's xml (its text and the document's xml keep them all).
const SNavigationDocument kNavigationDocuments[] = {
    {L"<?xml version=\"1.0\" encoding=\"utf-8\"?><!--lead--><?style href=\"x\"?>"
     L"<root a=\"1\" empty=\"\" b=\"two  words\" c=\"&lt;&amp;&#10;\">"
     L"<child>text<![CDATA[<cdata>]]><!--inner--><?inner data?>more</child>"
     L"<child/>  tail  <other x=\"y\">  spaced  <deep><deeper>d</deeper></deep></other></root><!--trail-->",
     // Ours lists no attributes for the declaration, as for any node but an
     // element; the platform gives an empty map whose item past its end fails.
     {{"node 12 xml", L"S_OK   tail  "}, {"node 14 xml", L"S_OK   spaced  "}, {"node 1 attributes", L"S_FALSE"}}},
    {L"<Interface><Localize><Common Caption=\"Hello\" GlobalID=\"c1\"/>"
     L"<Messages><Message GlobalID=\"x\" Text=\"found\">body</Message><Message GlobalID=\"y\"/></Messages></Localize>"
     L"<Name>top</Name></Interface>",
     {}},
    {L"<a xml:space=\"preserve\">  <b>  x  </b>\r\n<c/>\t</a>",
     {{"node 2 xml", L"S_OK   "}, {"node 4 xml", L"S_OK   x  "}}},
    // The platform's map of an element that declares a namespace gives an item
    // past its length.
    {L"<p:a xmlns:p=\"urn:p\"><p:b p:x=\"1\" y=\"2\">\u00e9\u65e5</p:b></p:a>",
     // It also answers a declaration of an ancestor as the element's own attribute.
     {{"node 1 attributes", L"S_OK S_OK 1 / item past the end: S_FALSE"}, {"node 2 getAttribute \"xmlns:p\"", L"S_FALSE vt 1"}}},
};

// Includes a name differing only in case ("A"), an empty name, a prefixed attribute and a
// namespace declaration, asked on every element.
const wchar_t* const kAttributeNames[] = {L"a", L"empty", L"GlobalID", L"missing", L"A", L"", L"p:x", L"xmlns:p"};

// Records type, name, text, xml, the neighbours, the child list, the owner, the attribute map and,
// for elements, the attribute lookups. Each attribute is described the same way under "attribute
// i".
void DescribeNode(const CNodeIndex& index, IXMLDOMDocument* document, IXMLDOMNode* node, const std::string& at,
                  Facts& facts)
{
    DOMNodeType type = NODE_INVALID;
    HRESULT hr = node->get_nodeType(&type);
    facts[at + "type"] = Result(hr) + L" " + std::to_wstring(type);
    BSTR text = nullptr;
    hr = node->get_nodeName(&text);
    facts[at + "name"] = Result(hr) + L" " + Taken(text);
    text = nullptr;
    hr = node->get_text(&text);
    facts[at + "text"] = Result(hr) + L" " + Taken(text);
    facts[at + "xml"] = XmlOf(node);

    IXMLDOMNode* raw = nullptr;
    hr = node->get_firstChild(&raw);
    // The temporary pointer releases each neighbour once its reference has been recorded.
    facts[at + "firstChild"] = Result(hr) + L" " + index.Ref(IXMLDOMNodePtr(raw, false));
    raw = nullptr;
    hr = node->get_nextSibling(&raw);
    facts[at + "nextSibling"] = Result(hr) + L" " + index.Ref(IXMLDOMNodePtr(raw, false));
    raw = nullptr;
    hr = node->get_parentNode(&raw);
    facts[at + "parentNode"] = Result(hr) + L" " + index.Ref(IXMLDOMNodePtr(raw, false));

    IXMLDOMNodeList* rawList = nullptr;
    const HRESULT listed = node->get_childNodes(&rawList);
    IXMLDOMNodeListPtr children(rawList, false);
    LONG length = -1;
    std::wstring childNodes = Result(listed);
    if (children) {
        hr = children->get_length(&length);
        childNodes += L" " + Result(hr) + L" " + std::to_wstring(length) + L":";
        for (LONG i = 0; i < length; ++i) {
            raw = nullptr;
            children->get_item(i, &raw);
            childNodes += L" " + index.Ref(IXMLDOMNodePtr(raw, false));
        }
    }
    facts[at + "childNodes"] = childNodes;

    IXMLDOMDocument* rawOwner = nullptr;
    const HRESULT owned = node->get_ownerDocument(&rawOwner);
    IXMLDOMDocumentPtr owner(rawOwner, false);
    // The owner is compared by its xml, since the platform's objects have no identity to compare.
    // "1" means the owner shows the same document.
    facts[at + "ownerDocument"] =
        Result(owned) + (owner ? L" the same xml: " + std::to_wstring(XmlOf(owner) == XmlOf(document)) : L" null");

    IXMLDOMNamedNodeMap* rawMap = nullptr;
    const HRESULT mapped = node->get_attributes(&rawMap);
    IXMLDOMNamedNodeMapPtr attributes(rawMap, false);
    length = -1;
    std::wstring map = Result(mapped);
    if (attributes) {
        hr = attributes->get_length(&length);
        map += L" " + Result(hr) + L" " + std::to_wstring(length);
        for (LONG i = 0; i < length; ++i) {
            raw = nullptr;
            attributes->get_item(i, &raw);
            IXMLDOMNodePtr attribute(raw, false);
            // Recursion ends at the attributes, since their own attribute map holds no items.
            DescribeNode(index, document, attribute, at + "attribute " + std::to_string(i) + " ", facts);
        }
        raw = nullptr;
        // The index just past the map's end, so the answers there are compared too. The documents'
        // corrections show they differ.
        map += L" / item past the end: " + Result(attributes->get_item(length, &raw));
        IXMLDOMNodePtr release(raw, false);
    }
    facts[at + "attributes"] = map;

    // Queried for the element interface, which is empty for every other kind of node, so only
    // elements get the getAttribute facts.
    IXMLDOMElementPtr element(node);
    facts[at + "is an element"] = std::to_wstring(!!element);
    if (element) {
        for (const wchar_t* name : kAttributeNames) {
            _variant_t value;
            const HRESULT got = element->getAttribute(_bstr_t(name), &value);
            facts[at + "getAttribute \"" + Narrow(name) + "\""] = Result(got) + L" " + Value(value);
        }
    }
}

// Walks with an explicit stack, not recursion. Children are pushed in reverse, so the first child
// is taken next and "node N" follows the same pre-order numbering that CNodeIndex gives.
Facts Navigated(const SEngine& engine, const wchar_t* text)
{
    IXMLDOMDocumentPtr document = NewDocument(engine);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->loadXML(_bstr_t(text), &loaded)) << engine.name;
    EXPECT_EQ(VARIANT_TRUE, loaded) << engine.name;
    const CNodeIndex index(document);
    Facts facts;
    // The count of nodes from the index must also match, with attribute nodes not counted.
    facts["nodes"] = std::to_wstring(index.Count());
    int number = 0;
    // Every node in document order.
    std::vector<IXMLDOMNodePtr> pending(1, IXMLDOMNodePtr(document));
    while (!pending.empty()) {
        IXMLDOMNodePtr node = pending.back();
        pending.pop_back();
        DescribeNode(index, document, node, "node " + std::to_string(number++) + " ", facts);
        std::vector<IXMLDOMNodePtr> children;
        for (IXMLDOMNodePtr child = FirstChild(node); child; child = NextSibling(child))
            children.push_back(child);
        // Reversed so that the first child sits at the back of the stack and is taken next.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return facts;
}

TEST_F(DomDocumentTest, Navigation)
{
    for (const SNavigationDocument& item : kNavigationDocuments) {
        SCOPED_TRACE(Narrow(item.text));
        Facts corrections = item.corrections;
        // A document has no owner document (the platform gives the document itself).
        corrections["node 0 ownerDocument"] = L"S_FALSE null";
        ExpectSameFacts(Navigated(kPlatform, item.text), Navigated(kOwn, item.text), corrections);
    }
}

// The steps {0} reach root, {0, 0} first, {0, 1} second and {0, 0, 0} inner. The comment is not an
// element and is never reached by steps.
const wchar_t kEditSource[] = L"<?xml version=\"1.0\"?><root a=\"1\" b=\"\"><first x=\"1\">text<inner/></first>"
                              L"<second>more</second><!--note--></root>";

// Queries the node at the steps for the element interface, so a path ending at a non-element gives
// an empty pointer.
std::wstring SetAttribute(IXMLDOMDocument* document, const std::vector<int>& at, const wchar_t* name,
                          const _variant_t& value)
{
    IXMLDOMElementPtr element(ElementAt(document, at));
    return Result(element->setAttribute(_bstr_t(name), value));
}

// A new element appended below the element at 'at': the results and the appended node.
std::wstring AppendNew(IXMLDOMDocument* document, const std::vector<int>& at, const wchar_t* name)
{
    IXMLDOMElement* created = nullptr;
    std::wstring log = Result(document->createElement(_bstr_t(name), &created));
    IXMLDOMElementPtr element(created, false);
    if (!element)
        return log + L" (none)";
    IXMLDOMNode* appended = nullptr;
    // Appends below the element the steps reach at this moment, so earlier edits in the same case
    // move the target.
    log += L" " + Result(ElementAt(document, at)->appendChild(element, &appended));
    IXMLDOMNodePtr node(appended, false);
    return log + L" " + (node ? XmlOf(node) : L"(none)");
}

// The log also records whether the removed node still has a parent (0 after removal).
std::wstring Remove(IXMLDOMDocument* document, const std::vector<int>& parent, IXMLDOMNode* child)
{
    IXMLDOMNode* removed = nullptr;
    const HRESULT hr = ElementAt(document, parent)->removeChild(child, &removed);
    IXMLDOMNodePtr node(removed, false);
    // "(none)" when removeChild returns nothing, as for a node that is not a child.
    return Result(hr) + L" " + (node ? XmlOf(node) + L" parent " + std::to_wstring(!!ParentNode(node)) : L"(none)");
}

// The owner's whole xml, so it shows which document a node belongs to.
std::wstring OwnerXml(IXMLDOMNode* node)
{
    IXMLDOMDocument* raw = nullptr;
    const HRESULT hr = node->get_ownerDocument(&raw);
    IXMLDOMDocumentPtr owner(raw, false);
    return Result(hr) + L" " + (owner ? XmlOf(owner) : L"(none)");
}

// The clone is handed back through the reference parameter for appending. Attach takes over
// cloneNode's reference.
std::wstring Clone(IXMLDOMNode* node, bool deep, IXMLDOMNodePtr& clone)
{
    IXMLDOMNode* raw = nullptr;
    const HRESULT hr = node->cloneNode(deep ? VARIANT_TRUE : VARIANT_FALSE, &raw);
    clone.Attach(raw);
    return Result(hr) + L" " + (clone ? XmlOf(clone) + L" parent " + std::to_wstring(!!ParentNode(clone)) : L"(none)");
}

// Records appendChild's result and the xml of what it returned.
std::wstring Append(IXMLDOMNode* parent, IXMLDOMNode* child)
{
    IXMLDOMNode* raw = nullptr;
    const HRESULT hr = parent->appendChild(child, &raw);
    IXMLDOMNodePtr appended(raw, false);
    return Result(hr) + L" " + (appended ? XmlOf(appended) : L"(none)");
}

// A second document of the same engine.
IXMLDOMDocumentPtr Other(const SEngine& engine, const wchar_t* text)
{
    IXMLDOMDocumentPtr other = NewDocument(engine);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    other->loadXML(_bstr_t(text), &loaded);
    return other;
}

// One edit, run on each engine over a fresh copy of kEditSource. The engine is passed so that a
// second document, when needed, is of the same engine.
struct SEdit
{
    const char* name;
    std::wstring (*apply)(const SEngine& engine, IXMLDOMDocument* document);
    Facts corrections;
};

const SEdit kEdits[] = {
    {"setAttribute adds", [](const SEngine&, IXMLDOMDocument* d) { return SetAttribute(d, {0}, L"added", L"new"); }},
    {"setAttribute replaces",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Changes "a" from 1 and sets "b", which was empty, so both replacing cases are covered.
         std::wstring log = SetAttribute(d, {0}, L"a", L"changed");
         return log + L" " + SetAttribute(d, {0}, L"b", L"x");
     }},
    {"setAttribute escapes markup and white space",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Markup characters, both quotes, tab, line feed, carriage return and "]]>" in one value,
         // checked in both xml and saved output.
         return SetAttribute(d, {0, 0}, L"v", L"<&>\"'\t\n\r end ]]>");
     }},
    {"setAttribute non-ASCII",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Set on second (steps {0, 1}), with a character beyond the BMP among others.
         return SetAttribute(d, {0, 1}, L"v", L"\u00e9\u20ac\u65e5\U0001F600");
     }},
    {"setAttribute empty",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Steps {0, 0, 0} reach inner.
         return SetAttribute(d, {0, 0, 0}, L"v", L"");
     }},
    {"setAttribute a number",
     [](const SEngine&, IXMLDOMDocument* d) { return SetAttribute(d, {0}, L"n", _variant_t(5L)); }},
    {"setAttribute then getAttribute",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Read back right after setting, from the same element reached again by its steps.
         std::wstring log = SetAttribute(d, {0, 0}, L"x", L"2");
         _variant_t value;
         log += L" " + Result(IXMLDOMElementPtr(ElementAt(d, {0, 0}))->getAttribute(_bstr_t(L"x"), &value));
         return log + L" " + Value(value);
     }},
    {"createElement appended to the root",
     [](const SEngine&, IXMLDOMDocument* d) { return AppendNew(d, {0}, L"Item"); }},
    {"createElement appended deeper",
     [](const SEngine&, IXMLDOMDocument* d) {
         // After the first append, inner's first element is the new Item, so {0, 0, 0, 0} reaches
         // it for the Leaf and the attribute.
         std::wstring log = AppendNew(d, {0, 0, 0}, L"Item");
         log += L" " + AppendNew(d, {0, 0, 0, 0}, L"Leaf");
         return log + L" " + SetAttribute(d, {0, 0, 0, 0}, L"k", L"v");
     }},
    {"createElement non-ASCII name",
     [](const SEngine&, IXMLDOMDocument* d) { return AppendNew(d, {0}, L"\u00c9l\u00e9ment"); }},
    {"createElement with a prefix", [](const SEngine&, IXMLDOMDocument* d) { return AppendNew(d, {0}, L"p:Item"); }},
    {"created element left out",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Created but never appended, so it has no parent yet still names the source document as
         // its owner.
         IXMLDOMElement* created = nullptr;
         std::wstring log = Result(d->createElement(_bstr_t(L"Loose"), &created));
         IXMLDOMElementPtr element(created, false);
         return log + L" parent " + std::to_wstring(!!ParentNode(element)) + L" owner " + OwnerXml(element);
     }},
    {"element made through the owner document",
     [](const SEngine&, IXMLDOMDocument* d) {
         // The owner document is taken from first and used to make the element, which is then
         // appended to first.
         IXMLDOMNodePtr first = ElementAt(d, {0, 0});
         IXMLDOMDocument* raw = nullptr;
         std::wstring log = Result(first->get_ownerDocument(&raw));
         IXMLDOMDocumentPtr owner(raw, false);
         IXMLDOMElement* created = nullptr;
         log += L" " + Result(owner->createElement(_bstr_t(L"Made"), &created));
         IXMLDOMElementPtr element(created, false);
         return log + L" " + Append(first, element);
     }},
    {"appendChild moves a node",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Appending root's first element to root moves it after second and the comment.
         return Append(ElementAt(d, {0}), ElementAt(d, {0, 0}));
     }},
    {"removeChild of an element",
     [](const SEngine&, IXMLDOMDocument* d) {
         // After removal, first's parent flag must read 0 and the document's xml must lack it.
         return Remove(d, {0}, ElementAt(d, {0, 0}));
     }},
    {"removeChild of text",
     [](const SEngine&, IXMLDOMDocument* d) {
         // first's first child is the text node "text".
         return Remove(d, {0, 0}, FirstChild(ElementAt(d, {0, 0})));
     }},
    {"removeChild of the last child",
     [](const SEngine&, IXMLDOMDocument* d) {
         // root's last child is the comment, not an element.
         IXMLDOMNode* last = nullptr;
         ElementAt(d, {0})->get_lastChild(&last);
         return Remove(d, {0}, IXMLDOMNodePtr(last, false));
     }},
    {"removeChild of a grandchild",
     [](const SEngine&, IXMLDOMDocument* d) {
         // inner is a grandchild of root, so root is asked to remove a node that is not its child.
         return Remove(d, {0}, ElementAt(d, {0, 0, 0}));
     }},
    {"removeChild twice",
     [](const SEngine&, IXMLDOMDocument* d) {
         // The second removal asks root to remove a node it no longer holds.
         IXMLDOMNodePtr second = ElementAt(d, {0, 1});
         std::wstring log = Remove(d, {0}, second);
         return log + L" " + Remove(d, {0}, second);
     }},
    // The declaration stays, though the platform writes nothing for a document
    // without a root.
    {"removeChild of the root",
     [](const SEngine&, IXMLDOMDocument* d) {
         // Removes the document element itself. The corrections record that ours keeps the
         // declaration in the xml and the saved bytes.
         IXMLDOMNode* removed = nullptr;
         const HRESULT hr = d->removeChild(Root(d), &removed);
         IXMLDOMNodePtr node(removed, false);
         return Result(hr) + L" " + (node ? XmlOf(node) : L"(none)");
     },
     {{"xml", L"S_OK <?xml version=\"1.0\"?>\r\n"}, {"saved", L"S_OK <?xml version=\"1.0\"?>\\x0A"}}},
    {"removed element appended back elsewhere",
     [](const SEngine&, IXMLDOMDocument* d) {
         // After first is removed, steps {0, 0} reach second, and first is appended inside it.
         IXMLDOMNodePtr first = ElementAt(d, {0, 0});
         std::wstring log = Remove(d, {0}, first);
         return log + L" " + Append(ElementAt(d, {0, 0}), first);
     }},
    {"deep clone into another document's root",
     [](const SEngine& engine, IXMLDOMDocument* d) {
         // A second document of the same engine, whose root already has a child.
         IXMLDOMDocumentPtr other = Other(engine, L"<target><kept/></target>");
         IXMLDOMNodePtr clone;
         // Deep clone, so inner and the text come along with first.
         std::wstring log = Clone(ElementAt(d, {0, 0}), true, clone);
         log += L" " + Append(Root(other), clone);
         // After appending, the clone's parent flag is recorded: the correction expects 0 for
         // ours.
         log += L" parent " + std::to_wstring(!!ParentNode(clone));
         return log + L" other " + XmlOf(other) + L" saved " + Escaped(SavedBytes(other)) + L" owner " +
                OwnerXml(clone);
     },
     // A node of another document joins ours as a copy (all of a document's nodes
     // live and go with it): the clone keeps no parent and its own document.
     {{"log", L"S_OK S_OK <first x=\"1\">text<inner/></first> parent 0 S_OK S_OK <first x=\"1\">text<inner/></first> "
              L"parent 0 other S_OK <target>\r\n\t<kept/>\r\n\t<first x=\"1\">text<inner/></first>\r\n</target>\r\n saved "
              L"S_OK <target><kept/><first x=\"1\">text<inner/></first></target>\\x0A owner S_OK S_OK <?xml "
              L"version=\"1.0\"?>\r\n<root a=\"1\" b=\"\">\r\n\t<first x=\"1\">text<inner/></first>\r\n\t<second>more</"
              L"second>\r\n\t<!--note-->\r\n</root>\r\n"}}},
    {"deep clone into an empty document",
     [](const SEngine& engine, IXMLDOMDocument* d) {
         // A fresh document with no root, into which the clone of root becomes the document
         // element.
         IXMLDOMDocumentPtr other = NewDocument(engine);
         IXMLDOMNodePtr clone;
         std::wstring log = Clone(ElementAt(d, {0}), true, clone);
         log += L" " + Append(other, clone);
         return log + L" other " + XmlOf(other) + L" root " + XMLTest::NodeName(Root(other)) + L" saved " +
                Escaped(SavedBytes(other));
     }},
    {"shallow clone",
     [](const SEngine& engine, IXMLDOMDocument* d) {
         // A shallow clone of an element keeps its attributes and leaves out its children.
         IXMLDOMDocumentPtr other = Other(engine, L"<target/>");
         IXMLDOMNodePtr clone;
         std::wstring log = Clone(ElementAt(d, {0, 0}), false, clone);
         log += L" " + Append(Root(other), clone);
         return log + L" other " + XmlOf(other);
     }},
    {"clone is a copy",
     [](const SEngine& engine, IXMLDOMDocument* d) {
         // Edits the clone and the source after appending. The corrected log expects other's xml
         // to keep x="1".
         IXMLDOMDocumentPtr other = Other(engine, L"<target/>");
         IXMLDOMNodePtr clone;
         std::wstring log = Clone(ElementAt(d, {0, 0}), true, clone);
         log += L" " + Append(Root(other), clone);
         log += L" " + Result(IXMLDOMElementPtr(clone)->setAttribute(_bstr_t(L"x"), _variant_t(L"changed")));
         log += L" " + SetAttribute(d, {0, 0}, L"x", L"source");
         return log + L" other " + XmlOf(other);
     },
     // A copy joins the other document (see above): the clone's edit stays with it.
     {{"log", L"S_OK S_OK <first x=\"1\">text<inner/></first> parent 0 S_OK S_OK <first x=\"1\">text<inner/></first> "
              L"S_OK S_OK other S_OK <target>\r\n\t<first x=\"1\">text<inner/></first>\r\n</target>\r\n"}}},
    {"clone appended in its own document",
     [](const SEngine&, IXMLDOMDocument* d) {
         // A clone of second appended back into root of its own document.
         IXMLDOMNodePtr clone;
         std::wstring log = Clone(ElementAt(d, {0, 1}), true, clone);
         return log + L" " + Append(ElementAt(d, {0}), clone);
     }},
    {"owner documents",
     [](const SEngine& engine, IXMLDOMDocument* d) {
         // The owners of an element, of its attribute (item 0, x), of its text child and of
         // another document's root.
         IXMLDOMNodePtr first = ElementAt(d, {0, 0});
         IXMLDOMNamedNodeMap* rawMap = nullptr;
         first->get_attributes(&rawMap);
         IXMLDOMNamedNodeMapPtr attributes(rawMap, false);
         IXMLDOMNode* attribute = nullptr;
         attributes->get_item(0, &attribute);
         IXMLDOMNodePtr x(attribute, false);
         IXMLDOMDocumentPtr other = Other(engine, L"<other/>");
         return OwnerXml(first) + L" | " + OwnerXml(x) + L" | " + OwnerXml(FirstChild(first)) + L" | " +
                OwnerXml(Root(other));
     }},
};

// Each edit runs on a fresh copy for each engine. The root name before, the log, the xml and the
// saved bytes are then compared.
TEST_F(DomDocumentTest, Editing)
{
    for (const SEdit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        auto edited = [&](const SEngine& engine) {
            // Loaded with kEditSource through Other, so each edit starts from the same tree.
            IXMLDOMDocumentPtr document = Other(engine, kEditSource);
            Facts facts;
            facts["root before"] = XMLTest::NodeName(Root(document));
            facts["log"] = edit.apply(engine, document);
            facts["xml"] = XmlOf(document);
            facts["saved"] = Escaped(SavedBytes(document));
            return facts;
        };
        ExpectSameFacts(edited(kPlatform), edited(kOwn), edit.corrections);
    }
}

// What ours saves reads back the same, characters its code page lacks among
// them (the platform's 8-bit files do not).
TEST_F(DomDocumentTest, OwnEngineSavesWhatReadsBack)
{
    // Two 8-bit code pages, UTF-16 with its mark, declared UTF-8 and no declaration, each edited
    // the same way and reloaded.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\x80\">\xE9</a>",
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xFF</a>",
        "\xFF\xFE"s + Utf16(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>",
        "<a/>",
    };
    // Characters beyond any single 8-bit code page here, plus markup, both quotes, tab, carriage
    // return, line feed and "]]>".
    const wchar_t value[] = L"\u00e9\u20ac\u0152\u65e5\U0001F600 <&>\"' \t\r\n]]>";
    for (const std::string& bytes : documents) {
        SCOPED_TRACE(Narrow(Escaped(bytes).c_str()));
        // OwnLoaded has already recorded a failed load, and the case is skipped.
        IXMLDOMDocumentPtr document = OwnLoaded(bytes);
        if (!document)
            continue;
        EXPECT_EQ(S_OK, Root(document)->setAttribute(_bstr_t(L"v"), _variant_t(value)));
        // Names have no character references; a name its code page lacks is
        // written in UTF-8 (OwnEngineSavesEveryCharacterInBytesItsDeclarationNames).
        EXPECT_EQ(S_OK, Root(document)->setAttribute(_bstr_t(L"\u00e9"), _variant_t(L"name")));
        IXMLDOMElement* created = nullptr;
        EXPECT_EQ(S_OK, document->createElement(_bstr_t(L"\u00e9l\u00e9ment"), &created));
        IXMLDOMElementPtr element(created, false);
        // Both results are S_OK, then the xml of the appended element.
        EXPECT_EQ(L"S_OK S_OK <\u00e9l\u00e9ment/>", Append(Root(document), element));
        std::string saved;
        EXPECT_EQ(S_OK, Save(document, saved));

        // What ours wrote must load again, or the failure is already recorded.
        IXMLDOMDocumentPtr again = OwnLoaded(saved);
        if (!again)
            continue;
        // The whole xml, names included, must be unchanged.
        EXPECT_EQ(XmlOf(document), XmlOf(again));
        _variant_t read;
        EXPECT_EQ(S_OK, Root(again)->getAttribute(_bstr_t(L"v"), &read));
        // VT_BSTR (8) holding exactly the value set, characters beyond the code page included.
        EXPECT_EQ(L"vt 8 \"" + std::wstring(value) + L"\"", Value(read));
    }
}

// Edits the platform's DOM makes though they leave a document that does not
// parse (or, for an ancestor, crashes on): ours refuses them and changes nothing.
TEST_F(DomDocumentTest, OwnEngineRefusesEditsThatBreakTheDocument)
{
    // One edit and the exact log it must give. The document's xml must stay as it was.
    struct SOwnEdit
    {
        const char* name;
        std::wstring (*apply)(IXMLDOMDocument* document);
        const wchar_t* log;
    };
    // Bad names, a second document element and appending a node into itself or below itself.
    const SOwnEdit edits[] = {
        {"setAttribute with an empty name", [](IXMLDOMDocument* d) { return SetAttribute(d, {0}, L"", L"v"); },
         L"failed"},
        {"setAttribute with a name starting with a digit",
         [](IXMLDOMDocument* d) { return SetAttribute(d, {0}, L"1a", L"v"); }, L"failed"},
        {"setAttribute with a space in the name", [](IXMLDOMDocument* d) { return SetAttribute(d, {0}, L"a b", L"v"); },
         L"failed"},
        {"createElement with bad names",
         [](IXMLDOMDocument* d) {
             std::wstring log;
             // Empty, starting with a digit, holding a space, or holding markup: each must fail
             // and return no element.
             for (const wchar_t* name : {L"", L"1a", L"a b", L"<", L"a>", L"a=\"1\""}) {
                 IXMLDOMElement* created = nullptr;
                 const HRESULT hr = d->createElement(_bstr_t(name), &created);
                 IXMLDOMElementPtr element(created, false);
                 log += Result(hr) + (element ? L" set " : L" null ");
             }
             return log;
         },
         L"failed null failed null failed null failed null failed null failed null "},
        {"a second element appended to the document",
         [](IXMLDOMDocument* d) {
             IXMLDOMElement* created = nullptr;
             std::wstring log = Result(d->createElement(_bstr_t(L"Second"), &created));
             IXMLDOMElementPtr element(created, false);
             // The document already has root, so appending a second element to the document must
             // fail.
             return log + L" " + Append(d, element);
         },
         L"S_OK failed (none)"},
        {"a clone appended to the document beside its root",
         [](IXMLDOMDocument* d) {
             IXMLDOMNodePtr clone;
             std::wstring log = Clone(ElementAt(d, {0, 1}), true, clone);
             // A clone of second has no parent, yet it may not join the document beside root.
             return log + L" " + Append(d, clone);
         },
         L"S_OK S_OK <second>more</second> parent 0 failed (none)"},
        {"appendChild of an ancestor",
         [](IXMLDOMDocument* d) {
             // root appended below its own child first.
             return Append(ElementAt(d, {0, 0}), ElementAt(d, {0}));
         },
         L"failed (none)"},
        {"appendChild of the node itself",
         [](IXMLDOMDocument* d) {
             return Append(ElementAt(d, {0, 0}), ElementAt(d, {0, 0}));
         },
         L"failed (none)"},
    };
    // Each edit runs on a fresh own document. Its xml before and after must match, so a refused
    // edit changes nothing.
    for (const SOwnEdit& edit : edits) {
        SCOPED_TRACE(edit.name);
        IXMLDOMDocumentPtr document = Other(kOwn, kEditSource);
        const std::wstring before = XmlOf(document);
        EXPECT_EQ(edit.log, edit.apply(document));
        EXPECT_EQ(before, XmlOf(document));
    }
}

// The memory committed to the process, in bytes (Wine gives no PrivateUsage).
SIZE_T CommittedBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)));
    EXPECT_GT(counters.PagefileUsage, 0u);
    return counters.PagefileUsage;
}

// The nodes of a query, each read and let go.
void ReadEach(IXMLDOMNode* context, const wchar_t* query)
{
    IXMLDOMNodeList* raw = nullptr;
    ASSERT_EQ(S_OK, context->selectNodes(_bstr_t(query), &raw));
    IXMLDOMNodeListPtr list(raw, false);
    LONG length = 0;
    ASSERT_EQ(S_OK, list->get_length(&length));
    ASSERT_GT(length, 0);
    for (LONG i = 0; i < length; ++i) {
        IXMLDOMNode* item = nullptr;
        ASSERT_EQ(S_OK, list->get_item(i, &item));
        // Each item's text is read, so every node is made, used and then released by its temporary
        // pointer.
        EXPECT_FALSE(XMLTest::NodeText(IXMLDOMNodePtr(item, false)).empty());
    }
}

// What the DOM no longer needs goes back to the process: a document object
// loaded again and again, and queries and walks that hand out nodes made for
// the asking (attribute nodes), leave the process as large as their first
// rounds made it, as the platform's DOM does.
TEST_F(DomDocumentTest, ReplacedDocumentsAndReleasedNodesGiveTheirMemoryBack)
{
    // 100 elements, each with attributes n and m and some text.
    std::wstring text = L"<r>";
    for (int i = 0; i < 100; ++i)
        text += L"<e n=\"" + std::to_wstring(i) + L"\" m=\"a value\">the text of the element</e>";
    text += L"</r>";
    // The text is ASCII only, so each wide character narrows to one byte of UTF-8.
    const std::string bytes(text.begin(), text.end());
    const struct
    {
        const char* what;
        std::function<void(IXMLDOMDocument*)> round;
        // Wine's DOM keeps every node taken out of a document until the document goes.
        bool platformToo = true;
    } cases[] = {
        {"loadXML",
         [&](IXMLDOMDocument* document) {
             VARIANT_BOOL loaded = VARIANT_FALSE;
             EXPECT_EQ(S_OK, document->loadXML(_bstr_t(text.c_str()), &loaded));
         }},
        {"load of a stream",
         [&](IXMLDOMDocument* document) {
             VARIANT_BOOL loaded = VARIANT_FALSE;
             EXPECT_EQ(S_OK, document->load(_variant_t(static_cast<IUnknown*>(MemoryStream(bytes))), &loaded));
         }},
        {"a load that fails half-way",
         [&](IXMLDOMDocument* document) {
             VARIANT_BOOL loaded = VARIANT_TRUE;
             // Dropping 4 characters removes "</r>", so the root is left open and the load fails
             // after building part of the tree.
             document->loadXML(_bstr_t((text.substr(0, text.size() - 4)).c_str()), &loaded);
             EXPECT_EQ(VARIANT_FALSE, loaded);
         }},
        {"attribute nodes of a query", [](IXMLDOMDocument* document) { ReadEach(document, L"//e/@*"); }},
        {"attribute nodes of the first match",
         [](IXMLDOMDocument* document) {
             IXMLDOMNode* raw = nullptr;
             ASSERT_EQ(S_OK, document->selectSingleNode(_bstr_t(L"/r/e/@m"), &raw));
             EXPECT_EQ(L"a value", XMLTest::NodeText(IXMLDOMNodePtr(raw, false)));
         }},
        {"attribute nodes of each element's map",
         [](IXMLDOMDocument* document) {
             for (IXMLDOMNodePtr element = FirstChild(Root(document)); element; element = NextSibling(element)) {
                 IXMLDOMNamedNodeMap* raw = nullptr;
                 ASSERT_EQ(S_OK, element->get_attributes(&raw));
                 IXMLDOMNamedNodeMapPtr attributes(raw, false);
                 IXMLDOMNode* item = nullptr;
                 // Index 1 is m, the second attribute of each e, whose text is "a value".
                 ASSERT_EQ(S_OK, attributes->get_item(1, &item));
                 EXPECT_EQ(L"a value", XMLTest::NodeText(IXMLDOMNodePtr(item, false)));
             }
         }},
        {"clones appended and removed",
         [](IXMLDOMDocument* document) {
             IXMLDOMElementPtr root = Root(document);
             IXMLDOMNode* clone = nullptr;
             ASSERT_EQ(S_OK, root->cloneNode(VARIANT_TRUE, &clone));
             IXMLDOMNodePtr copy(clone, false);
             // The out pointers are null, since the added and removed nodes are not needed back.
             ASSERT_EQ(S_OK, root->appendChild(copy, nullptr));
             ASSERT_EQ(S_OK, root->removeChild(copy, nullptr));
         },
         false},
    };
    for (const SEngine* engine : {&kPlatform, &kOwn}) {
        for (const auto& c : cases) {
            if (engine == &kPlatform && !c.platformToo)
                continue;
            SCOPED_TRACE(std::string(engine->name) + ": " + c.what);
            IXMLDOMDocumentPtr document = NewDocument(*engine);
            VARIANT_BOOL loaded = VARIANT_FALSE;
            ASSERT_EQ(S_OK, document->loadXML(_bstr_t(text.c_str()), &loaded));
            // 200 warm-up rounds let the memory use reach its steady size before the first
            // measure.
            for (int round = 0; round < 200; ++round)
                c.round(document);
            const SIZE_T before = CommittedBytes();
            for (int round = 0; round < 2000; ++round)
                c.round(document);
            const SIZE_T after = CommittedBytes();
            // 2 MiB over 2,000 rounds is about 1 KiB a round, much less than a single round
            // allocates with 100 elements and their attributes.
            EXPECT_LT(after, before + 2 * 1024 * 1024) << (after - before) / 1024 << " KiB more after 2,000 rounds";
        }
    }
}

// Nodes the caller holds stay whole however the document changes around them
// and whatever else is let go: after reloads, removals and many nodes made and
// released, a held node still knows its name, text, parent and XML.
TEST_F(DomDocumentTest, NodesHeldOutliveReloadsAndRemovals)
{
    // Steps {0} reach a, {0, 0} b and {0, 1} d.
    const wchar_t* source = L"<r><a x=\"1\"><b>t</b><c/></a><d>u</d></r>";
    auto observed = [&](const SEngine& engine) {
        IXMLDOMDocumentPtr document = NewDocument(engine);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(S_OK, document->loadXML(_bstr_t(source), &loaded));
        IXMLDOMNode* raw = nullptr;
        // Holds b, the attribute x and the list of root's two element children before anything
        // changes.
        EXPECT_EQ(S_OK, document->selectSingleNode(_bstr_t(L"//b"), &raw));
        IXMLDOMNodePtr b(raw, false);
        EXPECT_EQ(S_OK, document->selectSingleNode(_bstr_t(L"//a/@x"), &raw));
        IXMLDOMNodePtr x(raw, false);
        IXMLDOMNodeList* rawList = nullptr;
        EXPECT_EQ(S_OK, document->selectNodes(_bstr_t(L"/r/*"), &rawList));
        IXMLDOMNodeListPtr children(rawList, false);
        IXMLDOMElement* rawElement = nullptr;
        EXPECT_EQ(S_OK, document->createElement(_bstr_t(L"made"), &rawElement));
        IXMLDOMElementPtr made(rawElement, false);
        // d leaves the document, and nobody keeps what removeChild gives back.
        EXPECT_EQ(S_OK, Root(document)->removeChild(ElementAt(document, {0, 1}), nullptr));
        IXMLDOMNodePtr d;
        // Item 1 of the list taken before the removal, which the facts then describe with its
        // parent.
        children->get_item(1, &raw);
        d.Attach(raw);
        // Other documents, and nodes made and let go, many times over.
        for (int round = 0; round < 300; ++round) {
            std::wstring other = L"<o>";
            for (int i = 0; i < 20; ++i)
                other += L"<p q=\"" + std::to_wstring(i) + L"\"/>";
            other += L"</o>";
            EXPECT_EQ(S_OK, document->loadXML(_bstr_t(other.c_str()), &loaded));
            ReadEach(document, L"//p/@q");
        }
        Facts facts;
        facts["b"] = XmlOf(b);
        facts["b's parent"] = XMLTest::NodeName(ParentNode(b));
        facts["b's grandparent"] = XMLTest::NodeName(ParentNode(ParentNode(b)));
        facts["b's sibling"] = XMLTest::NodeName(NextSibling(b));
        facts["x"] = XMLTest::NodeText(x);
        LONG length = 0;
        children->get_length(&length);
        facts["children"] = std::to_wstring(length);
        // raw is reused for the first list item, and its reference passes to the temporary
        // pointer.
        children->get_item(0, &raw);
        facts["first child"] = XmlOf(IXMLDOMNodePtr(raw, false));
        facts["d"] = XmlOf(d) + L" parent " + XMLTest::NodeName(ParentNode(d));
        facts["made"] = XmlOf(made);
        // The held element still joins the document it came from.
        EXPECT_EQ(S_OK, Root(document)->appendChild(made, nullptr));
        facts["document"] = XmlOf(document);
        return facts;
    };
    ExpectSameFacts(observed(kPlatform), observed(kOwn));
}

// Queries with descendant steps after the first take time in proportion to the
// document, however deep it nests: each node is reached from the first context
// above it only. The plain pass: one walk of the whole document ("//node()").
TEST_F(DomDocumentTest, DescendantStepsTakeTimeInProportionToTheDocument)
{
    // Each case is a chain of levels together with the result count it must give. For "//a//.."
    // over n levels the result is the document plus every a but the deepest: n nodes.
    const struct
    {
        const char* what;
        std::wstring (*open)(int level);
        const wchar_t* close;
        const wchar_t* query;
        int (*expected)(int levels);
    } cases[] = {
        {"//a//a in a chain", [](int) { return std::wstring(L"<a>"); }, L"</a>", L"//a//a",
         [](int levels) { return levels - 1; }},
        {"//*//*//* in a chain", [](int) { return std::wstring(L"<a>"); }, L"</a>", L"//*//*//*",
         [](int levels) { return levels - 2; }},
        {"//a//b in a chain with a leaf at each level", [](int) { return std::wstring(L"<a><b/>"); }, L"</a>",
         L"//a//b", [](int levels) { return levels; }},
        {"//a//@n in a chain", [](int level) { return L"<a n=\"" + std::to_wstring(level) + L"\">"; }, L"</a>",
         L"//a//@n", [](int levels) { return levels; }},
        {"//a//.. in a chain", [](int) { return std::wstring(L"<a>"); }, L"</a>", L"//a//..",
         [](int levels) { return levels; }},
        {"//a//b[1] in a chain with a leaf at each level", [](int) { return std::wstring(L"<a><b/>"); }, L"</a>",
         L"//a//b[1]", [](int levels) { return levels; }},
    };
    // Each case builds chains at two sizes, times its query against a whole-document walk at each,
    // and checks how fast that ratio grows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As the message below reads, growth compares 10,000 levels with 40,000. The 2.5 passed
        // here matches the bound checked after it.
        const double growth = TestSupport::FourfoldGrowth(
            [&](int levels) {
                std::wstring text;
                for (int level = 0; level < levels; ++level)
                    text += c.open(level);
                for (int level = 0; level < levels; ++level)
                    text += c.close;
                IXMLDOMDocumentPtr document = NewDocument(kOwn);
                VARIANT_BOOL loaded = VARIANT_FALSE;
                EXPECT_EQ(S_OK, document->loadXML(_bstr_t(text.c_str()), &loaded));
                TestSupport::STimes times = {};
                // The case's query, then the plain walk over all nodes, each timed the same way.
                for (const wchar_t* query : {c.query, L"//node()"}) {
                    LONG length = 0;
                    HRESULT hr = E_FAIL;
                    // Ten times over: a single query is too quick to time.
                    const double seconds = TestSupport::SecondsOf([&] {
                        for (int round = 0; round < 10; ++round) {
                            IXMLDOMNodeList* raw = nullptr;
                            // hr and length keep the last round's values, which the checks below
                            // read.
                            hr = document->selectNodes(_bstr_t(query), &raw);
                            IXMLDOMNodeListPtr list(raw, false);
                            if (list)
                                list->get_length(&length);
                        }
                    });
                    EXPECT_EQ(S_OK, hr) << levels << " levels";
                    // Pointer comparison: the loop's first element is c.query itself, so this
                    // picks out the case's own query.
                    if (query == c.query) {
                        EXPECT_EQ(c.expected(levels), length) << levels << " levels";
                        times.work = seconds;
                    } else {
                        times.pass = seconds;
                    }
                }
                return times;
            },
            10000, 2.5);
        // With a fourfold larger document, work that grew with the square of the size would grow
        // four times against the walk. The bound is 2.5.
        EXPECT_LT(growth, 2.5) << "the query's time against a walk grows " << growth
                               << " times from 10,000 to 40,000 levels";
    }
}
} // namespace
