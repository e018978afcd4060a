// The transmitter's sender records built from IpmxOutput rows: records and ids per AV group and
// type, the two legs, the format fields from the encoder, the audio fields, the tags and their
// source entries with and without feature 1, the row index, the sinks, refusals and bad
// values, the records served by the node library against the IS-04 schemas, and the codec
// sender's transport file naming the payload type its encoder sends with, and its flow, file
// and capabilities naming the codec its setting selects from the first answer on.
#include "nmos/NmosSubsystemController.h"

#include "core/DiscoverFeatures.h"
#include "nmos/SenderCapabilities.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/NmosHttpClient.h"
#include "support/NmosSchema.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace NmosSenderRecordsTestFile {

namespace {

using Event_t = NmosSubsystemController::NmosEvent_t;

// Six IpmxOutput row instances, read as group, path, type and index: group 1 gives path-1 video,
// audio and anc plus a path-2 video row, and group 2 gives path-1 video and audio.
const char* const ALL_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".1.2.1.1", ".2.1.1.1", ".2.1.2.1"};

using Row_t = TestSupport::NmosStreamRow_t;

// Each test fills the engine with groups and rows, calls Make and then Build, and reads the built
// sender records through m_Access.
class NmosSenderRecordsTest : public TestSupport::NmosRecordsFixture {
protected:
    NmosSenderRecordsTest() : NmosRecordsFixture(SENDERS) {}
    // Creates VideoEncode groups .1 and .2. Without VideoEncode data the output config is refused,
    // as the missing-lists test shows.
    void AddEncoders()
    {
        (void)Engine().CreateGroup("VideoEncode", ".1", nullptr);
        (void)Engine().CreateGroup("VideoEncode", ".2", nullptr);
    }
    // The key is group then type, so ".1.1" is group 1 video. at() throws for a key with no
    // record, which fails the test instead of reading a missing entry.
    const Nmos::VideoSender_t& Video(const std::string& key) { return m_Access->VideoSenders().at(key); }
    // The transport file the node served at base gives for the sender of that record id.
    std::string TransportFile(const std::string& base, const std::string& id)
    {
        // Cuts base just before "/x-nmos/" and appends the single-sender Connection API path. If
        // base holds no "/x-nmos/", find gives npos and the whole base is kept.
        const std::string connection = base.substr(0, base.find("/x-nmos/")) + "/x-nmos/connection/v1.1/single/";
        // The connection resource is addressed by the node's uuid for the sender, not by the
        // record id such as "Video_sender.1".
        const std::string uuid = m_Access->Configurator().GetResourceUuid("sender", id);
        return TestSupport::NmosHttpClient().Get(connection + "senders/" + uuid + "/transportfile").body;
    }
    // As Video, keyed by group and type: ".1.2" is group 1 audio.
    const Nmos::AudioSender_t& Audio(const std::string& key) { return m_Access->AudioSenders().at(key); }
};

TEST_F(NmosSenderRecordsTest, OneGroupGivesVideoAudioAndAncRecordsWithDefaultSecondaryLegs)
{
    AddEncoders();
    // The fields are instance, address and port, then a state and an interface: state 1 leaves the
    // leg enabled, and interface 2 gives eth1 below.
    Row_t video{".1.1.1.1", "239.10.0.1", "5004", "1", "2"};
    AddRow(video);
    // Added with the fixture's defaults; the leg loop below expects the same address and port on
    // all three records.
    AddRows({".1.1.2.1", ".1.1.3.1"});
    Make();
    Build();

    ASSERT_EQ(m_Access->VideoSenders().size(), 1u);
    ASSERT_EQ(m_Access->AudioSenders().size(), 1u);
    ASSERT_EQ(m_Access->AncSenders().size(), 1u);
    const Nmos::VideoSender_t& v = Video(".1.1");
    const Nmos::AudioSender_t& a = Audio(".1.2");
    const Nmos::AncSender_t& anc = m_Access->AncSenders().at(".1.3");
    EXPECT_EQ(v.id, "Video_sender.1");
    EXPECT_EQ(a.id, "Audio_sender.1");
    EXPECT_EQ(anc.id, "Anc_sender.1");
    EXPECT_EQ(v.deviceName + a.deviceName + anc.deviceName, "R-KTX-4R-KTX-4R-KTX-4");

    struct Leg_t {
        const Nmos::ConnectionConfig_t& leg;
        int mediaCode;
    };
    // Each type has its own media code (video 112, audio 97, anc 98), and path 1 always gives
    // pathPort 8000.
    for (const Leg_t& c : {Leg_t{v.primary, 112}, Leg_t{a.primary, 97}, Leg_t{anc.primary, 98}}) {
        EXPECT_EQ(c.leg.mediaCode, c.mediaCode);
        EXPECT_EQ(c.leg.pathPort, 8000);
        EXPECT_EQ(c.leg.address.ToString(), "239.10.0.1");
        EXPECT_EQ(c.leg.port, 5004);
        EXPECT_TRUE(c.leg.enabled);
    }
    EXPECT_EQ(v.primaryInterface, "eth1");
    EXPECT_EQ(a.primaryInterface, "eth0");
    for (const Nmos::ConnectionConfig_t* secondary : {&v.secondary, &a.secondary, &anc.secondary}) {
        EXPECT_EQ(secondary->address.ToString(), "0.0.0.0");
        EXPECT_TRUE(secondary->enabled);
        EXPECT_EQ(secondary->pathPort, 0);
    }
    EXPECT_EQ(v.secondaryInterface, "");
    EXPECT_EQ(v.capabilities, GetVideoSenderConstraintJpegxs());
    EXPECT_EQ(a.capabilities, GetAudioSenderConstraintDefault());
    EXPECT_EQ(anc.capabilities, GetAncSenderConstraintDefault());
    // Group 1 video has format 4 and the JPEG XS constraint; group 2 gets 2 and H.264 in the next
    // test but one.
    EXPECT_EQ(v.format, 4u);
    EXPECT_EQ(v.groupFlagA + v.groupFlagB + a.groupFlagA, 3);
}

