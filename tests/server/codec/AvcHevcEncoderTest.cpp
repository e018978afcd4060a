/*
 * Exercises the H.264/H.265 encoder service against a real parameter server, a recording register
 * window and a scripted codec engine. The fixture stores 1080p60 defaults in the encoder row ".2"
 * and the expert row ".1" before any service exists. Tests then either build the whole controller
 * with Start, which drains the schedule once, or build a lone service with Service and commit it
 * by hand. Encoded pushes finished pictures through the scripted engine once the chain holds
 * stream buffers. ChangeRecorder collects the parameter changes that a commit writes back.
 */
#include "codec/AvcHevcEncoder.h"

#include "codec/EncoderController.h"
#include "core/DiscoverFeatures.h"
#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "hal/IpmxFpgaHal.h"
#include "support/CodecDmaRoot.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/ScriptedEncoderEngine.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "vendor/al/al_buffer.h"
#include "vendor/al/al_metadata.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The H.264/H.265 encoder service in the encoder controller's composition, on a real parameter
// server with the product's definitions, the recording register window, a recording QoS script
// and a scripted codec engine: the corrections and their write-backs, payload type, encoder
// delay, QoS mode, status, HDR10 metadata, GOP restarts, expert parameter commits and a state
// that is off.

namespace AvcHevcEncoderTestFile {

namespace {

using TestSupport::FakeMemAdapter;

// Offsets in the recording register window that tests read back with WritesTo, or set and read
// with Poke and Peek.
constexpr uint32_t REG_PAYLOAD_TYPE = 0x91634;
constexpr uint32_t REG_OUT_DELAY = 0x91644;
constexpr uint32_t REG_OUTPUT_COUNT = 0x91670;
constexpr uint32_t REG_OUTPUT_ENABLE = 0x9A144;

// Every change of a videoencode or vcuencode parameter, "name.inst=value", in order.
class ChangeRecorder : public CSF::IManagedEventSink {
public:
    // The "%" instance pattern subscribes to every row, so changes to both ".1" and ".2" reach
    // HandleEvent.
    explicit ChangeRecorder(CSF::CServerDataEngine& engine) : CSF::IManagedEventSink("ChangeRecorder"), m_Engine(engine)
    {
        (void)m_Engine.RegisterVarSink("videoencode%", this, "%");
        (void)m_Engine.RegisterVarSink("vcuencode%", this, "%");
    }
    // Unregisters the same two patterns, so a recorder made for one round leaves no sink behind
    // for the next.
    ~ChangeRecorder() override
    {
        (void)m_Engine.UnregisterVarSink("videoencode%", this, "%");
        (void)m_Engine.UnregisterVarSink("vcuencode%", this, "%");
    }
    // Changes can arrive on a thread other than the test's, so they are queued under m_Lock and
    // read by Take.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        // The controller's own status and input parameters are not write-backs.
        if (name.find("Status") != std::string::npos || name.find("Output") == 11 || name.find("Input") == 11) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changes.push_back(name + inst.OidStr() + "=" + newVal);
    }
    // Swaps in an empty list, so each call returns only the changes since the previous call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return std::exchange(m_Changes, {});
    }

private:
    CSF::CServerDataEngine& m_Engine;
    std::mutex m_Lock;
    std::vector<std::string> m_Changes;
};

