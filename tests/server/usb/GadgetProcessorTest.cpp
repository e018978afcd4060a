// The gadget processor on a fake configfs, hidapi and USB host: a keyboard's list builds and
// binds the gadget with its relay, a device listed twice gets its functions once, a stale
// gadget goes before the first build while another gadget stays, an empty list removes the
// gadget, destruction ends the waiting worker and the relays, a failed build is tried five
// times 2000 ms apart with module reloads and then not until a new list, an audio probe that
// throws counts as no audio, and a camera gets its camera function and relay thread; and the
// same build on the plain files of a simulated root.
#include "usb/GadgetProcessor.h"

#include "support/FakeConfigfs.h"
#include "support/FakeHidApi.h"
#include "support/FakeUsbHost.h"
#include "support/FakeUvcLib.h"
#include "support/FakeV4l2.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GadgetProcessorTestFile {

namespace {

using TestSupport::WaitFor;
using TestSupport::WaitForAdvancing;

constexpr const char* GADGETS = TestSupport::FakeConfigfs::GADGETS;
const std::string GADGET = std::string(GADGETS) + "/Vorlex_gadget";
constexpr const char* UDC = "fe200000.usb";
// Matches the keyboard fixture plugged in SetUp and the HID interface the fake hidapi serves.
const UsbDeviceId_t KEYBOARD{0x046d, 0xc31c};
// clang-format off
const std::vector<uint8_t> BOOT_KEYBOARD = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
    0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x81, 0x00, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02, 0x95, 0x01,
    0x75, 0x03, 0x91, 0x01, 0xc0};
// clang-format on

class GadgetProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        // /dev must exist for tests that place the HID node there.
        m_Root.MkDir("/dev");
        (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
        m_HidApi.AddInterface(KEYBOARD.vendorId, KEYBOARD.productId, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    }
    // The processor goes first, so its worker and relays end while the fakes and m_Schedule still
    // exist.
    void TearDown() override { m_Processor.reset(); }
    void Start()
    {
        // Construction is deferred so each test can stage UDCs, configfs trees and nodes before
        // the worker starts.
        m_Processor = std::make_unique<GadgetProcessor>(m_Schedule);
        m_Processor->SetUnitModel("TX-100");
    }
    bool Bound() const { return m_Configfs.BoundUdc("Vorlex_gadget") == UDC; }
    size_t TraceCount(const std::string& text) const
    {
        const auto trace = m_Configfs.Trace();
        return static_cast<size_t>(
            std::count_if(trace.begin(), trace.end(), [&](const std::string& line) { return line == text; }));
    }
    size_t Reloads() const
    {
        // Counts occurrences of "-r\nlibcomposite", one per unload of the base module, which marks
        // one reload after a failed build. Searching from at + 1 avoids counting a match twice.
        const std::string calls = m_Root.ReadFile("/tmp/modprobe.calls");
        size_t count = 0;
        for (size_t at = calls.find("-r\nlibcomposite"); at != std::string::npos;
             at = calls.find("-r\nlibcomposite", at + 1)) {
            ++count;
        }
        return count;
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::FakeHidApi m_HidApi;
    TestSupport::FakeUsbHost m_Host;
    TestSupport::FakeUvcLib m_Uvc;
    TestSupport::LogCapture m_Log{"sw.usbgdgtproc"};
    TestSupport::LogCapture m_ControllerLog{"sw.usbgdgtctrl"};
    XP::CSchedule m_Schedule{"usb"};
    std::unique_ptr<GadgetProcessor> m_Processor;
};

TEST_F(GadgetProcessorTest, AKeyboardListedTwiceIsOfferedOnceAndItsReportsReachTheNode)
{
    m_Configfs.AddUdc(UDC);
    // A FIFO stands in for the HID node. It is opened for reading, non-blocking, before Start, so
    // the relay's later open for writing finds a reader.
    ASSERT_EQ(0, ::mkfifo(m_Root("/dev/hidg0").c_str(), 0600));
    const int reader = ::open(m_Root("/dev/hidg0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Start();

    // The same id listed twice must still produce only one HID function.
    m_Processor->GetUsbDeviceList({KEYBOARD, KEYBOARD});

    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("create gadget success"); }));
    EXPECT_TRUE(Bound());
    EXPECT_EQ("0x0001", m_Configfs.Read(GADGET + "/idProduct"));
    EXPECT_EQ("Transceiver-TX-100", m_Configfs.Read(GADGET + "/strings/0x409/product"));
    EXPECT_EQ(std::vector<std::string>{"hid.046d_c31c_0"}, m_Configfs.Children(GADGET + "/functions"));
    // A report queued on the keyboard interface; the relay must copy all 8 bytes into the node.
    m_HidApi.QueueReport("1-1.2:1.0", {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    unsigned char report[8] = {};
    // The non-blocking read fails until the relay has written, so it is polled.
    EXPECT_TRUE(WaitFor([&] { return ::read(reader, report, sizeof(report)) == 8; }));
    EXPECT_EQ(0x04, report[2]);
    ::close(reader);
}

TEST_F(GadgetProcessorTest, AStaleGadgetGoesBeforeTheFirstBuildAndAnotherGadgetStays)
{
    m_Configfs.AddUdc(UDC);
    // A second UDC exists, so the rebuilt gadget still has to bind to the first one.
    m_Configfs.AddUdc("fe300000.usb");
    // The stale gadget has a configuration, a function linked into it and a bound UDC, all of
    // which must be undone before our directory can go.
    for (const std::string& dir :
         {GADGET, GADGET + "/configs/c.1", GADGET + "/functions/hid.old", std::string(GADGETS).append("/A_serial")}) {
        ASSERT_EQ(0, m_Configfs.MakeDir(dir));
    }
    ASSERT_EQ(0, m_Configfs.MakeLink(GADGET + "/functions/hid.old", GADGET + "/configs/c.1/old"));
    ASSERT_EQ(0, m_Configfs.WriteAttribute(GADGET + "/UDC", UDC));
    Start();

    m_Processor->GetUsbDeviceList({KEYBOARD});

    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("create gadget success"); }));
    // A_serial survives and our gadget is rebuilt under the same name, keeping only the new
    // function.
    EXPECT_EQ((std::vector<std::string>{"A_serial", "Vorlex_gadget"}), m_Configfs.Children(GADGETS));
    EXPECT_EQ(std::vector<std::string>{"hid.046d_c31c_0"}, m_Configfs.Children(GADGET + "/functions"));
    EXPECT_TRUE(Bound());
}

