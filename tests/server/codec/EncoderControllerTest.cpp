#include "codec/EncoderController.h"

#include "codec/IpmxEncoder.h"
#include "core/DiscoverFeatures.h"
#include "csf/COp.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/HasGroup.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "vendor/ipx/IpxStandIn.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The encoder controller on a real parameter server with the product's definitions, the
// recording register window, the TICO-XS stand-in and virtual time: the road from a client
// write to the configured core, the 2 s status, the bit-rate notifications, input following
// with its value 0, the schedule's pending work, a refused transaction, and the unit modes
// that leave it inert.

namespace EncoderControllerTestFile {

namespace {

using TestSupport::CsfFixture;
using TestSupport::FakeMemAdapter;
using TestSupport::HasGroup;

// Refuses every write of its group, so a transaction can fail after the controller acted.
class Refuser : public CSF::ICsfHandler {
public:
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused");
    }
};

class EncoderControllerTest : public ::testing::Test {
protected:
    // The parameter server is built first. The body then clears the process-wide statics, so
    // calls, a reported clock or a notified bit rate left by an earlier test cannot change what
    // this one sees.
    EncoderControllerTest() : m_Csf(TestSupport::ProductDefinitions())
    {
        IpxStandIn::Reset();
        IpmxEncoder::ResetReportedClock();
        EncoderController::ResetNotifiedBitrate();
        // The default is unit mode "2" with a "tx" link; only the inert-mode test changes it.
        SetUnit("2", "tx");
        SetFeatures(true);
    }
    // The controller is destroyed in the body, before any member, so it is gone before the
    // schedule, HAL and server it was constructed with.
    ~EncoderControllerTest() override { m_Controller.reset(); }

    // Writes the unit mode on row ".0" through the engine and links the logic image. It must run
    // before Start, because the inert-mode test shows the controller settles its role when it is
    // built.
    void SetUnit(const std::string& unitMode, const std::string& link)
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", ".0", unitMode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
    }

    void SetFeatures(bool jpegXs)
    {
        // DiscoverFeatures is a process-wide singleton, so the file must be rewritten and
        // rediscovered for a change to take effect.
        m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(jpegXs, false));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    }

    // The stored settings of row ".1" for 3840x2160 at 60 Hz, 4:2:2 10-bit, 2.0 bits per pixel.
    void Store4k()
    {
        const std::map<std::string, std::string> values = {
            {"videoencodeCodec", "1"},      {"videoencodeColorMode", "2"},        {"videoencodeChromaFormat", "3"},
            {"videoencodeColorDepth", "2"}, {"videoencodeBitrateMode", "6"},      {"videoencodeTicoBpp", "7"},
            {"videoencodeFormatMode", "2"}, {"videoencodeManualResolution", "3"}, {"videoencodeManualFrameRate", "8"},
        };
        // The values go straight into the engine; when this runs before Start they are the
        // settings the first pass commits.
        for (const auto& [name, value] : values) {
            (void)m_Csf.Engine().UpdateVar(name, ".1", value);
        }
    }

    void Start()
    {
        // Each call replaces any previous controller, and that one is destroyed first.
        m_Controller = std::make_unique<EncoderController>(CSF::COid(".1"), m_Csf.Server(), m_Schedule, m_Ipmx);
    }

    // Moves virtual time on and runs what became due.
    void Run(uint64_t ms = 0)
    {
        XP::CClock::Advance(ms);
        // RunDue is repeated until it runs nothing, so work posted by a task that just ran, such
        // as a rescheduled status pass already due, also runs at the same virtual time.
        while (m_Schedule.RunDue() > 0) {
        }
    }

    // A status write, as the input controller makes it.
    void Input(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, inst, value);
    }

    std::string Get(const std::string& name, const std::string& inst = ".1") { return m_Csf.Get(name, inst); }

    // One reset writes 0x91038 three times (0, 1, 0), as the expected sequence in the first test
    // shows, so the write count divided by three is the number of resets.
    size_t Resets() const { return m_Mem.WritesTo(0x91038).size() / 3; }

    // Members are built in declaration order: the clock scope is in place before the schedule, and
    // m_Mem exists before the window and the HAL that take it.
    CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpmxFpgaHal m_Ipmx{m_Mem};
    std::unique_ptr<EncoderController> m_Controller;
};

} // namespace