// Member order matters: the codec record exists before the engine override takes it, and the
// memory adapter before the window and HAL that hold it.
class AvcHevcEncoderTest : public ::testing::Test {
protected:
    // The features file is written before DiscoverBaseFeatures reads it, and the QoS script is
    // replaced by one that records its arguments.
    AvcHevcEncoderTest()
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", ".0", "2");
        TestSupport::LinkLogicImage(Root(), "tx");
        Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(false, true));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
        Root().MakeRecordingProgram("/etc/init.d/vcu_qos");
        // 1920x1080p60, 4:2:2 8-bit, 25 Mbit/s set by hand, H.264, encoding on.
        Store({{"videoencodeState", "1"},
               {"videoencodeCodec", "1"},
               {"videoencodeColorMode", "2"},
               {"videoencodeChromaFormat", "3"},
               {"videoencodeColorDepth", "1"},
               {"videoencodeBitrateMode", "4"},
               {"videoencodeProfileMode", "1"},
               {"videoencodeFormatMode", "2"},
               {"videoencodeManualResolution", "2"},
               {"videoencodeManualFrameRate", "8"},
               {"videoencodeBitrate", "25"}});
        // The active input gets chroma 3 and depth 1, the same values as the stored row, so
        // automatic format mode has a matching source.
        Input("42");
    }
    // Controller goes before service, and both before the schedule, engine override, window and
    // parameter server they use.
    ~AvcHevcEncoderTest() override
    {
        m_Controller.reset();
        m_Service.reset();
    }

    const TestSupport::TempRoot& Root() { return m_Dma.Root(); }

    // Defaults to the encoder row ".2"; expert settings pass ".1".
    void Store(const std::map<std::string, std::string>& values, const std::string& inst = ".2")
    {
        for (const auto& [name, value] : values) {
            (void)m_Csf.Engine().UpdateVar(name, inst, value);
        }
    }
    void Input(const std::string& format)
    {
        (void)m_Csf.Engine().UpdateVar("inputselectionActiveVideoFormat", ".0", format);
        (void)m_Csf.Engine().UpdateVar("inputselectionActiveVideoChromaFormat", ".0", "3");
        (void)m_Csf.Engine().UpdateVar("inputselectionActiveVideoColorDepth", ".0", "1");
    }

    // The controller with its one H.264/H.265 encoder, its first commit run.
    void Start()
    {
        // The controller takes row ".1" and shares the fixture's schedule and HAL, so Run below
        // performs its first commit.
        m_Controller = std::make_unique<EncoderController>(CSF::COid(".1"), m_Csf.Server(), m_Schedule, m_Ipmx);
        Run();
    }
    void Run()
    {
        // RunDue returns how many tasks ran; looping until none are due also runs tasks that
        // earlier tasks scheduled.
        while (m_Schedule.RunDue() > 0) {
        }
    }
    std::string Get(const std::string& name, const std::string& inst = ".2") { return m_Csf.Get(name, inst); }
    std::vector<uint32_t> Writes(uint32_t offset) const { return m_Mem.WritesTo(offset); }
    std::string QosCalls() { return Root().ReadFile("/tmp/vcu_qos.calls"); }

    // A service of its own, without the controller, set to the fixture's 1080p60 settings.
    AvcHevcEncoder& Service()
    {
        // Assigning a new service destroys any previous one. The setters mirror the stored
        // defaults, but nothing is committed until the caller calls CommitConfig.
        m_Service = std::make_unique<AvcHevcEncoder>(m_Csf.Server(), m_Schedule, CSF::COid(".2"));
        m_Service->SetState(true);
        m_Service->SetCodec(VIDEO_CODEC_H264);
        m_Service->SetColorMode(static_cast<VideoColorMode_e>(2));
        m_Service->SetChromaFormat(VIDEO_CHROMA_YCBCR422);
        m_Service->SetColorDepth(VIDEO_COLOR_DEPTH_8);
        m_Service->SetBitrateMode(static_cast<VideoBitrateMode_e>(4));
        m_Service->SetProfileMode(VIDEO_PROFILE_MODE_AUTO);
        m_Service->SetBitrate(25);
        m_Service->SetFormatMode(MODE_MANUAL);
        m_Service->SetManualFormat(DISPLAY_TYPE_1920x1080P_6000);
        return *m_Service;
    }

    // The engine pointer is set from the encoder's thread, so it is read under the record's mutex;
    // it is null until a chain makes one.
    TestSupport::ScriptedEncoderEngine* Engine()
    {
        std::lock_guard<std::mutex> lock(m_Codec->mutex);
        return m_Codec->engine;
    }
    // The channel holds its engine: the engine exists a moment before, its stream buffers come
    // after.
    bool ChainReady() { return Engine() != nullptr && !Engine()->StreamBuffers().empty(); }
    // Counts every engine the scripted override has made, so a rebuilt chain shows up as one more.
    int EnginesCreated()
    {
        std::lock_guard<std::mutex> lock(m_Codec->mutex);
        return m_Codec->created;
    }

    // The codec finishes one picture of the given bytes, captured at the time stamp.
    void Encoded(const std::string& bytes, uint64_t stamp27m)
    {
        // The stream buffer holds a copy of the bytes and two metadata sections: one covering all
        // of them, and an empty one at their end.
        AL_TBuffer* stream = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), bytes.size(), nullptr);
        std::memcpy(AL_Buffer_GetData(stream), bytes.data(), bytes.size());
        AL_TStreamMetaData* meta = AL_StreamMetaData_Create(4);
        AL_StreamMetaData_AddSection(meta, 0, static_cast<uint32_t>(bytes.size()), 0x8);
        AL_StreamMetaData_AddSection(meta, static_cast<uint32_t>(bytes.size()), 0, 0x4);
        AL_Buffer_AddMetaData(stream, reinterpret_cast<AL_TMetaData*>(meta));
        // The source picture carries the capture stamp in its PTS metadata, which is where the
        // service reads the time of each unit.
        AL_TBuffer* source = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 64, nullptr);
        AL_Buffer_AddMetaData(source, reinterpret_cast<AL_TMetaData*>(AL_PtsMetaData_Create(1, 2, 3, stamp27m)));
        // Play needs the stream buffers that arrive just after the engine, so this waits for both.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return ChainReady(); }));
        Engine()->Play(stream, source);
        // The test drops its own references once Play returns.
        AL_Buffer_Unref(source);
        AL_Buffer_Unref(stream);
    }

    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    TestSupport::CodecDmaRoot m_Dma;
    std::shared_ptr<TestSupport::ScriptedEncoderEngine::Record_t> m_Codec =
        std::make_shared<TestSupport::ScriptedEncoderEngine::Record_t>();
    // Installing with the shared record makes every engine the code creates report its settings,
    // count and GOP restarts into m_Codec.
    std::unique_ptr<AlEncoderEngineOverride> m_Engine = TestSupport::ScriptedEncoderEngine::Install(m_Codec);
    XP::CSchedule m_Schedule{"test"};
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpmxFpgaHal m_Ipmx{m_Mem};
    std::unique_ptr<EncoderController> m_Controller;
    std::unique_ptr<AvcHevcEncoder> m_Service;
};

