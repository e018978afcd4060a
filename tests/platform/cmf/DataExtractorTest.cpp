/*
 * Builds H.264 and H.265 parameter sets and slices bit by bit with BitWriter, hands them to an
 * extractor as whole access units through ExtractorProbe, and checks the codec information and
 * frame types it reports. ExtractorProbe logs each announcement as 'C' and each access unit as
 * 'A', so the order of the two callbacks can be checked as one string. The table tests change one
 * field of a default stream per case. The ffprobe test runs FFmpeg-made fixtures through a Chain,
 * where a defragmenter cuts the byte stream into access units and feeds each to the extractor,
 * then compares the result with ffprobe's reading of the same file.
 */
#include "cmf/AvcDataExtractor.h"
#include "cmf/HevcDataExtractor.h"

// Covers the H.264 and H.265 data extractors: codec information announced before the access
// unit whose parameter sets change it (and only then), frame types from the first slice,
// level 1b, and bad input (truncated units, exp-Golomb codes beyond 32 bits, bit depth 16,
// size 0, a missing video parameter set) giving size 0 or pixel format -1; and, against
// ffprobe, every ffmpeg-made fixture's frame types, size, pixel format, profile, level, tier
// and frame rate.
#include "cmf/AvcDefragmenter.h"
#include "cmf/FfmpegBridge.h"
#include "cmf/HevcDefragmenter.h"
#include "support/CaseName.h"
#include "support/VideoStreamFixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DataExtractorTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using Info = Cmf::VideoCodecInfo_t;

