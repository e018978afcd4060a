// The hardware decoder on its default engine, FFmpeg's decoder behind the codec library, with
// ffmpeg and ffprobe as the oracle: ffmpeg-made H.264 and H.265 streams fed as access units
// (cut where ffprobe puts its packets, pushed whole) and as the stream ring's 1008-byte
// fragments (parsed first) decode into as many pictures as ffprobe counts frames, of the
// stream's size and layout (NV12, NV16, XV15, XV20), and each plane of picture k is frame k
// of ffmpeg's framemd5 of that plane; an HDR10 stream made with libx265 delivers the
// mastering display and light levels ffprobe shows as side data; a push holding several units
// shows every picture, also as simple mode merges small ones; a 4:4:4 stream shows nothing and
// says so once; garbled, truncated and noise units harm nothing; a unit the codec rejects soon
// after the resolution hides frames and one rejected later is only logged.
#include "codec/VcuDecoder.h"

#include "codec/VcuConversions.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/PlaneMd5.h"
#include "support/SplitText.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace VcuDecoderFfmpegTestFile {

namespace {

using Pic = Cmf::PictureInfo_t;
using Codec = Cmf::VideoCodecInfo_t;
using PixelFormat_e = Pic::PixelFormat_e;
using Profile_e = Codec::Profile_e;
using TestSupport::VideoFixture_t;

const char PLANES[] = "yuv";

// clang-format off
// Layouts the parsers' standard fixtures leave out: 8-bit 4:2:2, and 10-bit 4:2:0 carrying HDR10.
const VideoFixture_t kAvc422{"avc_high422_8", false, "25", "1",
    {"-c:v", "libx264", "-profile:v", "high422", "-pix_fmt", "yuv422p"}};
const VideoFixture_t kHevcHdr10{"hevc_main10_hdr10", true, "25", "1",
    {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
     "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
     "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400"}};
// Units of a few hundred bytes, as the decoder merges them at the start of a stream.
const VideoFixture_t kAvcSmallUnits{"avc_high_small_units", false, "25", "2",
    {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "0", "-qp", "51"}};
// A layout no display buffer holds.
const VideoFixture_t kAvc444{"avc_high444", false, "25", "1",
    {"-c:v", "libx264", "-profile:v", "high444", "-pix_fmt", "yuv444p"}};
// clang-format on

VideoFixture_t FixtureNamed(const std::string& name)
{
    std::vector<VideoFixture_t> fixtures = TestSupport::StandardVideoFixtures();
    fixtures.push_back(kAvc422);
    fixtures.push_back(kHevcHdr10);
    for (const VideoFixture_t& fixture : fixtures) {
        if (fixture.name == name) {
            return fixture;
        }
    }
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

// "key=value" lines of ffprobe's default writer, in their order.
std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : TestSupport::SplitText(text, '\n')) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return pairs;
}

// A fixture's bytes and what ffmpeg and ffprobe say of them.
struct Oracle_t {
    std::string missing; // why the tools could not tell; empty when they could
    std::vector<uint8_t> bytes;
    TestSupport::FfprobeStream_t stream;
    uint64_t frames = 0;
    std::vector<std::string> md5[3];                             // y, u, v per frame, in display order
    std::vector<std::pair<size_t, size_t>> units;                // offset and size of each packet
    std::vector<std::pair<std::string, std::string>> firstFrame; // the first frame's entries
};

bool FrameCount(const std::string& path, uint64_t& frames)
{
    std::string out;
    if (!TestSupport::RunVideoTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path},
                                   out)) {
        return false;
    }
    frames = std::strtoull(out.c_str(), nullptr, 10);
    return true;
}

bool FirstFrame(const std::string& path, std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    if (!TestSupport::RunVideoTool(
            {"ffprobe", "-v", "error", "-read_intervals", "%+#1", "-show_frames", "-of", "default=nw=1", path}, out)) {
        return false;
    }
    entries = KeyValues(out);
    return true;
}

