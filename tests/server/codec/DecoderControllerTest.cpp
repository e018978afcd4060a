/*
 * Drives a DecoderController built over a fixture parameter server, a recording FPGA memory window
 * and a manual clock, and checks what it asks of its decoders and what it publishes. Before each
 * test the fixture sets the unit mode to 1 with an rx link and loads the base features. Start
 * builds the controller and by default swaps both decoder groups for RecordingDecoder instances
 * whose call lists are compared with expected sequences. Inputs arrive as engine updates (Publish,
 * Select) or client sets, and Run advances virtual time so each scheduled pass fires exactly when
 * due. Tests that start without fakes watch the real JPEG XS path through the register log and the
 * IpxStandIn call log instead.
 */
#include "codec/DecoderController.h"

#include "codec/IpmxDecoder.h"
#include "core/DiscoverFeatures.h"
#include "csf/COp.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/HasGroup.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/VarWriteOrder.h"
#include "support/WaitFor.h"
#include "vendor/ipx/IpxStandIn.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The decoder controller on a real parameter server with the product's definitions, the
// recording register window, the TICO-XS stand-in and virtual time: which decoder the input
// selection picks, the apply pass 200 ms after the last change, the 200 ms status, the
// monitor's restarts and its limits, a refused transaction, the lock shared with the passes,
// and the unit modes that leave it inert. The H.264/H.265 group is played by a recording
// decoder.

namespace DecoderControllerTestFile {

namespace {

using TestSupport::CsfFixture;
using TestSupport::FakeMemAdapter;
using TestSupport::HasGroup;

// Records what the controller asks of a decoder; the state is kept as the interface says.
class RecordingDecoder : public VideoDecoder {
public:
    void Stop() override { Note("Stop"); }
    // The state is both noted and kept, so GetState reports back what the controller last set.
    void SetState(bool state) override
    {
        Note(state ? "SetState(1)" : "SetState(0)");
        m_State = state;
    }
    bool GetState() override { return m_State; }
    void SetNativeChromaFormat(VideoChromaFormat_e v) override { Note("NativeChroma", v); }
    void SetNativeColorDepth(VideoColorDepth_e v) override { Note("NativeDepth", v); }
    void SetColorMode(VideoColorMode_e v) override { Note("ColorMode", v); }
    void SetChromaFormat(VideoChromaFormat_e v) override { Note("Chroma", v); }
    void SetColorDepth(VideoColorDepth_e v) override { Note("Depth", v); }
    void SetNativeFormat(DisplayType_e v) override { Note("NativeFormat", v); }
    void SetNativeTimingStd(VideoTimingStandard_e v) override { Note("NativeTiming", v); }
    void SetFormatMode(ModeAutoManual_e v) override { Note("FormatMode", v); }
    void SetManualFormat(DisplayType_e v) override { Note("ManualFormat", v); }
    // Returns whatever SetStatus last stored; the mutex matters because a pass may run on another
    // thread, as in the sink-wait test.
    void GetStatus(Status_t& status) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        status = m_Status;
    }
    // The hook runs after the call is noted, so a test can hold an apply pass inside its commit.
    void CommitConfig() override
    {
        Note("CommitConfig");
        if (m_OnCommit) {
            m_OnCommit();
        }
    }
    void ResetDecoder() override { Note("ResetDecoder"); }

    // Returns a copy taken under the lock, so callers can iterate while the controller keeps
    // recording.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    // Counts exact matches only, so "NativeFormat(42)" never matches "NativeFormat(4)" or
    // "NativeFormat(420)".
    size_t Count(const std::string& call)
    {
        size_t n = 0;
        for (const auto& c : Calls()) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }
    void SetStatus(const Status_t& status)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Status = status;
    }

    // Set and cleared by the test itself and not guarded by the mutex; the tests change it only
    // while no pass is running.
    std::function<void()> m_OnCommit;

private:
    // Enum arguments are noted as their number in brackets, so CONFIGURED_DEFAULTS reads
    // "Chroma(3)" and so on.
    void Note(const std::string& call, uint32_t value) { Note(call + "(" + std::to_string(value) + ")"); }
    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }

    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    Status_t m_Status;
    bool m_State = false;
};

