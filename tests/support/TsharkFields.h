#pragma once
// Reads a capture file with tshark and gives the fields of its last packet, one string per
// field asked for (empty when tshark printed none; repeated values joined by ","). Used where
// the last packet carries what a test compares, e.g. a USB configuration descriptor in a usbmon
// capture made by scripts/usbmon-capture.
#include <string>
#include <vector>

namespace TestSupport {

// Empty when tshark could not be run or failed.
std::vector<std::string> TsharkLastPacketFields(const std::string& pcap, const std::vector<std::string>& fields);

} // namespace TestSupport
