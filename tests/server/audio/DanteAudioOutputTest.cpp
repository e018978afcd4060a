#include "audio/DanteAudioOutput.h"

// The Dante audio output on the baseband bench: latency handed over at the commit and read back
// before it, the source that changes only the status, the 8192-byte read ring, the active status
// by source, and the window's ramp reaching the stand-in Dante process's Tx channels.
#include "hal/DanteAudioHal.h"
#include "simdante/DanteProcess.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace DanteAudioOutputTestFile {

namespace {

constexpr uint64_t BASE = DanteAudioHal::DANTE_DDR_BASE;
constexpr uint32_t SIZE = DanteAudioHal::DANTE_DDR_SIZE;

std::string SegmentName(const std::string& tag)
{
    return "swdo" + std::to_string(getpid()) + tag;
}

class OutputRig {
public:
    explicit OutputRig(const std::string& tag)
        : m_Bench(UNIT_MODE_RECEIVER, Features()),
          m_Mem(m_Bench.Root().MakeSparseFile("/dev/mem", BASE + SIZE)),
          m_Dante(m_Bench.Window())
    {
        m_Output = std::make_unique<DanteAudioOutput>(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule(), m_Dante,
                                                      SegmentName(tag));
        m_Bench.Advance(10);
    }
    ~OutputRig() { m_Output.reset(); }

    static TestSupport::BasebandFeatures_t Features()
    {
        TestSupport::BasebandFeatures_t features;
        features.dante = true;
        return features;
    }

    // Fills the read ring with 1, 2, 3, ... word by word. The window after the ring repeats its
    // start: a sender catching up on late periods asks for more samples at once, a read then
    // runs past the ring's end, and the next one starts at the excess, so the ramp goes on.
    void FillRamp() const
    {
        constexpr size_t RING_WORDS = DanteAudioOutput::READ_RING_BYTES / 4;
        std::vector<int32_t> words(2 * RING_WORDS);
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<int32_t>(i % RING_WORDS + 1);
        }
        const int fd = ::open(m_Mem.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, words.data(), words.size() * 4, static_cast<off_t>(BASE)),
                  static_cast<ssize_t>(words.size() * 4));
        ::close(fd);
    }

    TestSupport::BasebandBench m_Bench;
    std::string m_Mem;
    DanteAudioHal m_Dante;
    std::unique_ptr<DanteAudioOutput> m_Output;
};

} // namespace

TEST(DanteAudioOutputTest, ALatencyOf10MsPutsTheSender480SamplesAheadAndReadsBackBeforeTheCommit)
{
    SimDante::DanteProcess::Layout_t layout;
    layout.name = SegmentName("latency");
    layout.timing = SimDante::DanteProcess::TIMING_NONE;
    SimDante::DanteProcess sim(layout);
    ASSERT_EQ(0, sim.GetError());
    OutputRig rig("latency");
    rig.FillRamp();
    EXPECT_EQ("5", rig.m_Bench.Get("danteaudiooutputTxLatency", ".1"));

    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputTxLatency", ".1", "10").Ok());
    EXPECT_EQ("10", rig.m_Bench.Get("danteaudiooutputTxLatency", ".1"));
    EXPECT_EQ(
        "10",
        rig.m_Output->GetVolatileVal("danteaudiooutputTxLatency", CSF::COid(".1"), rig.m_Bench.Engine()).ToString());
    EXPECT_TRUE(rig.m_Output->GetVolatileVal("danteaudiooutputEnable", CSF::COid(".1"), rig.m_Bench.Engine()).IsNull());
    rig.m_Bench.Advance(10);

    // Driven by hand on the stopped sender: its next reset takes the latency.
    DanteAudioSender& sender = rig.m_Output->Sender();
    ASSERT_EQ(0, sender.Connect());
    sender.Reset();
    sender.Transfer(1);
    sender.Disconnect();
    EXPECT_EQ(0, sim.TxSample(0, 479));
    EXPECT_EQ(1, sim.TxSample(0, 480));
    EXPECT_EQ(2, sim.TxSample(1, 480));
    EXPECT_EQ(31, sim.TxSample(0, 495));
}

