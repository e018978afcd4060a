// The receiver's records built from IpmxInput rows: records and ids, the two legs, sampling from
// the decoder, the tags and their source entries with and without feature 1 (audio lists, the
// decoder's single target), the row index, bad rows, an empty list, the media types each video
// receiver lists by its group's path, and the served receivers against the IS-04 schema.
#include "nmos/NmosSubsystemController.h"

#include "core/DiscoverFeatures.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/NmosHttpClient.h"
#include "support/NmosSchema.h"
#include "support/UnitSetup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace NmosReceiverRecordsTestFile {

namespace {

using Row_t = TestSupport::NmosStreamRow_t;

// Receiver variant of the shared records fixture; the helpers read the maps that Build fills
// through the access object.
class NmosReceiverRecordsTest : public TestSupport::NmosRecordsFixture {
protected:
    NmosReceiverRecordsTest() : NmosRecordsFixture(RECEIVERS) {}
    // at() throws std::out_of_range for a key with no record, so a missing receiver fails the test
    // instead of reading a default.
    const Nmos::VideoReceiver_t& Video(const std::string& key) { return m_Access->VideoReceivers().at(key); }
    const Nmos::AudioReceiver_t& Audio(const std::string& key) { return m_Access->AudioReceivers().at(key); }
    // Joins the OIDs listed under one audio tag entry with "|", in stored order; "<absent>" marks
    // a key with no entry, so it is not confused with an empty list, which joins to "". Entries
    // .1.2 and .2.2 give ".1.2|.2.2".
    std::string AudioTargets(const std::string& key)
    {
        const auto& vars = m_Access->AudioReceiverTagVars();
        const auto it = vars.find(key);
        if (it == vars.end()) {
            return "<absent>";
        }
        std::string joined;
        for (const auto& oid : it->second) {
            joined += (joined.empty() ? "" : "|") + oid.OidStr();
        }
        return joined;
    }
};

// Instances read as .group.path.type.1: type 1, 2 and 3 give the video, audio and anc receivers
// keyed .group.type.
TEST_F(NmosReceiverRecordsTest, OneGroupGivesThreeReceiversWithFixedFormatsAndDefaultSecondaries)
{
    // Only this row sets an address and port; the two rows after it take the fixture's defaults.
    AddRow({".1.1.1.1", "239.30.0.9", "5006", "1", "3"});
    AddRows({".1.1.2.1", ".1.1.3.1"});
    Make();
    Build();

    const Nmos::VideoReceiver_t& v = Video(".1.1");
    const Nmos::AudioReceiver_t& a = Audio(".1.2");
    const Nmos::AncReceiver_t& anc = m_Access->AncReceivers().at(".1.3");
    // Each id ends in its group number, here ".1".
    EXPECT_EQ(v.id + " " + a.id + " " + anc.id, "Video_receiver.1 Audio_receiver.1 Anc_receiver.1");
    EXPECT_EQ(v.deviceName, "R-KRX-4");
    EXPECT_EQ(v.primary.address.ToString(), "239.30.0.9");
    EXPECT_EQ(v.primary.port, 5006);
    EXPECT_EQ(v.primary.mediaCode, 112);
    EXPECT_EQ(a.primary.mediaCode, 97);
    EXPECT_EQ(anc.primary.mediaCode, 98);
    EXPECT_EQ(v.primary.pathPort, 8000);
    EXPECT_EQ(v.primaryInterface, "eth2");
    for (const Nmos::ConnectionConfig_t* secondary : {&v.secondary, &a.secondary, &anc.secondary}) {
        EXPECT_EQ(secondary->address.ToString(), "0.0.0.0");
        EXPECT_TRUE(secondary->enabled);
    }
    EXPECT_EQ(v.secondaryInterface + a.secondaryInterface + anc.secondaryInterface, "");
    // These formats are fixed and come from no row.
    EXPECT_EQ(std::vector<uint32_t>({v.width, v.height, v.frameRate, v.colorimetry, v.bitDepth, v.interlaced}),
              std::vector<uint32_t>({1920, 1080, 3, 1, 8, 0}));
    EXPECT_EQ(std::vector<uint32_t>({a.format, a.sampleRate, a.bitDepth, a.channelCount, a.packetTime}),
              std::vector<uint32_t>({2, 48000, 24, 4, 125}));
}

TEST_F(NmosReceiverRecordsTest, PathTwoSetsOnlyTheSecondaryAndAStoppedPrimaryShowsState2)
{
    // The primary row's fourth field "2" is expected to leave the primary leg disabled and
    // streamState at "2", while the path-two row below fills only the secondary.
    AddRow({".1.1.1.1", "239.30.0.1", "5004", "2", "1"});
    AddRow({".1.2.1.1", "239.31.0.1", "6004", "1", "2"});
    Make();
    Build();
    const Nmos::VideoReceiver_t& v = Video(".1.1");
    EXPECT_FALSE(v.primary.enabled);
    EXPECT_EQ(Tag(v.tags, "streamState"), "2");
    EXPECT_EQ(v.secondary.address.ToString(), "239.31.0.1");
    EXPECT_EQ(v.secondary.port, 6004);
    EXPECT_EQ(v.secondary.pathPort, 8001);
    EXPECT_TRUE(v.secondary.enabled);
    EXPECT_EQ(v.secondaryInterface, "eth1");
    EXPECT_EQ(Tag(v.tags, "streamDstIpAddress"), "239.30.0.1");
    EXPECT_EQ(Tag(v.tags, "streamInst"), ".1.1.1.1");
    EXPECT_EQ(Tag(v.tags, "urn:x-nmos:tag:grouphint/v1.0"), "IP IN 1:Video");
    EXPECT_EQ(Tag(v.tags, "streamMulticastAddressAssignMode"), "<absent>");
    // Both legs map to the same receiver id.
    EXPECT_EQ(m_Access->ReceiverOids().at(".1.1.1.1"), "Video_receiver.1");
    EXPECT_EQ(m_Access->ReceiverOids().at(".1.2.1.1"), "Video_receiver.1");
}

TEST_F(NmosReceiverRecordsTest, SamplingFollowsTheDecodersChromaFormat)
{
    // Chroma "1", "2" and "3" give sampling 3, 2 and 1; "4", "0" and the empty value all give 0.
    const std::pair<const char*, uint32_t> cases[] = {{"1", 3}, {"2", 2}, {"3", 1}, {"4", 0}, {"0", 0}, {"", 0}};
    AddRows({".1.1.1.1"});
    Make();
    for (const auto& [chroma, sampling] : cases) {
        Status("videodecodeChromaFormat", ".1", chroma);
        // Build runs again after each status change, so every case reads the decoder's current
        // value.
        Build();
        EXPECT_EQ(Video(".1.1").sampling, sampling) << chroma;
    }
}

// Runs each test with feature 1 off and on.
class NmosReceiverTagSourcesTest : public NmosReceiverRecordsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NmosReceiverTagSourcesTest, DecoderSourcesPointToTheFeatureGroupAndAudioListsCollectReceivers)
{
    const bool feature1 = GetParam();
    // With feature 1 the decoder's entries point to group 1's video receiver, without it to group
    // 2's.
    const std::string featureVideo = feature1 ? ".1.1" : ".2.1";
    Status("videodecodeCodec", ".1", "2");
    Status("st2110inputaudioMode", ".1", "1");
    AddRows({".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".2.1.1.1", ".2.1.2.1"});
    Make(feature1);
    Build();

    const auto& video = m_Access->VideoReceiverTagVars();
    // Also the entries written last, while ".2.1" was built.
    for (const char* key : {"inputselectionPrimary.0", "videodecodeCodec.1", "inputselectionSwitchingDisplay.0",
                            "vcudecodeSrcQueueCachingMs.1", "videodecodeAspectRatioMode.1"}) {
        EXPECT_EQ(Target(video, key), featureVideo) << key;
    }
    // An entry tied to one row points to that row's own group whatever the feature.
    EXPECT_EQ(Target(video, "ipmxinputPort.2.1.1.1"), ".2.1");
    EXPECT_EQ(Tag(Video(".2.1").tags, "videoStreamCodec"), "2");
    // The anc receiver carries only the 9 tags every receiver has; video adds 20 and audio 10.
    EXPECT_EQ(Video(".1.1").tags.size(), 9u + 20u);
    EXPECT_EQ(Target(m_Access->AncReceiverTagVars(), "ipmxinputState.1.1.3.1"), ".1.3");
    EXPECT_EQ(m_Access->AncReceivers().at(".1.3").tags.size(), 9u);

    // Shared audio entries list every audio receiver they feed; decoder-only entries list just
    // .2.2.
    EXPECT_EQ(AudioTargets("st2110inputaudioMode.1"), ".1.2|.2.2");
    EXPECT_EQ(AudioTargets("inputselectionAudioIpGroup.0"), ".1.2|.2.2");
    EXPECT_EQ(AudioTargets("audiodecodeStatus.1"), ".2.2");
    EXPECT_EQ(AudioTargets("audiodecodeNativeSourceType.1"), ".2.2");
    EXPECT_EQ(AudioTargets("ipmxinputPort.1.1.2.1"), ".1.2");
    EXPECT_EQ(Tag(Audio(".1.2").tags, "audioStreamType"), "1");
    EXPECT_EQ(Audio(".2.2").tags.size(), 9u + 10u);
}

// Names the instances Feature1/On and Feature1/Off.
INSTANTIATE_TEST_SUITE_P(Feature1, NmosReceiverTagSourcesTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

TEST_F(NmosReceiverRecordsTest, DecoderEntriesPointToGroupTwoEvenWithoutItsReceiver)
{
    AddRows({".1.1.2.1"});
    Make();
    Build();
    // The decoder's audio entries target .2.2 although no .2.2 record exists.
    EXPECT_EQ(AudioTargets("audiodecodeStatus.1"), ".2.2");
    EXPECT_EQ(AudioTargets("st2110inputaudioMode.1"), ".1.2");
    EXPECT_EQ(m_Access->AudioReceivers().count(".2.2"), 0u);
}

TEST_F(NmosReceiverRecordsTest, OddDigitsAndAnEmptyListKeepEarlierRecords)
{
    // Started before Build, so the warning written later is captured.
    TestSupport::LogCapture log("sw.nmos.controller");
    AddRow({".1.1.1.1", "239.30.0.1", "70000", "1", "1"});
    AddRows({".1.1.0.1", ".1.1.4.1", ".1.3.1.1"});
    Make();
    Build();
    // The port is kept modulo 65536: 70000 - 65536 = 4464.
    EXPECT_EQ(Video(".1.1").primary.port, 70000 % 65536);
    // Type digits 0 and 4 make no record, while path 3 still maps to the group's video receiver
    // and leaves its secondary at 0.0.0.0.
    EXPECT_EQ(m_Access->ReceiverOids().count(".1.1.0.1") + m_Access->ReceiverOids().count(".1.1.4.1"), 0u);
    EXPECT_EQ(m_Access->ReceiverOids().at(".1.3.1.1"), "Video_receiver.1");
    EXPECT_EQ(m_Access->VideoReceivers().size(), 1u);
    EXPECT_EQ(Video(".1.1").secondary.address.ToString(), "0.0.0.0");

    // Emptying the list makes IpmxInputConfig return false and log, yet the records built before
    // stay.
    ASSERT_TRUE(Engine().RemoveAllRows("IpmxInput", ".0").Ok());
    EXPECT_FALSE(m_Access->IpmxInputConfig());
    EXPECT_TRUE(log.Contains("IpmxInputConfig no data about IpmxInput"));
    // A connection rebuild on the empty list leaves the earlier port of 4464 in place.
    m_Access->NmosReceiverConnectionConfig();
    EXPECT_EQ(Video(".1.1").primary.port, 70000 % 65536);
}

// Group 1 feeds the logic's JPEG XS path, group 2 the H.264/H.265 decoder: each video receiver
// lists what its own path takes, that path's type first (a peer reads the path from it).
TEST_F(NmosReceiverRecordsTest, EachVideoReceiverListsTheMediaTypesOfItsGroupsPath)
{
    AddRows({".1.1.1.1", ".1.2.1.1", ".2.1.1.1", ".2.2.1.1"});
    Make();
    Build();
    // Group 1 and group 2 receivers carry different format codes.
    EXPECT_EQ(Video(".1.1").format, 4u);
    EXPECT_EQ(Video(".2.1").format, 2u);
    const std::string base = ServeRecords("R-KRX-4");
    ASSERT_NE(base, "");
    TestSupport::NmosHttpClient client;
    // With exceptions off, a body that is not JSON parses to a discarded value, so the is_array
    // check fails instead of throwing.
    const auto served = nlohmann::json::parse(client.Get(base + "receivers/").body, nullptr, false);
    ASSERT_TRUE(served.is_array());
    std::map<std::string, nlohmann::json> caps;
    for (const auto& receiver : served) {
        // Keyed by label; a receiver with no label goes under "".
        caps[receiver.value("label", "")] = receiver["caps"];
    }
    // Wraps a list as {"media_types": list}, the shape each served caps object must have.
    const auto types = [](nlohmann::json list) { return nlohmann::json{{"media_types", std::move(list)}}; };
    EXPECT_EQ(caps["Video_receiver.1"], types(nlohmann::json::array({"video/jxsv"})));
    EXPECT_EQ(caps["Video_receiver.2"], types(nlohmann::json::array({"video/H264", "video/H265"})));
    // Only the two video rows make receivers, so two labels are expected.
    EXPECT_EQ(caps.size(), 2u);
    // Stops the node that ServeRecords started.
    m_Access->Configurator().StopNmos();
}

TEST_F(NmosReceiverRecordsTest, SchemaServedReceiversAreValid)
{
    std::string why;
    if (!TestSupport::NmosSchema::Available(&why)) {
        GTEST_SKIP() << why;
    }
    // Six rows make five receivers, because .1.2.1.1 is only the second leg of .1.1; that is the 5
    // passed below.
    AddRows({".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".1.2.1.1", ".2.1.1.1", ".2.1.2.1"});
    Make();
    Build();
    const std::string base = ServeRecords("R-KRX-4");
    ASSERT_NE(base, "");
    std::vector<std::pair<std::string, std::string>> checks;
    CollectServed(base, "receivers", "is-04/receiver.json", 5, checks);
    // CheckAll returns an empty string when every served receiver matches the schema.
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(checks), "");
    m_Access->Configurator().StopNmos();
}

} // namespace

} // namespace NmosReceiverRecordsTestFile