TEST_F(NmosSenderRecordsTest, PathTwoRowSetsOnlyTheSecondaryLegInterfaceAndFlag)
{
    AddEncoders();
    // Interface 1 gives eth0 and state 1 leaves the primary enabled.
    AddRow({".1.1.1.1", "239.10.0.1", "5004", "1", "1"});
    // The path-2 row fills the secondary: interface 3 gives eth2, and state 2 disables only this
    // leg.
    AddRow({".1.2.1.1", "239.20.0.1", "6000", "2", "3"});
    Make();
    Build();

    const Nmos::VideoSender_t& v = Video(".1.1");
    EXPECT_EQ(v.secondary.address.ToString(), "239.20.0.1");
    EXPECT_EQ(v.secondary.port, 6000);
    // Path 2 gives pathPort 8001, against 8000 for path 1.
    EXPECT_EQ(v.secondary.pathPort, 8001);
    EXPECT_EQ(v.secondary.mediaCode, 112);
    EXPECT_FALSE(v.secondary.enabled);
    EXPECT_EQ(v.secondaryInterface, "eth2");
    EXPECT_EQ(v.primary.address.ToString(), "239.10.0.1");
    EXPECT_TRUE(v.primary.enabled);
    EXPECT_EQ(v.primaryInterface, "eth0");
    // The tags are the primary row's.
    EXPECT_EQ(Tag(v.tags, "streamDstPort"), "5004");
    EXPECT_EQ(Tag(v.tags, "streamInst"), ".1.1.1.1");
    EXPECT_EQ(Tag(v.tags, "streamState"), "1");
    // Both path rows index to the one record, so a change on either row finds the same sender.
    EXPECT_EQ(m_Access->SenderOids().at(".1.1.1.1"), "Video_sender.1");
    EXPECT_EQ(m_Access->SenderOids().at(".1.2.1.1"), "Video_sender.1");

    // A rebuild resets the secondary from the path-1 row and sets it again from the path-2 row.
    Status("ipmxoutputDestinationPort", ".1.2.1.1", "6002");
    // A rebuild only; the new port of 6002 shows the path-2 row is read again, not kept from the
    // first build.
    m_Access->NmosConnectionConfig();
    EXPECT_EQ(Video(".1.1").secondary.port, 6002);
    EXPECT_EQ(Video(".1.1").secondaryInterface, "eth2");
}

TEST_F(NmosSenderRecordsTest, StreamTagsAndGroupHintComeFromThePrimaryRow)
{
    AddEncoders();
    AddRow({".1.1.1.1", "239.10.0.7", "5008", "2", "2"});
    AddRows({".1.1.3.1"});
    // These three statuses appear as streamLinkStatus, streamMode and
    // streamMulticastAddressAssignMode in the expected tags below.
    Status("ipmxoutputConnectionStatus", ".1.1.1.1", "1");
    Status("ipmxoutputStreamMode", ".1.1.1.1", "3");
    Status("ipmxoutputDestinationIpAddressMode", ".1.1.1.1", "2");
    Make();
    Build();

    const Nmos::VideoSender_t& v = Video(".1.1");
    // The row's state 2 disables the primary leg, as it does the secondary in the path-2 test.
    EXPECT_FALSE(v.primary.enabled);
    const std::pair<const char*, const char*> expected[] = {
        {"streamType", "video"},
        {"streamInterface", "2"},
        {"streamDstIpAddress", "239.10.0.7"},
        {"streamDstPort", "5008"},
        {"streamState", "2"},
        {"streamLinkStatus", "1"},
        {"streamMode", "3"},
        {"streamInst", ".1.1.1.1"},
        {"urn:x-nmos:tag:grouphint/v1.0", "IP OUT 1:Video"},
        {"streamMulticastAddressAssignMode", "2"},
        {"videoStreamOutputState", "1"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Tag(v.tags, name), value) << name;
    }
    // The anc record's ten tags are the first ten expected entries above; videoStreamOutputState
    // belongs to video only.
    const Nmos::AncSender_t& anc = m_Access->AncSenders().at(".1.3");
    EXPECT_EQ(Tag(anc.tags, "streamType"), "anc");
    EXPECT_EQ(Tag(anc.tags, "urn:x-nmos:tag:grouphint/v1.0"), "IP OUT 1:Anc");
    // Ancillary data carries the stream tags and the group hint, nothing else.
    EXPECT_EQ(anc.tags.size(), 10u);
    // Each tag map takes a variable name with its instance to the record key to update, here
    // ".1.3" for the anc row's port.
    EXPECT_EQ(Target(m_Access->AncSenderTagVars(), "ipmxoutputDestinationPort.1.1.3.1"), ".1.3");
    EXPECT_EQ(Target(m_Access->VideoSenderTagVars(), "ipmxoutputState.1.1.1.1"), ".1.1");
}

