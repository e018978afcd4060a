#pragma once
// An SDP text wrapped in a SAP announcement (version 1, IPv4 origin 192.168.1.100, no
// authentication, payload type "application/sdp") as text2pcap's hex dump, so that tshark can
// dissect our SDP as it would one announced on the network:
//
//   dump += TestSupport::SapHexDump(sdp);
//   text2pcap -q -u 9875,9875 dump.txt out.pcap
#include <string>

namespace TestSupport {

std::string SapHexDump(const std::string& sdp);

} // namespace TestSupport
