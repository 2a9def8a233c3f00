// The virtual printer: installed and removed through the printer setup library
// that the package names, which is loaded only for the time of one operation.
#include "setup/engine/InstallManager.h"

#include "common/config/DocumentPaths.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/tools/FileTools.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathTools.h"
#include "common/tools/PathVariables.h"
#include "common/tools/ScopedHandle.h"
#include "common/tools/SetupTrace.h"
#include "framework/Gdi.h"
#include "setup/engine/ConfigTools.h"

#include <shlwapi.h>

#include <string>

namespace Attr = Common::Config::Attributes;

namespace {

using Common::Tools::ThrowIfFailed;

// These are the configuration paths each value is read from; every one lies under the
// PrinterInstall node whose presence gates both operations.
const wchar_t kPrinterInstall[] = L"//Interface/PrinterInstall";
const wchar_t kSetupFiles[] = L"//Interface/PrinterInstall/P2DSetupFiles";
const wchar_t kDriver[] = L"//Interface/PrinterInstall/Driver";
const wchar_t kPrintProc[] = L"//Interface/PrinterInstall/PrintProc";
const wchar_t kPrinter[] = L"//Interface/PrinterInstall/Printer";
const wchar_t kConnector[] = L"//Interface/PrinterInstall/Connector";
const wchar_t kEventHandler[] = L"//Interface/PrinterInstall/PrinterEventHandler";
const wchar_t kDependences[] = L"//Interface/PrinterInstall/Dependences/*";

// Sizes, in characters, of the buffers handed to the library for version texts and the printer's
// registry key.
const DWORD kVersionChars = 10;
const DWORD kRegKeyChars = 520;

// These are the signatures the library's exports are called through. Each call site must pick the
// one matching that export, because nothing checks it.
typedef HRESULT(WINAPI* TextFn)(const wchar_t*);
typedef HRESULT(WINAPI* NoArgFn)();
typedef HRESULT(WINAPI* VersionFn)(wchar_t*, DWORD*);
typedef HRESULT(WINAPI* DriverVersionFn)(const wchar_t*, DWORD, wchar_t*, DWORD*);
typedef HRESULT(WINAPI* TextBufferFn)(const wchar_t*, wchar_t*, DWORD*);
typedef HRESULT(WINAPI* InstallDriverFn)(const wchar_t*, const wchar_t*, DWORD, DWORD);
typedef HRESULT(WINAPI* TwoTextFn)(const wchar_t*, const wchar_t*);
typedef HRESULT(WINAPI* ThreeTextFn)(const wchar_t*, const wchar_t*, const wchar_t*);
typedef HRESULT(WINAPI* InstallPrinterFn)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                          const wchar_t*, const wchar_t*);
typedef HRESULT(WINAPI* InstallConnectorFn)(const wchar_t*, DWORD, const wchar_t*, const wchar_t*, const wchar_t*);
typedef HRESULT(WINAPI* EventHandlerFn)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                        const wchar_t*, DWORD);

// Looks up the named export and casts it to Fn, passing through void* to go from one function
// pointer type to another.
template <typename Fn>
Fn Export(const CModuleHolder& library, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddressOrThrow(library, name)));
}

// A text the library writes into a buffer of that many characters; one more
// character stays NUL, so a buffer the library fills whole still ends.
class CTextBuffer
{
public:
    // The string holds chars + 1 characters, but the library is told only chars. For example, 10
    // gives 11 slots with a reported size of 10.
    explicit CTextBuffer(DWORD chars) : m_text(chars + 1, L'\0'), m_dwSize(chars) {}
    wchar_t* Data() { return &m_text[0]; }
    DWORD* Size() { return &m_dwSize; }
    // The CString stops at the first NUL, so a shorter answer yields only what the library wrote.
    CString Text() const { return CString(m_text.c_str()); }

private:
    std::wstring m_text;
    DWORD m_dwSize;
};

CString Value(Attr::CText attribute, const wchar_t* xpath)
{
    return GetConfigValue(attribute, xpath);
}

