// The HID function set: input report lengths from report descriptors (report ids, other report
// types, truncated and long items), one gadget function per usable HID interface with the
// first interface's protocol and numbered nodes, interfaces skipped for an unreadable
// descriptor, no input reports or no protocol, and a refused function failing the build.
#include "usb/HidDevice.h"

#include "support/FakeConfigfs.h"
#include "support/FakeHidApi.h"
#include "support/FakeUsbHost.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "usb/GadgetController.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace HidDeviceTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// clang-format off
// The boot keyboard: 8 modifier bits, a reserved byte and six key codes in (8 bytes); five LED
// bits and three padding bits out (1 byte).
const Bytes BOOT_KEYBOARD = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0};
// Report ids 1 and 2, each with eight 8-bit input fields.
const Bytes TWO_REPORT_IDS = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xc0,
    0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x02, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xc0};
// Only an 8-byte output report (a vendor LED panel).
const Bytes OUTPUT_ONLY = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02, 0xc0};
// clang-format on

struct ReportSizeCase_t {
    const char* name;
    Bytes descriptor;
    int type;
    int expected;
};

TEST(HidDeviceTest, ReportSizesFollowSizeCountAndReportIdItems)
{
    // clang-format off
    const ReportSizeCase_t cases[] = {
        {"boot keyboard in", BOOT_KEYBOARD, 1, 8},
        {"boot keyboard out", BOOT_KEYBOARD, 2, 1},
        {"boot keyboard feature", BOOT_KEYBOARD, 3, 0},
        {"two report ids in", TWO_REPORT_IDS, 1, 18},
        {"output only in", OUTPUT_ONLY, 1, 0},
        {"output only out", OUTPUT_ONLY, 2, 8},
        {"type 0", BOOT_KEYBOARD, 0, 0},
        {"type 4", BOOT_KEYBOARD, 4, 0},
        // A four-byte Report Count of 2.
        {"four-byte data", {0x75, 0x08, 0x97, 0x02, 0x00, 0x00, 0x00, 0x81, 0x02}, 1, 2},
        // A long item is passed over whole, its data not read as items.
        {"long item", {0xfe, 0x02, 0x00, 0x75, 0x95, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, 1, 2},
        // The Input item's data byte is missing: the walk ends before it.
        {"truncated input", {0x75, 0x08, 0x95, 0x08, 0x81}, 1, 0},
        {"truncated after input", {0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x26, 0xff}, 1, 8},
        {"truncated long item", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xfe, 0x40}, 1, 1},
        {"long item at the end", {0xfe}, 1, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each descriptor in a heap block of its exact size, so a read past its end shows under ASan.
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.descriptor.size()]);
        std::copy(c.descriptor.begin(), c.descriptor.end(), bytes.get());
        EXPECT_EQ(c.expected, HidDevice::GetReportSize(bytes.get(), static_cast<int>(c.descriptor.size()),
                                                       static_cast<HidDevice::HidReportType_e>(c.type)))
            << c.name;
    }
}

TEST(HidDeviceTest, HugeSizesAndCountsSaturateInsteadOfWrapping)
{
    const Bytes huge = {0x77, 0xff, 0xff, 0xff, 0xff, 0x97, 0xff, 0xff, 0xff, 0xff, 0x81, 0x02, 0x81, 0x02};
    EXPECT_GT(HidDevice::GetReportSize(huge.data(), static_cast<int>(huge.size()), HidDevice::HID_REPORT_TYPE_INPUT),
              0);
}

class HidDeviceBuildTest : public ::testing::Test {
protected:
    static constexpr const char* FUNCTIONS = "/sys/kernel/config/usb_gadget/Vorlex_gadget/functions";
    static constexpr const char* CONFIG = "/sys/kernel/config/usb_gadget/Vorlex_gadget/configs/one.1";
    const UsbDeviceId_t COMBO{0x046d, 0xc52b};

