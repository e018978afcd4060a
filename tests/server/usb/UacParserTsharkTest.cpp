// The gadget side's reading of USB audio devices against an independent reader: devices built
// from their formats are wrapped into a usbmon capture of their enumeration
// (scripts/usbmon-capture) and tshark's USB audio dissector decodes them; format types, channel
// counts, subframe sizes, bit resolutions and sampling frequencies must equal what UacParser
// reads, format by format in descriptor order. Skipped only where tshark is missing
// (scripts/setup installs it).
#include "usb/UacParser.h"

#include "support/FakeUsbHost.h"
#include "support/TempRoot.h"
#include "support/TsharkFields.h"
#include "support/TsharkNumbers.h"
#include "support/UacDeviceFixture.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace UacParserTsharkTestFile {

namespace {

using Numbers = std::vector<unsigned long>;
using TestSupport::TsharkNumbers;
using TestSupport::UacFormatI;
using TestSupport::UacFormatRange;

// The order of these names must match Field_e, because both index the same vectors.
const char* const FIELDS[] = {
    "usbaudio.as_if_ft.bFormatType",    "usbaudio.as_if_ft.bNrChannels",   "usbaudio.as_if_ft.bSubframeSize",
    "usbaudio.as_if_ft.bBitResolution", "usbaudio.as_if_ft.bSamFreqType",  "usbaudio.as_if_ft.tSamFreq",
    "usbaudio.as_if_ft.tLowerSamFreq",  "usbaudio.as_if_ft.tUpperSamFreq",
};
constexpr size_t FIELD_COUNT = sizeof(FIELDS) / sizeof(FIELDS[0]);
enum Field_e { FORMAT, CHANNELS, SUBFRAME, BITS, FREQ_TYPE, FREQ, LOWER, UPPER };

// Writes each byte as two lowercase hex digits and a space, with a newline at the end. For
// example, {0x12, 0x0a} gives "12 0a \n". The 4-byte buffer holds "xx " and its terminator.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof(byte), "%02x ", b);
        text += byte;
    }
    return text + "\n";
}

// tshark's fields of the configuration answer, the last packet of the capture.
std::vector<Numbers> Dissect(const TestSupport::TempRoot& root, const TestSupport::UsbFixture_t& fixture)
{
    // Writes the device descriptor and only the first configuration, each under its own section
    // header.
    const std::string hex = root.WriteFile("/tmp/device.hex", "[device]\n" + Hex(fixture.device) + "[config]\n" +
                                                                  Hex(fixture.configs.at(0)));
    const std::string pcap = root("/tmp/device.pcap");
    // The script turns the hex file into a capture file. A nonzero exit fails the test, and the
    // empty decode is caught further down.
    EXPECT_EQ(0, XP::CProgramRunner::Run(
                     {"python3", std::string(SOLLWIND_SOURCE_DIR) + "/scripts/usbmon-capture", hex, pcap}));
    const std::vector<std::string> columns =
        TestSupport::TsharkLastPacketFields(pcap, std::vector<std::string>(std::begin(FIELDS), std::end(FIELDS)));
    EXPECT_EQ(FIELD_COUNT, columns.size());
    std::vector<Numbers> fields;
    // A missing column becomes an empty string, so each field still gets a vector and the indexing
    // by Field_e stays in range.
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        fields.push_back(TsharkNumbers(i < columns.size() ? columns[i] : std::string()));
    }
    return fields;
}

// Appends each format's values in stream order and then format order. Every discrete rate goes
// into FREQ. Lower and upper frequencies are added only for continuous ranges (samFreqType 0),
// since only those descriptors carry them.
void AddFormats(const std::vector<AudioStreamInfo>& streams, std::vector<Numbers>& fields)
{
    for (const auto& stream : streams) {
        for (const auto& f : stream.formats) {
            fields[FORMAT].push_back(f.formatType);
            fields[CHANNELS].push_back(f.channels);
            fields[SUBFRAME].push_back(f.subframeSize);
            fields[BITS].push_back(f.bitResolution);
            fields[FREQ_TYPE].push_back(f.samFreqType);
            fields[FREQ].insert(fields[FREQ].end(), f.rates.begin(), f.rates.end());
            if (f.samFreqType == 0) {
                fields[LOWER].push_back(f.lowerFrequency);
                fields[UPPER].push_back(f.upperFrequency);
            }
        }
    }
}

// The same fields from the parser; the microphone's interface comes first in these devices.
std::vector<Numbers> Parse(const TestSupport::UsbFixture_t& fixture)
{
    TestSupport::FakeUsbHost host;
    (void)host.Plug(fixture, 1, {1});
    UacParser parser;
    std::vector<Numbers> fields(FIELD_COUNT);
    // Every device in the table below is built with these ids.
    EXPECT_TRUE(parser.Start(0x0d8c, 0x0014));
    AddFormats(parser.GetMicStreams(), fields);
    AddFormats(parser.GetSpeakerStreams(), fields);
    return fields;
}

TEST(UacParserTest, TsharkDecodesTheSameFormatsAsTheParser)
{
    TestSupport::TempRoot root;
    // tshark must be reachable from the temporary root. Only its absence skips the test, while a
    // missing python3 fails it.
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(root.LinkHostProgram("python3"));
    const struct {
        const char* name;
        TestSupport::UsbFixture_t fixture;
    } devices[] = {
        {"mono microphone, stereo speaker",
         TestSupport::UacDeviceFixture(0x0d8c, 0x0014, {UacFormatI(1, 2, 16, {48000})},
                                       {UacFormatI(2, 2, 16, {48000})})},
        {"three rates and a range",
         TestSupport::UacDeviceFixture(0x0d8c, 0x0014, {UacFormatI(2, 2, 16, {48000, 44100, 32000})},
                                       {UacFormatRange(2, 2, 16, 8000, 48000)})},
        {"24 bits in 4 bytes, two formats",
         TestSupport::UacDeviceFixture(0x0d8c, 0x0014, {UacFormatI(2, 4, 24, {96000}), UacFormatI(1, 2, 16, {16000})},
                                       {})},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.name);
        const auto decoded = Dissect(root, device.fixture);
        const auto parsed = Parse(device.fixture);
        // An empty decode means the dissector found nothing. The check stops here rather than
        // reporting every field as a mismatch.
        ASSERT_FALSE(decoded[FORMAT].empty()) << "tshark decoded no format type descriptors";
        for (size_t i = 0; i < FIELD_COUNT; ++i) {
            EXPECT_EQ(decoded[i], parsed[i]) << FIELDS[i];
        }
    }
}

} // namespace

} // namespace UacParserTsharkTestFile