// Fails every operation sent to its group, so a transaction that also touches it fails as a whole.
class Refuser : public CSF::ICsfHandler {
public:
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused");
    }
};

// The order in which the status pass is expected to write its variables, checked through
// VarWriteOrder.
const std::vector<std::string> STATUS_NAMES = {
    "videodecodeOutputFormat",
    "videodecodeOutputTimingStandard",
    "videodecodeOutputChromaFormat",
    "videodecodeOutputColorDepth",
    "videodecodeConvertOutputChromaFormat",
    "videodecodeConvertOutputColorDepth",
    "videodecodeCodec",
    "videodecodeWidth",
    "videodecodeHeight",
    "videodecodeScanType",
    "videodecodeFrameRate",
    "videodecodeStatus",
    "videodecodeInBitrateStatus",
    "videodecodeOutBitrateStatus",
};

class DecoderControllerTest : public ::testing::Test {
protected:
    // DiscoverFeatures is a process-wide singleton, so each test rewrites the features file and
    // rediscovers it rather than inheriting another test's table.
    DecoderControllerTest() : m_Csf(TestSupport::ProductDefinitions())
    {
        IpxStandIn::Reset();
        SetUnit("1", "rx");
        m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    }
    // Resetting here removes the controller before any member it was built on (server, schedule,
    // HAL) is destroyed.
    ~DecoderControllerTest() override { m_Controller.reset(); }

    // The unit mode is written straight through the engine, not as a client set, and the link
    // image is set up for the chosen side.
    void SetUnit(const std::string& unitMode, const std::string& link)
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", ".0", unitMode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
    }

    // Builds the controller; with fakes, both groups are recording decoders.
    void Start(bool fakes = true)
    {
        // The controller is given instance .1, the fixture server, the test schedule and the HAL
        // over the recording memory.
        m_Controller = std::make_unique<DecoderController>(CSF::COid(".1"), m_Csf.Server(), m_Schedule, m_Ipmx);
        if (fakes) {
            m_Controller->SetDecoderForTest(AV_GROUP_JPEGXS, m_Jpeg);
            m_Controller->SetDecoderForTest(AV_GROUP_AVC_HEVC, m_Avc);
        }
    }

    // Moves virtual time on a millisecond at a time, running what becomes due when it does:
    // the passes post their next run from the time they ran.
    void Run(uint64_t ms = 0)
    {
        // Run(ms) makes ms + 1 passes: the first advances nothing, so Run() alone runs only what
        // is already due. The inner loop repeats until nothing is due, so work that a pass posts
        // for the same instant also runs before time moves on.
        for (uint64_t i = 0; i <= ms; ++i) {
            XP::CClock::Advance(i == 0 ? 0 : 1);
            while (m_Schedule.RunDue() > 0) {
            }
        }
    }

    // A value published by another component (a variable sink of the controller hears it).
    void Publish(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, inst, value);
    }

    // The source is published before the group; source 3 with group 1 selects the JPEG XS decoder
    // and groups 0 or 2 select the other one, as the first test's table shows.
    void Select(const std::string& source, const std::string& group)
    {
        Publish("inputselectionActiveSrc", ".0", source);
        Publish("inputselectionIpGroup", ".0", group);
    }

    std::string Get(const std::string& name, const std::string& inst = ".1") { return m_Csf.Get(name, inst); }

    // The JPEG XS decoder selected, on, reporting status 2, with the monitor running.
    void StartMonitoredJpeg()
    {
        Select("3", "1");
        Publish("ipmxinputConnectionStatus", ".1.1.1.1", "1");
        Publish("ipmxinputContinuityStatus", ".1.1.1.1", "1");
        VideoDecoder::Status_t status;
        status.status = 2;
        m_Jpeg->SetStatus(status);
        Start();
        Run();
        ASSERT_TRUE(m_Csf.Set("videodecodeColorMode", ".1", "2").IsSuccess());
        Run(200);
        m_Jpeg->Clear();
    }

    CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    FakeMemAdapter m_Mem;
    // Declared after m_Mem so the window is built over an already constructed adapter; m_Ipmx
    // relies on the same order.
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpmxFpgaHal m_Ipmx{m_Mem};
    std::shared_ptr<RecordingDecoder> m_Jpeg = std::make_shared<RecordingDecoder>();
    std::shared_ptr<RecordingDecoder> m_Avc = std::make_shared<RecordingDecoder>();
    std::unique_ptr<DecoderController> m_Controller;
};