TEST_F(NmosSenderRecordsTest, GroupTwoVideoIsH264AndGroupOneJpegXs)
{
    AddEncoders();
    AddRows({".1.1.1.1", ".2.1.1.1"});
    Make();
    Build();
    // Group 1 video is format 4 with JPEG XS caps; group 2 is format 2 with H.264 caps and its own
    // id and group hint.
    EXPECT_EQ(Video(".1.1").format, 4u);
    EXPECT_EQ(Video(".1.1").capabilities, GetVideoSenderConstraintJpegxs());
    EXPECT_EQ(Video(".2.1").format, 2u);
    EXPECT_EQ(Video(".2.1").capabilities, GetVideoSenderConstraintH264());
    EXPECT_EQ(Video(".2.1").id, "Video_sender.2");
    EXPECT_EQ(Tag(Video(".2.1").tags, "urn:x-nmos:tag:grouphint/v1.0"), "IP OUT 2:Video");
}

TEST_F(NmosSenderRecordsTest, VideoFormatFieldsFollowTheGroupsEncoder)
{
    struct Case_t {
        const char* format; // DisplayType_e
        const char* chroma;
        const char* colorimetry;
        const char* depth;
        const char* bitrate; // bit/s
        const char* hdr;
        uint32_t width, height, frameRate, sampling, colorCode, bitDepth, interlaced, kbps, hdrFlag;
    };
    // Traced from the cases: the bit rate becomes kbit/s rounded up (1 gives 1, 1000 gives 1, 1001
    // gives 2, 0 gives 0). Only hdr 1 sets the flag. Depth 2 and 3 give 10 bit, and any other
    // depth gives 8.
    const Case_t cases[] = {
        // 1920x1080i 29.97, 4:2:2, BT.709, 10 bit
        {"33", "3", "3", "2", "1", "1", 1920, 1080, 3, 1, 1, 10, 1, 1, 1},
        // 1920x1080p 50, RGB, BT.2020, 8 bit
        {"40", "1", "10", "1", "1000", "2", 1920, 1080, 5, 3, 2, 8, 0, 1, 0},
        // 4096x2160p 23.98: the height is no listed one; 4:4:4, BT.601, 12 bit counts as 10
        {"61", "4", "2", "3", "1001", "0", 4096, 2160, 0, 0, 0, 10, 0, 2, 0},
        // 2560x1080p 60, 4:2:0, BT.2020 constant luminance like BT.2020
        {"48", "2", "9", "0", "0", "1", 2560, 1080, 7, 2, 2, 8, 0, 0, 1},
        // no format: the fallback display type 60, 3840x2160p 60; no chroma, depth or rate
        {"0", "0", "13", "", "", "", 3840, 2160, 7, 0, 1, 8, 0, 0, 0},
    };
    // Only group 2 has a row, so only ".2.1" is rebuilt and checked.
    AddEncoders();
    AddRows({".2.1.1.1"});
    Make();
    // One Make serves every case. Each case overwrites all six statuses before its Build, so no
    // case inherits another's values.
    for (const Case_t& c : cases) {
        Status("videoencodeOutputFormat", ".2", c.format);
        Status("videoencodeOutputChromaFormat", ".2", c.chroma);
        // The colorimetry comes from HDMI input .1 and the HDR state from .0, not from encoder .2.
        Status("hdmiinputVideoColorimetry", ".1", c.colorimetry);
        Status("videoencodeOutputColorDepth", ".2", c.depth);
        Status("videoencodeOutBitrateStatus", ".2", c.bitrate);
        Status("hdrStatus", ".0", c.hdr);
        Build();
        const Nmos::VideoSender_t& v = Video(".2.1");
        const std::vector<uint32_t> got = {v.width,    v.height,     v.frameRate, v.sampling, v.colorimetry,
                                           v.bitDepth, v.interlaced, v.bitrate,   v.hdr};
        const std::vector<uint32_t> want = {c.width,    c.height,     c.frameRate, c.sampling, c.colorCode,
                                            c.bitDepth, c.interlaced, c.kbps,      c.hdrFlag};
        EXPECT_EQ(got, want) << "format " << c.format;
    }
}

