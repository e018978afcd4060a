// The camera function's class requests on the fake gadget output node: one table of setup
// stages and their answers, probe and commit data stages (the host's choice limited to the
// function's formats, frames and intervals, and read only within the bytes the host sent), the
// commit applied to the camera, brightness data, the request error code after stalls, and a
// function without formats, whose streaming requests stall.
#include "usb/UvcEvents.h"

#include "support/FakeV4l2.h"
#include "support/LogCapture.h"
#include "usb/UvcV4l2Ops.h"

#include <linux/usb/g_uvc.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace UvcEventsTestFile {

namespace {

// CAMERA is the capture side whose format and controls a commit sets; GADGET is the output node
// whose events are queued and whose responses are read.
const std::string CAMERA = "/dev/video0";
const std::string GADGET = "/dev/video2";
using Request = TestSupport::FakeV4l2::Setup_t;
using Bytes = std::vector<uint8_t>;

// Two formats: MJPEG 1280x720 (333333, 666666) and 640x480 (333333); YUYV 640x480 (666666,
// 1000000) and 320x240 (333333).
UvcFunctionParam_t TwoFormats()
{
    UvcFunctionParam_t param;
    param.controlInterface = 0;
    param.streamingInterface = 1;
    // Two formats of two frames each. The bounds test takes format 1's first frame and format 2's
    // last frame from this list, and the probe cases fall back to these entries.
    param.formats = {{1, "MJPG", {{1, 1280, 720, {333333, 666666}}, {2, 640, 480, {333333}}}},
                     {2, "YUYV", {{1, 640, 480, {666666, 1000000}}, {2, 320, 240, {333333}}}}};
    return param;
}

uint32_t Le32(const uint8_t* p)
{
    // `p[3]` is widened before the 24-bit shift so that a top byte of 0x80 or more does not shift
    // into the sign bit of the promoted int; the lower bytes fit in an int after shifting.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The fields of a probe/commit block at their offsets in the USB video class's layout.
struct Control_t {
    // Only the four fields the tests compare are kept; `operator<<` below lets gtest print both
    // sides on a mismatch.
    unsigned format;
    unsigned frame;
    uint32_t interval;
    uint32_t maxFrameSize;
    bool operator==(const Control_t& o) const
    {
        return format == o.format && frame == o.frame && interval == o.interval && maxFrameSize == o.maxFrameSize;
    }
};

std::ostream& operator<<(std::ostream& out, const Control_t& c)
{
    return out << "{format " << c.format << ", frame " << c.frame << ", interval " << c.interval << ", size "
               << c.maxFrameSize << "}";
}

Control_t Decode(const UvcReqData_t& response)
{
    // Offsets follow the probe/commit layout: bFormatIndex at 2, bFrameIndex at 3, dwFrameInterval
    // at 4 and dwMaxVideoFrameSize at 18, with the 32-bit fields little-endian.
    return {response.data[2], response.data[3], Le32(response.data + 4), Le32(response.data + 18)};
}

class UvcEventsTest : public ::testing::Test {
protected:
    // Both nodes are opened through `UvcV4l2Ops`, so `Initialize` gets the same kind of
    // descriptors the function would use; if either open fails, the test stops here.
    void SetUp() override
    {
        m_V4l2.AddCaptureNode(CAMERA);
        m_V4l2.AddOutputNode(GADGET);
        m_Capture = UvcV4l2Ops::OpenCaptureVideoDevice(CAMERA);
        m_Output = UvcV4l2Ops::OpenOutputVideoDevice(GADGET);
        ASSERT_GE(m_Capture, 0);
        ASSERT_GE(m_Output, 0);
    }
    void TearDown() override
    {
        // Both descriptors are closed so that the fake sees no node left open after the test.
        m_V4l2.Close(m_Capture);
        m_V4l2.Close(m_Output);
    }
    // One setup event is queued and one `ProcessSinkEvents` pass handles it, so exactly one new
    // response must appear. An empty list yields a default `UvcReqData_t`, which makes a missing
    // answer fail the expectations instead of indexing an empty vector.
    UvcReqData_t Ask(const Request& setup)
    {
        const size_t before = m_V4l2.Responses(GADGET).size();
        m_V4l2.QueueSetup(GADGET, setup);
        m_Events.ProcessSinkEvents();
        const auto responses = m_V4l2.Responses(GADGET);
        EXPECT_EQ(before + 1, responses.size()) << "one answer per setup stage";
        return responses.empty() ? UvcReqData_t() : responses.back();
    }
    // A SET_CUR on the streaming interface's probe (1) or commit (2) control and its data stage.
    static constexpr int32_t WHOLE_BLOCK = INT32_MIN;
    void SetStreaming(uint8_t selector, const Bytes& block, int32_t length = WHOLE_BLOCK)
    {
        // 0x21 is a class request from host to interface and 0x01 is SET_CUR; the selector sits in
        // wValue's high byte and interface 1 in wIndex. A setup answer of length 34 accepts the
        // data stage that follows.
        const UvcReqData_t answer = Ask({0x21, 0x01, static_cast<uint16_t>(selector << 8), 0x0001, 34});
        EXPECT_EQ(34, answer.length);
        SendData(block, length == WHOLE_BLOCK ? static_cast<int32_t>(block.size()) : length);
    }
    // The length reported to the code and the bytes actually copied are set apart, so a test can
    // claim more or fewer bytes than it sent; the copy never exceeds the data buffer.
    void SendData(const Bytes& bytes, int32_t length)
    {
        UvcReqData_t data;
        data.length = length;
        memcpy(data.data, bytes.data(), std::min<size_t>(bytes.size(), sizeof(data.data)));
        m_V4l2.QueueData(GADGET, data);
        m_Events.ProcessSinkEvents();
    }
    // bmHint, bFormatIndex, bFrameIndex, dwFrameInterval, and zeros up to 34 bytes.
    static Bytes Block(uint8_t format, uint8_t frame, uint32_t interval)
    {
        // 34 bytes match the wLength of the setup stage; for example, an interval of 666666 is
        // 0x000A2C2A and goes into bytes 4 to 7 as 2A 2C 0A 00.
        Bytes block(34, 0);
        block[0] = 1;
        block[2] = format;
        block[3] = frame;
        for (int i = 0; i < 4; ++i) {
            block[4 + i] = static_cast<uint8_t>(interval >> (8 * i));
        }
        return block;
    }

    TestSupport::FakeV4l2 m_V4l2;
    TestSupport::LogCapture m_Log{"sw.usbuvcevents"};
    int m_Capture = -1;
    int m_Output = -1;
    // Members are destroyed in reverse order, so `m_Events` goes before the fake it talks to.
    UvcEvents m_Events;
};

TEST_F(UvcEventsTest, InitializeSubscribesTheSixGadgetEventsInOrderAndUninitializeDropsThem)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    // With `V4L2_EVENT_PRIVATE_START` at 0x08000000, the offsets 0, 1, 4, 5, 2 and 3 are CONNECT,
    // DISCONNECT, SETUP, DATA, STREAMON and STREAMOFF from `g_uvc.h`.
    const std::vector<uint32_t> expected = {0x08000000, 0x08000001, 0x08000004, 0x08000005, 0x08000002, 0x08000003};
    EXPECT_EQ(expected, m_V4l2.Subscriptions(GADGET));
    m_Events.Uninitialize();
    EXPECT_TRUE(m_V4l2.Subscriptions(GADGET).empty());
}

TEST_F(UvcEventsTest, SetupStagesAreAnsweredFromTheFunctionsFormats)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    // Each setup is bmRequestType, bRequest, wValue, wIndex and wLength. 0xA1 is a class read from
    // an interface, wValue's high byte names the control, and wIndex carries the entity in its
    // high byte and the interface in its low byte.
    struct Case_t {
        const char* name;
        Request setup;
        int32_t length;
        Bytes data; // the answer's first bytes
    };
    // clang-format off
    const Case_t cases[] = {
        {"probe GET_LEN",              {0xA1, 0x85, 0x0100, 0x0001, 2},  2,   {34, 0}},
        {"probe GET_INFO",             {0xA1, 0x86, 0x0100, 0x0001, 1},  1,   {3}},
        {"probe GET_RES",              {0xA1, 0x84, 0x0100, 0x0001, 34}, 34,  {0, 0, 0, 0}},
        {"commit GET_LEN",             {0xA1, 0x85, 0x0200, 0x0001, 2},  2,   {34, 0}},
        {"still probe selector",       {0xA1, 0x81, 0x0300, 0x0001, 26}, -51, {}},
        {"brightness GET_CUR",         {0xA1, 0x81, 0x0200, 0x0200, 2},  2,   {127, 0}},
        {"brightness GET_MIN",         {0xA1, 0x82, 0x0200, 0x0200, 2},  2,   {0, 0}},
        {"brightness GET_MAX",         {0xA1, 0x83, 0x0200, 0x0200, 2},  2,   {255, 0}},
        {"brightness GET_RES",         {0xA1, 0x84, 0x0200, 0x0200, 2},  2,   {1, 0}},
        {"brightness GET_DEF",         {0xA1, 0x87, 0x0200, 0x0200, 2},  2,   {127, 0}},
        {"brightness GET_INFO",        {0xA1, 0x86, 0x0200, 0x0200, 1},  1,   {3}},
        {"brightness SET_CUR",         {0x21, 0x01, 0x0200, 0x0200, 2},  2,   {0}},
        {"brightness SET_CUR too long",{0x21, 0x01, 0x0200, 0x0200, 4096}, 60, {0}},
        {"brightness GET_LEN",         {0xA1, 0x85, 0x0200, 0x0200, 2},  -51, {}},
        {"contrast",                   {0xA1, 0x81, 0x0300, 0x0200, 2},  -51, {}},
        {"auto-exposure GET_CUR",      {0xA1, 0x81, 0x0200, 0x0100, 1},  1,   {2}},
        {"auto-exposure GET_RES",      {0xA1, 0x84, 0x0200, 0x0100, 1},  1,   {2}},
        {"auto-exposure GET_DEF",      {0xA1, 0x87, 0x0200, 0x0100, 1},  1,   {2}},
        {"auto-exposure GET_INFO",     {0xA1, 0x86, 0x0200, 0x0100, 1},  1,   {3}},
        {"auto-exposure SET_CUR",      {0x21, 0x01, 0x0200, 0x0100, 1},  1,   {1}},
        {"auto-exposure GET_MIN",      {0xA1, 0x82, 0x0200, 0x0100, 1},  -51, {}},
        {"exposure time",              {0xA1, 0x81, 0x0400, 0x0100, 4},  -51, {}},
        {"unknown entity",             {0xA1, 0x81, 0x0200, 0x0700, 2},  -51, {}},
        {"other interface",            {0xA1, 0x81, 0x0100, 0x0005, 34}, -51, {}},
        {"addressed to an endpoint",   {0xA2, 0x81, 0x0100, 0x0081, 34}, -51, {}},
        {"vendor request",             {0xC1, 0x81, 0x0100, 0x0001, 34}, -51, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UvcReqData_t answer = Ask(c.setup);
        // A length of -51 is the stall answer. An answer is cut to the 60-byte data buffer even
        // when wLength asks 4096, and GET_LEN gives 34 little-endian.
        EXPECT_EQ(c.length, answer.length);
        EXPECT_EQ(c.data, Bytes(answer.data, answer.data + c.data.size()));
    }
}

TEST_F(UvcEventsTest, ProbeBoundsAreTheFirstAndTheLastFrameOfTheFirstAndTheLastFormat)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    // first is format 1, frame 1, interval 333333 and size 1280 × 720 × 2 = 1843200; last is
    // format 2, frame 2 at 320x240 with its first interval, size 153600.
    const Control_t first{1, 1, 333333, 1280 * 720 * 2};
    const Control_t last{2, 2, 333333, 320 * 240 * 2};
    EXPECT_EQ(first, Decode(Ask({0xA1, 0x82, 0x0100, 0x0001, 34}))); // GET_MIN
    EXPECT_EQ(first, Decode(Ask({0xA1, 0x87, 0x0100, 0x0001, 34}))); // GET_DEF
    EXPECT_EQ(last, Decode(Ask({0xA1, 0x83, 0x0100, 0x0001, 34})));  // GET_MAX
    // Until a probe SET_CUR arrives, the current probe equals the default, and the commit control
    // starts from that same block.
    EXPECT_EQ(first, Decode(Ask({0xA1, 0x81, 0x0100, 0x0001, 34}))); // GET_CUR after Initialize
    EXPECT_EQ(first, Decode(Ask({0xA1, 0x81, 0x0200, 0x0001, 34}))); // commit GET_CUR
    const UvcReqData_t max = Ask({0xA1, 0x83, 0x0100, 0x0001, 34});
    EXPECT_EQ(1, max.data[0]);                                           // bmHint
    // The remaining fields of a returned block are fixed: payload size at offset 22 and the
    // framing and version bytes at 30 to 33.
    EXPECT_EQ(1024u, Le32(max.data + 22));                               // dwMaxPayloadTransferSize
    EXPECT_EQ(Bytes({3, 1, 0, 1}), Bytes(max.data + 30, max.data + 34)); // framing, versions
}

