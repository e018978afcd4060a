#pragma once
// Text cut at a separator, for tests reading what tools print: the lines of an output or a /proc
// file, tshark's tab-separated fields and their comma-separated lists.
#include <string>
#include <vector>

namespace TestSupport {

// The parts between separators; a separator at the very end makes no empty last part, one
// anywhere else does.
std::vector<std::string> SplitText(const std::string& text, char separator);

} // namespace TestSupport