// Every case must produce exactly its write-backs on the first commit and none on a later one, so
// corrections settle in one pass.
TEST_F(AvcHevcEncoderTest, UnusableSettingsAreCorrectedAndWrittenBack)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> row2;
        std::map<std::string, std::string> expert;
        std::vector<std::string> writeBacks;
    };
    const Case cases[] = {
        {"60 Mbit/s stays", {{"videoencodeBitrate", "60"}}, {}, {}},
        {"61 Mbit/s becomes 25", {{"videoencodeBitrate", "61"}}, {}, {"videoencodeBitrate.2=25"}},
        {"expert 100 Mbit/s stays", {{"videoencodeBitrate", "100"}}, {{"vcuencodeExpertModeState", "1"}}, {}},
        {"expert 0 Mbit/s becomes 25",
         {{"videoencodeBitrate", "0"}},
         {{"vcuencodeExpertModeState", "1"}},
         {"videoencodeBitrate.2=25"}},
        {"expert -5 Mbit/s becomes 25",
         {{"videoencodeBitrate", "-5"}},
         {{"vcuencodeExpertModeState", "1"}},
         {"videoencodeBitrate.2=25"}},
        {"colour mode 1 writes three",
         {{"videoencodeColorMode", "1"}, {"videoencodeChromaFormat", "4"}, {"videoencodeColorDepth", "3"}},
         {},
         {"videoencodeColorMode.2=2", "videoencodeChromaFormat.2=3", "videoencodeColorDepth.2=1"}},
        {"chroma RGB", {{"videoencodeChromaFormat", "1"}}, {}, {"videoencodeChromaFormat.2=3"}},
        {"chroma 4:4:4", {{"videoencodeChromaFormat", "4"}}, {}, {"videoencodeChromaFormat.2=3"}},
        {"12 bits", {{"videoencodeColorDepth", "3"}}, {}, {"videoencodeColorDepth.2=1"}},
        {"bit-rate mode 6", {{"videoencodeBitrateMode", "6"}}, {}, {"videoencodeBitrateMode.2=5"}},
        {"profile mode 0", {{"videoencodeProfileMode", "0"}}, {}, {"videoencodeProfileMode.2=1"}},
        {"codec 3", {{"videoencodeCodec", "3"}}, {}, {"videoencodeCodec.2=2"}},
        {"constant rate wants normal latency",
         {},
         {{"vcuencodeEncodeMode", "2"}, {"vcuencodeLatencyMode", "3"}},
         {"vcuencodeLatencyMode.1=1"}},
        {"low latency wants latency 3",
         {},
         {{"vcuencodeEncodeMode", "1"}, {"vcuencodeLatencyMode", "5"}},
         {"vcuencodeLatencyMode.1=3"}},
        {"expert keeps the latency",
         {},
         {{"vcuencodeExpertModeState", "1"}, {"vcuencodeEncodeMode", "2"}, {"vcuencodeLatencyMode", "3"}},
         {}},
    };
    // Each round sets vcuencodeLogFreq to a value it has not had before, so the Set really changes
    // it and triggers a commit.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the defaults that the previous round's case or corrections changed; this runs
        // before the recorder exists, so it is not recorded.
        Store({{"videoencodeCodec", "1"},
               {"videoencodeColorMode", "2"},
               {"videoencodeChromaFormat", "3"},
               {"videoencodeColorDepth", "1"},
               {"videoencodeBitrateMode", "4"},
               {"videoencodeProfileMode", "1"},
               {"videoencodeBitrate", "25"}});
        Store({{"vcuencodeExpertModeState", "0"}, {"vcuencodeEncodeMode", "1"}, {"vcuencodeLatencyMode", "3"}}, ".1");
        Store(c.row2);
        Store(c.expert, ".1");
        // Made after the stores, so it sees only what Start writes back.
        ChangeRecorder recorder(m_Csf.Engine());
        Start();
        EXPECT_EQ(recorder.Take(), c.writeBacks);
        // Corrected once: the next commit finds nothing to correct.
        const std::string logFreq = std::to_string(++round);
        ASSERT_TRUE(m_Csf.Set("vcuencodeLogFreq", ".1", logFreq).IsSuccess());
        Run();
        const std::string echo = "vcuencodeLogFreq.1=" + logFreq;
        std::vector<std::string> after;
        // The echo of the LogFreq change is the last event, so waiting for it collects anything
        // the second commit wrote before it.
        EXPECT_TRUE(TestSupport::WaitFor([&] {
            for (const std::string& change : recorder.Take()) {
                after.push_back(change);
            }
            return !after.empty() && after.back() == echo;
        }));
        // Only the echo may appear; any other entry means the second commit corrected something
        // again.
        EXPECT_EQ(after, std::vector<std::string>{echo});
        // Dropping the controller lets the next round's Start build a fresh one from the newly
        // stored rows.
        m_Controller.reset();
    }
}