TEST_F(EncoderControllerTest, ClientWriteIsCommittedOnTheScheduleAfterTheCommitEvent)
{
    Store4k();
    Start();
    Run();
    EXPECT_TRUE(HasGroup(m_Csf.Engine(), "VideoEncode"));
    EXPECT_EQ(Resets(), 1u) << "the first pass commits the new encoder";
    m_Mem.ClearLog();
    IpxStandIn::Reset();
    std::map<uint32_t, uint64_t> writtenAt;
    for (uint32_t reg : {0x91034u, 0x91038u, 0x91024u}) {
        // Each hook records the virtual time of the latest write to its register, for the timing
        // checks after the pass.
        m_Mem.OnWrite(reg, [&writtenAt, reg](uint32_t) { writtenAt[reg] = XP::CClock::NowMs(); });
    }

    ASSERT_TRUE(m_Csf.Set("videoencodeBitrate", ".1", "20").IsSuccess());
    // The successful Set only posts an apply pass; the register log stays empty until Run.
    EXPECT_TRUE(m_Mem.Writes().empty()) << "nothing reaches the hardware before the schedule runs";
    const uint64_t start = XP::CClock::NowMs();
    Run();

    const std::vector<FakeMemAdapter::Access_t> writes = m_Mem.Writes();
    ASSERT_GE(writes.size(), 10u);
    const std::vector<FakeMemAdapter::Access_t> resetAndBlock(writes.begin(), writes.begin() + 10);
    // Three reset pairs 100 ms apart and their release come first, followed by the width 3840
    // written to 0x91024.
    EXPECT_EQ(resetAndBlock,
              (std::vector<FakeMemAdapter::Access_t>{FakeMemAdapter::W(0x91030, 0), FakeMemAdapter::W(0x91030, 1),
                                                     FakeMemAdapter::W(0x91034, 0), FakeMemAdapter::W(0x91034, 1),
                                                     FakeMemAdapter::W(0x91038, 0), FakeMemAdapter::W(0x91038, 1),
                                                     FakeMemAdapter::W(0x91030, 0), FakeMemAdapter::W(0x91034, 0),
                                                     FakeMemAdapter::W(0x91038, 0), FakeMemAdapter::W(0x91024, 3840)}));
    EXPECT_EQ(writes.at(10).offset, 0x910ACu) << "then the time-stamp registers";
    // 0x91038 is released in the final write of the reset, 300 ms after the pass began, and the
    // width follows at the same virtual time.
    EXPECT_EQ(writtenAt[0x91038] - start, 300u) << "100 ms after the first pair, 200 ms before the end";
    EXPECT_EQ(writtenAt[0x91024] - start, 300u);

    XP::CSlice<unsigned int> header;
    // The expected pre-header is built with the same helper the encoder uses, so the comparison
    // checks the arguments passed, not the packing.
    ASSERT_TRUE(IpmxCommon::ConstructCodeStreamHeaderData(995, DISPLAY_TYPE_3840x2160P_6000, 0, 0x4A50, 0x2406,
                                                          VIDEO_CHROMA_YCBCR422, 10, COLORIMETRY_NONE, header));
    const std::vector<IpxStandIn::Call_t> calls = {
        {"ipx_enc_send_cfg", 0x93000, {3840, 2160, 1, 10, 2073600, 0, 60, 0x4A50, 0x2406}, {}},
        {"ipx_enc_load_pre_header", 0x93000, {60, 1, 26}, header.ToVector()},
        {"ipx_enc_start", 0x93000, {}, {}},
    };
    EXPECT_EQ(IpxStandIn::Calls(), calls);
}

