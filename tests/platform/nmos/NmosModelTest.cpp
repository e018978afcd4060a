// NodeModel: the records' defaults, the resource ids (name-based, stable across restarts on the
// same seed), their dotted form, the tables that turn library codes into IS-04 values, and the
// versions and refusals of the record updates.
#include "nmos/NodeModel.h"

#include "nmos/internal/NodeDocuments.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <regex>

namespace NmosModelTestFile {

// Actual values are widened to long long so fields of different integer types fit in one table,
// and the field name labels any failure.
struct DefaultCase {
    const char* field;
    long long actual;
    long long expected;
};

TEST(NmosModelTest, RecordsStartWithTheDefaultsTheControllerReliesOn)
{
    const Nmos::ConnectionConfig_t leg;
    const Nmos::VideoSender_t video;
    const Nmos::AudioSender_t audio;
    const Nmos::VideoReceiver_t videoRx;
    const Nmos::AudioReceiver_t audioRx;
    const Nmos::Input_t input;
    const Nmos::Output_t output;
    const Nmos::GeneralConfig_t config;
    const DefaultCase cases[] = {
        {"leg.enabled", leg.enabled, 1},
        {"video.width", video.width, 1920},
        {"video.height", video.height, 1080},
        {"video.frameRate", video.frameRate, 3},
        {"video.sampling", video.sampling, 1},
        {"video.colorimetry", video.colorimetry, 1},
        {"video.bitDepth", video.bitDepth, 8},
        {"video.interlaced", video.interlaced, 0},
        {"video.format", video.format, 1},
        {"video.bitrate", video.bitrate, 0},
        {"video.groupFlagA", video.groupFlagA, 0},
        {"audio.format", audio.format, 2},
        {"audio.sampleRate", audio.sampleRate, 48000},
        {"audio.bitDepth", audio.bitDepth, 24},
        {"audio.channelCount", audio.channelCount, 16},
        {"audio.packetTime", audio.packetTime, 125},
        {"audio.formatVariant", audio.formatVariant, 2},
        {"videoRx.frameRate", videoRx.frameRate, 3},
        {"audioRx.channelCount", audioRx.channelCount, 16},
        {"input.connected", input.connected, 0},
        {"input.adjustToCaps", input.adjustToCaps, 0},
        {"output.edidSupported", output.edidSupported, 1},
        {"config.port", config.port, 8181},
        {"config.registryPort", config.registryPort, 8181},
        {"config.registrationMode", config.registrationMode, 0},
        {"config.ptpDomain", config.ptpDomain, 127},
        {"config.multicastDns", config.multicastDns, 1},
        {"config.peerDiscovery", config.peerDiscovery, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.field;
    }
    // A fresh leg has no address yet, and the address prints as all zeros.
    EXPECT_EQ(leg.address.ToString(), "0.0.0.0");
    EXPECT_EQ(input.signalState, "no_signal");
    EXPECT_EQ(output.signalState, "signal_present");
    EXPECT_EQ(config.registryAddress, "host");
    EXPECT_EQ(config.interfaceName, "undefined");
    EXPECT_EQ(config.unicastDomain, "auto");
    EXPECT_EQ(config.peerDomain, "auto");
    EXPECT_TRUE(video.capabilities.empty() && video.tags.empty() && config.nics.empty());
}

TEST(NmosModelTest, DottedFormIsTheFourWordsInDecimalAndComesBack)
{
    // The 32 hex digits are read as four 32-bit words: 00000001, 00000002, 00000003 and ffffffff,
    // the last being 4294967295.
    EXPECT_EQ(Nmos::NodeModel::ToDotted("00000001-0000-0002-0000-0003ffffffff"), "1.2.3.4294967295");
    EXPECT_EQ(Nmos::NodeModel::FromDotted("1.2.3.4294967295"), "00000001-0000-0002-0000-0003ffffffff");
    const std::string uuid = "5f1a9c3e-7b2d-5e4f-8a6b-0c1d2e3f4a5b";
    EXPECT_EQ(Nmos::NodeModel::FromDotted(Nmos::NodeModel::ToDotted(uuid)), uuid);
    // Refused inputs: empty, three or five parts, a word above 4294967295, non-digits, an empty
    // part, and a sign; each gives the empty string.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.4294967296", "a.b.c.d", "1..2.3", "1.2.3.-4"}) {
        EXPECT_EQ(Nmos::NodeModel::FromDotted(bad), "") << bad;
    }
    EXPECT_EQ(Nmos::NodeModel::ToDotted("not a uuid"), "");
}

TEST(NmosModelTest, ANewModelOnTheSameRootGivesTheSameIdsAndAnotherRootOthers)
{
    // first is declared outside the block so it outlives the first TempRoot and can be compared
    // under the second.
    std::string first;
    {
        TestSupport::TempRoot root;
        Nmos::NodeModel model;
        first = model.IdOf("sender", "Video_sender.1");
        // Version nibble 5 and variant 8 to b make this a name-based UUID under the RFC 4122
        // layout.
        EXPECT_TRUE(std::regex_match(
            first, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
            << first;
        EXPECT_TRUE(root.Exists("/var/config/nmos/node_seed"));
        // A second model on the same root reads the seed written by the first, so it gives the
        // same id; changing either the kind or the name gives another id.
        Nmos::NodeModel again;
        EXPECT_EQ(again.IdOf("sender", "Video_sender.1"), first);
        EXPECT_NE(again.IdOf("receiver", "Video_sender.1"), first);
        EXPECT_NE(again.IdOf("sender", "Video_sender.2"), first);
    }
    // A new root has no seed, so a new one is made and the same kind and name give a different id.
    TestSupport::TempRoot other;
    Nmos::NodeModel model;
    EXPECT_NE(model.IdOf("sender", "Video_sender.1"), first);
}

TEST(NmosModelTest, ASeedFileThatIsNoUuidIsReplaced)
{
    TestSupport::TempRoot root;
    root.WriteFile("/var/config/nmos/node_seed", "garbage\n");
    Nmos::NodeModel model;
    // Only the first 36 characters are parsed, the length of a UUID, so whatever the seed file
    // holds after the UUID does not matter.
    EXPECT_TRUE(Nmos::NodeModel::ParseUuid(root.ReadFile("/var/config/nmos/node_seed").substr(0, 36)).has_value());
    // The replaced seed is persisted: a second model reads it back and derives the same device id.
    Nmos::NodeModel again;
    EXPECT_EQ(again.IdOf("device", "R-KTX-4"), model.IdOf("device", "R-KTX-4"));
}

struct CodeCase {
    uint32_t code;
    const char* expected;
};

TEST(NmosModelTest, LibraryCodesMapByTableAndCodesOutsideTakeTheRecordDefault)
{
    // Codes 0 to 9 follow the table; 10 and 99 fall outside it and get 30000/1001, the rate of
    // code 3, which is the record's default frameRate.
    const CodeCase rates[] = {{0, "24000/1001"}, {1, "24/1"},  {2, "25/1"},        {3, "30000/1001"},
                              {4, "30/1"},       {5, "50/1"},  {6, "60000/1001"},  {7, "60/1"},
                              {8, "100/1"},      {9, "120/1"}, {10, "30000/1001"}, {99, "30000/1001"}};
    for (const auto& c : rates) {
        const auto rate = Nmos::internal::GrainRateOf(c.code);
        EXPECT_EQ(std::to_string(rate["numerator"].get<int>()) + "/" + std::to_string(rate["denominator"].get<int>()),
                  c.expected)
            << c.code;
    }
    // Code 4 is outside the table and gets 4:2:2, the value of code 1, the default sampling.
    const CodeCase samplings[] = {
        {0, "YCbCr-4:4:4"}, {1, "YCbCr-4:2:2"}, {2, "YCbCr-4:2:0"}, {3, "RGB"}, {4, "YCbCr-4:2:2"}};
    for (const auto& c : samplings) {
        EXPECT_EQ(Nmos::internal::SamplingOf(c.code), c.expected) << c.code;
    }
    // Codes 3 and 255 fall back to BT709, the value of code 1, the default colorimetry.
    const CodeCase colorimetries[] = {{0, "BT601"}, {1, "BT709"}, {2, "BT2020"}, {3, "BT709"}, {255, "BT709"}};
    for (const auto& c : colorimetries) {
        EXPECT_EQ(Nmos::internal::ColorspaceOf(c.code), c.expected) << c.code;
    }
    // Code 7 is unknown and gets jxsv, the same as code 1, the default format.
    const CodeCase formats[] = {{4, "video/jxsv"}, {2, "video/H264"}, {1, "video/jxsv"}, {7, "video/jxsv"}};
    for (const auto& c : formats) {
        EXPECT_EQ(Nmos::internal::MediaTypeOfVideoFormat(c.code), c.expected) << c.code;
    }
    // Only code 1 is interlaced; 0 and any other code are progressive.
    EXPECT_EQ(Nmos::internal::InterlaceModeOf(1), "interlaced_tff");
    EXPECT_EQ(Nmos::internal::InterlaceModeOf(0), "progressive");
    EXPECT_EQ(Nmos::internal::InterlaceModeOf(2), "progressive");
    // Only 10 and 12 are kept; any other depth, such as 9, becomes 8, the default bitDepth.
    EXPECT_EQ(Nmos::internal::DepthOf(10), 10u);
    EXPECT_EQ(Nmos::internal::DepthOf(12), 12u);
    EXPECT_EQ(Nmos::internal::DepthOf(9), 8u);
}

// The codec path's named codec decides its media type; only a record that names none falls back
// to the encoder's profile (which can still be the previous codec's), and the JPEG XS path
// ignores both. A video receiver lists its path's types, the path's own first.
TEST(NmosModelTest, CodecPathMediaTypeIsItsNamedCodecAndReceiversListTheirPathsTypes)
{
    struct Case_t {
        uint32_t format;
        const char* profile;
        Nmos::Codec_e codec;
        const char* expected;
    };
    // A named codec wins over the profile, in both directions. The MH profile gives H265 only when
    // the codec is unnamed. Code 7, outside the named codecs, gives H264 here with an empty
    // profile. Formats 4 and 1 give jxsv whatever the profile or codec.
    const Case_t cases[] = {
        {2, "", Nmos::CODEC_UNNAMED, "video/H264"},
        {2, "PROFILE_MH_MAIN", Nmos::CODEC_UNNAMED, "video/H265"},
        {2, "", Nmos::CODEC_H265, "video/H265"},
        {2, "PROFILE_MH_MAIN", Nmos::CODEC_H264, "video/H264"},
        {2, "PROFILE_M4_HIGH", Nmos::CODEC_H265, "video/H265"},
        {2, "", static_cast<Nmos::Codec_e>(7), "video/H264"},
        {4, "", Nmos::CODEC_H265, "video/jxsv"},
        {1, "PROFILE_MH_MAIN", Nmos::CODEC_H264, "video/jxsv"},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(Nmos::internal::MediaTypeOfVideoFormat(c.format, c.profile, c.codec), c.expected)
            << c.format << " " << c.profile << " " << c.codec;
    }

    // A default receiver and format 4 list only jxsv, while format 2 lists both codec types with
    // H264 first.
    Nmos::VideoReceiver_t receiver;
    EXPECT_EQ(Nmos::internal::VideoReceiverDocument(receiver, {})["caps"]["media_types"],
              nlohmann::json::array({"video/jxsv"}));
    receiver.format = 4;
    EXPECT_EQ(Nmos::internal::VideoReceiverDocument(receiver, {})["caps"]["media_types"],
              nlohmann::json::array({"video/jxsv"}));
    receiver.format = 2;
    EXPECT_EQ(Nmos::internal::VideoReceiverDocument(receiver, {})["caps"]["media_types"],
              nlohmann::json::array({"video/H264", "video/H265"}));
}

TEST(NmosModelTest, GrandmasterIdentityIsLowerCaseAndAMissingOneIsZeros)
{
    // Eight hex pairs are lower-cased; anything else, whether empty, seven pairs or a non-hex
    // pair, gives eight zero pairs.
    EXPECT_EQ(Nmos::NodeModel::GmidOf("00-1B-C5-FF-FE-0A-0B-0C"), "00-1b-c5-ff-fe-0a-0b-0c");
    EXPECT_EQ(Nmos::NodeModel::GmidOf(""), "00-00-00-00-00-00-00-00");
    EXPECT_EQ(Nmos::NodeModel::GmidOf("00-1B-C5-FF-FE-0A-0B"), "00-00-00-00-00-00-00-00");
    EXPECT_EQ(Nmos::NodeModel::GmidOf("zz-1B-C5-FF-FE-0A-0B-0C"), "00-00-00-00-00-00-00-00");
}

TEST(NmosModelTest, AnUnparsableCapabilityTextGivesEmptyCaps)
{
    Nmos::AncSender_t sender;
    sender.id = "Anc_sender.1";
    // The capability text is cut off mid-array, so it cannot be parsed, and caps becomes an empty
    // object instead of the document failing.
    sender.capabilities = "{\"constraint_sets\": [";
    auto& log = log4cpp::Category::getInstance("test.nmos.model");
    EXPECT_EQ(Nmos::internal::SenderDocument(sender, {}, log)["caps"], nlohmann::json::object());
    sender.capabilities = "{\"constraint_sets\": []}";
    EXPECT_EQ(Nmos::internal::SenderDocument(sender, {}, log)["caps"]["constraint_sets"], nlohmann::json::array());
}

TEST(NmosModelTest, UpdatesRefuseMissingIdsUnknownIdsAndDoubleAddsAndVersionsGrow)
{
    TestSupport::TempRoot root;
    Nmos::NodeModel model;
    Nmos::VideoSender_t sender;
    // An add without an id is refused, and so are an update or a remove of an id never added; the
    // listing stays empty.
    EXPECT_FALSE(model.UpdateVideoSender(Nmos::UPDATE_ADD, sender));
    sender.id = "Video_sender.1";
    EXPECT_FALSE(model.UpdateVideoSender(Nmos::UPDATE_UPDATE, sender));
    EXPECT_FALSE(model.UpdateVideoSender(Nmos::UPDATE_REMOVE, sender));
    EXPECT_EQ(model.RenderList(Nmos::NodeModel::KIND_SENDERS), "[]");

    ASSERT_TRUE(model.UpdateVideoSender(Nmos::UPDATE_ADD, sender));
    EXPECT_FALSE(model.UpdateVideoSender(Nmos::UPDATE_ADD, sender));
    const auto id = model.IdOf("sender", sender.id);
    // The version has the IS-04 form "<seconds>:<nanoseconds>"; the two numbers form a pair, so
    // the comparison checks seconds first, then nanoseconds.
    auto versionOf = [&] {
        const auto doc = nlohmann::json::parse(model.RenderOne(Nmos::NodeModel::KIND_SENDERS, id));
        const std::string text = doc["version"];
        const auto colon = text.find(':');
        return std::make_pair(std::stoull(text.substr(0, colon)), std::stoull(text.substr(colon + 1)));
    };
    const auto before = versionOf();
    ASSERT_TRUE(model.UpdateVideoSender(Nmos::UPDATE_UPDATE, sender));
    EXPECT_GT(versionOf(), before);
    ASSERT_TRUE(model.UpdateVideoSender(Nmos::UPDATE_REMOVE, sender));
    // A removed sender renders as the empty string, not as an error document.
    EXPECT_EQ(model.RenderOne(Nmos::NodeModel::KIND_SENDERS, id), "");
}

} // namespace NmosModelTestFile
