// One pass of the path variables' expansion over a text, in time in
// proportion to the text and what is inserted into it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Common {
namespace Tools {

// The value that replaces the variable written as the name (with its percent
// signs), or null when it is unknown or has no value to give. Asked once for
// each place the scan reaches.
typedef std::function<const std::wstring*(const std::wstring& name)> CVariableValue;

// Scans the text from its start for a '%' and takes the text up to the next '%'
// as a name: one with a value has that form (letter case and all) replaced by
// the value everywhere in the text, earlier places and the values inserted
// there included, and the scan goes on after the value inserted at this place;
// any other '%' is passed. The scan stops at the end, or before the next name
// once the text is longer than 'limit'. No name is longer than 'longestName'.
// True when something was replaced.
bool ExpandOnePass(std::wstring& text, size_t longestName, size_t limit, const CVariableValue& valueOf);

} // namespace Tools
} // namespace Common