TEST_F(UvcEventsTest, AProbeIsLimitedToTheFunctionsFormatsFramesAndIntervals)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    struct Case_t {
        const char* name;
        Bytes block;
        int32_t length;
        Control_t expected;
    };
    // clang-format off
    const Case_t cases[] = {
        {"listed",                     Block(2, 1, 1000000), 34, {2, 1, 1000000, 640 * 480 * 2}},
        {"format 0 is the last",       Block(0, 1, 666666),  34, {2, 1, 666666, 640 * 480 * 2}},
        {"format beyond is the last",  Block(9, 2, 333333),  34, {2, 2, 333333, 320 * 240 * 2}},
        {"frame beyond is the last",   Block(1, 9, 333333),  34, {1, 2, 333333, 640 * 480 * 2}},
        {"unlisted interval is first", Block(1, 1, 123),     34, {1, 1, 333333, 1280 * 720 * 2}},
        // Only the bytes sent count: bFrameIndex lies past a 3-byte stage and reads as 0.
        {"short data stage",           Block(1, 1, 666666),  3,  {1, 2, 333333, 640 * 480 * 2}},
        {"negative length",            Block(1, 1, 666666),  -4, {2, 2, 333333, 320 * 240 * 2}},
        {"length beyond the buffer",   Block(1, 1, 666666),  4096, {1, 1, 666666, 1280 * 720 * 2}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked traces: a 3-byte stage reads only bytes 0 to 2, so frame 0 becomes format 1's
        // last frame at 640x480, and 666666, which that frame does not list, falls back to its
        // first interval 333333. With a negative length nothing is read, so format 0 and frame 0
        // go to the last ones and interval 0 to the first. A length of 4096 is cut to the buffer,
        // so the whole block counts.
        SetStreaming(1, c.block, c.length);
        EXPECT_EQ(c.expected, Decode(Ask({0xA1, 0x81, 0x0100, 0x0001, 34})));
    }
    EXPECT_EQ(0u, m_V4l2.Count("S_FMT")) << "a probe leaves the camera alone";
}

