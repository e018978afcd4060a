// The USB audio class context, device and handle on the shared fake USB host: the device list
// (audio devices only, one scan line per device, the quirk device), the event thread of a context
// of its own, wrapping, opening and closing, detach after unplugging, the mute and volume requests
// and their failures, routes and their streaming interfaces, interface names, and the text of
// print_configuration.
#include "libuac/uac_context.h"

#include "libuac/UacTraceCapture.h"
#include "libuac/uac_device.h"
#include "libuac/uac_device_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_parser.h"
#include "support/FakeUsbHost.h"
#include "usbhost/UsbHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace LibUacDeviceTestFile {

namespace {

using TestSupport::FakeUsbHost;
using TestSupport::LoadUsbFixture;

// Tests plug their fixtures into m_Fake before calling Context or OnlyDevice. The uac context gets
// only a raw pointer to the host, so m_Host owns it. Because m_Fake is declared first, it outlives
// the host.
class LibUacDeviceTest : public ::testing::Test {
protected:
    // A context on a host context of the test's own; nobody handles its events.
    std::shared_ptr<uac::uac_context> Context()
    {
        m_Host = UsbHost::Create();
        return uac::uac_context::create(m_Host.get());
    }

    std::shared_ptr<uac::uac_device> OnlyDevice()
    {
        // Lists through a fresh context; a count other than one is a recorded failure, and an
        // empty list returns nullptr.
        auto devices = Context()->get_device_list();
        EXPECT_EQ(1u, devices.size());
        return devices.empty() ? nullptr : devices[0];
    }

    bool TraceHas(const std::string& line) const
    {
        // Matches a whole trace line, not a substring.
        const auto trace = m_Fake.Trace();
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    }

    FakeUsbHost m_Fake;
    std::unique_ptr<UsbHost> m_Host;
};

TEST_F(LibUacDeviceTest, DeviceListHoldsOnlyAudioDevicesAndScansEachDeviceOnce)
{
    m_Fake.Plug(LoadUsbFixture("keyboard"), 1, {1, 1});
    m_Fake.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
    UacTest::UacTraceCapture trace;

    const auto devices = Context()->get_device_list();

    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(0x0c76, devices[0]->get_vendor_id());
    EXPECT_EQ(0x161f, devices[0]->get_product_id());
    // Both devices are scanned, the keyboard too, each exactly once, though only the microphone is
    // listed; scan lines show vendor:product in lower-case hex.
    EXPECT_EQ(2u, trace.Count("try to scan device: "));
    EXPECT_EQ(1u, trace.Count("/uac_device_impl] try to scan device: 046d:c31c\n"));
    EXPECT_EQ(1u, trace.Count("/uac_device_impl] try to scan device: 0c76:161f\n"));
}

TEST_F(LibUacDeviceTest, DeviceWhoseStreamHasAFeedbackEndpointIsNotListed)
{
    m_Fake.Plug(LoadUsbFixture("feedback_endpoint"), 1, {1, 1});
    m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});

    // Scanning the feedback-endpoint fixture throws, and the listing drops that device instead of
    // passing the error on, leaving only the headset.
    const auto devices = Context()->get_device_list();

    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(0x0d8d, devices[0]->get_vendor_id());
}

TEST_F(LibUacDeviceTest, QuirkDeviceIsDescribedAsTwoChannelsAt48000)
{
    m_Fake.Plug(LoadUsbFixture("capture_534d_2109"), 1, {1, 2});
    UacTest::UacTraceCapture trace;

    const auto device = OnlyDevice();
    ASSERT_TRUE(device);
    // A dynamic_cast to a reference throws std::bad_cast if the device isn't the implementation
    // type, which ends the test.
    const auto& impl = dynamic_cast<const uac::uac_device_impl&>(*device);
    const auto& format = impl.audio_control().streaming_interfaces.at(0)->altsettings.at(0).format;

    EXPECT_EQ(2, format.bNrChannels);
    EXPECT_EQ((std::vector<uint32_t>{48000}), format.tSamFreq);
    EXPECT_TRUE(impl.has_quirk());
    // The quirk is applied once for this one device during the listing.
    EXPECT_EQ(1u, trace.Count("/fix_device_quirks] Apply device quirks!!\n"));
}