// A value above 60 is accepted and then corrected by the commit to 25, while 0 and -1 are refused
// by Set itself, so the stored 25 stays.
TEST_F(AvcHevcEncoderTest, ClientBitrateAbove60IsAnsweredWith25AndZeroIsRefused)
{
    Start();
    ASSERT_TRUE(m_Csf.Set("videoencodeBitrate", ".2", "61").IsSuccess());
    Run();
    EXPECT_EQ(Get("videoencodeBitrate"), "25");
    EXPECT_FALSE(m_Csf.Set("videoencodeBitrate", ".2", "0").IsSuccess());
    EXPECT_FALSE(m_Csf.Set("videoencodeBitrate", ".2", "-1").IsSuccess());
    EXPECT_EQ(Get("videoencodeBitrate"), "25");
}

// Payload type depends on both codec and encode mode: encode mode 1 gives 98 or 99, and modes 0
// and 2 give 96 or 97.
TEST_F(AvcHevcEncoderTest, PayloadTypeFollowsCodecAndEncodeMode)
{
    struct Case {
        const char* codec;
        const char* encodeMode;
        uint32_t payloadType;
    };
    const Case cases[] = {{"1", "1", 98}, {"1", "0", 96}, {"1", "2", 96},
                          {"2", "1", 99}, {"2", "0", 97}, {"2", "2", 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("codec ") + c.codec + " encode mode " + c.encodeMode);
        Store({{"videoencodeCodec", c.codec}});
        Store({{"vcuencodeEncodeMode", c.encodeMode}}, ".1");
        // Clearing the log first means exactly one payload write from this Start is expected.
        m_Mem.ClearLog();
        Start();
        EXPECT_EQ(Writes(REG_PAYLOAD_TYPE), std::vector<uint32_t>{c.payloadType});
        m_Controller.reset();
    }
}

