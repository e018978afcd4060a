// Streaming of the USB audio class library on scripted transfers: the format queries ascending
// and without repeats, find_stream_format over tags, channels, discrete and continuous rates,
// start_streaming's claims, frequency request, alternate setting and 16 transfers of burst
// packets, packets delivered to the callback, the quirk device's first subframe dropped once,
// an unplugged device ending every transfer before stop returns, and the refused arguments.
#include "libuac/uac_streaming.h"

#include "UacTraceCapture.h"
#include "libuac/uac_context.h"
#include "libuac/uac_device.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_parser.h"
#include "support/FakeUsbHost.h"
#include "support/WaitFor.h"
#include "usbhost/UsbHostTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace LibUacStreamingTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one alternate setting. wMaxPacketSize is 96 times the setting number so a test can tell
// from the packet size which setting was chosen. bSamFreqType is the count of discrete rates, so
// an empty list gives 0 and the lower/upper pair is the continuous range. Subframe size is bits/8,
// so 24 bits gives 3.
uac::uac_altsetting Setting(uint8_t number, uint16_t tag, uint8_t type, uint8_t channels, uint8_t bits,
                            std::vector<uint32_t> rates, uint32_t lower = 0, uint32_t upper = 0)
{
    uac::uac_altsetting alt;
    alt.bAlternateSetting = number;
    alt.wFormatTag = tag;
    alt.wMaxPacketSize = static_cast<uint16_t>(96 * number);
    alt.format.bFormatType = type;
    alt.format.bNrChannels = channels;
    alt.format.bSubframeSize = static_cast<uint8_t>(bits / 8);
    alt.format.bBitResolution = bits;
    alt.format.bSamFreqType = static_cast<uint8_t>(rates.size());
    alt.format.tSamFreq = std::move(rates);
    alt.format.tLowerSamFreq = lower;
    alt.format.tUpperSamFreq = upper;
    return alt;
}

// PCM is offered by four settings but is listed once. Setting 5 is Type II, and per the expected
// values its channels, rate and zero bit resolution appear in no PCM query.
TEST(LibUacStreamingTest, FormatQueriesAreAscendingWithoutRepeats)
{
    uac::uac_streaming_interface interface(1);
    interface.altsettings = {
        Setting(1, uac::UAC_FORMAT_PCM, 1, 2, 24, {96000, 48000}),
        Setting(2, uac::UAC_FORMAT_PCM, 1, 1, 16, {48000, 44100}),
        Setting(3, uac::UAC_FORMAT_PCM8, 1, 2, 8, {8000}),
        Setting(4, uac::UAC_FORMAT_PCM, 1, 2, 16, {}, 8000, 32000),
        // A Type II setting is counted for the tags only.
        Setting(5, uac::UAC_FORMAT_PCM, 2, 6, 0, {22050}),
    };
    EXPECT_EQ((std::vector<uac::uac_audio_data_format_type>{uac::UAC_FORMAT_PCM, uac::UAC_FORMAT_PCM8}),
              interface.get_supported_formats());
    // Six channels from the Type II setting 5 are absent, leaving only the 2 and 1 of the Type I
    // PCM settings.
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), interface.get_supported_channels(uac::UAC_FORMAT_PCM));
    // 8000 and 32000 are the ends of setting 4's continuous range, merged with the discrete rates
    // and sorted. 48000, offered by settings 1 and 2, appears once, and Type II's 22050 does not
    // appear.
    EXPECT_EQ((std::vector<uint32_t>{8000, 32000, 44100, 48000, 96000}),
              interface.get_supported_sampling_rates(uac::UAC_FORMAT_PCM));
    EXPECT_EQ((std::vector<uint8_t>{16, 24}), interface.get_supported_bit_resolutions(uac::UAC_FORMAT_PCM));
    EXPECT_EQ((std::vector<uint8_t>{8}), interface.get_supported_bit_resolutions(uac::UAC_FORMAT_PCM8));
    // A tag that no setting carries yields empty lists rather than an error.
    EXPECT_TRUE(interface.get_supported_channels(uac::UAC_FORMAT_ALAW).empty());
}

