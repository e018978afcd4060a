/*
 * Tests the compressed-audio encoder service on a bench that provides its parameter server, its
 * scheduler and its register window, with time moved by hand. Values the service reads are
 * published or written before it is built, because its constructor commits a first configuration
 * at once. Later changes only post work, and that work runs when the bench advances. Commit and
 * Destroy hold a ticker while a set-up capture is torn down, because its thread sleeps on virtual
 * time. The table test builds a fresh bench for each case, so no setting carries over from one
 * case to the next.
 */
#include "audio/AudioEncoderService.h"

#include "audio/AudioSoundInput.h"
#include "common/UnitTypes.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "support/VirtualTimeTicker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

// The compressed-audio encoder service on the baseband bench (parameter server with the
// product's definitions, virtual time, the register window): the chain and capture
// configuration each setting gives, the published status and its refresh, the second audio
// output's switch, the input values it ignores, an invalid input while on, and the bitrate
// left from a chain that is gone.

namespace AudioEncoderServiceTestFile {

namespace {

using TestSupport::BasebandBench;
using TestSupport::LogCapture;

// Each commit writes this register once: 0 when the encode state asks for on and 1 when it asks
// for off, even when the chain then fails to set up. The tests count its writes to count commits.
constexpr uint32_t SECOND_OUTPUT_DISABLE = 0x916A4;

// Every bench in this file is built with compressed audio enabled.
TestSupport::BasebandFeatures_t Features()
{
    TestSupport::BasebandFeatures_t features;
    features.compressedAudio = true;
    return features;
}

class AudioEncoderServiceTest : public ::testing::Test {
protected:
    // The fixture does not build the service. Tests that need the state on from the start set it
    // before calling Create, so the constructor's first commit already sees it.
    AudioEncoderServiceTest() : m_Bench(UNIT_MODE_TRANSMITTER, Features())
    {
        // What the input controller publishes for an HDMI source's PCM at 48 kHz on AV group 0.
        m_Bench.Publish("inputselectionAudioSourceType", ".0", "3");
        m_Bench.Publish("inputselectionAudioSampleRate", ".0", "3");
        m_Bench.Publish("inputselectionAudioIpGroup", ".0", "0");
    }
    // Stopping the service here keeps the ticker running for tests that never reset it, and it
    // stops before the bench it uses is destroyed.
    ~AudioEncoderServiceTest() override { Destroy(); }

    void Create()
    {
        // The service answers on ".1" while the input controller's values sit on ".0"; Set and Get
        // both use ".1".
        m_Service = std::make_unique<AudioEncoderService>(m_Bench.Server(), m_Bench.Schedule(), CSF::COid(".1"));
        // Advancing zero time runs the work the constructor posted, so IsSetUp and the published
        // values are current when Create returns.
        m_Bench.Advance(0);
    }

    // A set-up capture's thread sleeps on virtual time: keep time moving while it is stopped.
    void Destroy()
    {
        TestSupport::VirtualTimeTicker ticker;
        m_Service.reset();
    }

    void Set(const std::string& name, const std::string& value)
    {
        // An ASSERT here leaves only this helper, not the calling test; the streamed name shows
        // which write was refused.
        ASSERT_TRUE(m_Bench.Set(name, ".1", value).Ok()) << name;
    }

    // Runs the work a change posted; a set-up chain's teardown waits for the capture's thread.
    // The ticker may move time past the end of the first step: the status posted then runs in
    // the second.
    void Commit()
    {
        {
            TestSupport::VirtualTimeTicker ticker;
            m_Bench.Advance(10);
        }
        m_Bench.Advance(10);
    }

    std::string Get(const std::string& name) { return m_Bench.Get(name, ".1"); }

