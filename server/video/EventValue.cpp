/*
 * Turns an event's text into a number, accepting canonical decimals and true/false.
 */
#include "video/EventValue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace EventValue {

uint32_t Parse(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const long number = std::strtol(begin, &end, 10);
    const long value = (end == begin) ? 0 : number;
    // Exact form only: "42" gives 42, while "042" and "42x" skip ahead and still give 42. "-1"
    // gives 4294967295.
    if (std::to_string(value) == text) {
        return static_cast<uint32_t>(value);
    }
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        return 1;
    }
    if (lower == "false") {
        return 0;
    }
    return static_cast<uint32_t>(value);
}

} // namespace EventValue
