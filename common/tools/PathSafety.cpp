// Checks what a path from a package or a user may name.
#include "common/tools/PathSafety.h"

#include "common/tools/ScopedHandle.h"
#include "common/win32/NewerApi.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <vector>

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// One name inside a longer text, read in place: every listed file of an
// uninstall has its names checked, so they are not copied out.
struct SName
{
    const wchar_t* text;
    size_t length;

    bool Is(const wchar_t* word) const
    {
        return std::wcslen(word) == length && std::wmemcmp(text, word, length) == 0;
    }
};

// The system drops a trailing dot or space from a name: "a.txt." names "a.txt".
bool EndsInDotOrSpace(SName name)
{
    return name.length != 0 && (name.text[name.length - 1] == L'.' || name.text[name.length - 1] == L' ');
}

// Calls 'visit' with each component between separators ("\" and "/"), empty
// ones left out, until one returns false.
template <typename Visit>
void VisitComponents(const std::wstring& path, Visit visit)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end > start && !visit(SName{path.c_str() + start, end - start}))
            return;
        start = end + 1;
    }
}

bool IsDeviceName(SName name)
{
    // The name before its first dot, without trailing spaces, in capitals; no
    // device name is longer than seven.
    size_t length = 0;
    while (length < name.length && name.text[length] != L'.')
        ++length;
    while (length != 0 && name.text[length - 1] == L' ')
        --length;
    if (length > 7)
        return false;
    wchar_t base[8] = {};
    for (size_t i = 0; i < length; ++i)
        base[i] = static_cast<wchar_t>(std::towupper(name.text[i]));
    const SName upper{base, length};
    if (upper.Is(L"CON") || upper.Is(L"PRN") || upper.Is(L"AUX") || upper.Is(L"NUL") || upper.Is(L"CONIN$") ||
        upper.Is(L"CONOUT$"))
        return true;
    return length == 4 && (std::wmemcmp(base, L"COM", 3) == 0 || std::wmemcmp(base, L"LPT", 3) == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

bool IsSafeFileName(SName name)
{
    if (name.length == 0 || EndsInDotOrSpace(name) || IsDeviceName(name))
        return false;
    static const wchar_t kForbidden[] = L"\\/:*?\"<>|";
    const wchar_t* const forbiddenEnd = kForbidden + std::size(kForbidden) - 1;
    for (size_t i = 0; i < name.length; ++i) {
        const wchar_t c = name.text[i];
        if (c < 0x20 || std::find(kForbidden, forbiddenEnd, c) != forbiddenEnd)
            return false;
    }
    return true;
}

// The length of the path without trailing separators; a drive root ("C:\") keeps its own.
int TrimmedLength(const CString& path)
{
    const std::wstring& text = path.Str();
    size_t length = text.size();
    while (length > 3 && IsSeparator(text[length - 1]))
        --length;
    return static_cast<int>(length);
}

// The long form of an existing path; empty when the path does not exist or the
// system cannot give it.
std::wstring ExistingLongPath(const std::wstring& path)
{
    // The system searches every folder of the path for each call: most paths fit
    // the short buffer, and take one call instead of a sizing query and the call.
    wchar_t buffer[MAX_PATH];
    const DWORD fitted = ::GetLongPathNameW(path.c_str(), buffer, MAX_PATH);
    if (fitted == 0)
        return std::wstring();
    if (fitted < MAX_PATH)
        return std::wstring(buffer, fitted);
    // Too long for it: the call gave the size needed.
    const DWORD size = fitted;
    std::wstring result(size, L'\0');
    const DWORD length = ::GetLongPathNameW(path.c_str(), &result[0], size);
    if (length == 0 || length >= size)
        return std::wstring();
    result.resize(length);
    return result;
}

// The length of the root of a full path: "C:\", "\\server\share\", or either
// behind "\\?\" ("\\?\C:\", "\\?\UNC\server\share\"); 0 for any other text.
size_t FullRootLength(const std::wstring& full)
{
    size_t start = 0;
    bool unc = false;
    if (full.compare(0, 4, L"\\\\?\\") == 0) {
        start = 4;
        if (full.size() >= 8 && Common::Win32::OrdinalEqualsNoCase(full.c_str() + 4, 4, L"UNC\\", 4)) {
            start = 8;
            unc = true;
        }
    } else if (full.compare(0, 2, L"\\\\") == 0) {
        if (full.compare(0, 4, L"\\\\.\\") == 0)
            return 0;
        start = 2;
        unc = true;
    }
    if (!unc)
        return full.size() >= start + 3 && IsDriveLetter(full[start]) && full[start + 1] == L':' &&
                       full[start + 2] == L'\\'
                   ? start + 3
                   : 0;
    const size_t server = full.find(L'\\', start);
    if (server == std::wstring::npos || server == start)
        return 0;
    const size_t share = full.find(L'\\', server + 1);
    if (share == std::wstring::npos || share == server + 1)
        return 0;
    return share + 1;
}

// The plain form of a "\\?\" path: "\\?\C:\x" names the file "C:\x" names, and
// "\\?\UNC\server\share\x" the one "\\server\share\x" names. Empty for any other
// text, and where the plain form would be read as another path: the system takes
// a "\\?\" path as it stands, so a "." or ".." in it, a name ending in a dot or a
// space, an empty name or a "/" is a name of its own there.
std::wstring PlainFormOfVerbatim(const std::wstring& text)
{
    if (text.compare(0, 4, L"\\\\?\\") != 0)
        return std::wstring();
    const size_t root = FullRootLength(text);
    if (root == 0 || text.find(L'/') != std::wstring::npos)
        return std::wstring();
    size_t start = root;
    while (start < text.size()) {
        size_t end = text.find(L'\\', start);
        if (end == std::wstring::npos)
            end = text.size();
        const SName name{text.c_str() + start, end - start};
        // An empty name is two separators in a row; a trailing one ends the loop.
        if (name.length == 0 || name.Is(L".") || name.Is(L"..") || EndsInDotOrSpace(name))
            return std::wstring();
        start = end + 1;
    }
    return Common::Win32::OrdinalEqualsNoCase(text.c_str() + 4, 4, L"UNC\\", 4) ? L"\\\\" + text.substr(8) : text.substr(4);
}

} // namespace

bool IsMissingPath(const wchar_t* path)
{
    if (::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

CString FullPathName(const CString& path)
{
    // Most paths fit the short buffer: one call, no sizing query.
    wchar_t buffer[MAX_PATH];
    const DWORD fitted = ::GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (fitted != 0 && fitted < MAX_PATH)
        return CString(buffer, static_cast<int>(fitted));
    const DWORD size = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0)
        return CString();
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path, size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return CString();
    full.resize(length);
    return CString(full);
}

CString CanonicalPath(const CString& path)
{
    // Nothing the system could name: no look-up at all.
    if (path.GetLength() > kLongestPath)
        return path;
    // A "\\?\" path is full already and names what its plain form names: both
    // get the one canonical form.
    const std::wstring plain = PlainFormOfVerbatim(path.Str());
    const CString full = plain.empty() ? FullPathName(path) : CString(plain);
    if (full.IsEmpty())
        return path;
    const std::wstring& text = full.Str();
    if (text.size() > static_cast<size_t>(kLongestPath))
        return full;
    // Most paths exist whole: one look-up. Asking whether anything is there
    // costs far less than the searches of every folder on the way.
    if (!IsMissingPath(text.c_str())) {
        const std::wstring whole = ExistingLongPath(text);
        if (!whole.empty())
            return CString(whole);
    }
    const size_t root = FullRootLength(text);
    if (root == 0)
        return full;

    // From the root on, each component is looked up below the long form of the
    // ones before it, until one does not exist; the rest keeps its spelling.
    // Past MAX_PATH the look-ups take the "\\?\" form.
    std::wstring prefix;
    size_t skip = 0;
    if (text.size() >= MAX_PATH && text.compare(0, 4, L"\\\\?\\") != 0) {
        const bool unc = text.compare(0, 2, L"\\\\") == 0;
        prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
        skip = unc ? 2 : 0;
    }
    std::wstring lookup = prefix;
    lookup.reserve(prefix.size() + text.size() + MAX_PATH);
    lookup.append(text, skip, root - skip);
    static const wchar_t kPattern[] = L"*?<>\"";
    size_t resolved = root;
    while (resolved < text.size()) {
        size_t start = resolved;
        while (start < text.size() && text[start] == L'\\')
            ++start;
        if (start == text.size())
            break;
        size_t end = text.find(L'\\', start);
        if (end == std::wstring::npos)
            end = text.size();
        // A search would take the name as a pattern.
        if (std::find_first_of(text.begin() + start, text.begin() + end, kPattern, kPattern + 5) !=
            text.begin() + end)
            break;
        const size_t mark = lookup.size();
        lookup.append(text, resolved, end - resolved);
        if (IsMissingPath(lookup.c_str())) {
            lookup.resize(mark);
            break;
        }
        WIN32_FIND_DATAW data = {};
        const Common::Tools::CFindHandle find(::FindFirstFileW(lookup.c_str(), &data));
        if (!find.IsValid()) {
            lookup.resize(mark);
            break;
        }
        lookup.resize(mark + (start - resolved));
        lookup += data.cFileName;
        resolved = end;
    }
    std::wstring canonical = text.substr(0, skip);
    canonical.reserve(text.size() + MAX_PATH);
    canonical.append(lookup, prefix.size(), std::wstring::npos);
    canonical.append(text, resolved, std::wstring::npos);
    return CString(canonical);
}

CString ResolveDotComponents(const CString& path)
{
    const std::wstring& text = path.Str();
    // The system takes these as they stand: "." and ".." are names there.
    if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && (text[2] == L'?' || text[2] == L'.') &&
        IsSeparator(text[3]))
        return path;

    // The root, which no ".." takes away, as spelled: "\\server\share\", "C:\",
    // "C:", "\" or nothing.
    size_t position = 0;
    const auto SkipName = [&] {
        while (position < text.size() && !IsSeparator(text[position]))
            ++position;
    };
    const auto SkipSeparators = [&] {
        while (position < text.size() && IsSeparator(text[position]))
            ++position;
    };
    if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
        position = 2;
        SkipName();
        SkipSeparators();
        SkipName();
    } else if (text.size() >= 2 && text[1] == L':') {
        position = 2;
    }
    SkipSeparators();
    std::wstring resolved = text.substr(0, position);

    // The components that stay, each with the separator before it.
    struct SKept
    {
        wchar_t separator;
        SName name;
    };
    std::vector<SKept> kept;
    wchar_t separator = L'\0';
    while (position < text.size()) {
        const size_t start = position;
        SkipName();
        const SName name{text.c_str() + start, position - start};
        if (name.Is(L"..") && !kept.empty() && !kept.back().name.Is(L".."))
            kept.pop_back();
        else if (!name.Is(L"."))
            kept.push_back(SKept{separator, name});
        separator = position < text.size() ? text[position] : L'\0';
        SkipSeparators();
    }
    resolved.reserve(text.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i != 0)
            resolved += kept[i].separator;
        resolved.append(kept[i].name.text, kept[i].name.length);
    }
    if (!kept.empty() && IsSeparator(text.back()))
        resolved += text.back();
    // A relative text that resolves to nothing names the folder it starts in.
    if (resolved.empty() && !text.empty())
        resolved = L".";
    return CString(resolved);
}

