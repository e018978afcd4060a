// The USB subsystem root on a receiver and a transmitter: the receiver builds and starts the
// export side and relays its list changes to subscribers; the transmitter, and a unit of an
// invalid mode, build and start the import side and the gadget processor instead; and an
// action the export side posts while it stops (a failed release asking for a power cycle)
// never runs, since the schedule stops first.
#include "usb/UsbSubsystem.h"

#include "support/LogCapture.h"
#include "support/ThreadNames.h"
#include "support/UnitSetup.h"
#include "support/UsbIpFixture.h"
#include "support/WaitFor.h"
#include "usb/UsbIpClient.h"
#include "usb/UsbIpServer.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace UsbSubsystemTestFile {

namespace {

using TestSupport::WaitFor;

const std::string GADGET_LOAD = "libcomposite\n--\nusb_f_hid\n--\nusb_f_uvc\n--\n";
const std::string GADGET_UNLOAD = "-r\nusb_f_uvc\n--\n-r\nusb_f_hid\n--\n-r\nlibcomposite\n--\n";

class StatusCounter {
public:
    void OnStatus() { ++m_Calls; }
    int Calls() const { return m_Calls; }

private:
    std::atomic<int> m_Calls{0};
};

// The export side listens on the USB/IP port: kept inside a namespace of its own.
class UsbSubsystemTest : public TestSupport::UsbIpFixture {
protected:
    void TearDown() override
    {
        m_Subsystem.reset();
        UsbIpFixture::TearDown();
    }
    void Build(const std::string& side, const std::string& mode = "")
    {
        TestSupport::LinkLogicImage(m_Csf->Root(), side);
        (void)m_Csf->Engine().UpdateVar("unitMode", CSF::COid(".0"), !mode.empty() ? mode : side == "rx" ? "1" : "2");
        m_Subsystem = std::make_unique<UsbSubsystem>(m_Csf->Server(), m_Shared);
        m_Subsystem->SubscribeUsbIpServerStatus(UsbSubsystem::StatusSubscriber(&m_Status, &StatusCounter::OnStatus));
    }

    TestSupport::LogCapture m_Log{"sw.usbipserver"};
    XP::CSchedule m_Shared{"shared"};
    StatusCounter m_Status;
    std::unique_ptr<UsbSubsystem> m_Subsystem;
};

TEST_F(UsbSubsystemTest, ReceiverStartsTheExportSideAndRelaysItsListChanges)
{
    Build("rx");
    ASSERT_NE(nullptr, m_Subsystem->GetUsbIpServer());
    EXPECT_EQ("usbip-core\n--\nusbip-host\n--\n", m_Csf->Root().ReadFile("/tmp/modprobe.calls"));

    const int address = m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    ASSERT_TRUE(WaitFor([&] { return m_Status.Calls() == 1; }));
    m_Host.Unplug(address);
    ASSERT_TRUE(WaitFor([&] { return m_Status.Calls() == 2; }));
    EXPECT_EQ(0u, m_Shared.PendingCount());
}

TEST_F(UsbSubsystemTest, EveryModeButTheReceiverStartsTheImportSideAndTheGadgetWorker)
{
    // The transmitter's mode, and the two invalid ones on a receiver's logic image.
    const struct {
        const char* side;
        const char* mode;
    } cases[] = {{"tx", "2"}, {"rx", "0"}, {"rx", "3"}};
    for (const auto& unit : cases) {
        Build(unit.side, unit.mode);
        EXPECT_EQ(nullptr, m_Subsystem->GetUsbIpServer()) << unit.mode;
        EXPECT_NE(nullptr, m_Subsystem->GetUsbIpClient()) << unit.mode;
        EXPECT_NE(nullptr, m_Subsystem->GetGadgetProcessor()) << unit.mode;
        // The worker names itself as it starts.
        EXPECT_TRUE(WaitFor([] { return TestSupport::CountThreadsNamed("SW-GdgtProc") == 1; })) << unit.mode;
        // The gadget's modules as the processor is built, then the import side's as it starts.
        EXPECT_EQ(GADGET_LOAD + "usbip-core\n--\nvhci-hcd\n--\n", m_Csf->Root().ReadFile("/tmp/modprobe.calls"))
            << unit.mode;
        m_Subsystem.reset();
        EXPECT_EQ(GADGET_LOAD + "usbip-core\n--\nvhci-hcd\n--\n-r\nvhci-hcd\n--\n-r\nusbip-core\n--\n" + GADGET_UNLOAD,
                  m_Csf->Root().ReadFile("/tmp/modprobe.calls"))
            << unit.mode;
        EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-GdgtProc")) << unit.mode;
        (void)std::remove(m_Csf->Root()("/tmp/modprobe.calls").c_str());
    }
}

TEST_F(UsbSubsystemTest, PowerCycleAskedForWhileTheSideStopsNeverRuns)
{
    Build("rx");
    // Listed, but unknown to the usbip driver: never bound, so its release at the stop fails
    // and asks for a power cycle on the USB schedule.
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    ASSERT_TRUE(WaitFor([&] { return m_Status.Calls() == 1; }));
    (void)m_Gpio->Take();

    m_Subsystem.reset();
    EXPECT_TRUE(m_Log.Contains("Unbind Usb Device fail reset"));
    EXPECT_FALSE(m_Log.Contains("reset vbus power"));
    EXPECT_TRUE(m_Gpio->Take().empty());
}

} // namespace

} // namespace UsbSubsystemTestFile
