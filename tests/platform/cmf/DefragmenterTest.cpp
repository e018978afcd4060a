#include "cmf/AvcDefragmenter.h"
#include "cmf/HevcDefragmenter.h"

// Covers the H.264 and H.265 defragmenters: access-unit boundaries by the first-NAL rules and
// at end-of-stream units, start codes split across fragments, the time stamp of a unit, bytes
// before the first start code, empty and oversized input; and, against ffprobe, the unit
// count of ffmpeg-made streams cut into 1-byte, 1008-byte and random fragments.
#include "support/VideoStreamFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace DefragmenterTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

struct Unit_t {
    Bytes bytes;
    Cmf::Pcr pts;
};

// Collects what a defragmenter hands on.
class UnitSink {
public:
    explicit UnitSink(Cmf::Defragmenter& defragmenter) : m_Defragmenter(defragmenter)
    {
        m_Defragmenter.Subscribe(XP::MakeFunctor(this, &UnitSink::Receive));
    }
    ~UnitSink() { m_Defragmenter.Unsubscribe(XP::MakeFunctor(this, &UnitSink::Receive)); }
    void Receive(const Cmf::AccessUnit& au)
    {
        units.push_back({Bytes(au.GetData(), au.GetData() + au.GetSize()), au.GetPts()});
    }
    std::vector<Unit_t> units;

private:
    Cmf::Defragmenter& m_Defragmenter;
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Feeds the stream cut at the given offsets; each fragment's time stamp is its offset.
void Feed(Cmf::Defragmenter& d, const Bytes& stream, const std::vector<size_t>& cuts)
{
    size_t begin = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
        d.PutFragment(Cmf::Fragment(stream.data() + begin, end - begin, Cmf::Pcr(begin)));
        begin = end;
    }
}

// Hand-made H.264 units: parameter sets with an IDR picture, two more pictures, then the end.
const Bytes AVC_SPS = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0D};
const Bytes AVC_PPS = {0, 0, 0, 1, 0x68, 0xEE};
const Bytes AVC_IDR = {0, 0, 1, 0x65, 0x88, 0x84};
const Bytes AVC_P1 = {0, 0, 0, 1, 0x41, 0x9A, 0x01};
const Bytes AVC_P1_SECOND_SLICE = {0, 0, 1, 0x41, 0x20, 0x02}; // first_mb_in_slice not 0
const Bytes AVC_SEI = {0, 0, 1, 0x06, 0x05, 0x80};
const Bytes AVC_P2 = {0, 0, 1, 0x41, 0x9A, 0x03};
const Bytes AVC_EOS = {0, 0, 1, 0x0B};

TEST(DefragmenterTest, AvcUnitsFollowTheFirstNalRulesWhereverTheStreamIsCut)
{
    const Bytes stream = Concat({AVC_SPS, AVC_PPS, AVC_IDR, AVC_P1, AVC_P1_SECOND_SLICE, AVC_SEI, AVC_P2, AVC_EOS});
    const std::vector<Bytes> expected = {Concat({AVC_SPS, AVC_PPS, AVC_IDR}), Concat({AVC_P1, AVC_P1_SECOND_SLICE}),
                                         Concat({AVC_SEI, AVC_P2, AVC_EOS})};
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        for (size_t cut2 = cut + 1; cut2 <= stream.size(); ++cut2) {
            Cmf::AvcDefragmenter d;
            UnitSink sink(d);
            Feed(d, stream, cut2 < stream.size() ? std::vector<size_t>{cut, cut2} : std::vector<size_t>{cut});
            ASSERT_EQ(sink.units.size(), expected.size()) << "cuts " << cut << ", " << cut2;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(sink.units[i].bytes, expected[i]) << "unit " << i << " cuts " << cut << ", " << cut2;
            }
        }
    }
}