// What the selected decoder receives on the first pass: switched on, each stored setting, then a
// single commit last.
const std::vector<std::string> CONFIGURED_DEFAULTS = {
    "SetState(1)",      "NativeFormat(0)", "NativeTiming(0)", "NativeChroma(0)", "NativeDepth(0)", "FormatMode(1)",
    "ManualFormat(42)", "ColorMode(1)",    "Chroma(3)",       "Depth(2)",        "CommitConfig",
};

} // namespace

// Each case builds a fresh controller. A decoder that is not selected gets SetState(0), plus a
// commit only when some other decoder was selected.
TEST_F(DecoderControllerTest, InputSelectionPicksTheDecoder)
{
    const struct {
        const char* source;
        const char* group;
        RecordingDecoder* selected; // null: none
    } cases[] = {
        {"3", "1", m_Jpeg.get()}, {"3", "0", m_Avc.get()}, {"3", "2", m_Avc.get()},
        {"1", "1", nullptr},      {"0", "2", nullptr},     {"4", "1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "/" + c.group);
        m_Jpeg->Clear();
        m_Avc->Clear();
        Select(c.source, c.group);
        Start();
        Run();
        for (RecordingDecoder* decoder : {m_Jpeg.get(), m_Avc.get()}) {
            if (decoder == c.selected) {
                EXPECT_EQ(decoder->Calls(), CONFIGURED_DEFAULTS);
            } else if (c.selected) {
                EXPECT_EQ(decoder->Calls(), (std::vector<std::string>{"SetState(0)", "CommitConfig"}))
                    << "the source changed, so the one switched off is committed too";
            } else {
                EXPECT_EQ(decoder->Calls(), (std::vector<std::string>{"SetState(0)"}));
            }
        }
        // One pending task when a decoder is selected, which is its status pass; none otherwise.
        EXPECT_EQ(m_Schedule.PendingCount(), c.selected ? 1u : 0u) << "the status pass";
        // Reset before the next case, so each case starts from a controller that has never run.
        m_Controller.reset();
    }
}

TEST_F(DecoderControllerTest, CompressedAudioFeatureAloneBuildsTheAudioDecoderServiceOnly)
{
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio);
        m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                               TestSupport::BaseFeatures(false, false, false, audio));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        // Started without fakes and with the JPEG XS feature off in the file, so the real group 1
        // decoder is never built.
        Start(false);
        Run(2000);
        EXPECT_FALSE(m_Controller->HasDecoder(AV_GROUP_JPEGXS));
        EXPECT_EQ(HasGroup(m_Csf.Engine(), "AudioDecode"), audio);
        // Not enabled (no IP input selected): zeros, once, 2000 ms after the first commit.
        EXPECT_EQ(Get("audiodecodeStatus"), audio ? "2" : "0");
        m_Controller.reset();
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
    }
    // Features the file leaves out keep their state, and the table is the process's.
    m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, false, false, false));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
}

TEST_F(DecoderControllerTest, SwitchingTheIpGroupCommitsBothDecoders)
{
    Select("3", "1");
    Start();
    Run();
    m_Jpeg->Clear();
    m_Avc->Clear();

    Publish("inputselectionIpGroup", ".0", "2");
    // 199 ms after the change nothing has reached either decoder; the 200th millisecond below
    // brings the apply pass.
    Run(199);
    EXPECT_TRUE(m_Avc->Calls().empty()) << "not before 200 ms";
    Run(1);
    EXPECT_EQ(m_Jpeg->Calls(), (std::vector<std::string>{"SetState(0)", "CommitConfig"}));
    EXPECT_EQ(m_Avc->Calls(), CONFIGURED_DEFAULTS);

    // The source stays: the decoder switched off is no longer committed.
    m_Jpeg->Clear();
    Publish("videodecodeNativeFormat", ".1", "42");
    Run(200);
    EXPECT_EQ(m_Jpeg->Calls(), (std::vector<std::string>{"SetState(0)"}));
    EXPECT_EQ(m_Avc->Count("NativeFormat(42)"), 1u);
}