TEST_F(GadgetProcessorTest, AnEmptyListRemovesTheGadget)
{
    m_Configfs.AddUdc(UDC);
    Start();
    m_Processor->GetUsbDeviceList({KEYBOARD});
    ASSERT_TRUE(WaitFor([&] { return Bound(); }));

    // An empty list triggers removal, not a build with no functions.
    m_Processor->GetUsbDeviceList({});

    EXPECT_TRUE(WaitFor([&] { return !m_Configfs.Exists(GADGET); }));
}

TEST_F(GadgetProcessorTest, AFailedBuildIsTriedFiveTimesTwoSecondsApartThenNotUntilANewList)
{
    // Manual clock: the 2000 ms retry becomes due only when the test advances time.
    XP::CManualClockScope clock;
    // No UDC: every bind fails.
    Start();
    // Attempts are counted from the controller's bind failures, since no UDC was added.
    auto attempts = [&] { return m_ControllerLog.Count("Enable gadget failed"); };
    m_Processor->GetUsbDeviceList({KEYBOARD});
    ASSERT_TRUE(WaitFor([&] { return attempts() == 1 && m_Schedule.PendingCount() == 1; }));

    for (size_t attempt = 2; attempt <= 5; ++attempt) {
        // The retry is posted after the module reload that follows the failure.
        ASSERT_TRUE(WaitFor([&] { return m_Schedule.PendingCount() == 1 && Reloads() == attempt - 1; })) << attempt;
        // After 1999 ms the retry is not yet due and running due tasks leaves the count unchanged;
        // the last millisecond makes it due.
        XP::CClock::Advance(1999);
        (void)m_Schedule.RunDue();
        EXPECT_EQ(attempt - 1, attempts());
        XP::CClock::Advance(1);
        (void)m_Schedule.RunDue();
        ASSERT_TRUE(WaitFor([&] { return attempts() == attempt; })) << attempt;
    }
    // The failure counter in the message goes no higher than 4, and 4 is logged a second time,
    // after which no retry remains pending.
    EXPECT_EQ(1u, m_Log.Count("create gadget failure 3 times"));
    EXPECT_TRUE(WaitFor([&] { return m_Log.Count("create gadget failure 4 times") == 2; }));
    EXPECT_EQ(0u, m_Schedule.PendingCount());
    // A reload follows each of the first four failures but not the fifth, so there are four
    // unloads.
    EXPECT_EQ(4u, Reloads());

    // A new list starts counting again.
    m_Processor->GetUsbDeviceList({KEYBOARD});
    // The sixth bind attempt comes from the new list, with a retry pending again.
    EXPECT_TRUE(WaitFor([&] { return attempts() == 6 && m_Schedule.PendingCount() == 1; }));
    // The counter starts over: "failure 1 times" now appears once for each list.
    EXPECT_EQ(2u, m_Log.Count("create gadget failure 1 times"));
}

TEST_F(GadgetProcessorTest, AnAudioProbeThatThrowsIsLoggedAndTheWorkerGoesOn)
{
    m_Configfs.AddUdc(UDC);
    Start();
    // The audio class library cannot make its context and throws.
    m_Host.FailCreate(true);
    m_Processor->GetUsbDeviceList({KEYBOARD});
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("UAC probe of 046d:c31c failed"); }));
    // The throw ends the probe before any audio functions are reported.
    EXPECT_FALSE(m_Log.Contains("Found out UAC functions"));

    m_Host.FailCreate(false);
    m_Processor->GetUsbDeviceList({KEYBOARD});
    // The worker survived the throw: the next list builds and binds normally.
    EXPECT_TRUE(WaitFor([&] { return Bound(); }));
}

