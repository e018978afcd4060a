// The gadget controller on a fake configfs: the tree a build leaves (descriptor values, strings,
// configuration, a linked HID function, the ids written at the bind), product ids from the
// function types, removal of our gadget alone when others exist, a bind that goes ahead when
// the ids cannot be written, and the modprobe steps.
#include "usb/GadgetController.h"

#include "support/FakeConfigfs.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace GadgetControllerTestFile {

namespace {

// Where the controller builds its gadget in the fake configfs; the attribute checks append paths
// to it.
const std::string GADGET = "/sys/kernel/config/usb_gadget/Vorlex_gadget";
constexpr const char* UDC = "fe200000.usb";

class GadgetControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // modprobe is replaced by a recording program whose calls land in /tmp/modprobe.calls,
        // which Modprobe() reads back.
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        // Registers a UDC so binding can succeed; tests that expect the bind to fail without a
        // function still have this UDC.
        m_Configfs.AddUdc(UDC);
    }
    // A keyboard's HID function, as the HID function set would add it.
    int AddKeyboard(GadgetController& controller, std::string& name)
    {
        static const char descriptor[] = {
            0x05, 0x01, 0x09, 0x06, static_cast<char>(0xa1), 0x01, static_cast<char>(0xc0)};
        usbg_f_hid_attrs attrs;
        attrs.protocol = 1;
        attrs.report_length = 8;
        attrs.report_desc = {descriptor, sizeof(descriptor)};
        // The function name comes back through name, built from the vendor and product ids and an
        // index, e.g. 046d_c31c_0.
        return controller.AddFunction(&attrs, USBG_F_HID, UsbDeviceId_t{0x046d, 0xc31c}, name,
                                      USB_DEVICE_TYPE_HID_KEYBOARD);
    }
    std::string Modprobe() const { return m_Root.ReadFile("/tmp/modprobe.calls"); }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::LogCapture m_Log{"sw.usbgdgtctrl"};
};

TEST_F(GadgetControllerTest, ABuildLeavesTheCompositeGadgetWithItsIdsWrittenAtTheBind)
{
    GadgetController controller;
    controller.SetUnitModel("TX-100");
    ASSERT_EQ(0, controller.CreateGadget());
    std::string name;
    ASSERT_EQ(0, AddKeyboard(controller, name));
    EXPECT_EQ("046d_c31c_0", name);
    // The product id is still 0x0000 after a function is added: ids are written only when the
    // gadget is enabled.
    EXPECT_EQ("0x0000", m_Configfs.Read(GADGET + "/idProduct"));

    ASSERT_EQ(0, controller.EnableGadget());

    // clang-format off
    const std::pair<std::string, std::string> expected[] = {
        {"/idVendor", "0x1d6b"}, {"/idProduct", "0x0001"}, {"/bcdUSB", "0x0200"}, {"/bDeviceClass", "0xef"},
        {"/bDeviceSubClass", "0x02"}, {"/bDeviceProtocol", "0x01"}, {"/bMaxPacketSize0", "0x40"},
        {"/bcdDevice", "0x0001"},
        {"/strings/0x409/manufacturer", "VorlexAV"}, {"/strings/0x409/product", "Transceiver-TX-100"},
        {"/strings/0x409/serialnumber", "0123456789"},
        {"/configs/one.1/bmAttributes", "0xc0"}, {"/configs/one.1/MaxPower", "50"},
        {"/configs/one.1/strings/0x409/configuration", "composite"},
        {"/functions/hid.046d_c31c_0/protocol", "1"}, {"/functions/hid.046d_c31c_0/report_length", "8"},
        {"/functions/hid.046d_c31c_0/subclass", "0"},
    };
    // clang-format on
    for (const auto& [path, value] : expected) {
        EXPECT_EQ(value, m_Configfs.Read(GADGET + path)) << path;
    }
    // The configuration holds a link named after the function that points at the function's
    // directory.
    EXPECT_EQ(GADGET + "/functions/hid.046d_c31c_0", m_Configfs.LinkTarget(GADGET + "/configs/one.1/046d_c31c_0"));
    EXPECT_EQ(UDC, m_Configfs.BoundUdc("Vorlex_gadget"));
    EXPECT_TRUE(m_Log.Contains("Now there are 1 functions on the gadget"));
}

TEST_F(GadgetControllerTest, ProductIdsCollectTheLastFiveFunctionTypes)
{
    struct Case_t {
        std::vector<UsbDeviceType_e> types;
        uint16_t expected;
    };
    // Each call shifts the id left three bits and adds the type's code (as these cases imply:
    // keyboard 1, mouse 2, video 3, audio 4, other 5). Video then mouse gives 011 010 = 0x1a;
    // keyboard alone gives 0x0001.
    const Case_t cases[] = {
        {{USB_DEVICE_TYPE_HID_KEYBOARD}, 0x0001},
        {{USB_DEVICE_TYPE_VIDEO, USB_DEVICE_TYPE_HID_MOUSE}, 0x001a},
        // 010 001 010 011 100 101: the first type falls off the 16 bits.
        {{USB_DEVICE_TYPE_HID_MOUSE, USB_DEVICE_TYPE_HID_KEYBOARD, USB_DEVICE_TYPE_HID_MOUSE, USB_DEVICE_TYPE_VIDEO,
          USB_DEVICE_TYPE_AUDIO, USB_DEVICE_TYPE_HID_OTHER},
         0x14e5},
    };
    GadgetController controller;
    for (const auto& c : cases) {
        // The same controller accumulates across calls, so each case resets the id to 0 first.
        controller.SetProductId(0);
        for (const auto type : c.types) {
            controller.CalculateProductId(type);
        }
        EXPECT_EQ(c.expected, controller.GetProductId());
    }
}

