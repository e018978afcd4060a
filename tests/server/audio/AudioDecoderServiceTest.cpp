#include "audio/AudioDecoderService.h"

#include "common/UnitTypes.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "support/VirtualTimeTicker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The compressed-audio decoder service on the baseband bench: when it builds a chain and with
// which codec, the status while decoding and after the input moves away, the commits a
// followed change makes while dirty and while not, codec types 0 and 1, and the mute of the
// second audio output after rate changes.

namespace AudioDecoderServiceTestFile {

namespace {

using TestSupport::BasebandBench;
using TestSupport::LogCapture;

constexpr uint32_t SECOND_OUTPUT_MUTE = 0x908AC;

TestSupport::BasebandFeatures_t Features()
{
    TestSupport::BasebandFeatures_t features;
    features.compressedAudio = true;
    return features;
}

class AudioDecoderServiceTest : public ::testing::Test {
protected:
    AudioDecoderServiceTest() : m_Bench(UNIT_MODE_RECEIVER, Features()) {}
    ~AudioDecoderServiceTest() override
    {
        // A set-up reader's thread sleeps on virtual time: keep time moving while it stops.
        TestSupport::VirtualTimeTicker ticker;
        m_Service.reset();
    }

    void Create()
    {
        m_Service = std::make_unique<AudioDecoderService>(m_Bench.Server(), m_Bench.Schedule(), CSF::COid(".1"));
        m_Bench.Advance(10);
    }

    void Enable()
    {
        m_Bench.Publish("inputselectionActiveSrc", ".0", "3");
        m_Bench.Publish("inputselectionAudioIpGroup", ".0", "2");
    }

    // Runs the work a change posted; tearing a chain down waits for the reader's thread. The
    // ticker may move time past the first step: what that posted runs in the second.
    void Commit()
    {
        {
            TestSupport::VirtualTimeTicker ticker;
            m_Bench.Advance(10);
        }
        m_Bench.Advance(10);
    }

    std::string Get(const std::string& name) { return m_Bench.Get(name, ".1"); }
    bool Muted() { return (m_Bench.Window().Peek(SECOND_OUTPUT_MUTE) & 1) != 0; }