TEST_F(NmosSenderRecordsTest, EncoderTextsClockAndTimingTotalsAreCopied)
{
    AddEncoders();
    AddRows({".1.1.1.1"});
    // Display type 42 is checked for its timing totals.
    Status("videoencodeOutputFormat", ".1", "42"); // 1920x1080p 60
    Status("videoencodeOutputProfile", ".1", "high");
    Status("videoencodeOutputLevel", ".1", "4.1");
    Status("videoencodeOutputSublevel", ".1", "2");
    Status("videoencodeOutputMeasuredClock", ".1", "148500000");
    Make();
    Build();
    const Nmos::VideoSender_t& v = Video(".1.1");
    EXPECT_EQ(v.profile + "/" + v.level + "/" + v.sublevel, "high/4.1/2");
    EXPECT_EQ(v.measuredClock, 148500000u);
    // The totals agree with the clock: 2200 × 1125 × 60 = 148,500,000.
    EXPECT_EQ(v.verticalTotal, 1125u);
    EXPECT_EQ(v.horizontalTotal, 2200u);
}

TEST_F(NmosSenderRecordsTest, AudioFieldsFollowTheInputSelectionAndThePacketInterval)
{
    struct Case_t {
        const char* rate;
        const char* layout;
        const char* interval;
        uint32_t sampleRate;
        int channels;
        int packetTime;
    };
    // Traced: rate code 3 gives 48000, 2 gives 44100, 7 gives 192000 and empty gives 0. Layout 2
    // gives 2 channels, 8 gives 8, and 0 or empty gives 1. Interval 1 gives 125, and any other
    // value 1000.
    const Case_t cases[] = {
        {"3", "2", "1", 48000, 2, 125},
        {"2", "0", "2", 44100, 1, 1000},
        {"7", "8", "0", 192000, 8, 1000},
        {"", "", "", 0, 1, 1000},
    };
    AddEncoders();
    AddRows({".1.1.2.1"});
    Make();
    for (const Case_t& c : cases) {
        Status("inputselectionAudioSampleRate", ".0", c.rate);
        Status("inputselectionAudioChannelNumberLayout", ".0", c.layout);
        Status("st2110outputaudioPacketInterval", ".1", c.interval);
        // The measured rate is copied unchanged; 47999 is not rounded to 48000.
        Status("st2110outputaudioMeasuredSampleRate", ".1", "47999");
        Build();
        const Nmos::AudioSender_t& a = Audio(".1.2");
        EXPECT_EQ(a.sampleRate, c.sampleRate) << c.rate;
        EXPECT_EQ(a.channelCount, c.channels) << c.layout;
        EXPECT_EQ(a.packetTime, c.packetTime) << c.interval;
        // Only the sum is pinned, at 4 for every case.
        EXPECT_EQ(a.format + a.formatVariant, 4u);
        EXPECT_EQ(a.bitDepth, 24);
        EXPECT_EQ(a.measuredSampleRate, 47999u);
    }
}

// Runs each check with feature 1 off and on; the names "Off" and "On" come from the instantiation
// below.
class NmosSenderTagSourcesTest : public NmosSenderRecordsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NmosSenderTagSourcesTest, UnitWideSourcesPointToTheFeatureGroupAndCodecAudioToGroupTwo)
{
    const bool feature1 = GetParam();
    // Unit-wide sources go to group 1's records with feature 1 and to group 2's without it.
    const std::string featureVideo = feature1 ? ".1.1" : ".2.1";
    const std::string featureAudio = feature1 ? ".1.2" : ".2.2";
    AddEncoders();
    AddRows({".1.1.1.1", ".1.1.2.1", ".2.1.1.1"});
    Status("inputselectionPrimary", ".0", "3");
    Status("videoencodeState", ".2", "2");
    Status("audioencodeState", ".1", "1");
    // The feature flag is given to Make, before the records are built.
    Make(feature1);
    Build();

    const auto& video = m_Access->VideoSenderTagVars();
    // Written last while group 2 is built, and still the feature group's.
    for (const char* key : {"inputselectionPrimary.0", "hdmiinputVideoChromaFormat.1", "hdmiinputVideoBitDepth.1",
                            "vcuencodeEncodeMode.1"}) {
        EXPECT_EQ(Target(video, key), featureVideo) << key;
    }
    // Per-encoder variables map to their own group's video, whichever feature setting is used.
    EXPECT_EQ(Target(video, "videoencodeState.1"), ".1.1");
    EXPECT_EQ(Target(video, "videoencodeState.2"), ".2.1");
    EXPECT_EQ(Target(video, "videoencodeAspectRatioMode.2"), ".2.1");
    EXPECT_EQ(Target(video, "ipmxoutputDestinationPort.2.1.1.1"), ".2.1");
    EXPECT_EQ(Tag(Video(".1.1").tags, "videoInputSelection"), "3");
    EXPECT_EQ(Tag(Video(".2.1").tags, "videoCodecState"), "2");

