// The gadget side's reading of a USB audio device: streams per isochronous endpoint sorted by
// direction with their Type I formats, discrete and continuous rates, other format types left
// out, walks that end at a zero length or the end of the bytes, frequency tables bounded by their
// descriptor, an unreadable configuration skipped and an unopenable device refused.
#include "usb/UacParser.h"

#include "support/FakeUsbHost.h"
#include "support/LogCapture.h"
#include "support/UacDeviceFixture.h"
#include "usbhost/UsbHostTypes.h"

#include <gtest/gtest.h>

#include <memory>

namespace UacParserTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::UacFormatI;

TEST(UacParserTest, HeadsetGivesAStreamPerEndpointWithItsFormats)
{
    TestSupport::FakeUsbHost host;
    (void)host.Plug(TestSupport::LoadUsbFixture("headset"), 1, {1});
    UacParser parser;
    // These are the headset fixture's ids.
    ASSERT_TRUE(parser.Start(0x0d8d, 0x0014));

    // Capture interface 1: setting 1 with 44100 and 48000, setting 2 without a format.
    const auto& mic = parser.GetMicStreams();
    ASSERT_EQ(2u, mic.size());
    EXPECT_EQ(0x81, mic[0].endpointAddress);
    EXPECT_EQ(1, mic[0].interfaceNumber);
    EXPECT_EQ(1, mic[0].alternateSetting);
    EXPECT_EQ(192, mic[0].maxPacketSize);
    ASSERT_EQ(1u, mic[0].formats.size());
    EXPECT_EQ(2, mic[0].formats[0].channels);
    EXPECT_EQ(2, mic[0].formats[0].subframeSize);
    EXPECT_EQ(16, mic[0].formats[0].bitResolution);
    EXPECT_EQ((std::vector<uint32_t>{44100, 48000}), mic[0].formats[0].rates);
    // A setting without any format descriptor still gives a stream entry, with its own packet size
    // and an empty format list.
    EXPECT_EQ(2, mic[1].alternateSetting);
    EXPECT_EQ(96, mic[1].maxPacketSize);
    EXPECT_TRUE(mic[1].formats.empty());

    // Playback interface 2: a continuous range.
    const auto& spk = parser.GetSpeakerStreams();
    ASSERT_EQ(1u, spk.size());
    EXPECT_EQ(0x02, spk[0].endpointAddress);
    ASSERT_EQ(1u, spk[0].formats.size());
    // samFreqType 0 marks a continuous range: only the lower and upper frequencies are filled, and
    // the rate table stays empty.
    EXPECT_EQ(0, spk[0].formats[0].samFreqType);
    EXPECT_EQ(8000u, spk[0].formats[0].lowerFrequency);
    EXPECT_EQ(48000u, spk[0].formats[0].upperFrequency);
    EXPECT_TRUE(spk[0].formats[0].rates.empty());
    EXPECT_TRUE(parser.SupportsMicrophone());
    EXPECT_TRUE(parser.SupportsSpeaker());
}

TEST(UacParserTest, OtherFormatTypesAreLeftOutAndLogged)
{
    TestSupport::FakeUsbHost host;
    TestSupport::LogCapture log("sw.UacParser");
    (void)host.Plug(TestSupport::UacDeviceFixture(0x1234, 0x5678, {TestSupport::UacFormatOther(2)}, {}), 1, {1});
    UacParser parser;
    ASSERT_TRUE(parser.Start(0x1234, 0x5678));
    ASSERT_EQ(1u, parser.GetMicStreams().size());
    // The stream is still listed but holds no format. Support is then refused in both directions.
    EXPECT_TRUE(parser.GetMicStreams()[0].formats.empty());
    EXPECT_FALSE(parser.SupportsMicrophone());
    EXPECT_FALSE(parser.SupportsSpeaker());
    EXPECT_TRUE(log.Contains("not support format type 2"));
}

TEST(UacParserTest, UnopenableDeviceIsRefusedAndLogged)
{
    TestSupport::FakeUsbHost host;
    TestSupport::LogCapture log("sw.UacParser");
    const int address = host.Plug(TestSupport::LoadUsbFixture("microphone"), 1, {1});
    host.FailOpen(address, USB_HOST_ERROR_ACCESS);
    UacParser parser;
    // Both calls fail and both log the open failure, including the one whose ids do not match the
    // plugged device. That makes two log lines.
    EXPECT_FALSE(parser.Start(0x0c76, 0x161f));
    EXPECT_FALSE(parser.Start(0x0c76, 0x0001));
    EXPECT_EQ(2u, log.Count("Failed to open device "));
    EXPECT_TRUE(parser.GetMicStreams().empty());
}