// With latency 5 the commit writes the derived delay and the first report repeats it; with latency
// 3 the commit writes 0 and the first report writes 180.
TEST_F(AvcHevcEncoderTest, LatencyMode5DerivesTheEncoderDelayOtherwiseTheFirstReportWrites180)
{
    struct Case {
        const char* codec;
        const char* latency;
        uint32_t commitDelay;
        uint32_t reportDelay;
    };
    const Case cases[] = {{"1", "5", 1604, 1604}, {"2", "5", 1064, 1064}, {"1", "3", 0, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("codec ") + c.codec + " latency " + c.latency);
        Store({{"videoencodeCodec", c.codec}});
        Store({{"vcuencodeExpertModeState", "1"},
               {"vcuencodeLatencyMode", c.latency},
               {"vcuencodeInputDelayMode", "2"},
               {"vcuencodeInputDelayRatio", "35"}},
              ".1");
        m_Mem.ClearLog();
        // Service sets H.264; this overrides it with the case's codec, turning "1" or "2" into the
        // enum.
        Service().SetCodec(static_cast<VideoCodec_e>(std::stoi(c.codec)));
        m_Service->CommitConfig();
        EXPECT_EQ(Writes(REG_OUT_DELAY), std::vector<uint32_t>{c.commitDelay});
        // Cleared so only the reports' writes are counted, not the commit's.
        m_Mem.ClearLog();
        // The encoder's first delay report writes the derived delay once more, later ones nothing.
        const std::string delimiter("\x00\x00\x00\x01\x09\xF0", 6);
        // Two pictures give two delay reports, and only the first may write.
        Encoded(delimiter, 1000);
        Encoded(delimiter, 2000);
        EXPECT_EQ(Writes(REG_OUT_DELAY), std::vector<uint32_t>{c.reportDelay});
        m_Service.reset();
    }
}

// 3000 Mbit/s is 3,000,000,000 bit/s, above INT32_MAX (2,147,483,647), so it only comes out right
// if formed in 64 bits; it still fits in uint32_t, so maxBitrate equals it too.
TEST_F(AvcHevcEncoderTest, TargetBitRateIsFormedIn64BitsAndExpertModeKeepsTheManualRate)
{
    struct Case {
        const char* expert;
        uint32_t bitrateMode;
        int32_t mbps;
        uint64_t target;
    };
    const Case cases[] = {
        {"1", 4, 3000, 3000000000ULL}, // above the 32-bit product's 2147 Mbit/s
        {"1", 5, 40, 40000000},        // automatic mode keeps the set rate in expert mode
        {"0", 4, 40, 40000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mbps) + " Mbit/s, expert " + c.expert);
        Store({{"vcuencodeExpertModeState", c.expert}}, ".1");
        AvcHevcEncoder& service = Service();
        service.SetBitrateMode(static_cast<VideoBitrateMode_e>(c.bitrateMode));
        service.SetBitrate(c.mbps);
        service.CommitConfig();
        EXPECT_EQ(service.GetEncoderConfig().targetBitrate, c.target);
        EXPECT_EQ(service.GetEncoderConfig().maxBitrate, static_cast<uint32_t>(c.target));
        m_Service.reset();
    }
}

// Format mode 1 makes the output follow each input format, so each Start calls the QoS script
// once; the calls file shows the mode passed each time, with a "--" line after each.
TEST_F(AvcHevcEncoderTest, QosModeFollowsTheOutputSize)
{
    Store({{"videoencodeFormatMode", "1"}});
    for (const char* format : {"42", "60", "68", "50"}) {
        Input(format);
        Start();
        m_Controller.reset();
    }
    EXPECT_EQ(QosCalls(), "1\n--\n2\n--\n2\n--\n1\n--\n");
}

