// The USB audio class descriptor parser on devices of the shared fake USB host: routes of a
// headset and through a mixer, streaming settings kept and dropped, discrete and continuous
// frequencies, Type II formats, the refusals (endpoint count, header, no audio control), and
// descriptors that would make a walk over-read or loop (zero length, announced tables longer
// than their descriptor, units feeding each other). Terminal type matching as a table.
#include "libuac/uac_parser.h"

#include "libuac/UacTraceCapture.h"
#include "libuac/uac_audio_route_impl.h"
#include "libuac/uac_exception.h"
#include "support/FakeUsbHost.h"
#include "usbhost/UsbHostDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace LibUacParserTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::FakeUsbHost;
using TestSupport::LoadUsbFixture;
using TestSupport::UsbFixture_t;

// Scans the one device plugged into a fresh fake host.
std::shared_ptr<uac::uac_audio_control> Scan(const UsbFixture_t& fixture)
{
    // A fresh fake host on each call, so devices from earlier calls are never listed; the device
    // is plugged before the host context is created.
    FakeUsbHost host;
    host.Plug(fixture, 1, {1, 2});
    auto context = UsbHost::Create();
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    EXPECT_EQ(0, context->GetDeviceList(devices));
    EXPECT_EQ(1u, devices.size());
    // Exceptions from the scan reach the caller, which catches uac_exception,
    // invalid_device_exception or usb_exception as each test expects.
    return uac::uac_scan_device(*devices.at(0));
}

// A device with one audio control interface carrying these class-specific bytes, followed by
// the given further descriptors (interfaces of their own).
UsbFixture_t AudioControlDevice(const Bytes& classBytes, const Bytes& more = {})
{
    UsbFixture_t fixture;
    fixture.device = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, 0x34, 0x12, 0x01, 0x00, 0, 1, 0, 0, 0, 1};
    Bytes config = {0x09, 0x02, 0, 0, 2, 1, 0, 0x80, 0x32, 0x09, 0x04, 0, 0, 0, 0x01, 0x01, 0, 0};
    config.insert(config.end(), classBytes.begin(), classBytes.end());
    config.insert(config.end(), more.begin(), more.end());
    // The configuration's size is patched in little-endian into bytes 2 and 3 after all parts are
    // appended. The base is 18 bytes, so 8 class bytes give 26, written as 0x1a, 0x00.
    config[2] = static_cast<uint8_t>(config.size());
    config[3] = static_cast<uint8_t>(config.size() >> 8);
    fixture.configs.push_back(config);
    return fixture;
}