// The first case is matched by setting 1 alone. ANY with 1 channel at 44100 picks setting 2 (PCM8)
// even though setting 3's range 8000..48000 also covers 44100, so list order decides. 8000 hits
// the inclusive lower end of setting 3, and 48001 is above its upper end.
TEST(LibUacStreamingTest, FindStreamFormatTakesTheFirstSettingOfferingTagChannelsAndRate)
{
    uac::uac_streaming_interface interface(1);
    interface.altsettings = {
        Setting(1, uac::UAC_FORMAT_PCM, 1, 2, 16, {48000}),
        Setting(2, uac::UAC_FORMAT_PCM8, 1, 1, 8, {44100}),
        Setting(3, uac::UAC_FORMAT_PCM, 1, 1, 24, {}, 8000, 48000),
        Setting(4, uac::UAC_FORMAT_PCM, 2, 1, 16, {16000}),
    };
    struct Case_t {
        uac::uac_audio_data_format_type tag;
        uint8_t channels;
        uint32_t rate;
        // Alternate setting number expected in the result.
        int setting; // 0: none
    };
    const Case_t cases[] = {
        {uac::UAC_FORMAT_ANY, 2, 48000, 1}, {uac::UAC_FORMAT_ANY, 2, 44100, 0},  {uac::UAC_FORMAT_ANY, 1, 44100, 2},
        {uac::UAC_FORMAT_PCM, 1, 44100, 3}, {uac::UAC_FORMAT_PCM, 1, 8000, 3},   {uac::UAC_FORMAT_PCM, 1, 48001, 0},
        {uac::UAC_FORMAT_PCM, 1, 16000, 3}, {uac::UAC_FORMAT_PCM8, 2, 44100, 0},
    };
    for (const auto& c : cases) {
        const auto found = interface.find_stream_format(c.tag, c.channels, c.rate);
        ASSERT_EQ(c.setting != 0, found.has_value()) << c.tag << " " << int(c.channels) << " " << c.rate;
        if (found) {
            EXPECT_EQ(c.setting, found->bAlternateSetting) << c.rate;
            EXPECT_EQ(c.tag, found->wFormatTag);
            EXPECT_EQ(c.channels, found->bNrChannels);
            EXPECT_EQ(c.rate, found->dwSamplingRate);
            // The packet size comes from the chosen setting, 96 per setting number as built by
            // Setting.
            EXPECT_EQ(96 * c.setting, found->wMaxPacketSize);
        }
    }
    // 22050 is a rate inside setting 3's continuous range only, so the result also carries that
    // setting's 24-bit resolution and 24/8 = 3 byte subframes.
    const auto found = interface.find_stream_format(uac::UAC_FORMAT_ANY, 1, 22050);
    ASSERT_TRUE(found);
    EXPECT_EQ(3, found->bSubframeSize);
    EXPECT_EQ(24, found->bBitResolution);
}

// A capture on a device of the fake host, through a context with its own event thread.
class LibUacStreamingCaptureTest : public ::testing::Test {
protected:
    // Each call plugs the fixture and scripts exactly one answer to the sampling frequency
    // request. A second successful start_streaming needs the request scripted again.
    std::shared_ptr<uac::uac_streaming_interface> Open(const char* fixture)
    {
        // Address of the plugged device, later used to script controls, queue packets, fail
        // submits and unplug.
        m_Address = m_Host.Plug(TestSupport::LoadUsbFixture(fixture), 1, {1});
        m_Context = uac::uac_context::create();
        const auto devices = m_Context->get_device_list();
        EXPECT_EQ(1u, devices.size());
        if (devices.empty()) {
            return nullptr;
        }
        const auto routes = devices[0]->query_audio_routes(0x0200, 0x0101);
        EXPECT_EQ(1u, routes.size());
        // The handle is kept in a member so it outlives the returned interface for the whole test.
        m_Handle = devices[0]->open();
        // The frequency request of the data endpoint 0x81.
        m_Host.ScriptControl(m_Address, {0x22, 0x01, 0x0100, 0x0081}, {});
        return devices[0]->get_stream_interface(routes.at(0));
    }
    // The callback runs on the context's event thread, so each packet's bytes are copied into
    // m_Packets under m_Lock.
    uac::uac_stream_callback Collect()
    {
        return [this](const uint8_t* data, size_t length) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Packets.emplace_back(data, data + length);
        };
    }
    // Returns a copy under the lock so WaitFor can poll from the test thread while the callback
    // appends.
    std::vector<Bytes> Packets()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Packets;
    }
    // Matches whole lines of the fake host's trace, not substrings.
    bool HostTraceHas(const std::string& line) const
    {
        const auto trace = m_Host.Trace();
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    }

    TestSupport::FakeUsbHost m_Host;
    int m_Address = 0;
    std::shared_ptr<uac::uac_context> m_Context;
    std::shared_ptr<uac::uac_device_handle> m_Handle;
    std::mutex m_Lock;
    std::vector<Bytes> m_Packets;
};

// The search resumes one character past each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Bytes run start, start+1, … modulo 256, so Packet(192, 112) ends with (112+191)%256 = 47. This
// makes each queued packet distinguishable.
Bytes Packet(size_t length, uint8_t start)
{
    Bytes packet(length);
    for (size_t i = 0; i < length; ++i) {
        packet[i] = static_cast<uint8_t>(start + i);
    }
    return packet;
}

