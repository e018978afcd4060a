// The UAC1 function set: the gadget function's six attributes derived from the device's formats
// (channel masks, last listed rate or the range's upper end, sample size from the bit
// resolution), the UAC id folded into the product id, the conference camera's identity, a
// trailing stream without a format, a device without Type I formats, and a device that cannot
// be opened failing the build after the functions before it were added.
#include "usb/UacDevice.h"

#include "support/FakeConfigfs.h"
#include "support/FakeUsbHost.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/UacDeviceFixture.h"
#include "usb/GadgetController.h"

#include <gtest/gtest.h>

#include <memory>

namespace UacDeviceTestFile {

namespace {

using TestSupport::UacFormatI;
using TestSupport::UacFormatRange;

class UacDeviceTest : public ::testing::Test {
protected:
    static constexpr const char* FUNCTIONS = "/sys/kernel/config/usb_gadget/Vorlex_gadget/functions/";

    void SetUp() override
    {
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        m_Controller = std::make_unique<GadgetController>();
        m_Uac = std::make_unique<UacDevice>(*m_Controller);
        ASSERT_EQ(0, m_Controller->CreateGadget());
    }
    void Plug(uint16_t vendor, uint16_t product, const std::vector<TestSupport::UacDescriptor_t>& mic,
              const std::vector<TestSupport::UacDescriptor_t>& spk)
    {
        (void)m_Host.Plug(TestSupport::UacDeviceFixture(vendor, product, mic, spk), 1, {m_NextPort++});
    }
    // "c_chmask c_srate c_ssize p_chmask p_srate p_ssize" of a function.
    std::string Attributes(const std::string& function) const
    {
        std::string text;
        for (const char* name : {"c_chmask", "c_srate", "c_ssize", "p_chmask", "p_srate", "p_ssize"}) {
            text += (text.empty() ? "" : " ") + m_Configfs.Read(FUNCTIONS + function + "/" + name);
        }
        return text;
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeConfigfs m_Configfs;
    TestSupport::FakeUsbHost m_Host;
    TestSupport::LogCapture m_Log{"sw.uacDevice"};
    std::unique_ptr<GadgetController> m_Controller;
    std::unique_ptr<UacDevice> m_Uac;
    uint8_t m_NextPort = 1;
};

TEST_F(UacDeviceTest, MonoMicrophoneAndStereoSpeakerGiveTheirMasksAndFoldTheUacIdIntoTheProductId)
{
    Plug(0x0d8c, 0x0014, {UacFormatI(1, 2, 16, {48000})}, {UacFormatI(2, 2, 16, {48000})});
    ASSERT_TRUE(m_Uac->AddFunctions({{0x0d8c, 0x0014}}));

    EXPECT_EQ("3 48000 2 1 48000 2", Attributes("uac1.0d8c_0014_0"));
    // The function's type 4 first, then 3 x 2 x 187 + 1 x 2 x 187 = 0x5d8 ORed in.
    EXPECT_EQ(0x5dc, m_Controller->GetProductId());
    EXPECT_TRUE(m_Log.Contains("ProductId:[0x5dc] uacId:[0x5d8]"));
    ASSERT_EQ(1u, m_Uac->GetConfigs().size());
    const UacFuncConfig& config = m_Uac->GetConfigs()[0];
    EXPECT_TRUE(config.micPresent);
    EXPECT_TRUE(config.spkPresent);
    EXPECT_EQ(1, config.micFormat.channels);
    EXPECT_EQ(2, config.spkFormat.channels);
    EXPECT_EQ(0x0d8c, config.device.vendorId);
}

TEST_F(UacDeviceTest, MicrophoneFormatsGiveRateAndSampleSize)
{
    struct Case_t {
        const char* name;
        TestSupport::UacDescriptor_t format;
        const char* playback; // p_chmask p_srate p_ssize
    };
    const Case_t cases[] = {
        {"last listed rate", UacFormatI(2, 2, 16, {48000, 44100, 32000}), "3 32000 2"},
        {"upper end of a range", UacFormatRange(2, 2, 16, 8000, 48000), "3 48000 2"},
        {"24 bits in 4 bytes", UacFormatI(2, 4, 24, {48000}), "3 48000 3"},
        // One rate announced but none fits in the descriptor.
        {"no rate listed",
         [] {
             auto f = UacFormatI(1, 2, 16, {});
             f[7] = 1;
             return f;
         }(),
         "1 48000 2"},
        {"eight channels", UacFormatI(8, 2, 16, {16000}), "255 16000 2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const uint16_t product = static_cast<uint16_t>(0x100 + index);
        Plug(0x1111, product, {c.format}, {});
        ASSERT_TRUE(m_Uac->AddFunctions({{0x1111, product}})) << c.name;
        char function[32];
        std::snprintf(function, sizeof(function), "uac1.1111_%04x_%d", product, index);
        EXPECT_EQ(std::string("0 48000 2 ") + c.playback, Attributes(function)) << c.name;
        ++index;
    }
}

TEST_F(UacDeviceTest, SpeakerOnlyLeavesThePlaybackDefaults)
{
    Plug(0x2222, 0x0001, {}, {UacFormatI(2, 2, 16, {44100})});
    ASSERT_TRUE(m_Uac->AddFunctions({{0x2222, 0x0001}}));
    EXPECT_EQ("3 44100 2 0 48000 2", Attributes("uac1.2222_0001_0"));
    EXPECT_FALSE(m_Uac->GetConfigs()[0].micPresent);
    EXPECT_TRUE(m_Uac->GetConfigs()[0].spkPresent);
}

TEST_F(UacDeviceTest, ConferenceCameraLendsTheGadgetItsIdentity)
{
    Plug(0x046d, 0x0867, {UacFormatI(2, 2, 16, {48000})}, {UacFormatI(2, 2, 16, {48000})});
    ASSERT_TRUE(m_Uac->AddFunctions({{0x046d, 0x0867}}));
    EXPECT_EQ(0x046d, m_Controller->GetVendorId());
    EXPECT_EQ(0x0867, m_Controller->GetProductId());
}

TEST_F(UacDeviceTest, TrailingStreamWithoutAFormatTakesTheFormatOfTheLastStreamThatHasOne)
{
    // The headset's capture setting 2 has no format; setting 1 offers 44100 and 48000.
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("headset"), 1, {7});
    ASSERT_TRUE(m_Uac->AddFunctions({{0x0d8d, 0x0014}}));
    EXPECT_EQ("3 48000 2 3 48000 2", Attributes("uac1.0d8d_0014_0"));
    EXPECT_EQ((std::vector<uint32_t>{44100, 48000}), m_Uac->GetConfigs()[0].micFormat.rates);
}

TEST_F(UacDeviceTest, DeviceWithoutTypeOneFormatsStillGetsAFunctionWithNoChannels)
{
    Plug(0x3333, 0x0001, {TestSupport::UacFormatOther(2)}, {});
    ASSERT_TRUE(m_Uac->AddFunctions({{0x3333, 0x0001}}));
    EXPECT_EQ("0 48000 2 0 48000 2", Attributes("uac1.3333_0001_0"));
    EXPECT_EQ(0x4, m_Controller->GetProductId());
    EXPECT_FALSE(m_Uac->GetConfigs()[0].micPresent);
}

TEST_F(UacDeviceTest, UnopenableSecondDeviceFailsAfterTheFirstFunctionWasAdded)
{
    Plug(0x0d8c, 0x0014, {UacFormatI(1, 2, 16, {48000})}, {});
    ASSERT_FALSE(m_Uac->AddFunctions({{0x0d8c, 0x0014}, {0x9999, 0x0001}}));
    EXPECT_TRUE(m_Configfs.Exists(std::string(FUNCTIONS).append("uac1.0d8c_0014_0")));
    EXPECT_EQ(1u, m_Uac->GetConfigs().size());
    EXPECT_TRUE(m_Log.Contains("Start Uac Parser fail"));
    // A new list starts the configs afresh.
    ASSERT_TRUE(m_Uac->AddFunctions({}));
    EXPECT_TRUE(m_Uac->GetConfigs().empty());
}

} // namespace

} // namespace UacDeviceTestFile
