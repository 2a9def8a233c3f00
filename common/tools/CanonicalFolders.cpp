// The canonical forms of folders, worked out once per removal pass.
#include "common/tools/CanonicalFolders.h"

#include "common/tools/PathSafety.h"
#include "common/tools/ScopedHandle.h"

#include <windows.h>

namespace {

// The long form of a path whose folder has the canonical form given: the folder's
// followed by the last name, as spelled when it cannot be a short name (or the
// caller takes it so), else as the search of the full path finds it; a name that
// does not exist keeps its spelling.
std::wstring Join(const std::wstring& folder, std::wstring name, bool lookUp, const std::wstring& full)
{
    if (lookUp && MayBeShortName(name)) {
        WIN32_FIND_DATAW data = {};
        const Common::Tools::CFindHandle find(::FindFirstFileW(full.c_str(), &data));
        if (find.IsValid())
            name = data.cFileName;
    }
    std::wstring result = folder;
    if (result.empty() || result.back() != L'\\')
        result += L'\\';
    return result + name;
}

} // namespace

CString CCanonicalFolders::Canonical(const CString& path, NamesMatter namesMatter)
{
    const CString full = FullPathName(path);
    const std::wstring& text = full.Str();
    const size_t cut = text.find_last_of(L'\\');
    // Only a plain last name below a folder is taken alone; anything else (a root,
    // a trailing separator, a pattern the search would expand) goes through the
    // whole path as before.
    if (full.IsEmpty() || cut == std::wstring::npos || cut < 3 || cut + 1 == text.size() ||
        text.find_first_of(L"*?<>\"", cut) != std::wstring::npos)
        return CanonicalPath(path);

    SFolder& entry = Folder(text.substr(0, cut));
    bool lookUp = true;
    if (namesMatter != nullptr) {
        if (entry.namesMatter == -1)
            entry.namesMatter = namesMatter(entry.canonical) ? 1 : 0;
        lookUp = entry.namesMatter == 1;
    }

    return CString(Join(entry.canonical.Str(), text.substr(cut + 1), lookUp, full.Str()));
}

CCanonicalFolders::SFolder& CCanonicalFolders::Folder(const std::wstring& folder)
{
    auto known = m_folders.find(folder);
    if (known != m_folders.end())
        return known->second;
    // Below a drive's root and short enough for a plain search, a folder is its
    // parent's canonical form and its own name: the parent's searches serve every
    // folder in it. Anything else (a root, a share, a long or "\\?\" path, a
    // pattern) is asked whole.
    const size_t cut = folder.find_last_of(L'\\');
    std::wstring canonical;
    if (folder.size() >= 4 && folder[1] == L':' && folder[2] == L'\\' && cut != std::wstring::npos && cut >= 3 &&
        cut + 1 < folder.size() && folder.size() < MAX_PATH - 1 &&
        folder.find_first_of(L"*?<>\"") == std::wstring::npos)
        canonical = Join(Folder(folder.substr(0, cut)).canonical.Str(), folder.substr(cut + 1), true, folder);
    else
        canonical = CanonicalPath(CString(folder)).Str();
    return m_folders.emplace(folder, SFolder{CString(canonical)}).first->second;
}
