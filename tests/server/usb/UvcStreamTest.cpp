// The camera function's thread on the fake camera and gadget output nodes: the host's stream-on
// starts the camera, the first filled buffer starts the output node and buffers then circle
// between the two without copying; the stream stops on the host's stream-off, on repeated
// dequeue failures, on the USB connection flag going false, on a camera that vanishes and on
// four select failures in a row; the function's thread runs from EnableStream to DisableStream,
// and a function whose nodes did not open refuses every step; without the fake, the nodes are
// looked for under the device root.
#include "usb/UvcFunction.h"

#include "core/CommonInterface.h"
#include "support/FakeConfigfs.h"
#include "support/FakeV4l2.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "usb/UvcV4l2Ops.h"
#include "usbg/Usbg.h"

#include <linux/usb/g_uvc.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace UvcStreamTestFile {

namespace {

const std::string CAMERA = "/dev/video0";
const std::string GADGET = "/dev/video2";
// "uvc.cam" is the name of the uvc function with instance "cam" that `MakeFunction` creates.
const std::string FUNCTION_ID = "uvc.cam";

class UvcStreamTest : public ::testing::Test {
protected:
    // The function is created in the fake configfs before each test, because `Initialize` parses
    // it from there.
    void SetUp() override
    {
        m_V4l2.AddCaptureNode(CAMERA);
        m_V4l2.AddOutputNode(GADGET);
        ASSERT_EQ(USBG_SUCCESS, MakeFunction());
    }
    // `g_usbConnectStatus` is process-wide and one test sets it to false; restoring it here keeps
    // later tests' streams from stopping.
    void TearDown() override { g_usbConnectStatus = true; }
    // One MJPEG format with one 640x480 frame in the gadget "Vorlex_gadget".
    int MakeFunction()
    {
        usbg_state* state = nullptr;
        usbg_gadget* gadget = nullptr;
        usbg_function* function = nullptr;
        // The interval list ends with 0, and the frame and format lists below end with `nullptr`.
        static const unsigned intervals[] = {333333, 0};
        usbg_f_uvc_frame_attrs frame;
        frame.wWidth = 640;
        frame.wHeight = 480;
        frame.dwFrameInterval = intervals;
        usbg_f_uvc_frame_attrs* frames[] = {&frame, nullptr};
        usbg_f_uvc_format_attrs format;
        format.format = "mjpeg/m";
        format.frames = frames;
        usbg_f_uvc_format_attrs* formats[] = {&format, nullptr};
        usbg_f_uvc_attrs attrs;
        attrs.formats = formats;
        // Each step runs only if the one before it succeeded; `usbg_cleanup` runs in every case
        // and releases the state, while the created function stays in configfs for `Initialize` to
        // find.
        int result = usbg_init("/sys/kernel/config", &state);
        if (result == USBG_SUCCESS) {
            result = usbg_create_gadget(state, "Vorlex_gadget", nullptr, nullptr, &gadget);
        }
        if (result == USBG_SUCCESS) {
            result = usbg_create_function(gadget, USBG_F_UVC, "cam", &attrs, &function);
        }
        usbg_cleanup(state);
        return result;
    }
    std::unique_ptr<UvcFunction> Start()
    {
        // Expectations rather than assertions are used here, so the function object is returned
        // even when a step fails.
        auto function = std::make_unique<UvcFunction>(UsbFunctionPath_t{CAMERA, GADGET});
        EXPECT_TRUE(function->Initialize(FUNCTION_ID));
        EXPECT_TRUE(function->EnableStream());
        return function;
    }
    // The host asks for the stream and the camera runs; its first picture reaches the output
    // node, which also restarts the process-wide failure counts.
    bool Stream()
    {
        m_V4l2.QueueEvent(GADGET, UVC_EVENT_STREAMON);
        // The camera must be streaming with all 10 buffers queued before one filled buffer is
        // enough to start the output node.
        if (!TestSupport::WaitFor([&] { return m_V4l2.Streaming(CAMERA) && m_V4l2.Queued(CAMERA) == 10; })) {
            return false;
        }
        m_V4l2.FillCaptureBuffers(CAMERA, 1);
        return TestSupport::WaitFor([&] { return m_V4l2.Streaming(GADGET); });
    }
    bool Stopped()
    {
        // A stop counts only when both sides are off and no buffer is still mapped.
        return TestSupport::WaitFor(
            [&] { return !m_V4l2.Streaming(CAMERA) && !m_V4l2.Streaming(GADGET) && m_V4l2.Mapped() == 0; });
    }

    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::FakeV4l2 m_V4l2;
    TestSupport::LogCapture m_FunctionLog{"sw.usbuvcfunction"};
    TestSupport::LogCapture m_StreamLog{"sw.usbuvcstream"};
};

// The function's own steps, apart from the stream.
using UvcFunctionTest = UvcStreamTest;

TEST_F(UvcStreamTest, TheFirstCameraBufferStartsTheOutputAndBuffersThenCircleWithoutCopies)
{
    auto function = Start();
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_STREAMON);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_V4l2.Streaming(CAMERA) && m_V4l2.Queued(CAMERA) == 10; }));
    EXPECT_FALSE(m_V4l2.Streaming(GADGET)) << "the output waits for its first buffer";
    // The output node requests 10 buffers, as many as the camera has queued.
    EXPECT_EQ(1u, m_V4l2.Count("REQBUFS /dev/video2 10"));

    ASSERT_EQ(1u, m_V4l2.FillCaptureBuffers(CAMERA, 1, 4321));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_V4l2.Streaming(GADGET); }));
    // Camera buffer 0 goes out as output buffer 0 with the camera's byte count, so the buffer
    // itself is passed on rather than its contents copied.
    EXPECT_EQ(1u, m_V4l2.Count("QBUF /dev/video2 0 from /dev/video0 bytes 4321"));

    m_V4l2.SetAutoFill(CAMERA, true);
    // At least 40 relays with 10 buffers means the buffers went around several times.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_V4l2.Count("QBUF /dev/video2") >= 40; }));
    // No output buffer was queued without a camera buffer behind it.
    EXPECT_EQ(0u, m_V4l2.Count("QBUF /dev/video2 3 from unknown"));
    EXPECT_TRUE(function->DisableStream());
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(function->Uninitialize());
}

