// The descriptor parser against an independent reader: each device fixture is wrapped into a
// usbmon capture of its enumeration (scripts/usbmon-capture) and tshark's USB audio dissector
// decodes it; terminal ids and types, source ids, feature and mixer units, format types,
// channel counts and sampling frequencies must equal the parser's model. Skipped only where
// tshark is missing (scripts/setup installs it).
#include "libuac/uac_parser.h"

#include "support/FakeUsbHost.h"
#include "support/TempRoot.h"
#include "support/TsharkFields.h"
#include "support/TsharkNumbers.h"
#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace LibUacParserTsharkTestFile {

namespace {

using Numbers = std::vector<unsigned long>;

const char* const FIELDS[] = {
    "usbaudio.ac_if_input.bTerminalID",    "usbaudio.ac_if_input.wTerminalType", "usbaudio.ac_if_output.bTerminalID",
    "usbaudio.ac_if_output.wTerminalType", "usbaudio.ac_if_output.bSourceID",    "usbaudio.ac_if_fu.bUnitID",
    "usbaudio.ac_if_fu.bSourceID",         "usbaudio.ac_if_mu.bUnitID",          "usbaudio.as_if_ft.bFormatType",
    "usbaudio.as_if_ft.bNrChannels",       "usbaudio.as_if_ft.tSamFreq",         "usbaudio.as_if_ft.tLowerSamFreq",
    "usbaudio.as_if_ft.tUpperSamFreq",
};
constexpr size_t FIELD_COUNT = sizeof(FIELDS) / sizeof(FIELDS[0]);
enum Field_e {
    IN_ID,
    IN_TYPE,
    OUT_ID,
    OUT_TYPE,
    OUT_SOURCE,
    FU_ID,
    FU_SOURCE,
    MU_ID,
    FORMAT,
    CHANNELS,
    FREQ,
    LOWER,
    UPPER
};

// The decoded fields of the capture's configuration answer, one list per field.
std::vector<Numbers> Dissect(const std::string& fixture)
{
    char pcap[] = "/tmp/sw-usbmon-XXXXXX";
    const int fd = ::mkstemp(pcap);
    EXPECT_GE(fd, 0);
    ::close(fd);
    const std::string source = SOLLWIND_SOURCE_DIR;
    EXPECT_EQ(0, XP::CProgramRunner::Run({"python3", source + "/scripts/usbmon-capture",
                                          source + "/tests/data/usb/" + fixture + ".hex", pcap}));
    const std::vector<std::string> columns =
        TestSupport::TsharkLastPacketFields(pcap, std::vector<std::string>(std::begin(FIELDS), std::end(FIELDS)));
    EXPECT_EQ(FIELD_COUNT, columns.size());
    ::unlink(pcap);
    // The last packet carries the configuration.
    std::vector<Numbers> fields;
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        fields.push_back(TestSupport::TsharkNumbers(i < columns.size() ? columns[i] : std::string()));
    }
    return fields;
}

// The same fields from the parser's model.
std::vector<Numbers> Model(const std::string& fixture, bool& onlyPcmTypes)
{
    TestSupport::FakeUsbHost host;
    host.Plug(TestSupport::LoadUsbFixture(fixture), 1, {1});
    auto context = UsbHost::Create();
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    context->GetDeviceList(devices);
    const auto ac = uac::uac_scan_device(*devices.at(0));
    std::vector<Numbers> fields(FIELD_COUNT);
    for (const auto& t : ac->input_terminals) {
        fields[IN_ID].push_back(t.bTerminalID);
        fields[IN_TYPE].push_back(t.wTerminalType);
    }
    for (const auto& t : ac->output_terminals) {
        fields[OUT_ID].push_back(t.bTerminalID);
        fields[OUT_TYPE].push_back(t.wTerminalType);
        fields[OUT_SOURCE].push_back(t.bSourceID);
    }
    for (const auto& u : ac->units) {
        fields[u.bDescriptorSubtype == uac::UAC_FEATURE_UNIT ? FU_ID : MU_ID].push_back(u.bUnitID);
        if (u.bDescriptorSubtype == uac::UAC_FEATURE_UNIT) {
            fields[FU_SOURCE].push_back(u.bSourceID);
        }
    }
    onlyPcmTypes = true;
    for (const auto& si : ac->streaming_interfaces) {
        for (const auto& alt : si->altsettings) {
            const auto& f = alt.format;
            fields[FORMAT].push_back(f.bFormatType);
            if (f.bFormatType != 1 && f.bFormatType != 3) {
                onlyPcmTypes = false;
                continue;
            }
            fields[CHANNELS].push_back(f.bNrChannels);
            fields[FREQ].insert(fields[FREQ].end(), f.tSamFreq.begin(), f.tSamFreq.end());
            if (f.bSamFreqType == 0) {
                fields[LOWER].push_back(f.tLowerSamFreq);
                fields[UPPER].push_back(f.tUpperSamFreq);
            }
        }
    }
    return fields;
}

TEST(LibUacParserTest, TsharkDecodesTheSameTerminalsUnitsAndFormatsAsTheParser)
{
    // Programs run only from the device root under test; the host's tools are linked in.
    TestSupport::TempRoot root;
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(root.LinkHostProgram("python3"));
    for (const char* fixture : {"headset", "microphone", "mixer_type2"}) {
        SCOPED_TRACE(fixture);
        bool onlyPcmTypes = true;
        const auto model = Model(fixture, onlyPcmTypes);
        const auto decoded = Dissect(fixture);
        ASSERT_EQ(FIELD_COUNT, decoded.size());
        ASSERT_FALSE(decoded[IN_ID].empty()) << "tshark decoded no audio control descriptors";
        for (size_t i = 0; i < FIELD_COUNT; ++i) {
            // tshark lists the frequencies of Type II formats too, which the parser does not keep.
            if (!onlyPcmTypes && (i == FREQ || i == LOWER || i == UPPER)) {
                continue;
            }
            EXPECT_EQ(decoded[i], model[i]) << FIELDS[i];
        }
    }
}

} // namespace

} // namespace LibUacParserTsharkTestFile