// The fixture's bytes, size, frame count and units, without the planes and the first frame:
// each tool run costs seconds on a loaded machine, and a test that checks no plane need not
// wait for them.
Oracle_t ProbeUnits(const VideoFixture_t& fixture)
{
    Oracle_t oracle;
    const std::string path = TestSupport::MakeVideoFixture(fixture, oracle.missing);
    if (path.empty()) {
        return oracle;
    }
    if (!TestSupport::FfprobeStream(path, oracle.stream) || !FrameCount(path, oracle.frames) ||
        !TestSupport::FfprobePackets(path, oracle.units)) {
        oracle.missing = "ffprobe failed on " + path;
        return oracle;
    }
    oracle.bytes = TestSupport::ReadFileBytes(path);
    return oracle;
}

Oracle_t Probe(const VideoFixture_t& fixture)
{
    Oracle_t oracle = ProbeUnits(fixture);
    if (!oracle.missing.empty()) {
        return oracle;
    }
    // Made by now: this only names it.
    const std::string path = TestSupport::MakeVideoFixture(fixture, oracle.missing);
    if (!TestSupport::FfmpegPlaneMd5s(path, "y", oracle.md5[0]) ||
        !TestSupport::FfmpegPlaneMd5s(path, "u", oracle.md5[1]) ||
        !TestSupport::FfmpegPlaneMd5s(path, "v", oracle.md5[2]) || !FirstFrame(path, oracle.firstFrame)) {
        oracle.missing = "ffprobe or ffmpeg failed on " + path;
    }
    return oracle;
}

// A plane of a picture as ffmpeg's extractplanes gives it, in gray or gray10le lines: plane 0
// the luma, 1 and 2 the chroma samples taken out of the interleaved chroma plane; 10-bit
// samples unpacked from three to a little-endian word.
std::vector<uint8_t> Plane(const VcuPictureInfo_t& info, int plane)
{
    const Pic::PixelFormat_e format = info.pixelFormat.format;
    const bool tenBit = format == Pic::PIXEL_FORMAT_P010 || format == Pic::PIXEL_FORMAT_P210;
    const bool is422 = format == Pic::PIXEL_FORMAT_NV16 || format == Pic::PIXEL_FORMAT_P210;
    const uint8_t* base = AL_PixMapBuffer_GetPlaneAddress(info.buffer.get(), plane == 0 ? AL_PLANE_Y : AL_PLANE_UV);
    const size_t pitch = info.planePitch[plane == 0 ? 0 : 1];
    const size_t width = plane == 0 ? info.width : (info.width + 1) / 2;
    const size_t lines = plane == 0 || is422 ? info.height : (info.height + 1) / 2;
    std::vector<uint8_t> out;
    for (size_t y = 0; y < lines; ++y) {
        const uint8_t* line = base + y * pitch;
        for (size_t x = 0; x < width; ++x) {
            const size_t j = plane == 0 ? x : 2 * x + static_cast<size_t>(plane - 1);
            if (!tenBit) {
                out.push_back(line[j]);
                continue;
            }
            const uint8_t* w = line + j / 3 * 4;
            const uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
            const uint32_t sample = word >> (10 * (j % 3)) & 0x3FF;
            out.push_back(static_cast<uint8_t>(sample));
            out.push_back(static_cast<uint8_t>(sample >> 8));
        }
    }
    return out;
}

// What the decoder's subscribers heard, kept from the library's thread.
struct Heard_t {
    mutable std::mutex lock;
    std::vector<Cmf::PictureInfo_t> pictures;
    std::vector<std::string> md5[3]; // y, u, v
    std::vector<uint64_t> stamps;    // 0 for a picture without one
    std::vector<Hdr10Meta_t> hdr;
    std::atomic<unsigned> hidden{0};

