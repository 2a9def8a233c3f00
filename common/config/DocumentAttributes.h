// The interface document's attributes, element by element, with the kind each is
// read as; the variables and conditions the engine itself defines.
#pragma once

#include <wtypes.h>

#include <cstddef>

// The engine and the wizard name every attribute they read from here, through
// readers typed by the kind (ConfigTools.h), so that a boolean cannot be read as a
// text. cfsbuild checks a package against the same lists: an attribute that no
// element of its place has, a value its kind refuses, a variable nobody defines.
namespace Common {
namespace Config {
namespace Attributes {

enum class EKind {
    Text,      // expanded through the path variables until nothing changes
    Raw,       // taken as written
    Condition, // a condition (names joined by "|" or "&", negated by "!" or "no"), as written
    Command,   // a RunDll call line: "%DLL%" replaced, then expanded
    Bool,      // the platform's variant conversion: true or false in any case, or a number
    Integer,   // the variant conversion to a signed 32-bit number
    Unsigned,  // the variant conversion to an unsigned 32-bit number
    Number,    // the variant conversion to a double
    Hex,       // "0x" and hexadecimal digits; any other text gives the reader's fallback
    Color,     // "#" and hexadecimal digits
    Unread,    // carried for people; setup reads nothing there
};

// The type the variant conversion makes of a text, for the kinds it converts;
// VT_EMPTY for the kinds read as text. A text that does not convert raises there.
constexpr VARTYPE ConvertedType(EKind kind)
{
    return kind == EKind::Bool       ? VT_BOOL
           : kind == EKind::Integer  ? VT_I4
           : kind == EKind::Unsigned ? VT_UI4
           : kind == EKind::Number   ? VT_R8
                                     : VT_EMPTY;
}

// One attribute's name; the kind is in the type, so the readers take only their own.
template <EKind K>
struct TAttribute
{
    const wchar_t* name;
};
typedef TAttribute<EKind::Text> CText;
typedef TAttribute<EKind::Raw> CRaw;
typedef TAttribute<EKind::Condition> CCondition;
typedef TAttribute<EKind::Command> CCommand;
typedef TAttribute<EKind::Bool> CBool;
typedef TAttribute<EKind::Integer> CInteger;
typedef TAttribute<EKind::Unsigned> CUnsigned;
typedef TAttribute<EKind::Number> CNumber;
typedef TAttribute<EKind::Hex> CHex;
typedef TAttribute<EKind::Color> CColor;
typedef TAttribute<EKind::Unread> CUnread;

// An attribute of a list: its name and kind.
struct SAttribute
{
    template <EKind K>
    constexpr SAttribute(TAttribute<K> attribute) : name(attribute.name), kind(K)
    {
    }
    const wchar_t* name;
    EKind kind;
};

// The attributes one element has.
struct SList
{
    const SAttribute* items;
    std::size_t count;
};
template <std::size_t N>
constexpr SList List(const SAttribute (&items)[N])
{
    return {items, N};
}
constexpr SList kNone = {nullptr, 0};

// Every script node: the node runs only when its condition holds.
namespace Node {
constexpr CCondition kCondition{L"condition"};
constexpr SAttribute kAll[] = {kCondition};
} // namespace Node

namespace Exec {
constexpr CBool kNoWait{L"NoWait"};
constexpr CText kFileName{L"FileName"};
constexpr CText kCmdLineArguments{L"CmdLineArguments"};
constexpr SAttribute kAll[] = {Node::kCondition, kNoWait, kFileName, kCmdLineArguments};
} // namespace Exec

// HKLM, HKCU and HKCR.
namespace Registry {
constexpr CBool kRemove{L"Remove"};
constexpr CText kKeyName{L"KeyName"};
constexpr CText kValueName{L"ValueName"};
constexpr CHex kHexValue{L"HexValue"};
constexpr CText kTextValue{L"TextValue"};
constexpr SAttribute kAll[] = {Node::kCondition, kRemove, kKeyName, kValueName, kHexValue, kTextValue};
} // namespace Registry

namespace Shortcut {
constexpr CText kTargetFileName{L"TargetFileName"};
constexpr CText kAppDir{L"AppDir"};
constexpr CInteger kShowMode{L"ShowMode"};
constexpr CText kLinkFilePath{L"LinkFilePath"};
constexpr CText kCmdLineArguments{L"CmdLineArguments"};
constexpr CRaw kDescription{L"Description"};
constexpr CInteger kIconIndex{L"IconIndex"};
constexpr CText kIconFile{L"IconFile"};
constexpr SAttribute kAll[] = {Node::kCondition,  kTargetFileName, kAppDir,    kShowMode, kLinkFilePath,
                               kCmdLineArguments, kDescription,    kIconIndex, kIconFile};
} // namespace Shortcut

namespace RemoveFile {
constexpr CText kFileName{L"FileName"};
constexpr SAttribute kAll[] = {Node::kCondition, kFileName};
} // namespace RemoveFile

namespace RemoveFolder {
constexpr CBool kIfEmpty{L"IfEmpty"};
constexpr CText kFolderName{L"FolderName"};
constexpr SAttribute kAll[] = {Node::kCondition, kIfEmpty, kFolderName};
} // namespace RemoveFolder

namespace MoveFile {
constexpr CText kFileName{L"FileName"};
constexpr CText kTargetFileName{L"TargetFileName"};
constexpr SAttribute kAll[] = {Node::kCondition, kFileName, kTargetFileName};
} // namespace MoveFile

namespace ChangeStatus {
constexpr CRaw kMessageTag{L"MessageTag"};
constexpr CInteger kProgressState{L"ProgressState"};
constexpr SAttribute kAll[] = {Node::kCondition, kMessageTag, kProgressState};
} // namespace ChangeStatus

// Question and MessageBox.
namespace Message {
constexpr CText kCaption{L"Caption"};
constexpr CHex kButtons{L"Buttons"};
constexpr SAttribute kAll[] = {Node::kCondition, kCaption, kButtons};
} // namespace Message

// The answer's child of a Question or MessageBox (Ok, Cancel, Yes, No).
namespace Answer {
constexpr CBool kAbort{L"Abort"};
constexpr SAttribute kAll[] = {kAbort};
} // namespace Answer

namespace FilesNode {
constexpr CBool kInstall{L"Install"};
constexpr SAttribute kAll[] = {Node::kCondition, kInstall};
} // namespace FilesNode

namespace PrinterNode {
constexpr CBool kInstall{L"Install"};
constexpr SAttribute kAll[] = {Node::kCondition, kInstall};
} // namespace PrinterNode

namespace Call {
constexpr CRaw kNode{L"Node"};
constexpr SAttribute kAll[] = {Node::kCondition, kNode};
} // namespace Call

// The condition is also the name the call's result is stored under.
namespace RunDll {
constexpr CCommand kCmdLine{L"CmdLine"};
constexpr CText kFileName{L"FileName"};
constexpr CText kFileName64{L"FileName64"};
constexpr CText kEntryPoint{L"EntryPoint"};
constexpr SAttribute kAll[] = {Node::kCondition, kCmdLine, kFileName, kFileName64, kEntryPoint};
} // namespace RunDll

// The condition names the condition that is set.
namespace SetCond {
constexpr CBool kValue{L"Value"};
constexpr SAttribute kAll[] = {Node::kCondition, kValue};
} // namespace SetCond

namespace InstallInfo {
constexpr CText kProductId{L"ProductID"};
constexpr CText kUninstallPath{L"UninstallPath"};
constexpr CText kDisplayName{L"DisplayName"};
constexpr CText kDisplayVersion{L"DisplayVersion"};
constexpr CUnsigned kVersionMajor{L"VersionMajor"};
constexpr CUnsigned kVersionMinor{L"VersionMinor"};
constexpr CText kPublisher{L"Publisher"};
constexpr CText kUrlInfoAbout{L"URLInfoAbout"};
constexpr CText kDisplayIcon{L"DisplayIcon"};
constexpr CText kEdition{L"Edition"};
constexpr CText kUpdateExt{L"UpdateExt"};
constexpr CText kUpdateAlias{L"UpdateAlias"};
constexpr CText kCaptionUpdDsc{L"CaptionUpdDsc"};
// The product's name for people reading the document; texts take it from a macro.
constexpr CUnread kProductName{L"ProductName"};
constexpr SAttribute kAll[] = {kProductId,    kUninstallPath, kDisplayName,   kDisplayVersion, kVersionMajor,
                               kVersionMinor, kPublisher,     kUrlInfoAbout,  kDisplayIcon,    kEdition,
                               kUpdateExt,    kUpdateAlias,   kCaptionUpdDsc, kProductName};
} // namespace InstallInfo

// An element child of SetupMacroses: one path variable.
namespace Macro {
constexpr CRaw kPattern{L"Pattern"};
constexpr CText kValue{L"Value"};
constexpr CText kCaption{L"Caption"};
constexpr SAttribute kAll[] = {kPattern, kValue, kCaption};
} // namespace Macro

namespace SetupFiles {
constexpr CBool kUpdate{L"Update"};
constexpr CBool kForcedDelayCopy{L"ForcedDelayCopy"};
constexpr CBool kReinstallNeeded{L"ReinstallNeeded"};
constexpr CBool kRestart{L"Restart"};
constexpr CNumber kInstallSize{L"InstallSize"};
constexpr CNumber kInstallSize64{L"InstallSize64"};
constexpr SAttribute kAll[] = {kUpdate, kForcedDelayCopy, kReinstallNeeded, kRestart, kInstallSize, kInstallSize64};
// The size that counts: the second on 64-bit Windows.
constexpr CNumber InstallSizeFor(bool wow64)
{
    return wow64 ? kInstallSize64 : kInstallSize;
}
} // namespace SetupFiles

// An element child of SetupFiles.
namespace FileGroup {
constexpr CText kDestPath{L"DestPath"};
constexpr CText kSrcPath{L"SrcPath"};
constexpr CBool kNoRemove{L"NoRemove"};
constexpr SAttribute kAll[] = {kDestPath, kSrcPath, kNoRemove};
} // namespace FileGroup

// An element child of a file group: one file; copied only when its condition
// holds, tested as a node's.
namespace FileEntry {
constexpr CText kFileName{L"FileName"};
constexpr CText kTargetFileName{L"TargetFileName"};
constexpr CText kLocalFile{L"LocalFile"};
constexpr CBool kX64{L"x64"};
constexpr CInteger kCheck{L"Check"};
constexpr CBool kShort{L"short"};
constexpr CBool kSkip{L"Skip"};
constexpr SAttribute kAll[] = {Node::kCondition, kFileName, kTargetFileName, kLocalFile, kX64, kCheck, kShort, kSkip};
} // namespace FileEntry

// An element child of BusyCheck: one more file the lock check watches.
namespace BusyCheck {
constexpr CText kFileName{L"FileName"};
constexpr SAttribute kAll[] = {kFileName};
} // namespace BusyCheck

// An element child of SilentKill: a program ended without asking.
namespace SilentKill {
constexpr CText kName{L"Name"};
constexpr CText kService{L"service"};
constexpr SAttribute kAll[] = {kName, kService};
} // namespace SilentKill

// An element child of Redist: one redistributable.
namespace Redist {
constexpr CText kId{L"ID"};
constexpr CText kCaption{L"Caption"};
constexpr CText kCmdLine{L"CmdLine"};
constexpr CBool kX64{L"x64"};
constexpr SAttribute kAll[] = {kId, kCaption, kCmdLine, kX64};
} // namespace Redist

// The elements below PrinterInstall.
namespace PrinterInstall {
constexpr CText kSetupDll{L"P2DSetupDll"};
constexpr CText kSetupCfs{L"P2DSetupCFS"};
constexpr SAttribute kSetupFilesAll[] = {kSetupDll, kSetupCfs};
constexpr CText kDriverCaption{L"DriverCaption"};
constexpr CText kDriverFileName{L"DriverFileName"};
constexpr SAttribute kDriverAll[] = {kDriverCaption, kDriverFileName};
constexpr CText kPrintProcCaption{L"PrintProcCaption"};
constexpr CText kPrintProcFileName{L"PrintProcFileName"};
constexpr SAttribute kPrintProcAll[] = {kPrintProcCaption, kPrintProcFileName};
constexpr CText kPrinterName{L"P2DPrinterName"};
constexpr CText kPrinterId{L"P2DPrinterID"};
constexpr CText kShareName{L"P2DShareName"};
constexpr CText kPortName{L"PortName"};
constexpr SAttribute kPrinterAll[] = {kPrinterName, kPrinterId, kShareName, kPortName};
constexpr CInteger kConnectorType{L"Type"};
constexpr CText kConnectorId{L"ConnectorID"};
constexpr CText kHostName{L"HostName"};
constexpr SAttribute kConnectorAll[] = {kConnectorType, kConnectorId, kHostName};
constexpr CText kCoClassGuid32{L"CoClassGUID32"};
constexpr CText kModule32{L"Module32"};
constexpr CText kCoClassGuid64{L"CoClassGUID64"};
constexpr CText kModule64{L"Module64"};
constexpr CHex kEventMask{L"EventMask"};
constexpr SAttribute kEventHandlerAll[] = {kCoClassGuid32, kModule32, kCoClassGuid64, kModule64, kEventMask};
constexpr CText kSourceFileName{L"SourceFileName"};
constexpr CText kTargetFileName{L"TargetFileName"};
constexpr SAttribute kDependenceAll[] = {kSourceFileName, kTargetFileName};
} // namespace PrinterInstall

// The theme: an element child of Resources/Images, Resources/Fonts, Resources/Colors.
namespace Image {
constexpr CRaw kPath{L"Path"};
constexpr CInteger kId{L"ID"};
constexpr CInteger kFrames{L"Frames"};
constexpr CInteger kVertical{L"Vertical"};
constexpr SAttribute kAll[] = {kPath, kId, kFrames, kVertical};
} // namespace Image

namespace Font {
constexpr CRaw kFace{L"Face"};
constexpr CInteger kSize{L"Size"};
constexpr CInteger kBold{L"Bold"};
constexpr CInteger kItalic{L"Italic"};
constexpr CInteger kUnderline{L"UL"};
constexpr CInteger kStrikeOut{L"SO"};
constexpr CInteger kId{L"ID"};
constexpr SAttribute kAll[] = {kFace, kSize, kBold, kItalic, kUnderline, kStrikeOut, kId};
} // namespace Font

namespace Color {
constexpr CInteger kId{L"ID"};
constexpr CColor kArgb{L"ARGB"};
constexpr SAttribute kAll[] = {kId, kArgb};
} // namespace Color

// The element the uninstall package carries: the install folder, as written.
namespace UninstallScript {
constexpr CRaw kTargetDir{L"TargetDir"};
constexpr SAttribute kAll[] = {kTargetDir};
} // namespace UninstallScript

// Localize itself (the title of every window) and every text below it: a page's
// control, a message, a step's caption, a size unit.
namespace Localize {
constexpr CRaw kCaption{L"Caption"};
// A message found anywhere in the document by its id ("#...").
constexpr CRaw kGlobalId{L"GlobalID"};
constexpr SAttribute kAll[] = {kCaption};
constexpr SAttribute kMessageAll[] = {kCaption, kGlobalId};
} // namespace Localize

// A page's element below Localize.
namespace Page {
constexpr CBool kEnable{L"Enable"};
constexpr SAttribute kAll[] = {kEnable};
// The licence page's text file beside setup.exe, as written.
constexpr CRaw kLicenseFile{L"LicenseFile"};
constexpr SAttribute kLicenceAll[] = {kEnable, kLicenseFile};
} // namespace Page

// A page's Header: its banner.
namespace Header {
constexpr CInteger kImage{L"Image"};
constexpr CRaw kUrl{L"url"};
constexpr SAttribute kAll[] = {kImage, kUrl};
} // namespace Header

namespace OptionsTree {
constexpr CBool kHasButtons{L"HasButtons"};
constexpr CBool kHasLines{L"HasLines"};
constexpr CBool kNoDblClick{L"NoDblClick"};
constexpr SAttribute kAll[] = {kHasButtons, kHasLines, kNoDblClick};
} // namespace OptionsTree

// An item of the components tree, at any depth below OptionsTree; its Name is the
// condition it sets.
namespace Component {
constexpr CBool kNoCheck{L"NoCheck"};
constexpr CBool kEnable{L"Enable"};
constexpr CRaw kName{L"Name"};
constexpr CRaw kCaption{L"Caption"};
constexpr CInteger kState{L"State"};
constexpr CCondition kEnableIf{L"EnableIf"};
constexpr CCondition kResetIf{L"ResetIf"};
constexpr CCondition kSetIf{L"SetIf"};
constexpr SAttribute kAll[] = {kNoCheck, kEnable, kName, kCaption, kState, kEnableIf, kResetIf, kSetIf};
} // namespace Component

// A column of the applications-to-close list.
namespace Column {
constexpr CInteger kWidth{L"Width"};
constexpr CRaw kCaption{L"Caption"};
constexpr SAttribute kAll[] = {kWidth, kCaption};
} // namespace Column

// The main window's pictures, font and colour (ids of the theme) and its layout.
namespace MainWindow {
constexpr CInteger kBackImg{L"BackImg"};
constexpr CInteger kWaitImg{L"WaitImg"};
constexpr SAttribute kAll[] = {kBackImg, kWaitImg};
constexpr CInteger kOverImg{L"OverImg"};
constexpr SAttribute kProgressAll[] = {kBackImg, kOverImg};
constexpr CInteger kFont{L"Font"};
constexpr CInteger kColor{L"Color"};
constexpr SAttribute kTextAll[] = {kFont, kColor};
constexpr CInteger kLeft{L"Left"};
constexpr CInteger kTop{L"Top"};
constexpr CInteger kWidth{L"Width"};
constexpr CInteger kHeight{L"Height"};
constexpr SAttribute kLayoutAll[] = {kLeft, kTop, kWidth, kHeight};
} // namespace MainWindow

// multilang.xml: its root and one element child per language.
namespace Languages {
constexpr CRaw kDefault{L"Default"};
constexpr SAttribute kAll[] = {kDefault};
} // namespace Languages

namespace Language {
constexpr CRaw kValue{L"Value"};
constexpr CInteger kLangId{L"LangID"};
constexpr CRaw kCaption{L"Caption"};
constexpr SAttribute kAll[] = {kValue, kLangId, kCaption};
} // namespace Language

// An item of the components file and of a "/config" list.
namespace ComponentsItem {
constexpr CRaw kName{L"Name"};
constexpr CBool kValue{L"Value"};
} // namespace ComponentsItem

// Where each element stands below Interface ("*" stands for any one element name,
// "**" for one or more levels) and the attributes it has; where several places
// fit, the one with the most names written out. Scripts are not here: a node's
// attributes go by its keyword (setup/engine/ScriptKeywords.h).
struct SElement
{
    const wchar_t* path;
    SList attributes;
};

constexpr SElement kElements[] = {
    {L"InstallInfo", List(InstallInfo::kAll)},
    {L"SetupMacroses", kNone},
    {L"SetupMacroses/*", List(Macro::kAll)},
    {L"SetupFiles", List(SetupFiles::kAll)},
    {L"SetupFiles/*", List(FileGroup::kAll)},
    {L"SetupFiles/*/*", List(FileEntry::kAll)},
    {L"BusyCheck", kNone},
    {L"BusyCheck/*", List(BusyCheck::kAll)},
    {L"SilentKill", kNone},
    {L"SilentKill/*", List(SilentKill::kAll)},
    {L"Redist", kNone},
    {L"Redist/*", List(Redist::kAll)},
    {L"PrinterInstall", kNone},
    {L"PrinterInstall/P2DSetupFiles", List(PrinterInstall::kSetupFilesAll)},
    {L"PrinterInstall/Driver", List(PrinterInstall::kDriverAll)},
    {L"PrinterInstall/PrintProc", List(PrinterInstall::kPrintProcAll)},
    {L"PrinterInstall/Printer", List(PrinterInstall::kPrinterAll)},
    {L"PrinterInstall/Connector", List(PrinterInstall::kConnectorAll)},
    {L"PrinterInstall/PrinterEventHandler", List(PrinterInstall::kEventHandlerAll)},
    {L"PrinterInstall/Dependences", kNone},
    {L"PrinterInstall/Dependences/*", List(PrinterInstall::kDependenceAll)},
    {L"Resources", kNone},
    {L"Resources/Images", kNone},
    {L"Resources/Images/*", List(Image::kAll)},
    {L"Resources/Fonts", kNone},
    {L"Resources/Fonts/*", List(Font::kAll)},
    {L"Resources/Colors", kNone},
    {L"Resources/Colors/*", List(Color::kAll)},
    {L"UninstallScript", List(UninstallScript::kAll)},
    {L"Localize", List(Localize::kAll)},
    {L"Localize/Common", kNone},
    {L"Localize/Messages", kNone},
    {L"Localize/Messages/*", List(Localize::kMessageAll)},
    {L"Localize/InstallSteps", kNone},
    {L"Localize/InstallSteps/*", List(Localize::kAll)},
    {L"Localize/Metrics", kNone},
    {L"Localize/Metrics/Separator", List(Localize::kAll)},
    {L"Localize/Metrics/Abbreviation", kNone},
    {L"Localize/Metrics/Abbreviation/*", List(Localize::kAll)},
    {L"Localize/DlgMain", List(MainWindow::kAll)},
    {L"Localize/DlgMain/Progress", List(MainWindow::kProgressAll)},
    {L"Localize/DlgMain/Text", List(MainWindow::kTextAll)},
    {L"Localize/DlgMain/ComponentLayout", kNone},
    {L"Localize/DlgMain/ComponentLayout/*", List(MainWindow::kLayoutAll)},
    {L"Localize/DlgLicence", List(Page::kLicenceAll)},
    {L"Localize/DlgComponents/OptionsTree", List(OptionsTree::kAll)},
    {L"Localize/DlgComponents/OptionsTree/**", List(Component::kAll)},
    {L"Localize/DlgLockCheck/Columns", kNone},
    {L"Localize/DlgLockCheck/Columns/*", List(Column::kAll)},
    {L"Localize/*", List(Page::kAll)},
    {L"Localize/*/Header", List(Header::kAll)},
    {L"Localize/*/*", List(Localize::kAll)},
};

} // namespace Attributes

// The path variables the engine defines itself; the package's macros define the
// others (%TargetDataDir% among them), the known folders are built in.
namespace Variables {
// The install folder: the destination page's choice, an update's installed folder,
// the uninstall package's own.
constexpr wchar_t kTargetDir[] = L"%TargetDir%";
// The folder of setup.exe.
constexpr wchar_t kSourceDir[] = L"%SourceDir%";
// The registry key of the installed printer.
constexpr wchar_t kPrinterRegKey[] = L"%P2DPrinterRegKey%";
// The shared data folder the file copy makes: the package's macro.
constexpr wchar_t kTargetDataDir[] = L"%TargetDataDir%";
constexpr const wchar_t* kDefined[] = {kTargetDir, kSourceDir, kPrinterRegKey};

// Replaced in one attribute only: Exec's CmdLineArguments (the main window's
// handle) and RunDll's CmdLine (the DLL and its entry point).
constexpr wchar_t kParentWindow[] = L"%hParentWnd%";
constexpr wchar_t kDll[] = L"%DLL%";
} // namespace Variables

// The conditions the engine sets itself; the components, SetCond and RunDll set
// the others.
namespace Conditions {
constexpr wchar_t kUI[] = L"UI";           // this run shows its wizard
constexpr wchar_t kCustom[] = L"custom";   // the toolbar page's check box
constexpr wchar_t kRestart[] = L"restart"; // the restart decision
constexpr const wchar_t* kSet[] = {kUI, kCustom, kRestart};
} // namespace Conditions

} // namespace Config
} // namespace Common