    BasebandBench m_Bench;
    std::unique_ptr<AudioEncoderService> m_Service;
};

// One table row: the settings a client writes before the service exists, the source type and
// sample rate published on ".0", and what the chain, the capture and the published outputs must
// then hold.
struct ConfigCase_t {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings; // client writes on ".1"
    const char* sourceType;
    const char* sampleRate;
    // chainRate is also the expected published output sample rate; captureRate differs from it
    // only in the 96 kHz row.
    uint32_t codec, profile, bitrate, chainRate, captureRate;
    const char* outputCodecType;
    const char* outputProfile;
};

TEST(AudioEncoderServiceConfigTest, SettingsGiveTheChainAndCaptureConfiguration)
{
    // clang-format off
    const ConfigCase_t cases[] = {
        {"auto PCM 44.1 kHz", {}, "3", "2", 2, 1, 128000, 44100, 44100, "2", "2"},
        {"manual AAC profile 1 at 448 kbit/s",
         {{"audioencodeMode", "2"}, {"audioencodeCodec", "2"}, {"audioencodeCodecProfile", "1"},
          {"audioencodeBitrate", "17"}},
         "3", "3", 4, 0, 448000, 48000, 48000, "2", "1"},
        {"96 kHz input: chain at 48 kHz, capture at 96 kHz", {}, "5", "5", 2, 1, 128000, 48000, 96000, "2", "2"},
        {"manual profile 3 and an unknown bitrate",
         {{"audioencodeMode", "2"}, {"audioencodeCodecProfile", "3"}, {"audioencodeBitrate", "1"}},
         "3", "1", 12, 2, 128000, 32000, 32000, "2", "3"},
        {"manual codec type 5", {{"audioencodeMode", "2"}, {"audioencodeCodec", "5"}, {"audioencodeCodecProfile", "2"}},
         "3", "3", 12, 1, 128000, 48000, 48000, "5", "2"},
    };
    // clang-format on
    for (const ConfigCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        BasebandBench bench(UNIT_MODE_TRANSMITTER, Features());
        // Settings are written before the service is built, so its constructor must read them
        // rather than a later change.
        for (const auto& [name, value] : c.settings) {
            ASSERT_TRUE(bench.Set(name, ".1", value).Ok());
        }
        bench.Publish("inputselectionAudioSourceType", ".0", c.sourceType);
        bench.Publish("inputselectionAudioSampleRate", ".0", c.sampleRate);
        auto service = std::make_unique<AudioEncoderService>(bench.Server(), bench.Schedule(), CSF::COid(".1"));
        bench.Advance(0);
        // The state starts off, so building the service sets nothing up.
        EXPECT_FALSE(service->IsSetUp());
        ASSERT_TRUE(bench.Set("audioencodeState", ".1", "1").Ok());
        // Ten virtual ms let the commit posted by the state change run; no ticker is needed
        // because nothing is torn down yet.
        bench.Advance(10);
        ASSERT_TRUE(service->IsSetUp());
        const Cmf::AudioEncodeChain::Config_t chain = service->Chain().GetConfig();
        EXPECT_EQ(chain.codec, c.codec);
        EXPECT_EQ(chain.profile, c.profile);
        EXPECT_EQ(chain.bitrate, c.bitrate);
        EXPECT_EQ(chain.sampleRate, c.chainRate);
        // The words the service does not set keep their starting values.
        EXPECT_EQ(chain.word2, 3u);
        EXPECT_EQ(chain.word5, 31u);
        EXPECT_EQ(chain.word6, 0u);
        EXPECT_EQ(chain.word7, 105u);
        EXPECT_EQ(chain.channels, 2u);
        EXPECT_EQ(chain.word9, 0x0101u);
        EXPECT_EQ(chain.word10, 0u);
        const AudioSoundInput::Config_t capture = service->Capture().GetConfig();
        EXPECT_EQ(capture.sampleRate, c.captureRate);
        EXPECT_EQ(capture.channelCount, 2u);
        // Every row expects two channels and 1024 samples per block; only the capture rate varies.
        EXPECT_EQ(capture.samplesPerBlock, 1024u);
        EXPECT_EQ(bench.Get("audioencodeOutputCodecType", ".1"), c.outputCodecType);
        EXPECT_EQ(bench.Get("audioencodeOutputProfile", ".1"), c.outputProfile);
        // The chain's rate is what gets published here: the 96 kHz row shows 48000 although the
        // capture runs at 96000.
        EXPECT_EQ(bench.Get("audioencodeOutputSampleRate", ".1"), std::to_string(c.chainRate));
        EXPECT_EQ(bench.Get("audioencodeOutputChannelNumber", ".1"), "2");
        EXPECT_EQ(bench.Get("audioencodeStatus", ".1"), "2"); // no bitrate measured yet
        // As in Destroy, virtual time keeps moving while the set-up capture's thread stops.
        TestSupport::VirtualTimeTicker ticker;
        service.reset();
    }
}

TEST_F(AudioEncoderServiceTest, ValuesOutsideTheTablesFallBackWithTheirWarnings)
{
    Create();
    LogCapture log("sw.encode.audio.1");
    struct Case_t {
        uint32_t value;
        uint32_t expected;
        bool warned;
    };
    // Bitrate codes: 3 maps to 32000. 0, 2 and 18 fall back to 128000 with a warning naming the
    // value. 19 also gives 128000 but logs nothing.
    const Case_t bitrates[] = {
        {0, 128000, true}, {2, 128000, true}, {3, 32000, false}, {18, 128000, true}, {19, 128000, false}};
    for (const Case_t& c : bitrates) {
        // The log is cleared for each value, so a warning left by the previous value cannot match.
        log.Clear();
        EXPECT_EQ(m_Service->GetTranslateBitrate(c.value), c.expected) << c.value;
        EXPECT_EQ(log.Contains("The bitrate(" + std::to_string(c.value) + ") is unsupported"), c.warned) << c.value;
    }
    // Sample-rate codes: 2 gives 44100. 0, 4 and 8 fall back to 48000 with a warning, and 9 falls
    // back to 48000 silently.
    const Case_t rates[] = {{0, 48000, true}, {2, 44100, false}, {4, 48000, true}, {8, 48000, true}, {9, 48000, false}};
    for (const Case_t& c : rates) {
        log.Clear();
        EXPECT_EQ(m_Service->GetTranslateSampleRate(c.value), c.expected) << c.value;
        EXPECT_EQ(log.Contains("The sampleRate(" + std::to_string(c.value) + ") is unsupported, default sample rate"),
                  c.warned)
            << c.value;
    }
    // Profiles: 1 gives 0 and 4 gives 3, both without a warning. 0 and 5 give 0 with "The profile
    // is invalid", and 6 gives 0 with no warning.
    const Case_t profiles[] = {{0, 0, true}, {1, 0, false}, {4, 3, false}, {5, 0, true}, {6, 0, false}};
    for (const Case_t& c : profiles) {
        log.Clear();
        EXPECT_EQ(m_Service->GetTranslateProfile(c.value), c.expected) << c.value;
        EXPECT_EQ(log.Contains("The profile is invalid"), c.warned) << c.value;
    }
    // With profile 2, every codec value shown gives 12; only 4 does so without a warning.
    const Case_t codecs[] = {{0, 12, true}, {1, 12, true}, {3, 12, true}, {4, 12, false}};
    for (const Case_t& c : codecs) {
        log.Clear();
        EXPECT_EQ(m_Service->GetTranslateCodec(c.value, 2), c.expected) << c.value;
        EXPECT_EQ(log.Contains("The codecType(" + std::to_string(c.value) + ") is unsupported"), c.warned) << c.value;
    }
}

TEST_F(AudioEncoderServiceTest, CompressedInputInAutomaticModeIsNotEncoded)
{
    // Source type 2 is not encoded in automatic mode. The state is already on, so the
    // constructor's own commit meets it.
    m_Bench.Publish("inputselectionAudioSourceType", ".0", "2");
    ASSERT_TRUE(m_Bench.Set("audioencodeState", ".1", "1").Ok());
    LogCapture log("sw.encode.audio.1");
    Create();
    EXPECT_TRUE(log.Contains("The codec is unsupported"));
    EXPECT_FALSE(m_Service->IsSetUp());
    EXPECT_EQ(Get("audioencodeStatus"), "2");
    // The published outputs fall back to codec type 1 and profile 0, and the input source type is
    // echoed as received.
    EXPECT_EQ(Get("audioencodeOutputCodecType"), "1");
    EXPECT_EQ(Get("audioencodeOutputProfile"), "0");
    EXPECT_EQ(Get("audioencodeInputSourceType"), "2");
    // One commit, made with the state on: the register gets 0 although nothing was set up.
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE), std::vector<uint32_t>{0});
}