    BasebandBench m_Bench;
    std::unique_ptr<AudioDecoderService> m_Service;
};

TEST(AudioDecoderServiceCodecTest, CodecTypeChoosesTheChainsCodec)
{
    struct Case_t {
        const char* codecType;
        bool setUp;
        bool chainWarns; // the chain does not carry codec 12
        const char* log;
    };
    const Case_t cases[] = {
        {"2", true, false, "codecType:2"},
        {"5", true, true, "codecType:5"},
        {"1", false, false, "The codecType(1) is unsupported"},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.codecType);
        BasebandBench bench(UNIT_MODE_RECEIVER, Features());
        bench.Publish("inputselectionActiveSrc", ".0", "3");
        bench.Publish("inputselectionAudioIpGroup", ".0", "2");
        bench.Publish("audiodecodeNativeCodecType", ".1", c.codecType);
        LogCapture log("sw.decode.audio.1");
        LogCapture chainLog("sw.cmf.AudioDecodeChain");
        auto service = std::make_unique<AudioDecoderService>(bench.Server(), bench.Schedule(), CSF::COid(".1"));
        bench.Advance(10);
        EXPECT_EQ(service->IsSetUp(), c.setUp);
        EXPECT_TRUE(log.Contains(c.log));
        EXPECT_EQ(chainLog.Contains("codec 12 is not decoded here"), c.chainWarns);
        EXPECT_EQ(bench.Get("audiodecodeStatus", ".1"), "2");
        TestSupport::VirtualTimeTicker ticker;
        service.reset();
    }
}

TEST_F(AudioDecoderServiceTest, StatusShowsTheChainsReportAndZerosOnceTheSourceMovesAway)
{
    Enable();
    Create();
    ASSERT_TRUE(m_Service->IsSetUp());
    EXPECT_EQ(Get("audiodecodeStatus"), "2"); // nothing reported yet
    EXPECT_EQ(Get("audiodecodeNativeBitrate"), "0");
    Cmf::AudioCodecInfo_t info;
    info.codec = 2;
    info.sampleRate = 48000;
    info.bitsPerSample = 5;
    info.channels = 2;
    m_Service->ReceiveAudioInfo(info);
    m_Service->ReceiveAudioBitrate(7999);
    m_Bench.Advance(2010);
    EXPECT_EQ(Get("audiodecodeStatus"), "2");
    m_Service->ReceiveAudioBitrate(128000);
    m_Bench.Advance(2000);
    EXPECT_EQ(Get("audiodecodeStatus"), "1");
    EXPECT_EQ(Get("audiodecodeNativeBitrate"), "128000");
    EXPECT_EQ(Get("audiodecodeSampleRate"), "48000");
    EXPECT_EQ(Get("audiodecodeBitsPerSample"), "4");
    EXPECT_EQ(Get("audiodecodeChannelNumber"), "2");

    m_Bench.Publish("inputselectionActiveSrc", ".0", "1");
    Commit();
    EXPECT_FALSE(m_Service->IsSetUp());
    EXPECT_EQ(Get("audiodecodeStatus"), "1"); // the zeros come 2000 ms later
    m_Bench.Advance(2000);
    EXPECT_EQ(Get("audiodecodeStatus"), "2");
    EXPECT_EQ(Get("audiodecodeNativeBitrate"), "0");
    EXPECT_EQ(Get("audiodecodeSampleRate"), "0");
    EXPECT_EQ(Get("audiodecodeChannelNumber"), "0");
    EXPECT_EQ(Get("audiodecodeBitsPerSample"), "4");
    m_Bench.Publish("audiodecodeStatus", ".1", "9");
    m_Bench.Advance(5000);
    EXPECT_EQ(Get("audiodecodeStatus"), "9"); // published once
}

TEST_F(AudioDecoderServiceTest, ANewChainShowsNoBitrateOfTheOldOne)
{
    Enable();
    Create();
    m_Service->ReceiveAudioBitrate(128000);
    m_Bench.Advance(2010);
    ASSERT_EQ(Get("audiodecodeStatus"), "1");
    m_Bench.Publish("audiodecodeNativeCodecType", ".1", "5");
    Commit();
    ASSERT_TRUE(m_Service->IsSetUp());
    EXPECT_EQ(Get("audiodecodeStatus"), "2");
    EXPECT_EQ(Get("audiodecodeNativeBitrate"), "0");
}

TEST_F(AudioDecoderServiceTest, FollowedChangesCommitOnlyWhileDirty)
{
    Enable();
    Create();
    ASSERT_TRUE(m_Service->IsSetUp());
    LogCapture log("sw.decode.audio.1");
    // Not dirty: the stored value again commits nothing.
    m_Bench.Publish("inputselectionActiveSrc", ".0", "4");
    m_Bench.Publish("inputselectionActiveSrc", ".0", "3");
    log.Clear();
    Commit(); // one commit for both changes: tears down and sets up anew
    EXPECT_EQ(log.Count("Tear Down audio decoder"), 1u);
    EXPECT_EQ(log.Count("Set Up audio decoder"), 1u);
    log.Clear();
    m_Service->HandleEvent("inputselectionActiveSrc", CSF::COid(".0"), "3", "3", CSF::CParam());
    Commit();
    EXPECT_EQ(log.Count("Tear Down audio decoder"), 0u);

    // Not enabled stays dirty: every followed event commits again, even with the same value.
    m_Bench.Publish("inputselectionAudioIpGroup", ".0", "TRUE");
    EXPECT_FALSE(m_Service->GetState());
    Commit();
    EXPECT_EQ(log.Count("decoder not enabled"), 1u);
    m_Service->HandleEvent("inputselectionActiveSrc", CSF::COid(".0"), "3", "3", CSF::CParam());
    m_Bench.Advance(10);
    EXPECT_EQ(log.Count("decoder not enabled"), 2u);
}

TEST_F(AudioDecoderServiceTest, CodecTypeZeroAtStartLeavesTheServiceDirtyWithoutStatus)
{
    Enable();
    m_Bench.Publish("audiodecodeNativeCodecType", ".1", "0");
    m_Bench.Publish("audiodecodeStatus", ".1", "9");
    LogCapture log("sw.decode.audio.1");
    Create();
    EXPECT_EQ(log.Count("Ignore invalid config"), 1u);
    EXPECT_FALSE(m_Service->IsSetUp());
    m_Bench.Advance(5000);
    EXPECT_EQ(Get("audiodecodeStatus"), "9");
    // A codec type 0 from the parameter is ignored; still dirty, a followed event commits again.
    m_Bench.Publish("audiodecodeNativeCodecType", ".1", "7");
    m_Bench.Publish("audiodecodeNativeCodecType", ".1", "0");
    m_Bench.Advance(10);
    EXPECT_TRUE(m_Service->IsSetUp());
    EXPECT_EQ(log.Count("codecType:7"), 1u);
}

TEST_F(AudioDecoderServiceTest, RateChangesKeepTheSecondOutputMutedUntil1sAfterTheLast)
{
    Create();
    m_Service->ProcessAudioSampleRateChanged();
    EXPECT_TRUE(Muted());
    m_Bench.Advance(600);
    m_Service->ProcessAudioSampleRateChanged();
    m_Bench.Advance(990);
    EXPECT_TRUE(Muted()); // 1590 ms after the first
    m_Bench.Advance(20);
    EXPECT_FALSE(Muted());
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_MUTE).size(), 3u);
}

TEST_F(AudioDecoderServiceTest, ClientWritesOfItsGroupAreAcceptedAndChangeNothing)
{
    Create();
    EXPECT_TRUE(m_Bench.Set("audiodecodeNativeCodecType", ".1", "5").Ok());
    m_Bench.Advance(10);
    EXPECT_EQ(Get("audiodecodeNativeCodecType"), "5");
}

} // namespace

} // namespace AudioDecoderServiceTestFile
