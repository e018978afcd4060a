// One UAC1 function at work: the device's and the gadget's sound cards found in a prepared
// "/sys/class/sound" (by the USB ancestor's ids, by the gadget card's id and mixer name, only the
// one character of the device number taken), the defaults without cards, and Enable running a
// relay per direction from the device's card into the gadget's and back, on the fake streams.
#include "usb/UacFunction.h"

#include "support/FakeAlsaMixer.h"
#include "support/FakeAlsaPcm.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "usb/AudioTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace UacFunctionTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// Root of the platform device tree inside the temporary root. USB devices hang below it through
// the host controller, and the gadget card hangs below it through its own controller.
constexpr const char* SOC = "/sys/devices/platform/soc";

class UacFunctionTest : public ::testing::Test {
protected:
    // A USB device under the host controller, as the kernel shows it.
    std::string AddUsbDevice(const std::string& busId, const char* vendor, const char* product)
    {
        // Only the uevent with DEVTYPE=usb_device, plus the idVendor and idProduct files, make
        // this directory the USB ancestor. The returned interface path is where a card gets added,
        // so busId "1-1" gives ".../usb1/1-1/1-1:1.0", one level below the ids.
        const std::string dir = std::string(SOC) + "/xhci/usb1/" + busId;
        m_Root.WriteFile(dir + "/uevent", "MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\n");
        m_Root.WriteFile(dir + "/idVendor", std::string(vendor) + "\n");
        m_Root.WriteFile(dir + "/idProduct", std::string(product) + "\n");
        return dir + "/" + busId + ":1.0";
    }
    // Card N below parent with its control node and the PCM nodes, each linked from the class.
    void AddCard(const std::string& parent, int card, const std::string& id, const std::vector<std::string>& pcms)
    {
        // Each card gets an id file and a class link. Each PCM node and the controlC node get a
        // uevent naming snd/<node> and a link of their own. For example, card 3 with {"pcmC3D0c"}
        // links card3, pcmC3D0c and controlC3.
        const std::string number = std::to_string(card);
        const std::string dir = parent + "/sound/card" + number;
        m_Root.WriteFile(dir + "/uevent", "");
        m_Root.WriteFile(dir + "/id", id + "\n");
        Link(dir);
        std::vector<std::string> nodes = pcms;
        nodes.push_back("controlC" + number);
        for (const auto& node : nodes) {
            m_Root.WriteFile(dir + "/" + node + "/uevent", "MAJOR=116\nMINOR=2\nDEVNAME=snd/" + node + "\n");
            Link(dir + "/" + node);
        }
    }
    void Link(const std::string& device)
    {
        m_Root.MkDir("/sys/class/sound");
        // The target is relative, so each link resolves inside the temporary root. The link is
        // named after the last path component, as the class directory lists its devices.
        const std::filesystem::path target = std::filesystem::relative(m_Root(device), m_Root("/sys/class/sound"));
        std::filesystem::create_directory_symlink(target,
                                                  m_Root("/sys/class/sound/" + device.substr(device.rfind('/') + 1)));
    }
    // Cards 0 to card-1 get other mixer names, so the search by mixer name must pass over them.
    // For example, card 2 gives "USB Audio Device 0" and "USB Audio Device 1" before "UAC1_Gadget"
    // on 2.
    void AddGadgetCard(int card)
    {
        AddCard(std::string(SOC) + "/fe980000.usb/gadget.0", card, "UAC1Gadget",
                {"pcmC" + std::to_string(card) + "D0c", "pcmC" + std::to_string(card) + "D0p"});
        for (int other = 0; other < card; ++other) {
            m_Mixer.AddCard(other);
            m_Mixer.SetCardName(other, "USB Audio Device " + std::to_string(other));
        }
        m_Mixer.AddCard(card);
        m_Mixer.SetCardName(card, "UAC1_Gadget");
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeAlsaMixer m_Mixer;
    TestSupport::FakeAlsaPcm m_Pcm;
};

// The microphone gets a discrete table of two rates (samFreqType 2), and the speaker gets only an
// upper frequency. The ids 0x0d8c:0x0014 are those that AddUsbDevice("1-1", "0d8c", "0014")
// writes.
UacFuncConfig Config(bool mic, bool spk)
{
    UacFuncConfig config;
    config.micPresent = mic;
    config.spkPresent = spk;
    config.micFormat.channels = 1;
    config.micFormat.bitResolution = 16;
    config.micFormat.samFreqType = 2;
    config.micFormat.rates = {44100, 32000};
    config.spkFormat.channels = 2;
    config.spkFormat.bitResolution = 16;
    config.spkFormat.upperFrequency = 48000;
    config.device = {0x0d8c, 0x0014};
    return config;
}

TEST_F(UacFunctionTest, GadgetCardIsFoundByItsIdAndMixerName)
{
    // The device's card 1 sits beside the gadget's card 2. Both lookups must pick 2, not the first
    // card they meet.
    AddCard(AddUsbDevice("1-1", "0d8c", "0014"), 1, "Device", {"pcmC1D0c", "pcmC1D0p"});
    AddGadgetCard(2);
    UacFunction function(Config(false, false));
    EXPECT_EQ(2, function.GetSinkCardID("UAC1_Gadget"));
    EXPECT_EQ("hw:2,0", function.FindSinkSoundDevicePath("UAC1Gadget"));
}

TEST_F(UacFunctionTest, DeviceCardIsFoundThroughItsUsbAncestor)
{
    AddCard(AddUsbDevice("1-1", "0d8c", "0014"), 1, "Device", {"pcmC1D0c", "pcmC1D0p"});
    AddCard(AddUsbDevice("1-2", "046d", "0867"), 3, "MeetUp", {"pcmC3D0c"});
    // This card's only PCM node is pcmC4D10c.
    AddCard(AddUsbDevice("1-3", "1234", "0001"), 4, "Headset", {"pcmC4D10c"});
    UacFunction function(Config(false, false));
    EXPECT_EQ("hw:1,0", function.FindSrcSoundDevicePath(0x0d8c, 0x0014));
    EXPECT_EQ("hw:3,0", function.FindSrcSoundDevicePath(0x046d, 0x0867));
    // Only the one character after "D" is taken: device 10 reads as 1.
    EXPECT_EQ("hw:4,1", function.FindSrcSoundDevicePath(0x1234, 0x0001));
    // These ids match no USB ancestor, so the lookup falls back to "hw:0,0".
    EXPECT_EQ("hw:0,0", function.FindSrcSoundDevicePath(0x1234, 0x0002));
}

TEST_F(UacFunctionTest, WithoutCardsTheDefaultsStand)
{
    UacFunction function(Config(false, false));
    EXPECT_EQ("hw:0,0", function.FindSrcSoundDevicePath(0x0d8c, 0x0014));
    EXPECT_EQ("hw:1,0", function.FindSinkSoundDevicePath("UAC1Gadget"));
    // Without mixer cards the gadget's card id is 0. After two mixer cards whose names do not
    // match, the same call returns 2.
    EXPECT_EQ(0, function.GetSinkCardID("UAC1_Gadget"));
    m_Mixer.AddCard(0);
    m_Mixer.AddCard(1);
    EXPECT_EQ(2, function.GetSinkCardID("UAC1_Gadget"));
}

TEST_F(UacFunctionTest, EnableRelaysTheMicrophoneIntoTheGadgetAndTheGadgetIntoTheSpeaker)
{
    AddCard(AddUsbDevice("1-1", "0d8c", "0014"), 3, "Device", {"pcmC3D0c", "pcmC3D0p"});
    AddGadgetCard(2);
    // Four fake streams, where the flag picks capture (true) or playback. Card 3 captures the
    // microphone and card 2 plays it to the gadget. Card 2 captures the gadget and card 3 plays it
    // to the speaker.
    m_Pcm.AddStream(3, 0, true);
    m_Pcm.AddStream(2, 0, false);
    m_Pcm.AddStream(2, 0, true);
    m_Pcm.AddStream(3, 0, false);
    {
        UacFunction function(Config(true, true));
        // Disabling a function that was never enabled leaves it disabled, and Enable still works
        // afterwards.
        function.Disable();
        EXPECT_FALSE(function.CheckEnable());
        ASSERT_TRUE(function.Enable());
        EXPECT_TRUE(function.CheckEnable());
        ASSERT_TRUE(function.GetMicrophoneRelay() && function.GetMicrophoneRelay()->IsRelaying());
        ASSERT_TRUE(function.GetSpeakerRelay() && function.GetSpeakerRelay()->IsRelaying());
        // The microphone's last listed rate, the speaker's upper frequency.
        const auto trace = m_Pcm.Trace();
        EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(),
                                         "open hw:3,0 capture S16_LE 1ch 32000 period 1024x4 start 1024 stop 4096 "
                                         "silence 4096"));
        EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(),
                                         "open hw:2,0 capture S16_LE 2ch 48000 period 1024x4 start 1024 stop 4096 "
                                         "silence 4096"));

        // The two payloads differ in content and length, so each played buffer shows which relay
        // carried it.
        const Bytes voice = {1, 2, 3, 4, 5, 6};
        const Bytes music = {9, 8, 7, 6, 5, 4, 3, 2};
        m_Pcm.QueueCapture(3, 0, voice);
        m_Pcm.QueueCapture(2, 0, music);
        EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Pcm.Played(2, 0) == voice; }));
        EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Pcm.Played(3, 0) == music; }));
        // Exactly one speaker loop thread is running, not one per Enable or Disable call.
        EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed("SpkPcmLoop") == 1; }));
        function.Disable();
        EXPECT_FALSE(function.CheckEnable());
        // Disable stops the relays, but all four streams stay open until the function is destroyed
        // at the end of the block, as checked after it.
        EXPECT_EQ(4, m_Pcm.OpenStreams());
    }
    EXPECT_EQ(0, m_Pcm.OpenStreams());
    // Destroying the function also leaves no microphone loop thread behind.
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("MicPcmLoop"));
}

TEST_F(UacFunctionTest, EnableWithoutCardsLeavesInertRelaysAndStillSucceeds)
{
    // With no cards at all, Enable still returns true. Relays are created but never start
    // relaying.
    UacFunction function(Config(true, true));
    EXPECT_TRUE(function.Enable());
    ASSERT_TRUE(function.GetMicrophoneRelay());
    EXPECT_FALSE(function.GetMicrophoneRelay()->IsRelaying());
    EXPECT_FALSE(function.GetSpeakerRelay()->IsRelaying());
}

} // namespace

} // namespace UacFunctionTestFile