TEST_F(LibUacStreamingCaptureTest, StereoMicrophoneStreamsSixteenTransfersOfEightPacketsIntoTheCallback)
{
    const auto interface = Open("headset");
    ASSERT_TRUE(interface);
    const auto format = interface->find_stream_format(uac::UAC_FORMAT_ANY, 2, 48000);
    ASSERT_TRUE(format);
    UacTest::UacTraceCapture trace;
    // A burst of 8 with wMaxPacketSize 192 gives total_size 8 × 192 = 1536 per transfer, as the
    // trace order below expects.
    auto stream = m_Handle->start_streaming(interface, *format, Collect(), 8);
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t i = 0; i < 8; ++i) {
        packets.push_back(Packet(192, static_cast<uint8_t>(i * 16)));
    }
    m_Host.QueueIsoPackets(m_Address, 0x81, packets);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Packets().size() == 8; }));
    EXPECT_EQ(packets, Packets());
    stream->stop();
    // A second stop must do nothing; the single "Stop stream" count below checks this.
    stream->stop();

    const std::string text = trace.Text();
    const char* order[] = {"claim AC intf(0)",
                           "claim AS intf(1)",
                           "configure iso packets: wMaxPacketSize=192, total_size=1536",
                           "set_sampling_freq (48000)",
                           "set_altsetting 1 at intf(1) ep 0x81",
                           "submit transfer 0... ",
                           "submit transfer 15... ",
                           "Stop stream intf(1), altsetting=1",
                           "Free up transfers.."};
    // Each line is searched from the previous match, so the lines must appear in exactly this
    // order, from claims through all sixteen submits to freeing the transfers.
    size_t at = 0;
    for (const char* line : order) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << text;
        at = found;
    }
    // Stop cancels every one of the sixteen submitted transfers and waits for each to finish.
    EXPECT_EQ(16u, Count(text, "finish transfer due to LIBUSB_TRANSFER_CANCELLED"));
    EXPECT_EQ(1u, Count(text, "Stop stream"));
    EXPECT_TRUE(HostTraceHas("control 1-1 22 01 0100 0081 3 -> 3"));
    EXPECT_TRUE(HostTraceHas("altsetting 1-1 1 1 -> 0"));
    EXPECT_TRUE(HostTraceHas("altsetting 1-1 1 0 -> 0"));
    // Releasing the streaming interface happens only when the stream handle is destroyed, not at
    // stop.
    stream.reset();
    EXPECT_NE(std::string::npos, trace.Text().find("Destroy stream handle and release intf(1)"));
    EXPECT_TRUE(HostTraceHas("release 1-1 1 -> 0"));
}

TEST_F(LibUacStreamingCaptureTest, QuirkDeviceDropsItsFirstSubframeOnce)
{
    const auto interface = Open("capture_534d_2109");
    ASSERT_TRUE(interface);
    const auto format = interface->find_stream_format(uac::UAC_FORMAT_PCM, 2, 48000);
    ASSERT_TRUE(format);
    UacTest::UacTraceCapture trace;
    auto stream = m_Handle->start_streaming(interface, *format, Collect());
    const Bytes first = Packet(96, 0);
    const Bytes second = Packet(96, 100);
    m_Host.QueueIsoPackets(m_Address, 0x81, {first, second});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Packets().size() == 2; }));
    // The first packet arrives 2 bytes shorter, 96 − 2 = 94, matching "actual_len=94 offset=2".
    // The second packet arrives whole, so the drop happens only once per stream.
    EXPECT_EQ(Bytes(first.begin() + 2, first.end()), Packets()[0]);
    EXPECT_EQ(second, Packets()[1]);
    stream->stop();
    EXPECT_EQ(1u, Count(trace.Text(), "SWAP CHANNELS packet 0 actual_len=94 offset=2"));
    EXPECT_EQ(1u, Count(trace.Text(), "SWAP CHANNELS"));
}

TEST_F(LibUacStreamingCaptureTest, UnpluggedDeviceEndsEveryTransferAndStopStillReturns)
{
    const auto interface = Open("headset");
    ASSERT_TRUE(interface);
    UacTest::UacTraceCapture trace;
    auto stream = m_Handle->start_streaming(interface, *interface->find_stream_format(uac::UAC_FORMAT_PCM, 2, 44100),
                                            Collect(), 2);
    // Unplugging ends transfers with NO_DEVICE on their own, before stop is called.
    m_Host.Unplug(m_Address);
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return Count(trace.Text(), "finish transfer due to LIBUSB_TRANSFER_NO_DEVICE") == 16; }));
    stream->stop();
    // Stop then drops each of the sixteen finished transfers instead of waiting on a cancel. No
    // data was queued, so the callback never ran.
    EXPECT_EQ(16u, Count(trace.Text(), "drop transfer..."));
    EXPECT_NE(std::string::npos, trace.Text().find("Free up transfers.."));
    EXPECT_TRUE(Packets().empty());
}