// The system's text for the code, without its line end. A code the system has no
// text for (the library's own ones) reads "Unknown error", so that the message
// never shows an empty reason; the code stands beside it in every text.
CString MessageText(HRESULT hr)
{
    // The system allocates the message buffer itself because of FORMAT_MESSAGE_ALLOCATE_BUFFER;
    // the holder receives that pointer.
    Common::Tools::CLocalMemory<wchar_t*> text;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(text.Receive()), 0, nullptr);
    if (length == 0 || !text.IsValid())
        return CString(L"Unknown error");
    // The length FormatMessageW returns excludes the terminator, so the copy holds exactly the
    // message.
    std::wstring message(text.Get(), length);
    // Trailing CR, LF and blanks are stripped, so a message ending in "\r\n" fits inside the
    // one-line error text.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return CString(message.c_str());
}

// Loads the library the package names; E_FAIL when it is not there or does not
// load. A relative name is made full first, so that the file found is the file
// loaded and not one of that name on the library search path.
void LoadPrinterLibrary(CModuleHolder& library)
{
    const CString named = Value(Attr::PrinterInstall::kSetupDll, kSetupFiles);
    // An empty name skips FullPathName and fails at the check below.
    const CString path = named.IsEmpty() ? CString() : FullPathName(named);
    if (path.IsEmpty() || !::PathFileExistsW(path) || !LoadLibraryInto(library, path))
        Common::Tools::ThrowComError(E_FAIL);
}

// The flag is set only after OpenLibrary succeeds, so CloseLibrary is never called for a library
// that did not open.
void OpenPrinterLibrary(const CModuleHolder& library, bool& opened)
{
    const CString cfs = Value(Attr::PrinterInstall::kSetupCfs, kSetupFiles);
    // The cfs file named by the package is what OpenLibrary receives. A failing HRESULT becomes a
    // _com_error.
    ThrowIfFailed(Export<TextFn>(library, "OpenLibrary")(cfs));
    opened = true;
}

// A missing CloseLibrary reaches the caller (the script stops there).
void ClosePrinterLibrary(const CModuleHolder& library, bool opened)
{
    // Both operations call this after their catch, so it runs on success and on failure alike.
    if (opened)
        Export<NoArgFn>(library, "CloseLibrary")();
}

} // namespace

