// Tests of the uninstaller registration.
#include "tests/setup/EngineFixture.h"
#include "tests/support/NewerSystem.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/storage/Storage.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "common/tools/RegKey.h"
#include "common/tools/SetupTrace.h"
#include "tests/common/XMLTestSupport.h"
#include "tests/support/CaptureOutput.h"
#include "tests/support/FakeStream.h"
#include "tests/support/RegistryScope.h"
#include "tests/support/XmlEncodings.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::ComErrorOf;
using TestSupport::ToBytes;
using XMLTest::Narrow;
using TestSupport::Utf8;

namespace {

using TestSupport::Joined;

// Every record lives in a subkey of this key under HKEY_LOCAL_MACHINE, named by the product ID;
// RecordKey joins the two, and CRecordScope deletes what it names.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool Exists(const std::wstring& path)
{
    // Files and folders both count. Any failure of the attribute query, not only a missing path,
    // reads as absent.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Contains(const Bytes& haystack, const std::string& needle)
{
    // Matches raw bytes, so it finds only needles stored as this exact byte sequence (plain 8-bit
    // text), not UTF-16 text.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The trace lines written while the body runs, as one text.
std::string TraceOf(const std::function<void()>& body)
{
    // Tests search this text with find(), so a line is matched wherever it falls among the others.
    return Joined(TestSupport::TraceOf(body));
}

std::wstring RecordKey(const std::wstring& product)
{
    // For product "{G}" this gives "SOFTWARE\...\Uninstall\{G}". An empty product gives the list
    // key with a trailing backslash.
    return std::wstring(kUninstallKey) + L"\\" + product;
}

// One value of a record: its type and bytes as stored.
struct SValue
{
    // REG_NONE with no data is what a default SValue compares as; OptionalRecordValues uses it to
    // stand for a value that was never written.
    DWORD type = REG_NONE;
    // The bytes exactly as the registry returns them, so a REG_SZ keeps its terminating NUL.
    Bytes data;
};

// The record of a product as the 32-bit setup sees it; name -> value.
std::map<std::wstring, SValue> ReadRecord(const std::wstring& product)
{
    // Stays empty when the key can't be opened, so a missing record and a record without values
    // read the same.
    std::map<std::wstring, SValue> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RecordKey(product).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // Ends at the first RegEnumValueW failure: normally when no values are left, but also at a
    // name over 255 characters or data over 4096 bytes, which ends the listing early.
    for (DWORD index = 0;; ++index) {
        // The buffers and their sizes are renewed for each value because RegEnumValueW overwrites
        // the sizes with the lengths it returned.
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        BYTE data[4096] = {};
        DWORD size = sizeof(data);
        SValue value;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &value.type, data, &size) != ERROR_SUCCESS)
            break;
        // Copies only the `size` bytes returned, not the whole buffer.
        value.data.assign(data, data + size);
        // The map sorts by name, so Describe's text does not depend on the order the registry
        // lists values in.
        values[name] = value;
    }
    RegCloseKey(key);
    return values;
}

// Only opens and closes the key; its values are not read.
bool RecordExists(const std::wstring& product)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RecordKey(product).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The bytes as a REG_SZ written with its NUL reads back. For example, L"Home" gives 4 characters
// plus NUL, 10 bytes.
SValue Text(const std::wstring& text)
{
    SValue value;
    value.type = REG_SZ;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t)); // with its NUL
    return value;
}

// Four bytes in memory order, which is how RegEnumValueW hands back a REG_DWORD.
SValue Dword(DWORD number)
{
    SValue value;
    value.type = REG_DWORD;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
    value.data.assign(bytes, bytes + sizeof(number));
    return value;
}

// Tests compare Describe texts rather than maps so that a mismatch prints readable names and
// values. Each line is "name type N = value (size bytes)".
std::string Describe(const std::map<std::wstring, SValue>& values)
{
    std::string text;
    for (const auto& value : values) {
        // Narrow on c_str stops at the first NUL, so a string's trailing NUL does not show in the
        // quoted text. Only the byte count tells that difference.
        text += Narrow(value.first.c_str()) + " type " + std::to_string(value.second.type) + " = ";
        // Only REG_SZ values and 4-byte REG_DWORD values show their contents; other values show
        // just their type and size.
        if (value.second.type == REG_SZ)
            text += "\"" + Narrow(std::wstring(reinterpret_cast<const wchar_t*>(value.second.data.data()),
                                               value.second.data.size() / sizeof(wchar_t)).c_str()) + "\"";
        else if (value.second.type == REG_DWORD && value.second.data.size() == sizeof(DWORD))
            text += std::to_string(*reinterpret_cast<const DWORD*>(value.second.data.data()));
        // The byte count makes a string written without its NUL, or a number of another width,
        // differ from the expected text.
        text += " (" + std::to_string(value.second.data.size()) + " bytes)\n";
    }
    return text;
}

// Removes the record of the product (any the test made) on destruction: the
// tests share one prefix.
class CRecordScope
{
public:
    // Holds the product name only; the key is never opened here, so a scope may be made before the
    // record exists.
    explicit CRecordScope(const std::wstring& product) : m_strProduct(product) {}
    ~CRecordScope()
    {
        // An empty product is skipped so that the delete never names the list's own key.
        if (!m_strProduct.empty())
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, RecordKey(m_strProduct).c_str());
    }
    // Copying is deleted so that each record is removed by exactly one scope.
    CRecordScope(const CRecordScope&) = delete;
    CRecordScope& operator=(const CRecordScope&) = delete;

private:
    std::wstring m_strProduct;
};

