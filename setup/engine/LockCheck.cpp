// The lock check: which of the package's program files are in use, and the page
// that lists the programs holding them.
#include "setup/engine/LockCheck.h"

#include "common/config/DocumentPaths.h"
#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/storage/PackedStorage.h"
#include "common/tools/ComError.h"
#include "common/tools/PathTools.h"
#include "common/tools/ScopedHandle.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/ConfigTools.h"
#include "setup/engine/InstallAbort.h"
#include "setup/engine/InstallManager.h"
#include "setup/wizard/DlgLockCheck.h"
#include "setup/wizard/MainWindow.h"

#include <shlwapi.h>

#include <string>
#include <vector>

namespace Attr = Common::Config::Attributes;

namespace {

// True only for an ".exe" or ".dll" extension, in any case. A name without an extension fails,
// since PathFindExtensionW then points at the terminating null.
bool IsProgramFile(const wchar_t* path)
{
    const wchar_t* extension = ::PathFindExtensionW(path);
    return ::lstrcmpiW(extension, L".exe") == 0 || ::lstrcmpiW(extension, L".dll") == 0;
}

// The storage reads a package path from its root, with or without the leading backslash.
std::wstring PackageFolder(const CString& path)
{
    std::wstring text = path.Str();
    // "Bin" becomes "\Bin", "\Bin" stays as it is, and an empty path becomes "\", the package
    // root.
    if (text.empty() || text[0] != L'\\')
        text.insert(text.begin(), L'\\');
    return text;
}

// Adds every program file stored below the group's package folder, mapped under dest. For example,
// with src "Bin" and dest "C:\App", the listed "\Bin\x.dll" loses its "\Bin" and is entered as
// "C:\App\x.dll". A listed path that does not begin with the folder is appended whole.
void AddPackageFolder(const CString& src, const CString& dest, Common::Win32::WatchSet& files)
{
    const std::wstring folder = PackageFolder(src);
    std::vector<std::wstring> paths;
    Common::Config::GetSetupConfig().GetPackage().ListFiles(folder, paths);
    for (const std::wstring& path : paths) {
        if (!IsProgramFile(path.c_str()))
            continue;
        // The listing names the streams from the package root; what follows the
        // group's folder goes below DestPath.
        const size_t skip = path.compare(0, folder.size(), folder) == 0 ? folder.size() : 0;
        // One backslash between the two, whether DestPath ends in one or not: the
        // page compares these paths with those of the running programs.
        CString target = dest;
        // A path AppendPath refuses is left out of the set.
        if (AppendPath(target, path.substr(skip).c_str()))
            files.insert(target.Str());
    }
}

} // namespace

