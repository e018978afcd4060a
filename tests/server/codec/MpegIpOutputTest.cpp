// The MPEG-TS output: over UDP on loopback (in a namespace of the test's own) a socket receives
// datagrams of seven transport packets whose concatenation ffprobe reads as MPEG-TS with one
// H.264 stream; to a file, pictures delivered in parts decode whole, ffprobe sees time stamps
// one frame period apart and the stream's rate held at the video rate plus 2 Mbit/s; a PTS that
// wraps at 33 bits keeps rising, one that steps back is written as it is; a destination that
// does not open drops what follows; closing twice is harmless; URLs of protocols other than UDP
// and files are refused.
#include "codec/MpegIpOutput.h"

#include "support/AccessUnitReader.h"
#include "support/ChildProcess.h"
#include "support/FfprobeOutput.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MpegIpOutputTestFile {

namespace {

using TestSupport::ChildProcess;
using TestSupport::FfprobeOutput;

constexpr uint64_t TICKS_PER_90K = 300; // 27 MHz ticks per 90 kHz tick

std::vector<Cmf::VideoAccessUnit> FixtureUnits(uint32_t rate)
{
    std::string error;
    const std::string path = TestSupport::MakeVideoFixture(TestSupport::StandardVideoFixtures()[1], error);
    std::vector<Cmf::VideoAccessUnit> units;
    EXPECT_FALSE(path.empty()) << error;
    EXPECT_TRUE(TestSupport::ReadAccessUnits(path, rate, 1, units, error)) << error;
    return units;
}

Cmf::VideoEncoder::VideoEncoderConfig_t Config(uint64_t bitrate, uint32_t rate)
{
    Cmf::VideoEncoder::VideoEncoderConfig_t config;
    config.targetBitrate = bitrate;
    config.maxBitrate = static_cast<uint32_t>(bitrate);
    config.profile = Cmf::VideoCodecInfo_t::PROFILE_M4_HIGH;
    config.level = Cmf::VideoCodecInfo_t::LEVEL_4;
    config.picture.width = 320;
    config.picture.height = 240;
    config.picture.frameRate = {rate, 1};
    config.picture.pixelFormat = {Cmf::PictureInfo_t::PIXEL_FORMAT_NV12, true};
    config.picture.scanType = Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    return config;
}

Cmf::VideoAccessUnit UnitAt(uint64_t pts90k)
{
    static const uint8_t BYTES[] = {0, 0, 0, 1, 0x09, 0xF0};
    const Cmf::Pcr pts(pts90k * TICKS_PER_90K);
    return Cmf::VideoAccessUnit(Cmf::AccessUnit(XP::CByteSlice(BYTES, sizeof(BYTES)), pts, pts),
                                Cmf::VideoCodecInfo_t());
}

// A UDP socket on 127.0.0.1 with room for a whole short stream.
class UdpReceiver {
public:
    UdpReceiver() : m_Fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        const int size = 16 * 1024 * 1024;
        (void)::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        (void)::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~UdpReceiver() { ::close(m_Fd); }

    uint16_t Port() const { return m_Port; }
    // Every datagram that arrives until none has come for 500 ms.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> datagrams;
        pollfd pfd{m_Fd, POLLIN, 0};
        while (::poll(&pfd, 1, 500) == 1) {
            std::string datagram(65536, '\0');
            const ssize_t n = ::recv(m_Fd, datagram.data(), datagram.size(), 0);
            if (n < 0) {
                break;
            }
            datagram.resize(static_cast<size_t>(n));
            datagrams.push_back(datagram);
        }
        return datagrams;
    }

private:
    int m_Fd;
    uint16_t m_Port = 0;
};