TEST_F(UvcEventsTest, ACommitSetsTheCamerasFormatAndTimePerFrame)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    SetStreaming(2, Block(1, 1, 666666));
    // GET_CUR on the commit control returns what was committed, with the size derived from the
    // frame: 1280 × 720 × 2.
    EXPECT_EQ((Control_t{1, 1, 666666, 1280 * 720 * 2}), Decode(Ask({0xA1, 0x81, 0x0200, 0x0001, 34})));
    SetStreaming(2, Block(2, 2, 333333));
    // The interval reaches the camera as a fraction of 10000000 (666666/10000000). The image size
    // is 1280 × 720 × 2 for the MJPEG commit and 0 for the YUYV one.
    const std::vector<std::string> expected = {
        "S_FMT /dev/video0 MJPG 1280x720 sizeimage 1843200", "S_PARM /dev/video0 666666/10000000",
        "S_FMT /dev/video0 YUYV 320x240 sizeimage 0", "S_PARM /dev/video0 333333/10000000"};
    std::vector<std::string> applied;
    for (const auto& line : m_V4l2.Trace()) {
        // `rfind` with start position 0 can only match at the beginning, so this keeps just the
        // lines that begin with "S_".
        if (line.rfind("S_", 0) == 0) {
            applied.push_back(line);
        }
    }
    EXPECT_EQ(expected, applied);
}