    const auto& audio = m_Access->AudioSenderTagVars();
    // Audio codec variables of audioencode .1 map to group 2's audio key, ".2.2", although no
    // group-2 audio row was added.
    EXPECT_EQ(Target(audio, "audioencodeState.1"), ".2.2");
    EXPECT_EQ(Target(audio, "audioencodeOutputProfile.1"), ".2.2");
    EXPECT_EQ(Target(audio, "inputselectionAudioSource.0"), featureAudio);
    EXPECT_EQ(Target(audio, "st2110outputaudioMuteEnable.1"), featureAudio);
    // The tag value itself still lands on group 1's audio record.
    EXPECT_EQ(Tag(Audio(".1.2").tags, "audioCodecState"), "1");
    EXPECT_EQ(Tag(Audio(".1.2").tags, "urn:x-nmos:tag:grouphint/v1.0"), "IP OUT 1:Audio");
    // The ten stream and hint tags, plus 12 source tags for audio and 21 for video, under either
    // feature setting.
    EXPECT_EQ(Audio(".1.2").tags.size(), 10u + 12u);
    EXPECT_EQ(Video(".1.1").tags.size(), 10u + 21u);
}

INSTANTIATE_TEST_SUITE_P(Feature1, NmosSenderTagSourcesTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

TEST_F(NmosSenderRecordsTest, OddRowDigitsAndValuesAreHandledWithoutARecord)
{
    AddEncoders();
    // 70000 does not fit in 16 bits; 70000 − 65536 leaves port 4464.
    AddRow({".1.1.1.1", "239.10.0.1", "70000", "1", "1"});
    // Type 4 is outside video, audio and anc; path 3 is neither primary nor secondary.
    AddRows({".1.1.4.1", ".1.3.2.1"});
    Make();
    Build();
    // A port beyond 16 bits keeps its low 16 bits.
    EXPECT_EQ(Video(".1.1").primary.port, 70000 % 65536);
    // Type 4: nothing but its leg; path 3: no record, but the row is indexed.
    EXPECT_EQ(m_Access->SenderOids().count(".1.1.4.1"), 0u);
    // The path-3 audio row indexes to "Audio_sender.1" but makes no ".1.2" record.
    EXPECT_EQ(m_Access->AudioSenders().count(".1.2"), 0u);
    EXPECT_EQ(m_Access->SenderOids().at(".1.3.2.1"), "Audio_sender.1");
}

TEST_F(NmosSenderRecordsTest, RebuildKeepsRecordsOfRowsGoneAndAnEmptyListChangesNothing)
{
    AddEncoders();
    AddRows({".1.1.1.1", ".2.1.1.1"});
    Make();
    Build();
    // The row is removed from the engine, but the ".2.1" record built from it stays after the
    // rebuild.
    ASSERT_TRUE(Engine().RemoveRow("IpmxOutput", ".2", ".2.1.1.1").Ok());
    Status("ipmxoutputDestinationPort", ".1.1.1.1", "5010");
    m_Access->NmosConnectionConfig();
    EXPECT_EQ(Video(".1.1").primary.port, 5010);
    EXPECT_EQ(m_Access->VideoSenders().count(".2.1"), 1u);

    // With the IpmxOutput list of group .1 emptied, a rebuild leaves port 5010 as it was.
    ASSERT_TRUE(Engine().RemoveAllRows("IpmxOutput", ".1").Ok());
    m_Access->NmosConnectionConfig();
    EXPECT_EQ(Video(".1.1").primary.port, 5010);
}

TEST_F(NmosSenderRecordsTest, MissingListsAreRefusedAndMissingEncodersLeaveTheOutputSinks)
{
    // Captures the controller's log channel, so the refusal reasons can be checked.
    TestSupport::LogCapture log("sw.nmos.controller");
    Make();
    // No IpmxOutput rows exist yet, so the config is refused before anything else is read.
    EXPECT_FALSE(m_Access->IpmxOutputConfig());
    EXPECT_TRUE(log.Contains("IpmxOutputConfig no data about IpmxOutput"));

    AddRows({".1.1.1.1"});
    // Rows now exist but AddEncoders was not called, so the refusal names VideoEncode.
    EXPECT_FALSE(m_Access->IpmxOutputConfig());
    EXPECT_TRUE(log.Contains("IpmxOutputConfig no data about VideoEncode"));

    // The output row's sink stays: its change reaches the event thread.
    std::mutex lock;
    std::vector<std::string> seen;
    // The observer runs on the controller's event thread, so seen is guarded by lock on both
    // sides.
    m_Access->SetEventObserver([&](const Event_t& event) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(event.name + event.oid.OidStr() + "=" + event.value);
    });
    // Requests a free port before Start, so the controller can run beside other tests.
    m_Access->UseFreePort();
    m_Controller->Start();
    Status("ipmxoutputDestinationPort", ".1.1.1.1", "5020");
    // Polls until the change appears; no config succeeded, yet the row's sink still delivers it.
    EXPECT_TRUE(TestSupport::WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(seen.begin(), seen.end(), "ipmxoutputDestinationPort.1.1.1.1=5020") != seen.end();
    }));
    // The observer captures lock and seen by reference, so the controller is reset while both are
    // still in scope.
    m_Controller.reset();
}