TEST(DanteAudioOutputTest, TheSourceAloneChangesTheStatusButRestartsNothing)
{
    TestSupport::LogCapture log("sw.DanteAudioOutput.1");
    OutputRig rig("source");
    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputEnable", ".1", "1").Ok());
    rig.m_Bench.Advance(10);
    EXPECT_TRUE(rig.m_Output->IsSending());
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio send"));

    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputAudioSource", ".1", "3").Ok());
    rig.m_Bench.Advance(10);
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio send"));
    EXPECT_TRUE(rig.m_Output->IsSending());
    EXPECT_EQ(2u, rig.m_Output->GetAudioInputStatus(3));
    rig.m_Bench.Publish("analogaudioInputStatus", ".1", "1");
    EXPECT_EQ(1u, rig.m_Output->GetAudioInputStatus(3));

    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputEnable", ".1", "2").Ok());
    rig.m_Bench.Advance(10);
    EXPECT_FALSE(rig.m_Output->IsSending());
    rig.m_Bench.Advance(DanteAudioOutput::STATUS_PERIOD_MS);
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudiooutputActiveStatus", ".1")) << "a stopped sender is not active";
    EXPECT_EQ("3", rig.m_Bench.Get("danteaudiooutputSampleRate", ".1"));
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudiooutputChannels", ".1"));
}

TEST(DanteAudioOutputTest, TheInputStatusFollowsTheSelectedSourcesParameter)
{
    struct Case {
        uint32_t source;
        const char* name;
        const char* inst;
        const char* value;
        uint32_t status;
    };
    const Case cases[] = {
        {1, "hdmiinputAudioSourceType", ".1", "1", 2},    {1, "hdmiinputAudioSourceType", ".1", "3", 1},
        {2, "danteaudioinputActiveStatus", ".1", "1", 1}, {2, "danteaudioinputActiveStatus", ".1", "2", 2},
        {3, "analogaudioInputStatus", ".1", "2", 2},      {3, "analogaudioInputStatus", ".1", "1", 1},
        {5, "analogaudioInputStatus", ".1", "2", 1},      {0, "analogaudioInputStatus", ".1", "2", 1},
    };
    OutputRig rig("inputs");
    for (const Case& c : cases) {
        rig.m_Bench.Publish(c.name, c.inst, c.value);
        EXPECT_EQ(c.status, rig.m_Output->GetAudioInputStatus(c.source)) << c.source << " " << c.name << "=" << c.value;
    }
    // The IP stream: the audio IP group picks which connection status counts.
    rig.m_Bench.Publish("ipmxinputConnectionStatus", ".1.1.2.1", "1");
    rig.m_Bench.Publish("ipmxinputConnectionStatus", ".2.1.2.1", "2");
    rig.m_Bench.Publish("inputselectionAudioIpGroup", ".0", "1");
    EXPECT_EQ(1u, rig.m_Output->GetAudioInputStatus(4));
    rig.m_Bench.Publish("inputselectionAudioIpGroup", ".0", "2");
    EXPECT_EQ(2u, rig.m_Output->GetAudioInputStatus(4));
}

TEST(DanteAudioOutputTest, ReadsGoRoundAn8192ByteRingAndCarryPastItsEnd)
{
    OutputRig rig("ring");
    rig.FillRamp();
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 33; ++i) {
        offsets.push_back(rig.m_Output->ReadOffset());
        DanteAudio::Blocks_t blocks;
        rig.m_Output->GetAudioData(32, blocks);
        ASSERT_EQ(1u, blocks.size());
        ASSERT_EQ(64u, blocks[0].Size());
        ASSERT_EQ(static_cast<int>(offsets.back() / 4 + 1), blocks[0][0]);
    }
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(i * 256, offsets[i]);
    }
    EXPECT_EQ(0u, offsets[32]);

    // 24 frames of two channels (192 bytes) do not divide the ring: one read runs past its end
    // and the next starts at the excess.
    uint32_t offset = rig.m_Output->ReadOffset();
    while (offset + 192 < 8192) {
        DanteAudio::Blocks_t blocks;
        rig.m_Output->GetAudioData(24, blocks);
        offset = rig.m_Output->ReadOffset();
    }
    DanteAudio::Blocks_t blocks;
    rig.m_Output->GetAudioData(24, blocks);
    EXPECT_EQ((offset + 192) - 8192, rig.m_Output->ReadOffset());
    DanteAudio::Blocks_t none;
    rig.m_Output->GetAudioData(0, none);
    EXPECT_TRUE(none.empty());
}