TEST_F(LibUacDeviceTest, QuirkDeviceWithoutStreamingSettingsIsStillListed)
{
    auto fixture = LoadUsbFixture("capture_534d_2109");
    // Interface 1 alternate setting 1 loses its endpoint count: the setting is dropped.
    auto& config = fixture.configs.at(0);
    const std::vector<uint8_t> alt1 = {0x09, 0x04, 0x01, 0x01, 0x01};
    // The pattern is matched by its first five bytes, so other interface descriptors are left
    // alone; without a match the test stops at the next assertion.
    auto at = std::search(config.begin(), config.end(), alt1.begin(), alt1.end());
    ASSERT_NE(config.end(), at);
    // Only the loaded copy is changed, before it is plugged.
    at[4] = 0;
    m_Fake.Plug(fixture, 1, {1, 2});

    const auto device = OnlyDevice();
    ASSERT_TRUE(device);
    const auto& impl = dynamic_cast<const uac::uac_device_impl&>(*device);
    // With its only setting dropped the interface has none, yet the device is still listed and
    // still flagged as quirky.
    EXPECT_TRUE(impl.audio_control().streaming_interfaces.at(0)->altsettings.empty());
    EXPECT_TRUE(impl.has_quirk());
}

TEST_F(LibUacDeviceTest, ContextOfItsOwnRunsAnEventThreadUntilDestroyed)
{
    UacTest::UacTraceCapture trace;
    {
        // Created without a host, so it makes its own; the fake counts one live host context while
        // it exists.
        auto context = uac::uac_context::create();
        ASSERT_EQ(1, m_Fake.LiveContexts());
        const std::string text = trace.Text();
        EXPECT_NE(std::string::npos, text.find("/uac_context_impl] create context with usb context: (nil)\n"));
    }
    // Leaving the scope destroyed the context, and with it the host context it made.
    EXPECT_EQ(0, m_Fake.LiveContexts());
    const std::string text = trace.Text();
    const size_t start = text.find("/operator()] THREAD START 0x");
    const size_t join = text.find("/~uac_context_impl] JOIN THREAD\n");
    const size_t stop = text.find("/operator()] THREAD STOP\n");
    ASSERT_NE(std::string::npos, start);
    ASSERT_NE(std::string::npos, join);
    ASSERT_NE(std::string::npos, stop);
    // The destructor logs its join before the thread logs its stop, so the thread ends while the
    // destructor is joining it.
    EXPECT_LT(join, stop);
}

TEST_F(LibUacDeviceTest, ContextWhoseHostCannotStartThrows)
{
    // When the fake refuses to create a host context, making a uac context of its own throws
    // usb_exception.
    m_Fake.FailCreate(true);
    EXPECT_THROW(uac::uac_context::create(), uac::usb_exception);
}

TEST_F(LibUacDeviceTest, OpenSwitchesOnKernelDriverDetachAndCloseReleasesTheControlInterface)
{
    m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    auto handle = OnlyDevice()->open();
    handle->close();
    // The second close adds nothing: the trace holds one release and one close.
    handle->close();

    // Open turns automatic kernel driver detach on (1 passed, 0 returned); close releases
    // interface 0 and then closes the handle.
    EXPECT_EQ(
        (std::vector<std::string>{"open 1-1.2", "autodetach 1-1.2 1 -> 0", "release 1-1.2 0 -> 0", "close 1-1.2"}),
        m_Fake.Trace());
    EXPECT_EQ(0, m_Fake.OpenHandles());
}

TEST_F(LibUacDeviceTest, OpenFailureIsAHostError)
{
    const int address = m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    // The fake fails the open with -3, which the message names LIBUSB_ERROR_ACCESS.
    m_Fake.FailOpen(address, -3);
    try {
        OnlyDevice()->open();
        FAIL() << "no exception";
    } catch (const uac::usb_exception& e) {
        EXPECT_STREQ("libusb_open() LIBUSB_ERROR_ACCESS", e.what());
        // what() names the failing call and the error; code() keeps the raw host code.
        EXPECT_EQ(-3, e.code());
    }
}

TEST_F(LibUacDeviceTest, DetachOfAnUnpluggedDeviceForgetsTheHandle)
{
    const int address = m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    auto handle = OnlyDevice()->open();
    m_Fake.Unplug(address);
    UacTest::UacTraceCapture trace;

    // Detach returns the release's error, -4, and the fake holds no open handle afterwards.
    EXPECT_EQ(-4, handle->detach());
    EXPECT_EQ(0, m_Fake.OpenHandles());
    // The later close and destruction trace a second close attempt, yet the control interface is
    // released only once.
    handle->close();
    handle.reset();

    const auto fake = m_Fake.Trace();
    EXPECT_EQ(1, std::count(fake.begin(), fake.end(), "release 1-1.2 0 -> -4"));
    EXPECT_EQ(1u, trace.Count("release AC intf(0)"));
    EXPECT_EQ(1u, trace.Count("begin detach\n"));
    EXPECT_EQ(2u, trace.Count("begin close\n"));
}

