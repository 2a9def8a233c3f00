// The script nodes that delete and move files and folders, the removal of the
// uninstaller's own copy, and the removal tools the uninstall shares: delete now,
// and what cannot go now goes at the next restart.
#include "setup/engine/InstallManager.h"

#include "common/config/XMLElement.h"
#include "common/tools/CanonicalFolders.h"
#include "common/tools/PathSafety.h"
#include "common/tools/PathTools.h"
#include "common/tools/ScopedHandle.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/ConfigTools.h"
#include "setup/engine/GuidName.h"
#include "setup/engine/RestartDeletions.h"

#include <process.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace Attr = Common::Config::Attributes;

namespace {

// ---- where removal may go ----

// The canonical form of a folder of the system's. The shell and the environment
// name them by their long names, but for a short name the system made ("~"):
// only a path with one is looked up, through the cache of the folders asked
// before (they share most of their parents). A long name is the folder's own,
// and paths are compared without case. The look-ups would otherwise be the most
// of what setup asks of the file system for a small package.
CString CanonicalSystemFolder(const wchar_t* path, CCanonicalFolders& cache)
{
    CString canonical;
    if (std::wcschr(path, L'~') == nullptr)
        canonical = FullPathName(path);
    if (canonical.IsEmpty())
        canonical = cache.Canonical(path);
    TrimTrailingSeparators(canonical);
    return canonical;
}

CString KnownFolder(int csidl, CCanonicalFolders& cache)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) || path[0] == L'\0')
        return CString();
    return CanonicalSystemFolder(path, cache);
}

// A folder named by an environment variable; empty when it is not set.
CString EnvironmentFolder(const wchar_t* name, CCanonicalFolders& cache)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, path, static_cast<DWORD>(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return CString();
    return CanonicalSystemFolder(path, cache);
}

struct SSystemFolders
{
    CString windows;
    // Folders of the system and of every user that no package owns. Together
    // with every folder above them: removing a parent removes them too.
    std::vector<CString> all;
};

SSystemFolders FindSystemFolders()
{
    static const int kFolders[] = {
        CSIDL_WINDOWS,          CSIDL_SYSTEM,          CSIDL_SYSTEMX86,           CSIDL_PROGRAM_FILES,
        CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86,
        CSIDL_COMMON_APPDATA,   CSIDL_APPDATA,         CSIDL_LOCAL_APPDATA,       CSIDL_PROFILE,
        CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PERSONAL,    CSIDL_COMMON_DOCUMENTS,
        CSIDL_STARTMENU,        CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,           CSIDL_COMMON_PROGRAMS,
        CSIDL_STARTUP,          CSIDL_COMMON_STARTUP,  CSIDL_FONTS,               CSIDL_TEMPLATES,
    };
    CCanonicalFolders cache;
    SSystemFolders folders;
    folders.windows = KnownFolder(CSIDL_WINDOWS, cache);
    for (int csidl : kFolders) {
        const CString folder = csidl == CSIDL_WINDOWS ? folders.windows : KnownFolder(csidl, cache);
        if (!folder.IsEmpty())
            folders.all.push_back(folder);
    }
    // A 32-bit process on 64-bit Windows gets the x86 folders for every Program
    // Files folder id; the 64-bit ones are named only by these variables.
    for (const wchar_t* variable : {L"ProgramW6432", L"CommonProgramW6432"}) {
        const CString folder = EnvironmentFolder(variable, cache);
        if (!folder.IsEmpty())
            folders.all.push_back(folder);
    }
    // The 64-bit System32 under both of the names a 32-bit process can reach it by.
    if (!folders.windows.IsEmpty()) {
        folders.all.push_back(CanonicalSystemFolder(folders.windows + L"\\System32", cache));
        folders.all.push_back(CanonicalSystemFolder(folders.windows + L"\\Sysnative", cache));
    }
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    if (length != 0 && length < std::size(temp))
        folders.all.push_back(CanonicalSystemFolder(temp, cache));
    return folders;
}

// The folders are asked once per process, and early: the shell's look-ups cost
// more than anything else setup does for a small package, and none of them
// depends on what setup does first, so a worker thread asks them while the
// packages and documents load. Started and asked on one thread (setup's main
// thread); without a worker, or when it failed, they are asked where needed.
class CSystemFolderSearch
{
public:
    CSystemFolderSearch() = default;
    // A worker still asking is waited for: no thread outlives the process's objects.
    ~CSystemFolderSearch() { Join(); }
    CSystemFolderSearch(const CSystemFolderSearch&) = delete;
    CSystemFolderSearch& operator=(const CSystemFolderSearch&) = delete;