void TrimTrailingSeparators(CString& path)
{
    const int length = TrimmedLength(path);
    if (length < path.GetLength())
        path = CString(path.Str().substr(0, static_cast<size_t>(length)));
}

CString CanonicalFolder(const CString& path)
{
    CString canonical = CanonicalPath(path);
    TrimTrailingSeparators(canonical);
    return canonical;
}

CString LongPathName(const CString& path)
{
    const std::wstring longForm = ExistingLongPath(path.Str());
    return longForm.empty() ? path : CString(longForm);
}

CString ApiPath(const CString& path)
{
    if (path.GetLength() < MAX_PATH)
        return path;
    // The "\\?\" form is used as it stands, so it is made full and plain first.
    const CString full = FullPathName(path);
    if (full.IsEmpty())
        return path;
    const std::wstring& text = full.Str();
    if (text.compare(0, 4, L"\\\\?\\") == 0)
        return full;
    if (text.compare(0, 2, L"\\\\") == 0)
        return CString(L"\\\\?\\UNC\\" + text.substr(2));
    return CString(L"\\\\?\\" + text);
}

bool IsSamePath(const CString& first, const CString& second)
{
    // Texts of different lengths never compare equal.
    if (first.GetLength() != second.GetLength())
        return false;
    return Common::Win32::OrdinalEqualsNoCase(first, first.GetLength(), second, second.GetLength());
}

