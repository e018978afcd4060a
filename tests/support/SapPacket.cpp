#include "support/SapPacket.h"

#include <cstdio>

namespace TestSupport {

std::string SapHexDump(const std::string& sdp)
{
    std::string bytes = {'\x20', '\x00', '\x12', '\x34', '\xc0', '\xa8', '\x01', '\x64'};
    bytes += std::string("application/sdp") + '\0' + sdp;
    std::string text;
    // Room for the widest offset line: a newline, every hex digit of a size_t and the NUL.
    char item[sizeof("\n") + 2 * sizeof(size_t)];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(item, sizeof(item), "%s%06zx", i ? "\n" : "", i);
            text += item;
        }
        std::snprintf(item, sizeof(item), " %02x", static_cast<unsigned char>(bytes[i]));
        text += item;
    }
    return text + "\n";
}

} // namespace TestSupport
