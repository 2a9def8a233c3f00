// The configuration base: package, interface document, preferences and theme.
#include "common/config/BaseConfig.h"

#include "common/config/DocumentPaths.h"
#include "common/config/GraphRes.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/tools/DebugLog.h"
#include "common/tools/PathTools.h"
#include "common/tools/ScopedHandle.h"
#include "common/tools/SetupTrace.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <new>

namespace Common {
namespace Config {

namespace {

// Log readers know the initialisation record by this line number.
const int kInitRecordLine = 58;
const DWORD kNoColor = 0xFFFFFFFF;

} // namespace

CBaseConfig::CBaseConfig() = default;

// Close saves and releases everything only while a load is recorded, so the resets after it still
// release what is held when it returns at once, such as a graphics set that GetGraphRes loaded
// without Init.
CBaseConfig::~CBaseConfig()
{
    Close();
    m_pGraphRes.reset();
    m_pWritableSettings.reset();
    m_pSettings.reset();
}

// Non-owning; null until LoadSettings or LoadSettingsFromNode succeeds, and again after Close or a
// failed reload.
IXMLSettings* CBaseConfig::GetSettings()
{
    return m_pSettings.get();
}

IXMLWritableSettings* CBaseConfig::GetWritableSettings()
{
    return m_pWritableSettings.get();
}

// Serialised by m_lock. The outcome is kept: a loaded configuration answers true and a failed one
// answers false without loading again. Close clears m_bLoaded but not m_bFailed.
bool CBaseConfig::Init()
{
    Tools::ScopedLock lock(m_lock);
    if (m_bLoaded)
        return true;
    if (m_bFailed)
        return false;

    // The result is kept because CoUninitialize below runs on failure only when this call returned
    // S_OK.
    const HRESULT hr = CoInitialize(nullptr);
    bool result = InitPaths(nullptr);
    if (result) {
        // Read only after the paths are known, because GetDataFolder looks for data.dat in the
        // program folder.
        m_strDataFolder = GetDataFolder(m_strProgramFolder, CSIDL_COMMON_APPDATA);
        // The && chain stops at the first step that fails, and the order matters: the package is
        // opened first because the interface document is read from it, and graphics load only when
        // m_bLoadGraphics asks for them.
        result = OpenPackage(L"\\config.cfs") && LoadSettings(L"\\interface.xml") &&
                 LoadWritableSettings(L"\\pref.xml") && (!m_bLoadGraphics || LoadGraphRes());
    }
    if (!result) {
        // Close returns at once unless m_bLoaded is set, so it is raised here to make Close
        // release, and save, whatever loaded before the failing step; Close clears it again.
        m_bLoaded = true;
        Close();
        if (hr == S_OK)
            CoUninitialize();
    }
    m_bFailed = !result;
    m_bLoaded = result;
    CString text(L"Init config ");
    if (!result)
        text += L"un";
    text += L"successful";
    CDebugLog& log = CDebugLog::Instance();
    // The level is set to the record's own level, 4, just before the record is written.
    log.m_nMessageLevel = 4;
    log.WriteRecord(4, "Common::Config::CBaseConfig::Init", kInitRecordLine, text);
    return result;
}

// Loads lazily: after ReleaseGraphRes or a failed Init the next call tries again, and a load that
// fails answers null.
CGraphResImpl* CBaseConfig::GetGraphRes()
{
    if (!m_pGraphRes && !LoadGraphRes())
        return nullptr;
    return m_pGraphRes.get();
}

void CBaseConfig::ReleaseGraphRes()
{
    m_pGraphRes.reset();
}

// Holds m_lock, the same lock as Init. The interface document is dropped, the preferences are
// saved and then dropped, and the graphics go last; a COM error from Save does not stop the
// release.
void CBaseConfig::Close()
{
    Tools::ScopedLock lock(m_lock);
    if (!m_bLoaded)
        return;
    m_pSettings.reset();
    if (m_pWritableSettings) {
        try {
            m_pWritableSettings->Save();
        } catch (const _com_error&) {
            // Preferences that cannot be saved are lost; closing goes on.
        }
        m_pWritableSettings.reset();
    }
    m_pGraphRes.reset();
    m_bLoaded = false;
}

// Answers kNoColor when there is no interface document, and also when a COM error is raised while
// finding the Backgrounds element or reading the named colour, which is itself given kNoColor as
// the fallback.
DWORD CBaseConfig::GetBackgroundColor(const CString& name)
{
    try {
        if (!m_pSettings)
            return kNoColor;
        CXMLElement backgrounds;
        m_pSettings->GetElement(L"//Interface/Preferences/Backgrounds", backgrounds);
        return backgrounds.GetColor(_bstr_t(name.GetString()), kNoColor);
    } catch (const _com_error&) {
        return kNoColor;
    }
}

bool CBaseConfig::InitPaths(HMODULE module)
{
    // A path cut at the buffer's end names another file: no paths at all then.
    const CString modulePath = GetModuleFileNameWithin(module, MAX_PATH);
    if (modulePath.IsEmpty())
        return false;
    // Example: the module path "C:\App\setup.exe" leaves "C:\App\" here once the file name is cut
    // and a backslash is added.
    wchar_t folder[MAX_PATH];
    lstrcpynW(folder, modulePath.GetString(), MAX_PATH);
    // PathRemoveFileSpecW fails when there is nothing to remove, and PathAddBackslashW fails when
    // the buffer has no room for the backslash. In either case neither member is changed.
    if (!PathRemoveFileSpecW(folder) || !PathAddBackslashW(folder))
        return false;
    m_strModulePath = modulePath;
    m_strProgramFolder = folder;
    return true;
}

bool CBaseConfig::OpenPackage(const CString& name)
{
    // Example: the data folder plus "\config.cfs" gives the package's full path, which
    // LoadWritableSettings later overwrites with the preferences path.
    m_strPackagePath = m_strDataFolder + name;
    return m_package.Open(m_strPackagePath.GetString(), true, false);
}

bool CBaseConfig::LoadSettingsFromNode(IXMLDOMNode* node)
{
    std::unique_ptr<CXMLSettings> settings;
    try {
        settings.reset(new CXMLSettings);
        // The old document is released before the import, so a failed import leaves m_pSettings
        // null rather than stale.
        m_pSettings.reset();
        IXMLDOMElementPtr element(node);
        settings->ImportNode(CXMLElement(element));
        m_pSettings = std::move(settings);
        return true;
    } catch (const _com_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Out of memory while loading is a load that failed.
        return false;
    }
}

bool CBaseConfig::LoadSettings(const CString& name)
{
    try {
        // The old document goes even when the new one does not load.
        std::unique_ptr<CXMLSettings> settings(new CXMLSettings);
        m_pSettings.reset();
        // The stream is read from the open package, capped at kMaxDocumentSize; a COM error raised
        // here skips the trace and goes straight to the outer handler.
        IStreamPtr stream = m_package.OpenStreamWithin(name.GetString(), kMaxDocumentSize);
        try {
            settings->LoadStream(stream);
        } catch (const _com_error& e) {
            // The stream is there: say that its text is at fault, before the
            // caller goes on to look for other documents.
            SetupTrace(L"Package document \"%s\" cannot be read as XML: 0x%08X", name.GetString(),
                       static_cast<unsigned>(e.Error()));
            throw;
        }
        m_pSettings = std::move(settings);
        return true;
    } catch (const _com_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Out of memory while loading is a load that failed.
        return false;
    }
}

bool CBaseConfig::LoadWritableSettings(const CString& name)
{
    try {
        // m_strPackagePath is reused: from here on it holds the preferences path and no longer the
        // package's.
        m_strPackagePath = GetPrefsPath(name);
        std::unique_ptr<CXMLWritableSettings> settings(new CXMLWritableSettings);
        m_pWritableSettings.reset();
        settings->LoadFrom(_bstr_t(m_strPackagePath.GetString()), _bstr_t(name.GetString()), &m_package, false);
        m_pWritableSettings = std::move(settings);
        return true;
    } catch (const _com_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Out of memory while loading is a load that failed.
        return false;
    }
}

bool CBaseConfig::LoadGraphRes()
{
    try {
        std::unique_ptr<CGraphResImpl> graphics(new CGraphResImpl);
        m_pGraphRes.reset();
        // With no interface document an empty graphics set is still kept, and the load counts as a
        // success.
        if (m_pSettings) {
            CXMLElement resources;
            m_pSettings->GetElement(_bstr_t(GetResourcesPath().GetString()), resources);
            // A false result is turned into a COM error so that the single handler below reports
            // the failure.
            if (!graphics->Load(resources, &m_package))
                Tools::ThrowComError(E_FAIL);
        }
        m_pGraphRes = std::move(graphics);
        return true;
    } catch (const _com_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Out of memory while loading is a load that failed.
        return false;
    }
}

CString CBaseConfig::GetResourcesPath()
{
    return kResourcesPath;
}

CString CBaseConfig::GetDataFolder(const CString& folder, int csidl)
{
    // data.dat sits in the given folder and holds, in the OEM code page, the folder name to use
    // below the special folder csidl.
    Tools::CScopedHandle file(CreateFileW((folder + L"\\data.dat").GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return CString();
    char bytes[MAX_PATH] = {};
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes, MAX_PATH, &read, nullptr) || read == 0)
        return CString();
    // One wide character longer than the bytes read and zero-filled, so even a full read of
    // MAX_PATH characters stays terminated.
    wchar_t name[MAX_PATH + 1] = {};
    OemToCharBuffW(bytes, name, read);
    wchar_t path[MAX_PATH] = {};
    // Example: if data.dat holds "Foo", the result is "<special folder>\Foo\Data". Any failure,
    // whether the file is absent or empty, the folder lookup fails or an append overflows, gives
    // the empty string.
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) || !PathAppendW(path, name) ||
        !PathAppendW(path, L"\\Data"))
        return CString();
    return path;
}

} // namespace Config
} // namespace Common