bool IsSameFile(const CString& first, const CString& second)
{
    return IsSamePath(CanonicalPath(first), CanonicalPath(second));
}

bool IsPathBelow(const CString& inner, const CString& outer)
{
    // Compared in place: every listed file of an uninstall meets every protected
    // folder. "C:\App\" is the folder "C:\App", not a place below it.
    const int prefix = TrimmedLength(outer);
    if (prefix == 0 || TrimmedLength(inner) <= prefix)
        return false;
    // Below means past a separator: "C:\Program Files" is not below "C:\Prog".
    if (outer.Str()[prefix - 1] != L'\\' && inner.Str()[prefix] != L'\\')
        return false;
    return Common::Win32::OrdinalEqualsNoCase(inner, prefix, outer, prefix);
}

bool IsPathAtOrBelow(const CString& path, const CString& folder)
{
    if (!IsFullPath(path) || !IsFullPath(folder))
        return false;
    CString inner = CanonicalPath(path);
    CString outer = CanonicalPath(folder);
    TrimTrailingSeparators(inner);
    TrimTrailingSeparators(outer);
    return IsSamePath(inner, outer) || IsPathBelow(inner, outer);
}

bool StartsWithPath(const CString& path, const CString& folder)
{
    const int prefix = TrimmedLength(folder);
    if (prefix == 0 || TrimmedLength(path) < prefix)
        return false;
    return Common::Win32::OrdinalEqualsNoCase(path, prefix, folder, prefix);
}

