// Packages whose documents come in each encoding setup reads, with characters
// beyond ASCII in element names, attribute values and texts, through the real
// setup.exe, each in a prefix of its own: the install, "/config" twice and the
// registered uninstall, which reads what the install wrote.
#include "tests/e2e/InstallFixture.h"
#include "tests/support/Narrow.h"
#include "tests/support/XmlEncodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::CTempFolder;
using TestSupport::SProcessRun;
using TestSupport::SXmlEncoding;
using TestSupport::ToBytes;

namespace {

using TestSupport::Joined;

const wchar_t kProduct[] = L"{8A41C2D7-5E93-4B06-9F1C-2D7E6A3B9C15}";
const wchar_t kUninstallFolder[] = L"C:\\e2e\\uninst";
const wchar_t kValuesKey[] = L"Software\\E2E\\Encoding";
// In texts and attribute values: characters of one or two bytes in UTF-8, one
// beyond the 16-bit range, and markup; a code page that lacks them takes
// references.
const wchar_t kValue[] = L"\u00e9 \uff22 \u65e5 \U0001F600 &lt;&amp;&gt;";
const wchar_t kReadValue[] = L"\u00e9 \uff22 \u65e5 \U0001F600 <&>";

std::wstring UninstallFile(const wchar_t* extension)
{
    return std::wstring(kUninstallFolder) + L"\\" + kProduct + extension;
}

std::wstring ValueNode(const wchar_t* name, const std::wstring& attributes = std::wstring())
{
    return L"<HKCU KeyName=\"" + std::wstring(kValuesKey) + L"\" ValueName=\"" + name + L"\" TextValue=\"" + kValue +
           L"\"" + attributes + L"/>";
}

// The interface document. Its uninstall script calls a script whose element
// name holds the encoding's character; where the encoding holds a full-width
// 'B', an element named with it stands among the nodes, an unknown keyword
// that a writer which takes characters to look-alikes would make "Break".
std::wstring Document(const SXmlEncoding& encoding)
{
    const std::wstring character = encoding.nameCharacter;
    const std::wstring part = L"Part" + character;
    const std::wstring trap = character == L"\uff22" ? L"<\uff22reak/>" : L"";
    return TestSupport::XmlDeclaration(encoding) +
           L"<!-- " + part + L" -->\r\n"
           L"<Interface>\r\n"
           L"  <SetupMacroses>\r\n"
           L"    <TargetDir Pattern=\"%TargetDir%\" Value=\"C:\\e2e\\target" + character + L"\"/>\r\n"
           L"    <TargetDataDir Pattern=\"%TargetDataDir%\" Value=\"C:\\e2e\\data\"/>\r\n"
           L"  </SetupMacroses>\r\n"
           L"  <Localize><Messages><SetupFailed Caption=\"Setup failed.\"/></Messages></Localize>\r\n"
           L"  <InstallInfo ProductID=\"" + kProduct + L"\" UninstallPath=\"" + kUninstallFolder +
           L"\" DisplayName=\"" + kValue + L"\" DisplayVersion=\"1.0\"/>\r\n"
           L"  <SetupFiles><G DestPath=\"%TargetDir%\"><F FileName=\"\\files\\plain.txt\"/></G></SetupFiles>\r\n"
           L"  <Install><PreFinish><Files/><RegUninstaller/></PreFinish></Install>\r\n"
           L"  <Note Text=\"" + kValue + L"\">" + kValue + L"</Note>\r\n"
           L"  <" + part + L">" + ValueNode(L"Called") + L"</" + part + L">\r\n"
           L"  <Uninstall>\r\n"
           L"    <PreFinish><Files Install=\"false\"/><Call Node=\"" + part + L"\"/>" + trap + ValueNode(L"End") +
           L"</PreFinish>\r\n"
           L"    <PostFinish><RemoveFolder FolderName=\"%TargetDir%\"/></PostFinish>\r\n"
           L"  </Uninstall>\r\n"
           L"  <Config>\r\n"
           L"    <Remove>" + ValueNode(L"Removed", L" condition=\"Extra" + character + L"\"") + L"</Remove>\r\n"
           L"    <Add>" + ValueNode(L"Added", L" condition=\"Extra" + character + L"\"") + L"</Add>\r\n"
           L"  </Config>\r\n"
           L"</Interface>\r\n";
}

// The reconfiguration's list: the component named with the encoding's
// character is added.
std::wstring ConfigList(const SXmlEncoding& encoding)
{
    const std::wstring component = L"Extra" + std::wstring(encoding.nameCharacter);
    return TestSupport::XmlDeclaration(encoding) + L"<C><AddComponents><item Name=\"" + component +
           L"\" Value=\"true\"/></AddComponents><RemoveComponents><item Name=\"" + component +
           L"\" Value=\"false\"/></RemoveComponents></C>";
}

// A components file in the encoding, as an earlier setup or the product's
// administrator may have left it: reconfiguration rewrites it.
std::wstring ComponentsFile(const SXmlEncoding& encoding)
{
    return TestSupport::XmlDeclaration(encoding) + L"<Components><item Name=\"Base" +
           std::wstring(encoding.nameCharacter) + L"\" Value=\"true\"/></Components>";
}

std::wstring TextValue(const wchar_t* name)
{
    const E2E::SRegValue value = E2E::ReadRegValue(HKEY_CURRENT_USER, kValuesKey, name);
    if (!value.found || value.type != REG_SZ)
        return L"(none)";
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

class DocumentEncoding : public ::testing::TestWithParam<SXmlEncoding>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(E2E::SetSetupTraceLevel(1));
        E2E::RemoveTree(E2E::kInstallRoot);
        E2E::DeleteRegTree(HKEY_LOCAL_MACHINE, E2E::RecordKey(kProduct));
        E2E::DeleteRegTree(HKEY_CURRENT_USER, kValuesKey);
    }