TEST(DanteAudioOutputTest, ARefusedReadLeavesTheSliceAndTheOffsetStillAdvances)
{
    // No "/dev/mem" under the root: the driver maps nothing and refuses every read.
    TestSupport::BasebandBench bench(UNIT_MODE_RECEIVER, OutputRig::Features());
    DanteAudioHal unmapped(bench.Window());
    DanteAudioOutput output(bench.Server(), CSF::COid(".1"), bench.Schedule(), unmapped, SegmentName("refused"));
    bench.Advance(10);
    DanteAudio::Blocks_t blocks;
    output.GetAudioData(32, blocks);
    ASSERT_EQ(1u, blocks.size());
    ASSERT_EQ(64u, blocks[0].Size());
    for (size_t i = 0; i < blocks[0].Size(); ++i) {
        ASSERT_EQ(0, blocks[0][i]) << "at " << i;
    }
    EXPECT_EQ(256u, output.ReadOffset());
}

TEST(DanteAudioOutputTest, TheWindowsRampReachesTheDanteProcessTxChannels)
{
    SimDante::DanteProcess::Layout_t layout;
    layout.name = SegmentName("e2e");
    SimDante::DanteProcess sim(layout);
    ASSERT_EQ(0, sim.GetError());
    OutputRig rig("e2e");
    rig.FillRamp();
    // 2400 samples ahead: slack for a loaded machine.
    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputTxLatency", ".1", "50").Ok());
    ASSERT_TRUE(rig.m_Bench.Set("danteaudiooutputEnable", ".1", "1").Ok());
    rig.m_Bench.Advance(10);
    sim.StartPeriods(std::chrono::microseconds(333));
    auto firstSound = [](const std::vector<int32_t>& record) {
        size_t first = 0;
        while (first < record.size() && record[first] == 0) {
            ++first;
        }
        return first;
    };
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            const std::vector<int32_t> record = sim.TxRecord(0);
            return record.size() >= firstSound(record) + 2000;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10)));
    sim.StopPeriods();
    rig.m_Output.reset();
    const std::vector<int32_t> left = sim.TxRecord(0);
    const std::vector<int32_t> right = sim.TxRecord(1);
    const size_t first = firstSound(left);
    ASSERT_EQ(1, left[first]);
    // Frame n of the ring is words 2n and 2n+1: 2n+1 on the left, 2n+2 on the right.
    for (size_t i = 0; i < 2000; ++i) {
        const auto frame = static_cast<int32_t>(i % 1024);
        ASSERT_EQ(2 * frame + 1, left[first + i]) << "at " << i;
        ASSERT_EQ(2 * frame + 2, right[first + i]) << "at " << i;
    }
}

// Each commit that restarts the sender (enable, latency) starts it again at the start of the
// read window, wherever the reads before had left the offset.
TEST(DanteAudioOutputTest, ACommitRestartsTheSenderAtTheStartOfTheReadWindow)
{
    OutputRig rig("commit");
    rig.FillRamp();
    const std::pair<const char*, const char*> commits[] = {{"danteaudiooutputEnable", "1"},
                                                           {"danteaudiooutputTxLatency", "10"}};
    for (const auto& [name, value] : commits) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 3; ++i) {
            DanteAudio::Blocks_t blocks;
            rig.m_Output->GetAudioData(32, blocks);
        }
        ASSERT_NE(0u, rig.m_Output->ReadOffset());
        ASSERT_TRUE(rig.m_Bench.Set(name, ".1", value).Ok());
        rig.m_Bench.Advance(10);
        EXPECT_TRUE(rig.m_Output->IsSending());
        EXPECT_EQ(0u, rig.m_Output->ReadOffset());
        DanteAudio::Blocks_t blocks;
        rig.m_Output->GetAudioData(32, blocks);
        ASSERT_EQ(1u, blocks.size());
        EXPECT_EQ(1, blocks[0][0]);
    }
}

} // namespace DanteAudioOutputTestFile