// The parts of a setup document that the tests vary. DocumentText turns them into the XML that
// Load packs as setup.xml.
struct SDocument
{
    // Written as InstallInfo's ProductID; the registration names its files and its record after
    // it.
    std::wstring product;
    // Written as InstallInfo's UninstallPath, the folder the copy, package and components file go
    // to.
    std::wstring folder;
    // Further attributes of InstallInfo, as XML text.
    std::string attributes = " VersionMinor=\"3\" VersionMajor=\"7\" Publisher=\"Sample Works\""
                             " DisplayIcon=\"%TargetDir%\\app.exe\" DisplayName=\"Sample Writer\""
                             " DisplayVersion=\"7.3.1\" URLInfoAbout=\"http://example.com/about\""
                             " Edition=\"Home\"";
    // Each Path must match a file that Load puts in the package: "\images\logo.png" and
    // "\banner.bmp".
    std::string images = "<Logo Path=\"\\images\\logo.png\"/><Banner Path=\"\\banner.bmp\"/>";
    // Appended as the last children of Interface, after Localize.
    std::string extra;
    // When false the InstallInfo element is left out entirely, product, folder and attributes
    // included.
    bool installInfo = true;
};

std::string DocumentText(const SDocument& d)
{
    // For example, a document with product "{G}" and folder "C:\T\Uninstall" gives <InstallInfo
    // ProductID="{G}" UninstallPath="C:\T\Uninstall" VersionMinor="3" .../>, then Resources, then
    // Localize.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Interface>";
    if (d.installInfo)
        text += "<InstallInfo ProductID=\"" + Utf8(d.product) + "\" UninstallPath=\"" + Utf8(d.folder) + "\"" +
                d.attributes + "/>";
    text += "<Resources><Images>" + d.images + "</Images></Resources>"
            "<Localize><InstallSteps><RegisterProgram Caption=\"Registering\"/></InstallSteps></Localize>" +
            d.extra + "</Interface>";
    return text;
}

class UninstallerTest : public TestSupport::CEngineTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because m_temp and the path variables come from it.
        CEngineTest::SetUp();
        // The install folder that %TargetDir% expands to. RecordValues expects it as
        // InstallLocation and inside DisplayIcon.
        m_strTarget = m_temp / L"Program";
        GetPathVariables().Define(L"%TargetDir%", m_strTarget.c_str());
        // The image contents served by Load; tests compare the bytes the uninstall package holds
        // against these.
        m_logo = TestSupport::Noise(3000, 7);
        m_banner = TestSupport::Pattern(5000, 3);
    }

    // A document for a new product whose uninstall folder is 'folder' under the
    // temporary folder.
    SDocument Document(const std::wstring& folder = L"Uninstall")
    {
        SDocument document;
        // A fresh GUID per document, so the records and files of separate documents never share a
        // name.
        document.product = NewGuidString().Str();
        document.folder = m_temp / folder;
        return document;
    }

    bool Load(const SDocument& document, bool pack = false)
    {
        // `pack` chooses packed streams in the loaded package. The first test uses it to show the
        // copies are stored unpacked all the same.
        PackageTools::SBuildOptions options;
        options.pack = pack;
        // The paths of the two images match the Path attributes of SDocument's default `images`.
        return LoadPackage({{L"setup.xml", ToBytes(DocumentText(document))},
                            {L"images\\logo.png", m_logo},
                            {L"banner.bmp", m_banner}},
                           options);
    }

    HRESULT Register()
    {
        // Hands back the error that RegisterUninstaller throws as an HRESULT, so tests can compare
        // codes such as E_FAIL and DISP_E_TYPEMISMATCH.
        return ComErrorOf([&] { Manager().RegisterUninstaller(); });
    }

    static std::wstring FileOf(const SDocument& document, const wchar_t* extension)
    {
        // For example, folder "C:\T\Uninstall", product "{G}" and ".cfs" give
        // "C:\T\Uninstall\{G}.cfs".
        return document.folder + L"\\" + document.product + extension;
    }

    std::wstring m_strTarget;
    Bytes m_logo;
    Bytes m_banner;
};