bool IsFullPath(const CString& path)
{
    if (path.GetLength() < 3)
        return false;
    if (IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]))
        return true;
    return IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool IsRelativePath(const CString& path)
{
    if (path.IsEmpty() || IsSeparator(path[0]))
        return false;
    // "C:a" is taken from the drive's current folder, whatever the letter.
    return path.GetLength() < 2 || path[1] != L':';
}

const wchar_t* FullPathRefusal(const CString& path)
{
    const std::wstring& text = path.Str();
    if (text.empty())
        return L"empty path";
    if (text.size() > static_cast<size_t>(kLongestPath))
        return L"longer than the system takes";
    // "\\?\" and "\\.\" pass the text to the object manager unchecked.
    if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && (text[2] == L'?' || text[2] == L'.') &&
        IsSeparator(text[3]))
        return L"device path";
    if (!IsFullPath(path))
        return L"not a full path";
    const wchar_t* refusal = nullptr;
    VisitComponents(text, [&refusal](SName component) {
        if (component.Is(L".."))
            refusal = L"'..' in the path";
        return refusal == nullptr;
    });
    if (refusal != nullptr)
        return refusal;
    if (text.find_first_of(L"*?\"<>|") != std::wstring::npos || text.find(L':', 2) != std::wstring::npos)
        return L"wildcard or stream in the path";
    VisitComponents(text, [&refusal](SName component) {
        if (component.Is(L"."))
            return true;
        if (IsDeviceName(component))
            refusal = L"device name in the path";
        else if (EndsInDotOrSpace(component))
            refusal = L"trailing dot or space in a name";
        return refusal == nullptr;
    });
    return refusal;
}

bool IsDeviceName(const std::wstring& name)
{
    return IsDeviceName(SName{name.c_str(), name.size()});
}

bool IsSafeFileName(const std::wstring& name)
{
    return IsSafeFileName(SName{name.c_str(), name.size()});
}

bool MayBeShortName(const std::wstring& name)
{
    if (name.find(L'~') != std::wstring::npos)
        return true;
    // Short names leave these out, and have at most one dot, eight characters
    // before it and three after.
    if (name.find_first_of(L" +,;=[]") != std::wstring::npos)
        return false;
    const size_t dot = name.find(L'.');
    if (dot == std::wstring::npos)
        return name.size() <= 8;
    return name.find(L'.', dot + 1) == std::wstring::npos && dot <= 8 && name.size() - dot - 1 <= 3;
}

bool IsSafeRelativePath(const CString& path)
{
    const std::wstring& text = path.Str();
    if (text.empty())
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L'\\', start);
        const size_t length = (end == std::wstring::npos ? text.size() : end) - start;
        if (!IsSafeFileName(SName{text.c_str() + start, length}))
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

bool IsLinkedFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!::GetFileInformationByHandle(file, &information))
        return true;
    return information.nNumberOfLinks != 1 || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
