#pragma once
// A tshark field as numbers: tshark joins a field's values in one packet (or, with an
// aggregator, across packets) with ",", and prints them in decimal or as 0x hex. Empty items
// are skipped, so a field tshark left blank reads as no numbers:
//
//   EXPECT_EQ(TestSupport::TsharkNumbers("0x02,48000,"), (std::vector<unsigned long>{2, 48000}));
#include <string>
#include <vector>

namespace TestSupport {

std::vector<unsigned long> TsharkNumbers(const std::string& text);

} // namespace TestSupport