TEST(DefragmenterTest, UnitTakesTheTimeStampOfTheFragmentInWhichItsFirstNalBegan)
{
    Cmf::AvcDefragmenter d;
    UnitSink sink(d);
    const Bytes stream = Concat({AVC_IDR, AVC_P1, AVC_P2, AVC_EOS});
    // P1's four-byte start code begins in the fragment stamped 100 and ends in the next one;
    // an empty fragment stamped 150 changes nothing.
    const size_t p1 = AVC_IDR.size();
    d.PutFragment(Cmf::Fragment(stream.data(), p1 + 2, Cmf::Pcr(100)));
    d.PutFragment(Cmf::Fragment(stream.data() + p1 + 2, 0, Cmf::Pcr(150)));
    d.PutFragment(Cmf::Fragment(nullptr, 0, Cmf::Pcr(160)));
    d.PutFragment(Cmf::Fragment(stream.data() + p1 + 2, stream.size() - p1 - 2, Cmf::Pcr(200)));
    ASSERT_EQ(sink.units.size(), 3u);
    EXPECT_EQ(sink.units[0].pts, Cmf::Pcr(100));
    EXPECT_EQ(sink.units[1].pts, Cmf::Pcr(100));
    EXPECT_EQ(sink.units[2].pts, Cmf::Pcr(200));
}

TEST(DefragmenterTest, BytesBeforeTheFirstStartCodeAreDroppedAndFlushHandsOnTheLastUnit)
{
    Cmf::AvcDefragmenter d;
    UnitSink sink(d);
    const Bytes junk(5000, 0xAB);
    const Bytes stream = Concat({junk, AVC_IDR, AVC_P1});
    Feed(d, stream, {100, 4999});
    ASSERT_EQ(sink.units.size(), 1u);
    EXPECT_EQ(sink.units[0].bytes, AVC_IDR);
    EXPECT_EQ(sink.units[0].pts, Cmf::Pcr(4999));
    d.Flush();
    ASSERT_EQ(sink.units.size(), 2u);
    EXPECT_EQ(sink.units[1].bytes, AVC_P1);
}

TEST(DefragmenterTest, OversizedUnitIsDroppedAndAssemblyResumesAtTheNextStartCode)
{
    Cmf::AvcDefragmenter d;
    UnitSink sink(d);
    d.PutFragment(Cmf::Fragment(AVC_IDR.data(), AVC_IDR.size(), Cmf::Pcr(1)));
    const Bytes filler(1 << 20, 0xFF);
    for (size_t i = 0; i <= Cmf::Defragmenter::MAX_ACCESS_UNIT_SIZE / filler.size(); ++i) {
        d.PutFragment(Cmf::Fragment(filler.data(), filler.size(), Cmf::Pcr(2)));
    }
    const Bytes tail = Concat({AVC_IDR, AVC_P1, AVC_EOS});
    d.PutFragment(Cmf::Fragment(tail.data(), tail.size(), Cmf::Pcr(3)));
    ASSERT_EQ(sink.units.size(), 2u);
    EXPECT_EQ(sink.units[0].bytes, AVC_IDR);
    EXPECT_EQ(sink.units[1].bytes, Concat({AVC_P1, AVC_EOS}));
}

// Hand-made H.265 units: parameter sets with an IDR picture, a picture of two slice segments
// with a layer-1 unit between them, a suffix SEI, and the end of the bitstream.
const Bytes HEVC_VPS = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
const Bytes HEVC_SPS = {0, 0, 1, 0x42, 0x01, 0x01};
const Bytes HEVC_PPS = {0, 0, 1, 0x44, 0x01, 0xC1};
const Bytes HEVC_IDR = {0, 0, 1, 0x26, 0x01, 0xAF, 0x10};
const Bytes HEVC_TRAIL = {0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x11};
const Bytes HEVC_LAYER1_SPS = {0, 0, 1, 0x42, 0x09, 0x01};
const Bytes HEVC_TRAIL_SECOND = {0, 0, 1, 0x02, 0x01, 0x40, 0x12};
const Bytes HEVC_SUFFIX_SEI = {0, 0, 1, 0x50, 0x01, 0x05};
const Bytes HEVC_TRAIL2 = {0, 0, 1, 0x02, 0x01, 0xD0, 0x13};
const Bytes HEVC_EOB = {0, 0, 1, 0x4A, 0x01};