    void Start()
    {
        if (m_bFound || m_thread.IsValid())
            return;
        const uintptr_t thread = _beginthreadex(nullptr, 0, &CSystemFolderSearch::ThreadMain, this, 0, nullptr);
        if (thread != 0)
            m_thread.Reset(reinterpret_cast<HANDLE>(thread));
    }

    const SSystemFolders& Get()
    {
        Join();
        if (!m_bFound) {
            m_folders = FindSystemFolders();
            m_bFound = true;
        }
        return m_folders;
    }

private:
    void Join()
    {
        if (!m_thread.IsValid())
            return;
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Reset();
        m_bFound = m_bWorkerFound;
    }

    static unsigned __stdcall ThreadMain(void* self)
    {
        auto search = static_cast<CSystemFolderSearch*>(self);
        // Nothing leaves the thread: a failure here is met again by the caller.
        try {
            search->m_folders = FindSystemFolders();
            search->m_bWorkerFound = true;
        } catch (...) {
        }
        return 0;
    }

    Common::Tools::CScopedHandle m_thread;
    SSystemFolders m_folders;
    // Written by the worker, read after it ended.
    bool m_bWorkerFound = false;
    bool m_bFound = false;
};

CSystemFolderSearch& SystemFolderSearch()
{
    static CSystemFolderSearch search;
    return search;
}

const SSystemFolders& TheSystemFolders()
{
    return SystemFolderSearch().Get();
}

const std::vector<CString>& SystemFolders()
{
    return TheSystemFolders().all;
}

const CString& WindowsFolder()
{
    return TheSystemFolders().windows;
}

// Whether any system folder lies below the canonical folder. Only then can the
// spelling of a name in it decide a refusal: a path in the folder is never a
// root, and takes a system folder with it only when that folder is below.
bool HoldsSystemFolder(const CString& folder)
{
    for (const CString& system : SystemFolders()) {
        if (IsPathBelow(system, folder))
            return true;
    }
    return false;
}

// Why the path may not be removed; null when it may. The canonical form comes
// from the folders' cache when one is given.
const wchar_t* RemovalRefusal(const CString& path, bool folderTree, CCanonicalFolders* folders)
{
    const wchar_t* refusal = FullPathRefusal(path);
    if (refusal != nullptr)
        return refusal;
    CString canonical = folders != nullptr ? folders->Canonical(path, HoldsSystemFolder) : CanonicalPath(path);
    TrimTrailingSeparators(canonical);
    if (::PathIsRootW(canonical))
        return L"a root folder";
    for (const CString& folder : SystemFolders()) {
        // Removing the path takes the folder with it.
        if (IsSamePath(canonical, folder) || IsPathBelow(folder, canonical))
            return L"a system folder";
    }
    if (folderTree && IsPathBelow(canonical, WindowsFolder()))
        return L"inside the Windows folder";
    return nullptr;
}

bool Removable(const CString& path, bool folderTree, CCanonicalFolders* folders = nullptr)
{
    const wchar_t* refusal = RemovalRefusal(path, folderTree, folders);
    if (refusal == nullptr)
        return true;
    // A path no file can have is shown by its beginning: a trace line has a limit too.
    if (path.GetLength() > kLongestPath)
        SetupTrace(L"Refused to remove '%.*s...' (%d characters): %s", MAX_PATH, path.GetString(), path.GetLength(),
                   refusal);
    else
        SetupTrace(L"Refused to remove '%s': %s", path.GetString(), refusal);
    return false;
}

// ---- removal ----

bool IsDirectory(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct SEntry
{
    CString path;
    DWORD attributes;
};

// The folder's entries, read whole before anything in it changes.
std::vector<SEntry> FolderEntries(const CString& folder)
{
    std::vector<SEntry> entries;
    WIN32_FIND_DATAW data = {};
    const Common::Tools::CFindHandle find(::FindFirstFileW(folder + L"\\*.*", &data));
    if (!find.IsValid())
        return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries.push_back(SEntry{folder + L"\\" + CString(name), data.dwFileAttributes});
    } while (::FindNextFileW(find.Get(), &data));
    return entries;
}