    void OnPicture(const Cmf::Picture& picture)
    {
        std::shared_ptr<VcuPictureInfo_t> info = GetVcuPicInfoFromHwPicture(picture);
        ASSERT_NE(info, nullptr);
        std::string planes[3];
        for (int p = 0; p < 3; ++p) {
            planes[p] = TestSupport::Md5Hex(Plane(*info, p));
        }
        std::lock_guard<std::mutex> hold(lock);
        pictures.push_back(*info);
        for (int p = 0; p < 3; ++p) {
            md5[p].push_back(planes[p]);
        }
        stamps.push_back(picture.GetPts().IsValid() ? picture.GetPts().GetBase() : 0);
    }
    void OnHdr(const Hdr10Meta_t& meta)
    {
        std::lock_guard<std::mutex> hold(lock);
        hdr.push_back(meta);
    }
    void OnIgnore(unsigned int frames) { hidden = frames; }
    size_t Count() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return pictures.size();
    }
};

// A decoder on the FFmpeg engine with every subscriber; made after the oracle ran, since the
// tools run from device roots of their own.
struct Session_t {
    explicit Session_t(Vcu::Codec_e codec) : decoder(codec)
    {
        decoder.Subscribe(XP::CFunctor<void(const Cmf::Picture&)>(&heard, &Heard_t::OnPicture));
        decoder.SubscribeHdr10Meta(XP::CFunctor<void(const Hdr10Meta_t&)>(&heard, &Heard_t::OnHdr));
        decoder.SubscribeIgnoreFrame(XP::CFunctor<void(unsigned int)>(&heard, &Heard_t::OnIgnore));
    }
    // Fed with access units, the decoder is told the stream beforehand.
    void Configure(bool units, const Oracle_t& oracle, PixelFormat_e format, Profile_e profile)
    {
        VcuDecodeConfig_t config;
        config.latencyMode = 1;
        config.splitInput = units;
        config.srcQueueCachingMs = 0;
        config.codecInfo.picture.width = oracle.stream.width;
        config.codecInfo.picture.height = oracle.stream.height;
        config.codecInfo.picture.pixelFormat = {format, true};
        config.codecInfo.picture.scanType = Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
        config.codecInfo.profile = profile;
        decoder.Configure(config);
    }
    void PutUnit(const std::vector<uint8_t>& bytes, size_t offset, size_t size, uint64_t pts)
    {
        decoder.PutAu(Cmf::VideoAccessUnit(
            Cmf::AccessUnit(XP::CByteSlice(bytes.data() + offset, size), Cmf::Pcr(pts), Cmf::Pcr()),
            Cmf::VideoCodecInfo_t{}));
    }
    // Each of the fixture's units pushed whole, stamped with its offset + 1.
    void PutEveryUnit(const Oracle_t& oracle)
    {
        for (const auto& [offset, size] : oracle.units) {
            PutUnit(oracle.bytes, offset, size, offset + 1);
        }
    }
    // An empty unit ends the stream: the decoder decodes what is queued and flushes, and the
    // flush's end reaches the HDR subscribers as all-zero metadata. (Drain would drop what is
    // still queued.)
    bool Finish()
    {
        const uint8_t none = 0;
        decoder.PutAu(Cmf::VideoAccessUnit(Cmf::AccessUnit(XP::CByteSlice(&none, 0), Cmf::Pcr(), Cmf::Pcr()),
                                           Cmf::VideoCodecInfo_t{}));
        return TestSupport::WaitFor(
            [&] {
                std::lock_guard<std::mutex> hold(heard.lock);
                return !heard.hdr.empty() && heard.hdr.back() == Hdr10Meta_t{};
            },
            std::chrono::seconds(30));
    }

    TestSupport::CodecDmaRoot dma;
    Heard_t heard;
    VcuDecoder decoder;
};

struct Case_t {
    const char* fixture;
    bool units; // access units pushed whole, else 1008-byte fragments
    PixelFormat_e format;
    Profile_e profile;
};

std::string CaseName(const Case_t& c)
{
    return std::string(c.fixture) + (c.units ? "_AccessUnits" : "_RingFragments");
}

void PrintTo(const Case_t& c, std::ostream* out)
{
    *out << CaseName(c);
}

class VcuDecoderTest : public ::testing::TestWithParam<Case_t> {};

