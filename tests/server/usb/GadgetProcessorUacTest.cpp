// The gadget processor with an imported USB audio device beside a keyboard: the audio device's
// UAC1 function is added after the HID function, with the attributes of its formats, its UAC id
// folded into the product id the gadget is bound with, and its relays started once bound.
#include "usb/GadgetProcessor.h"

#include "support/FakeAlsaMixer.h"
#include "support/FakeAlsaPcm.h"
#include "support/FakeConfigfs.h"
#include "support/FakeHidApi.h"
#include "support/FakeUsbHost.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace GadgetProcessorUacTestFile {

namespace {

const std::string GADGET = std::string(TestSupport::FakeConfigfs::GADGETS) + "/Vorlex_gadget";
constexpr const char* UDC = "fe200000.usb";
const UsbDeviceId_t KEYBOARD{0x046d, 0xc31c};
const UsbDeviceId_t HEADSET{0x0d8d, 0x0014};
// clang-format off
const std::vector<uint8_t> BOOT_KEYBOARD = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
    0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x81, 0x00, 0xc0};
// clang-format on

TEST(GadgetProcessorUacTest, AudioDeviceGetsItsFunctionAfterTheKeyboardsAndFoldsItsIdIntoTheProduct)
{
    TestSupport::TempRoot root;
    root.MakeRecordingProgram("/sbin/modprobe");
    root.MkDir("/dev");
    TestSupport::FakeConfigfs configfs;
    configfs.AddUdc(UDC);
    TestSupport::FakeHidApi hidApi;
    TestSupport::FakeUsbHost host;
    TestSupport::FakeAlsaPcm pcm;
    TestSupport::FakeAlsaMixer mixer;
    TestSupport::LogCapture log("sw.usbgdgtproc");
    TestSupport::LogCapture uacLog("sw.UacFunc");
    (void)host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    (void)host.Plug(TestSupport::LoadUsbFixture("headset"), 1, {1, 3});
    hidApi.AddInterface(KEYBOARD.vendorId, KEYBOARD.productId, 0, "1-1.2:1.0", BOOT_KEYBOARD);
    XP::CSchedule schedule("usb");
    {
        GadgetProcessor processor(schedule);
        processor.GetUsbDeviceList({HEADSET, KEYBOARD});
        ASSERT_TRUE(TestSupport::WaitFor([&] { return log.Contains("create gadget success"); }));
        EXPECT_EQ(UDC, configfs.BoundUdc("Vorlex_gadget"));
        EXPECT_EQ((std::vector<std::string>{"hid.046d_c31c_0", "uac1.0d8d_0014_1"}),
                  configfs.Children(GADGET + "/functions"));
        // Capture from the speaker's range, playback from the microphone's last rate.
        EXPECT_EQ("3", configfs.Read(GADGET + "/functions/uac1.0d8d_0014_1/c_chmask"));
        EXPECT_EQ("48000", configfs.Read(GADGET + "/functions/uac1.0d8d_0014_1/p_srate"));
        // Keyboard 1, then audio 4: 0x0c; the UAC id 3 x 2 x 187 twice is 0x8c4.
        EXPECT_EQ("0x08cc", configfs.Read(GADGET + "/idProduct"));
        // One function; without sound cards its relays stay inert on the defaults.
        EXPECT_EQ(1u, uacLog.Count("Enable UAC device"));
    }
    EXPECT_FALSE(configfs.Exists(GADGET));
}

} // namespace

} // namespace GadgetProcessorUacTestFile
