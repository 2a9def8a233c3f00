// The install-script interpreter: walks the nodes of a script and runs each
// node's handler.
#include "setup/engine/InstallManager.h"

#include "common/config/XMLDocument.h"
#include "common/config/XMLElement.h"
#include "common/tools/ComError.h"
#include "common/tools/SetupTrace.h"
#include "setup/engine/ConfigTools.h"
#include "setup/engine/InstallAbort.h"
#include "setup/engine/ScriptKeywords.h"

#include <iterator>

namespace Attr = Common::Config::Attributes;

namespace {

using Common::Config::CXMLElement;

// A captureless lambda converts to this pointer type, so plain functions and lambdas share one
// handler array.
typedef void (*NodeHandler)(CInstallManager& manager, const CXMLElement& node);

// Turns a COM string into a CString so it can be traced with GetString or compared by length.
CString Text(const _bstr_t& text)
{
    return CString(static_cast<const wchar_t*>(text));
}

// A registry node never stops a script, not even for a Remove that is no
// boolean.
void RegistryNode(CInstallManager&, const CXMLElement& node)
{
    bool remove = false;
    try {
        // Remove defaults to false, so a registry node without it adds its entry. A failure inside
        // RemoveRegEntry or AddRegEntry is not caught here.
        remove = GetNodeBool(node, Attr::Registry::kRemove, false);
    } catch (const _com_error& e) {
        SetupTrace(L"Registry node: Remove is not a boolean (%#010x): %s", static_cast<unsigned>(e.Error()),
                   Text(node.GetXML()).GetString());
        return;
    }
    if (remove)
        RemoveRegEntry(node);
    else
        AddRegEntry(node);
}

void FilesNode(CInstallManager& manager, const CXMLElement& node)
{
    // Install defaults to true. A failed copy raises E_FAIL and ends the script, while the result
    // of a removal is not checked.
    if (GetNodeBool(node, Attr::FilesNode::kInstall, true)) {
        if (!manager.CopyFiles())
            Common::Tools::ThrowComError(E_FAIL);
    } else {
        manager.RemoveFiles();
    }
}

void ClearUninstallNode(CInstallManager& manager, const CXMLElement&)
{
    // The three steps always run in this order, each whatever the one before it returned.
    manager.ClearInstallInfo();
    manager.RemoveSelf();
    manager.AddRebootRequiredMarker();
}

// One handler per keyword of ScriptKeywords::kNames, in the same order; the first
// keyword whose name matches runs.
const NodeHandler kHandlers[] = {
    /* Exec */ [](CInstallManager& manager, const CXMLElement& node) { manager.Exec(node); },
    /* HKLM */ &RegistryNode,
    /* HKCU */ &RegistryNode,
    /* HKCR */ &RegistryNode,
    /* Shorcut */ [](CInstallManager& manager, const CXMLElement& node) { manager.CreateShortcut(node); },
    /* RemoveFolder */ [](CInstallManager& manager, const CXMLElement& node) { manager.RemoveFolder(node); },
    /* RemoveFile */ [](CInstallManager& manager, const CXMLElement& node) { manager.RemoveFile(node); },
    /* ChangeStatus */ [](CInstallManager& manager, const CXMLElement& node) { manager.ChangeStatus(node); },
    /* Question */ [](CInstallManager& manager, const CXMLElement& node) { manager.ShowMessageNode(node); },
    /* MessageBox */ [](CInstallManager& manager, const CXMLElement& node) { manager.ShowMessageNode(node); },
    /* Printer */
    [](CInstallManager& manager, const CXMLElement& node) {
        // A Printer node without Install installs the printer.
        GetNodeBool(node, Attr::PrinterNode::kInstall, true) ? manager.InstallPrinter() : manager.UninstallPrinter();
    },
    /* Files */ &FilesNode,
    /* RegUninstaller */ [](CInstallManager& manager, const CXMLElement&) { manager.RegisterUninstaller(); },
    /* ClearUninstall */ &ClearUninstallNode,
    /* Restart */ [](CInstallManager& manager, const CXMLElement&) { manager.RestartSystem(); },
    /* Break */ [](CInstallManager&, const CXMLElement&) { throw CInstallAbort(); },
    /* MoveFile */ [](CInstallManager& manager, const CXMLElement& node) { manager.MoveFileW(node); },
    /* Call */ [](CInstallManager& manager, const CXMLElement& node) { manager.Call(node); },
    /* RunDll */ [](CInstallManager& manager, const CXMLElement& node) { manager.RunDll(node); },
    /* LockCheck */ [](CInstallManager& manager, const CXMLElement&) { manager.LockCheck(); },
    /* SetCond */ [](CInstallManager& manager, const CXMLElement& node) { manager.SetCond(node); },
};
// Only the count is checked; the handlers must still follow the keywords' order by hand, or a
// keyword would run another keyword's handler.
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == ScriptKeywords::kCount, "one handler per keyword");