TEST_P(VcuDecoderTest, FfmpegEngineDecodesEveryFrameFfprobeCountsWithFramemd5Planes)
{
    const VideoFixture_t fixture = FixtureNamed(GetParam().fixture);
    const Oracle_t oracle = Probe(fixture);
    if (!oracle.missing.empty()) {
        GTEST_SKIP() << oracle.missing;
    }
    ASSERT_EQ(oracle.md5[0].size(), oracle.frames);

    Session_t session(fixture.hevc ? Vcu::CODEC_HEVC : Vcu::CODEC_AVC);
    session.Configure(GetParam().units, oracle, GetParam().format, GetParam().profile);
    std::vector<uint64_t> stamps;
    if (GetParam().units) {
        for (const auto& [offset, size] : oracle.units) {
            ASSERT_LE(offset + size, oracle.bytes.size());
            stamps.push_back(3600 * (stamps.size() + 1));
            session.PutUnit(oracle.bytes, offset, size, stamps.back());
        }
    } else {
        std::vector<size_t> cuts = TestSupport::FragmentCuts(oracle.bytes.size(), TestSupport::CUT_1008_BYTES);
        cuts.push_back(oracle.bytes.size());
        size_t at = 0;
        for (size_t cut : cuts) {
            session.decoder.PutFragment(Cmf::Fragment(oracle.bytes.data() + at, cut - at, Cmf::Pcr(at + 1)));
            at = cut;
        }
    }
    ASSERT_TRUE(session.Finish());

    std::lock_guard<std::mutex> hold(session.heard.lock);
    const Heard_t& heard = session.heard;
    ASSERT_EQ(heard.pictures.size(), oracle.frames);
    for (size_t k = 0; k < heard.pictures.size(); ++k) {
        EXPECT_EQ(heard.pictures[k].width, oracle.stream.width) << k;
        EXPECT_EQ(heard.pictures[k].height, oracle.stream.height) << k;
        EXPECT_EQ(heard.pictures[k].pixelFormat.format, GetParam().format) << k;
        EXPECT_TRUE(heard.pictures[k].pixelFormat.hardware) << k;
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(heard.md5[p][k], oracle.md5[p][k]) << "picture " << k << " plane " << PLANES[p];
        }
        EXPECT_NE(heard.stamps[k], 0u) << k;
    }
    if (GetParam().units) {
        // Each unit holds one picture, which carries that unit's stamp whatever the reordering.
        std::vector<uint64_t> shown = heard.stamps;
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, stamps);
    }
}

TEST_F(VcuDecoderTest, FfmpegEngineShowsEveryPictureOfAUnitHoldingSeveral)
{
    for (const char* name : {"avc_high_bframes", "hevc_main"}) {
        const VideoFixture_t fixture = FixtureNamed(name);
        const Oracle_t oracle = Probe(fixture);
        if (!oracle.missing.empty()) {
            GTEST_SKIP() << oracle.missing;
        }
        Session_t session(fixture.hevc ? Vcu::CODEC_HEVC : Vcu::CODEC_AVC);
        session.Configure(true, oracle, Pic::PIXEL_FORMAT_NV12,
                          fixture.hevc ? Codec::PROFILE_MH_MAIN : Codec::PROFILE_M4_HIGH);
        // Three units to a push, as the decoder merges small ones at the start of a stream.
        for (size_t i = 0; i < oracle.units.size(); i += 3) {
            const auto& last = oracle.units[std::min(i + 3, oracle.units.size()) - 1];
            session.PutUnit(oracle.bytes, oracle.units[i].first, last.first + last.second - oracle.units[i].first,
                            i + 1);
        }
        ASSERT_TRUE(session.Finish());
        std::lock_guard<std::mutex> hold(session.heard.lock);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(session.heard.md5[p], oracle.md5[p]) << name << " plane " << PLANES[p];
        }
    }
}