TEST_F(LibUacStreamingCaptureTest, TransfersThatFailToSubmitAreCountedOutAndNoneAtAllFailsTheStart)
{
    const auto interface = Open("headset");
    ASSERT_TRUE(interface);
    const auto format = interface->find_stream_format(uac::UAC_FORMAT_ANY, 2, 48000);
    UacTest::UacTraceCapture trace;
    // Five of sixteen fail: the other eleven carry the stream and stop waits only for them.
    m_Host.FailIsoSubmits(m_Address, 5, USB_HOST_ERROR_NO_MEM);
    auto stream = m_Handle->start_streaming(interface, *format, Collect());
    EXPECT_EQ(5u, Count(trace.Text(), "... LIBUSB_ERROR_NO_MEM"));
    m_Host.QueueIsoPackets(m_Address, 0x81, {Packet(192, 1)});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Packets().size() == 1; }));
    stream->stop();
    // Only the eleven transfers that were submitted are cancelled and awaited: 16 − 5 = 11.
    EXPECT_EQ(11u, Count(trace.Text(), "finish transfer due to LIBUSB_TRANSFER_CANCELLED"));
    // Destroying the stream releases interface 1 so the next start can claim it again.
    stream.reset();

    // All sixteen fail: back to the zero-bandwidth setting and an error.
    m_Host.ScriptControl(m_Address, {0x22, 0x01, 0x0100, 0x0081}, {});
    // Clearing the trace makes the altsetting lines found below belong only to this failing start.
    m_Host.FailIsoSubmits(m_Address, 16, USB_HOST_ERROR_IO);
    m_Host.ClearTrace();
    try {
        (void)m_Handle->start_streaming(interface, *format, Collect());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("No transfers submitted!", e.what());
    }
    const auto hostTrace = m_Host.Trace();
    const auto selected = std::find(hostTrace.begin(), hostTrace.end(), "altsetting 1-1 1 1 -> 0");
    ASSERT_NE(hostTrace.end(), selected);
    // The zero-bandwidth setting 0 must be selected after setting 1, so it is searched only from
    // the selection onward.
    EXPECT_NE(hostTrace.end(), std::find(selected, hostTrace.end(), "altsetting 1-1 1 0 -> 0"));
    EXPECT_TRUE(HostTraceHas("release 1-1 1 -> 0"));
}

TEST_F(LibUacStreamingCaptureTest, BadBurstAndUnknownSettingAreRefused)
{
    const auto interface = Open("headset");
    ASSERT_TRUE(interface);
    uac::uac_stream_format format = *interface->find_stream_format(uac::UAC_FORMAT_ANY, 2, 48000);
    // Zero and negative bursts are both refused before any USB traffic.
    for (int burst : {0, -1}) {
        try {
            (void)m_Handle->start_streaming(interface, format, Collect(), burst);
            ADD_FAILURE() << burst;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("invalid burst value", e.what());
        }
    }
    // Setting 2 exists on the device, but the parser kept no format for it, so the stream format
    // names an unknown setting.
    format.bAlternateSetting = 2; // left out by the parser: no format
    try {
        (void)m_Handle->start_streaming(interface, format, Collect(), 1);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("invalid format", e.what());
    }
    // No claim in the host trace shows that arguments are checked before the streaming interface
    // is claimed.
    EXPECT_FALSE(HostTraceHas("claim 1-1 1 -> 0"));
}

TEST_F(LibUacStreamingCaptureTest, RefusedFrequencyRequestThrowsAndReleasesTheInterface)
{
    const auto interface = Open("headset");
    ASSERT_TRUE(interface);
    const auto format = interface->find_stream_format(uac::UAC_FORMAT_ANY, 2, 48000);
    m_Host.ClearTrace();
    // The scripted answer is used up by a first stream; the second request stalls.
    auto first = m_Handle->start_streaming(interface, *format, Collect());
    first.reset();
    try {
        (void)m_Handle->start_streaming(interface, *format, Collect());
        ADD_FAILURE();
    } catch (const uac::usb_exception& e) {
        EXPECT_EQ(std::string("set_sampling_freq() LIBUSB_ERROR_PIPE"), e.what());
    }
    const auto trace = m_Host.Trace();
    // One release comes from destroying the first stream and the other from the failed start. The
    // error path therefore still gives the interface back.
    EXPECT_EQ(2, std::count(trace.begin(), trace.end(), "release 1-1 1 -> 0"));
}

} // namespace

} // namespace LibUacStreamingTestFile
