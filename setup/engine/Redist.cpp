// Redistributable components: asks the Windows Installer which of the listed
// products are missing and runs their installers, carried beside setup.
#include "common/config/DocumentPaths.h"
#include "common/tools/PathTools.h"
#include "setup/engine/ChildProgram.h"
#include "setup/engine/InstallManager.h"
#include "setup/engine/Redist.h"

#include "common/config/SetupConfig.h"
#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/tools/SetupTrace.h"
#include "framework/Gdi.h"
#include "setup/engine/ConfigTools.h"

#include <shlwapi.h>

#include <comdef.h>

#include <vector>

namespace Attr = Common::Config::Attributes;

// msi.dll's MsiQueryProductStateW, imported by ordinal 113 (see msi_ordinal.def).
extern "C" int WINAPI QueryProductStateByOrdinal(const wchar_t* productCode);

namespace {

// The Redist node lists one child per product. A package without it needs no check.
const wchar_t kRedistPath[] = L"//Interface/Redist";
// INSTALLSTATE_DEFAULT: the product is installed for this machine or user.
const int kProductInstalled = 5;

// Each missing product is stored with the caption shown to the user and the installer command line
// taken from the package.
struct SRedistEntry
{
    CString caption;
    CString commandLine;
};

// Setup's own folder: the configuration object's, else the program's.
CString SetupFolder()
{
    // The configuration's module folder is preferred. Otherwise the program's path with its file
    // name removed is used, and it is empty if that removal fails.
    CString folder = Common::Config::GetSetupConfig().GetModuleFolder();
    if (folder.IsEmpty()) {
        folder = GetModulePath();
        if (!RemovePathFileSpec(folder))
            folder.Empty();
    }
    return folder;
}

} // namespace

// The program part is quoted, so that a folder with blanks cannot start another
// program ("C:\Program.exe") in its place.
CString RedistCommandLine(const CString& folder, const CString& commandLine)
{
    CString text(commandLine);
    text.Trim();
    CString program;
    CString arguments;
    // A quoted program runs to the closing quote, or to the end if there is none. For example,
    // "\"a b.exe\" /q" gives the program "a b.exe" and the arguments "/q".
    if (!text.IsEmpty() && text[0] == L'"') {
        const int close = text.Find(L'"', 1);
        program = close < 0 ? text.Mid(1) : text.Mid(1, close - 1);
        arguments = close < 0 ? CString() : text.Mid(close + 1);
    } else {
        // Unquoted, the program ends at the first blank. The arguments keep that blank until
        // TrimLeft removes it below.
        const int blank = text.Find(L' ');
        program = blank < 0 ? text : text.Left(blank);
        arguments = blank < 0 ? CString() : text.Mid(blank);
    }
    arguments.TrimLeft();

    wchar_t path[MAX_PATH] = {};
    // The lengths are checked before the copy, so lstrcpynW never shortens the folder silently. A
    // failed append is refused in the same way.
    if (folder.GetLength() >= MAX_PATH || program.GetLength() >= MAX_PATH)
        Common::Tools::ThrowComError(E_INVALIDARG);
    ::lstrcpynW(path, folder.GetString(), MAX_PATH);
    if (!::PathAppendW(path, program))
        Common::Tools::ThrowComError(E_INVALIDARG);
    CString result(path);
    // The path is quoted only when it contains a blank. Without any arguments, the line is just
    // the path.
    if (result.Find(L' ') >= 0)
        result = L"\"" + result + L"\"";
    if (!arguments.IsEmpty())
        result += L" " + arguments;
    return result;
}