// Writes NAL payloads bit by bit, then escapes them as a stream carries them.
class BitWriter {
public:
    // Writes the low `bits` bits of value, most significant first; any higher bits of value are
    // ignored.
    BitWriter& U(unsigned bits, uint64_t value)
    {
        // Counts i down from bits-1 to 0; with bits 0 the loop writes nothing, which Ue relies on
        // for value 0.
        for (unsigned i = bits; i-- > 0;) {
            Bit((value >> i) & 1);
        }
        return *this;
    }
    // Unsigned exp-Golomb: width leading zeros, then value+1 in width+1 bits. For example, value 3
    // gives code 4 (binary 100), width 2, so the bits are 00 100.
    BitWriter& Ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        unsigned width = 0;
        // width ends as the index of code's highest set bit; code is at least 1, so the loop
        // always stops.
        while ((code >> width) > 1) {
            ++width;
        }
        return U(width, 0).U(width + 1, code);
    }
    // Signed exp-Golomb mapping: a positive v becomes 2v-1 and any other v becomes -2v, so 5 is
    // written as 9 and -5 as 10.
    BitWriter& Se(int64_t value) { return Ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : -2 * value); }
    // A code with the given number of leading zeros (and value bits all 0).
    BitWriter& UeWithLeadingZeros(unsigned zeros) { return U(zeros, 0).U(1, 1).U(zeros, 0); }
    // The unit: start code, header, escaped payload with its stop bit.
    Bytes Nal(Bytes header)
    {
        // The stop bit, then zero bits up to the byte boundary. Nal does not clear m_Bytes, so
        // each writer makes a single unit.
        Bit(1);
        while (m_Bits % 8 != 0) {
            Bit(0);
        }
        // A four-byte start code; the header bytes are copied as they are and are not counted in
        // the run of zeros below.
        Bytes out = {0, 0, 0, 1};
        out.insert(out.end(), header.begin(), header.end());
        unsigned zeros = 0;
        for (uint8_t byte : m_Bytes) {
            // After two zero bytes, a byte of 0 to 3 gets an escape byte 3 before it. The run
            // restarts there, and the escaped byte itself then counts as a new zero if it is 0.
            // For example, payload 00 00 01 comes out as 00 00 03 01.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }

private:
    // Starts a new zeroed byte at each byte boundary and ORs the bit in at its place, first bit at
    // the top. bit must be 0 or 1.
    void Bit(uint64_t bit)
    {
        if (m_Bits % 8 == 0) {
            m_Bytes.push_back(0);
        }
        m_Bytes.back() |= static_cast<uint8_t>(bit << (7 - m_Bits % 8));
        ++m_Bits;
    }
    // Unescaped payload bytes; the last byte may be only partly filled.
    Bytes m_Bytes;
    // Bits written so far; m_Bits % 8 is the position within the last byte.
    size_t m_Bits = 0;
};

// Joins the parts in order into one byte vector.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Defaults describe High profile, level 3.0 at 20 by 15 macroblocks of 16 pixels, so 320 by 240, 8
// bits and progressive.
struct AvcSpsFields_t {
    uint8_t profileIdc = 100;
    uint8_t constraints = 0;
    uint8_t levelIdc = 30;
    unsigned bitDepthMinus8 = 0;
    unsigned widthMbs = 20;
    unsigned heightMbs = 15;
    // A value of 4 cuts 8 pixels, so the cropping case expects 320 - 8 = 312; 160 cuts all 320.
    unsigned cropRight = 0;     // in chroma units (2 pixels at 4:2:0)
    unsigned wideCodeZeros = 0; // a max_num_ref_frames code with this many leading zeros
    int64_t scalingDelta = 0;   // with a scaling matrix whose first list starts with this delta
    bool frameMbsOnly = true;
};

// Writes the fields in sequence parameter set order. The chroma and bit-depth fields are present
// only for profile_idc 100 and 122, where 122 sets chroma_format_idc 2 (4:2:2) and 100 sets 1
// (4:2:0).
Bytes AvcSps(const AvcSpsFields_t& f)
{
    BitWriter w;
    // profile_idc, the constraint flag byte, level_idc, then seq_parameter_set_id 0.
    w.U(8, f.profileIdc).U(8, f.constraints).U(8, f.levelIdc).Ue(0);
    if (f.profileIdc == 100 || f.profileIdc == 122) {
        // The bit depth goes to both luma and chroma; the trailing 0 is the transform bypass flag.
        w.Ue(f.profileIdc == 122 ? 2 : 1).Ue(f.bitDepthMinus8).Ue(f.bitDepthMinus8).U(1, 0);
        w.U(1, f.scalingDelta != 0 ? 1 : 0);
        if (f.scalingDelta != 0) {
            // The deltas 5 and -5 return the scale to its start, and the 14 zero deltas below
            // complete the 16 entries of list 0.
            w.U(1, 1).Se(f.scalingDelta).Se(-f.scalingDelta); // list 0: one step and back
            for (int i = 2; i < 16; ++i) {
                w.Se(0);
            }
            w.U(7, 0); // lists 1-7 absent
        }
    }
    // pic_order_cnt_type 2 carries no further fields, so the frame count code comes straight
    // after.
    w.Ue(0).Ue(2); // log2_max_frame_num_minus4, pic_order_cnt_type
    if (f.wideCodeZeros) {
        w.UeWithLeadingZeros(f.wideCodeZeros);
    } else {
        w.Ue(1);
    }
    // The size goes in minus one, and frame_mbs_only_flag follows it.
    w.U(1, 0).Ue(f.widthMbs - 1).Ue(f.heightMbs - 1).U(1, f.frameMbsOnly ? 1 : 0);
    if (!f.frameMbsOnly) {
        // mb_adaptive_frame_field_flag, which is present only when field coding is allowed.
        w.U(1, 0);
    }
    // direct_8x8_inference_flag 1, then the cropping flag; the offsets follow in the order left,
    // right, top, bottom.
    w.U(1, 1).U(1, f.cropRight ? 1 : 0);
    if (f.cropRight) {
        w.Ue(0).Ue(f.cropRight).Ue(0).Ue(0);
    }
    // VUI with timing only: 1 tick of 1/50 s, so 25 frames per second.
    w.U(1, 1).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 1).U(32, 1).U(32, 50).U(1, 1);
    // Header byte 0x67: nal_ref_idc 3 and unit type 7, a sequence parameter set.
    return w.Nal({0x67});
}