TEST_F(VcuDecoderTest, FfmpegEngineInSimpleModeShowsEveryPictureOfTheMergedStart)
{
    const Oracle_t oracle = Probe(kAvcSmallUnits);
    if (!oracle.missing.empty()) {
        GTEST_SKIP() << oracle.missing;
    }
    // Simple mode merges units into pushes of at least 512 bytes; the end marker drops the
    // group it cuts short.
    size_t kept = 0;
    size_t pushes = 0;
    size_t groupBytes = 0;
    size_t groupUnits = 0;
    for (const auto& unit : oracle.units) {
        groupBytes += unit.second;
        ++groupUnits;
        if (groupBytes >= 512) {
            kept += groupUnits;
            ++pushes;
            groupBytes = groupUnits = 0;
        }
    }
    ASSERT_LT(pushes, kept); // pushes holding several units
    Session_t session(Vcu::CODEC_AVC);
    session.decoder.Configure(Cmf::VideoDecoder::Config_t{});
    session.PutEveryUnit(oracle);
    ASSERT_TRUE(session.Finish());
    std::lock_guard<std::mutex> hold(session.heard.lock);
    for (int p = 0; p < 3; ++p) {
        const std::vector<std::string> expected(oracle.md5[p].begin(), oracle.md5[p].begin() + kept);
        EXPECT_EQ(session.heard.md5[p], expected) << "plane " << PLANES[p];
    }
}

TEST_F(VcuDecoderTest, FfmpegEngineShowsNothingOfALayoutNoDisplayBufferHoldsAndStillFlushes)
{
    const Oracle_t oracle = ProbeUnits(kAvc444);
    if (!oracle.missing.empty()) {
        GTEST_SKIP() << oracle.missing;
    }
    TestSupport::LogCapture engineLog("AlFfmpegDecoderEngine");
    Session_t session(Vcu::CODEC_AVC);
    session.Configure(false, oracle, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH444);
    session.PutEveryUnit(oracle);
    ASSERT_TRUE(session.Finish());
    EXPECT_EQ(session.heard.Count(), 0u);
    // Once for the stream, not once a picture.
    EXPECT_EQ(engineLog.Count("pixel format yuv444p not supported"), 1u);
}

// The fixture's units, every fourth one garbled behind its first bytes and every fourth one
// cut in half, with a unit of start codes only and one of noise among them.
std::vector<std::vector<uint8_t>> DamagedUnits(const Oracle_t& oracle)
{
    const std::vector<uint8_t>& bytes = oracle.bytes;
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < oracle.units.size(); ++i) {
        const auto& [offset, size] = oracle.units[i];
        std::vector<uint8_t> unit(bytes.begin() + offset, bytes.begin() + offset + size);
        if (i % 4 == 1) {
            for (size_t k = std::min<size_t>(8, unit.size()); k < unit.size(); ++k) {
                unit[k] = static_cast<uint8_t>(random());
            }
        } else if (i % 4 == 2) {
            unit.resize(unit.size() / 2);
        }
        units.push_back(unit);
    }
    units.insert(units.begin() + 5, std::vector<uint8_t>{0, 0, 1, 0, 0, 1, 0, 0, 0, 1});
    std::vector<uint8_t> noise(3000);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    units.insert(units.begin() + 9, noise);
    return units;
}

