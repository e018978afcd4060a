// USB device identity: the type of a first interface, front-panel ports of bus ids, row instances
// of bus ids and back (short texts from clients included), the value conversions of switch and
// connector variables, the UsbDevice row, the HID, UVC and UAC probes on their fakes, and the
// usbdevfs reset under a temporary device root.
#include "usb/UsbDeviceIdentity.h"

#include "libuac/uac_exception.h"
#include "support/FakeHidApi.h"
#include "support/FakeUsbHost.h"
#include "support/FakeUvcLib.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "usb/UsbDeviceRow.h"
#include "usb/UsbValueConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace UsbDeviceTestFile {

namespace {

using TestSupport::StdoutOf;

TEST(UsbDeviceTest, TypeComesFromTheFirstInterfaceClassAndProtocol)
{
    struct Case_t {
        uint8_t interfaceClass;
        uint8_t protocol;
        int type;
    };
    // Class 3 gives 5 for protocol 0, 1 for protocol 1 and 2 for protocol 2, and 0 otherwise.
    // Class 14 gives 3 and class 1 gives 4 whatever the protocol. Every other class gives 0.
    const Case_t cases[] = {
        {3, 0, 5},  {3, 1, 1}, {3, 2, 2},  {3, 3, 0},  {3, 255, 0}, {14, 0, 3},
        {14, 1, 3}, {1, 0, 4}, {1, 32, 4}, {8, 80, 0}, {9, 0, 0},   {0xff, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type, GetUsbDeviceType(c.interfaceClass, c.protocol))
            << "class " << int(c.interfaceClass) << " protocol " << int(c.protocol);
    }
}

TEST(UsbDeviceTest, FrontPanelPortOfABusId)
{
    struct Case_t {
        const char* busId;
        int port;
    };
    // Only bus 1 behind "1-1." has front-panel ports: ".1" gives 2 and ".2" gives 1, including
    // deeper ids below them. "1-1.10" also gives 2, like "1-1.1", while ".3", other buses and
    // short texts give 0.
    const Case_t cases[] = {
        {"1-1.1", 2}, {"1-1.2", 1}, {"1-1.2.3", 1}, {"1-1.1.4", 2}, {"1-1.10", 2}, {"1-1.", 0},
        {"1-1", 0},   {"", 0},      {"2-1.1.7", 0}, {"1-1.3", 0},   {"3-1.2", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.port, GetUsbDevicePort(c.busId)) << c.busId;
    }
}

TEST(UsbDeviceTest, BusIdAndRowInstanceMapOntoEachOther)
{
    // The bus number and each port become dot-separated parts with a leading dot, so "1-1.2" maps
    // to ".1.1.2" and back.
    EXPECT_EQ(".1.1.2", GetOidFromBusid("1-1.2").OidStr());
    EXPECT_EQ(".3.1", GetOidFromBusid("3-1").OidStr());
    EXPECT_EQ("1-1.2", GetBusidFromOid(CSF::COid(".1.1.2")));
    EXPECT_EQ("1-1.2.3", GetBusidFromOid(GetOidFromBusid("1-1.2.3")));
}

TEST(UsbDeviceTest, TextsTooShortForTheMappingGiveEmptyResults)
{
    // Texts without at least a bus and one port map to an empty result in either direction.
    for (const char* busId : {"", "1"}) {
        EXPECT_TRUE(GetOidFromBusid(busId).IsEmpty()) << '"' << busId << '"';
    }
    for (const char* oid : {"", ".1"}) {
        EXPECT_EQ("", GetBusidFromOid(CSF::COid(oid))) << '"' << oid << '"';
    }
}

TEST(UsbDeviceTest, SwitchAndConnectorTextsAreReadAsTheUsbIpSidesDo)
{
    struct Case_t {
        const char* text;
        bool on;
        int connector;
    };
    // Switch is true for "1", any case of "true", and texts that read as the number 1, such as "
    // 1", "01" and "1abc". "2" and "-1" are false. The connector reads a leading number with
    // optional spaces and sign, giving 0 for "abc" and "".
    const Case_t cases[] = {
        {"1", true, 1},    {"0", false, 0},   {"TRUE", true, 1}, {"true", true, 1}, {"False", false, 0},
        {" 1", true, 1},   {"01", true, 1},   {"2", false, 2},   {"abc", false, 0}, {"", false, 0},
        {"1abc", true, 1}, {"-1", false, -1}, {" 2", false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.on, ConvertUsbSwitchValue(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(c.connector, ConvertUsbConnectorValue(c.text)) << '"' << c.text << '"';
    }
}

TEST(UsbDeviceTest, RowOfAPublishedDeviceHoldsEveryVariable)
{
    UsbDeviceInfo_t info;
    info.id = {0x046d, 0xc31c};
    info.busNumber = 1;
    info.deviceAddress = 7;
    info.busId = "1-1.1.4";
    info.type = USB_DEVICE_TYPE_HID_KEYBOARD;

    // The row takes manufacturer "Logi" and an empty product.
    const CSF::CParam data = UsbDeviceRowData(MakeUsbDeviceRow(info, "Logi", ""));

    EXPECT_EQ(8u, data.Length());
    EXPECT_EQ("1", data["usbdeviceConnect"].ToString());
    EXPECT_EQ("2", data["usbdevicePort"].ToString());
    EXPECT_EQ("1", data["usbdeviceType"].ToString());
    // Ids are shown in decimal: 0x046d is 1133 and 0xc31c is 49948.
    EXPECT_EQ("1133", data["usbdeviceVendorId"].ToString());
    EXPECT_EQ("49948", data["usbdeviceProductId"].ToString());
    EXPECT_EQ("1-1.1.4", data["usbdeviceBusId"].ToString());
    EXPECT_EQ("Logi", data["usbdeviceManufacturer"].ToString());
    // An empty product is still stored as a string variable, not left out.
    EXPECT_TRUE(data["usbdeviceProduct"].IsString());
    EXPECT_EQ("", data["usbdeviceProduct"].ToString());
    EXPECT_EQ(".1.1.1.4", GetOidFromBusid(info.busId).OidStr());
}

TEST(UsbDeviceTest, HidProbeAnswersWhetherAnInterfaceHasTheIdsAndFreesTheList)
{
    TestSupport::FakeHidApi hid;
    hid.AddInterface(0x046d, 0xc31c, 0, "1-1.1:1.0");
    hid.AddInterface(0x046d, 0xc31c, 1, "1-1.1:1.1");

    EXPECT_TRUE(HasHidFunctions({0x046d, 0xc31c}));
    EXPECT_FALSE(HasHidFunctions({0x046d, 0xc31d}));
    // Each probe enumerates once, and both enumeration lists are freed.
    EXPECT_EQ(2, hid.Enumerations());
    EXPECT_EQ(0, hid.OpenLists());
}

TEST(UsbDeviceTest, UvcProbeFindsTheCameraAndReleasesWhatItOpened)
{
    TestSupport::FakeUvcLib uvc;
    uvc.AddCamera(0x046d, 0x085a);

    EXPECT_TRUE(HasUvcFunctions({0x046d, 0x085a}));
    EXPECT_FALSE(HasUvcFunctions({0x046d, 0x0001}));
    // Every camera opened by the probes has been released.
    EXPECT_EQ(0, uvc.Held());

    // When the library fails to start, the probe prints one line to stdout and returns false.
    uvc.FailInit(-1);
    bool found = true;
    const std::string out = StdoutOf([&] { found = HasUvcFunctions({0x046d, 0x085a}); });
    EXPECT_FALSE(found);
    EXPECT_EQ("uvc_init failed\n", out);
}

TEST(UsbDeviceTest, UacProbeListsAudioDevicesAndLetsLibraryErrorsThrough)
{
    TestSupport::FakeUsbHost host;
    host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 1});
    host.Plug(TestSupport::LoadUsbFixture("headset"), 1, {1, 2});

    EXPECT_TRUE(HasUacFunctions({0x0d8d, 0x0014}));
    EXPECT_FALSE(HasUacFunctions({0x046d, 0xc31c}));
    // The probes leave no host context behind.
    EXPECT_EQ(0, host.LiveContexts());

    host.FailCreate(true);
    // A failed context creation comes out as an exception, not as false.
    EXPECT_THROW(HasUacFunctions({0x0d8d, 0x0014}), uac::usb_exception);
}

TEST(UsbDeviceTest, ResetOpensTheDeviceNodeUnderTheRootAndReportsFailures)
{
    TestSupport::TempRoot root;
    bool result = true;
    // Bus 1 and device 12 are zero-padded into "/dev/bus/usb/001/012". No such node exists yet, so
    // the open fails.
    std::string out = StdoutOf([&] { result = ResetUsbDevice(1, 12); });
    EXPECT_FALSE(result);
    EXPECT_EQ("Open dev /dev/bus/usb/001/012 failed\n", out);

    // A plain file opens but refuses the reset request.
    root.WriteFile("/dev/bus/usb/001/012", "");
    out = StdoutOf([&] { result = ResetUsbDevice(1, 12); });
    EXPECT_FALSE(result);
    EXPECT_EQ("Error in ioctl\n", out);
}

} // namespace

} // namespace UsbDeviceTestFile