TEST_F(AudioEncoderServiceTest, StatusFollowsTheMeasuredBitrateEvery2sAndOffPublishesOnce)
{
    // Each advance is at most STEP_MS, so the measured rate is given again at least every 10
    // virtual ms.
    constexpr uint64_t STEP_MS = 10;
    Create();
    // The service was built with the state off: one commit writes 1, and the status starts at 2.
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE), std::vector<uint32_t>{1});
    EXPECT_EQ(Get("audioencodeStatus"), "2");
    EXPECT_EQ(Get("audioencodeOutputSampleRate"), "0"); // never set up

    Set("audioencodeState", "1");
    m_Bench.Advance(10); // nothing to tear down yet
    ASSERT_TRUE(m_Service->IsSetUp());
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE).back(), 0u);
    // The chain's own thread measures nothing here and reports 0 once a virtual second, whenever
    // it gets to run: the measured rate is given again before every step of time, so the
    // refresh reads the test's figure however late that thread runs.
    const auto advanceMeasuring = [&](uint64_t ms, uint64_t bitsPerSecond) {
        // For example, 2010 ms runs as 201 steps of 10 ms, each preceded by a fresh report.
        for (uint64_t done = 0; done < ms; done += STEP_MS) {
            m_Service->ReceiveAudioBitrate(bitsPerSecond);
            m_Bench.Advance(std::min<uint64_t>(STEP_MS, ms - done));
        }
    };
    // At the first refresh near 2000 ms, 7999 bit/s is published but the status stays 2. The 8000
    // below is the value shown to turn the status to 1.
    advanceMeasuring(2010, 7999);
    EXPECT_EQ(Get("audioencodeStatus"), "2");
    EXPECT_EQ(Get("audioencodeOutputBitrate"), "7999");
    // 1900 ms more ends at about 3910 ms, short of the refresh due near 4000 ms.
    advanceMeasuring(1900, 8000);
    EXPECT_EQ(Get("audioencodeStatus"), "2"); // the next refresh is 2000 ms after the last
    // These 200 ms carry past that refresh, which publishes status 1, the 8000 figure and the
    // chain's 48000.
    advanceMeasuring(200, 8000);
    EXPECT_EQ(Get("audioencodeStatus"), "1");
    EXPECT_EQ(Get("audioencodeOutputBitrate"), "8000");
    EXPECT_EQ(Get("audioencodeOutputSampleRate"), "48000");

    Set("audioencodeState", "0");
    // Turning off tears the chain down, which is why Commit's ticker is needed. The off commit
    // writes 1 and publishes status 2 and bitrate 0 once.
    Commit();
    EXPECT_FALSE(m_Service->IsSetUp());
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE).back(), 1u);
    EXPECT_EQ(Get("audioencodeStatus"), "2");
    EXPECT_EQ(Get("audioencodeOutputBitrate"), "0");
    // Off refreshes nothing: a value written behind its back stays.
    m_Bench.Publish("audioencodeStatus", ".1", "9");
    m_Bench.Advance(5000);
    EXPECT_EQ(Get("audioencodeStatus"), "9");
}