TEST(MpegIpOutputTest, NetnsUdpDatagramsCarrySevenPacketsAndProbeAsOneH264Stream)
{
    if (ChildProcess::FindProgram("ffprobe").empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    TestSupport::NetnsPair net;
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    const std::vector<Cmf::VideoAccessUnit> units = FixtureUnits(25);
    ASSERT_FALSE(units.empty());
    UdpReceiver receiver;
    MpegIpOutput output;
    output.Configure(Config(1000000, 25), AV_CODEC_ID_H264);
    ASSERT_EQ(output.OpenOutput("udp://127.0.0.1:" + std::to_string(receiver.Port())), 0);
    for (const Cmf::VideoAccessUnit& unit : units) {
        output.ReceiveAccessUnit(unit);
    }
    EXPECT_EQ(output.CloseOutput(), 0);

    const std::vector<std::string> datagrams = receiver.Drain();
    ASSERT_FALSE(datagrams.empty());
    std::string stream;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        // The last datagram carries what the trailer flushed, whole transport packets still.
        if (i + 1 < datagrams.size()) {
            ASSERT_EQ(datagrams[i].size(), 1316u) << "datagram " << i;
        }
        ASSERT_EQ(datagrams[i].size() % 188, 0u) << "datagram " << i;
        for (size_t at = 0; at < datagrams[i].size(); at += 188) {
            ASSERT_EQ(static_cast<uint8_t>(datagrams[i][at]), 0x47) << "datagram " << i << " offset " << at;
        }
        stream += datagrams[i];
    }
    TestSupport::TempRoot root;
    const std::string file = root.WriteFile("/udp.ts", stream);
    const std::string probed = FfprobeOutput(file, {"-count_packets", "-show_entries",
                                                    "format=format_name,nb_streams:stream=codec_name,width,height,"
                                                    "nb_read_packets",
                                                    "-of", "flat"});
    EXPECT_NE(probed.find("format.format_name=\"mpegts\""), std::string::npos) << probed;
    EXPECT_NE(probed.find("format.nb_streams=1"), std::string::npos) << probed;
    EXPECT_NE(probed.find("streams.stream.0.codec_name=\"h264\""), std::string::npos) << probed;
    EXPECT_NE(probed.find("streams.stream.0.width=320"), std::string::npos) << probed;
    EXPECT_NE(probed.find("nb_read_packets=\"" + std::to_string(units.size()) + "\""), std::string::npos) << probed;
}

TEST(MpegIpOutputTest, PacketDurationIsOneFramePeriodInNinetyKilohertzTicks)
{
    const struct {
        Cmf::PictureInfo_t::Rational_t rate;
        int64_t duration;
    } cases[] = {{{60, 1}, 1500}, {{60000, 1001}, 1501}, {{25, 1}, 3600}, {{0, 0}, 0}, {{0, 1}, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MpegIpOutput::FrameDuration(c.rate), c.duration) << c.rate.numerator << "/" << c.rate.denominator;
    }
}

TEST(MpegIpOutputTest, FfprobeFileJoinsPicturePartsAndKeepsFramePeriodStampsAndTheMuxRate)
{
    if (ChildProcess::FindProgram("ffprobe").empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::vector<Cmf::VideoAccessUnit> units = FixtureUnits(60);
    ASSERT_FALSE(units.empty());
    TestSupport::TempRoot root;
    MpegIpOutput output;
    output.Configure(Config(25000000, 60), AV_CODEC_ID_H264);
    // The path lies under the device root.
    ASSERT_EQ(output.OpenOutput("/out.ts"), 0);
    // Each picture comes in two parts, as the encoder's low-latency modes deliver it.
    for (const Cmf::VideoAccessUnit& unit : units) {
        const XP::CByteSlice& bytes = unit.GetSlice();
        const size_t half = bytes.Size() / 2;
        for (const XP::CByteSlice& part : {bytes.SubSlice(0, half), bytes.SubSlice(half, bytes.Size() - half)}) {
            output.ReceiveAccessUnit(
                Cmf::VideoAccessUnit(Cmf::AccessUnit(part, unit.GetPts(), unit.GetDts()), Cmf::VideoCodecInfo_t()));
        }
    }
    EXPECT_EQ(output.CloseOutput(), 0);
    // Every picture whole: the packets carry every byte.
    const std::string sizes =
        FfprobeOutput(root("/out.ts"), {"-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0"});
    size_t written = 0;
    size_t expected = 0;
    for (size_t start = 0, end; (end = sizes.find('\n', start)) != std::string::npos; start = end + 1) {
        written += end > start ? std::stoul(sizes.substr(start, end - start)) : 0;
    }
    for (const Cmf::VideoAccessUnit& unit : units) {
        expected += unit.GetSize();
    }
    // The muxer puts an access unit delimiter (6 bytes) in front of each picture that has none.
    EXPECT_EQ(written, expected + 6 * units.size());

    // The muxer keeps the time stamps it was given: one frame period apart.
    const std::string packets =
        FfprobeOutput(root("/out.ts"), {"-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0"});
    std::vector<int64_t> pts;
    size_t start = 0;
    for (size_t end; (end = packets.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start && packets[start] != ',') {
            pts.push_back(std::stoll(packets.substr(start, end - start)));
        }
    }
    ASSERT_EQ(pts.size(), units.size()) << packets;
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_EQ(pts[i] - pts[i - 1], 1500) << i;
    }
    // A constant-rate stream fills what the video leaves of the mux rate with padding, so the
    // file's rate is the mux rate.
    const std::string format = FfprobeOutput(root("/out.ts"), {"-show_entries", "format=bit_rate", "-of", "csv=p=0"});
    const double rate = std::stod(format);
    EXPECT_NEAR(rate, 27000000.0, 27000000.0 * 0.05) << format;
}