TEST_F(NmosSenderRecordsTest, SchemaServedSendersFlowsAndSourcesAreValidAndCarryTheCapabilities)
{
    std::string why;
    // Needs the IS-04 schemas; without them the test is skipped with the reason.
    if (!TestSupport::NmosSchema::Available(&why)) {
        GTEST_SKIP() << why;
    }
    AddEncoders();
    for (const char* inst : ALL_ROWS) {
        AddRows({inst});
    }
    // Group 1 uses display type 42 and group 2 uses 33, the interlaced type that the flow check
    // below expects.
    Status("videoencodeOutputFormat", ".1", "42");
    Status("videoencodeOutputFormat", ".2", "33");
    Make();
    Build();

    // Returns the base URL of the served records, or "" when serving failed.
    const std::string base = ServeRecords("R-KTX-4");
    ASSERT_NE(base, "");
    Nmos::NmosConfigurator& node = m_Access->Configurator();

    TestSupport::NmosHttpClient client;
    std::vector<std::pair<std::string, std::string>> checks;
    const std::pair<const char*, const char*> kinds[] = {
        {"senders", "is-04/sender.json"}, {"flows", "is-04/flow.json"}, {"sources", "is-04/source.json"}};
    for (const auto& [kind, schema] : kinds) {
        // Pairs each served sender, flow and source with its schema, so one CheckAll reports every
        // failure together.
        CollectServed(base, kind, schema, 5, checks);
    }
    // CheckAll returns "" only when every collected check passes.
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(checks), "");

    const auto h264 =
        nlohmann::json::parse(client.Get(base + "senders/" + node.GetResourceUuid("sender", "Video_sender.2")).body);
    EXPECT_EQ(h264["caps"], nlohmann::json::parse(GetVideoSenderConstraintH264()));
    const auto anc =
        nlohmann::json::parse(client.Get(base + "senders/" + node.GetResourceUuid("sender", "Anc_sender.1")).body);
    EXPECT_EQ(anc["caps"], nlohmann::json::parse(GetAncSenderConstraintDefault()));
    // No codec set: the encoder sends H.265.
    const auto flow =
        nlohmann::json::parse(client.Get(base + "flows/" + node.GetResourceUuid("flow", "Video_sender.2")).body);
    EXPECT_EQ(flow["media_type"], "video/H265");
    // Display type 33 is interlaced, so the flow reports interlaced_tff.
    EXPECT_EQ(flow["interlace_mode"], "interlaced_tff");
    node.StopNmos();
}

// The payload type of every line of a transport file that names one (m=, rtpmap, fmtp), "|"
// between them, and the o= version.
struct FileView_t {
    // The payload types in file order, such as "96|96|96".
    std::string payloadTypes;
    // The session version from the o= line; stays 0 when no o= line is found.
    uint64_t version = 0;
};

// Splits the SDP on CRLF. A last line without CRLF is still read, because npos takes the rest of
// the text.
FileView_t ViewOf(const std::string& sdp)
{
    FileView_t view;
    size_t start = 0;
    while (start < sdp.size()) {
        const size_t end = sdp.find("\r\n", start);
        const std::string line = sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? sdp.size() : end + 2;
        std::string type;
        if (line.rfind("m=", 0) == 0) {
            // The last space-separated field of an m= line, e.g. "m=video 5004 RTP/AVP 96" gives
            // "96".
            type = line.substr(line.rfind(' ') + 1);
        } else if (line.rfind("a=rtpmap:", 0) == 0 || line.rfind("a=fmtp:", 0) == 0) {
            const size_t colon = line.find(':');
            // The text between the first colon and the first space, e.g. "a=rtpmap:96 H264/90000"
            // gives "96".
            type = line.substr(colon + 1, line.find(' ') - colon - 1);
        } else if (line.rfind("o=", 0) == 0) {
            std::istringstream fields(line);
            std::string skip;
            // The first two fields, "o=<user>" and the session id, are skipped; the third is the
            // version.
            fields >> skip >> skip >> view.version;
            continue;
        } else {
            continue;
        }
        view.payloadTypes += (view.payloadTypes.empty() ? "" : "|") + type;
    }
    return view;
}