TEST_F(DecoderControllerTest, SourceOnAnAbsentDecoderSwitchesThePresentOneOff)
{
    Select("3", "1");
    Start(false);
    Run();
    // The three calls are the stop, send-config and start sequence shown in the simulated-core
    // test.
    ASSERT_EQ(IpxStandIn::CallNames().size(), 3u) << "the JPEG XS decoder configured";
    // Both logs are cleared so the checks below see only what the group change caused.
    m_Mem.ClearLog();
    IpxStandIn::Reset();

    Publish("inputselectionIpGroup", ".0", "2");
    Run(200);
    EXPECT_TRUE(m_Controller->HasDecoder(AV_GROUP_JPEGXS));
    EXPECT_FALSE(m_Controller->HasDecoder(AV_GROUP_AVC_HEVC));
    EXPECT_EQ(m_Mem.WritesTo(0x91884), (std::vector<uint32_t>{0, 1, 0})) << "the JPEG XS core stopped";
    EXPECT_TRUE(IpxStandIn::Calls().empty());
    Run(1000);
    EXPECT_EQ(m_Schedule.PendingCount(), 0u) << "no status pass";
    EXPECT_TRUE(m_Mem.ReadCount(0x95014) == 0) << "no status read";
}

// With one publish every 75 ms, the last lands 150 ms after the first. After its Run(75) the clock
// is 75 ms past it, Run(124) reaches 199 and Run(1) reaches 200, which is when the single commit
// happens.
TEST_F(DecoderControllerTest, BurstOfChangesGivesOneApplyPass200MsAfterTheLast)
{
    Select("3", "1");
    Start();
    Run();
    m_Jpeg->Clear();
    for (const char* format : {"40", "41", "42"}) {
        Publish("videodecodeNativeFormat", ".1", format);
        Run(75);
    }
    // The last change came 150 ms after the first.
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 0u);
    Run(124);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 0u);
    Run(1);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 1u);
    EXPECT_EQ(m_Jpeg->Count("NativeFormat(42)"), 1u);
    Run(1000);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 1u);

    // A write of the value already held posts nothing.
    const size_t pending = m_Schedule.PendingCount();
    ASSERT_TRUE(m_Csf.Set("videodecodeColorDepth", ".1", "2").IsSuccess());
    Publish("videodecodeNativeFormat", ".1", "42");
    EXPECT_EQ(m_Schedule.PendingCount(), pending);
    Run(1000);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 1u);

    // Client writes go through the commit event.
    ASSERT_TRUE(m_Csf.Set("videodecodeColorDepth", ".1", "3").IsSuccess());
    Run(200);
    EXPECT_EQ(m_Jpeg->Count("Depth(3)"), 1u);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 2u);
}

// Each write is combined with the stored value of the other part: resolution 3 with the stored
// frame rate gives 60, then frame rate 7 with resolution 3 gives 59.
TEST_F(DecoderControllerTest, ManualFormatIsMadeOfTheWrittenPartAndTheOtherPartsStoredValue)
{
    Select("3", "1");
    Start();
    Run();
    ASSERT_TRUE(m_Csf.Set("videodecodeManualResolution", ".1", "3").IsSuccess());
    Run(200);
    EXPECT_EQ(m_Jpeg->Count("ManualFormat(60)"), 1u);
    ASSERT_TRUE(m_Csf.Set("videodecodeManualFrameRate", ".1", "7").IsSuccess());
    Run(200);
    EXPECT_EQ(m_Jpeg->Count("ManualFormat(59)"), 1u);
}