TEST(MpegIpOutputTest, WrappedPtsKeepsRisingAndAStepBackIsWrittenAsItIs)
{
    TestSupport::TempRoot root;
    TestSupport::LogCapture log("sw.vcuipout");
    MpegIpOutput output;
    output.Configure(Config(1000000, 60), AV_CODEC_ID_H264);
    ASSERT_EQ(output.OpenOutput("/wrap.ts"), 0);
    output.ReceiveAccessUnit(UnitAt(MpegIpOutput::PTS_LOOP_VALUE - 1));
    EXPECT_EQ(output.GetLastPts(), MpegIpOutput::PTS_LOOP_VALUE - 1);
    output.ReceiveAccessUnit(UnitAt(500));
    EXPECT_EQ(output.GetLastPts(), 500 + MpegIpOutput::PTS_LOOP_VALUE);
    EXPECT_EQ(output.GetPtsOffset(), MpegIpOutput::PTS_LOOP_VALUE);
    EXPECT_TRUE(log.Contains("Loop PTS 8589935092"));
    output.ReceiveAccessUnit(UnitAt(2000));
    EXPECT_EQ(output.GetLastPts(), 2000 + MpegIpOutput::PTS_LOOP_VALUE);
    output.ReceiveAccessUnit(UnitAt(1000));
    EXPECT_EQ(output.GetLastPts(), 1000 + MpegIpOutput::PTS_LOOP_VALUE);
    EXPECT_EQ(output.GetPtsOffset(), MpegIpOutput::PTS_LOOP_VALUE);
    EXPECT_EQ(log.Count("Loop PTS"), 1u);
    // The muxer refuses a time stamp that goes back; the picture is dropped with a line.
    EXPECT_EQ(output.CloseOutput(), 0);
    EXPECT_TRUE(log.Contains("Error muxing packet"));
    // Opening again keeps the offset: the stream carries on from where it was.
    ASSERT_EQ(output.OpenOutput("/wrap2.ts"), 0);
    output.ReceiveAccessUnit(UnitAt(3000));
    EXPECT_EQ(output.GetLastPts(), 3000 + MpegIpOutput::PTS_LOOP_VALUE);
    EXPECT_EQ(output.CloseOutput(), 0);
}

TEST(MpegIpOutputTest, DestinationThatDoesNotOpenDropsLaterUnitsAndClosingTwiceIsHarmless)
{
    TestSupport::TempRoot root;
    TestSupport::LogCapture log("sw.vcuipout");
    MpegIpOutput output;
    output.Configure(Config(1000000, 60), AV_CODEC_ID_H264);
    EXPECT_EQ(output.OpenOutput("/no/such/dir/out.ts"), -1);
    EXPECT_TRUE(log.Contains("Could not open output file '/no/such/dir/out.ts'")) << log.Lines().size();
    EXPECT_FALSE(output.IsOpen());
    log.Clear();
    output.ReceiveAccessUnit(UnitAt(1000));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(output.GetLastPts(), 0u);
    EXPECT_EQ(output.CloseOutput(), 0);
    EXPECT_EQ(output.CloseOutput(), 0);

    ASSERT_EQ(output.OpenOutput("/ok.ts"), 0);
    EXPECT_EQ(output.CloseOutput(), 0);
    EXPECT_EQ(output.CloseOutput(), 0);
    EXPECT_FALSE(output.IsOpen());
    EXPECT_TRUE(root.Exists("/ok.ts"));
}

TEST(MpegIpOutputTest, UrlsOfOtherProtocolsAreRefused)
{
    TestSupport::TempRoot root;
    TestSupport::LogCapture log("sw.vcuipout");
    MpegIpOutput output;
    output.Configure(Config(1000000, 60), AV_CODEC_ID_H264);
    for (const std::string url : {"pipe:1", "tcp://127.0.0.1:9", "http://127.0.0.1:9/out.ts"}) {
        EXPECT_EQ(output.OpenOutput(url), -1) << url;
        EXPECT_TRUE(log.Contains("Could not open output file '" + url + "'")) << url;
        EXPECT_FALSE(output.IsOpen());
    }
    ASSERT_EQ(output.OpenOutput("file:/allowed.ts"), 0);
    EXPECT_EQ(output.CloseOutput(), 0);
    EXPECT_TRUE(root.Exists("/allowed.ts"));
}

} // namespace

} // namespace MpegIpOutputTestFile