TEST_F(VcuDecoderTest, FfmpegEngineTakesGarbledAndTruncatedUnitsWithoutHarm)
{
    for (const char* name : {"avc_high_bframes", "hevc_main"}) {
        const VideoFixture_t fixture = FixtureNamed(name);
        const Oracle_t oracle = ProbeUnits(fixture);
        if (!oracle.missing.empty()) {
            GTEST_SKIP() << oracle.missing;
        }
        const std::vector<std::vector<uint8_t>> units = DamagedUnits(oracle);
        for (const bool whole : {true, false}) {
            Session_t session(fixture.hevc ? Vcu::CODEC_HEVC : Vcu::CODEC_AVC);
            session.Configure(whole, oracle, Pic::PIXEL_FORMAT_NV12,
                              fixture.hevc ? Codec::PROFILE_MH_MAIN : Codec::PROFILE_M4_HIGH);
            for (const std::vector<uint8_t>& unit : units) {
                if (whole) {
                    session.PutUnit(unit, 0, unit.size(), 1);
                } else {
                    session.decoder.PutFragment(Cmf::Fragment(unit.data(), unit.size(), Cmf::Pcr(1)));
                }
            }
            ASSERT_TRUE(session.Finish()) << name << (whole ? " units" : " fragments");
            std::lock_guard<std::mutex> hold(session.heard.lock);
            EXPECT_GT(session.heard.pictures.size(), oracle.frames / 4) << name;
            EXPECT_LE(session.heard.pictures.size(), oracle.frames) << name;
            for (const Cmf::PictureInfo_t& picture : session.heard.pictures) {
                EXPECT_EQ(picture.width, oracle.stream.width) << name;
                EXPECT_EQ(picture.height, oracle.stream.height) << name;
            }
        }
    }
}

// A fraction "n/d" of ffprobe's side data in the SEI's units of 1/scale.
uint32_t InUnits(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key,
                 uint64_t scale)
{
    for (const auto& [k, value] : entries) {
        if (k == key) {
            const size_t slash = value.find('/');
            const uint64_t num = std::stoull(value.substr(0, slash));
            const uint64_t den = slash == std::string::npos ? 1 : std::stoull(value.substr(slash + 1));
            return static_cast<uint32_t>((num * scale + den / 2) / den);
        }
    }
    ADD_FAILURE() << "ffprobe shows no " << key;
    return 0;
}

uint32_t Xy(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name)
{
    return InUnits(entries, name + "_x", 50000) | InUnits(entries, name + "_y", 50000) << 16;
}

TEST_F(VcuDecoderTest, FfmpegEngineDeliversTheHdr10MetadataFfprobeShowsAsSideData)
{
    const Oracle_t oracle = Probe(kHevcHdr10);
    if (!oracle.missing.empty()) {
        GTEST_SKIP() << oracle.missing;
    }
    const auto& side = oracle.firstFrame;
    Hdr10Meta_t expected;
    expected.masteringPresent = 1;
    // In the order of the SEI, which lists green, blue, red.
    expected.primaries[0] = Xy(side, "green");
    expected.primaries[1] = Xy(side, "blue");
    expected.primaries[2] = Xy(side, "red");
    expected.whitePoint = Xy(side, "white_point");
    expected.minLuminance = InUnits(side, "min_luminance", 10000);
    expected.maxLuminance = InUnits(side, "max_luminance", 10000);
    expected.lightLevelPresent = 1;
    expected.maxCll = static_cast<uint16_t>(InUnits(side, "max_content", 1));
    expected.maxFall = static_cast<uint16_t>(InUnits(side, "max_average", 1));

    Session_t session(Vcu::CODEC_HEVC);
    session.Configure(true, oracle, Pic::PIXEL_FORMAT_P010, Codec::PROFILE_MH_MAIN10);
    session.PutEveryUnit(oracle);
    ASSERT_TRUE(session.Finish());
    std::lock_guard<std::mutex> hold(session.heard.lock);
    // Once when it appears, all-zero at the end of the flush.
    ASSERT_EQ(session.heard.hdr.size(), 2u);
    const Hdr10Meta_t& got = session.heard.hdr[0];
    EXPECT_EQ(got, expected) << std::hex << got.primaries[0] << " " << got.primaries[1] << " " << got.primaries[2]
                             << " " << got.whitePoint << std::dec << " " << got.minLuminance << " " << got.maxLuminance
                             << " " << got.maxCll << " " << got.maxFall;
    EXPECT_EQ(session.heard.hdr[1], Hdr10Meta_t{});
    EXPECT_EQ(session.heard.pictures.size(), oracle.frames);
}

// A slice naming a picture parameter set the stream never sent: the codec rejects the unit.
const std::vector<uint8_t> kRejectedUnit = {0x00, 0x00, 0x00, 0x01, 0x41, 0xCD, 0xFF, 0xFF};