// first_mb_in_slice 0 marks the slice as first in its picture, then slice_type and PPS id 0. The
// 16 bits after them only make the payload non-empty.
Bytes AvcSlice(uint8_t header, unsigned sliceType)
{
    return BitWriter().Ue(0).Ue(sliceType).Ue(0).U(16, 0xABCD).Nal({header});
}

struct Captured_t {
    std::vector<Info> infos;
    std::vector<Cmf::VideoAccessUnit> units;
    // One letter per callback in arrival order, so a whole sequence of announcements and units is
    // checked with one comparison.
    std::string events; // "C" for an announcement, "A" for an access unit
};

// Subscribes both callbacks on construction and removes the same functors on destruction, so the
// probe must be destroyed before its extractor; each test declares it after the extractor.
class ExtractorProbe {
public:
    explicit ExtractorProbe(Cmf::VideoDataExtractor& e) : m_Extractor(e)
    {
        e.SubscribeCodecInfo(XP::MakeFunctor(this, &ExtractorProbe::OnInfo));
        e.Subscribe(XP::MakeFunctor(this, &ExtractorProbe::OnUnit));
    }
    ~ExtractorProbe()
    {
        m_Extractor.UnsubscribeCodecInfo(XP::MakeFunctor(this, &ExtractorProbe::OnInfo));
        m_Extractor.Unsubscribe(XP::MakeFunctor(this, &ExtractorProbe::OnUnit));
    }
    void OnInfo(const Info& info)
    {
        got.infos.push_back(info);
        got.events += 'C';
    }
    void OnUnit(const Cmf::VideoAccessUnit& au)
    {
        got.units.push_back(au);
        got.events += 'A';
    }
    // Hands the bytes over as one complete access unit with default time stamps, so no
    // defragmenter is involved.
    void Put(const Bytes& bytes) { m_Extractor.PutAu(Cmf::AccessUnit(XP::CByteSlice(bytes), Cmf::Pcr(), Cmf::Pcr())); }
    Captured_t got;

private:
    Cmf::VideoDataExtractor& m_Extractor;
};

// The repeated, unchanged SPS in the third unit must not cause a second announcement; only the
// wider one does, and it comes before the unit it belongs to.
TEST(DataExtractorTest, AvcCodecInformationIsAnnouncedBeforeTheUnitWhoseSpsChangesIt)
{
    Cmf::AvcDataExtractor extractor;
    ExtractorProbe probe(extractor);
    const Bytes sps = AvcSps({});
    AvcSpsFields_t bigger;
    bigger.widthMbs = 40;
    probe.Put(Concat({sps, AvcSlice(0x65, 7)}));
    probe.Put(AvcSlice(0x41, 5));
    probe.Put(Concat({sps, AvcSlice(0x65, 2)})); // repeated, unchanged
    probe.Put(AvcSlice(0x01, 6));
    // widthMbs 40 changes the width to 640, so a new announcement is due here.
    probe.Put(Concat({AvcSps(bigger), AvcSlice(0x65, 7)}));
    EXPECT_EQ(probe.got.events, "CAAAACA");
    ASSERT_EQ(probe.got.infos.size(), 2u);
    const Info& first = probe.got.infos[0];
    EXPECT_EQ(first.profile, Info::PROFILE_M4_HIGH);
    EXPECT_EQ(first.level, Info::LEVEL_3);
    EXPECT_EQ(first.tier, Info::TIER_NONE);
    EXPECT_EQ(first.picture.width, 320u);
    EXPECT_EQ(first.picture.height, 240u);
    EXPECT_EQ(first.picture.pixelFormat.format, Cmf::PictureInfo_t::PIXEL_FORMAT_NV12);
    EXPECT_EQ(first.picture.scanType, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE);
    EXPECT_EQ(first.picture.frameRate, (Cmf::PictureInfo_t::Rational_t{25, 1}));
    EXPECT_EQ(probe.got.infos[1].picture.width, 640u);
    std::string types;
    for (const auto& au : probe.got.units) {
        types += std::to_string(au.GetFrameType());
    }
    // Frame type is taken from slice_type mod 5: 7 and 2 give I (3), 5 gives P (2), and 6 gives B
    // (1).
    EXPECT_EQ(types, "32313"); // I (7), P (5), I (2), B (6), I (7)
    // The last unit carries the second announcement's information and not the first's.
    EXPECT_EQ(probe.got.units[4].GetCodecInfo(), probe.got.infos[1]);
}