const Bytes HEADER_NO_STREAMS = {0x08, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes MIC_TERMINAL_1 = {0x0c, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
const Bytes STREAM_OUTPUT_3_FROM_5 = {0x09, 0x24, 0x03, 0x03, 0x01, 0x01, 0x00, 0x05, 0x00};

// Concatenates the parts in the order given.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// One chain string per route, in the model's route order.
std::vector<std::string> Chains(const uac::uac_audio_control& ac)
{
    std::vector<std::string> chains;
    for (const auto& route : ac.routes) {
        chains.push_back(route->chain());
    }
    return chains;
}

TEST(LibUacParserTest, HeadsetGivesOneRoutePerOutputTerminalFromOutputBackToInput)
{
    UacTest::UacTraceCapture trace;
    const auto ac = Scan(LoadUsbFixture("headset"));

    // One route per output terminal, each traced from the output through its source unit back to
    // an input terminal.
    EXPECT_EQ((std::vector<std::string>{"out 3 < unit 5 < in 1", "out 4 < unit 6 < in 2"}), Chains(*ac));
    EXPECT_EQ(0x0100, ac->bcdADC);
    EXPECT_EQ(72, ac->wTotalLength);
    EXPECT_EQ(3, ac->iInterface);
    ASSERT_EQ(2u, ac->input_terminals.size());
    EXPECT_EQ(0x0201, ac->input_terminals[0].wTerminalType);
    EXPECT_EQ(0x0003, ac->input_terminals[0].wChannelConfig);
    ASSERT_EQ(2u, ac->output_terminals.size());
    EXPECT_EQ(0x0301, ac->output_terminals[1].wTerminalType);
    EXPECT_EQ(6, ac->output_terminals[1].bSourceID);
    ASSERT_EQ(2u, ac->units.size());
    EXPECT_EQ(1, ac->units[0].bSourceID);
    EXPECT_EQ(1, ac->units[0].bControlSize);
    EXPECT_EQ(1u, trace.Count("] audio route chain : out 3 < unit 5 < in 1\n"));
    EXPECT_NE(std::string::npos,
              trace.Text().find("/uac_scan_device] found AUDIO Class interface, subclass=0x1, protocol=0"));
}

TEST(LibUacParserTest, RouteThroughAMixerEndsAtTheMixer)
{
    const auto ac = Scan(LoadUsbFixture("mixer_type2"));

    // The walk stops at mixer unit 7, which is a leaf of the route tree.
    EXPECT_EQ((std::vector<std::string>{"out 3 < unit 7"}), Chains(*ac));
    const auto& root = ac->routes[0]->root();
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ(uac::uac_route_node::UNIT, root.children[0]->kind);
    EXPECT_TRUE(root.children[0]->children.empty());
    // Child nodes point back to their parent.
    EXPECT_EQ(&root, root.children[0]->parent);
}

TEST(LibUacParserTest, StreamingSettingsKeepEndpointFormatAndFrequenciesAndDropASettingWithoutFormat)
{
    const auto ac = Scan(LoadUsbFixture("headset"));
    ASSERT_EQ(2u, ac->streaming_interfaces.size());

    const auto& capture = *ac->streaming_interfaces[0];
    EXPECT_EQ(1, capture.bInterfaceNr);
    // Alternate 0 carries no format and is dropped, so the single kept setting is alternate 1.
    ASSERT_EQ(1u, capture.altsettings.size());
    const auto& alt = capture.altsettings[0];
    EXPECT_EQ(1, alt.bAlternateSetting);
    EXPECT_EQ(3, alt.bTerminalLink);
    EXPECT_EQ(1, alt.bDelay);
    EXPECT_EQ(0x0001, alt.wFormatTag);
    EXPECT_EQ(0x81, alt.bEndpointAddress);
    EXPECT_EQ(192, alt.wMaxPacketSize);
    EXPECT_EQ(0x01, alt.bmAttributes);
    EXPECT_EQ(1, alt.format.bFormatType);
    EXPECT_EQ(2, alt.format.bNrChannels);
    EXPECT_EQ(2, alt.format.bSubframeSize);
    EXPECT_EQ(16, alt.format.bBitResolution);
    EXPECT_EQ((std::vector<uint32_t>{44100, 48000}), alt.format.tSamFreq);

    const auto& playback = *ac->streaming_interfaces[1];
    ASSERT_EQ(1u, playback.altsettings.size());
    const auto& range = playback.altsettings[0].format;
    // bSamFreqType 0 marks a continuous range: the bounds are filled and the discrete list stays
    // empty.
    EXPECT_EQ(0, range.bSamFreqType);
    EXPECT_EQ(8000u, range.tLowerSamFreq);
    EXPECT_EQ(48000u, range.tUpperSamFreq);
    EXPECT_TRUE(range.tSamFreq.empty());
}

TEST(LibUacParserTest, TypeTwoFormatKeepsOnlyItsType)
{
    const auto ac = Scan(LoadUsbFixture("mixer_type2"));
    ASSERT_EQ(1u, ac->streaming_interfaces[0]->altsettings.size());
    const auto& alt = ac->streaming_interfaces[0]->altsettings[0];

    EXPECT_EQ(0x1001, alt.wFormatTag);
    EXPECT_EQ(2, alt.format.bFormatType);
    // Channel count, frequency type and frequency list keep their zero or empty defaults for a
    // Type II format.
    EXPECT_EQ(0, alt.format.bNrChannels);
    EXPECT_EQ(0, alt.format.bSamFreqType);
    EXPECT_TRUE(alt.format.tSamFreq.empty());
}

TEST(LibUacParserTest, SettingWithDataAndFeedbackEndpointRefusesTheDevice)
{
    try {
        Scan(LoadUsbFixture("feedback_endpoint"));
        FAIL() << "no exception";
    } catch (const uac::uac_exception& e) {
        // The message names the interface number and the endpoint count that was refused.
        EXPECT_STREQ("Invalid number of endpoints in this interface(1): 2", e.what());
    }
}

struct Refusal_t {
    const char* name;
    UsbFixture_t fixture;
    const char* message;
    bool invalidDevice;
};

TEST(LibUacParserTest, BrokenAudioControlAndMissingAudioControlAreRefused)
{
    const Bytes streamingFirst = {0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00};
    UsbFixture_t streamingBeforeControl = AudioControlDevice({});
    // Turn interface 0 into a streaming interface: no audio control precedes it.
    streamingBeforeControl.configs[0][15] = 0x02;
    // Each case gives the expected message and says which handler must catch it; the
    // invalid_device_exception handler is tried first.
    const std::vector<Refusal_t> cases = {
        {"no class bytes", AudioControlDevice({}), "no extra data available for a given interface: bInterfaceNumber=0",
         false},
        {"two class bytes", AudioControlDevice({0x02, 0x24}),
         "no extra data available for a given interface: bInterfaceNumber=0", false},
        {"terminal first", AudioControlDevice(MIC_TERMINAL_1),
         "expected a HEADER first but got an invalid descriptor sizeof(12) 36:2", false},
        {"header of 7 bytes", AudioControlDevice({0x07, 0x24, 0x01, 0x00, 0x01, 0x07, 0x00}),
         "expected a HEADER first but got an invalid descriptor sizeof(7) 36:1", false},
        {"keyboard", LoadUsbFixture("keyboard"), "Invalid device", true},
        {"streaming before control", streamingBeforeControl, "Invalid device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Scan(c.fixture);
            ADD_FAILURE() << "no exception";
        } catch (const uac::invalid_device_exception& e) {
            EXPECT_TRUE(c.invalidDevice);
            EXPECT_STREQ(c.message, e.what());
        } catch (const uac::uac_exception& e) {
            EXPECT_FALSE(c.invalidDevice);
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TEST(LibUacParserTest, ZeroLengthDescriptorEndsTheWalkWithWhatCameBefore)
{
    UacTest::UacTraceCapture trace;
    const Bytes zero = {0x00, 0x24, 0x02, 0x09, 0x00, 0x00};
    // The zero-length descriptor ends the walk instead of looping on a step of 0: the terminal
    // before it is kept, and the output terminal after it is never read.
    const auto ac = Scan(AudioControlDevice(Join({HEADER_NO_STREAMS, MIC_TERMINAL_1, zero, STREAM_OUTPUT_3_FROM_5})));

    EXPECT_EQ(1u, ac->input_terminals.size());
    EXPECT_TRUE(ac->output_terminals.empty());
    EXPECT_EQ(1u, trace.Count("Bad descriptor size 0"));
}

TEST(LibUacParserTest, DescriptorLongerThanTheRemainingBytesEndsTheWalk)
{
    UacTest::UacTraceCapture trace;
    const Bytes truncated = {0x0c, 0x24, 0x02, 0x02, 0x01, 0x02};
    const auto ac = Scan(AudioControlDevice(Join({HEADER_NO_STREAMS, MIC_TERMINAL_1, truncated})));

    EXPECT_EQ(1u, ac->input_terminals.size());
    // The truncated terminal announces 12 bytes, but only 6 remain.
    EXPECT_EQ(1u, trace.Count("Bad descriptor size, exceeds remaining bytes 6 < 12"));
}

TEST(LibUacParserTest, UnitsFeedingEachOtherInACircleEndTheRoute)
{
    const Bytes unit5From6 = {0x09, 0x24, 0x06, 0x05, 0x06, 0x01, 0x03, 0x00, 0x00};
    const Bytes unit6From5 = {0x09, 0x24, 0x06, 0x06, 0x05, 0x01, 0x03, 0x00, 0x00};
    // Unit 5 names unit 6 as its source and unit 6 names unit 5; output 3 starts the walk at 5.
    const auto ac = Scan(AudioControlDevice(Join({HEADER_NO_STREAMS, unit5From6, unit6From5, STREAM_OUTPUT_3_FROM_5})));

    // The walk visits 5 and 6 once each, meets 5 again, and ends the chain with the
    // invalid-topology note instead of looping.
    EXPECT_EQ((std::vector<std::string>{
                  "out 3 < unit 5 < unit 6 <- This topology looks invalid, not ending with the Terminal."}),
              Chains(*ac));
}

TEST(LibUacParserTest, ShortDescriptorsReadNoFurtherThanTheirLength)
{
    // A header announcing three streaming interfaces but holding one; a terminal cut after its
    // type; a format announcing three frequencies but holding one.
    const Bytes header = {0x09, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x01};
    const Bytes shortTerminal = {0x06, 0x24, 0x02, 0x01, 0x01, 0x02};
    const Bytes output = {0x09, 0x24, 0x03, 0x03, 0x01, 0x01, 0x00, 0x01, 0x00};
    const Bytes stream = {
        0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,             // alt 0
        0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,             // alt 1
        0x07, 0x24, 0x01, 0x03, 0x01, 0x01, 0x00,                         // AS_GENERAL
        0x0b, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x03, 0x80, 0xbb, 0x00, // 3 announced, 1 held
        0x09, 0x05, 0x81, 0x05, 0x60, 0x00, 0x01, 0x00, 0x00,             // endpoint
    };
    // The streaming bytes follow as interface 1, after interface 0's control bytes.
    const auto ac = Scan(AudioControlDevice(Join({header, shortTerminal, output}), stream));

    ASSERT_EQ(1u, ac->streaming_interfaces.size());
    ASSERT_EQ(1u, ac->input_terminals.size());
    EXPECT_EQ(0x0201, ac->input_terminals[0].wTerminalType);
    // The terminal is cut before its channel count, which stays 0.
    EXPECT_EQ(0, ac->input_terminals[0].bNrChannels);
    // The output's source 1 is the short terminal, so the route still reaches it.
    EXPECT_EQ((std::vector<std::string>{"out 3 < in 1"}), Chains(*ac));
    ASSERT_EQ(1u, ac->streaming_interfaces[0]->altsettings.size());
    const auto& format = ac->streaming_interfaces[0]->altsettings[0].format;
    // The announced count of 3 is kept, while only the one frequency present is read into the
    // list.
    EXPECT_EQ(3, format.bSamFreqType);
    EXPECT_EQ((std::vector<uint32_t>{48000}), format.tSamFreq);
}

TEST(LibUacParserTest, HeaderLongerThanItsBytesKeepsTheHeaderAndWalksNothing)
{
    const Bytes header = {0xff, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, 0x05, 0x01, 0x02};
    const auto ac = Scan(AudioControlDevice(header));

    // The header's fields are kept even though its announced length runs past the data.
    EXPECT_EQ(0x0100, ac->bcdADC);
    // Five streaming interfaces announced, the two present are read.
    ASSERT_EQ(2u, ac->streaming_interfaces.size());
    EXPECT_EQ(2, ac->streaming_interfaces[1]->bInterfaceNr);
    // Nothing after the header is walked, so there are no terminals and no routes.
    EXPECT_TRUE(ac->routes.empty());
}

TEST(LibUacParserTest, ZeroLengthStreamingAndEndpointDescriptorsEndTheirWalks)
{
    const Bytes stream = {
        0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,             // alt 0
        0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,             // alt 1
        0x07, 0x24, 0x01, 0x03, 0x01, 0x01, 0x00,                         // AS_GENERAL
        0x0b, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x01, 0x80, 0xbb, 0x00, // FORMAT_TYPE I 48000
        0x09, 0x05, 0x81, 0x05, 0x60, 0x00, 0x01, 0x00, 0x00,             // endpoint
        0x00, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00,                         // zero-length EP_GENERAL
        0x09, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00,             // alt 2
        0x07, 0x24, 0x01, 0x03, 0x01, 0x01, 0x00,                         // AS_GENERAL
        0x00, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x01, 0x80, 0xbb, 0x00, // zero-length FORMAT_TYPE
    };
    const Bytes header = {0x09, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01};
    const auto ac = Scan(AudioControlDevice(Join({header, MIC_TERMINAL_1}), stream));

    // The zero length swallows the rest of the configuration, alternate setting 2 included.
    ASSERT_EQ(1u, ac->streaming_interfaces[0]->altsettings.size());
    const auto& alt = ac->streaming_interfaces[0]->altsettings[0];
    EXPECT_EQ((std::vector<uint32_t>{48000}), alt.format.tSamFreq);
    // bmAttributes stays 0: the zero-length class-specific endpoint descriptor ended the endpoint
    // walk before it was read.
    EXPECT_EQ(0, alt.bmAttributes);
}

// Every cut of the headset's configuration, and many randomly damaged copies of each fixture:
// the scan ends with a model or one of the library's refusals, never reads outside the bytes (the
// sanitizer build checks) and never loops.
TEST(LibUacParserTest, TruncatedAndDamagedConfigurationsEndInAModelOrARefusal)
{
    std::vector<UsbFixture_t> inputs;
    const UsbFixture_t headset = LoadUsbFixture("headset");
    // Cuts run from 9 bytes, the configuration header alone, up to one byte short of the full
    // configuration.
    for (size_t length = 9; length < headset.configs[0].size(); ++length) {
        UsbFixture_t cut = headset;
        cut.configs[0].resize(length);
        inputs.push_back(cut);
    }
    // A fixed seed gives the same damaged copies on every run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    for (const char* name : {"headset", "microphone", "mixer_type2", "feedback_endpoint"}) {
        const UsbFixture_t fixture = LoadUsbFixture(name);
        for (int copy = 0; copy < 150; ++copy) {
            UsbFixture_t damaged = fixture;
            auto& bytes = damaged.configs[0];
            for (int hit = 0; hit < 3; ++hit) {
                // The configuration header stays, so that the fake host parses the rest.
                bytes[9 + random() % (bytes.size() - 9)] = static_cast<uint8_t>(random());
            }
            inputs.push_back(damaged);
        }
    }
    UacTest::UacTraceCapture quiet;
    size_t models = 0;
    for (const auto& input : inputs) {
        try {
            const auto ac = Scan(input);
            // A scan may return a model or throw one of these two library exceptions; any other
            // exception escapes and fails the test.
            models += ac ? 1 : 0;
        } catch (const uac::uac_exception&) {
        } catch (const uac::usb_exception&) {
        }
    }
    // At least one input must still yield a model, so the loop cannot pass by refusing everything.
    EXPECT_GT(models, 0u);
}

TEST(LibUacParserTest, NoConfigurationIsAHostError)
{
    FakeUsbHost host;
    const int address = host.Plug(LoadUsbFixture("microphone"), 1, {1});
    // The fake fails the configuration read with −5, which the message names
    // LIBUSB_ERROR_NOT_FOUND.
    host.FailConfig(address, -5);
    auto context = UsbHost::Create();
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    context->GetDeviceList(devices);
    try {
        uac::uac_scan_device(*devices.at(0));
        FAIL() << "no exception";
    } catch (const uac::usb_exception& e) {
        EXPECT_STREQ("libusb_get_config_descriptor() LIBUSB_ERROR_NOT_FOUND", e.what());
        EXPECT_EQ(-5, e.code());
    }
}

TEST(LibUacParserTest, TerminalTypeMatching)
{
    struct Case_t {
        uint16_t wanted;
        uint16_t type;
        bool match;
    };
    // In this table 0x0200 accepts 0x0200 to 0x02ff, and 0x0600 accepts 0x0201 and 0x0603 but not
    // 0x0301 or 0x0101. A wanted type with a nonzero low byte matches only itself.
    const Case_t cases[] = {
        {0x0200, 0x0201, true}, {0x0200, 0x02ff, true},  {0x0200, 0x0101, false}, {0x0200, 0x0200, true},
        {0x0600, 0x0201, true}, {0x0600, 0x0603, true},  {0x0600, 0x0301, false}, {0x0600, 0x0101, false},
        {0x0201, 0x0201, true}, {0x0201, 0x0202, false}, {0x0101, 0x0101, true},  {0x0300, 0x0301, true},
        {0x0100, 0x0101, true}, {0x0100, 0x0201, false},
    };
    for (const auto& c : cases) {
        // On failure both values are printed in hex.
        EXPECT_EQ(c.match, uac::uac_terminal_type_matches(c.wanted, c.type))
            << std::hex << "wanted 0x" << c.wanted << " type 0x" << c.type;
    }
}

TEST(LibUacParserTest, RouteHasTheTerminalTypesOfItsOutputAndItsInputs)
{
    const auto ac = Scan(LoadUsbFixture("headset"));
    const auto& mic = *ac->routes[0];
    const auto& speaker = *ac->routes[1];

    // The mic route holds input 0x0201 and output 0x0101, so it has both exact types and the
    // 0x0200 family.
    EXPECT_TRUE(mic.has_terminal_type(0x0201));
    EXPECT_TRUE(mic.has_terminal_type(0x0200));
    EXPECT_TRUE(mic.has_terminal_type(0x0101));
    // 0x0300 covers 0x0101 too (high byte 0x01 lies within 0x03); 0x0400 covers neither terminal.
    EXPECT_TRUE(mic.has_terminal_type(0x0300));
    EXPECT_FALSE(mic.has_terminal_type(0x0400));
    // The speaker route holds input 0x0101 and output 0x0301, and nothing in the 0x02xx range.
    EXPECT_TRUE(speaker.has_terminal_type(0x0301));
    EXPECT_TRUE(speaker.has_terminal_type(0x0101));
    EXPECT_FALSE(speaker.has_terminal_type(0x0200));
}

} // namespace

} // namespace LibUacParserTestFile