TEST(DefragmenterTest, HevcUnitsBeginAtFirstSliceSegmentsOfTheBaseLayerAndEndAtEndOfBitstream)
{
    const Bytes stream = Concat({HEVC_VPS, HEVC_SPS, HEVC_PPS, HEVC_IDR, HEVC_TRAIL, HEVC_LAYER1_SPS, HEVC_TRAIL_SECOND,
                                 HEVC_SUFFIX_SEI, HEVC_TRAIL2, HEVC_EOB, HEVC_IDR});
    const std::vector<Bytes> expected = {Concat({HEVC_VPS, HEVC_SPS, HEVC_PPS, HEVC_IDR}),
                                         Concat({HEVC_TRAIL, HEVC_LAYER1_SPS, HEVC_TRAIL_SECOND, HEVC_SUFFIX_SEI}),
                                         Concat({HEVC_TRAIL2, HEVC_EOB})};
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Cmf::HevcDefragmenter d;
        UnitSink sink(d);
        Feed(d, stream, {cut});
        ASSERT_EQ(sink.units.size(), expected.size()) << "cut " << cut;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink.units[i].bytes, expected[i]) << "unit " << i << " cut " << cut;
        }
    }
}

TEST(DefragmenterTest, ZerosOfAHeaderDoNotBeginTheNextStartCode)
{
    // A slice whose header bytes are 00 00 is followed by 00 01: those zeros are not the
    // next unit's start code, so no unit begins without its own header.
    const Bytes slice = {0, 0, 0, 1, 0x00, 0x00};
    const Bytes stream = Concat({slice, {0x00, 0x01}, HEVC_VPS, HEVC_SPS, HEVC_PPS, HEVC_IDR, HEVC_EOB});
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Cmf::HevcDefragmenter d;
        UnitSink sink(d);
        Feed(d, stream, {cut});
        d.Flush();
        Bytes joined;
        for (const Unit_t& unit : sink.units) {
            ASSERT_GE(unit.bytes.size(), 5u) << "cut " << cut;
            joined.insert(joined.end(), unit.bytes.begin(), unit.bytes.end());
        }
        EXPECT_EQ(joined, stream) << "cut " << cut;
        ASSERT_EQ(sink.units.size(), 2u) << "cut " << cut;
        EXPECT_EQ(sink.units[0].bytes, Concat({slice, {0x00, 0x01}})) << "cut " << cut;
    }
}

class DefragmenterFfprobeTest : public ::testing::TestWithParam<TestSupport::VideoFixtureCase_t> {};

TEST_P(DefragmenterFfprobeTest, UnitCountEqualsFfprobePacketsAndNoByteIsLost)
{
    const TestSupport::VideoFixture_t& fixture = TestSupport::StandardVideoFixtures()[GetParam().fixture];
    std::string error;
    const std::string path = TestSupport::MakeVideoFixture(fixture, error);
    if (path.empty()) {
        GTEST_SKIP() << "no fixture: " << error;
    }
    TestSupport::FfprobeStream_t probe;
    ASSERT_TRUE(TestSupport::FfprobeStream(path, probe));

    Bytes stream = TestSupport::ReadFileBytes(path);
    const Bytes end = fixture.hevc ? HEVC_EOB : AVC_EOS;
    stream.insert(stream.end(), end.begin(), end.end());
    const std::vector<size_t> cuts = TestSupport::FragmentCuts(stream.size(), GetParam().cutting);
    std::unique_ptr<Cmf::Defragmenter> d;
    if (fixture.hevc) {
        d = std::make_unique<Cmf::HevcDefragmenter>();
    } else {
        d = std::make_unique<Cmf::AvcDefragmenter>();
    }
    UnitSink sink(*d);
    Feed(*d, stream, cuts);

    EXPECT_EQ(sink.units.size(), probe.packets);
    Bytes joined;
    for (const Unit_t& unit : sink.units) {
        // The stamp of a unit is the offset of the fragment in which the unit begins.
        uint64_t expectedPts = 0;
        for (size_t cut : cuts) {
            if (cut <= joined.size()) {
                expectedPts = cut;
            }
        }
        ASSERT_EQ(unit.pts, Cmf::Pcr(expectedPts)) << "unit at offset " << joined.size();
        joined.insert(joined.end(), unit.bytes.begin(), unit.bytes.end());
    }
    EXPECT_TRUE(joined == stream) << "joined units differ from the stream";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DefragmenterFfprobeTest, ::testing::ValuesIn(TestSupport::AllVideoFixtureCases()),
                         [](const auto& info) { return TestSupport::VideoFixtureCaseName(info.param); });

} // namespace

} // namespace DefragmenterTestFile
