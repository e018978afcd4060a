/*
 * Cuts the text with std::getline at each separator; empty text gives no parts, and "a,,b" gives
 * three.
 */
#include "support/SplitText.h"

#include <sstream>

namespace TestSupport {

std::vector<std::string> SplitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace TestSupport