// No commit has run, so the formats come from the stored settings and the profile name is empty.
TEST_F(AvcHevcEncoderTest, StatusComesFromTheBitRateRegisterAndTheStoredSettings)
{
    AvcHevcEncoder& service = Service();
    service.SetInputTimingStd(VIDEO_TIMING_STD_CTA861);
    // The register count is multiplied by 64: 1562 gives 99968 and status 2, and 1563 gives 100032
    // and status 1, so the threshold lies between them.
    for (const auto& [count, expected] : std::vector<std::pair<uint32_t, int32_t>>{{1562, 2}, {1563, 1}}) {
        m_Mem.Poke(REG_OUTPUT_COUNT, count);
        VideoEncoder::Status_t status;
        service.GetStatus(status);
        EXPECT_EQ(status.status, expected) << count;
        EXPECT_EQ(status.outputBitrate, count * 64);
        EXPECT_EQ(status.inputBitrate, 0u);
        EXPECT_EQ(status.outputFormat, DISPLAY_TYPE_1920x1080P_6000);
        EXPECT_EQ(status.outputChromaFormat, VIDEO_CHROMA_YCBCR422);
        EXPECT_EQ(status.outputColorDepth, VIDEO_COLOR_DEPTH_8);
        // 148.5 MHz is the CTA-861 pixel clock for 1920x1080p60.
        EXPECT_EQ(status.measuredClock, 148500000u);
        EXPECT_TRUE(status.profile.empty());
    }
}

// Turning the state off clears bit 1 of the output enable (0x3 becomes 0x1), builds no chain and
// leaves the change pending, so the next commit runs again.
TEST_F(AvcHevcEncoderTest, StateOffClearsTheOutputEnableAndKeepsTheCommitPending)
{
    TestSupport::LogCapture log("sw.vcuAvcHevcEncoder");
    m_Mem.Poke(REG_OUTPUT_ENABLE, 0x3);
    AvcHevcEncoder& service = Service();
    service.SetState(false);
    service.CommitConfig();
    EXPECT_EQ(m_Mem.Peek(REG_OUTPUT_ENABLE), 0x1u);
    EXPECT_EQ(log.Count("encoder not enabled"), 1u);
    EXPECT_FALSE(service.HasChain());
    EXPECT_TRUE(service.IsChanged());
    service.CommitConfig();
    EXPECT_EQ(log.Count("encoder not enabled"), 2u) << "both flags stayed set";

    // Turning it on again sets the bit back and clears the pending change; the third tear-down log
    // comes from this commit, and the final commit adds none.
    service.SetState(true);
    service.CommitConfig();
    EXPECT_EQ(m_Mem.Peek(REG_OUTPUT_ENABLE), 0x3u);
    EXPECT_TRUE(service.HasChain());
    EXPECT_FALSE(service.IsChanged());
    service.CommitConfig();
    EXPECT_EQ(log.Count("Tear Down VCU encoder"), 3u) << "a commit with nothing changed does nothing";
}

// With no format in either mode the commit writes the output enable, then stops before the payload
// type and the chain, and stays pending.
TEST_F(AvcHevcEncoderTest, FormatWithoutSizeStopsAfterTheOutputEnable)
{
    TestSupport::LogCapture log("sw.vcuAvcHevcEncoder");
    AvcHevcEncoder& service = Service();
    service.SetManualFormat(DISPLAY_TYPE_NONE);
    service.SetInputFormat(DISPLAY_TYPE_NONE);
    service.SetFormatMode(MODE_AUTO);
    m_Mem.ClearLog();
    service.CommitConfig();
    EXPECT_TRUE(log.Contains("Ignore unsupported config format"));
    EXPECT_FALSE(m_Mem.WritesTo(REG_OUTPUT_ENABLE).empty());
    EXPECT_TRUE(m_Mem.WritesTo(REG_PAYLOAD_TYPE).empty());
    EXPECT_FALSE(service.HasChain());
    EXPECT_TRUE(service.IsChanged());
}

// Empty metadata only queues the status pass and makes no engine; new metadata rebuilds the chain
// once, and sending the same metadata again changes nothing.
TEST_F(AvcHevcEncoderTest, ChangedHdr10MetadataRebuildsTheChainAndEqualMetadataDoesNothing)
{
    Start();
    // The first engine is made on the encoder's thread: counted once it is in place.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ChainReady(); }, std::chrono::seconds(30)));
    TestSupport::LogCapture log("sw.vcuAvcHevcEncoder");
    // Taken after the first chain is ready, so later counts measure only rebuilds.
    const int engines = EnginesCreated();
    const EncoderController::Hdr10MetaSubscriber_t receiver = m_Controller->GetHdr10MetaSubscriber();
    receiver(Hdr10Meta_t{});
    EXPECT_EQ(m_Schedule.PendingCount(), 1u) << "only the status pass";
    Run();
    EXPECT_EQ(EnginesCreated(), engines);
    EXPECT_TRUE(log.Contains("Get HDR meta 0 0"));

    Hdr10Meta_t meta;
    meta.masteringPresent = 1;
    meta.maxLuminance = 10000000;
    meta.lightLevelPresent = 1;
    meta.maxCll = 1000;
    receiver(meta);
    Run();
    EXPECT_TRUE(log.Contains("Update HDR meta"));
    // The rebuild happens on the encoder's thread, so the new engine is awaited rather than
    // checked straight after Run.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return EnginesCreated() == engines + 1; }, std::chrono::seconds(30)));
    receiver(meta);
    Run();
    EXPECT_EQ(log.Count("Update HDR meta"), 1u);
    EXPECT_EQ(EnginesCreated(), engines + 1);
}

