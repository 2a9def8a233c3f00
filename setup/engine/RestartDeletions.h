// The deletions a run leaves to the next restart: each path asked for once, and the
// folders after everything else.
#pragma once

#include "framework/WinString.h"

#include <functional>
#include <map>
#include <set>
#include <string>

// Windows carries out the deletions left to the restart in the order they were
// asked for, and removes a folder only when it is empty by then. One run asks for
// some paths more than once (every pass of the file removal tries the folders of
// the passes before it, a folder removed with its content after its listed files,
// the restart marker of the script and of the road), and a folder asked for before
// a file inside it stays. Inside a run each path is asked for once: a file at
// once, a folder at the end of the run, after every file and below-first. Outside
// a run each request goes to Windows at once.
class CRestartDeletions
{
public:
    CRestartDeletions() = default;
    CRestartDeletions(const CRestartDeletions&) = delete;
    CRestartDeletions& operator=(const CRestartDeletions&) = delete;

    // A run from its start to its end. Runs nest; the end of the outermost asks
    // for the folders that wait.
    class CRun
    {
    public:
        explicit CRun(CRestartDeletions& deletions);
        ~CRun();
        CRun(const CRun&) = delete;
        CRun& operator=(const CRun&) = delete;

    private:
        CRestartDeletions& m_deletions;
    };

    // Leaves the path to the restart (the caller has judged it removable).
    void Schedule(const CString& path);
    // Asks for the folders that wait, each below-first; one that is gone by now is
    // left out: a reinstall before the restart would lose a new one of that name.
    void ScheduleFolders();

private:
    // The path as the file system compares it: without letter case, one kind of
    // separator, no trailing one.
    static std::wstring Key(const CString& path);
    static void Request(const CString& path);

    int m_nRuns = 0;
    // Paths asked of Windows in this run.
    std::set<std::wstring> m_Asked;
    // Folders that wait for the end of the run. In descending order a folder comes
    // after every path below it.
    std::map<std::wstring, CString, std::greater<std::wstring>> m_Folders;
};

// The one schedule of the process.
CRestartDeletions& GetRestartDeletions();
