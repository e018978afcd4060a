/*
 * Builds a video sender of each codec on a connection rig, fetches its IS-05 transport file and
 * takes it apart with a small SDP parser. Parse sorts lines into session attributes and per-media
 * fields, and hands each media's a= lines to ReadMediaAttribute and ReadFmtp. The codec tests copy
 * format, profile, level, sublevel and bitrate from a Case_t row onto the sender, then check each
 * leg's encoding, clock rate, required and absent fmtp keys, other formats' keys from ForeignKeys,
 * and bandwidth, plus the flow's media type. The leg tests disable one of two legs through a
 * staged PATCH.
 */
#include "nmos/NmosConfigurator.h"

// A sender's IS-05 transport file read the way a receiver of its codec reads it: the rtpmap's
// encoding, every parameter its payload format needs (RFC 9134 with ST 2110-22 for JPEG XS,
// RFC 6184 for H.264, RFC 7798 for H.265), none of another format's, no parameter twice, the
// bandwidth that ST 2110-22 asks for, and the flow naming the same media type. A leg that IS-05
// disabled is not described, nor is a duplication group left with one leg.
#include "support/NmosConnectionRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace NmosTransportFileTestFile {

using nlohmann::json;

// The rig's video sender that every test here changes and reads; with both legs enabled its
// transport file must hold two media descriptions.
const char* const SENDER = "Video_sender.1";

// One media description as a receiver takes it apart.
struct Media_t {
    // Kept as text from the m= line, e.g. "5004"; payloadType is that line's fourth field, e.g.
    // "96", and selects which rtpmap and fmtp lines belong to this media.
    std::string port;
    std::string payloadType;
    std::string address;
    std::string encoding; // of the rtpmap, "H264"
    std::string clockRate;
    std::vector<std::string> bandwidths; // "AS:1234"
    // A repeated key keeps its last value here; the repeat itself is recorded in duplicates.
    std::map<std::string, std::string> fmtp;
    std::vector<std::string> duplicates; // fmtp parameters given more than once
    // Empty when the media has no a=mid line.
    std::string mid;
};

// Session attributes are only the a= lines before the first m= line; every later line belongs to
// the last media seen.
struct Sdp_t {
    std::vector<std::string> sessionAttributes;
    std::vector<Media_t> media;
    std::vector<std::string> malformed; // lines that are no "<letter>=<text>"
};

// Strips spaces only, not tabs; a text of only spaces gives "", because first is then npos.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// "a=fmtp:96 key=value; flag; key=value": keys without a value count as present with "".
void ReadFmtp(const std::string& text, Media_t& media)
{
    // "depth=10; flag; width=1280" gives depth "10", flag "" and width "1280"; empty items, as
    // from a trailing ';', are skipped. The value is split at the first '=', so "a=b=c" gives key
    // a the value "b=c".
    std::stringstream parameters(text);
    std::string item;
    while (std::getline(parameters, item, ';')) {
        item = Trim(item);
        if (item.empty()) {
            continue;
        }
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        // Checked before the assignment, because after it the key would always be present.
        if (media.fmtp.count(key) != 0) {
            media.duplicates.push_back(key);
        }
        media.fmtp[key] = equals == std::string::npos ? "" : item.substr(equals + 1);
    }
}

void ReadMediaAttribute(const std::string& attribute, Media_t& media)
{
    // Both prefixes end in a space and carry this media's payload type, so lines for another
    // payload type, or "96" as the start of "960", are not taken.
    const std::string rtpmap = "rtpmap:" + media.payloadType + " ";
    const std::string fmtp = "fmtp:" + media.payloadType + " ";
    if (attribute.rfind(rtpmap, 0) == 0) {
        const std::string value = attribute.substr(rtpmap.size());
        // "jxsv/90000" gives encoding "jxsv" and clock rate "90000"; with no '/', find gives npos,
        // npos + 1 wraps to 0, and both fields hold the whole value.
        media.encoding = value.substr(0, value.find('/'));
        media.clockRate = value.substr(value.find('/') + 1);
    } else if (attribute.rfind(fmtp, 0) == 0) {
        ReadFmtp(attribute.substr(fmtp.size()), media);
    } else if (attribute.rfind("mid:", 0) == 0) {
        media.mid = attribute.substr(4);
    }
}