    // The uninstaller copy's "/config" with the list, in the encoding.
    void Reconfigure(const char* which)
    {
        SCOPED_TRACE(which);
        const std::wstring list = m_temp / L"list.xml";
        TestSupport::WriteFileBytes(list, ToBytes(TestSupport::EncodeXml(ConfigList(GetParam()), GetParam())));
        E2E::DeleteRegTree(HKEY_CURRENT_USER, kValuesKey);
        const SProcessRun run = TestSupport::RunProcess(UninstallFile(L".exe"), {L"/config", list, L"/qn", L"/norestart"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0u, run.exitCode) << Joined(run.TraceLines());
        EXPECT_EQ(kReadValue, TextValue(L"Added"));
        EXPECT_EQ(L"(none)", TextValue(L"Removed"));
        EXPECT_FALSE(E2E::FileExists(list));
    }

    CTempFolder m_temp;
};

TEST_P(DocumentEncoding, InstallReconfigureTwiceAndUninstall)
{
    const SXmlEncoding& encoding = GetParam();
    const std::string document = TestSupport::EncodeXml(Document(encoding), encoding);
    const std::wstring package = TestSupport::MakePackage(
        m_temp, {{L"setup.xml", ToBytes(document)}, {L"files\\plain.txt", ToBytes("plain text")}},
        PackageTools::SBuildOptions());
    const std::wstring target = L"C:\\e2e\\target" + std::wstring(encoding.nameCharacter);

    const SProcessRun install = E2E::RunSetup({L"/i", package, L"/qn", L"/norestart"});
    ASSERT_TRUE(install.finished);
    ASSERT_EQ(0u, install.exitCode) << Joined(install.TraceLines());
    ASSERT_TRUE(E2E::FileExists(target + L"\\plain.txt"));
    ASSERT_TRUE(E2E::FileExists(UninstallFile(L".cfs")));
    const E2E::SRegValue name =
        E2E::ReadRegValue(HKEY_LOCAL_MACHINE, E2E::RecordKey(kProduct), L"DisplayName");
    EXPECT_TRUE(name.data == E2E::StringData(kReadValue));

    TestSupport::WriteFileBytes(UninstallFile(L".cfg"), ToBytes(TestSupport::EncodeXml(ComponentsFile(encoding), encoding)));
    Reconfigure("first reconfiguration");
    Reconfigure("second reconfiguration, of the components file the first one wrote");

    E2E::DeleteRegTree(HKEY_CURRENT_USER, kValuesKey);
    const SProcessRun uninstall =
        TestSupport::RunProcess(UninstallFile(L".exe"), {std::wstring(L"/X") + kProduct, L"/qn", L"/norestart"});
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(0u, uninstall.exitCode) << Joined(uninstall.TraceLines());
    // The script called by its element's name, and ran to its last node.
    EXPECT_EQ(kReadValue, TextValue(L"Called"));
    EXPECT_EQ(kReadValue, TextValue(L"End"));
    EXPECT_FALSE(E2E::FileExists(target + L"\\plain.txt"));
    EXPECT_FALSE(E2E::RegKeyExists(HKEY_LOCAL_MACHINE, E2E::RecordKey(kProduct)));
    EXPECT_FALSE(E2E::FileExists(UninstallFile(L".cfs")));
}

INSTANTIATE_TEST_SUITE_P(Encodings, DocumentEncoding, ::testing::ValuesIn(TestSupport::XmlEncodings()),
                         [](const ::testing::TestParamInfo<SXmlEncoding>& info) { return info.param.name; });

} // namespace