// The first RestartGop comes before any chain exists and must not reach the engine, so after the
// commit only the second restart is counted.
TEST_F(AvcHevcEncoderTest, GopRestartReachesTheEncoderOnlyWhileAChainExists)
{
    AvcHevcEncoder& service = Service();
    service.RestartGop();
    service.CommitConfig();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ChainReady(); }));
    service.RestartGop();
    EXPECT_EQ(Engine()->GopRestarts(), 1);
}

TEST_F(AvcHevcEncoderTest, ControllerPassesGopRestartToTheService)
{
    Start();
    // Only the H.264/H.265 path: its encoder row and the service's list, nothing of row ".1".
    std::vector<std::string> groups;
    // Only the two encoder groups are kept and then sorted, so the comparison does not depend on
    // the order DescribeGroups returns them.
    const CSF::CParam described = m_Csf.Engine().DescribeGroups();
    for (size_t i = 0; i < described.Length(); ++i) {
        const std::string name = described[i]["name"].ToString("");
        if (name == "VideoEncode" || name == "VcuEncode") {
            groups.push_back(name + described[i]["inst"].ToString(""));
        }
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"VcuEncode.1", "VideoEncode.2"}));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ChainReady(); }));
    m_Controller->RestartVcuStreamGop();
    EXPECT_EQ(Engine()->GopRestarts(), 1);
}

// Expert writes only take effect on the schedule: the file opens at Run, receives every unit in
// order, and closes at the next commit.
TEST_F(AvcHevcEncoderTest, ExpertWriteCommitsOnTheScheduleAndTheFileGetsEveryUnit)
{
    Start();
    TestSupport::LogCapture log("sw.vcuAvcHevcEncoder");
    ASSERT_TRUE(m_Csf.Set("vcuencodeOutputFilePath", ".1", "/tmp/tx.h264").IsSuccess());
    ASSERT_TRUE(m_Csf.Set("vcuencodeOutputFileState", ".1", "1").IsSuccess());
    EXPECT_FALSE(log.Contains("Open file output")) << "nothing before the schedule runs";
    Run();
    EXPECT_TRUE(log.Contains("Open file output: /tmp/tx.h264"));
    const std::string units[] = {std::string("\x00\x00\x00\x01\x67\x42", 6), std::string("\x00\x00\x01\x65", 4),
                                 std::string("\x00\x00\x01\x41\x9A", 5)};
    // Each stamp adds 450000 ticks of the 27 MHz clock, one sixtieth of a second: 27450000,
    // 27900000, 28350000.
    uint64_t stamp = 27000000;
    for (const std::string& unit : units) {
        Encoded(unit, stamp += 450000);
    }
    // Closing the file is part of the next commit's tear-down.
    ASSERT_TRUE(m_Csf.Set("vcuencodeOutputFileState", ".1", "0").IsSuccess());
    Run();
    // The file must be exactly the three units joined, with nothing added between them.
    EXPECT_EQ(Root().ReadFile("/tmp/tx.h264"), units[0] + units[1] + units[2]);
    EXPECT_TRUE(log.Contains("Close file output"));
}

// All 182 units have the same size, so only the first is a new largest (one MAX line). At 91,
// every 91st unit adds a line (182 / 91 = 2, three lines in all); at 90 no such lines appear.
TEST_F(AvcHevcEncoderTest, FileLogShowsNewLargestUnitsAndEveryNthAbove90)
{
    const std::pair<const char*, size_t> cases[] = {{"90", 1}, {"91", 3}};
    for (const auto& [logFreq, lines] : cases) {
        SCOPED_TRACE(logFreq);
        Store({{"vcuencodeOutputFileState", "1"},
               {"vcuencodeOutputFilePath", "/tmp/log.es"},
               {"vcuencodeLogFreq", logFreq}},
              ".1");
        TestSupport::LogCapture log("sw.vcuAvcHevcEncoder");
        Service().CommitConfig();
        for (int i = 0; i < 182; ++i) {
            Encoded(std::string("\x00\x00\x01\x65\x88", 5), 1000 + i);
        }
        EXPECT_EQ(log.Count("Write AU Complete"), lines);
        EXPECT_EQ(log.Count("Write AU Complete. Size: 5(MAX)"), 1u);
        m_Service.reset();
    }
}