struct AvcSpsCase {
    const char* what;
    AvcSpsFields_t fields;
    Info::Level_e level;
    uint64_t width;
    uint64_t height;
    int32_t pixelFormat;
    uint32_t scanType;
};

// Each case builds one SPS and one IDR slice and expects exactly one announcement.
class AvcSpsTable : public ::testing::TestWithParam<AvcSpsCase> {};

TEST_P(AvcSpsTable, SequenceParameterSetGivesThisCodecInformation)
{
    const AvcSpsCase& c = GetParam();
    Cmf::AvcDataExtractor extractor;
    ExtractorProbe probe(extractor);
    probe.Put(Concat({AvcSps(c.fields), AvcSlice(0x65, 7)}));
    ASSERT_EQ(probe.got.infos.size(), 1u) << c.what;
    const Info& info = probe.got.infos[0];
    EXPECT_EQ(info.level, c.level) << c.what;
    EXPECT_EQ(info.picture.width, c.width) << c.what;
    EXPECT_EQ(info.picture.height, c.height) << c.what;
    EXPECT_EQ(info.picture.pixelFormat.format, c.pixelFormat) << c.what;
    EXPECT_EQ(info.picture.scanType, c.scanType) << c.what;
}

// Applies the edit to a default set of fields. The table's captureless lambdas convert to this
// function pointer.
AvcSpsFields_t With(void (*edit)(AvcSpsFields_t&))
{
    AvcSpsFields_t f;
    edit(f);
    return f;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    DataExtractorTest, AvcSpsTable,
    ::testing::Values(
        AvcSpsCase{"level 1b in Baseline: level_idc 11 with constraint_set3",
                   With([](AvcSpsFields_t& f) { f.profileIdc = 66; f.constraints = 0x10; f.levelIdc = 11; }),
                   Info::LEVEL_1_B, 320, 240, 8, 1},
        AvcSpsCase{"level 1.1 in Baseline without constraint_set3",
                   With([](AvcSpsFields_t& f) { f.profileIdc = 66; f.levelIdc = 11; }), Info::LEVEL_1_1, 320, 240,
                   8, 1},
        AvcSpsCase{"level 1b in High: level_idc 9", With([](AvcSpsFields_t& f) { f.levelIdc = 9; }), Info::LEVEL_1_B,
                   320, 240, 8, 1},
        AvcSpsCase{"4:2:2 10 bits, field coding", With([](AvcSpsFields_t& f) {
                       // With frame_mbs_only_flag 0 the 15 map units are field pairs, which is why
                       // this case expects a height of 480.
                       f.profileIdc = 122; f.bitDepthMinus8 = 2; f.frameMbsOnly = false; }),
                   Info::LEVEL_3, 320, 480, 11, 3},
        AvcSpsCase{"cropping", With([](AvcSpsFields_t& f) { f.cropRight = 4; }), Info::LEVEL_3, 312, 240, 8, 1},
        AvcSpsCase{"cropping the whole width gives size 0",
                   With([](AvcSpsFields_t& f) { f.cropRight = 160; }), Info::LEVEL_3, 0, 240, 8, 1},
        AvcSpsCase{"bit depth 16 is out of range",
                   With([](AvcSpsFields_t& f) { f.bitDepthMinus8 = 8; }), Info::LEVEL_NONE, 0, 0, -1, 0},
        AvcSpsCase{"a code with 32 leading zeros is beyond 32 bits",
                   With([](AvcSpsFields_t& f) { f.wideCodeZeros = 32; }), Info::LEVEL_NONE, 0, 0, -1, 0},
        AvcSpsCase{"a scaling matrix", With([](AvcSpsFields_t& f) { f.scalingDelta = 5; }), Info::LEVEL_3, 320, 240,
                   8, 1},
        AvcSpsCase{"a scaling delta beyond 8 bits", With([](AvcSpsFields_t& f) { f.scalingDelta = 2147483645; }),
                   Info::LEVEL_NONE, 0, 0, -1, 0},
        AvcSpsCase{"a code with 31 leading zeros still fits",
                   With([](AvcSpsFields_t& f) { f.wideCodeZeros = 31; }), Info::LEVEL_3, 320, 240, 8, 1}),
    TestSupport::NamedBy([](const AvcSpsCase& c) { return c.what; }));