TEST_F(UvcEventsTest, BrightnessDataOfTwoBytesReachesTheCameraAndOtherLengthsAreRefused)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    EXPECT_EQ(2, Ask({0x21, 0x01, 0x0200, 0x0200, 2}).length);
    SendData({200, 0}, 2);
    // 0x980900 is the V4L2 brightness control id; the value 200 is taken from the two
    // little-endian data bytes.
    EXPECT_EQ(1u, m_V4l2.Count("S_CTRL /dev/video0 0x980900 200"));
    const UvcReqData_t current = Ask({0xA1, 0x81, 0x0200, 0x0200, 2});
    EXPECT_EQ(Bytes({200, 0}), Bytes(current.data, current.data + 2));

    // A one-byte stage for brightness is refused, so the 90 never reaches the camera.
    Ask({0x21, 0x01, 0x0200, 0x0200, 1});
    SendData({90}, 1);
    // An auto-exposure SET_CUR's data stage is taken for brightness data too, and refused alike.
    EXPECT_EQ(1, Ask({0x21, 0x01, 0x0200, 0x0100, 1}).length);
    SendData({1}, 1);
    // Both one-byte stages are logged with the message text as it is written.
    EXPECT_EQ(2u, m_Log.Count("brightness ctrl length 1 error, sholud be 2"));
    EXPECT_EQ(1u, m_V4l2.Count("S_CTRL"));
    const UvcReqData_t after = Ask({0xA1, 0x81, 0x0200, 0x0200, 2});
    // Neither refused stage changed the brightness value that GET_CUR reports.
    EXPECT_EQ(Bytes({200, 0}), Bytes(after.data, after.data + 2));

    UvcReqData_t tooBright;
    tooBright.length = 4;
    tooBright.data[1] = 1; // 256
    // `ProcessDataEvents` is called directly; a four-byte stage holding 256 returns -22 and sets
    // no camera control.
    EXPECT_EQ(-22, m_Events.ProcessDataEvents(&tooBright));
    EXPECT_EQ(1u, m_V4l2.Count("S_CTRL"));
}

