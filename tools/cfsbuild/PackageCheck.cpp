// cfsbuild's check of a package folder before it is packed.
#include "tools/cfsbuild/PackageCheck.h"

#include "common/config/XMLDocument.h"
#include "setup/engine/GuidName.h"
#include "setup/engine/ScriptKeywords.h"
#include "tools/cfsbuild/PackageBuilder.h"
#include "tools/cfsbuild/XmlOutline.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>
#include <set>

namespace PackageTools {

namespace {

// The script elements of a document; what Call names and the answers of a
// question are scripts too.
const wchar_t* const kScriptPaths[][2] = {
    {L"Install", L"PreFinish"}, {L"Install", L"PostFinish"}, {L"Uninstall", L"PreFinish"},
    {L"Uninstall", L"PostFinish"}, {L"Config", L"Remove"}, {L"Config", L"Add"},
};
const wchar_t* const kAnswers[] = {L"Ok", L"Cancel", L"Yes", L"No"};

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SameName(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

bool IsKeyword(const std::wstring& name)
{
    for (const wchar_t* keyword : ScriptKeywords::kNames) {
        if (SameName(name, keyword))
            return true;
    }
    return false;
}

// One document's checks, each finding with the document's name and its place.
class CDocumentCheck
{
public:
    CDocumentCheck(const std::wstring& folder, const std::wstring& name, SCheckReport& report)
        : m_strFolder(folder), m_strName(name), m_report(report)
    {
    }

    // The outline of the document, or null after reporting why there is none.
    const SXmlElement* Read()
    {
        const std::wstring path = m_strFolder + L"\\" + m_strName;
        std::vector<BYTE> bytes;
        if (FAILED(ReadFileBytes(path, bytes))) {
            Problem(0, 0, L"cannot be read");
            return nullptr;
        }
        if (!m_outline.Read(bytes)) {
            Problem(m_outline.Line(), m_outline.Column(), m_outline.Problem());
            return nullptr;
        }
        // Setup's own parser has the last word.
        try {
            Common::Config::CXMLDocument document;
            document.Load(_bstr_t(path.c_str()), true);
        } catch (const _com_error&) {
            Problem(1, 1, L"setup's XML parser refuses the document");
            return nullptr;
        }
        return &m_outline.Root();
    }

    void Interface(const SXmlElement& root)
    {
        if (root.name != L"Interface") {
            Problem(root.line, root.column, L"the root element is " + root.name + L"; setup reads Interface");
            return;
        }
        ProductId(root);
        Files(root);
        Images(root);
        Scripts(root);
    }

    void Problem(int line, int column, const std::wstring& text)
    {
        m_report.problems.push_back(Where(line, column) + text);
    }

    void Warning(int line, int column, const std::wstring& text)
    {
        m_report.warnings.push_back(Where(line, column) + L"warning: " + text);
    }

private:
    std::wstring Where(int line, int column) const
    {
        if (line <= 0)
            return m_strName + L": ";
        return m_strName + L":" + std::to_wstring(line) + L":" + std::to_wstring(column) + L": ";
    }

    // A path in the package, as the folder holds it: false (after the finding) for
    // one the check cannot judge or that names nothing there.
    bool HoldsStream(const SXmlElement& at, const std::wstring& path, bool folder, const wchar_t* what)
    {
        if (path.find(L'%') != std::wstring::npos)
            return true; // a variable: known only when setup runs
        if (path.find(L'/') != std::wstring::npos) {
            Problem(at.line, at.column, std::wstring(what) + L" " + path + L": package paths use backslashes");
            return false;
        }
        const std::wstring full = m_strFolder + (path.empty() || path[0] != L'\\' ? L"\\" : L"") + path;
        if (folder ? IsFolder(full) : IsFile(full))
            return true;
        Problem(at.line, at.column,
                std::wstring(what) + L" " + path + L" names " + (folder ? L"a folder" : L"a stream") +
                    L" the package folder does not hold");
        return false;
    }

    void ProductId(const SXmlElement& root)
    {
        const SXmlElement* info = root.Child(L"InstallInfo");
        if (info == nullptr) {
            Problem(root.line, root.column, L"there is no InstallInfo element with the product's ProductID");
            return;
        }
        const std::wstring* id = info->Attribute(L"ProductID");
        if (id == nullptr) {
            Problem(info->line, info->column, L"InstallInfo has no ProductID");
        } else if (id->find(L'%') == std::wstring::npos && !IsGuidName(id->c_str())) {
            Problem(info->line, info->column, L"ProductID \"" + *id + L"\" is not a GUID");
        }
    }

    void Files(const SXmlElement& root)
    {
        const SXmlElement* files = root.Child(L"SetupFiles");
        if (files == nullptr)
            return;
        for (const SXmlElement& group : files->children) {
            const std::wstring* source = group.Attribute(L"SrcPath");
            if (source != nullptr && !source->empty())
                HoldsStream(group, *source, true, L"SrcPath");
            for (const SXmlElement& entry : group.children) {
                const std::wstring* local = entry.Attribute(L"LocalFile");
                if (local != nullptr && !local->empty())
                    continue; // a file beside setup.exe, not in the package
                const std::wstring* name = entry.Attribute(L"FileName");
                if (name == nullptr || name->empty())
                    Problem(entry.line, entry.column, L"a file entry with neither FileName nor LocalFile");
                else
                    HoldsStream(entry, *name, false, L"the file entry");
            }
        }
    }

    void Images(const SXmlElement& root)
    {
        const SXmlElement* resources = root.Child(L"Resources");
        const SXmlElement* images = resources != nullptr ? resources->Child(L"Images") : nullptr;
        if (images == nullptr)
            return;
        for (const SXmlElement& image : images->children) {
            const std::wstring* path = image.Attribute(L"Path");
            if (path == nullptr || path->empty())
                Problem(image.line, image.column, L"the image " + image.name + L" has no Path");
            else
                HoldsStream(image, *path, false, L"the image");
        }
    }

    // Every script the roads run, and every script reached from them.
    void Scripts(const SXmlElement& root)
    {
        std::vector<const SXmlElement*> pending;
        for (const auto& path : kScriptPaths) {
            const SXmlElement* parent = root.Child(path[0]);
            const SXmlElement* script = parent != nullptr ? parent->Child(path[1]) : nullptr;
            if (script != nullptr)
                pending.push_back(script);
        }
        std::set<const SXmlElement*> seen(pending.begin(), pending.end());
        while (!pending.empty()) {
            const SXmlElement* script = pending.back();
            pending.pop_back();
            for (const SXmlElement& node : script->children) {
                std::vector<const SXmlElement*> reached;
                Node(root, node, reached);
                for (const SXmlElement* next : reached) {
                    if (seen.insert(next).second)
                        pending.push_back(next);
                }
            }
        }
    }

    void Node(const SXmlElement& root, const SXmlElement& node, std::vector<const SXmlElement*>& reached)
    {
        if (!IsKeyword(node.name)) {
            int distance = 0;
            const std::wstring nearest = NearestKeyword(node.name, distance);
            if (distance <= std::max<int>(2, static_cast<int>(node.name.size()) / 3))
                Warning(node.line, node.column, node.name + L": the keyword is " + nearest);
            else
                Warning(node.line, node.column, node.name + L" is no node keyword; setup skips it");
            return;
        }
        if (SameName(node.name, L"Call")) {
            Call(root, node, reached);
        } else if (SameName(node.name, L"Question") || SameName(node.name, L"MessageBox")) {
            for (const SXmlElement& answer : node.children) {
                for (const wchar_t* name : kAnswers) {
                    if (answer.name == name)
                        reached.push_back(&answer);
                }
            }
        }
    }

    // Call runs the children of "//Interface/" + Node: each step must be a name, and
    // some element must lie at the path.
    void Call(const SXmlElement& root, const SXmlElement& node, std::vector<const SXmlElement*>& reached)
    {
        const std::wstring* target = node.Attribute(L"Node");
        if (target == nullptr || target->empty()) {
            Problem(node.line, node.column, L"Call without a Node to run");
            return;
        }
        std::vector<const SXmlElement*> level(1, &root);
        size_t start = 0;
        while (!level.empty() && start <= target->size()) {
            const size_t end = std::min(target->find(L'/', start), target->size());
            const std::wstring step = target->substr(start, end - start);
            const bool name = !step.empty() && (std::iswalpha(step[0]) || step[0] == L'_') &&
                              std::all_of(step.begin(), step.end(), [](wchar_t c) {
                                  return std::iswalnum(c) || c == L'_' || c == L'-' || c == L'.';
                              });
            if (!name) {
                Problem(node.line, node.column, L"Call names \"" + *target + L"\", which is no path of element names");
                return;
            }
            std::vector<const SXmlElement*> next;
            for (const SXmlElement* parent : level) {
                for (const SXmlElement& child : parent->children) {
                    if (child.name == step)
                        next.push_back(&child);
                }
            }
            level.swap(next);
            start = end + 1;
        }
        if (level.empty())
            Problem(node.line, node.column, L"Call names \"" + *target + L"\", a node the document does not have");
        reached.insert(reached.end(), level.begin(), level.end());
    }

    const std::wstring m_strFolder;
    const std::wstring m_strName;
    SCheckReport& m_report;
    CXmlOutline m_outline;
};

void CheckLanguages(const std::wstring& folder, SCheckReport& report)
{
    CDocumentCheck list(folder, L"multilang.xml", report);
    const SXmlElement* root = list.Read();
    if (root == nullptr)
        return;
    if (root->name != L"Languages") {
        list.Problem(root->line, root->column, L"the root element is " + root->name + L"; setup reads Languages");
        return;
    }
    const std::wstring* fallback = root->Attribute(L"Default");
    bool fallbackListed = false;
    for (const SXmlElement& language : root->children) {
        const std::wstring* value = language.Attribute(L"Value");
        const std::wstring name = value != nullptr ? *value : std::wstring();
        if (fallback != nullptr && name == *fallback)
            fallbackListed = true;
        const std::wstring* id = language.Attribute(L"LangID");
        if (id != nullptr && (id->empty() || !std::all_of(id->begin(), id->end(), [](wchar_t c) {
                                  return std::iswdigit(c) != 0;
                              })))
            list.Problem(language.line, language.column, L"LangID \"" + *id + L"\" is not a number");
        const std::wstring document = name + L"\\setup.xml";
        if (name.empty() || !IsFile(folder + L"\\" + document)) {
            list.Problem(language.line, language.column,
                         L"the language \"" + name + L"\" has no document (" + document + L")");
            continue;
        }
        CDocumentCheck check(folder, document, report);
        if (const SXmlElement* root = check.Read())
            check.Interface(*root);
    }
    if (fallback == nullptr || !fallbackListed)
        list.Problem(root->line, root->column, L"Default must name one of the languages");
}

// Edit distance with adjacent swaps, ignoring case.
int Distance(const std::wstring& a, const std::wstring& b)
{
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const int cost = std::towlower(a[i - 1]) == std::towlower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && std::towlower(a[i - 1]) == std::towlower(b[j - 2]) &&
                std::towlower(a[i - 2]) == std::towlower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::wstring NearestKeyword(const std::wstring& name, int& distance)
{
    std::wstring nearest;
    distance = -1;
    for (const wchar_t* keyword : ScriptKeywords::kNames) {
        const int d = Distance(name, keyword);
        if (distance < 0 || d < distance) {
            distance = d;
            nearest = keyword;
        }
    }
    return nearest;
}

SCheckReport CheckPackageFolder(const std::wstring& folder)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SCheckReport report;
    if (IsFile(folder + L"\\setup.xml")) {
        CDocumentCheck check(folder, L"setup.xml", report);
        if (const SXmlElement* root = check.Read())
            check.Interface(*root);
    } else if (IsFile(folder + L"\\multilang.xml")) {
        CheckLanguages(folder, report);
    } else {
        report.problems.push_back(L"setup.xml: the folder holds neither setup.xml nor multilang.xml");
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return report;
}

} // namespace PackageTools