TEST_F(EncoderControllerTest, StatusIsPublishedEvery2000Ms)
{
    Store4k();
    Start();
    Run();
    // The first pass publishes the output description and status "2" at once, before any status
    // pass has read the counters.
    EXPECT_EQ(Get("videoencodeOutputLevel"), "4k-2");
    EXPECT_EQ(Get("videoencodeOutputSublevel"), "Sublev4bpp");
    EXPECT_EQ(Get("videoencodeOutputProfile"), "High444.12");
    EXPECT_EQ(Get("videoencodeOutputFormat"), "60");
    EXPECT_EQ(Get("videoencodeOutputTimingStandard"), "1");
    EXPECT_EQ(Get("videoencodeStatus"), "2");

    // These counters are read by the status pass: 0x91054 for the output rate, 0x91050 for the
    // input rate and 0x91080 for the clock.
    m_Mem.Poke(0x91054, 6250);
    m_Mem.Poke(0x91050, 10);
    m_Mem.Poke(0x91080, 1024);
    Run(1999);
    EXPECT_EQ(Get("videoencodeStatus"), "2") << "not before 2000 ms";
    Run(1);
    EXPECT_EQ(Get("videoencodeStatus"), "1");
    // The output rate is the count times 64: 6250 × 64 = 400,000.
    EXPECT_EQ(Get("videoencodeOutBitrateStatus"), "400000");
    EXPECT_EQ(Get("videoencodeInBitrateStatus"), "1440");
    // The clock is published as four times the register: 1024 × 4 = 4096.
    EXPECT_EQ(Get("videoencodeOutputMeasuredClock"), "4096");

    // 6249 × 64 = 399,936, just under the 400,000 of the last pass, and the next pass reports
    // status "2".
    m_Mem.Poke(0x91054, 6249);
    m_Mem.Poke(0x91080, 2047); // 8188: within the hysteresis
    Run(2000);
    EXPECT_EQ(Get("videoencodeStatus"), "2");
    EXPECT_EQ(Get("videoencodeOutputMeasuredClock"), "4096");
    m_Mem.Poke(0x91080, 2048); // 8192
    Run(2000);
    EXPECT_EQ(Get("videoencodeOutputMeasuredClock"), "8192");
    // After three status passes exactly one task is pending, the next status pass.
    EXPECT_EQ(m_Schedule.PendingCount(), 1u);
}

TEST_F(EncoderControllerTest, SubscribersHearTheOutputRateOnlyAfterAMoveOfAMillion)
{
    Store4k();
    Start();
    std::vector<std::string> heard;
    // The subscriber is added before the first Run, so it hears the first pass too.
    m_Controller->SubscribeUpdateVars(EncoderController::UpdateVarsSubscriber_t::FromCallable(
        [&heard](const std::string& name, const std::string& inst, const std::string& value) {
            heard.push_back(name + inst + "=" + value);
        }));
    Run();
    // The block counts the output in steps of 64 bit/s.
    const struct {
        uint32_t count;
        std::vector<std::string> heard;
    } steps[] = {
        {15624, {}},                                        // 0 -> 999,936
        {15625, {"videoencodeOutBitrateStatus.1=1000000"}}, // -> 1,000,000
        {23437, {}},                                        // -> 1,499,968
        {31250, {"videoencodeOutBitrateStatus.1=2000000"}}, // -> 2,000,000
        {15626, {}},                                        // down 999,936 -> 1,000,064
        {15625, {"videoencodeOutBitrateStatus.1=1000000"}}, // down 1,000,000
    };
    // Each step moves time 2000 ms, one status pass. A rate is heard only when it is at least
    // 1,000,000 from the last rate heard: 999,936 and 1,499,968 fall short, and the downward move
    // of 999,936 to 1,000,064 is also silent.
    for (const auto& step : steps) {
        heard.clear();
        m_Mem.Poke(0x91054, step.count);
        Run(2000);
        EXPECT_EQ(heard, step.heard) << step.count;
    }
}

