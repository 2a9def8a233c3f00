// Registration of the uninstaller: its copy, the uninstall package, the
// components file and the Windows uninstall record.
#include "setup/engine/InstallManager.h"

#include "common/config/DocumentPaths.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/storage/Storage.h"
#include "common/tools/ComError.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathTools.h"
#include "common/tools/RegKey.h"
#include "common/tools/SetupTrace.h"
#include "framework/Gdi.h"
#include "setup/engine/CmdLineHelper.h"
#include "setup/engine/ConfigTools.h"
#include "setup/engine/UninstallKeys.h"
#include "setup/engine/VariableExpansion.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <string>

namespace Attr = Common::Config::Attributes;

namespace {

// The product id names the files in the uninstall folder and the record's key:
// it must be one plain file name, so that nothing lands beside the folder.
bool IsSafeProductName(const CString& product)
{
    const std::wstring& name = product.Str();
    return name.find(L"..") == std::wstring::npos && IsSafeFileName(name);
}

// The values of the record that come from the document, read before anything is
// written so that a value that does not convert stops the registration at once.
struct SRecordValues
{
    DWORD versionMinor = 0;
    DWORD versionMajor = 0;
    CString publisher;
    CString displayIcon;
    CString displayName;
    CString displayVersion;
    CString urlInfoAbout;
    CString edition;
};

SRecordValues ReadRecordValues(const Common::Config::CXMLElement& info)
{
    SRecordValues values;
    values.versionMinor = GetNodeDword(info, Attr::InstallInfo::kVersionMinor, 0);
    values.versionMajor = GetNodeDword(info, Attr::InstallInfo::kVersionMajor, 0);
    values.publisher = GetNodeAttribute(info, Attr::InstallInfo::kPublisher, L"");
    values.displayIcon = GetNodeAttribute(info, Attr::InstallInfo::kDisplayIcon, L"");
    values.displayName = GetNodeAttribute(info, Attr::InstallInfo::kDisplayName, L"");
    values.displayVersion = GetNodeAttribute(info, Attr::InstallInfo::kDisplayVersion, L"");
    values.urlInfoAbout = GetNodeAttribute(info, Attr::InstallInfo::kUrlInfoAbout, L"");
    values.edition = GetNodeAttribute(info, Attr::InstallInfo::kEdition, L"");
    return values;
}

void SetDwordValue(HKEY key, const wchar_t* name, DWORD value)
{
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

void SetStringValue(HKEY key, const wchar_t* name, const CString& value)
{
    // The size counts the terminating NUL: readers expect REG_SZ data to end in one.
    const DWORD size = static_cast<DWORD>((value.GetLength() + 1) * sizeof(wchar_t));
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()), size);
}

// A missing folder is made and hidden; an existing one keeps its attributes.
void MakeUninstallFolder(const CString& folder)
{
    if (::PathFileExistsW(folder))
        return;
    if (::SHCreateDirectory(nullptr, folder) != ERROR_SUCCESS) {
        SetupTrace(L"Can't create uninstall folder '%s'", folder.GetString());
        Common::Tools::ThrowComError(E_FAIL);
    }
    const DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    ::SetFileAttributesW(folder, attributes | FILE_ATTRIBUTE_HIDDEN);
}

// A file written under a temporary name beside the one it replaces and put in its
// place only when complete, so that a failure on the way leaves the earlier file
// working. The temporary file goes with this object unless it was put in place.
class CStagedFile
{
public:
    // A file left under the temporary name by a run that stopped half-way goes
    // first: a new package is never written into an existing file.
    explicit CStagedFile(const CString& target) : m_strTarget(target), m_strStaged(StagedName(target))
    {
        ::DeleteFileW(m_strStaged);
    }
    ~CStagedFile()
    {
        if (!m_bPlaced)
            ::DeleteFileW(m_strStaged);
    }
    CStagedFile(const CStagedFile&) = delete;
    CStagedFile& operator=(const CStagedFile&) = delete;

    // The name the file is written under: the target's with ".new" added, so
    // that what a stopped run leaves is found again by the next one.
    static CString StagedName(const CString& target) { return target + L".new"; }

