// The camera functions of the gadget: a camera's formats become the function's formats in
// configfs ("mjpeg/m" for every format but the uncompressed one) with the camera's frame sizes
// and intervals, and that tree reads back equal through our configfs reader; the descriptor
// parser keeps within each descriptor's length; the relay's nodes are found by USB ids (a
// metadata node skipped) and by function name, or given up after 17 passes; and the function
// set adds, starts and stops its functions.
#include "usb/UvcCreater.h"

#include "support/FakeConfigfs.h"
#include "support/FakeUsbHost.h"
#include "support/FakeUvcLib.h"
#include "support/FakeV4l2.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "usb/GadgetController.h"
#include "usb/UvcConfigfsReader.h"
#include "usb/UvcDevice.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

namespace UvcCreaterTestFile {

namespace {

// Functions directory of the gadget in configfs; `Read` and `Children` build every checked path
// from this prefix.
const std::string FUNCTIONS = "/sys/kernel/config/usb_gadget/Vorlex_gadget/functions/";
// Both ids match the cameras that `SetUp` plugs on the fake host and registers with the fake
// library, so `AddUvcFunctions` can find them.
const UsbDeviceId_t WEBCAM{0x046d, 0x0825};
const UsbDeviceId_t H264_CAMERA{0x046d, 0x0826};
// The modalias holds WEBCAM's vendor and product ids (v046Dp0825), which is what the node search
// matches a camera node by; the trailing newline is kept as a sysfs file would have it.
const std::string MODALIAS = "usb:v046Dp0825d0010dcEFdsc02dp01ic0Eisc01ip00in00\n";

class UvcCreaterTest : public ::testing::Test {
protected:
    // Each camera exists on the fake USB host, which holds its descriptors, and in the fake camera
    // library. The gadget must exist before any function is added to it, so a failing
    // `CreateGadget` aborts the test here.
    void SetUp() override
    {
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        m_Configfs.AddUdc("fe200000.usb");
        m_Host.Plug(TestSupport::LoadUsbFixture("camera_mjpeg_yuy2"), 1, {1});
        m_Host.Plug(TestSupport::LoadUsbFixture("camera_h264"), 1, {2});
        m_Uvc.AddCamera(WEBCAM.vendorId, WEBCAM.productId);
        m_Uvc.AddCamera(H264_CAMERA.vendorId, H264_CAMERA.productId);
        ASSERT_EQ(0, m_Controller.CreateGadget());
    }
    // The argument is relative to FUNCTIONS, for example a function id followed by an attribute
    // path.
    std::string Read(const std::string& path) const { return m_Configfs.Read(FUNCTIONS + path); }
    // The camera's capture node, its metadata node first, and the gadget's output node.
    void MakeNodes(const std::string& functionId)
    {
        // video0 and video1 carry identical ids, so only their node kinds (metadata and capture)
        // tell them apart.
        m_Root.WriteFile("/sys/class/video4linux/video0/device/modalias", MODALIAS);
        m_Root.WriteFile("/sys/class/video4linux/video1/device/modalias", MODALIAS);
        // The output node is tied to a function only through this name, which must equal the id
        // `AddUvcFunctions` produced.
        m_Root.WriteFile("/sys/class/video4linux/video7/function_name", functionId + "\n");
        m_V4l2.AddMetadataNode("/dev/video0");
        m_V4l2.AddCaptureNode("/dev/video1");
        m_V4l2.AddOutputNode("/dev/video7");
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::FakeUsbHost m_Host;
    TestSupport::FakeUvcLib m_Uvc;
    TestSupport::FakeV4l2 m_V4l2;
    TestSupport::LogCapture m_Log{"sw.usbuvccreater"};
    GadgetController m_Controller;
};

TEST_F(UvcCreaterTest, ACamerasFormatsBecomeTheFunctionsFormatsInDescriptorOrder)
{
    UvcCreater creater(WEBCAM, m_Controller);
    ASSERT_EQ(0, creater.AddUvcFunctions());
    std::string id;
    // The id joins the type "uvc", the vendor and product ids as four-digit hex, and an index of
    // 0.
    EXPECT_TRUE(creater.GetUvcFunctionId(id));
    EXPECT_EQ("uvc.046d_0825_0", id);
    // clang-format off
    const std::pair<std::string, std::string> expected[] = {
        {"/streaming_maxburst", "10"}, {"/streaming_maxpacket", "3072"}, {"/streaming_interval", "1"},
        {"/streaming/mjpeg/m/bFormatIndex", "1"}, {"/streaming/uncompressed/u/bFormatIndex", "2"},
        {"/streaming/mjpeg/m/f1/wWidth", "1280"}, {"/streaming/mjpeg/m/f1/wHeight", "720"},
        {"/streaming/mjpeg/m/f1/dwFrameInterval", "333333\n666666"},
        {"/streaming/mjpeg/m/f1/dwMaxVideoFrameBufferSize", "1843200"},
        {"/streaming/mjpeg/m/f2/wWidth", "640"},
        // A continuous range is announced by its ends (and its default between them).
        {"/streaming/mjpeg/m/f2/dwFrameInterval", "333333\n1000000"},
        {"/streaming/uncompressed/u/f1/wWidth", "640"}, {"/streaming/uncompressed/u/f1/wHeight", "480"},
        {"/streaming/uncompressed/u/f1/dwFrameInterval", "666666\n1000000\n2000000"},
        {"/streaming/uncompressed/u/f1/dwDefaultFrameInterval", "666666"},
    };
    // clang-format on
    for (const auto& [path, value] : expected) {
        // Each value is the attribute file's exact text, so a list of intervals reads as one value
        // per line; streaming the path names the attribute that differs.
        EXPECT_EQ(value, Read(id + path)) << path;
    }
    // A count of zero means every handle the creator took from the camera library was given back
    // after the functions were written.
    EXPECT_EQ(0, m_Uvc.Held());
}

TEST_F(UvcCreaterTest, TheTreeWeWriteReadsBackEqualThroughOurReader)
{
    UvcCreater creater(WEBCAM, m_Controller);
    ASSERT_EQ(0, creater.AddUvcFunctions());
    UvcFunctionParam_t param;
    // The reader parses the tree just written, and the formats come back in descriptor order with
    // their fourcc, frames and intervals.
    ASSERT_TRUE(UvcConfigfsReader::Read("uvc.046d_0825_0", param));
    const std::vector<UvcStreamFormatInfo_t> expected = {
        {1, "MJPG", {{1, 1280, 720, {333333, 666666}}, {2, 640, 480, {333333, 1000000}}}},
        {2, "YUYV", {{1, 640, 480, {666666, 1000000, 2000000}}}}};
    EXPECT_TRUE(expected == param.formats);
    EXPECT_EQ(0u, param.controlInterface);
    EXPECT_EQ(1u, param.streamingInterface);
    // A name that climbs out of the functions directory is refused rather than read.
    EXPECT_FALSE(UvcConfigfsReader::Read("../uvc.046d_0825_0", param));
}

TEST_F(UvcCreaterTest, AFrameBasedFormatIsAnnouncedAsMjpeg)
{
    UvcCreater creater(H264_CAMERA, m_Controller);
    ASSERT_EQ(0, creater.AddUvcFunctions());
    // The H264 camera's frame-based format lands under mjpeg/m with its 1920-wide frame.
    EXPECT_EQ("1920", Read("uvc.046d_0826_0/streaming/mjpeg/m/f1/wWidth"));
    EXPECT_EQ("333333\n666666", Read("uvc.046d_0826_0/streaming/mjpeg/m/f1/dwFrameInterval"));
    // The uncompressed directory stays empty because this camera announces no uncompressed format.
    EXPECT_TRUE(m_Configfs.Children(FUNCTIONS + "uvc.046d_0826_0/streaming/uncompressed").empty());
}

TEST_F(UvcCreaterTest, ACameraTheLibraryCannotFindAddsNoFunction)
{
    UvcCreater creater(UsbDeviceId_t{0x1234, 0x5678}, m_Controller);
    // An unknown pair of ids makes the call return -4, logs the failure and leaves configfs
    // without any function.
    EXPECT_EQ(-4, creater.AddUvcFunctions());
    EXPECT_TRUE(m_Log.Contains("uvc_find_device failed"));
    EXPECT_TRUE(m_Configfs.Children(FUNCTIONS).empty());
    EXPECT_EQ(0, m_Uvc.Held());
}

TEST_F(UvcCreaterTest, TheParserKeepsWithinEachDescriptorsLength)
{
    using Bytes = std::vector<uint8_t>;
    const Bytes mjpeg = {0x0b, 0x24, 0x06, 1, 1, 1, 1, 0, 0, 0, 0};
    // A 640x480 MJPEG frame claiming five intervals but long enough for two.
    const Bytes frame = {0x22, 0x24, 0x07, 1, 0,    0x80, 0x02, 0xe0, 0x01, 0,    0,    0,    0, 0,    0,    0,    0,
                         0,    0,    0,    0, 0x15, 0x16, 0x05, 0,    5,    0x15, 0x16, 0x05, 0, 0x2a, 0x2c, 0x0a, 0};
    struct Case_t {
        const char* name;
        Bytes bytes;
        size_t formats;
        size_t frames;
        std::vector<uint32_t> intervals;
    };
    // `a` is taken by value, so each case gets a new vector and `mjpeg` and `frame` stay unchanged
    // for the cases after it.
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Bytes continuousShort = frame;
    continuousShort[25] = 0; // continuous, but no room for minimum, maximum and step
    // clang-format off
    const Case_t cases[] = {
        {"interval table bounded by the length",  join(mjpeg, frame),                         1, 1, {333333, 666666}},
        {"descriptor running past the bytes",     join(mjpeg, Bytes(frame.begin(), frame.end() - 4)), 1, 0, {}},
        {"frame before any format",               frame,                                      0, 0, {}},
        {"continuous range cut short",            join(mjpeg, continuousShort),               1, 1, {}},
        {"zero-length descriptor ends the walk",  join(mjpeg, {0, 0x24, 0x07}),               1, 0, {}},
        {"format cut short",                      Bytes(mjpeg.begin(), mjpeg.begin() + 5),    0, 0, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Per case: a frame whose declared length runs past the bytes is dropped but its format is
        // kept; a frame with no format before it yields nothing; a continuous frame with no room
        // for its range keeps the frame with no intervals; a zero-length descriptor stops the walk
        // instead of looping on it; a format cut to five bytes yields no format.
        const auto formats = UvcDescriptorParser::ParseStreaming(c.bytes);
        ASSERT_EQ(c.formats, formats.size());
        if (c.formats > 0) {
            // Frames are checked only when a format exists, and intervals only when a frame
            // exists, so an empty result never indexes past the end.
            ASSERT_EQ(c.frames, formats[0].frames.size());
            if (c.frames > 0) {
                EXPECT_EQ(c.intervals, formats[0].frames[0].intervals);
            }
        }
    }
}

TEST_F(UvcCreaterTest, NodesAreFoundByUsbIdsSkippingTheMetadataNodeAndByFunctionName)
{
    UvcCreater creater(WEBCAM, m_Controller);
    ASSERT_EQ(0, creater.AddUvcFunctions());
    // The nodes are written after `AddUvcFunctions` because the output node's function name must
    // equal the id that call chose.
    MakeNodes("uvc.046d_0825_0");
    UsbFunctionPath_t path;
    ASSERT_TRUE(creater.GetUvcFunctionPath(path));
    EXPECT_EQ("/dev/video1", path.sourcePath);
    EXPECT_EQ("/dev/video7", path.functionPath);
    // The double space in the message is the logged text as written.
    EXPECT_TRUE(m_Log.Contains("Found non-capture  device /dev/video0 with id 046d:0825"));
    EXPECT_TRUE(m_Log.Contains("Found output video device /dev/video7 with function uvc.046d_0825_0"));
    // Every node opened to inspect its kind has been closed again by the time the search returns.
    EXPECT_EQ(0, m_V4l2.OpenDescriptors());
}

TEST_F(UvcCreaterTest, NodesThatNeverAppearAreGivenUpAfterSeventeenPasses)
{
    // Under the manual clock, `NowMs` advances only through the code's own waits, so elapsed time
    // counts the pauses between passes.
    XP::CManualClockScope clock;
    UvcCreater creater(WEBCAM, m_Controller);
    ASSERT_EQ(0, creater.AddUvcFunctions());
    // A node carrying other ids, so no pass ever finds the camera.
    m_Root.WriteFile("/sys/class/video4linux/video0/device/modalias", "usb:v1234p5678d0010dc00\n");
    const uint64_t start = XP::CClock::NowMs();
    // The path is preset so the test can show that a failed search leaves it unchanged.
    UsbFunctionPath_t path{"untouched", "untouched"};
    EXPECT_FALSE(creater.GetUvcFunctionPath(path));
    EXPECT_EQ("untouched", path.sourcePath);
    // One log line covers the whole failed search, not one per pass.
    EXPECT_EQ(1u, m_Log.Count("Setup stream path failed"));
    // 17 passes with a 500 ms pause between consecutive ones and none after the last give 16 × 500
    // = 8000 ms.
    EXPECT_EQ(16u * 500u, XP::CClock::NowMs() - start);
}

TEST_F(UvcCreaterTest, TheFunctionSetAddsStartsAndStopsItsFunctions)
{
    UvcDevice device(m_Controller);
    // A list that contains one camera the library cannot find makes the call return false.
    EXPECT_FALSE(device.AddFunctions({UsbDeviceId_t{0x1234, 0x5678}, WEBCAM}));
    ASSERT_TRUE(device.AddFunctions({WEBCAM}));
    // The gadget is enabled before the nodes appear and before `EnableFunctions` looks for them.
    ASSERT_EQ(0, m_Controller.EnableGadget());
    MakeNodes("uvc.046d_0825_0");
    ASSERT_TRUE(device.EnableFunctions());
    EXPECT_EQ(1u, device.RunningFunctions());
    // Six subscriptions on the output node are the six gadget events that `UvcEvents::Initialize`
    // subscribes.
    EXPECT_EQ(6u, m_V4l2.Subscriptions("/dev/video7").size());
    device.ClearFunctions();
    EXPECT_EQ(0u, device.RunningFunctions());
    // After `ClearFunctions`, no node stays open and the output node has no event subscriptions
    // left.
    EXPECT_EQ(0, m_V4l2.OpenDescriptors());
    EXPECT_TRUE(m_V4l2.Subscriptions("/dev/video7").empty());
}

} // namespace

} // namespace UvcCreaterTestFile