TEST_F(LibUacDeviceTest, WrapSysDeviceGivesAHandleAndAFailureThrows)
{
    const int address = m_Fake.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
    auto context = Context();

    // The fake's device address serves as the system handle to wrap.
    auto handle = context->wrap_sys_device(address);
    ASSERT_TRUE(handle);
    EXPECT_EQ(0x0c76, handle->get_device()->get_vendor_id());
    try {
        // No device was plugged at 99, so wrapping fails with the no-device error.
        context->wrap_sys_device(99);
        FAIL() << "no exception";
    } catch (const uac::usb_exception& e) {
        EXPECT_STREQ("libusb_wrap_sys_device() LIBUSB_ERROR_NO_DEVICE", e.what());
    }
}

TEST_F(LibUacDeviceTest, WrapOfANonAudioDeviceClosesTheHostHandle)
{
    const int address = m_Fake.Plug(LoadUsbFixture("keyboard"), 1, {1, 1});
    // The keyboard is refused as not an audio device, and the host handle opened to inspect it is
    // closed, leaving none open.
    EXPECT_THROW(Context()->wrap_sys_device(address), uac::invalid_device_exception);
    EXPECT_EQ(0, m_Fake.OpenHandles());
}

TEST_F(LibUacDeviceTest, RoutesAreChosenByTerminalTypesAndLeadToTheirStreamingInterface)
{
    m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    const auto device = OnlyDevice();

    // The first type is matched against a route's input terminal and the second against its
    // output: only out 3 < unit 5 < in 1 has a 0x0201 input and a 0x0101 output.
    const auto capture = device->query_audio_routes(0x0200, 0x0100);
    ASSERT_EQ(1u, capture.size());
    // Interface 1's setting links to terminal 3, the route's output.
    EXPECT_EQ(1, device->get_stream_interface(capture[0])->bInterfaceNr);
    // Output 0x0301 is terminal 4, whose route starts at input 0x0101, so nothing matches.
    EXPECT_TRUE(device->query_audio_routes(0x0200, 0x0301).empty());

    const auto playback = device->query_audio_routes(0x0101, 0x0300);
    ASSERT_EQ(1u, playback.size());
    try {
        // The playback route ends at terminal 4, and no streaming setting links to it (interface 2
        // links to terminal 2), so the lookup throws out_of_range.
        device->get_stream_interface(playback[0]);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("missing stream interface for a given route", e.what());
    }
}

TEST_F(LibUacDeviceTest, MuteAndVolumeAreAskedOfTheFeatureUnitFeedingTheRoute)
{
    const int address = m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    // Both scripted requests carry 0x0500 as their last field, unit 5 in the high byte, the
    // feature unit feeding output terminal 3. Which call uses which reply shows that 0x0100 serves
    // the mute query and 0x0200 the volume query.
    m_Fake.ScriptControl(address, {0xa1, 0x81, 0x0100, 0x0500}, {0x01});
    m_Fake.ScriptControl(address, {0xa1, 0x81, 0x0200, 0x0500}, {0x00, 0xf4});
    const auto device = OnlyDevice();
    const auto route = device->query_audio_routes(0x0201, 0x0101).at(0);
    auto handle = device->open();

    EXPECT_TRUE(handle->is_master_muted(route));
    // The two reply bytes are little-endian: 0x00, 0xf4 give 0xf400 = 62464, which as a signed
    // 16-bit value is 62464 − 65536 = −3072.
    EXPECT_EQ(-3072, handle->get_feature_master_volume(route));
    // Each control line ends in the requested length, then the transferred length: 1 byte for
    // mute, 2 for volume.
    EXPECT_TRUE(TraceHas("control 1-1.2 a1 81 0100 0500 1 -> 1"));
    EXPECT_TRUE(TraceHas("control 1-1.2 a1 81 0200 0500 2 -> 2"));
}

