#pragma once
// The value of a variable event as the baseband components read it: the leading decimal
// number; text that is not exactly that number gives 1 for "true" and 0 for "false" in any
// case, otherwise the number read (0 when there is none).
#include <cstdint>
#include <string>

namespace EventValue {

uint32_t Parse(const std::string& text);

} // namespace EventValue