// Follows one full registration through all three files it writes: the program copy, the uninstall
// package and the components file.
TEST_F(UninstallerTest, WritesTheCopyTheUninstallPackageAndTheComponentsFile)
{
    const SDocument document = Document();
    CRecordScope record(document.product);
    ASSERT_TRUE(Load(document, true)); // packed streams: the copies are stored unpacked
    // Two conditions with opposite values, so the components file must hold each one's own value,
    // not a default.
    Manager().m_SetupOptions.SetCondition(L"Extras", true);
    Manager().m_SetupOptions.SetCondition(L"Docs", false);

    HRESULT hr = E_UNEXPECTED;
    const std::string trace = TraceOf([&] { hr = Register(); });
    ASSERT_EQ(S_OK, hr) << trace;
    EXPECT_TRUE(Manager().m_bUninstallerRegistered);
    EXPECT_NE(std::string::npos, trace.find("Setup: Register uninstaller\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("Setup: Save installed components info: 1\n")) << trace;

    // The copy is the running program (here the test program).
    const Bytes program = TestSupport::ReadFileBytes(GetModulePath().Str());
    ASSERT_FALSE(program.empty());
    // A byte-for-byte comparison with the running module.
    EXPECT_TRUE(program == TestSupport::ReadFileBytes(FileOf(document, L".exe")));

    // The package carries the cipher bit on disk, and its streams are enciphered.
    const std::wstring packagePath = FileOf(document, L".cfs");
    TestSupport::CCompoundImage image(TestSupport::ReadFileBytes(packagePath));
    ASSERT_FALSE(image.Data().empty());
    // The low bit of the root entry's state bits is the cipher bit checked here.
    EXPECT_EQ(1u, image.Dword(image.RootEntry() + TestSupport::CCompoundImage::kEntryStateBits) & 1u);
    // Element names that would appear in plain text if the document's stream were stored
    // unenciphered.
    EXPECT_FALSE(Contains(image.Data(), "UninstallScript"));
    EXPECT_FALSE(Contains(image.Data(), "InstallInfo"));

    Common::Storage::CStorage package;
    // Reading the streams back through CStorage shows they decipher to the expected contents.
    ASSERT_TRUE(package.Open(packagePath, true, false));
    IStreamPtr xml = package.OpenStream(L"\\setup.xml");
    ASSERT_TRUE(xml != nullptr);
    Common::Config::CXMLDocument copy;
    copy.LoadStream(xml);
    // The script records the install folder as expanded at registration, not the %TargetDir% text.
    EXPECT_EQ(m_strTarget, XMLTest::Wide(_bstr_t(copy.GetValue(L"TargetDir", L"/Interface/UninstallScript",
                                                               _variant_t(L"missing")))));
    // The rest of the document came along, and the script element is the last child.
    EXPECT_EQ(document.product,
              XMLTest::Wide(_bstr_t(copy.GetValue(L"ProductID", L"/Interface/InstallInfo", _variant_t(L"")))));
    Common::Config::CXMLNodeList children;
    copy.SelectNodes(L"/Interface/*", children);
    // InstallInfo, Resources and Localize from the document, then UninstallScript, so the index of
    // the script is 3.
    ASSERT_EQ(4, children.GetLength());
    EXPECT_EQ(L"UninstallScript", XMLTest::NodeName(children.GetItem(3)));

    DWORD size = 0;
    std::unique_ptr<BYTE[]> logo = package.LoadFile(L"\\images\\logo.png", size);
    ASSERT_TRUE(logo != nullptr);
    EXPECT_TRUE(m_logo == Bytes(logo.get(), logo.get() + size));
    std::unique_ptr<BYTE[]> banner = package.LoadFile(L"\\banner.bmp", size);
    ASSERT_TRUE(banner != nullptr);
    EXPECT_TRUE(m_banner == Bytes(banner.get(), banner.get() + size));
    std::vector<std::wstring> streams;
    ASSERT_TRUE(package.ListFiles(L"\\", streams));
    std::sort(streams.begin(), streams.end());
    // Sorted because the listing order is not part of the contract. Exactly these three streams,
    // so nothing besides the document and its images is stored.
    EXPECT_EQ((std::vector<std::wstring>{L"\\banner.bmp", L"\\images\\logo.png", L"\\setup.xml"}), streams);

    // The components file holds the chosen components.
    CSetupOptions components;
    components.m_strPath = FileOf(document, L".cfg").c_str();
    ASSERT_TRUE(components.Load());
    EXPECT_TRUE(components.EvaluateCondition(L"Extras", false));
    EXPECT_FALSE(components.EvaluateCondition(L"Docs", false));
    // Only the two conditions set above are stored.
    EXPECT_EQ(2u, components.m_Conditions.size());
}

// The document's xml without its declaration.
std::wstring WithoutDeclaration(const _bstr_t& xml)
{
    // Removes the declaration and the line break after it, so that documents read from different
    // encodings can be compared text for text.
    std::wstring text = XMLTest::Wide(xml);
    if (text.compare(0, 6, L"<?xml ") == 0)
        text.erase(0, text.find(L"?>\r\n") + 4);
    return text;
}

// The uninstall package's document reads back as the setup document, whatever
// its encoding and wherever it holds characters beyond ASCII (or beyond its
// code page): the same names, attributes, texts and comments, the same white
// space where it is kept, and the uninstall script element after them.
TEST_F(UninstallerTest, TheUninstallPackageReadsBackAsTheDocument)
{
    // Characters from one byte, two byte and surrogate-pair ranges, plus escaped markup
    // characters, used both as an attribute value and as text.
    const std::wstring value = L"\u00e9 \uff22 \u65e5 \U0001F600 &lt;&amp;&gt;";
    // Without product registration no registry record is written, so the loop needs no
    // CRecordScope.
    g_CmdLine.m_bRegisterProduct = false;
    // A non-ASCII install folder, so the script's TargetDir attribute must carry such characters
    // in every encoding too.
    const std::wstring target = m_temp / L"Program \u00e9\uff22\U0001F600";
    GetPathVariables().Define(L"%TargetDir%", target.c_str());
    for (const TestSupport::SXmlEncoding& encoding : TestSupport::XmlEncodings()) {
        SCOPED_TRACE(encoding.name);
        const SDocument document = Document(L"Uninstall");
        // The element name carries the encoding's own name character, so names beyond ASCII are
        // tested as well.
        const std::wstring name = std::wstring(L"Part") + encoding.nameCharacter;
        const std::wstring text =
            TestSupport::XmlDeclaration(encoding) + L"<!--" + name + L"--><Interface><InstallInfo ProductID=\"" +
            document.product + L"\" UninstallPath=\"" + document.folder +
            L"\"/>\r\n  <Resources><Images/></Resources>\r\n  <" + name + L" Value=\"" + value + L"\">" + value +
            L"<!--" + name + L"--><![CDATA[" + name + L" <&>]]><?pi " + name + L"?></" + name +
            L">\r\n  <Keep xml:space=\"preserve\"><a/><b> </b></Keep>\r\n</Interface>";
        // The same text, encoded as this encoding prescribes; `original` parses exactly these
        // bytes below.
        const Bytes bytes = ToBytes(TestSupport::EncodeXml(text, encoding));
        ASSERT_TRUE(LoadPackage({{L"setup.xml", bytes}}));
        ASSERT_EQ(S_OK, Register());

        Common::Config::CXMLDocument original;
        original.LoadStream(TestSupport::WrittenStream(std::string(bytes.begin(), bytes.end())));
        Common::Storage::CStorage package;
        ASSERT_TRUE(package.Open(FileOf(document, L".cfs"), true, false));
        Common::Config::CXMLDocument copy;
        const HRESULT read = ComErrorOf([&] { copy.LoadStream(package.OpenStream(L"\\setup.xml")); });
        EXPECT_EQ(S_OK, read);
        // A document that fails to read is reported but lets the remaining encodings still run.
        if (FAILED(read))
            continue;
        Common::Config::CXMLNodeList children;
        copy.SelectNodes(L"/Interface/*", children);
        // InstallInfo, Resources, the Part element, Keep, then UninstallScript appended last at
        // index 4.
        ASSERT_EQ(5, children.GetLength());
        const Common::Config::CXMLElement script(IXMLDOMElementPtr(children.GetItem(4)));
        EXPECT_EQ(L"UninstallScript", XMLTest::Wide(script.GetName()));
        EXPECT_EQ(target, XMLTest::Wide(_bstr_t(script.GetAttribute(L"TargetDir", _variant_t(L"")))));
        Common::Config::CXMLElement root;
        copy.GetElement(L"/Interface", root);
        IXMLDOMNode* removed = nullptr;
        // With the script removed, the copy must equal the original, comments, CDATA and
        // processing instruction included.
        ASSERT_EQ(S_OK, root.GetInterface()->removeChild(script.GetInterface(), &removed));
        // Takes ownership of the returned node without an extra reference, so it is released
        // exactly once.
        IXMLDOMNodePtr release(removed, false);
        EXPECT_EQ(WithoutDeclaration(original.GetXML()), WithoutDeclaration(copy.GetXML()));
        // The xml does not tell the white space that is kept from its own.
        IXMLDOMNodePtr kept;
        original.GetNode(L"/Interface/Keep", kept);
        IXMLDOMNodePtr keptCopy;
        copy.GetNode(L"/Interface/Keep", keptCopy);
        // Both sides must hold the single space inside <b>, since the xml text alone would look
        // the same if it were dropped.
        EXPECT_EQ(L" ", XMLTest::NodeText(kept));
        EXPECT_EQ(L" ", XMLTest::NodeText(keptCopy));
    }
}

TEST_F(UninstallerTest, RecordValues)
{
    const struct {
        const wchar_t* folder;
        bool quoted;
    } cases[] = {
        {L"Uninstall", false},
        {L"Uninstall Info", true},
    };
    for (const auto& c : cases) {
        const SDocument document = Document(c.folder);
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document));
        ASSERT_EQ(S_OK, Register());

        std::wstring command = FileOf(document, L".exe");
        if (c.quoted)
            command = L"\"" + command + L"\"";
        // For example, with "Uninstall Info": "\"C:\T\Uninstall Info\{G}.exe\" /X{G}".
        command += L" /X" + document.product;
        // All the values the record must hold; since the whole record is described, any extra
        // value fails the comparison as well.
        const std::map<std::wstring, SValue> expected = {
            {L"VersionMinor", Dword(3)},
            {L"VersionMajor", Dword(7)},
            {L"UninstallString", Text(command)},
            {L"Publisher", Text(L"Sample Works")},
            {L"InstallLocation", Text(m_strTarget)},
            {L"DisplayIcon", Text(m_strTarget + L"\\app.exe")},
            {L"DisplayName", Text(L"Sample Writer")},
            {L"DisplayVersion", Text(L"7.3.1")},
            {L"URLInfoAbout", Text(L"http://example.com/about")},
            {L"Edition", Text(L"Home")},
        };
        const std::map<std::wstring, SValue> values = ReadRecord(document.product);
        EXPECT_EQ(Describe(expected), Describe(values)) << Narrow(c.folder);
        // The command names the copy that was written.
        EXPECT_TRUE(Exists(FileOf(document, L".exe")));
    }
}