// clang-format on

TEST(DataExtractorTest, TruncatedSpsGivesSize0OrPixelFormatMinus1)
{
    // Each cut keeps the start code and header byte (5 bytes) and drops at least the last payload
    // byte. Every such prefix must still give exactly one announcement and one unit, with either
    // width 0 or pixel format -1.
    const Bytes sps = AvcSps({});
    for (size_t cut = 5; cut < sps.size(); ++cut) {
        Cmf::AvcDataExtractor extractor;
        ExtractorProbe probe(extractor);
        // The cut SPS is followed by a whole slice, and that slice's start code ends the truncated
        // unit.
        probe.Put(Concat({Bytes(sps.begin(), sps.begin() + static_cast<long>(cut)), AvcSlice(0x65, 7)}));
        ASSERT_EQ(probe.got.infos.size(), 1u);
        const Info& info = probe.got.infos[0];
        EXPECT_TRUE(info.picture.width == 0 || info.picture.pixelFormat.format == -1) << "cut at " << cut;
        EXPECT_EQ(probe.got.units.size(), 1u);
    }
}

// A whole H.265 stream's first unit without its video parameter set, and one whose sequence
// parameter set declares 16-bit samples.
Bytes HevcVps()
{
    BitWriter w;
    // vps id 0, both base-layer flags, no extra layers or sub-layers, temporal id nesting, then
    // the 16 reserved one bits.
    w.U(4, 0).U(2, 3).U(6, 0).U(3, 0).U(1, 1).U(16, 0xFFFF);
    // profile_tier_level: space 0, Main tier (flag 0), profile_idc 1, then compatibility and
    // constraint flags; level_idc 93 is 30 times 3.1.
    w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(48, 0x900000000000).U(8, 93); // Main, level 3.1
    // Sub-layer ordering info present with max_dec_pic_buffering_minus1 4, then no layer sets
    // beyond the first, no timing info and no extension. The missing timing info is why the
    // complete case expects frame rate 0/0.
    w.U(1, 1).Ue(4).Ue(0).Ue(0).U(6, 0).Ue(0).U(1, 0).U(1, 0);
    // Header 01 40 01 gives unit type 32, a video parameter set, in layer 0 with temporal id plus
    // one equal to 1.
    return w.Nal({0x40, 0x01});
}