TEST_F(GadgetProcessorTest, ACameraGetsItsCameraFunctionAndItsRelay)
{
    m_Configfs.AddUdc(UDC);
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("camera_mjpeg_yuy2"), 1, {1, 3});
    m_Uvc.AddCamera(0x046d, 0x0825);
    TestSupport::FakeV4l2 v4l2;
    v4l2.AddCaptureNode("/dev/video0");
    v4l2.AddOutputNode("/dev/video1");
    // The modalias ties capture node video0 to the camera's 046d:0825 id.
    m_Root.WriteFile("/sys/class/video4linux/video0/device/modalias", "usb:v046Dp0825d0010dcEF\n");
    // The function name ties output node video1 to the gadget's uvc function.
    m_Root.WriteFile("/sys/class/video4linux/video1/function_name", "uvc.046d_0825_0\n");
    Start();
    m_Processor->GetUsbDeviceList({UsbDeviceId_t{0x046d, 0x0825}});
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("create gadget success"); }));
    EXPECT_TRUE(Bound());
    EXPECT_EQ(std::vector<std::string>{"uvc.046d_0825_0"}, m_Configfs.Children(GADGET + "/functions"));
    // Product id 0x0003 is the video type's code alone, as in the controller's product-id cases.
    EXPECT_EQ("0x0003", m_Configfs.Read(GADGET + "/idProduct"));
    // The relay names itself as it starts.
    EXPECT_TRUE(WaitFor([] { return TestSupport::CountThreadsNamed("SW-UvcFunction") == 1; }));
    m_Processor.reset();
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-UvcFunction"));
    // Destroying the processor ends the camera relay's thread and closes every V4L2 node it
    // opened.
    EXPECT_EQ(0, v4l2.OpenDescriptors());
}

} // namespace

TEST_F(GadgetProcessorTest, DestructionEndsTheWaitingWorkerAndItsRelays)
{
    m_Configfs.AddUdc(UDC);
    Start();
    // The worker names itself as it starts.
    EXPECT_TRUE(WaitFor([] { return TestSupport::CountThreadsNamed("SW-GdgtProc") == 1; }));
    m_Processor->GetUsbDeviceList({KEYBOARD});
    // The HID relay thread appears once the keyboard's gadget is built.
    ASSERT_TRUE(WaitFor([&] { return TestSupport::CountThreadsNamed("HID-FUNC-PROC") == 1; }));

    // Destroying the processor must wake the idle worker, end the HID relay, remove the gadget and
    // close hidapi devices.
    m_Processor.reset();

    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-GdgtProc"));
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("HID-FUNC-PROC"));
    EXPECT_FALSE(m_Configfs.Exists(GADGET));
    EXPECT_EQ(0, m_HidApi.OpenDevices());
}

// Without the fake, on a simulated root as scripts/sim-root lays it out: the gadget is built as
// plain directories and files, bound by name to the one controller there, and removed again.
TEST(GadgetProcessorSimRootTest, AKeyboardsGadgetIsBuiltAsPlainFilesAndRemovedWithTheProcessor)
{
    TestSupport::TempRoot root;
    root.MakeRecordingProgram("/sbin/modprobe");
    root.MkDir("/sys/kernel/config/usb_gadget");
    root.MkDir("/sys/class/udc/fe200000.usb");
    TestSupport::FakeHidApi hidApi;
    TestSupport::FakeUsbHost host;
    TestSupport::FakeUvcLib uvc;
    TestSupport::LogCapture log{"sw.usbgdgtproc"};
    (void)host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    hidApi.AddInterface(KEYBOARD.vendorId, KEYBOARD.productId, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    XP::CSchedule schedule{"usb"};
    auto processor = std::make_unique<GadgetProcessor>(schedule);
    processor->SetUnitModel("TX-100");

    processor->GetUsbDeviceList({KEYBOARD});

    ASSERT_TRUE(WaitFor([&] { return log.Contains("create gadget success"); }));
    // The UDC attribute is a plain file holding the controller's name.
    EXPECT_EQ(UDC, root.ReadFile(GADGET + "/UDC"));
    EXPECT_EQ("0x0001", root.ReadFile(GADGET + "/idProduct"));
    EXPECT_EQ("Transceiver-TX-100", root.ReadFile(GADGET + "/strings/0x409/product"));
    // The report descriptor is written byte for byte as the fake hidapi reported it.
    EXPECT_EQ(std::string(BOOT_KEYBOARD.begin(), BOOT_KEYBOARD.end()),
              root.ReadFile(GADGET + "/functions/hid.046d_c31c_0/report_desc"));
    // The configuration's link is checked only for existence on a plain filesystem.
    EXPECT_TRUE(root.Exists(GADGET + "/configs/one.1/046d_c31c_0"));
    processor.reset();
    EXPECT_FALSE(root.Exists(GADGET));
    // Only our gadget's directory goes; the usb_gadget parent stays.
    EXPECT_TRUE(root.Exists("/sys/kernel/config/usb_gadget"));
}

} // namespace GadgetProcessorTestFile
