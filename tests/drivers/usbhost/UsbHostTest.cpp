// The USB host seam: kernel bus ids from port paths, libusb's device list against the kernel's
// own list in sysfs (the machine's USB devices, none at all included), and isochronous transfers
// of the shared fake as the streaming code will use them: completed with data, cancelled, and
// ended by an unplugged device.
#include "usbhost/UsbHost.h"

#include "support/FakeUsbHost.h"
#include "usbhost/LibusbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "usbhost/UsbHostTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace UsbHostTestFile {

namespace {

TEST(UsbHostTest, BusIdIsTheBusNumberAndThePortPath)
{
    EXPECT_EQ("1-1.2", UsbHostDevice::MakeBusId(1, {1, 2}));
    EXPECT_EQ("3-1", UsbHostDevice::MakeBusId(3, {1}));
    // Port numbers above 9 are written in decimal, so a port 10 gives ".10" in the path.
    EXPECT_EQ("1-1.10.3", UsbHostDevice::MakeBusId(1, {1, 10, 3}));
    // An empty port path names the bus's root hub as "usb" followed by the bus number.
    EXPECT_EQ("usb2", UsbHostDevice::MakeBusId(2, {}));
}

// The kernel's names of the USB devices (not their interfaces) in sysfs.
std::set<std::string> SysfsDevices()
{
    std::set<std::string> names;
    DIR* dir = ::opendir("/sys/bus/usb/devices");
    // Without sysfs the set is empty, which the next test reads as a machine with no USB devices.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Skips the directory's own dot entries and any name holding a colon.
        if (name[0] != '.' && name.find(':') == std::string::npos) {
            names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

TEST(UsbHostTest, LibusbListsTheDevicesTheKernelShowsInSysfs)
{
    LibusbHost host;
    const std::set<std::string> kernel = SysfsDevices();
    if (!host.IsOpen()) {
        // libusb cannot start without the kernel's USB file system.
        EXPECT_TRUE(kernel.empty()) << "libusb failed on a machine with USB devices";
        // Listing through a host that failed to open reports USB_HOST_ERROR_OTHER instead of an
        // empty success.
        EXPECT_EQ(USB_HOST_ERROR_OTHER, [&] {
            std::vector<std::shared_ptr<UsbHostDevice>> devices;
            return host.GetDeviceList(devices);
        }());
        return;
    }
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    ASSERT_EQ(0, host.GetDeviceList(devices));
    std::set<std::string> listed;
    for (const auto& device : devices) {
        listed.insert(device->GetBusId());
    }
    // Compared as sets of bus ids: listing order doesn't matter, but a device missing from either
    // side, or an extra one, fails.
    EXPECT_EQ(kernel, listed);
}

class UsbHostIsoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture is plugged before the host is created, so the host's list holds it at index
        // 0, where it is opened.
        m_Address = m_Fake.Plug(TestSupport::LoadUsbFixture("microphone"), 1, {1, 2});
        m_Host = UsbHost::Create();
        std::vector<std::shared_ptr<UsbHostDevice>> devices;
        ASSERT_EQ(0, m_Host->GetDeviceList(devices));
        ASSERT_EQ(0, devices.at(0)->Open(m_Handle));
        // The callback records each completion's status, every packet's actual length and the
        // first byte of packet 0; the tests read results only from these members.
        m_Transfer = m_Handle->AllocIsoTransfer(0x81, 3, 96, 1000, [this](UsbHostTransfer& t) {
            m_Statuses.push_back(t.Status());
            for (size_t p = 0; p < t.PacketCount(); ++p) {
                m_Lengths.push_back(t.PacketActualLength(p));
            }
            if (t.PacketActualLength(0) > 0) {
                m_First = t.PacketData(0)[0];
            }
        });
        ASSERT_TRUE(m_Transfer);
    }

    TestSupport::FakeUsbHost m_Fake;
    int m_Address = 0;
    std::unique_ptr<UsbHost> m_Host;
    std::shared_ptr<UsbHostHandle> m_Handle;
    std::unique_ptr<UsbHostTransfer> m_Transfer;
    std::vector<int> m_Statuses;
    std::vector<uint32_t> m_Lengths;
    uint8_t m_First = 0;
};

TEST_F(UsbHostIsoTest, TransferCompletesWithTheQueuedPacketsInsideEventHandling)
{
    ASSERT_EQ(0, m_Transfer->Submit());
    // Two packets are queued for three slots after submitting, so the third completes with length
    // 0.
    m_Fake.QueueIsoPackets(m_Address, 0x81, {std::vector<uint8_t>(96, 0xab), std::vector<uint8_t>(40, 0x01)});
    // The completion callback runs from inside this event handling call.
    ASSERT_EQ(0, m_Host->HandleEvents(1000));

    EXPECT_EQ((std::vector<int>{USB_TRANSFER_COMPLETED}), m_Statuses);
    EXPECT_EQ((std::vector<uint32_t>{96, 40, 0}), m_Lengths);
    EXPECT_EQ(0xab, m_First);
}

TEST_F(UsbHostIsoTest, CancelledTransferReportsCancelled)
{
    ASSERT_EQ(0, m_Transfer->Submit());
    ASSERT_EQ(0, m_Transfer->Cancel());
    ASSERT_EQ(0, m_Host->HandleEvents(1000));
    EXPECT_EQ((std::vector<int>{USB_TRANSFER_CANCELLED}), m_Statuses);
    // A second cancel, after the transfer has already completed as cancelled, is refused with a
    // nonzero code.
    EXPECT_NE(0, m_Transfer->Cancel());
}

TEST_F(UsbHostIsoTest, UnpluggedDeviceEndsItsTransfersAndRefusesNewOnes)
{
    ASSERT_EQ(0, m_Transfer->Submit());
    m_Fake.Unplug(m_Address);
    ASSERT_EQ(0, m_Host->HandleEvents(1000));
    EXPECT_EQ((std::vector<int>{USB_TRANSFER_NO_DEVICE}), m_Statuses);
    // Resubmitting to the unplugged device fails at once with the no-device error rather than
    // queueing.
    EXPECT_EQ(USB_HOST_ERROR_NO_DEVICE, m_Transfer->Submit());
}

TEST(UsbHostTest, NamesOfCodesAndTransferStatesAreLibusbs)
{
    EXPECT_STREQ("LIBUSB_ERROR_NO_DEVICE", UsbHost::ErrorName(USB_HOST_ERROR_NO_DEVICE));
    EXPECT_STREQ("LIBUSB_ERROR_PIPE", UsbHost::ErrorName(USB_HOST_ERROR_PIPE));
    EXPECT_STREQ("LIBUSB_TRANSFER_CANCELLED", UsbHost::TransferStatusName(USB_TRANSFER_CANCELLED));
}

} // namespace

} // namespace UsbHostTestFile