    const CString& Path() const { return m_strStaged; }
    bool Place()
    {
        m_bPlaced = ::MoveFileExW(m_strStaged, m_strTarget, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        return m_bPlaced;
    }

private:
    CString m_strTarget;
    CString m_strStaged;
    bool m_bPlaced = false;
};

// The copy of this program, unless the copy is this program: the install started
// from the registered copy has nothing to copy.
void WriteUninstallerCopy(const CString& uninstaller)
{
    const CString self = GetModulePath();
    // Nothing at the copy's path while this program is there: the copy cannot be
    // this program, and the comparison of canonical paths, which looks up every
    // folder of both paths, is spared (the usual first install).
    const bool absent = IsMissingPath(uninstaller) && ::GetFileAttributesW(self) != INVALID_FILE_ATTRIBUTES;
    if (!absent && IsSameProgram(self, uninstaller)) {
        SetupTrace(L"The uninstaller '%s' is this program: nothing to copy", uninstaller.GetString());
        return;
    }
    CStagedFile copy(uninstaller);
    if (::CopyFileW(self, copy.Path(), FALSE)) {
        // A read-only source gives a read-only copy, which nothing could replace later.
        ClearReadOnly(copy.Path());
        if (copy.Place())
            return;
    }
    // The record and the update association name this copy: without it
    // they would point at a program that is not there.
    SetupTrace(L"Can't copy the uninstaller to '%s' (error %lu)", uninstaller.GetString(), ::GetLastError());
    Common::Tools::ThrowComError(E_FAIL);
}

// The uninstall package: the setup document marked as an uninstall script, and the
// theme images, all in a new package whose streams carry the stream cipher.
void WriteUninstallPackage(Common::Config::IXMLSettings* settings, const CString& package, const CString& target)
{
    auto document = dynamic_cast<Common::Config::CXMLDocument*>(settings);
    if (document == nullptr)
        Common::Tools::ThrowComError(E_FAIL);
    // The copy is made from the document as saved, not from its xml text: the
    // text's line breaks and tabs would read back as text where white space is
    // kept, and for a deeply nested document would be many times its size.
    Common::Config::CXMLWritableSettings copy;
    copy.LoadCopy(*document);
    Common::Config::CXMLElement root;
    copy.GetElement(L"Interface", root);
    Common::Config::CXMLElement script = root.AppendElement(L"UninstallScript");
    script.SetAttribute(Attr::UninstallScript::kTargetDir.name, _variant_t(target.GetString()));

    // Never saved as a null stream.
    IStreamPtr xml = Common::Config::CreateXMLStream(copy);
    if (!xml) {
        SetupTrace(L"Can't serialize the uninstall script");
        Common::Tools::ThrowComError(E_FAIL);
    }

    // The earlier package stays until the new one is whole: the uninstall it
    // serves must work whatever fails here.
    CStagedFile staged(package);
    {
        Common::Storage::CStorage storage;
        if (!storage.Open(staged.Path().Str(), false, true))
            Common::Tools::ThrowComError(E_FAIL);
        // One open for all the streams: each reopen would read the new file's
        // tables again and take its locks anew.
        Common::Storage::CStorage::CHold hold(storage);

        Common::Config::CXMLNodeList images;
        settings->SelectNodes(Common::Config::kResourceImagesPath, images);
        Common::Storage::CPackedStorage& source = Common::Config::GetSetupConfig().GetPackage();
        for (Common::Config::CXMLNodeListIterator it = images.Begin(); it != images.End(); ++it) {
            const CString path = GetRawAttribute(*it, Attr::Image::kPath);
            IStreamPtr stream = source.OpenStream(path.Str());
            if (!stream) {
                SetupTrace(L"Image '%s' is missing in the package", path.GetString());
                Common::Tools::ThrowComError(E_FAIL);
            }
            storage.SaveStream(path.Str(), stream);
        }
        // Last, so that no image stream can stand in for the uninstall script.
        storage.SaveStream(L"\\setup.xml", xml);
    }
    if (!staged.Place()) {
        SetupTrace(L"Can't put the uninstall package in place at '%s' (error %lu)", package.GetString(), ::GetLastError());
        Common::Tools::ThrowComError(E_FAIL);
    }
}

void WriteUninstallRecord(const CString& product, const CString& uninstaller, const CString& target,
                          const SRecordValues& values, const CMultiLang& languages)
{
    CString keyPath(kUninstallKey);
    keyPath += L"\\";
    keyPath += product;
    // No view flag: setup is 32-bit and its record belongs to the 32-bit view.
    Common::Tools::CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return;

    CString command = uninstaller;
    QuotePath(command);
    command.AppendFormat(L" /X%s", product.GetString());

    SetDwordValue(key.Get(), kVersionMinorValue, values.versionMinor);
    SetDwordValue(key.Get(), kVersionMajorValue, values.versionMajor);
    SetStringValue(key.Get(), kUninstallStringValue, command);
    SetStringValue(key.Get(), kPublisherValue, values.publisher);
    SetStringValue(key.Get(), kInstallLocationValue, target);
    SetStringValue(key.Get(), kDisplayIconValue, values.displayIcon);
    SetStringValue(key.Get(), kDisplayNameValue, values.displayName);
    SetStringValue(key.Get(), kDisplayVersionValue, values.displayVersion);
    SetStringValue(key.Get(), kURLInfoAboutValue, values.urlInfoAbout);
    if (!values.edition.IsEmpty())
        SetStringValue(key.Get(), kEditionValue, values.edition);
    if (languages.m_bLoaded)
        SetStringValue(key.Get(), kLanguageIDValue, languages.m_strCurrent);
}

} // namespace