TEST_F(UninstallerTest, OptionalRecordValues)
{
    const struct {
        // An empty attribute and a missing one must both leave Edition out.
        const char* edition; // attribute text, or null for none
        bool languages;
        bool hasEdition;
    } cases[] = {
        {"", false, false},
        {nullptr, true, false},
        {"Pro", true, true},
    };
    for (const auto& c : cases) {
        SDocument document = Document();
        // Only DisplayName is given, so every other value checked below comes from an absent
        // attribute.
        document.attributes = " DisplayName=\"Sample\"";
        if (c.edition != nullptr)
            document.attributes += std::string(" Edition=\"") + c.edition + "\"";
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document));
        if (c.languages) {
            // A loaded language set with a current language makes the record carry LanguageID as
            // text.
            Manager().m_MultiLang.m_bLoaded = true;
            Manager().m_MultiLang.m_strCurrent = L"1031";
        }
        ASSERT_EQ(S_OK, Register());
        const std::map<std::wstring, SValue> values = ReadRecord(document.product);
        // Edition is written only when the attribute has a non-empty value.
        EXPECT_EQ(c.hasEdition ? 1u : 0u, values.count(L"Edition")) << Describe(values);
        if (c.languages) {
            ASSERT_EQ(1u, values.count(L"LanguageID")) << Describe(values);
            EXPECT_EQ(Describe({{L"LanguageID", Text(L"1031")}}),
                      Describe({{L"LanguageID", values.at(L"LanguageID")}}));
        } else {
            EXPECT_EQ(0u, values.count(L"LanguageID")) << Describe(values);
        }
        // Absent attributes: empty texts and zero versions, still written.
        EXPECT_EQ(Describe({{L"VersionMinor", Dword(0)}, {L"Publisher", Text(L"")}}),
                  Describe({{L"VersionMinor", values.count(L"VersionMinor") ? values.at(L"VersionMinor") : SValue()},
                            {L"Publisher", values.count(L"Publisher") ? values.at(L"Publisher") : SValue()}}));
    }
}