TEST_F(UvcFunctionTest, TheThreadRunsFromEnableStreamUntilDisableStream)
{
    auto function = Start();
    EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed("SW-UvcFunction") == 1; }));
    EXPECT_TRUE(function->DisableStream());
    // The count is zero as soon as `DisableStream` returns, with no wait, so the thread is gone by
    // then.
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-UvcFunction"));
    EXPECT_TRUE(function->Uninitialize());
    // `Uninitialize` drops every event subscription on the output node.
    EXPECT_TRUE(m_V4l2.Subscriptions(GADGET).empty());
}

TEST_F(UvcStreamTest, TheHostsStreamOffStopsBothSidesAndReleasesTheBuffers)
{
    auto function = Start();
    ASSERT_TRUE(Stream());
    m_V4l2.SetAutoFill(CAMERA, true);
    m_V4l2.QueueEvent(GADGET, UVC_EVENT_STREAMOFF);
    EXPECT_TRUE(Stopped());
    // A new stream-on starts from idle again.
    m_V4l2.SetAutoFill(CAMERA, false);
    ASSERT_TRUE(Stream());
}

TEST_F(UvcStreamTest, ElevenDequeueFailuresInARowStopTheStream)
{
    auto function = Start();
    ASSERT_TRUE(Stream());
    // Ten failures in a row are tolerated, as the next test shows; the eleventh stops the stream,
    // with each failure logged and a single stop message.
    m_V4l2.FailDequeue(CAMERA, 11, EIO);
    m_V4l2.FillCaptureBuffers(CAMERA, 1);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(11u, m_StreamLog.Count("Deque buffer from capture device failure"));
    EXPECT_EQ(1u, m_StreamLog.Count("Capture stream failure for deque buffer"));
}

TEST_F(UvcStreamTest, TenDequeueFailuresInARowLeaveTheStreamRunning)
{
    auto function = Start();
    ASSERT_TRUE(Stream());
    m_V4l2.FailDequeue(CAMERA, 10, EIO);
    const size_t relayed = m_V4l2.Count("QBUF /dev/video2");
    m_V4l2.FillCaptureBuffers(CAMERA, 1);
    // After ten failures the next filled buffer is relayed again.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_V4l2.Count("QBUF /dev/video2") > relayed; }));
    EXPECT_TRUE(m_V4l2.Streaming(CAMERA));
    EXPECT_EQ(10u, m_StreamLog.Count("Deque buffer from capture device failure"));
    EXPECT_EQ(0u, m_StreamLog.Count("Capture stream failure"));
}