TEST_F(DecoderControllerTest, StatusOfTheSelectedDecoderIsPublishedEvery200Ms)
{
    Select("3", "2");
    VideoDecoder::Status_t status;
    status.outputFormat = DISPLAY_TYPE_1920x1080P_6000;
    status.outputTimingStd = static_cast<VideoTimingStandard_e>(1);
    status.outputChromaFormat = VIDEO_CHROMA_YCBCR422;
    status.outputColorDepth = VIDEO_COLOR_DEPTH_10;
    status.convertOutputChromaFormat = VIDEO_CHROMA_YCBCR444;
    status.convertOutputColorDepth = VIDEO_COLOR_DEPTH_12;
    status.codec = VIDEO_CODEC_H265;
    status.width = 1920;
    status.height = 1080;
    status.scanType = VIDEO_SCAN_PROGRESSIVE;
    status.frameRate = static_cast<VideoFrameRate_e>(8);
    status.status = 1;
    status.inputBitrate = 5000000;
    status.outputBitrate = 3000000000u;
    m_Avc->SetStatus(status);
    Start();
    // The recorder is attached after Start and before the first Run, so it sees only the status
    // pass's writes.
    TestSupport::VarWriteOrder order(m_Csf.Engine(), STATUS_NAMES);
    Run();
    // The first status pass falls 200 ms after the first apply pass, so nothing is written at 199
    // ms.
    Run(199);
    EXPECT_TRUE(order.Names().empty());
    Run(1);
    EXPECT_EQ(order.Names(), STATUS_NAMES);
    // 3000000000 is above the signed 32-bit range, so this value shows the output rate is
    // published unchanged.
    const std::vector<std::string> values = {"42",   "1",    "3", "2", "4", "3",       "2",
                                             "1920", "1080", "2", "8", "1", "5000000", "3000000000"};
    for (size_t i = 0; i < STATUS_NAMES.size(); ++i) {
        EXPECT_EQ(Get(STATUS_NAMES[i]), values[i]) << STATUS_NAMES[i];
    }

    status.width = 1280;
    m_Avc->SetStatus(status);
    Run(199);
    EXPECT_EQ(Get("videodecodeWidth"), "1920");
    Run(1);
    EXPECT_EQ(Get("videodecodeWidth"), "1280");

    // Switched off, the status keeps its last values and the pass stops.
    ASSERT_TRUE(m_Csf.Set("videodecodeState", ".1", "2").IsSuccess());
    status.width = 640;
    m_Avc->SetStatus(status);
    Run(200);
    Run(1000);
    EXPECT_EQ(Get("videodecodeWidth"), "1280");
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

TEST_F(DecoderControllerTest, SimulatedCoreReportsWhatItWasConfiguredWith)
{
    Select("3", "1");
    // Published before Start, so the first apply pass configures the real JPEG XS decoder with
    // 1080p60, chroma 3 and depth 2.
    Publish("videodecodeNativeFormat", ".1", "42");
    Publish("videodecodeNativeChromaFormat", ".1", "3");
    Publish("videodecodeNativeColorDepth", ".1", "2");
    Start(false);
    Run();
    EXPECT_EQ(m_Mem.WritesTo(0x91A50), (std::vector<uint32_t>{0xC1}));
    const std::vector<IpxStandIn::Call_t> calls = {
        {"ipx_dec_stop", 0x95000, {}, {}},
        {"ipx_dec_send_cfg", 0x95000, {1920, 1080, 3086, 3858, 0, 0, 11}, {}},
        {"ipx_dec_start", 0x95000, {}, {}},
    };
    // Stop, configure, then start, in that order and at the same base address.
    EXPECT_EQ(IpxStandIn::Calls(), calls);
    Run(200);
    EXPECT_EQ(Get("videodecodeWidth"), "1920");
    EXPECT_EQ(Get("videodecodeHeight"), "1080");
    EXPECT_EQ(Get("videodecodeOutputFormat"), "42");
    EXPECT_EQ(Get("videodecodeCodec"), "4") << "no profile code read yet";
    EXPECT_EQ(Get("videodecodeStatus"), "2") << "nothing valid yet";

    // The IPMX block then sees a valid JPEG XS stream at 1 Mbit/s without errors.
    m_Mem.Poke(0x91838, 0x4A40);
    m_Mem.Poke(0x918A4, 15625);
    m_Mem.Poke(0x91898, 1);
    Run(200);
    EXPECT_EQ(Get("videodecodeStatus"), "1");
    EXPECT_EQ(Get("videodecodeCodec"), "3");
    EXPECT_EQ(Get("videodecodeInBitrateStatus"), "1000000");
    // Raising the error count makes the next status pass report 2; the pass after that sees no
    // further change and reports 1 again.
    m_Mem.Poke(0x91894, 1);
    Run(200);
    EXPECT_EQ(Get("videodecodeStatus"), "2") << "a new error counted";
    Run(200);
    EXPECT_EQ(Get("videodecodeStatus"), "1");
}

TEST_F(DecoderControllerTest, MonitorRestartsOnTheNinthBadCheckAndAHealthyOneStartsAgain)
{
    StartMonitoredJpeg();
    // The monitor checks once a second: 8000 ms gives eight bad checks and no restart, and one
    // more second gives the ninth check and the first restart.
    Run(8000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 0u) << "eight bad checks";
    Run(1000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 1u) << "the ninth";

    // A healthy check clears both counts.
    Run(8000);
    // One second with continuity at 2 gives one check that counts as healthy. After it, eight more
    // bad seconds again produce no restart, which shows the count started over.
    Publish("ipmxinputContinuityStatus", ".1.1.1.1", "2");
    Run(1000);
    Publish("ipmxinputContinuityStatus", ".1.1.1.1", "1");
    Run(8000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 1u);
    Run(1000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 2u);

    // Switched off, the decoder is no longer watched.
    ASSERT_TRUE(m_Csf.Set("videodecodeState", ".1", "2").IsSuccess());
    // Run(200) carries the switch-off apply pass; the 20 s after it would otherwise hold two
    // restarts.
    Run(200);
    Run(20000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 2u);
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

TEST_F(DecoderControllerTest, MonitorGivesUpAfterTheSixthRestart)
{
    TestSupport::LogCapture log("sw.DecoderController");
    StartMonitoredJpeg();
    // Each restart takes nine bad seconds, so 45000 ms gives five restarts, and the sixth after
    // another 9000 ms also logs the give-up line.
    Run(9000 * 5);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 5u);
    EXPECT_EQ(log.Count("it can't recovery, stopped checking."), 0u);
    Run(9000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 6u);
    EXPECT_EQ(log.Count("Reset decoder counter is greater than the minimum counter threshold and it can't recovery, "
                        "stopped checking."),
              1u);
    Run(30000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 6u) << "no further check";

    // The next apply pass after a change starts it again.
    ASSERT_TRUE(m_Csf.Set("videodecodeColorMode", ".1", "1").IsSuccess());
    Run(200);
    Run(9000);
    EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 7u);
}

