// cfsbuild: checks a folder tree and makes an install package from it.
//
//   cfsbuild [--plain] [--pack] [--pack-only <wildcard>]... [--no-check] <folder> <package.cfs>
//
// Every file becomes a stream at its path below the folder ("\setup.xml",
// "\images\logo.png"), every folder a storage. By default the root carries state
// bit 0 and every stream is RC4-transformed, as in the packages setup writes;
// --plain leaves both off. --pack stores every stream zlib-packed with its
// trailer; --pack-only packs just the streams whose path below the folder
// ("docs\\manual.txt") matches the wildcard (repeatable). Before anything is
// written the folder's documents are checked: a mistake refuses the package (one
// line each, with its document, line and column), a script element that is no
// keyword gives a warning; --no-check skips that. Exit code 0 on success, 1 on
// a refusal or failure, 2 for a wrong command line.

#include "tools/cfsbuild/Command.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLine(FILE* target, const std::wstring& text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], length, nullptr, nullptr);
    std::fprintf(target, "%s\n", bytes.c_str());
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    std::vector<std::wstring> lines;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int code = PackageTools::RunCfsbuild(arguments, lines);
    CoUninitialize();
    for (const std::wstring& line : lines)
        PrintLine(stderr, line);
    return code;
}