    void SetUp() override
    {
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        m_Controller = std::make_unique<GadgetController>();
        m_Hid = std::make_unique<HidDevice>(*m_Controller);
        ASSERT_EQ(0, m_Controller->CreateGadget());
    }
    void PlugCombo() { (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard_mouse_combo"), 1, {1, 2}); }
    std::string Function(int index, const std::string& attribute) const
    {
        return m_Configfs.Read(
            std::string(FUNCTIONS).append("/hid.046d_c52b_" + std::to_string(index) + "/" + attribute));
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::FakeHidApi m_HidApi;
    TestSupport::FakeUsbHost m_Host;
    TestSupport::LogCapture m_Log{"sw.usbhiddevice"};
    std::unique_ptr<GadgetController> m_Controller;
    std::unique_ptr<HidDevice> m_Hid;
};

TEST_F(HidDeviceBuildTest, TwoInterfacesGiveTwoNumberedFunctionsWithTheFirstInterfacesProtocol)
{
    PlugCombo();
    m_HidApi.AddInterface(0x046d, 0xc52b, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    m_HidApi.AddInterface(0x046d, 0xc52b, 1, "1-1.2:1.1", TWO_REPORT_IDS);

    ASSERT_TRUE(m_Hid->AddFunctions({COMBO}));

    ASSERT_EQ(2u, m_Hid->GetFunctionPaths().size());
    EXPECT_EQ("1-1.2:1.0", m_Hid->GetFunctionPaths()[0].sourcePath);
    EXPECT_EQ("/dev/hidg0", m_Hid->GetFunctionPaths()[0].functionPath);
    EXPECT_EQ("1-1.2:1.1", m_Hid->GetFunctionPaths()[1].sourcePath);
    EXPECT_EQ("/dev/hidg1", m_Hid->GetFunctionPaths()[1].functionPath);
    // The second interface is a mouse, yet both carry the first interface's protocol.
    EXPECT_EQ("1", Function(0, "protocol"));
    EXPECT_EQ("1", Function(1, "protocol"));
    EXPECT_EQ("8", Function(0, "report_length"));
    EXPECT_EQ("18", Function(1, "report_length"));
    EXPECT_EQ("0", Function(1, "subclass"));
    EXPECT_EQ(std::string(TWO_REPORT_IDS.begin(), TWO_REPORT_IDS.end()), Function(1, "report_desc"));
    EXPECT_EQ(std::string(FUNCTIONS) + "/hid.046d_c52b_1", m_Configfs.LinkTarget(std::string(CONFIG) + "/046d_c52b_1"));
    // Two keyboard-type functions: (1 << 3) | 1.
    EXPECT_EQ(0x0009, m_Controller->GetProductId());
    EXPECT_EQ(0, m_HidApi.OpenDevices());
}

TEST_F(HidDeviceBuildTest, UnusableInterfacesAreSkippedAndTheOthersStillBuilt)
{
    XP::CManualClockScope clock;
    PlugCombo();
    m_HidApi.AddInterface(0x046d, 0xc52b, 0, "1-1.2:1.0", OUTPUT_ONLY);
    m_HidApi.AddInterface(0x046d, 0xc52b, 1, "1-1.2:1.1", BOOT_KEYBOARD);
    m_HidApi.AddInterface(0x046d, 0xc52b, 2, "1-1.2:1.2", BOOT_KEYBOARD);
    m_HidApi.FailDescriptorReads("1-1.2:1.1", -1);
    const uint64_t before = XP::CClock::NowMs();

    ASSERT_TRUE(m_Hid->AddFunctions({COMBO}));

    EXPECT_EQ(3, m_HidApi.DescriptorReads("1-1.2:1.1"));
    EXPECT_EQ(300u, XP::CClock::NowMs() - before);
    EXPECT_EQ(3u, m_Log.Count("error getting: fake hidapi failure"));
    ASSERT_EQ(1u, m_Hid->GetFunctionPaths().size());
    EXPECT_EQ("1-1.2:1.2", m_Hid->GetFunctionPaths()[0].sourcePath);
    EXPECT_EQ("/dev/hidg0", m_Hid->GetFunctionPaths()[0].functionPath);
    // The function name still counts every function the controller was asked for.
    EXPECT_EQ(std::vector<std::string>{"hid.046d_c52b_0"}, m_Configfs.Children(FUNCTIONS));
}

TEST_F(HidDeviceBuildTest, ADeviceWhoseProtocolCannotBeReadGetsNoFunction)
{
    // hidapi lists it, the USB host does not have it.
    m_HidApi.AddInterface(0x046d, 0xc52b, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    ASSERT_TRUE(m_Hid->AddFunctions({COMBO}));
    EXPECT_TRUE(m_Hid->GetFunctionPaths().empty());
    EXPECT_TRUE(m_Log.Contains("open device 046d:c52b failed"));
    EXPECT_TRUE(m_Log.Contains("get hid protocol fail"));
}

TEST_F(HidDeviceBuildTest, AFunctionTheControllerRefusesFailsTheBuildAndStopsThere)
{
    PlugCombo();
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 1});
    m_HidApi.AddInterface(0x046d, 0xc52b, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    m_HidApi.AddInterface(0x046d, 0xc31c, 0, "1-1.1:1.0", BOOT_KEYBOARD);
    m_Configfs.FailWrites("/report_desc", EINVAL);

    EXPECT_FALSE(m_Hid->AddFunctions({COMBO, UsbDeviceId_t{0x046d, 0xc31c}}));
    EXPECT_TRUE(m_Log.Contains("add hid function failed"));
    EXPECT_EQ(0, m_HidApi.DescriptorReads("1-1.1:1.0"));
}

TEST_F(HidDeviceBuildTest, ASourceThatCannotBeOpenedFailsEnablingAndLaterPairsGetNoRelay)
{
    PlugCombo();
    m_HidApi.AddInterface(0x046d, 0xc52b, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    m_HidApi.AddInterface(0x046d, 0xc52b, 1, "1-1.2:1.1", BOOT_KEYBOARD);
    ASSERT_TRUE(m_Hid->AddFunctions({COMBO}));
    m_HidApi.FailOpen("1-1.2:1.0");

    EXPECT_FALSE(m_Hid->EnableFunctions());
    EXPECT_EQ(0, m_HidApi.OpenDevices());
    m_Hid->ClearFunctions();
}

} // namespace

} // namespace HidDeviceTestFile