bool CInstallManager::InstallPrinter()
{
    // A package without a PrinterInstall node has nothing to install, and that counts as success.
    if (!NodeExists(kPrinterInstall))
        return true;
    CWaitCursor wait;
    SetStepCaption(Common::Config::kStepInstallPrinterPath);
    bool result = true;
    // These are declared outside the try so that the cleanup after the catch can see how far
    // loading and opening got.
    bool opened = false;
    CModuleHolder library;
    try {
        LoadPrinterLibrary(library);
        OpenPrinterLibrary(library, opened);

        CTextBuffer libraryVersion(kVersionChars);
        ThrowIfFailed(Export<VersionFn>(library, "GetVersion")(libraryVersion.Data(), libraryVersion.Size()));
        const CString driverCaption = Value(Attr::PrinterInstall::kDriverCaption, kDriver);
        CTextBuffer driverVersion(kVersionChars);
        ThrowIfFailed(Export<DriverVersionFn>(library, "GetDriverVersion")(driverCaption, 0, driverVersion.Data(),
                                                                           driverVersion.Size()));
        const CString procCaption = Value(Attr::PrinterInstall::kPrintProcCaption, kPrintProc);
        CTextBuffer procVersion(kVersionChars);
        ThrowIfFailed(Export<TextBufferFn>(library, "GetDriverProcVersion")(procCaption, procVersion.Data(),
                                                                            procVersion.Size()));

        const CString printerName = Value(Attr::PrinterInstall::kPrinterName, kPrinter);
        const CString driverFile = Value(Attr::PrinterInstall::kDriverFileName, kDriver);

        // The driver and print processor are installed only when the library's packed version is
        // greater than what the library reports for them. Equal or newer ones are kept.
        const DWORD packedLibrary = PackVersion(libraryVersion.Text());
        if (packedLibrary > PackVersion(driverVersion.Text()))
            ThrowIfFailed(Export<InstallDriverFn>(library, "InstallDriver")(driverFile, driverCaption, 1, 1));
        if (packedLibrary > PackVersion(procVersion.Text())) {
            const CString procFile = Value(Attr::PrinterInstall::kPrintProcFileName, kPrintProc);
            ThrowIfFailed(Export<TwoTextFn>(library, "InstallDriverProc")(procFile, procCaption));
        }

        const CString printerId = Value(Attr::PrinterInstall::kPrinterId, kPrinter);
        const CString shareName = Value(Attr::PrinterInstall::kShareName, kPrinter);
        const CString portName = Value(Attr::PrinterInstall::kPortName, kPrinter);
        // An old printer of that name goes first.
        Export<TextFn>(library, "UninstallPrinter")(printerName);
        ThrowIfFailed(Export<InstallPrinterFn>(library, "InstallPrinter")(
            printerName, printerId, driverCaption, procCaption, portName,
            shareName.IsEmpty() ? nullptr : shareName.GetString()));

        // From here on, settings are read through m_pSettings directly, and a null one ends the
        // install with E_FAIL.
        if (m_pSettings == nullptr)
            Common::Tools::ThrowComError(E_FAIL);
        // The connector type defaults to 1 when the package gives none.
        const DWORD type = static_cast<DWORD>(VariantToLong(
            m_pSettings->GetValue(Attr::PrinterInstall::kConnectorType.name, kConnector, _variant_t(1L))));
        const CString connectorId = Value(Attr::PrinterInstall::kConnectorId, kConnector);
        const CString hostName = Value(Attr::PrinterInstall::kHostName, kConnector);
        ThrowIfFailed(
            Export<InstallConnectorFn>(library, "InstallConnector")(printerName, type, connectorId, hostName, nullptr));

        const CString guid32 = Value(Attr::PrinterInstall::kCoClassGuid32, kEventHandler);
        const CString guid64 = Value(Attr::PrinterInstall::kCoClassGuid64, kEventHandler);
        const CString module32 = Value(Attr::PrinterInstall::kModule32, kEventHandler);
        const CString module64 = Value(Attr::PrinterInstall::kModule64, kEventHandler);
        Common::Config::CXMLElement handler;
        m_pSettings->GetElement(kEventHandler, handler);
        // The event mask is read as hexadecimal and defaults to 0.
        const DWORD eventMask = handler.GetHex(Attr::PrinterInstall::kEventMask.name, 0);
        ThrowIfFailed(Export<EventHandlerFn>(library, "SetupPrinterEventHandler")(printerName, guid32, module32, guid64,
                                                                                  module64, eventMask));

        // The export is looked up once, before the loop, so a library without it fails even when
        // no dependences are listed.
        const auto installDependence = Export<ThreeTextFn>(library, "InstallPrinterDependence");
        Common::Config::CXMLNodeList dependences;
        m_pSettings->SelectNodes(kDependences, dependences);
        for (auto it = dependences.Begin(); it != dependences.End(); ++it) {
            if (!it.IsElement())
                continue;
            const CString source = GetNodeAttribute(it, Attr::PrinterInstall::kSourceFileName, L"");
            const CString target = GetNodeAttribute(it, Attr::PrinterInstall::kTargetFileName, L"");
            // One dependence missing either file name fails the whole install, and the dependences
            // already installed stay in place.
            if (source.IsEmpty() || target.IsEmpty())
                Common::Tools::ThrowComError(E_FAIL);
            ThrowIfFailed(installDependence(printerName, source, target));
        }

        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        // When set, the seam stands in for GetVersionExW. If the version cannot be read, isolation
        // is skipped.
        const BOOL known = m_Seams.windowsVersion ? m_Seams.windowsVersion(&version) : ::GetVersionExW(&version);
        // Only versions above 6.1 qualify: 6.2 and 10.0 do, while 6.1 does not.
        if (known && (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion > 1))) {
            FARPROC isolation = nullptr;
            // A library without SetDriverIsolation is accepted. The failed lookup is caught, and
            // the call is skipped.
            try {
                isolation = GetProcAddressOrThrow(library, "SetDriverIsolation");
            } catch (const _com_error&) {
                isolation = nullptr;
            }
            SetupTrace(L"Set driver isolation mode, fn=%d", static_cast<int>(reinterpret_cast<INT_PTR>(isolation)));
            if (isolation != nullptr) {
                ThrowIfFailed(reinterpret_cast<TwoTextFn>(reinterpret_cast<void*>(isolation))(driverFile, L"None"));
                SetupTrace(L"SetDriverIsolation succeeded");
            }
        }

        CTextBuffer regKey(kRegKeyChars);
        ThrowIfFailed(Export<TextBufferFn>(library, "GetPrinterRegKey")(printerName, regKey.Data(), regKey.Size()));
        // The key is kept on the manager and defined as a path variable for the steps that follow.
        m_strPrinterRegKey = regKey.Text();
        GetPathVariables().Define(Common::Config::Variables::kPrinterRegKey, m_strPrinterRegKey);
    } catch (const _com_error& e) {
        const HRESULT hr = e.Error();
        const CString message = MessageText(hr);
        CString errorText;
        // The code is shown zero-padded to eight hex digits, for example E_FAIL as 0x80004005,
        // followed by the system's text.
        errorText.Format(L"%#010x - %s", static_cast<unsigned>(hr), message.GetString());
        ShowMessageByIdWith(MainWindowHandle(), L"PrnIstallFailed", L"%ERROR%", errorText, MB_ICONERROR);
        SetupTrace(L"Exception occurred during printer install. Error %#010x: %s", static_cast<unsigned>(hr),
                   message.GetString());
        result = false;
    }
    SetupTrace(L"Install virtual printer - %s", SucceededText(result).GetString());
    // The caption is cleared and the library closed whatever the outcome. The wait cursor ends
    // when the function returns.
    SetStepCaption(nullptr);
    ClosePrinterLibrary(library, opened);
    return result;
}

