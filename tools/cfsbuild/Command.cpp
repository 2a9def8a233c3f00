// cfsbuild's command: the arguments read, the folder checked and packed.
#include "tools/cfsbuild/Command.h"

#include "tools/cfsbuild/PackageBuilder.h"
#include "tools/cfsbuild/PackageCheck.h"

namespace PackageTools {

// Reads the arguments, then checks the folder unless --no-check is given, and builds the package
// only when the check finds no problem. The return value is the process's exit code.
int RunCfsbuild(const std::vector<std::wstring>& arguments, std::vector<std::wstring>& lines)
{
    SBuildOptions options;
    bool check = true;
    std::wstring paths[2];
    int count = 0;
    // Flags may come anywhere. The first two arguments that do not start with '-' are the folder
    // and then the package. A third path, an empty argument, an unknown flag or a --pack-only with
    // nothing after it sets count to 3, which forces the usage line.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"--plain")
            options.cipher = false;
        else if (argument == L"--pack")
            options.pack = true;
        else if (argument == L"--no-check")
            check = false;
        else if (argument == L"--pack-only" && i + 1 < arguments.size())
            options.packOnly.push_back(arguments[++i]);
        else if (count < 2 && !argument.empty() && argument[0] != L'-')
            paths[count++] = argument;
        else
            count = 3;
    }
    if (count != 2) {
        lines.push_back(L"usage: cfsbuild [--plain] [--pack] [--pack-only <wildcard>]... [--no-check] <folder> "
                        L"<package.cfs>");
        return 2;
    }

    // The check's warnings are passed on in every case, followed by its problems. A single problem
    // stops the run before BuildPackage, so no package file is created or replaced.
    if (check) {
        const SCheckReport report = CheckPackageFolder(paths[0]);
        lines.insert(lines.end(), report.warnings.begin(), report.warnings.end());
        lines.insert(lines.end(), report.problems.begin(), report.problems.end());
        if (!report.problems.empty()) {
            lines.push_back(L"cfsbuild: " + std::to_wstring(report.problems.size()) +
                            L" problem(s) in the package folder; nothing was written (--no-check skips the check)");
            return 1;
        }
    }

    std::wstring error;
    // On failure BuildPackage has already deleted the package file and filled in the message, so
    // only the message is added here.
    if (!BuildPackage(paths[0], paths[1], options, error)) {
        lines.push_back(L"cfsbuild: " + error);
        return 1;
    }
    return 0;
}

} // namespace PackageTools