bool SameKeyword(const CString& name, const wchar_t* keyword)
{
    // The keyword's length of -1 makes the call read up to its terminating null, while the node
    // name's length is passed. NORM_IGNORECASE lets "exec" match "Exec".
    return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name, name.GetLength(), keyword, -1) ==
           CSTR_EQUAL;
}

// Counts the scripts running inside one another; one too many raises E_FAIL, so
// a script that calls itself ends instead of exhausting the stack.
class CScriptDepthGuard
{
public:
    explicit CScriptDepthGuard(int& depth) : m_nDepth(depth)
    {
        // The limit is checked before the count rises, so a failed guard never lowers the count in
        // its destructor. Every guard that was built lowers it again on any exit, exceptions
        // included.
        if (m_nDepth >= CInstallManager::kMaxScriptDepth) {
            SetupTrace(L"Scripts nested deeper than %d levels", CInstallManager::kMaxScriptDepth);
            Common::Tools::ThrowComError(CInstallManager::kScriptTooDeep);
        }
        ++m_nDepth;
    }
    ~CScriptDepthGuard() { --m_nDepth; }
    CScriptDepthGuard(const CScriptDepthGuard&) = delete;
    CScriptDepthGuard& operator=(const CScriptDepthGuard&) = delete;

private:
    int& m_nDepth;
};

} // namespace

const int CInstallManager::kMaxScriptDepth;
const HRESULT CInstallManager::kScriptTooDeep;

void CInstallManager::RunScriptAt(const wchar_t* xpath)
{
    // A missing path, missing settings or an absent node runs nothing and raises nothing.
    if (xpath == nullptr || m_pSettings == nullptr || !NodeExists(xpath))
        return;
    Common::Config::CXMLNodeList nodes;
    m_pSettings->SelectNodes(_bstr_t(xpath) + L"/*", nodes);
    RunScript(nodes, true);
}

void CInstallManager::RunScript(const Common::Config::CXMLNodeList& nodes, bool resetCaption)
{
    // The guard covers the whole loop, so a Call node whose script runs inside this one counts one
    // level deeper.
    CScriptDepthGuard depth(m_nScriptDepth);
    for (Common::Config::CXMLNodeListIterator it = nodes.Begin(); it != nodes.End(); ++it) {
        if (!it.IsElement())
            continue;
        const CString name = Text(it.GetNodeName());
        const CXMLElement node = *it;
        // The condition is tested before the keyword is looked up, so a node whose condition fails
        // is skipped even when its name is a keyword. A name that matches no keyword is skipped
        // without a trace.
        if (!CheckCondition(node, false))
            continue;
        for (std::size_t i = 0; i < ScriptKeywords::kCount; ++i) {
            if (!SameKeyword(name, ScriptKeywords::kNames[i]))
                continue;
            kHandlers[i](*this, node);
            break;
        }
    }
    // The caption reset happens only when the whole list ran; a handler that throws skips it.
    if (resetCaption)
        SetStepCaption(nullptr);
}

bool CInstallManager::CheckCondition(const Common::Config::CXMLElement& node, bool emptyIsFalseInConfig)
{
    // The restart condition is refreshed before every test, so a condition naming it sees the
    // value set by any node that ran before.
    m_SetupOptions.SetCondition(Common::Config::Conditions::kRestart, m_bRestart);
    return m_SetupOptions.EvaluateCondition(GetRawAttribute(node, Attr::Node::kCondition), emptyIsFalseInConfig);
}

void CInstallManager::Call(const Common::Config::CXMLElement& node)
{
    try {
        const CString name = GetRawAttribute(node, Attr::Call::kNode);
        // Without a name the path would read "//Interface//*" and run every
        // element of the document as a node.
        if (name.IsEmpty())
            Common::Tools::ThrowComError(E_INVALIDARG);
        if (m_pSettings == nullptr)
            Common::Tools::ThrowComError(E_FAIL);
        Common::Config::CXMLNodeList nodes;
        m_pSettings->SelectNodes(_bstr_t(L"//Interface/") + _bstr_t(name.GetString()) + L"/*", nodes);
        RunScript(nodes, true);
    } catch (const _com_error&) {
        SetupTrace(L"Something wrong with node: %s", Text(node.GetXML()).GetString());
        throw;
    }
}

void CInstallManager::SetCond(const Common::Config::CXMLElement& node)
{
    // Value defaults to true, so a SetCond with only a Condition attribute sets that condition to
    // true; a node without a Condition is ignored by SetCondition.
    const bool value = GetNodeBool(node, Attr::SetCond::kValue, true);
    m_SetupOptions.SetCondition(GetRawAttribute(node, Attr::Node::kCondition), value);
}