// shortTermSets 1 writes one full set; any other count is written on its own with no sets after
// it.
Bytes HevcSps(unsigned bitDepthMinus8, unsigned width, unsigned shortTermSets)
{
    BitWriter w;
    w.U(4, 0).U(3, 0).U(1, 1);
    w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(48, 0x900000000000).U(8, 93);
    // chroma_format_idc 1, the luma width given, height 240, no conformance window, both bit
    // depths, then log2_max_pic_order_cnt_lsb_minus4 4.
    w.Ue(0).Ue(1).Ue(width).Ue(240).U(1, 0).Ue(bitDepthMinus8).Ue(bitDepthMinus8).Ue(4);
    w.U(1, 1).Ue(4).Ue(0).Ue(0);
    w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(0).Ue(0); // block sizes, transform depths
    w.U(1, 0).U(1, 0).U(1, 1).U(1, 0);     // scaling lists, AMP, SAO, PCM
    if (shortTermSets == 1) {
        // Count 1, then for set 0 (which has no prediction flag) one negative picture at delta 1
        // used by the current picture.
        w.Ue(1).Ue(1).Ue(0).Ue(0).U(1, 1); // one short-term set: one picture before
    } else {
        w.Ue(shortTermSets);
    }
    w.U(1, 0).U(1, 1).U(1, 1).U(1, 0); // long-term, temporal MVP, strong smoothing, no VUI
    return w.Nal({0x42, 0x01});
}

Bytes HevcPps()
{
    // PPS id 0 referring to SPS 0, with no dependent slice segments, no output flag and no extra
    // slice header bits. The 0xFF byte is filler.
    return BitWriter().Ue(0).Ue(0).U(1, 0).U(1, 0).U(3, 0).U(8, 0xFF).Nal({0x44, 0x01});
}

Bytes HevcIdr()
{
    // first_slice_segment_in_pic_flag 1, no_output_of_prior_pics_flag 0, PPS id 0, slice_type 2
    // (I). Header 0x26 is unit type 19, an IDR picture.
    return BitWriter().U(1, 1).U(1, 0).Ue(0).Ue(2).U(16, 0x1234).Nal({0x26, 0x01});
}

struct HevcCase {
    const char* what;
    bool withVps;
    unsigned bitDepthMinus8;
    unsigned width;
    unsigned shortTermSets;
    uint64_t expectedWidth;
    int32_t expectedPixelFormat;
};

class HevcSpsTable : public ::testing::TestWithParam<HevcCase> {};

TEST_P(HevcSpsTable, ParameterSetsGiveThisCodecInformation)
{
    const HevcCase& c = GetParam();
    Cmf::HevcDataExtractor extractor;
    ExtractorProbe probe(extractor);
    const Bytes sets = Concat({HevcSps(c.bitDepthMinus8, c.width, c.shortTermSets), HevcPps(), HevcIdr()});
    probe.Put(c.withVps ? Concat({HevcVps(), sets}) : sets);
    ASSERT_EQ(probe.got.infos.size(), 1u) << c.what;
    const Info& info = probe.got.infos[0];
    EXPECT_EQ(info.picture.width, c.expectedWidth) << c.what;
    EXPECT_EQ(info.picture.pixelFormat.format, c.expectedPixelFormat) << c.what;
    ASSERT_EQ(probe.got.units.size(), 1u);
    EXPECT_EQ(probe.got.units[0].GetFrameType(), Cmf::VideoAccessUnit::FRAME_TYPE_I) << c.what;
    // Profile, level, tier and frame rate are checked only where the parameter sets were accepted
    // in full.
    if (c.expectedWidth != 0 && c.expectedPixelFormat != -1) {
        EXPECT_EQ(info.profile, Info::PROFILE_MH_MAIN);
        EXPECT_EQ(info.level, Info::LEVEL_3_1);
        EXPECT_EQ(info.tier, Info::TIER_MAIN);
        EXPECT_EQ(info.picture.frameRate, (Cmf::PictureInfo_t::Rational_t{0, 0})) << "no timing information";
    }
}

// Each case differs from "complete" in one field. The expected width or pixel format of the
// failing cases shows which part of the information is given up.
INSTANTIATE_TEST_SUITE_P(DataExtractorTest, HevcSpsTable,
                         ::testing::Values(HevcCase{"complete", true, 0, 320, 1, 320, 8},
                                           HevcCase{"10 bits", true, 2, 320, 1, 320, 9},
                                           HevcCase{"no video parameter set", false, 0, 320, 1, 0, -1},
                                           HevcCase{"bit depth 16", true, 8, 320, 1, 320, -1},
                                           HevcCase{"width 0", true, 0, 0, 1, 0, 8},
                                           HevcCase{"short-term sets beyond 64", true, 0, 320, 4000000000u, 0, -1}),
                         TestSupport::NamedBy([](const HevcCase& c) { return c.what; }));