TEST_F(EncoderControllerTest, InputValueZeroIsPublishedAndNotCommitted)
{
    Store4k();
    (void)m_Csf.Engine().UpdateVar("videoencodeFormatMode", ".1", "1");
    // The input status is written before Start, so the first pass already sees format 57.
    Input("inputselectionActiveVideoFormat", ".0", "57");
    Start();
    Run();
    EXPECT_EQ(Get("videoencodeInputFormat"), "57");
    EXPECT_EQ(Get("videoencodeOutputFormat"), "57");
    m_Mem.ClearLog();

    // Input format 0 is published as the input but starts no commit, so the core keeps running
    // with 57.
    Input("inputselectionActiveVideoFormat", ".0", "0");
    Run();
    EXPECT_EQ(Get("videoencodeInputFormat"), "0");
    EXPECT_EQ(Resets(), 0u);
    EXPECT_EQ(Get("videoencodeOutputFormat"), "57") << "the encoder keeps the last format";

    // A value read as "true" is 1, like any other value other than 0, and is committed at once.
    Input("inputselectionActiveVideoTimingStandard", ".0", "TRUE");
    Run();
    EXPECT_EQ(Get("videoencodeInputTimingStandard"), "1");
    EXPECT_EQ(Resets(), 0u) << "a timing standard alone does not reconfigure the core";
    // A nonzero format reconfigures the core again, with exactly one reset.
    Input("inputselectionActiveVideoFormat", ".0", "58");
    Run();
    EXPECT_EQ(Resets(), 1u);
    EXPECT_EQ(Get("videoencodeOutputFormat"), "58");

    m_Mem.ClearLog();
    Input("hdmiinputVideoColorimetry", ".1", "3");
    Run();
    EXPECT_EQ(Resets(), 1u);
    m_Mem.ClearLog();
    // After colorimetry "3" caused a reset, "0" causes none.
    Input("hdmiinputVideoColorimetry", ".1", "0");
    Run();
    EXPECT_EQ(Resets(), 0u) << "colorimetry 0 does nothing";
}

TEST_F(EncoderControllerTest, TwoQuickCommitEventsLeaveOneStatusPassPending)
{
    Store4k();
    Start();
    Run();
    ASSERT_EQ(m_Schedule.PendingCount(), 1u);
    m_Mem.ClearLog();

    // The Set posts one apply pass and the broadcast posts a second. The status pass is cancelled
    // while applies are pending.
    ASSERT_TRUE(m_Csf.Set("videoencodeTicoBpp", ".1", "9").IsSuccess());
    m_Csf.Engine().BroadcastCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    EXPECT_EQ(m_Schedule.PendingCount(), 2u) << "two apply passes, the status pass cancelled";
    Run();
    // The second apply pass finds nothing left to change, and one status pass is pending again.
    EXPECT_EQ(Resets(), 1u) << "the second pass finds nothing changed";
    EXPECT_EQ(m_Schedule.PendingCount(), 1u);

    // A commit event with nothing changed posts nothing and leaves the status cycle.
    m_Csf.Engine().BroadcastCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    EXPECT_EQ(m_Schedule.PendingCount(), 1u);
}

TEST_F(EncoderControllerTest, WriteOfALabelOutsideTheTableIsIgnored)
{
    // A group without a handler of its own shows its writes to every event handler.
    (void)m_Csf.Engine().CreateGroup("Bystander", CSF::COid(".1"), nullptr);
    Store4k();
    Start();
    Run();
    m_Mem.ClearLog();
    ASSERT_TRUE(m_Csf.Set("bystanderValue", ".1", "7").IsSuccess());
    // RunDue returns how many tasks ran; 0 shows the bystander write posted nothing.
    EXPECT_EQ(m_Schedule.RunDue(), 0u) << "no apply pass for a foreign label, the status pass still 2 s away";
    EXPECT_EQ(m_Schedule.PendingCount(), 1u);
}

