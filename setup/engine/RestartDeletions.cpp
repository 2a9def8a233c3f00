// The deletions a run leaves to the next restart: each path asked for once, and the
// folders after everything else.
#include "setup/engine/RestartDeletions.h"

#include "common/tools/SetupTrace.h"

#include <windows.h>

// Each live run object raises the count, and while it is above zero Schedule holds folders back
// and asks for each path only once.
CRestartDeletions::CRun::CRun(CRestartDeletions& deletions) : m_deletions(deletions)
{
    ++m_deletions.m_nRuns;
}

CRestartDeletions::CRun::~CRun()
{
    // Only the destructor that brings the count to zero goes on: with two nested runs, the inner
    // one's end takes the count from 2 to 1 and leaves the folders waiting.
    if (--m_deletions.m_nRuns > 0)
        return;
    // Nothing leaves a destructor; what could not be asked for stays where it is.
    try {
        m_deletions.ScheduleFolders();
    } catch (...) {
    }
    // Emptying the set lets a later run ask for the same paths again.
    m_deletions.m_Asked.clear();
}

std::wstring CRestartDeletions::Key(const CString& path)
{
    std::wstring key = path.Str();
    for (wchar_t& c : key) {
        if (c == L'/')
            c = L'\\';
    }
    // One character is always kept, so a lone "\" survives; "C:/App/" and "c:\app" both give
    // "c:\app".
    while (key.size() > 1 && key.back() == L'\\')
        key.pop_back();
    if (!key.empty())
        ::CharLowerBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

void CRestartDeletions::Request(const CString& path)
{
    SetupTrace(L"Delay remove: '%s'", path.GetString());
    if (!::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        SetupTrace(L"Delay remove failed: '%s' (error %u)", path.GetString(), static_cast<unsigned>(::GetLastError()));
}

void CRestartDeletions::Schedule(const CString& path)
{
    if (m_nRuns == 0) {
        Request(path);
        return;
    }
    const std::wstring key = Key(path);
    // A path already asked for, or a folder already waiting, is dropped before the file system is
    // queried again.
    if (m_Asked.count(key) != 0 || m_Folders.count(key) != 0)
        return;
    // A path that does not exist, or is no folder, is asked for at once like a file.
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        m_Folders.emplace(key, path);
        return;
    }
    m_Asked.insert(key);
    Request(path);
}

void CRestartDeletions::ScheduleFolders()
{
    // Swapping the waiting folders out first leaves m_Folders empty when the loop starts. In
    // descending order "c:\a\b" comes before "c:\a", so the deeper folder is asked for first.
    std::map<std::wstring, CString, std::greater<std::wstring>> folders;
    folders.swap(m_Folders);
    for (const auto& folder : folders) {
        // A folder that is gone is still marked as asked, so a Schedule for it later in the same
        // run is dropped.
        m_Asked.insert(folder.first);
        if (::GetFileAttributesW(folder.second) == INVALID_FILE_ATTRIBUTES) {
            SetupTrace(L"Delay remove: '%s' is gone already", folder.second.GetString());
            continue;
        }
        Request(folder.second);
    }
}

CRestartDeletions& GetRestartDeletions()
{
    static CRestartDeletions deletions;
    return deletions;
}