Sdp_t Parse(const std::string& text)
{
    Sdp_t sdp;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Drops the CR of CRLF line endings, so the letter check and the values see no trailing
        // \r.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Anything but a lowercase letter followed by '=' is malformed, including an empty line;
        // such lines are kept for the test's report and not parsed further.
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
            sdp.malformed.push_back(line);
            continue;
        }
        const std::string value = line.substr(2);
        if (line[0] == 'm') {
            Media_t media;
            std::stringstream fields(value);
            std::string kind;
            std::string profile;
            // From "video 5004 RTP/AVP 96" the port is "5004" and the payload type "96"; the media
            // kind and the transport profile are read only to skip them.
            fields >> kind >> media.port >> profile >> media.payloadType;
            sdp.media.push_back(media);
        } else if (sdp.media.empty()) {
            if (line[0] == 'a') {
                sdp.sessionAttributes.push_back(value);
            }
        } else if (line[0] == 'c') {
            std::stringstream fields(value);
            std::string network;
            std::string type;
            fields >> network >> type >> sdp.media.back().address;
        } else if (line[0] == 'b') {
            sdp.media.back().bandwidths.push_back(value);
        } else if (line[0] == 'a') {
            ReadMediaAttribute(value, sdp.media.back());
        }
    }
    return sdp;
}

// The parameters each payload format defines; a file of one format carries none of the others'.
const std::vector<std::string> JXSV_KEYS = {
    "packetmode", "transmode",   "profile",   "level",     "sublevel", "depth", "width", "height", "exactframerate",
    "sampling",   "colorimetry", "interlace", "segmented", "TCS",      "RANGE", "SSN",   "TP"};
const std::vector<std::string> H264_KEYS = {"packetization-mode",       "profile-level-id", "sprop-parameter-sets",
                                            "sprop-interleaving-depth", "max-mbps",         "max-fs"};
const std::vector<std::string> H265_KEYS = {"profile-space",       "profile-id", "tier-flag",         "level-id",
                                            "interop-constraints", "tx-mode",    "sprop-max-don-diff"};

// One codec row: format to bitrate are copied onto the sender; mediaType is the flow's media type,
// and its part after "video/" is the expected rtpmap encoding; required lists fmtp keys with their
// exact values.
struct Case_t {
    const char* name;
    uint32_t format; // library code: 4 JPEG XS, 2 H.264/H.265
    const char* profile;
    const char* level;
    const char* sublevel;
    uint32_t bitrate; // kbit/s
    const char* mediaType;
    std::map<std::string, std::string> required;
    std::vector<std::string> absent; // of its own format's, when the encoder does not name them
};

// Parameters every JPEG XS row expects whatever its profile; rows add profile, level and sublevel
// through With.
const std::map<std::string, std::string> JXSV_1280X720P50 = {{"packetmode", "0"},       {"depth", "10"},
                                                             {"width", "1280"},         {"height", "720"},
                                                             {"exactframerate", "50"},  {"sampling", "YCbCr-4:2:2"},
                                                             {"colorimetry", "BT709"},  {"TCS", "SDR"},
                                                             {"SSN", "ST2110-22:2019"}, {"TP", "2110TPN"}};

// map::insert never overwrites, so a key already in base keeps base's value; With can add keys but
// not change them.
std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more)
{
    base.insert(more.begin(), more.end());
    return base;
}