// What the chain of defragmenter and extractor makes of a fixture.
struct ChainResult_t {
    std::vector<Info> infos;
    std::string frameTypes;
    // Units whose information equals the most recent announcement; the ffprobe test needs this to
    // equal units.
    size_t unitsWithAnnouncedInfo = 0;
    size_t units = 0;
};

class Chain {
public:
    // The defragmenter feeds the extractor's PutAu directly, so each access unit it finds is
    // parsed as soon as it is complete.
    explicit Chain(bool hevc)
    {
        if (hevc) {
            m_Defragmenter = std::make_unique<Cmf::HevcDefragmenter>();
            m_Extractor = std::make_unique<Cmf::HevcDataExtractor>();
        } else {
            m_Defragmenter = std::make_unique<Cmf::AvcDefragmenter>();
            m_Extractor = std::make_unique<Cmf::AvcDataExtractor>();
        }
        m_Defragmenter->Subscribe(XP::MakeFunctor(m_Extractor.get(), &Cmf::VideoDataExtractor::PutAu));
        m_Extractor->SubscribeCodecInfo(XP::MakeFunctor(this, &Chain::OnInfo));
        m_Extractor->Subscribe(XP::MakeFunctor(this, &Chain::OnUnit));
    }
    // cuts must be ascending offsets within the stream. Each fragment runs to the next cut, the
    // last one to the end, and each is stamped with its start offset; with no cuts the whole
    // stream is one fragment.
    void Feed(const Bytes& stream, const std::vector<size_t>& cuts)
    {
        size_t begin = 0;
        for (size_t end : cuts) {
            m_Defragmenter->PutFragment(Cmf::Fragment(stream.data() + begin, end - begin, Cmf::Pcr(begin)));
            begin = end;
        }
        m_Defragmenter->PutFragment(Cmf::Fragment(stream.data() + begin, stream.size() - begin, Cmf::Pcr(begin)));
    }
    void OnInfo(const Info& info) { result.infos.push_back(info); }
    void OnUnit(const Cmf::VideoAccessUnit& au)
    {
        // Indexed by frame type & 3: 1 gives B, 2 gives P, 3 gives I, and 0 gives '?'. This
        // matches the letters ffprobe reports.
        static const char TYPES[] = "?BPI";
        result.frameTypes += TYPES[au.GetFrameType() & 3];
        ++result.units;
        if (!result.infos.empty() && au.GetCodecInfo() == result.infos.back()) {
            ++result.unitsWithAnnouncedInfo;
        }
    }
    ChainResult_t result;

private:
    std::unique_ptr<Cmf::Defragmenter> m_Defragmenter;
    std::unique_ptr<Cmf::VideoDataExtractor> m_Extractor;
};

// at() throws for a fixture missing from this map, which fails the test rather than passing
// unchecked.
const std::map<std::string, Info::Profile_e> FIXTURE_PROFILES = {
    {"avc_high_bframes", Info::PROFILE_M4_HIGH},    {"avc_high_no_bframes", Info::PROFILE_M4_HIGH},
    {"avc_high_two_slices", Info::PROFILE_M4_HIGH}, {"avc_high422_10_5994", Info::PROFILE_M4_HIGH422},
    {"hevc_main", Info::PROFILE_MH_MAIN},           {"hevc_main422_10", Info::PROFILE_MH_MAIN422_10},
};

// Chroma subsampling and bit depth of an FFmpeg pixel format, as "w h depth".
std::string Layout(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (d == nullptr) {
        return "none";
    }
    return std::to_string(d->log2_chroma_w) + " " + std::to_string(d->log2_chroma_h) + " " +
           std::to_string(d->comp[0].depth);
}

