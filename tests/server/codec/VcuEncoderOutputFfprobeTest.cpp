// The stream ring end to end: an H.264 and an H.265 stream sent through the ring writer as the
// encoder's hand-off sends them (time-stamp marker, the picture's bytes, an empty end) and read
// back by the ring reader model as the logic reads it come out as a stream that ffprobe, an
// independent parser, reads with the fixture's frames.
#include "codec/VcuEncoderOutput.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/TxRingReaderModel.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace VcuEncoderOutputFfprobeTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// The offsets of every start code (three-byte, with a four-byte code's zero before it).
std::vector<size_t> UnitStarts(const Bytes& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    return starts;
}

Bytes Marker(uint32_t picture)
{
    Bytes marker(32, 0);
    const uint8_t head[] = {0x00, 0x00, 0x01, 0x0C, 0xAB, 0xCD, 0xEF, 0x80};
    std::memcpy(marker.data(), head, sizeof(head));
    marker[16] = static_cast<uint8_t>(picture >> 8);
    marker[17] = 0;
    marker[18] = 1; // a start code inside the time stamps
    return marker;
}

class VcuEncoderOutputFfprobeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VcuEncoderOutputFfprobeTest, RingReaderGivesBackTheFixturesFrames)
{
    const TestSupport::VideoFixture_t* fixture = nullptr;
    for (const auto& f : TestSupport::StandardVideoFixtures()) {
        if (f.name == GetParam()) {
            fixture = &f;
        }
    }
    ASSERT_NE(fixture, nullptr);
    std::string error;
    const std::string path = TestSupport::MakeVideoFixture(*fixture, error);
    if (path.empty()) {
        GTEST_SKIP() << "no fixture: " << error;
    }
    std::string expectedTypes;
    ASSERT_TRUE(TestSupport::FfprobeFrameTypes(path, expectedTypes));
    const Bytes stream = TestSupport::ReadFileBytes(path);

    TestSupport::TempRoot root;
    root.MakeSparseFile("/dev/mem", VcuEncoderOutput::DDR_RBUF_BASE + VcuEncoderOutput::DDR_RBUF_SIZE);
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow window(backing);
    Bytes out;
    auto reader = std::make_shared<SimLogic::TxRingReaderModel>(
        [&out](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
    ASSERT_TRUE(window.Attach(reader));
    TestSupport::ScopedFpgaWindow scope(window);

    VcuEncoderOutput output;
    ASSERT_TRUE(output.IsMapped());
    output.ReceiveCodec(fixture->hevc ? Vcu::CODEC_HEVC : Vcu::CODEC_AVC);
    output.Start();
    std::vector<size_t> starts = UnitStarts(stream);
    starts.push_back(stream.size());
    for (size_t u = 0; u + 1 < starts.size(); ++u) {
        const Bytes marker = Marker(static_cast<uint32_t>(u));
        output.ReceiveFragment(Cmf::Fragment(marker.data(), marker.size(), Cmf::Pcr(u)));
        output.ReceiveFragment(Cmf::Fragment(stream.data() + starts[u], starts[u + 1] - starts[u], Cmf::Pcr(u)));
        output.ReceiveFragment(Cmf::Fragment());
        (void)reader->Poll();
    }
    output.Stop();
    (void)reader->Poll();
    EXPECT_EQ(reader->Parser().MarkersDropped(), starts.size() - 1);
    EXPECT_EQ(reader->Parser().FillersDropped(), starts.size() - 1);

    const std::string result = root("/ring." + std::string(fixture->hevc ? "265" : "264"));
    std::ofstream(result, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    std::string types;
    ASSERT_TRUE(TestSupport::FfprobeFrameTypes(result, types));
    EXPECT_EQ(types, expectedTypes);
    EXPECT_FALSE(types.empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VcuEncoderOutputFfprobeTest,
                         ::testing::Values("avc_high_bframes", "hevc_main", "avc_high_two_slices"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace

} // namespace VcuEncoderOutputFfprobeTestFile