// A junction or a symbolic link: removing it removes the link alone, and what it
// points to is not the package's, not even its attributes.
bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

DWORD RemovalAttributesOf(const CString& path, DWORD reported, const RemovalAttributes& attributes)
{
    return attributes ? attributes(path, reported) : reported;
}

// Whether the folder named for removal is itself a link; the path without
// trailing separators, which would have the system look through the link.
bool IsFolderLink(const CString& path, const RemovalAttributes& attributes)
{
    const DWORD found = RemovalAttributesOf(path, ::GetFileAttributesW(path), attributes);
    return IsDirectory(found) && IsLink(found);
}

CString WithoutTrailingSeparators(const CString& path)
{
    CString trimmed = path;
    TrimTrailingSeparators(trimmed);
    return trimmed;
}

void RemoveContent(const CString& folder, bool delayed, bool* restartFlag, const RemovalAttributes& attributes)
{
    for (const SEntry& entry : FolderEntries(folder)) {
        const DWORD found = RemovalAttributesOf(entry.path, entry.attributes, attributes);
        const bool link = IsLink(found);
        if (!link)
            ClearReadOnly(entry.path, found);
        if (IsDirectory(found)) {
            if (!link)
                RemoveContent(entry.path, delayed, restartFlag, attributes);
            if (delayed || !::RemoveDirectoryW(entry.path))
                DelayRemove(entry.path, nullptr);
        } else if (delayed || !::DeleteFileW(entry.path)) {
            DelayRemove(entry.path, restartFlag);
        }
    }
}

} // namespace

void StartSystemFolderSearch()
{
    SystemFolderSearch().Start();
}

bool IsRemovableFile(const CString& path)
{
    return Removable(path, false);
}

bool IsRemovableFile(const CString& path, CCanonicalFolders& folders)
{
    return Removable(path, false, &folders);
}

bool IsRemovableFolder(const CString& path)
{
    return Removable(path, true);
}

const wchar_t* ProtectedFolderRefusal(const CString& path)
{
    return RemovalRefusal(path, true, nullptr);
}

bool IsInWindowsFolder(const CString& canonical)
{
    // Also a sibling whose name continues the folder's: "C:\WindowsApps" is the
    // system's too.
    return StartsWithPath(canonical, WindowsFolder());
}

bool IsUsableInstallFolder(const CString& path, bool canonical)
{
    const wchar_t* refusal = FullPathRefusal(path);
    if (refusal == nullptr) {
        CString folder = path;
        if (canonical)
            TrimTrailingSeparators(folder);
        else
            folder = CanonicalFolder(path);
        if (::PathIsRootW(folder))
            refusal = L"a root folder";
        else if (IsInWindowsFolder(folder))
            refusal = L"inside the Windows folder";
    }
    if (refusal == nullptr)
        return true;
    SetupTrace(L"Install folder refused '%s': %s", path.GetString(), refusal);
    return false;
}

void DelayRemove(const CString& path, bool* restartFlag)
{
    // Whoever asks: a protected place is not scheduled either.
    if (!IsRemovableFile(path))
        return;
    GetRestartDeletions().Schedule(path);
    if (restartFlag != nullptr)
        *restartFlag = true;
}

void ClearReadOnly(const CString& path)
{
    ClearReadOnly(path, ::GetFileAttributesW(path));
}