TEST_F(AvcHevcEncoderTest, FileThatDoesNotOpenDropsTheWrites)
{
    // The directory does not exist, so opening the file fails; the unit is dropped, the run
    // continues, and no file is created.
    Store({{"vcuencodeOutputFileState", "1"}, {"vcuencodeOutputFilePath", "/no/such/dir/tx.h264"}}, ".1");
    Start();
    Encoded(std::string("\x00\x00\x01\x65", 4), 1000);
    EXPECT_FALSE(Root().Exists("/no/such/dir/tx.h264"));
    m_Controller.reset();
}

} // namespace

} // namespace AvcHevcEncoderTestFile

namespace AvcHevcEncoderTestFile {

namespace {

// A profile set by hand with level 0 leaves the level to the encoder's rules: the lowest that
// holds the picture, its rate and the bit rate, rather than the codec library's default.
TEST_F(AvcHevcEncoderTest, AManualProfileWithLevelZeroGetsTheLevelItsPictureNeeds)
{
    // Profile mode 2 takes the profile from row ".1", and level 0 there leaves the choice to the
    // service.
    Store({{"videoencodeProfileMode", "2"}});
    Store({{"vcuencodeAvcProfile", "13"}, {"vcuencodeAvcLevel", "0"}}, ".1");
    Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ChainReady(); }, std::chrono::seconds(30)));
    // The settings are written from the encoder's thread, so they are read under the record's
    // mutex.
    std::lock_guard<std::mutex> lock(m_Codec->mutex);
    // 1920x1080 at 60 Hz, High 4:2:2, 25 Mbit/s: level 4.2.
    EXPECT_EQ(m_Codec->settings.tChParam.uLevel, 42u);
}

// The sender's transport file names the stream's profile and level from these: what the last
// commit derived, and nothing once a commit stopped before the chain.
TEST_F(AvcHevcEncoderTest, StatusNamesTheProfileLevelAndTierTheLastCommitDerived)
{
    // Each case builds a fresh service, commits it and reads the names; then a state-off commit
    // must clear all three names.
    struct Case {
        VideoCodec_e codec;
        int32_t mbps;
        const char* profile;
        const char* level;
        const char* tier;
    };
    // 1920x1080 at 60 Hz, 4:2:2 8-bit. H.265 level 4 is too slow for 60 pictures a second; 4.1
    // holds 25 Mbit/s in its main tier (20000 x 1833 bit/s), 60 Mbit/s only in its high tier.
    const Case cases[] = {{VIDEO_CODEC_H264, 25, "PROFILE_M4_HIGH422", "LEVEL_4_2", ""},
                          {VIDEO_CODEC_H265, 25, "PROFILE_MH_MAIN422", "LEVEL_4_1", "TIER_MAIN"},
                          {VIDEO_CODEC_H265, 60, "PROFILE_MH_MAIN422", "LEVEL_4_1", "TIER_HIGH"}};
    for (const Case& c : cases) {
        AvcHevcEncoder& service = Service();
        service.SetCodec(c.codec);
        service.SetBitrate(c.mbps);
        service.CommitConfig();
        VideoEncoder::Status_t status;
        service.GetStatus(status);
        EXPECT_EQ(status.profile, c.profile);
        EXPECT_EQ(status.level, c.level);
        EXPECT_EQ(status.sublevel, c.tier);

        // This commit stops before building a chain, so the status must no longer report the last
        // derived values.
        service.SetState(false);
        service.CommitConfig();
        VideoEncoder::Status_t stopped;
        service.GetStatus(stopped);
        EXPECT_EQ(stopped.profile, "");
        EXPECT_EQ(stopped.level, "");
        EXPECT_EQ(stopped.sublevel, "");
        m_Service.reset();
    }
}

} // namespace

} // namespace AvcHevcEncoderTestFile