TEST_F(UvcStreamTest, TheUsbConnectionFlagGoingFalseStopsTheStreamOnTheNextPass)
{
    auto function = Start();
    ASSERT_TRUE(Stream());
    // The thread checks the flag on its next pass and stops the stream there.
    g_usbConnectStatus = false;
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(m_FunctionLog.Contains("usb cable disconnection detected, stop the uvc stream"));
}

TEST_F(UvcStreamTest, ACameraThatVanishesStopsTheStream)
{
    // EIO and ENODEV both count as a vanished camera; each error gets a fresh fake and log so the
    // two cases share no state.
    for (int error : {EIO, ENODEV}) {
        SCOPED_TRACE(error);
        TestSupport::FakeV4l2 v4l2;
        v4l2.AddCaptureNode(CAMERA);
        v4l2.AddOutputNode(GADGET);
        TestSupport::LogCapture log{"sw.usbuvcfunction"};
        auto function = Start();
        v4l2.QueueEvent(GADGET, UVC_EVENT_STREAMON);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return v4l2.Streaming(CAMERA); }));
        v4l2.Vanish(CAMERA, error);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return log.Contains("capture uvc device state invalid"); }));
        // The camera's buffers are unmapped once the function has seen the invalid state.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return v4l2.Mapped() == 0; }));
        EXPECT_TRUE(function->DisableStream());
    }
}

TEST_F(UvcStreamTest, FourSelectFailuresInARowStopTheStream)
{
    auto function = Start();
    ASSERT_TRUE(Stream());
    m_V4l2.FailSelect(4, EINTR);
    EXPECT_TRUE(Stopped());
    // The errno shown in the log, 4, is EINTR.
    EXPECT_EQ(4u, m_FunctionLog.Count("select error ret -1, err: 4"));
    EXPECT_EQ(1u, m_FunctionLog.Count("Unrecoverable failure"));
}

TEST_F(UvcFunctionTest, AFunctionWhoseNodesDidNotOpenRefusesEveryStepAndStartsNoThread)
{
    // Only the output node fails to open, which is enough to make the function unusable.
    m_V4l2.FailOpen(GADGET, ENOENT);
    {
        UvcFunction function(UsbFunctionPath_t{CAMERA, GADGET});
        EXPECT_TRUE(m_FunctionLog.Contains("This function will not work because the video device failed to open"));
        EXPECT_FALSE(function.Initialize(FUNCTION_ID));
        EXPECT_FALSE(function.EnableStream());
        EXPECT_FALSE(function.DisableStream());
        EXPECT_FALSE(function.Uninitialize());
        EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-UvcFunction"));
    }
    // Once the function is destroyed, no node descriptor remains open.
    EXPECT_EQ(0, m_V4l2.OpenDescriptors());
}

// Without the fake the nodes are the device root's: a plain file there opens, but is no video node.
TEST(UvcV4l2OpsTest, NodesResolveUnderTheDeviceRootAndAPlainFileIsNoVideoNode)
{
    // Without a `FakeV4l2`, opens go to files under the temporary root.
    TestSupport::TempRoot root;
    TestSupport::LogCapture log{"sw.usbuvcv4l2ops"};
    root.WriteFile("/dev/video0", "");
    EXPECT_EQ(-1, UvcV4l2Ops::OpenCaptureVideoDevice("/dev/video0"));
    // An empty regular file opens, but the capability query fails with ENOTTY (25), so -1 is
    // returned.
    EXPECT_TRUE(log.Contains("query capture device /dev/video0 failed: Inappropriate ioctl for device (25)"));
    EXPECT_EQ(-1, UvcV4l2Ops::OpenOutputVideoDevice("/dev/video9"));
    // A missing node fails with ENOENT (2); the double space is the logged text as written.
    EXPECT_TRUE(log.Contains("Open output  device /dev/video9 failed: No such file or directory (2)"));
    EXPECT_FALSE(UvcV4l2Ops::IsCaptureVideoDevice("/dev/video0"));
}

TEST_F(UvcFunctionTest, AFunctionMissingFromConfigfsFailsToInitialize)
{
    UvcFunction function(UsbFunctionPath_t{CAMERA, GADGET});
    // No function named "uvc.other" exists in configfs, so parsing fails.
    EXPECT_FALSE(function.Initialize("uvc.other"));
    EXPECT_TRUE(m_FunctionLog.Contains("Failed to parse function of uvc.other"));
    // After a failed `Initialize`, `EnableStream` refuses as well.
    EXPECT_FALSE(function.EnableStream());
}

} // namespace

} // namespace UvcStreamTestFile
