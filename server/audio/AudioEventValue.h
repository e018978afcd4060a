#pragma once
// How the compressed-audio services read a followed parameter's new text: a decimal integer
// written exactly as its decimal form; otherwise "true" or "false" in any letter case as 1 or
// 0 (remembered as a word, which some parameters ignore); any other text keeps the number its
// leading digits give (0 without any). Pure; any thread.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace Audio {

struct EventValue_t {
    uint32_t number = 0;
    bool word = false; // the text was "true" or "false"
};

inline EventValue_t ParseEventValue(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long parsed = std::strtoll(begin, &end, 10);
    const long long number = (end == begin) ? 0 : parsed;
    if (std::to_string(number) == text) {
        return {static_cast<uint32_t>(number), false};
    }
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        return {1, true};
    }
    if (lower == "false") {
        return {0, true};
    }
    return {static_cast<uint32_t>(number), false};
}

} // namespace Audio