TEST_F(GadgetControllerTest, RemovalTakesOurGadgetByNameAndLeavesAnotherOne)
{
    {
        GadgetController earlier;
        ASSERT_EQ(0, earlier.CreateGadget());
        std::string name;
        ASSERT_EQ(0, AddKeyboard(earlier, name));
        ASSERT_EQ(0, earlier.EnableGadget());
    }
    // Another gadget of the unit, first in name order.
    ASSERT_EQ(0, m_Configfs.MakeDir("/sys/kernel/config/usb_gadget/A_serial"));

    GadgetController controller;
    // Non-default ids show that RemoveGadget resets them: the vendor returns to 0x1d6b and the
    // product to 0.
    controller.SetVendorId(0x1234);
    controller.SetProductId(0x0042);
    ASSERT_EQ(0, controller.RemoveGadget());

    // Only the gadget with our name is removed, even though A_serial sorts first.
    EXPECT_EQ(std::vector<std::string>{"A_serial"}, m_Configfs.Children(TestSupport::FakeConfigfs::GADGETS));
    EXPECT_EQ(0x1d6b, controller.GetVendorId());
    EXPECT_EQ(0, controller.GetProductId());
    EXPECT_TRUE(m_Log.Contains("Remove USB gadget successful"));
    // Nothing left to remove.
    EXPECT_EQ(0, controller.RemoveGadget());
}

TEST_F(GadgetControllerTest, IdsThatCannotBeWrittenDoNotStopTheBind)
{
    GadgetController controller;
    ASSERT_EQ(0, controller.CreateGadget());
    std::string name;
    ASSERT_EQ(0, AddKeyboard(controller, name));
    // The tree is already built; only the later id writes fail, with EIO.
    m_Configfs.FailWrites("/idProduct", EIO);
    m_Configfs.FailWrites("/idVendor", EIO);

    ASSERT_EQ(0, controller.EnableGadget());
    EXPECT_EQ(UDC, m_Configfs.BoundUdc("Vorlex_gadget"));
    // The UDC is bound regardless, and idProduct keeps its build-time 0x0000 because the write
    // failed.
    EXPECT_EQ("0x0000", m_Configfs.Read(GADGET + "/idProduct"));
    EXPECT_TRUE(m_Log.Contains("Set productId failed: USBG_ERROR_IO"));
    EXPECT_TRUE(m_Log.Contains("Set vendorId failed: USBG_ERROR_IO"));
}

TEST_F(GadgetControllerTest, FailedStepsAreLoggedWithTheLibrarysErrorName)
{
    GadgetController controller;
    // Without a configuration holding a function the kernel refuses the bind.
    ASSERT_EQ(0, controller.CreateGadget());
    EXPECT_NE(0, controller.EnableGadget());
    EXPECT_TRUE(m_Log.Contains("Enable gadget failed: USBG_ERROR_INVALID_PARAM"));
    // The gadget exists already.
    EXPECT_EQ(USBG_ERROR_EXIST, controller.CreateGadget());
    EXPECT_TRUE(m_Log.Contains("Create gadget failed: USBG_ERROR_EXIST"));
}

TEST_F(GadgetControllerTest, ModulesLoadInOrderAndUnloadInReverseAndEveryStepRunsAfterAFailure)
{
    // Re-created so each modprobe call exits with status 1 and every step reports failure.
    m_Root.MakeRecordingProgram("/sbin/modprobe", 1);
    {
        GadgetController controller;
        // The constructor loads libcomposite, usb_f_hid and usb_f_uvc in that order; each call's
        // arguments are recorded one per line and ended by --.
        EXPECT_EQ("libcomposite\n--\nusb_f_hid\n--\nusb_f_uvc\n--\n", Modprobe());
    }
    // Destruction unloads the same modules in reverse with -r, and each step still runs after the
    // previous one failed.
    EXPECT_EQ("libcomposite\n--\nusb_f_hid\n--\nusb_f_uvc\n--\n"
              "-r\nusb_f_uvc\n--\n-r\nusb_f_hid\n--\n-r\nlibcomposite\n--\n",
              Modprobe());
    for (const char* line :
         {"modprobe libcomposite failed", "modprobe usb_f_hid failed", "modprobe usb_f_uvc failed",
          "modprobe -r usb_f_uvc failed", "modprobe -r usb_f_hid failed", "modprobe -r libcomposite failed"}) {
        EXPECT_TRUE(m_Log.Contains(line)) << line;
    }
}

} // namespace

} // namespace GadgetControllerTestFile
