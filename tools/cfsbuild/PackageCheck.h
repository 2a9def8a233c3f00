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
    // Each list in the order of the documents, each document's in the order of places.
};

// Checks the folder's documents (setup.xml, or multilang.xml and each language's
// setup.xml) against what setup reads (common/config/DocumentAttributes.h and the
// node keywords). Refused: XML that is not well-formed or declares a DTD; a file
// entry, package folder or image naming what the folder lacks; a Call of no
// script; a language without its document, or whose document has no Resources; a
// boolean or number attribute whose text setup cannot convert; an uninstaller
// registered without a ProductID that is a GUID. Warned: a script element that is
// no keyword, an attribute its element does not have, a "0x" or "#" value that
// does not scan, a %variable% nobody defines, a condition nobody sets, and a
// package without InstallInfo (nothing registers its uninstaller).
SCheckReport CheckPackageFolder(const std::wstring& folder);

// The node keyword nearest to a name, ignoring case (a swap of two neighbouring
// letters counts as one change), and how many changes away it is.
std::wstring NearestKeyword(const std::wstring& name, int& distance);

} // namespace PackageTools