TEST_F(UvcEventsTest, TheRequestErrorCodeTellsWhyTheLastRequestStalled)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    // Selector 2 on interface 0, entity 0, reads the code that tells why the last request stalled.
    const Request readCode = {0xA1, 0x81, 0x0200, 0x0000, 1};
    EXPECT_EQ(-51, Ask({0xA1, 0x81, 0x0500, 0x0200, 2}).length); // unsupported control
    EXPECT_EQ(6, Ask(readCode).data[0]);
    EXPECT_EQ(-51, Ask({0xA1, 0x82, 0x0200, 0x0100, 1}).length); // unsupported request
    EXPECT_EQ(7, Ask(readCode).data[0]);
    // Reading the code is itself a successful request, so a second read gives 0.
    EXPECT_EQ(0, Ask(readCode).data[0]); // the read itself succeeded
    // A control the function does not have on interface 0 stalls and leaves the code at 6, as an
    // unsupported control does.
    EXPECT_EQ(-51, Ask({0xA1, 0x81, 0x0300, 0x0000, 1}).length);
    EXPECT_EQ(6, Ask(readCode).data[0]);
}

TEST_F(UvcEventsTest, HostEventsRaiseTheStartStopAndShutdownRequests)
{
    m_Events.Initialize(m_Capture, m_Output, TwoFormats());
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_CONNECT);
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_STREAMON);
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_STREAMOFF);
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_DISCONNECT);
    for (int i = 0; i < 4; ++i) {
        // Each pass handles one queued event, so four passes consume all four events.
        m_Events.ProcessSinkEvents();
    }
    EXPECT_TRUE(m_Events.IsStreamStartRequest());
    EXPECT_TRUE(m_Events.IsStreamStopRequest());
    // The method name is used exactly as it is declared.
    EXPECT_TRUE(m_Events.IsStreamShutdownRequst());
    EXPECT_TRUE(m_V4l2.Responses(GADGET).empty()) << "these events get no answer";
    // A private event id outside the six subscribed ones is answered with a stall.
    m_V4l2.QueueEvent(GADGET, 0x08000010);
    m_Events.ProcessSinkEvents();
    ASSERT_EQ(1u, m_V4l2.Responses(GADGET).size());
    EXPECT_EQ(-51, m_V4l2.Responses(GADGET).back().length) << "an unknown event is stalled";
    m_Events.ProcessSinkEvents(); // nothing pending: no answer
    EXPECT_EQ(1u, m_V4l2.Responses(GADGET).size());
}

