#include "support/ArpingPeer.h"

#include <cctype>
#include <regex>

namespace TestSupport {

NetnsPair::Options_t ArpingPairOptions(const char* tag)
{
    NetnsPair::Options_t options;
    options.tag = tag;
    options.unitInterface = "v0";
    options.unitAddress = "10.9.0.1/24";
    options.peerInterface = "v1";
    options.peerAddress = "10.9.0.2/24";
    return options;
}

std::string ArpingMac(const NetnsPair& net, const std::string& address)
{
    std::string out;
    // One answer within five seconds, a probe each second: a single probe can go out before the
    // new link passes traffic on a loaded machine.
    if (net.RunInUnit({"arping", "-I", "v0", "-c", "1", "-w", "5", address}, &out) != 0) {
        return "arping failed: " + out;
    }
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(reply from \S+ \[([0-9A-Fa-f:]{17})\])"))) {
        return "no reply line in: " + out;
    }
    std::string mac = match[1];
    for (char& c : mac) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return mac;
}

} // namespace TestSupport
