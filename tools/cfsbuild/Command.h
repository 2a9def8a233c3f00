// cfsbuild's command: the arguments read, the folder checked and packed.
#pragma once

#include <string>
#include <vector>

namespace PackageTools {

// Runs cfsbuild on its arguments (without the program's name); the lines it has to
// say (warnings, problems, failures) go to 'lines'. Exit code 0 built, 1 refused or
// failed, 2 a wrong command line.
int RunCfsbuild(const std::vector<std::wstring>& arguments, std::vector<std::wstring>& lines);

} // namespace PackageTools