// H.264 rows expect RFC 6184 profile-level-id hex: "64002A" is profile_idc 0x64 (100, High) and
// level_idc 0x2A (42). Level 1b is written per profile, "42100B" for Baseline but "640009" for
// High. H.265 level-id is 30 times the level, so 5.1 gives 153 and 5 gives 150. In the hostile row
// depth must stay "10" with no duplicate keys, so the injected depth=16 would fail both checks.
const Case_t CASES[] = {
    {"JpegXs",
     4,
     "High444.12",
     "4k-2",
     "Sublev4bpp",
     123457,
     "video/jxsv",
     With(JXSV_1280X720P50, {{"profile", "High444.12"}, {"level", "4k-2"}, {"sublevel", "Sublev4bpp"}}),
     {}},
    // A name that is no plain token never reaches the file, so it cannot add a parameter.
    {"JpegXsWithAHostileProfileName",
     4,
     "High444.12; depth=16",
     "4k-2",
     "Sublev4bpp",
     2000,
     "video/jxsv",
     With(JXSV_1280X720P50, {{"level", "4k-2"}, {"sublevel", "Sublev4bpp"}}),
     {"profile"}},
    {"H264High42",
     2,
     "PROFILE_M4_HIGH",
     "LEVEL_4_2",
     "",
     20000,
     "video/H264",
     {{"packetization-mode", "1"}, {"profile-level-id", "64002A"}},
     {}},
    {"H264High10Level51",
     2,
     "PROFILE_M4_HIGH10",
     "LEVEL_5_1",
     "",
     60000,
     "video/H264",
     {{"packetization-mode", "1"}, {"profile-level-id", "6E0033"}},
     {}},
    {"H264High422Level4",
     2,
     "PROFILE_M4_HIGH422",
     "LEVEL_4",
     "",
     20000,
     "video/H264",
     {{"packetization-mode", "1"}, {"profile-level-id", "7A0028"}},
     {}},
    {"H264BaselineLevel1b",
     2,
     "PROFILE_M4_BASELINE",
     "LEVEL_1_B",
     "",
     100,
     "video/H264",
     {{"packetization-mode", "1"}, {"profile-level-id", "42100B"}},
     {}},
    {"H264HighLevel1b",
     2,
     "PROFILE_M4_HIGH",
     "LEVEL_1_B",
     "",
     100,
     "video/H264",
     {{"packetization-mode", "1"}, {"profile-level-id", "640009"}},
     {}},
    {"H264BeforeTheEncoderNamesAProfile",
     2,
     "",
     "",
     "",
     0,
     "video/H264",
     {{"packetization-mode", "1"}},
     {"profile-level-id"}},
    {"H265MainLevel51",
     2,
     "PROFILE_MH_MAIN",
     "LEVEL_5_1",
     "TIER_MAIN",
     30000,
     "video/H265",
     {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "153"}, {"tx-mode", "SRST"}},
     {}},
    {"H265Main42210HighTierLevel5",
     2,
     "PROFILE_MH_MAIN422_10",
     "LEVEL_5",
     "TIER_HIGH",
     60000,
     "video/H265",
     {{"profile-id", "4"}, {"tier-flag", "1"}, {"level-id", "150"}, {"tx-mode", "SRST"}},
     {}},
};