TEST_F(NmosSenderRecordsTest, CodecSendersTransportFileNamesThePayloadTypeItsEncoderSendsWith)
{
    // Group 1 has one row and group 2 has two paths, so group 2's file has two legs and group 1's
    // has one.
    AddEncoders();
    AddRows({".1.1.1.1", ".2.1.1.1", ".2.2.1.1"});
    Status("videoencodeOutputFormat", ".2", "33");
    // Encoder .1 runs codec 3 and encoder .2 runs codec 1; the cases show that encoder .1's codec
    // never changes group 2's file.
    Status("videoencodeCodec", ".1", "3");
    Status("videoencodeCodec", ".2", "1");
    Status("vcuencodeEncodeMode", ".1", "1");
    Status("nmosStartup", ".0", "1");
    Make();
    Build();
    const std::string base = ServeRecords("R-KTX-4");
    ASSERT_NE(base, "");
    Nmos::NmosConfigurator& node = m_Access->Configurator();
    const auto file = [&](const char* id) { return ViewOf(TransportFile(base, id)); };

    struct Case_t {
        const char* name; // a parameter changed live, "" for the records as built
        const char* inst;
        const char* value;
        const char* payloadTypes; // both legs: m=, rtpmap, fmtp each
        bool republished;
    };
    // Traced from the cases: with encode mode 1, H.264 is sent as 98 and H.265 as 99; with mode 0
    // or 2 they are 96 and 97.
    const Case_t cases[] = {
        {"", "", "", "98|98|98|98|98|98", true},
        {"vcuencodeEncodeMode", ".1", "0", "96|96|96|96|96|96", true},
        {"vcuencodeEncodeMode", ".1", "2", "96|96|96|96|96|96", true},
        {"videoencodeCodec", ".2", "2", "97|97|97|97|97|97", true},
        {"vcuencodeEncodeMode", ".1", "1", "99|99|99|99|99|99", true},
        {"videoencodeCodec", ".1", "1", "99|99|99|99|99|99", false},
        {"videoencodeCodec", ".2", "1", "98|98|98|98|98|98", true},
    };
    uint64_t version = 0;
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.inst + "=" + c.value);
        // The first case has no change and checks the records as built.
        if (*c.name != '\0') {
            Status(c.name, c.inst, c.value);
            // Status stores the value, then the change is handed to the controller as a vars
            // event.
            m_Access->HandleVarsEvent(c.name, c.inst, c.value);
        }
        const FileView_t codec = file("Video_sender.2");
        EXPECT_EQ(codec.payloadTypes, c.payloadTypes);
        // A republished file must carry a higher o= version; otherwise the version must not rise.
        EXPECT_EQ(codec.version > version, c.republished);
        version = codec.version;
        // Group 1's file keeps 112 on its one leg throughout, whatever group 2's codec or mode is.
        EXPECT_EQ(file("Video_sender.1").payloadTypes, "112|112|112");
    }
    node.StopNmos();
}

// The first line of an SDP text that begins so, without its end; "" when none does.
std::string LineOf(const std::string& sdp, const std::string& start)
{
    // The match is searched after a CRLF, so the first line of the text is never found.
    const size_t at = sdp.find("\r\n" + start);
    if (at == std::string::npos) {
        return "";
    }
    // When the matched line is the last one with no CRLF after it, npos makes substr take the rest
    // of the text.
    return sdp.substr(at + 2, sdp.find("\r\n", at + 2) - (at + 2));
}

// One case per videoencodeCodec value, as a chain: as built, then after the encoder names a
// profile, then after the codec changes.
struct CodecCase_t {
    const char* setting; // videoencodeCodec of the codec encoder
    const char* mediaType;
    const char* rtpmap;    // payload type 96/97: encode mode 0
    const char* fmtp;      // before the encoder names a profile
    const char* named;     // the profile and level the encoder then names
    const char* namedFmtp; // with them
    const char* other;     // the codec setting changed to
    const char* otherType;
    const char* otherRtpmap; // with the first codec's profile still named
    const char* otherFmtp;
};

// gtest prints the parameter by its setting alone, not as raw bytes.
void PrintTo(const CodecCase_t& c, std::ostream* out)
{
    *out << "videoencodeCodec " << c.setting;
}

// Instantiated with one case per codec setting: 1, 2, 3 and 0.
class NmosCodecSenderNamingTest : public NmosSenderRecordsTest, public ::testing::WithParamInterface<CodecCase_t> {};