// Fills the watch set from two sources: the program files of the setup file groups, and the
// BusyCheck names. With fullPathsOnly false, entries marked Short go in by file name alone. A
// _com_error is only traced, so the set keeps whatever was gathered before it.
void GetPackageExecutables(CInstallManager& engine, Common::Win32::WatchSet& files, bool fullPathsOnly)
{
    try {
        Common::Config::IXMLSettings* settings = Common::Config::GetSetupConfig().GetSettings();
        if (settings == nullptr)
            Common::Tools::ThrowComError(E_FAIL);
        Common::Config::CXMLElement setupFiles;
        settings->GetElement(Common::Config::kSetupFilesPath, setupFiles);
        const Common::Config::CXMLNodeList groups = setupFiles.SelectNodes(L"/*");
        for (auto group = groups.Begin(); group != groups.End(); ++group) {
            if (!group.IsElement())
                continue;
            const Common::Config::CXMLElement element = *group;
            const CString dest = GetNodeAttribute(element, Attr::FileGroup::kDestPath, L"");
            const CString src = GetNodeAttribute(element, Attr::FileGroup::kSrcPath, L"");
            const Common::Config::CXMLNodeList entries = group.GetChildNodes();
            // A group with a SrcPath and no child nodes stands for a whole package folder.
            // Otherwise its child elements are the entries.
            if (!src.IsEmpty() && entries.GetLength() == 0) {
                AddPackageFolder(src, dest, files);
                continue;
            }
            for (Common::Config::CXMLChildWalk entry(group.GetNode()); !entry.AtEnd(); entry.Next()) {
                if (!entry.IsElement())
                    continue;
                const Common::Config::CXMLElement file = *entry;
                const CString target = GetEntryTargetName(file);
                // An entry with the x64 attribute counts only when that attribute matches the
                // bitness of Windows. An entry without it counts on both.
                if (HasAttribute(file, Attr::FileEntry::kX64) &&
                    GetNodeBool(file, Attr::FileEntry::kX64, false) != engine.m_bIs64BitOS)
                    continue;
                if (!IsProgramFile(target))
                    continue;
                CString path = dest;
                if (!AppendPath(path, target))
                    continue;
                // Short names stay short only for the page. HasLockedModules passes true, so it
                // always opens full paths.
                if (!fullPathsOnly && GetNodeBool(file, Attr::FileEntry::kShort, false))
                    path = ::PathFindFileNameW(path);
                // Skipped entries are left out of the set.
                if (!GetNodeBool(file, Attr::FileEntry::kSkip, false))
                    files.insert(path.Str());
            }
        }

        // BusyCheck names go in exactly as written: they are not joined to any DestPath and are
        // not filtered by extension.
        Common::Config::CXMLNodeList busy;
        settings->SelectNodes(L"//Interface/BusyCheck/*", busy);
        for (auto entry = busy.Begin(); entry != busy.End(); ++entry) {
            if (!entry.IsElement())
                continue;
            const CString path = GetNodeAttribute(*entry, Attr::BusyCheck::kFileName, L"");
            // An empty name watches nothing.
            if (!path.IsEmpty())
                files.insert(path.Str());
        }
    } catch (const _com_error&) {
        SetupTrace(L"GetPackageExecutables: Unexpected error");
    }
}

// True at the first existing watched file that cannot be opened for writing. Files not yet
// installed are passed over. If gathering failed, fewer files are tried, and the answer can be
// false.
bool CInstallManager::HasLockedModules()
{
    Common::Win32::WatchSet files;
    GetPackageExecutables(*this, files, true);
    for (const std::wstring& path : files) {
        // A folder is no module; it never opens as a file and would always count as locked.
        if (!IsExistingFile(path.c_str()))
            continue;
        // Share mode 0 makes the open fail while any other handle to the file is open. Any failure
        // counts as locked, including access denied.
        const Common::Tools::CScopedHandle file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            SetupTrace(L"First locked module: '%s'", path.c_str());
            SetupTrace(L"Some of modules are locked further operations with them will be in delay-mode");
            return true;
        }
    }
    return false;
}

// Shows the page listing the programs that hold the watched files, together with the SilentKill
// map from program name to its service. Cancel raises CInstallAbort. That is not a _com_error, so
// it leaves this method and ends the road. Every other outcome returns true.
bool CInstallManager::LockCheck()
{
    SETUP_TRACE_ENTRY("InstallManager", "CInstallManager::LockCheck");
    try {
        Common::Win32::WatchSet files;
        GetPackageExecutables(*this, files, false);

        DlgPopup::SilentKillMap silentKill;
        // Without settings, the E_FAIL is caught below and the page is never shown.
        if (m_pSettings == nullptr)
            Common::Tools::ThrowComError(E_FAIL);
        Common::Config::CXMLNodeList nodes;
        m_pSettings->SelectNodes(L"//Interface/SilentKill/*", nodes);
        for (auto node = nodes.Begin(); node != nodes.End(); ++node) {
            if (!node.IsElement())
                continue;
            const Common::Config::CXMLElement element = *node;
            // The first element of a name wins.
            silentKill.emplace(GetNodeAttribute(element, Attr::SilentKill::kName, L"").Str(),
                               GetNodeAttribute(element, Attr::SilentKill::kService, L"").Str());
        }

        DlgPopup::CDlgLockCheck page(&files, silentKill, m_pDlgMain.get());
        // The page stops services through the seam, so a test can answer in place of the service
        // control manager.
        page.m_StopService = m_Seams.stopService;
        if (page.DoModal() == IDCANCEL)
            throw CInstallAbort();
    } catch (const _com_error&) {
        // The check is a courtesy: the script goes on without it.
    }
    return true;
}