TEST_F(EncoderControllerTest, ManualFormatIsMadeOfTheWrittenPartAndTheOtherPartsStoredValue)
{
    // No settings are stored, so the manual format is built from the product defaults plus these
    // writes.
    Start();
    Run();
    ASSERT_TRUE(m_Csf.Set("videoencodeManualResolution", ".1", "2").IsSuccess());
    // The mode and frame rate arrive in one transaction, after the resolution alone was written.
    ASSERT_TRUE(m_Csf.Engine()
                    .ExecuteTransaction("csf.test", {CSF::COp("videoencodeFormatMode", CSF::COid(".1"), "2"),
                                                     CSF::COp("videoencodeManualFrameRate", CSF::COid(".1"), "8")})
                    .IsSuccess());
    Run();
    EXPECT_EQ(Get("videoencodeOutputFormat"), "42");
    // Changing only the frame rate keeps the stored resolution, moving the output from 42 to 41.
    ASSERT_TRUE(m_Csf.Set("videoencodeManualFrameRate", ".1", "7").IsSuccess());
    Run();
    EXPECT_EQ(Get("videoencodeOutputFormat"), "41");
}

TEST_F(EncoderControllerTest, RefusedTransactionLeavesTheStoredSettingsInTheEncoder)
{
    Refuser refuser;
    (void)m_Csf.Engine().CreateGroup("Refuser", CSF::COid(".1"), &refuser);
    Store4k();
    Start();
    Run();
    m_Mem.ClearLog();

    const CSF::CRet refused =
        m_Csf.Engine().ExecuteTransaction("csf.test", {CSF::COp("videoencodeManualFrameRate", CSF::COid(".1"), "7"),
                                                       CSF::COp("refuserValue", CSF::COid(".1"), "1")});
    ASSERT_FALSE(refused.IsSuccess());
    // The refused transaction leaves the stored frame rate at Store4k's "8".
    EXPECT_EQ(Get("videoencodeManualFrameRate"), "8");
    // A later, unrelated commit must not apply the refused frame rate.
    ASSERT_TRUE(m_Csf.Set("videoencodeBitrate", ".1", "20").IsSuccess());
    Run();
    // The unrelated commit still configures with frame rate 8, giving Store4k's output format 60.
    EXPECT_EQ(Get("videoencodeOutputFormat"), "60");
    // The engine keeps a pointer to the stack-local refuser, so the pointer is dropped before the
    // refuser goes out of scope.
    m_Csf.Engine().ForgetHandler(&refuser);
}

TEST_F(EncoderControllerTest, OtherUnitModesLeaveTheControllerInert)
{
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        // The unit mode must be set before Start for the new controller to see it.
        SetUnit(mode, "rx");
        Start();
        Run(5000);
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
        EXPECT_FALSE(m_Controller->HasEncoder(AV_GROUP_JPEGXS));
        EXPECT_FALSE(HasGroup(m_Csf.Engine(), "VideoEncode"));
        // Input status writes have no effect on an inert controller.
        Input("inputselectionActiveVideoFormat", ".0", mode[0] == '1' ? "57" : "58");
        Run(5000);
        // Log, unlike Writes, also holds reads, so the inert controller never touched the register
        // window.
        EXPECT_TRUE(m_Mem.Log().empty());
        // The input format is never mirrored into the unbuilt encoder row, so it stays "0".
        EXPECT_EQ(Get("videoencodeInputFormat"), "0");
        // Each mode gets a fresh controller; the old one must be destroyed before Start builds the
        // next.
        m_Controller.reset();
    }
}

TEST_F(EncoderControllerTest, WithoutTheJpegXsFeatureNoRowAndNoRestartWarning)
{
    SetFeatures(false);
    // The capture is opened before Start to collect every message the controller logs.
    TestSupport::LogCapture log("sw.EncoderController");
    Start();
    Run();
    EXPECT_FALSE(m_Controller->HasEncoder(AV_GROUP_JPEGXS));
    EXPECT_FALSE(HasGroup(m_Csf.Engine(), "VideoEncode"));
    // Both entry points are called with no encoder built; neither may log the warning about a
    // missing VCU encoder.
    m_Controller->RestartVcuStreamGop();
    m_Controller->GetHdr10MetaSubscriber()(Hdr10Meta_t{});
    EXPECT_EQ(log.Count("expect VcuEncoder"), 0u);
    // One pending task shows the status cycle is scheduled even with no encoder.
    EXPECT_EQ(m_Schedule.PendingCount(), 1u) << "the status cycle runs without encoders";
}

