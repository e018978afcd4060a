/*
 * Drives the vhci_hcd port scan against a fake kernel under a temporary root. Open reads the
 * status table into vhci_driver, and free-port lookups pick a port on the hub that matches the
 * requested speed. Attach and detach become writes that the fake kernel traces, and the
 * damaged-status loop calls close after failed opens as well as good ones.
 */
#include "usbip/UsbipVhciDriver.h"

// Covers the host library stand-in's port scan of vhci_hcd: free ports chosen by speed, a
// damaged or missing status refusing the open, the attach and detach requests as the kernel
// reads them, and the reply status texts.
#include "support/FakeUsbipKernel.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <string>

namespace UsbipVhciDriverTestFile {

namespace {

// Status table path that the damaged-status cases overwrite inside the temporary root.
const char* const STATUS = "/sys/devices/platform/vhci_hcd.0/status";

TEST(UsbipVhciDriverTest, FreePortsAreTakenByHubSpeedInPortOrder)
{
    TestSupport::TempRoot root;
    TestSupport::FakeUsbipKernel kernel;
    // Ports 0 and 4 are taken, so with eight ports split between the two hubs the first port of
    // each hub is busy and the lookups below land on 1 and 5.
    kernel.OccupyPort(0);
    kernel.OccupyPort(4);
    ASSERT_EQ(0, usbip_vhci_driver_open());
    EXPECT_EQ(8, vhci_driver->nports);
    EXPECT_EQ(1, usbip_vhci_get_free_port(3)); // high speed
    // Low speed shares the high-speed hub, and asking again still gives 1, so a lookup does not
    // reserve the port.
    EXPECT_EQ(1, usbip_vhci_get_free_port(1)); // low speed
    EXPECT_EQ(5, usbip_vhci_get_free_port(5)); // super speed
    EXPECT_STREQ("3-1", vhci_driver->idev[0].udev.busid);
    // The attach line packs bus number 1 and device number 4 into one value, 1 << 16 | 4 = 65540,
    // between socket 7 and speed 3.
    EXPECT_EQ(0, usbip_vhci_attach_device(1, 7, 1, 4, 3));
    EXPECT_EQ(0, usbip_vhci_detach_device(1));
    const std::vector<std::string> writes = {"W /sys/devices/platform/vhci_hcd.0/attach 1 7 65540 3",
                                             "W /sys/devices/platform/vhci_hcd.0/detach 1"};
    EXPECT_EQ(writes, kernel.Trace());
    usbip_vhci_driver_close();
    EXPECT_EQ(nullptr, vhci_driver);
}

TEST(UsbipVhciDriverTest, DamagedStatusRefusesTheOpenWithoutOverrunningTheBusId)
{
    TestSupport::TempRoot root;
    // The fake kernel has two ports here, so a valid status needs one line per port after the
    // header.
    TestSupport::FakeUsbipKernel kernel(2);
    const std::string header = "hub port sta spd dev      sockfd local_busid\n";
    const std::string free = "hs  0000 004 000 00000000 000000 0-0\n";
    const struct {
        const char* name;
        std::string status;
        int result;
    } cases[] = {
        {"both ports", header + free + "ss  0001 004 000 00000000 000000 0-0\n", 0},
        {"a port missing", header + free, -1},
        {"a garbled line", header + free + "ss  x\n", -1},
        {"an over-long bus id", header + free + "ss  0001 006 003 00010004 000009 " + std::string(200, '3') + "\n", 0},
    };
    for (const auto& c : cases) {
        root.WriteFile(STATUS, c.status);
        // A missing port line and a line that does not parse both fail the open, while a
        // 200-character bus id still opens and must be cut short.
        EXPECT_EQ(c.result, usbip_vhci_driver_open()) << c.name;
        if (c.result == 0) {
            // The stored bus id stays under 32 characters whatever the status line holds.
            EXPECT_LT(std::string(vhci_driver->idev[1].udev.busid).size(), 32u) << c.name;
        }
        usbip_vhci_driver_close();
    }
}

TEST(UsbipVhciDriverTest, NoDriverWithoutTheVhciDirectory)
{
    TestSupport::TempRoot root;
    // With no fake kernel the vhci directory is absent, so open fails and the later calls report
    // -1 because there is no driver to use.
    EXPECT_EQ(-1, usbip_vhci_driver_open());
    EXPECT_EQ(-1, usbip_vhci_get_free_port(3));
    EXPECT_EQ(-1, usbip_vhci_attach_device(0, 3, 1, 2, 3));
}

TEST(UsbipVhciDriverTest, StatusTextsFollowTheProtocolCodes)
{
    EXPECT_STREQ("Request Completed Successfully", usbip_op_common_status_string(0));
    EXPECT_STREQ("Device not found", usbip_op_common_status_string(4));
    EXPECT_STREQ("Unexpected response", usbip_op_common_status_string(5));
    // Codes past the table and negative codes both fall back to the same text.
    EXPECT_STREQ("unknown op_common status", usbip_op_common_status_string(6));
    EXPECT_STREQ("unknown op_common status", usbip_op_common_status_string(-1));
}

} // namespace

} // namespace UsbipVhciDriverTestFile