TEST_F(AudioEncoderServiceTest, UnsupportedInputAfterASetUpShowsNoOldBitrate)
{
    ASSERT_TRUE(m_Bench.Set("audioencodeState", ".1", "1").Ok());
    Create();
    ASSERT_TRUE(m_Service->IsSetUp());
    // One report followed by just over 2000 ms gives the refresh a figure of 128000, and the
    // status becomes 1.
    m_Service->ReceiveAudioBitrate(128000);
    m_Bench.Advance(2010);
    ASSERT_EQ(Get("audioencodeStatus"), "1");
    // Switching to the unencoded source type while on posts a commit that tears the chain down.
    m_Bench.Publish("inputselectionAudioSourceType", ".0", "2");
    Commit();
    EXPECT_FALSE(m_Service->IsSetUp());
    EXPECT_EQ(Get("audioencodeStatus"), "2");
    // The 128000 left from the chain that is gone is not shown: the bitrate reads 0.
    EXPECT_EQ(Get("audioencodeOutputBitrate"), "0");
    // Another refresh period passes and the status stays 2, so nothing brings the old figure back.
    m_Bench.Advance(2010);
    EXPECT_EQ(Get("audioencodeStatus"), "2");
}

TEST_F(AudioEncoderServiceTest, IgnoredInputValuesAndUnchangedSettingsCommitNothing)
{
    Create();
    // The register writes made so far, counted as commits.
    const size_t commits = m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE).size();
    // None of these source-type texts changes the stored value; it stays the 3 the fixture
    // published.
    for (const char* ignored : {"0", "1", "true", "false", "TRUE"}) {
        m_Bench.Publish("inputselectionAudioSourceType", ".0", ignored);
        m_Bench.Advance(10);
        EXPECT_EQ(m_Service->GetConfig().inputSourceType, 3u) << ignored;
    }
    // Mode 1 and bitrate 10 are written, and the register count below must show that no commit
    // followed them.
    Set("audioencodeMode", "1");
    Set("audioencodeBitrate", "10");
    m_Bench.Advance(10);
    EXPECT_EQ(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE).size(), commits);

    // Sample-rate texts are parsed rather than ignored: "true" gives 1, "false" gives 0, and "2x"
    // gives its leading 2.
    const std::pair<const char*, uint32_t> rates[] = {{"true", 1}, {"false", 0}, {"5", 5}, {"2x", 2}};
    for (const auto& [text, expected] : rates) {
        m_Bench.Publish("inputselectionAudioSampleRate", ".0", text);
        // This is read with no time advanced: the stored input value changes as soon as it is
        // published, while the commit comes only when posted work runs.
        EXPECT_EQ(m_Service->GetConfig().inputSampleRate, expected) << text;
    }
    m_Bench.Advance(10);
    // Unlike the writes above, the changed sample rate does commit once time moves.
    EXPECT_GT(m_Bench.Window().WritesTo(SECOND_OUTPUT_DISABLE).size(), commits);
}

TEST_F(AudioEncoderServiceTest, InvalidInputWhileOnTearsDownAndPublishesNothing)
{
    ASSERT_TRUE(m_Bench.Set("audioencodeState", ".1", "1").Ok());
    Create();
    ASSERT_TRUE(m_Service->IsSetUp());
    // A status written behind the service's back shows whether anything republishes it later.
    m_Bench.Publish("audioencodeStatus", ".1", "9");
    LogCapture log("sw.encode.audio.1");
    // "false" reads as sample rate 0, as the previous test shows, and while on the service logs
    // this as an invalid config.
    m_Bench.Publish("inputselectionAudioSampleRate", ".0", "false");
    Commit();
    EXPECT_TRUE(log.Contains("Ignore invalid config"));
    EXPECT_FALSE(m_Service->IsSetUp());
    // Five seconds of virtual time pass and the 9 stays, so nothing is published after this
    // teardown.
    m_Bench.Advance(5000);
    EXPECT_EQ(Get("audioencodeStatus"), "9");
}

} // namespace

} // namespace AudioEncoderServiceTestFile