void CInstallManager::RegisterUninstaller()
{
    if (m_bUpdateMode || m_bUninstallerRegistered)
        return;
    CWaitCursor wait;
    if (m_pSettings == nullptr || !NodeExists(Common::Config::kInstallInfoPath))
        return;
    SetStepCaption(Common::Config::kStepRegisterProgramPath);
    SetupTrace(L"Register uninstaller");

    Common::Config::CXMLElement info;
    m_pSettings->GetElement(Common::Config::kInstallInfoPath, info);
    const CString product = GetNodeAttribute(info, Attr::InstallInfo::kProductId, L"");
    const CString folder = GetNodeAttribute(info, Attr::InstallInfo::kUninstallPath, L"");
    CString target(Common::Config::Variables::kTargetDir);
    ExpandVariables(target);
    const bool registerProduct = g_CmdLine.m_bRegisterProduct;

    if (product.IsEmpty() && !registerProduct) {
        // Without a record nothing asks for the product by name: no files to name.
        SetupTrace(L"No product ID: uninstaller files not written");
    } else {
        if (!IsSafeProductName(product)) {
            SetupTrace(L"Product ID '%s' is not a usable file name: uninstaller not registered", product.GetString());
            Common::Tools::ThrowComError(E_FAIL);
        }
        SRecordValues values;
        if (registerProduct)
            values = ReadRecordValues(info);

        // One path for the copy and the record, so that the record names the copy;
        // a folder that the current drive or folder completes would be no place to
        // find it, and would slip past the shared data folder's check below.
        CString uninstaller = folder;
        CString package = folder;
        CString components = folder;
        const wchar_t* refusal = FullPathRefusal(folder);
        if (refusal == nullptr && (!AppendPath(uninstaller, product + L".exe") ||
                                   !AppendPath(package, product + L".cfs") || !AppendPath(components, product + L".cfg") ||
                                   CStagedFile::StagedName(uninstaller).GetLength() >= MAX_PATH ||
                                   CStagedFile::StagedName(package).GetLength() >= MAX_PATH))
            refusal = L"too long";
        if (refusal != nullptr) {
            SetupTrace(L"Uninstall path '%s' is not a usable folder: %s", folder.GetString(), refusal);
            Common::Tools::ThrowComError(E_FAIL);
        }
        // Every user may write in the shared data folder: a copy kept there could
        // be replaced before it runs again with the rights of an uninstall.
        CString sharedData(Common::Config::Variables::kTargetDataDir);
        ExpandVariables(sharedData);
        if (IsPathAtOrBelow(folder, sharedData)) {
            SetupTrace(L"Uninstall path '%s' lies in the shared data folder '%s': uninstaller not registered",
                       folder.GetString(), sharedData.GetString());
            Common::Tools::ThrowComError(E_FAIL);
        }

        MakeUninstallFolder(folder);
        WriteUninstallerCopy(uninstaller);
        AssociateUpdatePackages(true, uninstaller);
        WriteUninstallPackage(m_pSettings, package, target);
        // Beside the copy, in the folder as it stands now: the install folder the
        // user chose may be part of it, and the uninstall looks for it there.
        m_SetupOptions.m_strPath = components;
        const bool saved = m_SetupOptions.Save();
        SetupTrace(L"Save installed components info: %d", saved ? 1 : 0);

        if (registerProduct)
            WriteUninstallRecord(product, uninstaller, target, values, m_MultiLang);
    }

    SetStepCaption(nullptr);
    m_bUninstallerRegistered = true;
}