TEST_F(UninstallerTest, NoRecordWithoutProductRegistration)
{
    // Product registration off: the files are written but no registry record is.
    g_CmdLine.m_bRegisterProduct = false; // "/p"
    const SDocument document = Document();
    CRecordScope record(document.product);
    ASSERT_TRUE(Load(document));
    ASSERT_EQ(S_OK, Register());
    EXPECT_TRUE(Manager().m_bUninstallerRegistered);
    EXPECT_TRUE(Exists(FileOf(document, L".exe")));
    EXPECT_TRUE(Exists(FileOf(document, L".cfs")));
    EXPECT_TRUE(Exists(FileOf(document, L".cfg")));
    EXPECT_FALSE(RecordExists(document.product));
}

TEST_F(UninstallerTest, EmptyProductWithoutProductRegistrationIsNoFailure)
{
    g_CmdLine.m_bRegisterProduct = false; // "/p"
    SDocument document = Document();
    // With an empty product and no record to write, the registration is skipped without an error.
    document.product.clear();
    ASSERT_TRUE(Load(document));
    std::string trace;
    HRESULT hr = E_UNEXPECTED;
    trace = TraceOf([&] { hr = Register(); });
    EXPECT_EQ(S_OK, hr) << trace;
    EXPECT_TRUE(Manager().m_bUninstallerRegistered);
    // Files without a name would stand for no product: none are written.
    EXPECT_FALSE(Exists(document.folder)) << trace;
    EXPECT_NE(std::string::npos, trace.find("No product ID")) << trace;
}

TEST_F(UninstallerTest, ProductIdsThatAreNotOneFileNameAreRefused)
{
    const struct {
        const wchar_t* product;
        bool registerProduct;
    } cases[] = {
        {L"..\\Escaped", true},
        {L"..\\Escaped", false},
        {L"sub/Escaped", false},
        {L"C:Escaped", false},
        {L"..", false},
        {L"a..b", false},
        {L"", true}, // the record would be written into the list's own key
        {L"a*b", false},
    };
    for (const auto& c : cases) {
        g_CmdLine.m_bRegisterProduct = c.registerProduct;
        // A folder two levels deep, so the check on m_temp\deep below shows that not even the
        // parent was created.
        SDocument document = Document(L"deep\\Uninstall");
        document.product = c.product;
        ASSERT_TRUE(Load(document));
        HRESULT hr = S_OK;
        const std::string trace = TraceOf([&] { hr = Register(); });
        // Every case fails with E_FAIL, leaves the registered flag unset and writes the trace's
        // reason.
        EXPECT_EQ(E_FAIL, hr) << Narrow(c.product);
        EXPECT_FALSE(Manager().m_bUninstallerRegistered);
        EXPECT_NE(std::string::npos, trace.find("is not a usable file name")) << trace;
        // Nothing written anywhere: not in the folder, not beside it.
        EXPECT_FALSE(Exists(m_temp / L"deep")) << Narrow(c.product);
        EXPECT_FALSE(Exists(m_temp / L"Escaped.exe"));
        EXPECT_FALSE(Exists(m_temp / L"Escaped.cfs"));
    }
}

TEST_F(UninstallerTest, UninstallPathMustBeAFullFolderPath)
{
    const struct {
        const char* name;
        std::wstring folder;
    } cases[] = {
        {"empty", L""},
        {"relative", L"Relative"},
        {"too long", m_temp / std::wstring(250, L'x')},
    };
    for (const auto& c : cases) {
        SDocument document = Document();
        document.folder = c.folder;
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document));
        HRESULT hr = S_OK;
        const std::string trace = TraceOf([&] { hr = Register(); });
        EXPECT_EQ(E_FAIL, hr) << c.name;
        EXPECT_NE(std::string::npos, trace.find("is not a usable folder")) << c.name << ": " << trace;
        EXPECT_FALSE(Manager().m_bUninstallerRegistered);
        EXPECT_FALSE(RecordExists(document.product)) << c.name;
        // A relative path, checked against the current folder, where a relative uninstall folder
        // would put the copy.
        EXPECT_FALSE(Exists(document.product + L".exe")) << c.name;
    }
}

// Checks the key holder alone: it holds a handle only while the last Open or Create succeeded.
TEST(RegKeyHolder, HoldsOnlyKeysThatOpened)
{
    Common::Tools::CRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ));
    EXPECT_TRUE(key.IsOpen());
    // A failed open lets go of the key held before and holds nothing.
    EXPECT_NE(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\{no such key at all}", KEY_READ));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.Get());
    // A null parent key fails, and the holder stays closed.
    EXPECT_NE(ERROR_SUCCESS, key.Create(nullptr, L"x", KEY_READ));
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(UninstallerTest, ValueThatDoesNotConvertFailsBeforeAnythingIsWritten)
{
    SDocument document = Document();
    // A DWORD value that does not parse as a number.
    document.attributes = " VersionMinor=\"three\"";
    CRecordScope record(document.product);
    ASSERT_TRUE(Load(document));
    // The conversion error comes back unchanged.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Register());
    EXPECT_FALSE(Manager().m_bUninstallerRegistered);
    // The folder is absent, so the values are converted before any file is written.
    EXPECT_FALSE(Exists(document.folder));
    EXPECT_FALSE(RecordExists(document.product));
}

TEST_F(UninstallerTest, CasesThatDoNothing)
{
    const struct {
        const char* name;
        bool installInfo;
        const char* extra;
    } cases[] = {
        {"update package", true, "<SetupFiles Update=\"true\"/>"},
        {"no InstallInfo", false, ""},
    };
    for (const auto& c : cases) {
        SDocument document = Document();
        document.installInfo = c.installInfo;
        document.extra = c.extra;
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document));
        HRESULT hr = E_UNEXPECTED;
        const std::string trace = TraceOf([&] { hr = Register(); });
        EXPECT_EQ(S_OK, hr) << c.name;
        EXPECT_FALSE(Manager().m_bUninstallerRegistered) << c.name;
        EXPECT_FALSE(Exists(document.folder)) << c.name;
        EXPECT_FALSE(RecordExists(document.product)) << c.name;
        // Without this trace line the registration was not even begun, not merely undone.
        EXPECT_EQ(std::string::npos, trace.find("Register uninstaller")) << c.name << ": " << trace;
    }
}