void ClearReadOnly(const CString& path, DWORD attributes)
{
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void RemoveFolderContent(const CString& folder, bool delayed, bool* restartFlag, const RemovalAttributes& attributes)
{
    if (!IsRemovableFolder(folder))
        return;
    // The content of a link is what it points to.
    if (IsFolderLink(WithoutTrailingSeparators(folder), attributes))
        return;
    RemoveContent(folder, delayed, restartFlag, attributes);
}

void RemoveFolderWithContent(const CString& folder, bool delayed, bool* restartFlag,
                             const RemovalAttributes& attributes)
{
    SetupTrace(L"Try to remove folder with content: '%s'", folder.GetString());
    if (!IsRemovableFolder(folder))
        return;
    const CString link = WithoutTrailingSeparators(folder);
    if (IsFolderLink(link, attributes)) {
        SetupTrace(L"'%s' is a link: the link alone is removed", folder.GetString());
        if (delayed || !::RemoveDirectoryW(link))
            DelayRemove(link, nullptr);
        return;
    }
    RemoveContent(folder, delayed, restartFlag, attributes);
    if (delayed || !::RemoveDirectoryW(folder))
        DelayRemove(folder, nullptr);
}

void CInstallManager::RemoveFile(const Common::Config::CXMLElement& node)
{
    const CString file = GetNodeAttribute(node, Attr::RemoveFile::kFileName, L"");
    if (!IsRemovableFile(file))
        return;
    // A deletion scheduled for a missing file would take a file reinstalled
    // before the restart.
    if (IsMissingPath(file)) {
        SetupTrace(L"RemoveFile: no file '%s'", file.GetString());
        return;
    }
    // A read-only file would not go at the restart either.
    ClearReadOnly(file);
    // A file left to the restart asks for it, as one inside a removed folder does:
    // without the marker a reinstall before the restart would lose its new file.
    if (m_bDelayedMode) {
        DelayRemove(file, &m_bNeedRestartByFiles);
        return;
    }
    if (::DeleteFileW(file))
        SetupTrace(L"File Removed: %s", file.GetString());
    else
        DelayRemove(file, &m_bNeedRestartByFiles);
}

void CInstallManager::RemoveFolder(const Common::Config::CXMLElement& node)
{
    const bool ifEmpty = GetNodeBool(node, Attr::RemoveFolder::kIfEmpty, false);
    const CString folder = GetNodeAttribute(node, Attr::RemoveFolder::kFolderName, L"");
    if (!ifEmpty) {
        RemoveFolderWithContent(folder, m_bDelayedMode, &m_bNeedRestartByFiles, m_Seams.removalAttributes);
        return;
    }
    if (!IsRemovableFolder(folder))
        return;
    if (m_bDelayedMode || !::RemoveDirectoryW(folder))
        DelayRemove(folder, nullptr);
}

bool CInstallManager::MoveFileW(const Common::Config::CXMLElement& node)
{
    SETUP_TRACE_ENTRY("InstallManager", "CInstallManager::MoveFileW");
    bool moved = false;
    try {
        const CString source = GetNodeAttribute(node, Attr::MoveFile::kFileName, L"");
        const CString target = GetNodeAttribute(node, Attr::MoveFile::kTargetFileName, L"");
        SetupTrace(L"source file: %s, target file: %s", source.GetString(), target.GetString());
        // The target is replaced in the move itself: a source that cannot be
        // moved leaves the target as it was.
        if (IsRemovableFile(source) && IsRemovableFile(target))
            moved = ::MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
    } catch (const _com_error&) {
        moved = false;
    }
    SetupTrace(L"MoveFile %s", moved ? L"Succeeded" : L"Failed");
    return moved;
}

void CInstallManager::RemoveSelf()
{
    RemoveProgramCopy(GetModulePath());
}

void RemoveProgramCopy(const CString& self)
{
    CString folder = self;
    if (self.IsEmpty() || !RemovePathFileSpec(folder))
        return;
    CString base = ::PathFindFileNameW(self);
    RemovePathExtension(base);
    // Only an uninstaller copy is named after its product.
    if (!IsGuidName(base))
        return;
    // Gone already: an earlier call of this run moved it.
    if (!::PathFileExistsW(self))
        return;

    // A running program cannot be deleted, but it can be renamed on its volume; the
    // new name goes at the restart, and the product's name is free at once.
    CString renamed = folder;
    const CString guid = NewGuidString();
    const bool moved = !guid.IsEmpty() && AppendPath(renamed, guid) && ::MoveFileW(self, renamed);
    const CString waiting = moved ? renamed : self;
    DelayRemove(waiting, nullptr);

    CString components = self;
    if (RenamePathExtension(components, L".cfg") && ::PathFileExistsW(components) && !::DeleteFileW(components))
        DelayRemove(components, nullptr);

    CString package = self;
    if (RenamePathExtension(package, L".cfs")) {
        const bool removed = ::DeleteFileW(package) != FALSE;
        SetupTrace(L"Remove file: %s, '%s'", SucceededText(removed).GetString(), package.GetString());
        if (!removed && ::PathFileExistsW(package))
            DelayRemove(package, nullptr);
    }

    // The uninstall folder goes after the copy when nothing else is left in it
    // (other products may keep their uninstallers there).
    const std::vector<SEntry> left = FolderEntries(folder);
    if (left.size() == 1 && IsSamePath(left[0].path, waiting) && IsRemovableFolder(folder))
        DelayRemove(folder, nullptr);
}