TEST_F(EncoderControllerTest, CompressedAudioFeatureAloneBuildsTheAudioEncoderServiceOnly)
{
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio);
        // Only the last feature flag changes between the two rounds; JPEG XS stays off, so no
        // video row is built.
        m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                               TestSupport::BaseFeatures(false, false, false, audio));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        m_Mem.ClearLog();
        Start();
        Run();
        EXPECT_FALSE(HasGroup(m_Csf.Engine(), "VideoEncode"));
        EXPECT_EQ(HasGroup(m_Csf.Engine(), "AudioEncode"), audio);
        // The service's first commit: off, so the second audio output is disabled.
        EXPECT_EQ(m_Mem.WritesTo(0x916A4), audio ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        // The audio status reads "2" after the first commit, while a missing service leaves the
        // default "0".
        EXPECT_EQ(Get("audioencodeStatus"), audio ? "2" : "0");
        m_Controller.reset();
        // Destroying the controller cancels everything it scheduled.
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
    }
    // Features the file leaves out keep their state, and the table is the process's.
    m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false, false, false));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
}

TEST_F(EncoderControllerTest, DestroyedControllerLeavesNothingToRun)
{
    Store4k();
    Start();
    // The write posts a commit that has not yet run when the controller is destroyed.
    ASSERT_TRUE(m_Csf.Set("videoencodeBitrate", ".1", "20").IsSuccess());
    m_Mem.ClearLog();
    m_Controller.reset();
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
    Run(5000);
    // Five seconds of due time run nothing, so no posted task outlived the controller.
    EXPECT_TRUE(m_Mem.Writes().empty());
}

TEST_F(EncoderControllerTest, ClientWriteDuringACommitWaitsUntilTheCoreIsConfigured)
{
    Store4k();
    Start();
    Run();
    IpxStandIn::Reset();
    ASSERT_TRUE(m_Csf.Set("videoencodeBitrate", ".1", "20").IsSuccess());
    std::atomic<bool> inReset{false};
    // The flag is set once 0x91034 receives 1, which happens inside the commit's reset, while its
    // lock is held.
    m_Mem.OnWrite(0x91034, [&inReset](uint32_t value) { inReset = inReset || value == 1; });

    // The schedule's thread commits; its reset waits for virtual time with the lock held.
    std::atomic<bool> committed{false};
    // RunDue runs the pending commit on its own thread, which then waits in the reset for virtual
    // time to move.
    std::thread runner([&] {
        m_Schedule.RunDue();
        committed = true;
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return inReset.load(); }));
    std::atomic<bool> written{false};
    // This client write of bits per pixel must block on the lock the commit holds.
    std::thread writer([&] {
        EXPECT_TRUE(m_Csf.Set("videoencodeTicoBpp", ".1", "9").IsSuccess());
        written = true;
    });
    // For 200 ms of real time the write must not finish while the commit is stalled.
    EXPECT_FALSE(TestSupport::WaitFor([&] { return written.load(); }, std::chrono::milliseconds(200)))
        << "the write went through in the middle of the commit";
    // Both threads finish once virtual time moves, the commit first and then the blocked write.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return committed.load() && written.load(); }));
    runner.join();
    writer.join();
    // Runs the apply pass that the blocked write posted after it got through.
    Run();

    // The commit in progress configured what it started with; the write got its own commit.
    std::vector<int64_t> budgets;
    for (const auto& call : IpxStandIn::Calls()) {
        if (call.name == "ipx_enc_send_cfg") {
            budgets.push_back(call.args.at(4));
        }
    }
    // The first budget is 3840 × 2160 × 2.0 / 8 = 2,073,600 bytes from the commit already in
    // progress. The second, 3,110,400, comes from the write's own commit.
    EXPECT_EQ(budgets, (std::vector<int64_t>{2073600, 3110400}));
}

} // namespace EncoderControllerTestFile