TEST_F(UninstallerTest, SecondCallDoesNothing)
{
    // Once the first call has succeeded, the registered flag makes later calls return at once.
    const SDocument document = Document();
    CRecordScope record(document.product);
    ASSERT_TRUE(Load(document));
    ASSERT_EQ(S_OK, Register());
    // The files and record are removed, so anything a second call wrote would show.
    ASSERT_TRUE(DeleteFileW(FileOf(document, L".exe").c_str()));
    ASSERT_TRUE(DeleteFileW(FileOf(document, L".cfs").c_str()));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, RecordKey(document.product).c_str()));
    HRESULT hr = E_UNEXPECTED;
    const std::string trace = TraceOf([&] { hr = Register(); });
    EXPECT_EQ(S_OK, hr);
    // An empty trace shows the second call did no work at all.
    EXPECT_TRUE(trace.empty()) << trace;
    EXPECT_FALSE(Exists(FileOf(document, L".exe")));
    EXPECT_FALSE(Exists(FileOf(document, L".cfs")));
    EXPECT_FALSE(RecordExists(document.product));
}

TEST_F(UninstallerTest, NewFolderIsHiddenAndAnExistingOneKeepsItsAttributes)
{
    g_CmdLine.m_bRegisterProduct = false;
    const struct {
        bool exists;
        bool hidden;
    } cases[] = {
        {false, true},
        {true, false},
    };
    for (const auto& c : cases) {
        const SDocument document = Document(c.exists ? L"Existing" : L"Fresh");
        if (c.exists) {
            ASSERT_TRUE(CreateDirectoryW(document.folder.c_str(), nullptr));
        }
        ASSERT_TRUE(Load(document));
        ASSERT_EQ(S_OK, Register());
        const DWORD attributes = GetFileAttributesW(document.folder.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(c.hidden, (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) << (c.exists ? "existing" : "new");
    }
}

TEST_F(UninstallerTest, EarlierFilesAreReplaced)
{
    g_CmdLine.m_bRegisterProduct = false;
    const SDocument document = Document();
    // Earlier files with content that is neither a program nor a compound file; both must be
    // replaced whole.
    TestSupport::WriteFileBytes(FileOf(document, L".exe"), ToBytes("old copy"));
    TestSupport::WriteFileBytes(FileOf(document, L".cfs"), ToBytes("not a compound file at all"));
    ASSERT_TRUE(Load(document));
    ASSERT_EQ(S_OK, Register());
    EXPECT_TRUE(TestSupport::ReadFileBytes(GetModulePath().Str()) ==
                TestSupport::ReadFileBytes(FileOf(document, L".exe")));
    Common::Storage::CStorage package;
    ASSERT_TRUE(package.Open(FileOf(document, L".cfs"), true, false));
    IStreamPtr xml = package.OpenStream(L"\\setup.xml");
    ASSERT_TRUE(xml != nullptr);
    Common::Config::CXMLDocument copy;
    copy.LoadStream(xml);
    Common::Config::CXMLElement script;
    // The script element in the package's document shows the package is the new one.
    copy.GetElement(L"/Interface/UninstallScript", script);
}

TEST_F(UninstallerTest, AnImageNamedLikeTheScriptDoesNotReplaceIt)
{
    g_CmdLine.m_bRegisterProduct = false;
    SDocument document = Document();
    // The Odd image's path differs from the document's stream name only in letter case.
    document.images = "<Logo Path=\"\\images\\logo.png\"/><Odd Path=\"\\SETUP.XML\"/>";
    ASSERT_TRUE(Load(document));
    ASSERT_EQ(S_OK, Register());
    Common::Storage::CStorage package;
    ASSERT_TRUE(package.Open(FileOf(document, L".cfs"), true, false));
    Common::Config::CXMLDocument copy;
    copy.LoadStream(package.OpenStream(L"\\setup.xml"));
    Common::Config::CXMLElement script;
    // The script is still in the document, so the image did not take the document stream's place.
    EXPECT_EQ(S_OK, ComErrorOf([&] { copy.GetElement(L"/Interface/UninstallScript", script); }));
}

TEST_F(UninstallerTest, MissingImageFailsAndKeepsWhatWasDone)
{
    g_CmdLine.m_bRegisterProduct = false;
    SDocument document = Document();
    document.images = "<Logo Path=\"\\images\\missing.png\"/>";
    ASSERT_TRUE(Load(document));
    // The image can't be found in the package, so the registration fails.
    EXPECT_TRUE(FAILED(Register()));
    EXPECT_FALSE(Manager().m_bUninstallerRegistered);
    // The copy of the program, written before the package, stays.
    EXPECT_TRUE(Exists(FileOf(document, L".exe")));
    // The components file comes after the package and is never written.
    EXPECT_FALSE(Exists(FileOf(document, L".cfg")));
}

// The names in the folder, lower case.
std::set<std::wstring> NamesIn(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        // Lowered because Windows file names ignore case, while the product GUID may be written in
        // either case.
        std::transform(name.begin(), name.end(), name.begin(), ::towlower);
        // Skips the entries for the folder itself and its parent.
        if (name != L"." && name != L"..")
            names.insert(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::set<std::wstring> ProductFiles(const SDocument& document)
{
    std::wstring product = document.product;
    std::transform(product.begin(), product.end(), product.begin(), ::towlower);
    // Lowered the same way as NamesIn, so the two sets can be compared directly.
    return {product + L".exe", product + L".cfs", product + L".cfg"};
}

// A registration that fails once the earlier one is in place (a reinstall) leaves
// the earlier uninstall package as it was, so that the product stays removable,
// and nothing under a temporary name.
TEST_F(UninstallerTest, AFailedRegistrationKeepsTheEarlierUninstallPackage)
{
    const struct {
        const char* name;
        const wchar_t* folder;
        const char* images; // of the second registration's document
        // Held open with read sharing only, so the earlier package can be neither written nor
        // deleted while the second registration runs.
        bool hold;          // the earlier package is held open, so nothing can replace it
    } cases[] = {
        {"an image the package lacks", L"MissingImage",
         "<Logo Path=\"\\images\\logo.png\"/><Gone Path=\"\\images\\missing.png\"/>", false},
        {"an earlier package that cannot be replaced", L"HeldPackage", "<Logo Path=\"\\images\\logo.png\"/>", true},
    };
    for (const auto& c : cases) {
        SDocument document = Document(c.folder);
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document));
        // The first registration must succeed so that there is an earlier package to keep.
        ASSERT_EQ(S_OK, Register()) << c.name;
        // The earlier package's exact bytes, compared after the failed second registration.
        const Bytes earlier = TestSupport::ReadFileBytes(FileOf(document, L".cfs"));
        ASSERT_FALSE(earlier.empty());

        document.images = c.images;
        ASSERT_TRUE(Load(document));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.hold) {
            held = CreateFileW(FileOf(document, L".cfs").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held) << c.name;
        }
        HRESULT hr = S_OK;
        const std::string trace = TraceOf([&] { hr = Register(); });
        // Closed at once after the call so that the checks below can read the package and the next
        // case starts free.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_TRUE(FAILED(hr)) << c.name << ": " << trace;
        EXPECT_FALSE(Manager().m_bUninstallerRegistered) << c.name;
        // The earlier package is byte for byte unchanged.
        EXPECT_TRUE(earlier == TestSupport::ReadFileBytes(FileOf(document, L".cfs"))) << c.name;
        // Exactly the three product files remain, so nothing is left under a temporary name.
        EXPECT_EQ(ProductFiles(document), NamesIn(document.folder)) << c.name;

        // The earlier package still serves the uninstall.
        Common::Storage::CStorage package;
        ASSERT_TRUE(package.Open(FileOf(document, L".cfs"), true, false)) << c.name;
        IStreamPtr xml = package.OpenStream(L"\\setup.xml");
        ASSERT_TRUE(xml != nullptr) << c.name;
        Common::Config::CXMLDocument copy;
        copy.LoadStream(xml);
        Common::Config::CXMLElement script;
        EXPECT_EQ(S_OK, ComErrorOf([&] { copy.GetElement(L"/Interface/UninstallScript", script); })) << c.name;
    }
}

// What a registration stopped half-way left under the temporary names is written
// over and put in place, never left beside the product's files.
TEST_F(UninstallerTest, FilesLeftUnderTheTemporaryNamesAreWrittenOver)
{
    g_CmdLine.m_bRegisterProduct = false;
    const SDocument document = Document();
    // Leftovers under the temporary names a registration writes before it puts its files in place.
    TestSupport::WriteFileBytes(FileOf(document, L".exe.new"), ToBytes("half a copy"));
    TestSupport::WriteFileBytes(FileOf(document, L".cfs.new"), ToBytes("half a package"));
    ASSERT_TRUE(Load(document));
    ASSERT_EQ(S_OK, Register());
    // The temporary files were used and renamed, not left beside the product's files.
    EXPECT_EQ(ProductFiles(document), NamesIn(document.folder));
    EXPECT_TRUE(TestSupport::ReadFileBytes(GetModulePath().Str()) ==
                TestSupport::ReadFileBytes(FileOf(document, L".exe")));
    Common::Storage::CStorage package;
    ASSERT_TRUE(package.Open(FileOf(document, L".cfs"), true, false));
    // The package opens with its document, so the half-written leftover did not remain in its
    // place.
    EXPECT_TRUE(package.OpenStream(L"\\setup.xml") != nullptr);
}

TEST_F(UninstallerTest, AFailedCopyRegistersNothing)
{
    const struct {
        const char* name;
        // Both cases make writing the copy fail before anything else is done.
        bool folder; // the copy's name is taken by a folder; else by a file held open without sharing
    } cases[] = {
        {"a folder in the way", true},
        {"a file held open", false},
    };
    for (const auto& c : cases) {
        const SDocument document = Document(c.folder ? L"FolderInTheWay" : L"HeldOpen");
        CRecordScope record(document.product);
        const std::wstring copy = FileOf(document, L".exe");
        ASSERT_TRUE(CreateDirectoryW(document.folder.c_str(), nullptr));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(copy.c_str(), nullptr));
        } else {
            TestSupport::WriteFileBytes(copy, ToBytes("old copy"));
            // Share mode 0 keeps any other opening out of the file until the handle is closed.
            held = CreateFileW(copy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        ASSERT_TRUE(Load(document));
        HRESULT hr = S_OK;
        const std::string trace = TraceOf([&] { hr = Register(); });
        // Closed before the checks, so the folder can be cleaned up after the test.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(E_FAIL, hr) << c.name;
        EXPECT_FALSE(Manager().m_bUninstallerRegistered) << c.name;
        EXPECT_FALSE(RecordExists(document.product)) << c.name;
        // No package either: the copy comes first, and its failure stops everything after it.
        EXPECT_FALSE(Exists(FileOf(document, L".cfs"))) << c.name;
        EXPECT_NE(std::string::npos, trace.find("Can't copy the uninstaller")) << c.name << ": " << trace;
    }
}

} // namespace