TEST_F(LibUacDeviceTest, FailedMuteAndVolumeRequestsThrowWithTheirContext)
{
    m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    const auto device = OnlyDevice();
    const auto route = device->query_audio_routes(0x0201, 0x0101).at(0);
    auto handle = device->open();

    struct Case_t {
        std::function<void()> call;
        const char* message;
    };
    // Nothing is scripted here, so the fake fails both requests with −9, which the messages name
    // LIBUSB_ERROR_PIPE.
    const Case_t cases[] = {
        {[&] { handle->is_master_muted(route); }, "is_master_muted() LIBUSB_ERROR_PIPE"},
        {[&] { handle->get_feature_master_volume(route); }, "get_feature_master_volume LIBUSB_ERROR_PIPE"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const uac::usb_exception& e) {
            EXPECT_STREQ(c.message, e.what());
            EXPECT_EQ(-9, e.code());
        }
    }
}

TEST_F(LibUacDeviceTest, InterfaceNameIsItsStringOrEmptyWhenUnreadable)
{
    const int address = m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    auto handle = OnlyDevice()->open();
    // The name is string descriptor 3, the control interface's string index; failing just that
    // index below gives an empty name and one trace line.
    EXPECT_EQ("Headset Control", handle->get_interface_name());

    m_Fake.FailString(address, 3, -9);
    UacTest::UacTraceCapture trace;
    EXPECT_EQ("", handle->get_interface_name());
    EXPECT_EQ(1u, trace.Count("/getString] Failed to read string descriptor\n"));
}

TEST_F(LibUacDeviceTest, PrintConfigurationWritesTheParsedConfiguration)
{
    m_Fake.Plug(LoadUsbFixture("headset"), 1, {1, 2});
    auto handle = OnlyDevice()->open();
    // The output goes to a temporary file, which is rewound and read back in 512-byte chunks until
    // fread returns 0.
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);

    handle->print_configuration(file);

    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(file);
    // Interface 1 lists discrete frequencies (bSamFreqType 2 with two entries) and interface 2 a
    // continuous range (type 0 with lower and upper bounds). Only alternate settings that were
    // kept appear, so neither interface shows alternate 0.
    const std::string expected = "--- USB AUDIO DEVICE CONFIGURATION ---\n"
                                 "Audio Control:\n"
                                 "bcdADC: 0x0100\n"
                                 "bInterfaceNumber: 0\n"
                                 "iInterface: Headset Control\n"
                                 "Input Terminals:\n"
                                 "- bTerminalID: 1\n\twTerminalType: 0x0201\n\tbAssocTerminal: 0\n"
                                 "\tbNrChannels: 2\n\twChannelConfig: 0x0003\n\tiTerminal: 0\n"
                                 "- bTerminalID: 2\n\twTerminalType: 0x0101\n\tbAssocTerminal: 0\n"
                                 "\tbNrChannels: 2\n\twChannelConfig: 0x0003\n\tiTerminal: 0\n"
                                 "Units:\n"
                                 "- bUnitID: 5\n\tunitType: 0x06\n"
                                 "- bUnitID: 6\n\tunitType: 0x06\n"
                                 "Output Terminals:\n"
                                 "- bTerminalID: 3\n\twTerminalType: 0x0101\n\tbAssocTerminal: 0\n"
                                 "\tbSourceID: 5\n\tiTerminal: 0\n"
                                 "- bTerminalID: 4\n\twTerminalType: 0x0301\n\tbAssocTerminal: 0\n"
                                 "\tbSourceID: 6\n\tiTerminal: 0\n"
                                 "Audio Streams:\n"
                                 "- bInterfaceNr: 1\n"
                                 "\tbAlternateSetting: 1\n\t  bTerminalLink: 3\n\t  wFormatTag: 0x0001\n\t  bDelay: 1\n"
                                 "\t  bFormatType: 0x01\n\t  bNrChannels: 2\n\t  bSubframeSize: 2\n"
                                 "\t  bBitResolution: 16\n\t  bSamFreqType: 2\n"
                                 "\t  tSamFreq[0]: 44100\n\t  tSamFreq[1]: 48000\n"
                                 "\t  wMaxPacketSize: 192\n"
                                 "- bInterfaceNr: 2\n"
                                 "\tbAlternateSetting: 1\n\t  bTerminalLink: 2\n\t  wFormatTag: 0x0001\n\t  bDelay: 1\n"
                                 "\t  bFormatType: 0x01\n\t  bNrChannels: 2\n\t  bSubframeSize: 2\n"
                                 "\t  bBitResolution: 16\n\t  bSamFreqType: 0\n"
                                 "\t  tLowerSamFreq: 8000\n\t  tUpperSamFreq: 48000\n"
                                 "\t  wMaxPacketSize: 192\n";
    EXPECT_EQ(expected, text);
}

} // namespace

} // namespace LibUacDeviceTestFile