bool CInstallManager::UninstallPrinter()
{
    // As for installing, a package without a PrinterInstall node counts as a success.
    if (!NodeExists(kPrinterInstall))
        return true;
    bool result = true;
    bool opened = false;
    CWaitCursor wait;
    SetStepCaption(Common::Config::kStepRemovingPrinterPath);
    CModuleHolder library;
    try {
        LoadPrinterLibrary(library);
        OpenPrinterLibrary(library, opened);
        const CString printerName = Value(Attr::PrinterInstall::kPrinterName, kPrinter);
        const CString driverCaption = Value(Attr::PrinterInstall::kDriverCaption, kDriver);
        const CString procCaption = Value(Attr::PrinterInstall::kPrintProcCaption, kPrintProc);
        // What is removed is removed whatever the library answers.
        Export<TextFn>(library, "UninstallPrinterDependences")(printerName);
        Export<TextFn>(library, "UninstallConnector")(printerName);
        Export<TextFn>(library, "UninstallPrinter")(printerName);
        Export<TextFn>(library, "UninstallDriverProc")(procCaption);
        Export<TextFn>(library, "UninstallDriver")(driverCaption);
    } catch (const _com_error& e) {
        // Only a failure to load, open or find an export lands here. The HRESULTs of the uninstall
        // calls themselves are never checked.
        SetupTrace(L"Exception occurred during printer uninstall. Error %X: %s", static_cast<unsigned>(e.Error()),
                   MessageText(e.Error()).GetString());
        result = false;
    }
    SetupTrace(L"Uninstall virtual printer - %s", SucceededText(result).GetString());
    SetStepCaption(nullptr);
    ClosePrinterLibrary(library, opened);
    return result;
}
