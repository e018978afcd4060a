/*
 * Splits a tshark field on commas and parses each non-empty item with base 0, so "0x02" reads as
 * hex and "48000" as decimal.
 */
#include "support/TsharkNumbers.h"

#include "support/SplitText.h"

namespace TestSupport {

std::vector<unsigned long> TsharkNumbers(const std::string& text)
{
    std::vector<unsigned long> numbers;
    for (const std::string& item : SplitText(text, ',')) {
        if (!item.empty()) {
            numbers.push_back(std::stoul(item, nullptr, 0));
        }
    }
    return numbers;
}

} // namespace TestSupport