TEST(UacParserTest, UnreadableConfigurationIsSkipped)
{
    TestSupport::FakeUsbHost host;
    const int address = host.Plug(TestSupport::LoadUsbFixture("microphone"), 1, {1});
    host.FailConfig(address, USB_HOST_ERROR_IO);
    UacParser parser;
    // A configuration that cannot be read does not fail Start. It only leaves the parser with no
    // streams.
    EXPECT_TRUE(parser.Start(0x0c76, 0x161f));
    EXPECT_TRUE(parser.GetMicStreams().empty());
    EXPECT_FALSE(parser.SupportsMicrophone());
}

// Concatenates the parts in order into one descriptor byte run.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The setting has interface class 1 and subclass 2, one endpoint at 0x81 (bit 7 set means IN, so
// the stream counts as a microphone stream) and attributes 0x05 (isochronous). The class-specific
// descriptors to walk go in extra.
UsbInterfaceDescriptor_t StreamingSetting(const Bytes& extra)
{
    UsbInterfaceDescriptor_t setting;
    setting.bInterfaceNumber = 1;
    setting.bAlternateSetting = 1;
    setting.bNumEndpoints = 1;
    setting.bInterfaceClass = 1;
    setting.bInterfaceSubClass = 2;
    UsbEndpointDescriptor_t endpoint;
    endpoint.bEndpointAddress = 0x81;
    endpoint.bmAttributes = 0x05;
    endpoint.wMaxPacketSize = 192;
    setting.endpoints.push_back(endpoint);
    setting.extra = extra;
    return setting;
}

TEST(UacParserTest, ClassDescriptorWalkEndsAtAShortLengthOrTheEnd)
{
    // A 7-byte class-specific interface descriptor (0x24) of subtype 0x01, which precedes the
    // format descriptor.
    const Bytes general = {0x07, 0x24, 0x01, 0x03, 0x01, 0x01, 0x00};
    const Bytes format = UacFormatI(2, 2, 16, {48000});
    struct Case_t {
        const char* name;
        Bytes extra;
        size_t formats;
    };
    // The format with its last two bytes dropped, so its length byte promises more than the buffer
    // holds.
    const Bytes cut(format.begin(), format.end() - 2);
    // The expected counts: a zero length after a full format keeps that format (1). A zero length
    // or a length of one before the format ends the walk with nothing (0). A format whose length
    // runs past the end is not read (0).
    const Case_t cases[] = {
        {"zero length after the format", Join({general, format, {0x00, 0x24, 0x02, 0x01}}), 1},
        {"zero length first", Join({{0x00, 0x24, 0x02}, format}), 0},
        {"length one", Join({{0x01, 0x24, 0x02}, format}), 0},
        {"format running past the end", Join({general, cut}), 0},
    };
    for (const auto& c : cases) {
        UacParser parser;
        parser.ParseAudioStreamingInterface(StreamingSetting(c.extra));
        ASSERT_EQ(1u, parser.GetMicStreams().size()) << c.name;
        EXPECT_EQ(c.formats, parser.GetMicStreams()[0].formats.size()) << c.name;
    }
}

TEST(UacParserTest, FrequencyTableIsReadOnlyAsFarAsItsDescriptorReaches)
{
    // Five rates announced, room for two: each case in a heap block of its exact size, so a read
    // past it shows under ASan.
    Bytes bytes = UacFormatI(2, 2, 16, {32000, 44100});
    bytes[7] = 5;
    const std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    UacParser parser;
    AudioStreamInfo stream;
    parser.ParseAsFormatType(stream, block.get(), bytes.size());
    ASSERT_EQ(1u, stream.formats.size());
    // Only the two rates that lie inside the given size are read.
    EXPECT_EQ((std::vector<uint32_t>{32000, 44100}), stream.formats[0].rates);

    // A continuous range without its upper frequency is left out.
    Bytes range = TestSupport::UacFormatRange(2, 2, 16, 8000, 48000);
    // 11 bytes cover the 8-byte header and the 3-byte lower frequency only. A complete range needs
    // 14 bytes.
    range.resize(11);
    const std::unique_ptr<uint8_t[]> cut(new uint8_t[range.size()]);
    std::copy(range.begin(), range.end(), cut.get());
    AudioStreamInfo other;
    parser.ParseAsFormatType(other, cut.get(), range.size());
    EXPECT_TRUE(other.formats.empty());
}

} // namespace

} // namespace UacParserTestFile