// Before its first commit the encoder names no profile (on a unit, for as long as no source is
// connected): the codec sender's flow, transport file and capabilities still name the codec its
// setting selects, any the encoder cannot encode taken as H.265 as the encoder corrects it. The
// profile's parameters join once it names one; a change of codec moves flow and file at once,
// with no parameter of the previous codec's profile left in the file.
TEST_P(NmosCodecSenderNamingTest, FlowFileAndCapabilitiesNameTheCodecItsSettingSelects)
{
    const CodecCase_t& c = GetParam();
    AddEncoders();
    AddRows({".2.1.1.1"});
    // Settings 3 and 0 still give H.265, as the cases show.
    Status("videoencodeCodec", ".2", c.setting);
    // Encode mode 0 makes the payload types 96 for H.264 and 97 for H.265.
    Status("vcuencodeEncodeMode", ".1", "0");
    Status("nmosStartup", ".0", "1");
    Make();
    Build();
    const std::string base = ServeRecords("R-KTX-4");
    ASSERT_NE(base, "");
    Nmos::NmosConfigurator& node = m_Access->Configurator();
    TestSupport::NmosHttpClient client;
    const auto flowType = [&] {
        const std::string flow = client.Get(base + "flows/" + node.GetResourceUuid("flow", "Video_sender.2")).body;
        // Parses without throwing; value() gives "" when media_type is absent.
        return nlohmann::json::parse(flow, nullptr, false).value("media_type", "");
    };
    const auto file = [&] { return TransportFile(base, "Video_sender.2"); };

    EXPECT_EQ(flowType(), c.mediaType);
    std::string sdp = file();
    EXPECT_EQ(LineOf(sdp, "a=rtpmap:"), c.rtpmap) << sdp;
    EXPECT_EQ(LineOf(sdp, "a=fmtp:"), c.fmtp) << sdp;
    auto sender = nlohmann::json::parse(
        client.Get(base + "senders/" + node.GetResourceUuid("sender", "Video_sender.2")).body, nullptr, false);
    ASSERT_TRUE(sender.is_object());
    // The first constraint set's media type enum must list the flow's type.
    const auto allowed = sender["caps"]["constraint_sets"][0]["urn:x-nmos:cap:format:media_type"]["enum"];
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), c.mediaType), allowed.end()) << allowed.dump();

    const std::string named = c.named;
    // "PROFILE_M4_HIGH LEVEL_4_2" is split at its space into profile and level.
    const std::string profile = named.substr(0, named.find(' '));
    const std::string level = named.substr(named.find(' ') + 1);
    for (const auto& [name, value] :
         {std::pair{"videoencodeOutputProfile", profile}, {"videoencodeOutputLevel", level}}) {
        // Both are stored and then handled, so the file is read after the encoder has named its
        // profile.
        Status(name, ".2", value);
        m_Access->HandleVarsEvent(name, ".2", value);
    }
    sdp = file();
    EXPECT_EQ(LineOf(sdp, "a=rtpmap:"), c.rtpmap) << sdp;
    // The rtpmap stays the same while the fmtp gains the profile's parameters, e.g.
    // profile-level-id=64002A for case Codec1.
    EXPECT_EQ(LineOf(sdp, "a=fmtp:"), c.namedFmtp) << sdp;

    Status("videoencodeCodec", ".2", c.other);
    // Switching codec moves the flow and the file at once; the new fmtp keeps no parameter from
    // the previous codec's profile.
    m_Access->HandleVarsEvent("videoencodeCodec", ".2", c.other);
    EXPECT_EQ(flowType(), c.otherType);
    sdp = file();
    EXPECT_EQ(LineOf(sdp, "a=rtpmap:"), c.otherRtpmap) << sdp;
    EXPECT_EQ(LineOf(sdp, "a=fmtp:"), c.otherFmtp) << sdp;
    // Stops the node, so the served records end with this test.
    node.StopNmos();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, NmosCodecSenderNamingTest,
    ::testing::Values(
        CodecCase_t{"1", "video/H264", "a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1;",
                    "PROFILE_M4_HIGH LEVEL_4_2", "a=fmtp:96 packetization-mode=1; profile-level-id=64002A;",
                    "2", "video/H265", "a=rtpmap:97 H265/90000", "a=fmtp:97 tx-mode=SRST;"},
        CodecCase_t{"2", "video/H265", "a=rtpmap:97 H265/90000", "a=fmtp:97 tx-mode=SRST;",
                    "PROFILE_MH_MAIN LEVEL_5_1", "a=fmtp:97 profile-id=1; tier-flag=0; level-id=153; tx-mode=SRST;",
                    "1", "video/H264", "a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1;"},
        CodecCase_t{"3", "video/H265", "a=rtpmap:97 H265/90000", "a=fmtp:97 tx-mode=SRST;",
                    "PROFILE_MH_MAIN10 LEVEL_4", "a=fmtp:97 profile-id=2; tier-flag=0; level-id=120; tx-mode=SRST;",
                    "1", "video/H264", "a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1;"},
        CodecCase_t{"0", "video/H265", "a=rtpmap:97 H265/90000", "a=fmtp:97 tx-mode=SRST;",
                    "PROFILE_MH_MAIN LEVEL_5_1", "a=fmtp:97 profile-id=1; tier-flag=0; level-id=153; tx-mode=SRST;",
                    "1", "video/H264", "a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1;"}),
    [](const auto& info) { return std::string("Codec") + info.param.setting; });
// clang-format on

} // namespace

} // namespace NmosSenderRecordsTestFile
