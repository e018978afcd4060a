/*
 * Turns a client's text into a switch or connector value. Read extracts the leading int, notes
 * whether the text is exactly that number's decimal form, and lowers its case once. Both
 * converters then accept the words "true" and "false" only when the text is not an exact number.
 */
#include "usb/UsbValueConversion.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

struct Reading_t {
    int number = 0;
    bool exact = false;  // the text is the number's decimal form
    std::string lowered; // the text in lower case
};

Reading_t Read(const std::string& text)
{
    Reading_t reading;
    std::istringstream in(text);
    if (!(in >> reading.number)) {
        // A failed extraction can leave a nonzero value (an overflowing "99999999999" stores
        // INT_MAX), so the number is forced back to 0.
        reading.number = 0;
    }
    // Only the plain decimal form is exact: "1" is, " 1", "01" and "1x" are not, though all of
    // them read as 1.
    reading.exact = text == std::to_string(reading.number);
    reading.lowered = text;
    std::transform(reading.lowered.begin(), reading.lowered.end(), reading.lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return reading;
}

} // namespace

bool ConvertUsbSwitchValue(const std::string& text)
{
    const Reading_t reading = Read(text);
    if (!reading.exact) {
        if (reading.lowered == "true") {
            return true;
        }
        if (reading.lowered == "false") {
            return false;
        }
    }
    // Traces: "TRUE" gives true, " 1" reads 1 and gives true, "2" and "abc" give false.
    return reading.number == 1;
}

int ConvertUsbConnectorValue(const std::string& text)
{
    const Reading_t reading = Read(text);
    if (!reading.exact) {
        if (reading.lowered == "true") {
            return 1;
        }
        if (reading.lowered == "false") {
            return 0;
        }
    }
    // Traces: "False" gives 0, "3abc" gives 3, "abc" gives 0.
    return reading.number;
}