// Outside the anonymous namespace, but uses the same fixture and helpers.
TEST_F(UninstallerTest, AnUninstallPathInTheSharedDataFolderIsRefused)
{
    // Everyone may write in the shared data folder.
    const std::wstring data = m_temp / L"Shared Data";
    // The shared data folder is whatever %TargetDataDir% expands to at registration.
    ASSERT_TRUE(GetPathVariables().Define(L"%TargetDataDir%", data.c_str()));
    std::wstring upper = data;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    std::wstring slashed = data;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    // Spelled without a root of their own: the current drive ("\Folder") or the
    // drive's current folder ("C:Folder") completes them. The drive's root is made
    // the current folder, so that both name the shared folder.
    const std::wstring drive = data.substr(0, 2);
    // "\T\Shared Data", resolved against the current drive.
    const std::wstring rooted = data.substr(2);
    // "C:T\Shared Data", resolved against the drive's current folder.
    const std::wstring onDrive = drive + data.substr(3);
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    // Makes the drive's root the current folder, so that `rooted` and `onDrive` name the shared
    // folder.
    ASSERT_TRUE(::SetCurrentDirectoryW((drive + L"\\").c_str()));
    const char* const inShared = "lies in the shared data folder";
    const char* const notFull = "is not a usable folder";
    // Each case gives a folder and the reason the trace must name, or null when the registration
    // must succeed.
    const struct {
        const char* name;
        std::wstring folder;
        const char* refusal; // the trace's reason; null when taken
    } cases[] = {
        {"the folder itself", data, inShared},
        {"the folder with a trailing backslash", data + L"\\", inShared},
        {"below it", data + L"\\Uninstall", inShared},
        {"below it in other letter case", upper + L"\\UNINSTALL", inShared},
        {"below it with forward slashes", slashed + L"/Uninstall", inShared},
        {"below it with a trailing backslash", data + L"\\Uninstall\\", inShared},
        {"below it through '..'", data + L"\\Other\\..\\Uninstall", notFull},
        {"below it from the current drive's root", rooted + L"\\Uninstall", notFull},
        {"below it from the drive's current folder", onDrive + L"\\Uninstall", notFull},
        {"the folder from the current drive's root", rooted, notFull},
        {"a sibling whose name starts alike", data + L"2", nullptr},
        {"a sibling below", data + L"2\\Uninstall", nullptr},
        {"elsewhere", m_temp / L"Uninstall", nullptr},
    };
    for (const auto& c : cases) {
        SDocument document = Document();
        document.folder = c.folder;
        CRecordScope record(document.product);
        ASSERT_TRUE(Load(document)) << c.name;
        HRESULT hr = E_UNEXPECTED;
        const std::string trace = TraceOf([&] { hr = Register(); });
        // Canonical, so trailing backslashes and "\\" pairs in the folder give the path the copy
        // would really have.
        const std::wstring copy = CanonicalPath((c.folder + L"\\" + document.product + L".exe").c_str()).Str();
        const bool refused = c.refusal != nullptr;
        if (refused) {
            EXPECT_EQ(E_FAIL, hr) << c.name;
            EXPECT_NE(std::string::npos, trace.find(c.refusal)) << c.name << ": " << trace;
        } else {
            EXPECT_EQ(S_OK, hr) << c.name << ": " << trace;
        }
        // Refused cases leave no flag, record, copy or components file; accepted ones have all
        // four.
        EXPECT_EQ(!refused, Manager().m_bUninstallerRegistered) << c.name;
        EXPECT_EQ(!refused, RecordExists(document.product)) << c.name;
        EXPECT_EQ(!refused, Exists(copy)) << c.name;
        EXPECT_EQ(!refused, Exists(CanonicalPath((c.folder + L"\\" + document.product + L".cfg").c_str()).Str()))
            << c.name;
    }
    ::SetCurrentDirectoryW(before);
    // Nothing was made inside the shared folder, not even the uninstall folder.
    EXPECT_FALSE(Exists(data + L"\\Uninstall"));
}

