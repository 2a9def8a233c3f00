// cfsbuild's check: a table of broken package folders and what it says of each,
// the XML outline's places, and the command's exit codes.
#include "tools/cfsbuild/Command.h"
#include "tools/cfsbuild/PackageCheck.h"
#include "tools/cfsbuild/XmlOutline.h"

#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <map>

using PackageTools::CheckPackageFolder;
using PackageTools::CXmlOutline;
using PackageTools::SCheckReport;
using TestSupport::CComScope;
using TestSupport::CTempFolder;
using TestSupport::ToBytes;
using TestSupport::WriteFileBytes;

namespace {

// Maps a path inside the package folder to its content, so each case can list its files in one
// braced table; the map keeps one entry per path, so a repeated path in a table keeps only one of
// the contents.
typedef std::map<std::wstring, std::string> Files;

// A good document; each case replaces a piece of it. Line 4 holds the file entry,
// line 7 the first script node.
std::string Document(const std::string& files = "<File FileName='\\files\\a.txt'/>",
                     const std::string& script = "<Files/>", const std::string& extra = "",
                     const std::string& info = "ProductID='{0D5C8E52-7A3B-4E2B-9F4D-2B1E6A7C9D10}'")
{
    return "<Interface>\n"
           "  <InstallInfo " + info + "/>\n"
           "  <SetupFiles>\n"
           "    <Program DestPath='%TargetDir%'>" + files + "</Program>\n"
           "  </SetupFiles>\n"
           "  <Install><PreFinish>\n"
           "    " + script + "\n"
           "  </PreFinish></Install>\n" + extra +
           "</Interface>\n";
}

// The document with its InstallInfo line left as a comment: the lines stay where they are.
std::string WithoutInstallInfo(std::string text)
{
    // The search starts at the InstallInfo line, so the "/>" found is that element's own end and
    // not a later one; the added 3 also takes the newline.
    const size_t start = text.find("  <InstallInfo");
    const size_t end = text.find("/>\n", start) + 3;
    // The replacement is one full line, as the removed text was, so every later line keeps its
    // number and expected places such as 7:13 still hold.
    return text.replace(start, end - start, "  <!-- no InstallInfo -->\n");
}

// The document of an update package.
std::string Update(std::string text)
{
    return text.replace(text.find("<SetupFiles>"), 12, "<SetupFiles Update='true'>");
}

// Each language's document: setup loads a language only with its theme's element.
std::string LanguageDocument()
{
    return Document("<File FileName='\\files\\a.txt'/>", "<Files/>", "  <Resources/>\n");
}

// Writes every entry into a new temporary folder and checks that folder. The folder object lives
// until the report is returned, so the check sees all the files.
SCheckReport Check(const Files& files)
{
    CTempFolder folder;
    for (const auto& file : files)
        WriteFileBytes(folder / file.first, ToBytes(file.second));
    return CheckPackageFolder(folder.Path());
}

// One row of the table. The problems and warnings are the exact lists the report must hold, in
// order; an empty list means the report must have none of that kind.
struct SCase
{
    const char* name;
    Files files;
    std::vector<std::wstring> problems;
    std::vector<std::wstring> warnings;
};

// Only the presence of the stream matters to the check, so any bytes do.
const std::string kStream = "payload";

} // namespace

