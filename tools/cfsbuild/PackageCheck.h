// cfsbuild's check of a package folder before it is packed: the mistakes that setup
// would otherwise meet only on a user's machine.
#pragma once

#include <string>
#include <vector>

namespace PackageTools {

struct SCheckReport
{
    // "document:line:column: text", one a mistake; each refuses the package.
    std::vector<std::wstring> problems;
    // "document:line:column: warning: text": what setup would skip without a word.
    std::vector<std::wstring> warnings;
};

// Checks the folder's documents (setup.xml, or multilang.xml and each language's
// setup.xml): well-formed XML without a DTD, an Interface with a GUID for ProductID,
// every file entry, package folder and image naming what the folder holds, every
// Call naming an existing script, every language with its document; and warns on a
// script element that is no node keyword.
SCheckReport CheckPackageFolder(const std::wstring& folder);

// The node keyword nearest to a name, ignoring case (a swap of two neighbouring
// letters counts as one change), and how many changes away it is.
std::wstring NearestKeyword(const std::wstring& name, int& distance);

} // namespace PackageTools