TEST_F(DecoderControllerTest, MonitorNeedsItsEnableAndTestModeTwo)
{
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"testmodedecodeEnable", "1"}, {"videodecodeMonitorEnable", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both conditions are first set to their enabling values, then the case's value overwrites
        // one of them.
        Publish("testmodedecodeEnable", ".1", "2");
        (void)m_Csf.Engine().UpdateVar("videodecodeMonitorEnable", ".1", "1");
        (void)m_Csf.Engine().UpdateVar(c.name, ".1", c.value);
        StartMonitoredJpeg();
        Run(20000);
        EXPECT_EQ(m_Jpeg->Count("ResetDecoder"), 0u);
        m_Controller.reset();
    }
}

TEST_F(DecoderControllerTest, RefusedTransactionLeavesTheStoredSettings)
{
    // The refusing group sits at the same instance, so a single transaction can carry a valid
    // depth write and a refused operation together.
    Refuser refuser;
    (void)m_Csf.Engine().CreateGroup("Refuser", CSF::COid(".1"), &refuser);
    Select("3", "1");
    Start();
    Run();
    const CSF::CRet refused =
        m_Csf.Engine().ExecuteTransaction("csf.test", {CSF::COp("videodecodeColorDepth", CSF::COid(".1"), "3"),
                                                       CSF::COp("refuserValue", CSF::COid(".1"), "1")});
    ASSERT_FALSE(refused.IsSuccess());
    m_Jpeg->Clear();
    Publish("videodecodeNativeFormat", ".1", "42");
    Run(200);
    // The next apply pass still sends the stored depth 2, so the failed transaction left nothing
    // behind.
    EXPECT_EQ(m_Jpeg->Count("Depth(2)"), 1u);
    EXPECT_EQ(m_Jpeg->Count("Depth(3)"), 0u);
    // The handler lives on the stack, so the engine must forget it before the test returns.
    m_Csf.Engine().ForgetHandler(&refuser);
}

