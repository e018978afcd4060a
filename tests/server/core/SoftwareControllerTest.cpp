#include "core/SoftwareController.h"
#include "core/DiscoverFeatures.h"
#include "csf/CServerDataEngine.h"
#include "gpio/GpioController.h"
#include "hal/AnalogAudioHal.h"
#include "hal/ClockRecoveryHal.h"
#include "hal/DanteAudioHal.h"
#include "hal/DigitalAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "hal/IpmxFpgaHal.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt8668sxControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "hal/MipiControlHal.h"
#include "hal/St20227FpgaHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/CsfFixture.h"
#include "simchips/FakeLt8668sx.h"
#include "support/BasebandBench.h"
#include "support/EdidBuilder.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeMulticastMembership.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The controller composition in each unit mode: the unit mode it keeps, the controllers it
// builds (the test mode's group of the unit's side, the network forwarder), and a release that leaves no refresh of
// theirs behind on the shared schedule and no handler of theirs in the parameter server.

namespace SoftwareControllerTestFile {

namespace {

// The drivers the server lends, over a recording register window and absent buses.
struct Drivers {
    // The IPMX receivers the input controller builds join nothing on the host.
    TestSupport::FakeMulticastMembership membership;
    TestSupport::ScopedMembership membershipScope{&membership};
    TestSupport::FakeMemAdapter mem;
    GpioController gpio;
    I2cCommunicator bus0{"/dev/i2c-0"};
    I2cCommunicator bus1{"/dev/i2c-1"};
    Lt8668sxControlHal lt8668sx{bus1, gpio};
    Lt9611uxcControlHal lt9611uxc{bus0, gpio};
    Lt86121exControlHal lt86121ex{bus0, gpio};
    MipiControlHal mipi{mem, gpio, lt8668sx};
    IpmxFpgaHal ipmx{mem};
    IpFpgaHal ip{mem};
    St20227FpgaHal st20227{mem};
    VideoInputFpgaHal videoInput{mem};
    ClockRecoveryHal clockRecovery{mem, videoInput};
    DigitalAudioHal digitalAudio{mem, lt86121ex};
    AnalogAudioHal analogAudio{mem, gpio};
    DanteAudioHal dante{mem};
};

TEST(SoftwareControllerTest, EachUnitModeBuildsItsControllersAndReleasesThemWithNothingLeftRunning)
{
    const struct {
        const char* unitMode;
        const char* link;
        UnitMode_e kept;
        const char* group; // test-mode group, or null
        const char* enable;
    } cases[] = {
        {"1", "rx", UNIT_MODE_RECEIVER, "TestModeDecode", "testmodedecodeEnable"},
        {"2", "tx", UNIT_MODE_TRANSMITTER, "TestModeEncode", "testmodeencodeEnable"},
        {"2", "rx", UNIT_MODE_INVALID, nullptr, "testmodeencodeEnable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unitMode) + " " + c.link);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        (void)csf.Engine().UpdateVar("unitMode", ".0", c.unitMode);
        TestSupport::LinkLogicImage(csf.Root(), c.link);
        csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, true));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        XP::CSchedule schedule("test");
        Drivers d;

        auto controller = std::make_unique<SoftwareController>(
            csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc,
            d.lt86121ex, d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
        EXPECT_EQ(controller->GetUnitMode(), c.kept);
        const std::string groups = csf.Engine().DescribeGroups().Serialize();
        for (const std::string group : {"TestModeEncode", "TestModeDecode"}) {
            EXPECT_EQ(groups.find(group) != std::string::npos, c.group && group == c.group) << group;
        }
        EXPECT_NE(groups.find("NetworkDaisyChain"), std::string::npos); // in every unit mode
        EXPECT_NE(groups.find("SdpOutput"), std::string::npos);         // feature 1, every unit mode

        EXPECT_EQ(groups.find("VideoEncode") != std::string::npos, c.kept == UNIT_MODE_TRANSMITTER);
        EXPECT_EQ(groups.find("VideoDecode") != std::string::npos, c.kept == UNIT_MODE_RECEIVER);
        EXPECT_EQ(groups.find("ClockRecovery") != std::string::npos, c.kept == UNIT_MODE_RECEIVER);
        for (const char* group : {"InputSelection", "HdmiInput", "NdiInput", "Output", "HdmiOutput", "NdiOutput"}) {
            EXPECT_NE(groups.find(group), std::string::npos) << group; // in every unit mode
        }

        // The test mode on: its refresh is pending on the schedule when the composition goes,
        // on a receiver the RTCP controller's poll, the decoder's apply pass after the test
        // mode changed and the clock recovery's status, and on a transmitter the encoder status.
        // The input and output controllers and the HDMI input and output they build add
        // refreshes of their own, which the test mode changes too.
        ASSERT_TRUE(csf.Set(c.enable, ".1", "1").IsSuccess());
        while (schedule.RunDue() > 0) {
        }
        EXPECT_GE(schedule.PendingCount(), (c.group ? 1u : 0u) + (c.kept == UNIT_MODE_RECEIVER ? 3u : 0u) +
                                               (c.kept == UNIT_MODE_TRANSMITTER ? 1u : 0u) + 2u);
        controller.reset();
        EXPECT_EQ(schedule.PendingCount(), 0u);
        EXPECT_EQ(schedule.RunDue(), 0u);
        // A client write after the release reaches no controller.
        EXPECT_TRUE(csf.Set(c.enable, ".1", "2").IsSuccess());
        EXPECT_EQ(schedule.PendingCount(), 0u);
    }
}

TEST(SoftwareControllerTest, UpdateVariableSubscribersHearTheEncoderOnATransmitterOnly)
{
    for (const std::string mode : {"2", "1"}) {
        SCOPED_TRACE(mode);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        (void)csf.Engine().UpdateVar("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(csf.Root(), mode == "2" ? "tx" : "rx");
        csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        XP::CManualClockScope clock;
        XP::CSchedule schedule("test");
        Drivers d;
        TestSupport::ScopedFpgaWindow window(d.mem);
        EncoderController::ResetNotifiedBitrate();
        auto controller = std::make_unique<SoftwareController>(
            csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc,
            d.lt86121ex, d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
        std::vector<std::string> heard;
        const auto subscriber = EncoderController::UpdateVarsSubscriber_t::FromCallable(
            [&heard](const std::string& name, const std::string& inst, const std::string& value) {
                heard.push_back(name + inst + "=" + value);
            });
        controller->SubscribeUpdateVars(subscriber);
        controller->RestartEncoderStreamGop(); // no H.264/H.265 encoder: nothing to restart

        d.mem.Poke(0x91054, 15625); // the JPEG XS output at 1,000,000 bit/s
        for (int i = 0; i < 3; ++i) {
            XP::CClock::Advance(1000);
            while (schedule.RunDue() > 0) {
            }
        }
        EXPECT_EQ(heard, mode == "2" ? std::vector<std::string>{"videoencodeOutBitrateStatus.1=1000000"}
                                     : std::vector<std::string>{});
        controller->UnsubscribeUpdateVars(subscriber);
        controller.reset();
    }
}

TEST(SoftwareControllerTest, ApplyEdidReachesTheEdidStoreInEveryUnitMode)
{
    for (const std::string mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        (void)csf.Engine().UpdateVar("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(csf.Root(), mode == "2" ? "tx" : "rx");
        csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        XP::CManualClockScope clock;
        XP::CSchedule schedule("test");
        Drivers d;
        TestSupport::ScopedFpgaWindow window(d.mem);
        auto controller = std::make_unique<SoftwareController>(
            csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc,
            d.lt86121ex, d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
        const auto edid = TestSupport::EdidBuilder().ProductCode(0x0042).Build();
        csf.Root().WriteFile("/srv/edid/copy/.keep", "");
        csf.Root().WriteFile("/tmp/nmos/Requested.bin", std::string(edid.begin(), edid.end()));
        EXPECT_FALSE(controller->ApplyEdid("")) << "no file";
        // The buses are absent: the copy is made and listed, the chip refuses it.
        EXPECT_FALSE(controller->ApplyEdid("/tmp/nmos/Requested.bin"));
        EXPECT_EQ(std::string(edid.begin(), edid.end()), csf.Root().ReadFile("/srv/edid/copy/Requested.bin"));
        const CSF::COid row = CSF::COid(".1.2") + CSF::COid::Str2Oid("Requested", false);
        EXPECT_EQ("0042", csf.Get("edidinfolistProductCode", row.OidStr()));
        controller.reset();
    }
}

TEST(SoftwareControllerTest, FlowsThatFindNoOutputOrInputAreLoggedAtEachStepAndAtRelease)
{
    for (const std::string mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        (void)csf.Engine().UpdateVar("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(csf.Root(), mode == "2" ? "tx" : "rx");
        csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        XP::CManualClockScope clock;
        XP::CSchedule schedule("test");
        Drivers d;
        TestSupport::ScopedFpgaWindow window(d.mem);
        TestSupport::LogCapture log("sw.SoftwareController");
        auto controller = std::make_unique<SoftwareController>(
            csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc,
            d.lt86121ex, d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
        // No mock output exists: the first call stores the record and cannot subscribe, the
        // second cannot take the receiver back from the first.
        controller->UpdateFlow(7, INPUT_TYPE_GENERATOR, 0, OUTPUT_TYPE_MOCK, 0);
        EXPECT_EQ(1u, log.Count("UpdateFlow()"));
        EXPECT_EQ(1u, log.Count("Could not get FlowReceiver from output to subscribe."));
        controller->UpdateFlow(7, INPUT_TYPE_HDMI, 1, OUTPUT_TYPE_MOCK, 1);
        EXPECT_EQ(1u, log.Count("Could not get FlowReceiver from output to unsubscribe."));
        controller->UpdateFlow(8, INPUT_TYPE_GENERATOR, 0, OUTPUT_TYPE_MOCK, 0);
        EXPECT_EQ(2u, log.Count("Could not get FlowReceiver from output to subscribe."));
        EXPECT_EQ(0u, log.Count("Could not subscribe to input."));
        controller.reset();
        // The teardown stops at the first flow it cannot detach.
        size_t teardown = 0;
        for (const std::string& line : log.Lines()) {
            teardown += line.find("~SoftwareController()") != std::string::npos &&
                        line.find("Could not get FlowReceiver from output to unsubscribe.") != std::string::npos;
        }
        EXPECT_EQ(1u, teardown);
    }
}

TEST(SoftwareControllerTest, AStreamChangeOfTheAvGroupOneReceiverStopsTheReceiverDecoderUntilTeardown)
{
    for (const std::string mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        (void)csf.Engine().UpdateVar("unitMode", ".0", mode);
        (void)csf.Engine().UpdateVar("outputState", ".0", "1");
        (void)csf.Engine().UpdateVar("inputselectionIpGroup", ".0", "2");
        TestSupport::LinkLogicImage(csf.Root(), mode == "2" ? "tx" : "rx");
        csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, true));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        // Real time: the decoder's input thread sleeps between reads and must end at teardown.
        XP::CSchedule schedule("test");
        Drivers d;
        TestSupport::ScopedFpgaWindow window(d.mem);
        TestSupport::LogCapture log("sw.vcuAvcHevcDecoder");
        auto controller = std::make_unique<SoftwareController>(
            csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc,
            d.lt86121ex, d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
        const size_t before = log.Count("receive stream changed");

        // The group 1 video stream moves to another port: on a receiver its decoder hears it.
        ASSERT_TRUE(csf.Set("ipmxinputPort", ".2.1.1.1", "7000").IsSuccess());
        EXPECT_EQ(log.Count("receive stream changed") - before, mode == "1" ? 1u : 0u);

        controller.reset();
        const size_t atTeardown = log.Count("receive stream changed");
        EXPECT_TRUE(csf.Set("ipmxinputPort", ".2.1.1.1", "7002").IsSuccess());
        EXPECT_EQ(log.Count("receive stream changed"), atTeardown) << "nothing after teardown";
    }
}

// A 2160p60 HDMI source that sends an HDR10 mastering InfoFrame (EOTF 2, light levels), with
// the chip's HDR state saying it changed.
void Hdr10Source(TestSupport::BasebandBench& bench)
{
    constexpr uint8_t MAIN = 0xE0;
    constexpr uint8_t HDMI_HOT_PLUG = 0xA5;
    constexpr uint8_t HDR_STATE = 0x93;
    bench.InputChip().SetTiming(3840, 2160, 4400, 2250, 594000);
    bench.InputChip().SetHdrInfoFrame(SimChips::FakeLt8668sx::Hdr10InfoFrame());
    bench.InputChip().Chip().Set(MAIN, HDMI_HOT_PLUG, 1);
    bench.InputChip().Chip().Set(MAIN, HDR_STATE, 2);
    // The logic's MIPI receive ports see the 2160p60 format.
    constexpr uint32_t MIPI_PORT0 = 0x90180;
    constexpr uint32_t MIPI_PORT1 = 0x90184;
    bench.Window().Poke(MIPI_PORT0, 60);
    bench.Window().Poke(MIPI_PORT1, 60);
}

// The HDR wiring by unit mode: both HDR controllers see the HDMI source's HDR10, and on a
// transmitter its record reaches the H.264/H.265 encoder; a receiver has no encoder, and its
// decoder's records go to the HDR controller instead (the decoder controller's forwarding has its
// own test). Both are released with the composition, which the sanitizers check.
TEST(SoftwareControllerTest, TheHdmiSourcesHdr10RecordReachesTheEncoderOnATransmitterOnly)
{
    for (const UnitMode_e mode : {UNIT_MODE_TRANSMITTER, UNIT_MODE_RECEIVER}) {
        SCOPED_TRACE(mode);
        // A receiver's H.264/H.265 decoder sleeps on the clock between reads and could not end
        // at teardown on a clock nobody moves: it gets the JPEG XS decoder only.
        TestSupport::BasebandFeatures_t features;
        features.avcHevc = mode == UNIT_MODE_TRANSMITTER;
        TestSupport::BasebandBench bench(mode, features);
        Hdr10Source(bench);
        IpmxFpgaHal ipmx{bench.Window()};
        IpFpgaHal ip{bench.Window()};
        St20227FpgaHal st20227{bench.Window()};
        VideoInputFpgaHal videoInput{bench.Window()};
        ClockRecoveryHal clockRecovery{bench.Window(), videoInput};
        AnalogAudioHal analogAudio{bench.Window(), bench.Gpio()};
        DanteAudioHal dante{bench.Window()};
        // The HDMI input is the active one.
        bench.Publish("inputSelectionActive", ".0", "1");
        bench.Publish("inputselectionPrimary", ".0", "1");
        TestSupport::LogCapture encoder("sw.vcuAvcHevcEncoder");
        auto controller = std::make_unique<SoftwareController>(
            bench.Server(), bench.Schedule(), ipmx, ip, st20227, clockRecovery, bench.Lt8668sx(), bench.Mipi(),
            bench.Lt9611uxc(), bench.Lt86121ex(), bench.DigitalAudio(), analogAudio, dante, videoInput);
        bench.Advance(6000);
        ASSERT_EQ(bench.Get("hdmiinputConnectionStatus", ".1"), "1");
        EXPECT_EQ(encoder.Count("Get HDR meta 1 1"), mode == UNIT_MODE_TRANSMITTER ? 1u : 0u);
        EXPECT_EQ(bench.Get("hdrStatus", ".0"), "1") << "the HDR controller sees the source in both";
        controller.reset();
    }
}

} // namespace

TEST(SoftwareControllerTest, ReceiverWritesTheSwitchingChromaBeforeTheFirstOutputTiming)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    (void)csf.Engine().UpdateVar("unitMode", ".0", "1");
    TestSupport::LinkLogicImage(csf.Root(), "rx");
    csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    XP::CManualClockScope clock;
    XP::CSchedule schedule("test");
    Drivers d;
    TestSupport::ScopedFpgaWindow window(d.mem);
    auto controller = std::make_unique<SoftwareController>(
        csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc, d.lt86121ex,
        d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
    while (schedule.RunDue() > 0) {
    }
    // 0x9A070: the input controller's switching write; 0x9A050: the output timing block that
    // opens the processing controller's first commit.
    std::vector<uint32_t> order;
    for (const auto& access : d.mem.Writes()) {
        if ((access.offset == 0x9A070 || access.offset == 0x9A050) &&
            (order.empty() || order.back() != access.offset)) {
            order.push_back(access.offset);
        }
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 0x9A070u);
    EXPECT_EQ(order[1], 0x9A050u);
    controller.reset();
}

TEST(SoftwareControllerTest, AnOsdSubscriberHearsTheReceiverShowTheOsdOnALostSignal)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    (void)csf.Engine().UpdateVar("unitMode", ".0", "1");
    TestSupport::LinkLogicImage(csf.Root(), "rx");
    csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    XP::CManualClockScope clock;
    XP::CSchedule schedule("test");
    Drivers d;
    TestSupport::ScopedFpgaWindow window(d.mem);
    auto controller = std::make_unique<SoftwareController>(
        csf.Server(), schedule, d.ipmx, d.ip, d.st20227, d.clockRecovery, d.lt8668sx, d.mipi, d.lt9611uxc, d.lt86121ex,
        d.digitalAudio, d.analogAudio, d.dante, d.videoInput);
    std::vector<bool> heard;
    const auto subscriber = XP::CFunctor<void(bool)>::FromCallable([&heard](bool show) { heard.push_back(show); });
    controller->SubscribeOsdControl(subscriber);
    (void)csf.Engine().UpdateVar("testmodedecodeEnable", ".1", "2");
    (void)csf.Engine().UpdateVar("outputVideoMode", ".0", "5");
    (void)csf.Engine().UpdateVar("inputselectionActiveInputStatus", ".0", "2");
    for (int i = 0; i < 70 && heard.empty(); ++i) {
        XP::CClock::Advance(100);
        while (schedule.RunDue() > 0) {
        }
    }
    EXPECT_EQ(heard, std::vector<bool>{true});
    controller->UnsubscribeOsdControl(subscriber);
    controller.reset();
}

} // namespace SoftwareControllerTestFile
