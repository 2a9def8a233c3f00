// cfsbuild's check of a package folder before it is packed.
#include "tools/cfsbuild/PackageCheck.h"

#include "common/config/DocumentAttributes.h"
#include "common/config/XMLDocument.h"
#include "common/tools/PathVariables.h"
#include "setup/engine/GuidName.h"
#include "setup/engine/ScriptKeywords.h"
#include "tools/cfsbuild/PackageBuilder.h"
#include "tools/cfsbuild/XmlOutline.h"

#include <objbase.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>

namespace PackageTools {

namespace {

namespace Attr = Common::Config::Attributes;

// The script elements of a document; what Call names and the answers of a
// question are scripts too.
const wchar_t* const kScriptPaths[][2] = {
    {L"Install", L"PreFinish"},    {L"Install", L"PostFinish"}, {L"Uninstall", L"PreFinish"},
    {L"Uninstall", L"PostFinish"}, {L"Config", L"Remove"},      {L"Config", L"Add"},
};

// Both IsFile and IsFolder return false for a missing path, so such a path is neither.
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

// Compares the two names ignoring letter case.
bool SameName(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// The keyword's place in the table, or -1.
int KeywordIndex(const std::wstring& name)
{
    // A linear search over the keyword table that ignores case. The first match gives the index
    // that kAttributes and kNames share.
    for (std::size_t i = 0; i < ScriptKeywords::kCount; ++i) {
        if (SameName(name, ScriptKeywords::kNames[i]))
            return static_cast<int>(i);
    }
    return -1;
}

// Edit distance with adjacent swaps, ignoring case.
int Distance(const std::wstring& a, const std::wstring& b)
{
    // d[i][j] is the number of changes that turn the first i characters of a into the first j of
    // b. It starts at i deletions or j insertions against an empty string.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const int cost = std::towlower(a[i - 1]) == std::towlower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapping two adjacent characters counts as one change. For example, "Isntall" to
            // "Install" costs 1 instead of 2.
            if (i > 1 && j > 1 && std::towlower(a[i - 1]) == std::towlower(b[j - 2]) &&
                std::towlower(a[i - 2]) == std::towlower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The name of the list nearest to another, and how many changes away it is.
template <class Names>
std::wstring Nearest(const std::wstring& name, const Names& names, int& distance)
{
    std::wstring nearest;
    // If the list is empty, distance stays -1 and the result is empty.
    distance = -1;
    for (const auto& candidate : names) {
        const int d = Distance(name, candidate);
        // Only a strictly smaller distance wins, so a tie keeps the earlier name in the list.
        if (distance < 0 || d < distance) {
            distance = d;
            nearest = candidate;
        }
    }
    return nearest;
}

// Whether a name that far from another is a misspelling of it.
bool IsNear(const std::wstring& name, int distance)
{
    // The allowed distance is the larger of 2 and a third of the name's length. A 9-character name
    // may be 3 changes away, a 4-character one 2. A distance of -1 (an empty list) is never near.
    return distance >= 0 && distance <= std::max<int>(2, static_cast<int>(name.size()) / 3);
}

// The name of the list nearest to a misspelt one, or empty when none is near
// enough to be what was meant.
template <class Names>
std::wstring NearName(const std::wstring& name, const Names& names)
{
    int distance = 0;
    const std::wstring nearest = Nearest(name, names, distance);
    return IsNear(name, distance) ? nearest : std::wstring();
}

// Whether the variant conversion that setup makes of the text succeeds.
bool Converts(const std::wstring& text, VARTYPE type, _variant_t& target)
{
    // The text goes in as a BSTR variant and is converted to 'type'. On success, 'target' holds
    // the converted value.
    _variant_t source(text.c_str());
    return SUCCEEDED(VariantChangeType(&target, &source, 0, type));
}

bool Converts(const std::wstring& text, VARTYPE type)
{
    _variant_t target;
    return Converts(text, type, target);
}

const wchar_t* KindText(Attr::EKind kind)
{
    switch (kind) {
    case Attr::EKind::Bool:
        return L"a boolean (true, false or a number)";
    case Attr::EKind::Integer:
        return L"a number from -2147483648 to 2147483647";
    case Attr::EKind::Unsigned:
        return L"a number from 0 to 4294967295";
    default:
        return L"a number";
    }
}

// Names as the engine compares them (ignoring letter case), each kept as written.
class CNames
{
public:
    // The key is the lowercase name. emplace keeps the spelling that was added first when a name
    // comes again in another case.
    void Add(const std::wstring& name) { m_names.emplace(Lower(name), name); }
    bool Has(const std::wstring& name) const { return m_names.count(Lower(name)) != 0; }
    // Returns the names as first written, ordered by their lowercase keys.
    std::vector<std::wstring> All() const
    {
        std::vector<std::wstring> all;
        for (const auto& name : m_names)
            all.push_back(name.second);
        return all;
    }

private:
    std::map<std::wstring, std::wstring> m_names;
};

// The folders setup knows and the variables the engine defines.
const CNames& EngineVariables()
{
    // Built once on first use from the known-folder rows and the engine's defined variables.
    static const CNames names = [] {
        CNames known;
        for (int row = 0; row < CPathVariables::kKnownFolderRows; ++row)
            known.Add(CPathVariables::KnownFolder(row)->name);
        for (const wchar_t* name : Common::Config::Variables::kDefined)
            known.Add(name);
        return known;
    }();
    return names;
}

// A text between two percent signs that reads as a name, not as "50% of 100%".
bool IsVariableName(const std::wstring& candidate)
{
    // The candidate includes both percent signs. Its first inner character must be a letter or
    // '_', and the rest letters, digits, '_', '-' or '.'. "%1%" and "% of 100%" fail; "%Name%"
    // passes.
    if (candidate.size() < 3 || !(std::iswalpha(candidate[1]) || candidate[1] == L'_'))
        return false;
    return std::all_of(candidate.begin() + 1, candidate.end() - 1,
                       [](wchar_t c) { return std::iswalnum(c) || c == L'_' || c == L'-' || c == L'.'; });
}

// The places of the attribute table, each cut into its steps.
struct SPlace
{
    std::vector<std::wstring> steps;
    Attr::SList attributes;
};

const std::vector<SPlace>& TablePlaces()
{
    static const std::vector<SPlace> places = [] {
        std::vector<SPlace> all;
        for (const Attr::SElement& element : Attr::kElements) {
            SPlace place{{}, element.attributes};
            for (const wchar_t* start = element.path;;) {
                const wchar_t* end = std::wcschr(start, L'/');
                place.steps.emplace_back(start, end != nullptr ? end : start + std::wcslen(start));
                if (end == nullptr)
                    break;
                start = end + 1;
            }
            all.push_back(place);
        }
        return all;
    }();
    return places;
}

// Where an element stands below Interface fits a place of the attribute table:
// the number of names written out in the place, or -1.
int Fits(const std::vector<const std::wstring*>& path, const std::vector<std::wstring>& steps)
{
    const bool anyDepth = steps.back() == L"**";
    // With "**" the path needs at least as many steps as the place, so "**" stands for one element
    // or more. Without it the lengths must be equal.
    if (anyDepth ? path.size() < steps.size() : path.size() != steps.size())
        return -1;
    int named = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == L"**")
            break;
        if (steps[i] == L"*")
            continue;
        if (steps[i] != *path[i])
            return -1;
        ++named;
    }
    return named;
}

// One finding: its document, its place and its text.
struct SFinding
{
    // An index into CFindings' list of document names.
    size_t document;
    // A line of 0 or less means the finding concerns the whole document and has no place.
    int line;
    int column;
    std::wstring text;
};

// The findings of every document, sorted at the end by document and place.
class CFindings
{
public:
    // Every call registers a new entry, even for a name already seen. The returned index ties
    // later findings to that document.
    size_t Document(const std::wstring& name)
    {
        m_documents.push_back(name);
        return m_documents.size() - 1;
    }
    void Add(bool problem, size_t document, int line, int column, const std::wstring& text)
    {
        (problem ? m_problems : m_warnings).push_back({document, line, column, text});
    }
    // Problems and warnings are sorted and formatted separately. Only warnings carry the "warning:
    // " prefix.
    SCheckReport Report()
    {
        SCheckReport report;
        report.problems = Lines(m_problems, L"");
        report.warnings = Lines(m_warnings, L"warning: ");
        return report;
    }

private:
    std::vector<std::wstring> Lines(std::vector<SFinding>& findings, const wchar_t* prefix) const
    {
        // The sort is stable, so findings at the same place keep the order in which they were
        // added.
        std::stable_sort(findings.begin(), findings.end(), [](const SFinding& a, const SFinding& b) {
            return a.document != b.document ? a.document < b.document
                   : a.line != b.line       ? a.line < b.line
                                            : a.column < b.column;
        });
        std::vector<std::wstring> lines;
        for (const SFinding& finding : findings) {
            const std::wstring& name = m_documents[finding.document];
            // Gives "name: text" without a place, or "name:line:column: text" with one.
            const std::wstring where = finding.line <= 0 ? name + L": "
                                                         : name + L":" + std::to_wstring(finding.line) + L":" +
                                                               std::to_wstring(finding.column) + L": ";
            lines.push_back(where + prefix + finding.text);
        }
        return lines;
    }

    std::vector<std::wstring> m_documents;
    std::vector<SFinding> m_problems;
    std::vector<SFinding> m_warnings;
};

// One document's checks, each finding with the document's name and its place.
class CDocumentCheck
{
public:
    // The document is registered on construction. A document that cannot be read therefore still
    // has an index for its finding.
    CDocumentCheck(const std::wstring& folder, const std::wstring& name, CFindings& findings)
        : m_strFolder(folder), m_strName(name), m_findings(findings), m_nDocument(findings.Document(name))
    {
    }

    // The outline of the document, or null after reporting why there is none.
    const SXmlElement* Read()
    {
        // Works in three stages: the raw read, the outline parser (which knows lines and columns),
        // then setup's own parser. The returned root lives in m_outline, so it is valid only while
        // this check exists.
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
            // setup's parser reports no place, so the finding is put at 1:1.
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
        // The order matters. Scripts fills m_nodes, m_answers and m_pRegUninstaller. Names needs
        // m_nodes for the SetCond and RunDll conditions. The nodes' attributes are checked only
        // after that, so a condition set by any reached node is known. ProductId reads
        // m_pRegUninstaller.
        Files(root);
        Images(root);
        Scripts(root);
        Names(root);
        // Each reached node is checked against its keyword's attribute list. The keyword is passed
        // so that the Exec and RunDll variables are accepted in their own attribute.
        for (const auto& node : m_nodes)
            Attributes(*node.first, node.first->name, ScriptKeywords::kAttributes[node.second],
                       ScriptKeywords::kNames[node.second]);
        for (const SXmlElement* answer : m_answers)
            Attributes(*answer, answer->name, Attr::List(Attr::Answer::kAll), nullptr);
        Places(root);
        ProductId(root);
    }

    // The attributes of an element against the list of what it has: a name it does
    // not have, a value setup cannot read as its kind, a variable or condition
    // nobody defines. The keyword is the node's, for the variables of one node.
    void Attributes(const SXmlElement& element, const std::wstring& owner, Attr::SList list, const wchar_t* keyword)
    {
        for (const SXmlAttribute& attribute : element.attributes) {
            // Prefixed attributes and xmlns declarations are skipped.
            if (attribute.name.find(L':') != std::wstring::npos || attribute.name.compare(0, 5, L"xmlns") == 0)
                continue;
            const Attr::SAttribute* spec = nullptr;
            std::vector<std::wstring> names;
            // This is an exact, case-sensitive match; if the list repeats a name, the last match
            // wins. Every name is also collected for the misspelling search.
            for (std::size_t i = 0; i < list.count; ++i) {
                if (attribute.name == list.items[i].name)
                    spec = &list.items[i];
                names.push_back(list.items[i].name);
            }
            if (spec != nullptr) {
                Value(attribute, spec->kind, keyword);
                continue;
            }
            // Names are compared as written; a name in another case is the nearest.
            const std::wstring nearest = NearName(attribute.name, names);
            if (!nearest.empty())
                Warning(attribute, attribute.name + L": the attribute is " + nearest);
            else
                Warning(attribute, attribute.name + L" is no attribute of " + owner + L"; setup ignores it");
        }
    }

    void Problem(int line, int column, const std::wstring& text)
    {
        m_findings.Add(true, m_nDocument, line, column, text);
    }

    void Warning(int line, int column, const std::wstring& text)
    {
        m_findings.Add(false, m_nDocument, line, column, text);
    }

private:
    void Problem(const SXmlAttribute& at, const std::wstring& text) { Problem(at.line, at.column, text); }
    void Warning(const SXmlAttribute& at, const std::wstring& text) { Warning(at.line, at.column, text); }

    // A path in the package, as the folder holds it: false (after the finding) for
    // one the check cannot judge or that names nothing there.
    bool HoldsStream(const SXmlElement& at, const std::wstring& path, bool folder, const wchar_t* what)
    {
        // The '/' test below comes first. After it, a leading backslash is kept and other paths
        // get one, so "docs\a.txt" and "\docs\a.txt" both resolve inside the folder. An empty path
        // names the folder itself.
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

    // The product's identity: without InstallInfo nothing is registered, which
    // a package may mean; but the install registers the uninstaller whenever
    // InstallInfo is there, and that needs its ProductID.
    void ProductId(const SXmlElement& root)
    {
        // Update counts as true only when its text converts to VT_BOOL and is not false. Text that
        // does not convert counts as no update.
        const SXmlElement* files = root.Child(L"SetupFiles");
        const std::wstring* updateText = files != nullptr ? files->Attribute(Attr::SetupFiles::kUpdate.name) : nullptr;
        _variant_t update;
        const bool isUpdate =
            updateText != nullptr && Converts(*updateText, VT_BOOL, update) && V_BOOL(&update) != VARIANT_FALSE;
        const SXmlElement* info = root.Child(L"InstallInfo");
        if (info == nullptr) {
            // Without InstallInfo, a RegUninstaller node or an update is a problem. Otherwise
            // there is only a warning.
            if (m_pRegUninstaller != nullptr)
                Problem(
                    m_pRegUninstaller->line, m_pRegUninstaller->column,
                    L"RegUninstaller registers nothing without an InstallInfo element with the product's ProductID");
            else if (isUpdate)
                Problem(root.line, root.column,
                        L"there is no InstallInfo: an update finds the installed product by its ProductID");
            else
                Warning(root.line, root.column,
                        L"there is no InstallInfo: setup registers no uninstaller, and nothing can remove the product");
            return;
        }
        const std::wstring* id = info->Attribute(Attr::InstallInfo::kProductId.name);
        if (id == nullptr || id->empty()) {
            Problem(info->line, info->column,
                    isUpdate ? L"InstallInfo has no ProductID, by which an update finds the installed product"
                             : L"InstallInfo has no ProductID, which names the uninstaller's files and record: the "
                               L"install fails where it registers the uninstaller");
        } else if (id->find(L'%') == std::wstring::npos && !IsGuidName(id->c_str())) {
            Problem(info->line, info->column, L"ProductID \"" + *id + L"\" is not a GUID");
        }
    }

    void Files(const SXmlElement& root)
    {
        const SXmlElement* files = root.Child(L"SetupFiles");
        if (files == nullptr)
            return;
        // Each child of SetupFiles is a group. Its SrcPath must name a folder, and each entry must
        // name a stream unless it has LocalFile.
        for (const SXmlElement& group : files->children) {
            const std::wstring* source = group.Attribute(Attr::FileGroup::kSrcPath.name);
            if (source != nullptr && !source->empty())
                HoldsStream(group, *source, true, L"SrcPath");
            for (const SXmlElement& entry : group.children) {
                const std::wstring* local = entry.Attribute(Attr::FileEntry::kLocalFile.name);
                if (local != nullptr && !local->empty())
                    continue; // a file beside setup.exe, not in the package
                const std::wstring* name = entry.Attribute(Attr::FileEntry::kFileName.name);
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
            const std::wstring* path = image.Attribute(Attr::Image::kPath.name);
            if (path == nullptr || path->empty())
                Problem(image.line, image.column, L"the image " + image.name + L" has no Path");
            else
                HoldsStream(image, *path, false, L"the image");
        }
    }

    // Every script the roads run, and every script reached from them; the nodes
    // and answers found are checked once the names they may use are known.
    void Scripts(const SXmlElement& root)
    {
        // The roots are the script elements of kScriptPaths that the document has.
        std::vector<const SXmlElement*> pending;
        for (const auto& path : kScriptPaths) {
            const SXmlElement* parent = root.Child(path[0]);
            const SXmlElement* script = parent != nullptr ? parent->Child(path[1]) : nullptr;
            if (script != nullptr)
                pending.push_back(script);
        }
        // 'seen' starts with the roots. A script reached again through Call or an answer,
        // including a Call that loops back, is walked only once.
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
        // An unknown keyword gets a warning. It is not recorded and its children are not walked.
        const int keyword = KeywordIndex(node.name);
        if (keyword < 0) {
            const std::wstring nearest = NearName(node.name, ScriptKeywords::kNames);
            if (!nearest.empty())
                Warning(node.line, node.column, node.name + L": the keyword is " + nearest);
            else
                Warning(node.line, node.column, node.name + L" is no node keyword; setup skips it");
            return;
        }
        m_nodes.emplace_back(&node, keyword);
        // Only the first RegUninstaller is kept, as the place of ProductId's finding.
        if (SameName(node.name, L"RegUninstaller") && m_pRegUninstaller == nullptr)
            m_pRegUninstaller = &node;
        if (SameName(node.name, L"Call")) {
            Call(root, node, reached);
        } else if (SameName(node.name, L"Question") || SameName(node.name, L"MessageBox")) {
            for (const SXmlElement& answer : node.children) {
                // Answers are matched by exact name. Each match becomes a script to walk and an
                // element checked against the Answer attributes.
                for (const ScriptKeywords::SAnswer& name : ScriptKeywords::kAnswers) {
                    if (answer.name == name.name) {
                        reached.push_back(&answer);
                        m_answers.push_back(&answer);
                    }
                }
            }
        }
    }

    // Call runs the children of "//Interface/" + Node: each step must be a name, and
    // some element must lie at the path.
    void Call(const SXmlElement& root, const SXmlElement& node, std::vector<const SXmlElement*>& reached)
    {
        const std::wstring* target = node.Attribute(Attr::Call::kNode.name);
        if (target == nullptr || target->empty()) {
            Problem(node.line, node.column, L"Call without a Node to run");
            return;
        }
        // The walk goes one level per step and keeps every child with the step's name, so "a/b"
        // reaches every b under every a.
        std::vector<const SXmlElement*> level(1, &root);
        size_t start = 0;
        // Trace for "a/b": the step "a" ends at 1 and start becomes 2. The step "b" ends at the
        // size, 3, and start becomes 4, which stops the loop. An empty step, as in "a//b" or a
        // trailing '/', fails the name test.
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
        // Every element found at the path is reached, and each is walked as a script.
        reached.insert(reached.end(), level.begin(), level.end());
    }

    // The names the document defines: its macros, its components, and what its
    // SetCond and RunDll nodes set.
    void Names(const SXmlElement& root)
    {
        if (const SXmlElement* macros = root.Child(L"SetupMacroses")) {
            for (const SXmlElement& macro : macros->children) {
                const std::wstring* name = macro.Attribute(Attr::Macro::kPattern.name);
                // A macro counts as a variable only if its pattern is at least "%x%". It is stored
                // with its percent signs, matching how Variables cuts candidates.
                if (name != nullptr && name->size() > 2 && name->front() == L'%' && name->back() == L'%')
                    m_variables.Add(*name);
            }
        }
        for (const wchar_t* name : Common::Config::Conditions::kSet)
            m_conditions.Add(name);
        const SXmlElement* localize = root.Child(L"Localize");
        const SXmlElement* page = localize != nullptr ? localize->Child(L"DlgComponents") : nullptr;
        std::vector<const SXmlElement*> pending;
        // The component tree is walked at every depth, and each non-empty Name becomes a
        // condition.
        if (const SXmlElement* tree = page != nullptr ? page->Child(L"OptionsTree") : nullptr)
            pending.push_back(tree);
        while (!pending.empty()) {
            const SXmlElement* item = pending.back();
            pending.pop_back();
            for (const SXmlElement& child : item->children) {
                const std::wstring* name = child.Attribute(Attr::Component::kName.name);
                if (name != nullptr && !name->empty())
                    m_conditions.Add(*name);
                pending.push_back(&child);
            }
        }
        // Only nodes reached from the scripts are here, so a SetCond in an unreached script sets
        // nothing.
        for (const auto& node : m_nodes) {
            if (!SameName(node.first->name, L"SetCond") && !SameName(node.first->name, L"RunDll"))
                continue;
            const std::wstring* name = node.first->Attribute(Attr::Node::kCondition.name);
            if (name != nullptr && !name->empty())
                m_conditions.Add(*name);
        }
    }

    // Every element that stands at a place of the attribute table, in document order.
    void Places(const SXmlElement& root)
    {
        std::vector<const std::wstring*> path;
        std::vector<std::pair<const SXmlElement*, size_t>> pending;
        // Children are pushed in reverse so that popping from the back visits them in document
        // order. Each entry carries its depth, and 'path' is cut back to that depth before the
        // element's name is added.
        for (auto child = root.children.rbegin(); child != root.children.rend(); ++child)
            pending.emplace_back(&*child, 0);
        while (!pending.empty()) {
            const SXmlElement* element = pending.back().first;
            path.resize(pending.back().second);
            pending.pop_back();
            path.push_back(&element->name);
            const SPlace* best = nullptr;
            int bestNamed = -1;
            // The place with the most named steps wins, and a tie keeps the earlier place. An
            // element that fits no place (every Fits gives -1) is not checked.
            for (const SPlace& place : TablePlaces()) {
                const int named = Fits(path, place.steps);
                if (named > bestNamed) {
                    bestNamed = named;
                    best = &place;
                }
            }
            if (best != nullptr)
                Attributes(*element, element->name, best->attributes, nullptr);
            for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
                pending.emplace_back(&*child, path.size());
        }
    }

    void Value(const SXmlAttribute& attribute, Attr::EKind kind, const wchar_t* keyword)
    {
        const std::wstring& value = attribute.value;
        switch (kind) {
        case Attr::EKind::Bool:
        case Attr::EKind::Integer:
        case Attr::EKind::Unsigned:
        case Attr::EKind::Number:
            // The number kinds must convert as setup converts them, and a failure is a problem.
            // Hex and colour values only get warnings.
            if (!Converts(value, Attr::ConvertedType(kind)))
                Problem(attribute,
                        attribute.name + L"=\"" + value + L"\" is not " + KindText(kind) + L", and setup fails on it");
            break;
        case Attr::EKind::Hex: {
            unsigned int number = 0;
            // A value with a variable is checked for its variables only. Otherwise the text must
            // begin with the literal "0x" and a hex digit: "0x1F" passes, while "1F" and "0X1F"
            // warn.
            if (value.find(L'%') != std::wstring::npos)
                Variables(attribute, keyword);
            else if (swscanf(value.c_str(), L"0x%x", &number) != 1)
                Warning(attribute, attribute.name + L"=\"" + value +
                                       L"\": setup reads \"0x\" and hexadecimal digits here, and no number from "
                                       L"this text");
            break;
        }
        case Attr::EKind::Color:
            // Only '#' and one hex digit are checked, so "#1" passes and "red" warns.
            if (value.size() < 2 || value[0] != L'#' || !std::iswxdigit(value[1]))
                Warning(attribute, attribute.name + L"=\"" + value +
                                       L"\": setup reads \"#\" and hexadecimal digits here, and no colour from this "
                                       L"text");
            break;
        case Attr::EKind::Text:
        case Attr::EKind::Command:
            Variables(attribute, keyword);
            break;
        case Attr::EKind::Condition:
            Condition(attribute);
            break;
        case Attr::EKind::Raw:
        case Attr::EKind::Unread:
            break;
        }
    }

    // The variables of a text as setup's expansion meets them: from each "%" to the
    // next, a name nobody defines is left as written.
    void Variables(const SXmlAttribute& attribute, const wchar_t* keyword)
    {
        const std::wstring& text = attribute.value;
        size_t pos = 0;
        // Each '%' is paired with the next one. After an unknown candidate, pos moves just one
        // character on, so its closing '%' can open the next candidate. For example, in "50% of
        // %Dir%" the candidate "% of %" is skipped and "%Dir%" is found.
        while ((pos = text.find(L'%', pos)) != std::wstring::npos) {
            const size_t end = text.find(L'%', pos + 1);
            if (end == std::wstring::npos)
                break;
            const std::wstring candidate = text.substr(pos, end - pos + 1);
            if (KnownVariable(candidate, attribute.name, keyword)) {
                pos = end + 1;
                continue;
            }
            if (IsVariableName(candidate)) {
                // The list of known names is rebuilt for each unknown variable-like name.
                std::vector<std::wstring> known = EngineVariables().All();
                const std::vector<std::wstring> macros = m_variables.All();
                known.insert(known.end(), macros.begin(), macros.end());
                const std::wstring nearest = NearName(candidate, known);
                if (!nearest.empty())
                    Warning(attribute, candidate + L": the variable is " + nearest);
                else
                    Warning(attribute, candidate + L" is no variable setup knows here (built in, the engine's or a "
                                                   L"macro); setup leaves it as written");
            }
            ++pos;
        }
    }

    bool KnownVariable(const std::wstring& name, const std::wstring& attribute, const wchar_t* keyword) const
    {
        if (EngineVariables().Has(name) || m_variables.Has(name))
            return true;
        // Replaced, as written, in one attribute of one node only.
        const bool exec = keyword != nullptr && SameName(keyword, L"Exec");
        const bool dll = keyword != nullptr && SameName(keyword, L"RunDll");
        // These two names are compared as written, not ignoring case the way the CNames lookups
        // do.
        return (exec && attribute == Attr::Exec::kCmdLineArguments.name &&
                name == Common::Config::Variables::kParentWindow) ||
               (dll && attribute == Attr::RunDll::kCmdLine.name && name == Common::Config::Variables::kDll);
    }

    // A condition's names as setup evaluates them: blank-separated, "|" and "&"
    // join, a leading "!" or "no" negates; a name nobody sets is skipped.
    void Condition(const SXmlAttribute& attribute)
    {
        const std::wstring& text = attribute.value;
        size_t pos = 0;
        while (pos < text.size()) {
            // Tokens are split on single spaces. Doubled spaces give empty tokens, which are
            // skipped.
            const size_t end = std::min(text.find(L' ', pos), text.size());
            const std::wstring token = text.substr(pos, end - pos);
            pos = end + 1;
            if (token.empty() || token == L"|" || token == L"&")
                continue;
            const std::wstring lower = Lower(token);
            // "no" is tested before "!", ignoring case: "NoFoo" and "!Foo" both give "Foo". A lone
            // "!" or "no" gives an empty name, which is skipped.
            const std::wstring name = lower.compare(0, 2, L"no") == 0 ? token.substr(2)
                                      : lower[0] == L'!'              ? token.substr(1)
                                                                      : token;
            if (name.empty() || m_conditions.Has(name))
                continue;
            // A set name that begins with "no", such as "notepad", is read as a negated "tepad".
            // The warning says so instead of calling it unknown.
            if (name.size() + 2 == token.size() && m_conditions.Has(token)) {
                Warning(attribute, token + L": a name that begins with \"no\" is read as not \"" + name + L"\"");
                continue;
            }
            // The nearest name is searched for the name without its negation.
            const std::wstring nearest = NearName(name, m_conditions.All());
            if (!nearest.empty())
                Warning(attribute, name + L": the condition is " + nearest);
            else
                Warning(attribute, name + L" is no condition the document sets (a component, SetCond, RunDll, UI, "
                                          L"custom or restart); setup skips it");
        }
    }

    const std::wstring m_strFolder;
    const std::wstring m_strName;
    CFindings& m_findings;
    const size_t m_nDocument;
    CXmlOutline m_outline;
    std::vector<std::pair<const SXmlElement*, int>> m_nodes; // reached nodes and their keywords
    std::vector<const SXmlElement*> m_answers;
    const SXmlElement* m_pRegUninstaller = nullptr;
    CNames m_variables;  // the package's macros
    CNames m_conditions; // what the engine, the components and the nodes set
};

void CheckLanguages(const std::wstring& folder, CFindings& findings)
{
    // multilang.xml lists the languages. Each Value names a subfolder whose setup.xml gets the
    // full Interface check, registered under its own document name.
    CDocumentCheck list(folder, L"multilang.xml", findings);
    const SXmlElement* root = list.Read();
    if (root == nullptr)
        return;
    if (root->name != L"Languages") {
        list.Problem(root->line, root->column, L"the root element is " + root->name + L"; setup reads Languages");
        return;
    }
    list.Attributes(*root, root->name, Attr::List(Attr::Languages::kAll), nullptr);
    const std::wstring* fallback = root->Attribute(Attr::Languages::kDefault.name);
    bool fallbackListed = false;
    for (const SXmlElement& language : root->children) {
        list.Attributes(language, language.name, Attr::List(Attr::Language::kAll), nullptr);
        const std::wstring* value = language.Attribute(Attr::Language::kValue.name);
        const std::wstring name = value != nullptr ? *value : std::wstring();
        // Default is compared as written with each Value.
        if (fallback != nullptr && name == *fallback)
            fallbackListed = true;
        const std::wstring document = name + L"\\setup.xml";
        // An empty Value or a missing setup.xml is a problem, and that language is not checked
        // further.
        if (name.empty() || !IsFile(folder + L"\\" + document)) {
            list.Problem(language.line, language.column,
                         L"the language \"" + name + L"\" has no document (" + document + L")");
            continue;
        }
        CDocumentCheck check(folder, document, findings);
        if (const SXmlElement* root = check.Read()) {
            check.Interface(*root);
            // Setup switches to a language only with its theme, which may be empty.
            if (root->name == L"Interface" && root->Child(L"Resources") == nullptr)
                check.Problem(root->line, root->column,
                              L"there is no Resources element, without which setup cannot load this language (an "
                              L"empty <Resources/> will do)");
        }
    }
    if (fallback == nullptr || !fallbackListed)
        list.Problem(root->line, root->column, L"Default must name one of the languages");
}

} // namespace

// Finds the nearest keyword of the script table with the same distance that the misspelling
// warnings use.
std::wstring NearestKeyword(const std::wstring& name, int& distance)
{
    return Nearest(name, ScriptKeywords::kNames, distance);
}

SCheckReport CheckPackageFolder(const std::wstring& folder)
{
    // COM is needed for the variant conversions and setup's XML parser. CoUninitialize runs only
    // when this call succeeded, including S_FALSE, so the calls stay balanced.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CFindings findings;
    // setup.xml wins: multilang.xml is checked only in a folder without setup.xml.
    if (IsFile(folder + L"\\setup.xml")) {
        CDocumentCheck check(folder, L"setup.xml", findings);
        if (const SXmlElement* root = check.Read())
            check.Interface(*root);
    } else if (IsFile(folder + L"\\multilang.xml")) {
        CheckLanguages(folder, findings);
    } else {
        // A temporary check is made only to register the name for this finding.
        CDocumentCheck(folder, L"setup.xml", findings)
            .Problem(0, 0, L"the folder holds neither setup.xml nor multilang.xml");
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return findings.Report();
}

} // namespace PackageTools