TEST_F(UninstallerTest, TheComponentsFileGoesBesideTheCopyInTheFolderChosenAfterStartUp)
{
    g_CmdLine.m_bRegisterProduct = false;
    SDocument document = Document();
    // The folder is given through %TargetDir%, so it depends on the install folder when it is
    // expanded.
    document.folder = L"%TargetDir%\\Uninstall";
    // Loaded while %TargetDir% still names m_strTarget.
    ASSERT_TRUE(Load(document)); // start-up with the default install folder
    // The folder typed on the destination page.
    const std::wstring chosen = m_temp / L"Typed Folder";
    // Changed after loading, so files in the chosen folder show that the path is expanded at
    // registration.
    ASSERT_TRUE(GetPathVariables().Define(L"%TargetDir%", chosen.c_str()));
    Manager().m_SetupOptions.SetCondition(L"Extras", true);
    Manager().m_SetupOptions.SetCondition(L"Docs", false);

    HRESULT hr = E_UNEXPECTED;
    const std::string trace = TraceOf([&] { hr = Register(); });
    ASSERT_EQ(S_OK, hr) << trace;
    EXPECT_NE(std::string::npos, trace.find("Setup: Save installed components info: 1\n")) << trace;
    // The copy, and the components file beside it, are in the chosen folder.
    const std::wstring folder = chosen + L"\\Uninstall\\" + document.product;
    EXPECT_TRUE(Exists(folder + L".exe"));
    CSetupOptions components;
    components.m_strPath = (folder + L".cfg").c_str();
    ASSERT_TRUE(components.Load());
    EXPECT_TRUE(components.EvaluateCondition(L"Extras", false));
    EXPECT_FALSE(components.EvaluateCondition(L"Docs", false));
    // Nothing was written under the folder that %TargetDir% named at load.
    EXPECT_FALSE(Exists(m_strTarget + L"\\Uninstall")) << "nothing goes to the folder of start-up";
}