class DataExtractorFfprobeTest : public ::testing::TestWithParam<TestSupport::VideoFixtureCase_t> {};

TEST_P(DataExtractorFfprobeTest, CodecInformationAndFrameTypesEqualFfprobes)
{
    const TestSupport::VideoFixture_t& fixture = TestSupport::StandardVideoFixtures()[GetParam().fixture];
    std::string error;
    const std::string path = TestSupport::MakeVideoFixture(fixture, error);
    if (path.empty()) {
        GTEST_SKIP() << "no fixture: " << error;
    }
    TestSupport::FfprobeStream_t stream;
    std::string probeTypes;
    ASSERT_TRUE(TestSupport::FfprobeStream(path, stream));
    ASSERT_TRUE(TestSupport::FfprobeFrameTypes(path, probeTypes));

    Bytes bytes = TestSupport::ReadFileBytes(path);
    // An end-of-stream unit (type 11 in H.264, end of bitstream 37 in H.265) makes the
    // defragmenter hand on the last access unit, since the chain is never flushed.
    const Bytes end = fixture.hevc ? Bytes{0, 0, 1, 0x4A, 0x01} : Bytes{0, 0, 1, 0x0B};
    bytes.insert(bytes.end(), end.begin(), end.end());
    Chain chain(fixture.hevc);
    chain.Feed(bytes, TestSupport::FragmentCuts(bytes.size(), GetParam().cutting));
    const ChainResult_t& r = chain.result;

    // Each fixture has one set of parameter sets, so exactly one announcement is expected, and
    // every unit must carry it.
    ASSERT_EQ(r.infos.size(), 1u);
    EXPECT_EQ(r.unitsWithAnnouncedInfo, r.units);
    EXPECT_EQ(r.frameTypes, probeTypes);
    const Info& info = r.infos[0];
    EXPECT_EQ(info.profile, FIXTURE_PROFILES.at(fixture.name));
    EXPECT_EQ(info.picture.width, stream.width);
    EXPECT_EQ(info.picture.height, stream.height);
    EXPECT_EQ(Layout(Cmf::ConvertToAvFramePixelFormat(info.picture.pixelFormat)),
              Layout(av_get_pix_fmt(stream.pixFmt.c_str())));
    const AVCodecID codec = fixture.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // avcodec_profile_name gives null for an unknown profile; "none" then stands in so the
    // comparison still runs.
    const char* profileName = avcodec_profile_name(codec, Cmf::ConvertVideoProfileToAvProfile(info.profile));
    EXPECT_EQ(std::string(profileName ? profileName : "none"), stream.profile);
    EXPECT_EQ(fixture.hevc ? Cmf::ConvertVideoLevelToAvHevcLevel(info.level)
                           : Cmf::ConvertVideoLevelToAvAvcLevel(info.level),
              stream.level);
    const Cmf::PictureInfo_t::Rational_t& rate = info.picture.frameRate;
    EXPECT_EQ(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator), stream.frameRate);
    EXPECT_EQ(info.picture.scanType, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE);
    if (!fixture.hevc) {
        EXPECT_EQ(info.tier, Info::TIER_NONE);
        return;
    }
    std::vector<int> tierFlags;
    ASSERT_TRUE(TestSupport::FfmpegHevcTierFlags(path, tierFlags));
    ASSERT_FALSE(tierFlags.empty());
    // Every tier flag FFmpeg reports must match the single tier of the announcement.
    for (int flag : tierFlags) {
        EXPECT_EQ(info.tier, flag ? Info::TIER_HIGH : Info::TIER_MAIN);
    }
}

// One instance per fixture and cutting; the case name comes from both.
INSTANTIATE_TEST_SUITE_P(Fixtures, DataExtractorFfprobeTest, ::testing::ValuesIn(TestSupport::AllVideoFixtureCases()),
                         [](const auto& info) { return TestSupport::VideoFixtureCaseName(info.param); });

} // namespace

} // namespace DataExtractorTestFile