TEST_F(DecoderControllerTest, SinkCallDuringAnApplyPassWaitsForIt)
{
    Select("3", "1");
    Start();
    Run();
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> inCommit{false};
    // The apply pass blocks inside its commit until the gate opens, holding whatever lock the pass
    // holds.
    m_Jpeg->m_OnCommit = [&] {
        inCommit = true;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    };
    Publish("videodecodeNativeFormat", ".1", "41");
    // Time is moved directly instead of through Run, so the due pass can be run on a separate
    // thread while the test carries on.
    XP::CClock::Advance(200);
    std::thread runner([&] { m_Schedule.RunDue(); });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return inCommit.load(); }));
    std::atomic<bool> stored{false};
    std::thread writer([&] {
        Publish("videodecodeNativeFormat", ".1", "42");
        stored = true;
    });
    // 200 ms of real time without the store completing shows the sink waits on the lock the
    // running pass holds.
    EXPECT_FALSE(TestSupport::WaitFor([&] { return stored.load(); }, std::chrono::milliseconds(200)))
        << "the sink stored while the pass was running";
    {
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    runner.join();
    writer.join();
    m_Jpeg->m_OnCommit = nullptr;
    // The change that waited is not lost to the pass's clearing of the changed flag.
    m_Jpeg->Clear();
    Run(200);
    EXPECT_EQ(m_Jpeg->Count("NativeFormat(42)"), 1u);
    EXPECT_EQ(m_Jpeg->Count("CommitConfig"), 1u);
}

TEST_F(DecoderControllerTest, OtherUnitModesLeaveTheControllerInert)
{
    // Mode 2 and mode 0, both on a tx link, are checked; a different format is published for each
    // so the change is a real one.
    for (const char* mode : {"2", "0"}) {
        SCOPED_TRACE(mode);
        SetUnit(mode, "tx");
        Select("3", "1");
        Start(false);
        Run(5000);
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
        EXPECT_FALSE(m_Controller->HasDecoder(AV_GROUP_JPEGXS));
        EXPECT_FALSE(HasGroup(m_Csf.Engine(), "VideoDecode"));
        Publish("videodecodeNativeFormat", ".1", mode[0] == '2' ? "42" : "41");
        Run(5000);
        // No register access at all: no decoder was built and no pass ran.
        EXPECT_TRUE(m_Mem.Log().empty());
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
        m_Controller.reset();
    }
}

TEST_F(DecoderControllerTest, StreamStoppedWarnsOnlyWithAnotherKindOfGroup1Decoder)
{
    TestSupport::LogCapture log("sw.DecoderController");
    // Built without fakes, and this feature set builds no group 2 decoder, so the first call has
    // no decoder to warn about.
    Start(false);
    m_Controller->ReceiveStreamStopped();
    m_Controller->SubscribeSendPrivateCtl(DecoderController::PrivateCtlSubscriber_t::FromCallable([] {}));
    EXPECT_EQ(log.Count("expect VcuDecoder"), 0u);
    m_Controller->SetDecoderForTest(AV_GROUP_AVC_HEVC, m_Avc);
    m_Controller->ReceiveStreamStopped();
    // Once a decoder of another kind fills group 2, the call only warns and sends nothing to that
    // decoder.
    EXPECT_EQ(log.Count("ReceiveStreamStopped: expect VcuDecoder"), 1u);
    EXPECT_TRUE(m_Avc->Calls().empty());
}

TEST_F(DecoderControllerTest, DestroyedControllerLeavesNothingToRun)
{
    Select("3", "1");
    Start(false);
    // The publish posts an apply pass; destroying the controller must take it off the schedule
    // before it runs.
    Publish("videodecodeNativeFormat", ".1", "42");
    m_Controller.reset();
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
    Run(5000);
    EXPECT_TRUE(m_Mem.Writes().empty());
}

} // namespace DecoderControllerTestFile