// Makes gtest print a failing parameter by its row name instead of raw bytes.
void PrintTo(const Case_t& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> ForeignKeys(const std::string& mediaType)
{
    std::vector<std::string> keys;
    for (const auto* own : {&JXSV_KEYS, &H264_KEYS, &H265_KEYS}) {
        const bool mine = (own == &JXSV_KEYS && mediaType == "video/jxsv") ||
                          (own == &H264_KEYS && mediaType == "video/H264") ||
                          (own == &H265_KEYS && mediaType == "video/H265");
        if (!mine) {
            keys.insert(keys.end(), own->begin(), own->end());
        }
    }
    return keys;
}

class TransportFileFixture : public ::testing::Test {
protected:
    // A wrong status is reported, but the body is still returned for the caller to parse.
    std::string TransportFile()
    {
        const auto reply = m_Rig.Http().Get(m_Rig.Url(m_Rig.SenderPath(SENDER) + "transportfile"));
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    }

    TestSupport::NmosConnectionRig m_Rig;
};

class NmosTransportFileTest : public TransportFileFixture, public ::testing::WithParamInterface<Case_t> {};

TEST_P(NmosTransportFileTest, EveryLegCarriesItsPayloadFormatsParametersAndNoneOfAnothers)
{
    const Case_t& c = GetParam();
    // Starts from the rig's current sender and overrides only the codec fields before passing it
    // to the node with UPDATE_ADD.
    Nmos::VideoSender_t sender = m_Rig.VideoSender(SENDER);
    sender.format = c.format;
    sender.profile = c.profile;
    sender.level = c.level;
    sender.sublevel = c.sublevel;
    sender.bitrate = c.bitrate;
    m_Rig.Node().UpdateVideoSender(Nmos::UPDATE_ADD, sender, false, false);

    const std::string text = TransportFile();
    const Sdp_t sdp = Parse(text);
    EXPECT_TRUE(sdp.malformed.empty()) << text;
    // ASSERT, since the per-leg checks below would otherwise pass silently on fewer legs.
    ASSERT_EQ(sdp.media.size(), 2u) << text;
    // Drops the six characters of "video/", so "video/H264" gives "H264" as the expected rtpmap
    // encoding.
    const std::string encoding = std::string(c.mediaType).substr(6);
    for (const Media_t& media : sdp.media) {
        EXPECT_EQ(media.encoding, encoding) << text;
        EXPECT_EQ(media.clockRate, "90000") << text;
        // A parameter written twice, as a profile name carrying "; depth=16" could cause, shows up
        // here.
        EXPECT_TRUE(media.duplicates.empty()) << text;
        for (const auto& [key, value] : c.required) {
            // ASSERT guards the at() on the next line, which would throw on a missing key.
            ASSERT_EQ(media.fmtp.count(key), 1u) << key << " missing:\n" << text;
            EXPECT_EQ(media.fmtp.at(key), value) << key << ":\n" << text;
        }
        for (const std::string& key : c.absent) {
            EXPECT_EQ(media.fmtp.count(key), 0u) << key << ":\n" << text;
        }
        for (const std::string& key : ForeignKeys(c.mediaType)) {
            EXPECT_EQ(media.fmtp.count(key), 0u) << key << " of another format:\n" << text;
        }
        // Only JPEG XS legs carry a b= line, "AS:" plus the bitrate in kbit/s, e.g. "AS:123457";
        // H.264 and H.265 legs must carry none.
        const std::vector<std::string> bandwidth = {"AS:" + std::to_string(c.bitrate)};
        EXPECT_EQ(media.bandwidths, encoding == "jxsv" ? bandwidth : std::vector<std::string>{}) << text;
    }
    // The sender's IS-04 flow must name the same media type that the transport file encodes.
    const auto flow = m_Rig.Http().Get(m_Rig.Url("/x-nmos/node/v1.3/flows/" + m_Rig.Uuid("flow", SENDER)));
    ASSERT_EQ(flow.status, 200);
    EXPECT_EQ(json::parse(flow.body)["media_type"], c.mediaType);
}

// Names each instance after its row, so every row name must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(SendersOfEachCodec, NmosTransportFileTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case_t>& info) { return info.param.name; });

// Which leg stays enabled, and the address and port that the single remaining media line must
// show.
struct LegCase_t {
    const char* name;
    bool primaryEnabled;
    bool secondaryEnabled;
    const char* describedAddress;
    const char* describedPort;
};

void PrintTo(const LegCase_t& c, std::ostream* os)
{
    *os << c.name;
}

class NmosTransportFileLegsTest : public TransportFileFixture, public ::testing::WithParamInterface<LegCase_t> {};

TEST_P(NmosTransportFileLegsTest, ADisabledLegIsNotDescribedAndNoGroupIsLeftWithOneLeg)
{
    const LegCase_t& c = GetParam();
    // Both legs start enabled; the PATCH disables one and activates immediately, so the active
    // state has changed before the file is read.
    m_Rig.AddVideoSender(SENDER);
    const json patch{
        {"transport_params", json::array({{{"rtp_enabled", c.primaryEnabled}}, {{"rtp_enabled", c.secondaryEnabled}}})},
        {"activation", {{"mode", "activate_immediate"}}}};
    const auto reply = m_Rig.Http().Request("PATCH", m_Rig.Url(m_Rig.SenderPath(SENDER) + "staged"), patch.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;

    const std::string text = TransportFile();
    const Sdp_t sdp = Parse(text);
    ASSERT_EQ(sdp.media.size(), 1u) << text;
    // The c= address keeps its "/64" suffix.
    EXPECT_EQ(sdp.media[0].address, std::string(c.describedAddress) + "/64") << text;
    EXPECT_EQ(sdp.media[0].port, c.describedPort) << text;
    // With one leg left the description is plain: no mid on the media and no a=group: session
    // attribute.
    EXPECT_EQ(sdp.media[0].mid, "") << text;
    for (const std::string& attribute : sdp.sessionAttributes) {
        EXPECT_NE(attribute.rfind("group:", 0), 0u) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(OneOfTwoLegs, NmosTransportFileLegsTest,
                         ::testing::Values(LegCase_t{"SecondDisabled", true, false, "239.1.1.1", "5004"},
                                           LegCase_t{"FirstDisabled", false, true, "239.2.1.1", "5006"}),
                         [](const ::testing::TestParamInfo<LegCase_t>& info) { return info.param.name; });

} // namespace NmosTransportFileTestFile