TEST_F(VcuDecoderTest, FfmpegEngineRejectingAUnitEarlyHidesFramesAndLaterOnlyLogs)
{
    const Oracle_t oracle = Probe(FixtureNamed("avc_high_no_bframes"));
    if (!oracle.missing.empty()) {
        GTEST_SKIP() << oracle.missing;
    }
    ASSERT_GT(oracle.units.size(), 4u);
    TestSupport::LogCapture decoderLog("sw.vcuavcdecoder");
    TestSupport::LogCapture engineLog("AlFfmpegDecoderEngine");
    XP::CManualClockScope clock;
    Session_t session(Vcu::CODEC_AVC);
    session.Configure(true, oracle, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH);
    for (size_t i = 0; i < 2; ++i) {
        session.PutUnit(oracle.bytes, oracle.units[i].first, oracle.units[i].second, i + 1);
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return session.heard.Count() >= 1; }));

    // 0.2 s after the resolution at the default 60/1: eight seconds hidden.
    XP::CClock::Advance(200);
    session.PutUnit(kRejectedUnit, 0, kRejectedUnit.size(), 100);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return decoderLog.Contains("error code: 0xA2"); }));
    EXPECT_EQ(session.heard.hidden.load(), 480u);

    // 1.5 s after it: the codec's error is logged and nothing is hidden.
    session.heard.hidden = 0;
    XP::CClock::Advance(1300);
    session.PutUnit(kRejectedUnit, 0, kRejectedUnit.size(), 101);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return engineLog.Count("decode error") == 2; }));
    for (size_t i = 2; i < oracle.units.size(); ++i) {
        session.PutUnit(oracle.bytes, oracle.units[i].first, oracle.units[i].second, i + 1);
    }
    ASSERT_TRUE(session.Finish());
    EXPECT_EQ(decoderLog.Count("error code: 0xA2"), 1u);
    EXPECT_EQ(session.heard.hidden.load(), 0u);
    // The rejected units gave no picture and decoding went on.
    EXPECT_EQ(session.heard.Count(), oracle.frames);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, VcuDecoderTest, ::testing::Values(
    Case_t{"avc_high_bframes", true, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH},
    Case_t{"avc_high_bframes", false, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH},
    Case_t{"avc_high_two_slices", true, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH},
    Case_t{"avc_high_two_slices", false, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_M4_HIGH},
    Case_t{"avc_high422_8", true, Pic::PIXEL_FORMAT_NV16, Codec::PROFILE_M4_HIGH422},
    Case_t{"avc_high422_8", false, Pic::PIXEL_FORMAT_NV16, Codec::PROFILE_M4_HIGH422},
    Case_t{"avc_high422_10_5994", true, Pic::PIXEL_FORMAT_P210, Codec::PROFILE_M4_HIGH422},
    Case_t{"avc_high422_10_5994", false, Pic::PIXEL_FORMAT_P210, Codec::PROFILE_M4_HIGH422},
    Case_t{"hevc_main", true, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_MH_MAIN},
    Case_t{"hevc_main", false, Pic::PIXEL_FORMAT_NV12, Codec::PROFILE_MH_MAIN},
    Case_t{"hevc_main422_10", true, Pic::PIXEL_FORMAT_P210, Codec::PROFILE_MH_MAIN422_10},
    Case_t{"hevc_main422_10", false, Pic::PIXEL_FORMAT_P210, Codec::PROFILE_MH_MAIN422_10},
    Case_t{"hevc_main10_hdr10", true, Pic::PIXEL_FORMAT_P010, Codec::PROFILE_MH_MAIN10},
    Case_t{"hevc_main10_hdr10", false, Pic::PIXEL_FORMAT_P010, Codec::PROFILE_MH_MAIN10}),
    [](const ::testing::TestParamInfo<Case_t>& info) { return CaseName(info.param); });
// clang-format on

} // namespace

} // namespace VcuDecoderFfmpegTestFile