// Each row builds its own folder, so no case sees another's files.
TEST(PackageCheckTest, EachMistakeGivesItsLineAndAGoodFolderNone)
{
    // Held for the whole test, as in each test here that checks a folder or runs the command; the
    // tests that only read XML hold none.
    CComScope com;
    const std::string multilang = "<Languages Default='en'>\n"
                                  "  <Language Value='en' LangID='9' Caption='English'/>\n"
                                  "  <Language Value='de' LangID='7' Caption='Deutsch'/>\n"
                                  "</Languages>\n";
    // Places point at the start of an element or attribute name. In the misspelt-keywords case,
    // "<Shortcut TargetFileName='a' LinkFilePath='b'/>" fills columns 5 to 51, so HKML is reported
    // at 7:52. In the SrcPath case, the files text closes Program, puts a sibling T between, and
    // reopens Program, so the document stays well-formed.
    const SCase cases[] = {
        {"good, one language", {{L"setup.xml", Document()}, {L"files\\a.txt", kStream}}, {}, {}},
        {"good, two languages",
         {{L"multilang.xml", multilang}, {L"en\\setup.xml", LanguageDocument()},
          {L"de\\setup.xml", LanguageDocument()}, {L"files\\a.txt", kStream}},
         {},
         {}},
        {"no document at all", {{L"files\\a.txt", kStream}},
         {L"setup.xml: the folder holds neither setup.xml nor multilang.xml"}, {}},
        {"not well-formed",
         {{L"setup.xml", "<Interface>\n  <InstallInfo ProductID='x'>\n</Interface>\n"}},
         {L"setup.xml:3:1: </Interface> closes <InstallInfo> of line 2"}, {}},
        {"a DTD",
         {{L"setup.xml", "<?xml version='1.0'?>\n<!DOCTYPE Interface [<!ENTITY a 'b'>]>\n<Interface/>"}},
         {L"setup.xml:2:1: the document declares a DTD, which setup refuses"}, {}},
        {"a stream the folder lacks", {{L"setup.xml", Document()}},
         {L"setup.xml:4:37: the file entry \\files\\a.txt names a stream the package folder does not hold"}, {}},
        {"SrcPath names no folder",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/></Program><T DestPath='x' SrcPath='\\gone'/><Program>")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:4:78: SrcPath \\gone names a folder the package folder does not hold"}, {}},
        {"an image the folder lacks",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Files/>",
                                  "  <Resources><Images><Banner Path='\\theme\\b.png' ID='1'/></Images></Resources>\n")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:9:22: the image \\theme\\b.png names a stream the package folder does not hold"}, {}},
        {"a Call of no path",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Call Node='Extra['/>")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:7:5: Call names \"Extra[\", which is no path of element names"}, {}},
        {"a Call of a missing script",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Call Node='Extra'/>")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:7:5: Call names \"Extra\", a node the document does not have"}, {}},
        {"a Call without Node",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Call/>")}, {L"files\\a.txt", kStream}},
         {L"setup.xml:7:5: Call without a Node to run"}, {}},
        {"a language without its document",
         {{L"multilang.xml", multilang}, {L"en\\setup.xml", LanguageDocument()}, {L"files\\a.txt", kStream}},
         {L"multilang.xml:3:3: the language \"de\" has no document (de\\setup.xml)"}, {}},
        {"a Default that names no language",
         {{L"multilang.xml", "<Languages Default='fr'>\n  <Language Value='en' LangID='9'/>\n</Languages>"},
          {L"en\\setup.xml", LanguageDocument()}, {L"files\\a.txt", kStream}},
         {L"multilang.xml:1:1: Default must name one of the languages"}, {}},
        {"a LangID that is no number",
         {{L"multilang.xml", "<Languages Default='en'>\n  <Language Value='en' LangID='nine'/>\n</Languages>"},
          {L"en\\setup.xml", LanguageDocument()}, {L"files\\a.txt", kStream}},
         {L"multilang.xml:2:24: LangID=\"nine\" is not a number from -2147483648 to 2147483647, and setup fails on it"},
         {}},
        {"a broken language document",
         {{L"multilang.xml", multilang}, {L"en\\setup.xml", LanguageDocument()}, {L"de\\setup.xml", "<Interface>"},
          {L"files\\a.txt", kStream}},
         {L"de\\setup.xml:1:12: the element <Interface> of line 1 is not closed"}, {}},
        {"a ProductID that is no GUID",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Files/>", "", "ProductID='Acme Notes'")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:2:3: ProductID \"Acme Notes\" is not a GUID"}, {}},
        {"no ProductID",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>", "<Files/>", "", "DisplayName='Acme'")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:2:3: InstallInfo has no ProductID, which names the uninstaller's files and record: the install "
          L"fails where it registers the uninstaller"},
         {}},
        {"misspelt keywords warn",
         {{L"setup.xml",
           Document("<File FileName='\\files\\a.txt'/>",
                    "<Shortcut TargetFileName='a' LinkFilePath='b'/><HKML KeyName='k'/><Wibble/>")},
          {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:7:5: warning: Shortcut: the keyword is Shorcut",
          L"setup.xml:7:52: warning: HKML: the keyword is HKLM",
          L"setup.xml:7:71: warning: Wibble is no node keyword; setup skips it"}},
        {"called scripts and answers are scripts too",
         {{L"setup.xml", Document("<File FileName='\\files\\a.txt'/>",
                                  "<Call Node='More/Steps'/><Question Buttons='0x24'><Yes><Exce/></Yes></Question>",
                                  "  <More><Steps><RemoveFiel/></Steps></More>\n")},
          {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:7:60: warning: Exce: the keyword is Exec",
          L"setup.xml:9:16: warning: RemoveFiel: the keyword is RemoveFile"}},
        {"variables and local files are left to setup",
         {{L"setup.xml",
           Document("<File FileName='%Payload%\\a.txt'/><File LocalFile='beside.txt'/>", "<Files/>",
                    "  <SetupMacroses><Payload Pattern='%Payload%' Value='\\files'/></SetupMacroses>\n")}},
         {},
         {}},
        {"a language's document without Resources",
         {{L"multilang.xml", multilang}, {L"en\\setup.xml", LanguageDocument()}, {L"de\\setup.xml", Document()},
          {L"files\\a.txt", kStream}},
         {L"de\\setup.xml:1:1: there is no Resources element, without which setup cannot load this language (an "
          L"empty <Resources/> will do)"},
         {}},
        {"values of the wrong kind",
         {{L"setup.xml",
           Document("<File FileName='\\files\\a.txt'/>",
                    "<Exec FileName='a.exe' NoWait='TRUE'/><Shorcut TargetFileName='a' LinkFilePath='b' "
                    "ShowMode='normal' IconIndex='0'/><HKLM KeyName='k' ValueName='v' HexValue='1F'/><SetCond "
                    "condition='x' Value=''/>",
                    "  <Uninstall><PreFinish><RemoveFolder FolderName='%TargetDir%' IfEmpty='yes'/></PreFinish>"
                    "</Uninstall>\n"
                    "  <Resources><Colors><Status ID='1' ARGB='navy'/></Colors><Fonts><Status Face='Tahoma' "
                    "Size='9pt' ID='1'/></Fonts></Resources>\n",
                    "ProductID='{0D5C8E52-7A3B-4E2B-9F4D-2B1E6A7C9D10}' VersionMajor='-1' VersionMinor='2'")},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:2:67: VersionMajor=\"-1\" is not a number from 0 to 4294967295, and setup fails on it",
          L"setup.xml:7:88: ShowMode=\"normal\" is not a number from -2147483648 to 2147483647, and setup fails on it",
          L"setup.xml:7:191: Value=\"\" is not a boolean (true, false or a number), and setup fails on it",
          L"setup.xml:9:64: IfEmpty=\"yes\" is not a boolean (true, false or a number), and setup fails on it",
          L"setup.xml:10:88: Size=\"9pt\" is not a number from -2147483648 to 2147483647, and setup fails on it"},
         {L"setup.xml:7:153: warning: HexValue=\"1F\": setup reads \"0x\" and hexadecimal digits here, and no number "
          L"from this text",
          L"setup.xml:10:37: warning: ARGB=\"navy\": setup reads \"#\" and hexadecimal digits here, and no colour from "
          L"this text"}},
        {"attributes the element does not have",
         {{L"setup.xml",
           Document("<File FileName='\\files\\a.txt' Condition='x'/>",
                    "<Shorcut TargetFileName='a' LinkFilePth='b'/><RemoveFile Filename='x'/><Files Wibble='1'/>", "",
                    "ProductName='Acme' ProductID='{0D5C8E52-7A3B-4E2B-9F4D-2B1E6A7C9D10}'")},
          {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:4:67: warning: Condition: the attribute is condition",
          L"setup.xml:7:33: warning: LinkFilePth: the attribute is LinkFilePath",
          L"setup.xml:7:62: warning: Filename: the attribute is FileName",
          L"setup.xml:7:83: warning: Wibble is no attribute of Files; setup ignores it"}},
        {"variables nobody defines",
         {{L"setup.xml",
           Document("<File FileName='\\files\\a.txt'/>",
                    "<Shorcut TargetFileName='%TargetDirr%\\a.exe' LinkFilePath='%Link%' "
                    "CmdLineArguments='%hParentWnd%'/><Exec FileName='%SourceDir%\\x.exe' "
                    "CmdLineArguments='%hParentWnd% 100% %P2DPrinterRegKey%'/><RunDll CmdLine='%DLL% 1' "
                    "FileName='%FOLDERID_system%\\a.dll'/>",
                    "  <SetupMacroses><Link Pattern='%Link%' Value='%FOLDERID_Programs%\\%Nowhere%.lnk'/>"
                    "</SetupMacroses>\n")},
          {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:7:14: warning: %TargetDirr%: the variable is %TargetDir%",
          L"setup.xml:7:72: warning: %hParentWnd% is no variable setup knows here (built in, the engine's or a "
          L"macro); setup leaves it as written",
          L"setup.xml:9:41: warning: %Nowhere% is no variable setup knows here (built in, the engine's or a macro); "
          L"setup leaves it as written"}},
        {"conditions nobody sets",
         {{L"setup.xml",
           Document("<File FileName='\\files\\a.txt' condition='Templtes'/>",
                    "<Files condition='!Templates | UI'/><HKLM KeyName='k' condition='noTemplates custom'/><SetCond "
                    "condition='Extra' Value='false'/><Exec FileName='x' condition='Extra &amp; restart'/><Exec "
                    "FileName='y' condition='notes'/><Exec FileName='z' condition='Wibble'/>",
                    "  <Localize><DlgComponents><OptionsTree><Group><Item Name='Templates' EnableIf='!Templtes'/><Item "
                    "Name='notes'/></Group></OptionsTree></DlgComponents></Localize>\n")},
          {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:4:67: warning: Templtes: the condition is Templates",
          L"setup.xml:7:204: warning: notes: a name that begins with \"no\" is read as not \"tes\"",
          L"setup.xml:7:242: warning: Wibble is no condition the document sets (a component, SetCond, RunDll, UI, "
          L"custom or restart); setup skips it",
          L"setup.xml:9:71: warning: Templtes: the condition is Templates"}},
        {"a package that registers nothing",
         {{L"setup.xml", WithoutInstallInfo(Document())}, {L"files\\a.txt", kStream}},
         {},
         {L"setup.xml:1:1: warning: there is no InstallInfo: setup registers no uninstaller, and nothing can remove "
          L"the product"}},
        {"an update without InstallInfo",
         {{L"setup.xml", Update(WithoutInstallInfo(Document()))}, {L"files\\a.txt", kStream}},
         {L"setup.xml:1:1: there is no InstallInfo: an update finds the installed product by its ProductID"},
         {}},
        {"an update without ProductID",
         {{L"setup.xml", Update(Document("<File FileName='\\files\\a.txt'/>", "<Files/>", "", "DisplayName='Acme'"))},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:2:3: InstallInfo has no ProductID, by which an update finds the installed product"},
         {}},
        {"an uninstaller without InstallInfo",
         {{L"setup.xml",
           WithoutInstallInfo(Document("<File FileName='\\files\\a.txt'/>", "<Files/><RegUninstaller/>"))},
          {L"files\\a.txt", kStream}},
         {L"setup.xml:7:13: RegUninstaller registers nothing without an InstallInfo element with the product's "
          L"ProductID"},
         {}},
    };
    // Several rows expect more than one line; those lines follow the order of the places they
    // name, line first and then column, with warnings kept apart from problems.
    for (const SCase& c : cases) {
        // Names the failing row in gtest's output, since every row shares the same two
        // expectations.
        SCOPED_TRACE(c.name);
        const SCheckReport report = Check(c.files);
        // Whole vectors are compared, so an extra, missing or reworded line fails the row just as
        // a wrong place would.
        EXPECT_EQ(c.problems, report.problems);
        EXPECT_EQ(c.warnings, report.warnings);
    }
}

// Each text is malformed in exactly one way, and Read must fail and leave the place and wording of
// that fault. For example, in "<a x='1' x='2'/>" the second x starts at column 10.
TEST(PackageCheckTest, TheOutlineNamesThePlaceOfEachFault)
{
    // The empty text is expected at 1:1, the same place used for a text whose bytes are not UTF-8.
    // In "\xC3(" the lead byte is not followed by a continuation byte.
    const struct
    {
        const char* text;
        int line;
        int column;
        const wchar_t* problem;
    } cases[] = {
        {"<a x='1' x='2'/>", 1, 10, L"the attribute x is given twice"},
        {"<a x='<'/>", 1, 7, L"\"<\" inside the value of x (write &lt;)"},
        {"<a>\n &nbsp;</a>", 2, 2, L"the entity &nbsp; is not one of XML's own (lt, gt, amp, apos, quot)"},
        {"<a>\n  <b>\n</c></a>", 3, 1, L"</c> closes <b> of line 2"},
        {"<a x=1/>", 1, 6, L"the value of x must stand in quotes"},
        {"<a><!-- a -- b --></a>", 1, 11, L"\"--\" inside a comment"},
        {"<a/><b/>", 1, 5, L"content after the end of the root element"},
        {"text<a/>", 1, 1, L"text before the root element"},
        {"", 1, 1, L"the document has no root element"},
        {"<a>&#1;</a>", 1, 4, L"the character reference &#1; names no character XML allows"},
        {"<a>]]></a>", 1, 4, L"\"]]>\" in text"},
        {"<a/>\n<?xml version='1.0'?>", 2, 1, L"an XML declaration that is not at the start of the document"},
        {"<a>\xC3(</a>", 1, 1, L"the text is not UTF-8 (and no UTF-16 mark stands at its start)"},
    };
    // A new outline per row, so no fault or place from an earlier row can carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlOutline outline;
        // ASSERT rather than EXPECT, because the place and problem only mean something after a
        // failed read.
        ASSERT_FALSE(outline.Read(ToBytes(c.text)));
        EXPECT_EQ(c.line, outline.Line());
        EXPECT_EQ(c.column, outline.Column());
        EXPECT_EQ(std::wstring(c.problem), outline.Problem());
    }
}

// This checks decoding, not faults: a byte order mark, CRLF line ends, entity and character
// references, CDATA, a processing instruction and value normalisation must all read as they do in
// setup.
TEST(PackageCheckTest, TheOutlineReadsWhatSetupReads)
{
    // UTF-16 with its mark, references, CDATA, comments and a declaration.
    const std::wstring text = L"\xFEFF<?xml version='1.0' encoding='utf-16'?>\r\n<!-- c -->\r\n<Interface A='&lt;&#x41;&#66;'>"
                              L"<![CDATA[<x>]]><?pi data?><B\r\n C=\"1\" D=\"a&#10;b\r\nc\td\"/></Interface>";
    std::vector<unsigned char> bytes;
    // Writes each 16-bit unit low byte first, making UTF-16LE behind the FEFF mark. This relies on
    // wchar_t holding 16 bits, as it does on Windows.
    for (wchar_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    CXmlOutline outline;
    // On failure, the streamed line and column show where the reader stopped.
    ASSERT_TRUE(outline.Read(bytes)) << outline.Line() << ":" << outline.Column();
    const PackageTools::SXmlElement& root = outline.Root();
    EXPECT_EQ(L"Interface", root.name);
    EXPECT_EQ(3, root.line);
    ASSERT_NE(nullptr, root.Attribute(L"A"));
    // &lt; gives "<", &#x41; gives "A" and &#66; gives "B", so the value is "<AB".
    EXPECT_EQ(L"<AB", *root.Attribute(L"A"));
    // The CDATA text and the processing instruction add no child, so B is the only element
    // counted.
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ(L"B", root.children[0].name);
    EXPECT_EQ(L"1", *root.children[0].Attribute(L"C"));
    // Each attribute knows its place; a line end or tab written in a value reads as
    // a blank, one given by a reference stays.
    const PackageTools::SXmlAttribute* d = root.children[0].Find(L"D");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(4, root.children[0].Find(L"C")->line);
    EXPECT_EQ(2, root.children[0].Find(L"C")->column);
    EXPECT_EQ(4, d->line);
    EXPECT_EQ(8, d->column);
    // The &#10; reference stays a newline, while the written CRLF and the tab each become one
    // blank, giving "a\nb c d".
    EXPECT_EQ(L"a\nb c d", d->value);

    // A document deeper than any stack would hold is still read.
    std::string deep;
    // The same outline object is reused, so a second Read must start afresh and not keep the
    // earlier root.
    for (int i = 0; i < 100000; ++i)
        deep += "<d>";
    for (int i = 0; i < 100000; ++i)
        deep += "</d>";
    // 100000 nested elements would overflow the stack if each level took a call frame, so a true
    // result shows that nesting costs no stack depth.
    EXPECT_TRUE(outline.Read(ToBytes(deep)));
}

// Same idea as the deep read above, but through the whole check, which also walks the options
// tree.
TEST(PackageCheckTest, ADeepDocumentIsCheckedWithoutExhaustingTheStack)
{
    CComScope com;
    std::string deep = "<Interface><Localize><DlgComponents><OptionsTree>";
    // Each item carries the misspelt attribute Sate, so every level draws one warning.
    for (int i = 0; i < 20000; ++i)
        deep += "<i Name='c' Sate='1'>";
    for (int i = 0; i < 20000; ++i)
        deep += "</i>";
    deep += "</OptionsTree></DlgComponents></Localize></Interface>";
    const SCheckReport report = Check({{L"setup.xml", deep}});
    // Each item is checked: the misspelt attribute of every one is found.
    EXPECT_EQ(20001u, report.warnings.size());
}

// The distance out-parameter receives the edit count to the returned keyword.
TEST(PackageCheckTest, NearestKeywordCountsASwapAsOneChange)
{
    int distance = 0;
    // Swapping the adjacent L and M costs 1 and not 2.
    EXPECT_EQ(L"HKLM", PackageTools::NearestKeyword(L"HKML", distance));
    EXPECT_EQ(1, distance);
    // "shortcut" against "Shorcut" differs in case and one extra t, yet the distance is 1, so
    // letter case costs nothing here. The keyword list spells the name "Shorcut".
    EXPECT_EQ(L"Shorcut", PackageTools::NearestKeyword(L"shortcut", distance));
    EXPECT_EQ(1, distance);
    // An exact keyword comes back with distance 0.
    EXPECT_EQ(L"RegUninstaller", PackageTools::NearestKeyword(L"RegUninstaller", distance));
    EXPECT_EQ(0, distance);
}

// Runs the command itself: its exit code, the lines it prints, and whether the package file exists
// afterwards.
TEST(PackageCheckTest, ARefusedFolderWritesNothingAndNoCheckBuildsIt)
{
    CComScope com;
    CTempFolder folder;
    // No files\a.txt is written, so the check finds the missing stream.
    WriteFileBytes(folder / L"in\\setup.xml", ToBytes(Document()));
    const std::wstring package = folder / L"out.cfs";
    std::vector<std::wstring> lines;
    // Exit code 1 when the check finds a problem. The first printed line is that problem, in the
    // same wording CheckPackageFolder gives.
    EXPECT_EQ(1, PackageTools::RunCfsbuild({folder / L"in", package}, lines));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"setup.xml:4:37: the file entry \\files\\a.txt names a stream the package folder does not hold",
              lines[0]);
    // The refused run must not leave a package behind.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(package.c_str()));

    lines.clear();
    // --no-check skips the check, so the same faulty folder builds with exit code 0 and nothing
    // printed.
    EXPECT_EQ(0, PackageTools::RunCfsbuild({L"--no-check", folder / L"in", package}, lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(package.c_str()));

    // Warnings alone build the package and are said.
    WriteFileBytes(folder / L"in\\files\\a.txt", ToBytes(kStream));
    WriteFileBytes(folder / L"in\\setup.xml", ToBytes(Document("<File FileName='\\files\\a.txt'/>", "<Shortcut/>")));
    // Removes the earlier package, so the existence test below can only pass if this run wrote it.
    DeleteFileW(package.c_str());
    lines.clear();
    // The stream is now present and the only finding is a warning, so the build goes ahead with
    // code 0 and prints just that warning.
    EXPECT_EQ(0, PackageTools::RunCfsbuild({folder / L"in", package}, lines));
    EXPECT_EQ(std::vector<std::wstring>{L"setup.xml:7:5: warning: Shortcut: the keyword is Shorcut"}, lines);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(package.c_str()));

    lines.clear();
    // An unknown switch gives exit code 2, apart from the refused check's 1.
    EXPECT_EQ(2, PackageTools::RunCfsbuild({L"--no-such-switch", folder / L"in", package}, lines));
}

// Both staged sample folders must draw neither problems nor warnings, so a change to the check
// that flags them fails here.
TEST(PackageCheckTest, TheSamplePackagesPass)
{
    CComScope com;
    for (const wchar_t* name : {L"package", L"update"}) {
        SCOPED_TRACE(name);
        // SAMPLE_STAGE_DIR_W comes from the build as a wide string; each sample is a subfolder of
        // it.
        const SCheckReport report = CheckPackageFolder(std::wstring(SAMPLE_STAGE_DIR_W) + L"\\" + name);
        EXPECT_EQ(std::vector<std::wstring>(), report.problems);
        EXPECT_EQ(std::vector<std::wstring>(), report.warnings);
    }
}