bool CInstallManager::CheckRedist()
{
    // After one successful check, later calls return true at once. A failed check leaves the flag
    // unset, so the next call asks again.
    if (m_bRedistChecked || !NodeExists(kRedistPath))
        return true;

    SetupTrace(L"Check for Microsoft Visual C++ Redistributable Package");
    CWaitCursor wait;
    bool result = false;
    try {
        Common::Config::CXMLElement redist;
        m_pSettings->GetElement(kRedistPath, redist);
        std::vector<SRedistEntry> missing;
        const Common::Config::CXMLNodeList entries = redist.SelectNodes(L"/*");
        for (auto entry = entries.Begin(); entry != entries.End(); ++entry) {
            if (!entry.IsElement())
                continue;
            const Common::Config::CXMLElement node = *entry;
            // An entry carrying the x64 attribute is considered only on a 64-bit system with that
            // attribute true. Entries without the attribute are always checked.
            if (HasAttribute(node, Attr::Redist::kX64) &&
                !(m_bIs64BitOS && GetNodeBool(node, Attr::Redist::kX64, false)))
                continue;
            const CString id = GetNodeAttribute(node, Attr::Redist::kId, L"0");
            const CString caption = GetNodeAttribute(node, Attr::Redist::kCaption, L"0");
            // When set, the seam replaces the Windows Installer query. Any state other than
            // kProductInstalled counts as missing.
            const int state = m_Seams.productState ? m_Seams.productState(id) : QueryProductStateByOrdinal(id);
            const bool installed = state == kProductInstalled;
            if (!installed)
                missing.push_back({caption, GetNodeAttribute(node, Attr::Redist::kCmdLine, L"0")});
            SetupTrace(L"'%s (%s)' - %s", caption.GetString(), id.GetString(), installed ? L"Installed" : L"Missing");
        }

        if (!missing.empty()) {
            CString names;
            // One product is named alone. Several are each put on their own line, which also
            // starts the text with a line break.
            if (missing.size() == 1) {
                names = missing.front().caption;
            } else {
                for (const SRedistEntry& entry : missing)
                    names += L"\n" + entry.caption;
            }
            // Any answer but Yes ends the check as a failure, and nothing is installed.
            if (ShowMessageByIdWith(MainWindowHandle(), L"RedistInstall", L"%REDISTNAME%", names,
                                    MB_YESNO | MB_ICONQUESTION) != IDYES)
                Common::Tools::ThrowComError(E_FAIL);
            for (const SRedistEntry& entry : missing) {
                // The first installer that fails stops the rest, and the check returns false.
                if (!InstallRedist(entry.commandLine, entry.caption))
                    Common::Tools::ThrowComError(E_FAIL);
            }
        }
        m_bRedistChecked = true;
        result = true;
    } catch (const _com_error&) {
        SetupTrace(L"Some problems during redist installation.");
    }
    // The caption is cleared on every path, including the failing one.
    SetStepCaption(nullptr);
    return result;
}

bool CInstallManager::InstallRedist(const CString& commandLine, const CString& caption)
{
    SETUP_TRACE_ENTRY("InstallManager", "CInstallManager::InstallRedist");
    SetStepCaption(Common::Config::kStepSystemComponentsPath);
    // The indeterminate state covers the whole run of the installer and is reset at the end,
    // whether it succeeded or failed.
    m_TaskbarProgress.SetState(UI::CTaskbarProgress::kIndeterminate);

    bool succeeded = false;
    try {
        const CString path = RedistCommandLine(SetupFolder(), commandLine);
        // The run waits for the installer, and only exit code 0 counts as success. A command line
        // refused by RedistCommandLine also counts as failure.
        succeeded = RunProcess(nullptr, MainWindowHandle(), path, true) == 0;
    } catch (const _com_error&) {
        succeeded = false;
    }
    if (!succeeded)
        ShowMessageByIdWith(MainWindowHandle(), L"RedistNotFound", L"%REDISTNAME%", caption, MB_ICONERROR);
    SetupTrace(L"Installing '%s'(%s) - %s", caption.GetString(), commandLine.GetString(),
               succeeded ? L"OK" : L"Failed");
    m_TaskbarProgress.SetState(UI::CTaskbarProgress::kNoProgress);
    return succeeded;
}