TEST_F(UvcEventsTest, WithoutFormatsStreamingRequestsStallAndDataStagesChangeNothing)
{
    // Without formats, every streaming GET stalls, GET_LEN included, and SET_CUR on the commit
    // control stalls as well.
    UvcFunctionParam_t empty;
    m_Events.Initialize(m_Capture, m_Output, empty);
    for (uint8_t request : {0x81, 0x82, 0x83, 0x87, 0x85}) {
        EXPECT_EQ(-51, Ask({0xA1, request, 0x0100, 0x0001, 34}).length) << int(request);
    }
    EXPECT_EQ(-51, Ask({0x21, 0x01, 0x0200, 0x0001, 34}).length);
    // A data stage still arrives after the stalled SET_CUR, and it sets no camera format.
    SendData(Block(1, 1, 333333), 34);
    EXPECT_EQ(0u, m_V4l2.Count("S_FMT"));
    // A format without frames is no better.
    UvcFunctionParam_t frameless;
    frameless.formats = {{1, "MJPG", {}}};
    UvcEvents events;
    events.Initialize(m_Capture, m_Output, frameless);
    UvcReqData_t setCur;
    // `ProcessStreaming` is called directly with SET_CUR on the probe control, so the data stage
    // below is handled as probe data; the setup answer is not checked.
    events.ProcessStreaming(0x01, 1, &setCur);
    UvcReqData_t data;
    data.length = 34;
    // Format 1 and frame 1 point at a format that has no frame behind the index.
    data.data[2] = 1;
    data.data[3] = 1;
    // The data stage is accepted with 0 but gives the camera no format.
    EXPECT_EQ(0, events.ProcessDataEvents(&data));
    EXPECT_EQ(0u, m_V4l2.Count("S_FMT"));
}

} // namespace

} // namespace UvcEventsTestFile
