// The codec chain's conversions: the code tables with their checks and fall-backs, FourCCs,
// decoded pixel formats, HDR10 metadata both ways, the maximum QP, software pictures into
// codec buffers (each channel checked against its plane), decoded frames into hardware and
// software pictures, hardware pictures into software copies, and the free CMA memory.
#include "codec/VcuConversions.h"

#include "support/ChildProcess.h"
#include "support/CodecDmaRoot.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace VcuConversionsTestFile {

namespace {

using Cmf::PictureInfo_t;
using Cmf::VideoCodecInfo_t;

// The FourCC of the codec buffers built below and the one GetVcuFrameFromSwPicture demands; its
// error lines print it as 3231564e.
constexpr uint32_t NV12 = 0x3231564E;

// Profile, Level and Format cast raw numbers so the tables can reach values outside each enum and
// its fall-back.
VideoCodecInfo_t::Profile_e Profile(int32_t value)
{
    return static_cast<VideoCodecInfo_t::Profile_e>(value);
}

VideoCodecInfo_t::Level_e Level(int32_t value)
{
    return static_cast<VideoCodecInfo_t::Level_e>(value);
}

PictureInfo_t::PixelFormat_t Format(int32_t value, bool hardware)
{
    return {static_cast<PictureInfo_t::PixelFormat_e>(value), hardware};
}

// code is -1 where no codec profile exists; avc and hevc hold what CheckVcuCodecProfile returns
// with its second argument true and false.
struct ProfileCase {
    int32_t profile;
    int32_t code;
    bool avc;
    bool hevc;
};

TEST(VcuConversions, ProfilesConvertAndCheckByTheirTable)
{
    // Every code from 0x1000000 up is accepted only with false, and every lower one only with
    // true. Profiles 10, 14, 22, 24 and those outside 7 to 26 map to -1 and are refused both ways.
    const ProfileCase cases[] = {
        {7, 0x42, true, false},       {8, 0x242, true, false},      {9, 0x4D, true, false},
        {10, -1, false, false},       {11, 0x64, true, false},      {12, 0x6E, true, false},
        {13, 0x7A, true, false},      {14, -1, false, false},       {15, 0x1000001, false, true},
        {16, 0x1FA0004, false, true}, {17, 0x1000002, false, true}, {18, 0x1DA0004, false, true},
        {19, 0x1F08004, false, true}, {20, 0x1D08004, false, true}, {21, 0x1D20004, false, true},
        {22, -1, false, false},       {23, 0x1D08004, false, true}, {24, -1, false, false},
        {25, 0x86E, true, false},     {26, 0x87A, true, false},     {27, -1, false, false},
        {6, -1, false, false},        {0, -1, false, false},        {-1, -1, false, false},
    };
    for (const ProfileCase& c : cases) {
        EXPECT_EQ(ConvertVideoProfileToVcuProfile(Profile(c.profile)), c.code) << c.profile;
        EXPECT_EQ(CheckVcuCodecProfile(Profile(c.profile), true), c.avc) << c.profile;
        EXPECT_EQ(CheckVcuCodecProfile(Profile(c.profile), false), c.hevc) << c.profile;
    }
}

TEST(VcuConversions, LevelsConvertAndCheckByTheirTable)
{
    // Indexed by level − 5; level 6 gives 0, like the out-of-range levels 4 and 25.
    const uint8_t codes[] = {10, 0, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    for (int32_t level = 5; level <= 24; ++level) {
        EXPECT_EQ(ConvertVideoLevelToVcuLevel(Level(level)), codes[level - 5]) << level;
    }
    EXPECT_EQ(ConvertVideoLevelToVcuLevel(Level(4)), 0);
    EXPECT_EQ(ConvertVideoLevelToVcuLevel(Level(25)), 0);

    // With true, every level but 6 and 22 to 24 passes; with false, only 5, 10, 11, 13, 14, 16,
    // 17, 19 and 20 pass.
    const bool avcValid[] = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    const bool hevcValid[] = {1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0};
    for (int32_t level = 5; level <= 24; ++level) {
        EXPECT_EQ(CheckVcuCodecLevel(Level(level), true), avcValid[level - 5]) << level;
        EXPECT_EQ(CheckVcuCodecLevel(Level(level), false), hevcValid[level - 5]) << level;
    }
    EXPECT_FALSE(CheckVcuCodecLevel(Level(25), true));
}

TEST(VcuConversions, TierScanAndChromaKeepTheirValuesOrFallBack)
{
    // Only tier 2 becomes 1; tier 1 and the unknown 7 both give 0.
    EXPECT_EQ(ConvertVideoTierToVcuTier(VideoCodecInfo_t::Tier_e(2)), 1);
    EXPECT_EQ(ConvertVideoTierToVcuTier(VideoCodecInfo_t::Tier_e(1)), 0);
    EXPECT_EQ(ConvertVideoTierToVcuTier(VideoCodecInfo_t::Tier_e(7)), 0);
    // Scan types 1 and 2 share sequence mode 1, and type 4, past the table, falls back to 0;
    // chroma formats 0 to 3 keep their value and 4 falls back to 0.
    const int sequence[] = {0, 1, 1, 2, 0};
    for (uint32_t scan = 0; scan < 5; ++scan) {
        EXPECT_EQ(ConvertVideoScanTypeToVcuSequenceMode(PictureInfo_t::ScanType_e(scan)), sequence[scan]) << scan;
    }
    const int chroma[] = {0, 1, 2, 3, 0};
    for (uint32_t format = 0; format < 5; ++format) {
        EXPECT_EQ(ConvertVideoChromaToVcuChroma(PictureInfo_t::ChromaFormat_e(format)), chroma[format]) << format;
    }
}

TEST(VcuConversions, PictureFormatCodesFollowTheTableAndFallBackToMonochrome)
{
    // Formats 1, 4 and 7 share 136 with the out-of-range 14 and −1.
    const int codes[] = {392, 136, 426, 648, 136, 682, 904, 136, 392, 426, 648, 682, 648, 682};
    for (int32_t format = 0; format <= 13; ++format) {
        EXPECT_EQ(ConvertVideoFormatToVcuPicFormat(PictureInfo_t::PixelFormat_e(format)), codes[format]) << format;
    }
    EXPECT_EQ(ConvertVideoFormatToVcuPicFormat(PictureInfo_t::PixelFormat_e(14)), 136);
    EXPECT_EQ(ConvertVideoFormatToVcuPicFormat(PictureInfo_t::PixelFormat_e(-1)), 136);
}

struct FourCCCase {
    int32_t format;
    uint32_t software;
    uint32_t hardware;
};

TEST(VcuConversions, FourCCsBySoftwareAndHardwarePictures)
{
    // Only formats 8 to 11 have a hardware FourCC: 8 and 10 use the same code both ways, 9 and 11
    // differ, and 1, 6 and −1 have neither.
    const FourCCCase cases[] = {
        {0, 0x30323449, 0},
        {2, 0x4C413049, 0},
        {3, 0x32323449, 0},
        {5, 0x4C413249, 0},
        {8, 0x3231564E, 0x3231564E},
        {9, 0x30313050, 0x35315658},
        {10, 0x3631564E, 0x3631564E},
        {11, 0x30313250, 0x30325658},
        {1, 0, 0},
        {6, 0, 0},
        {-1, 0, 0},
    };
    for (const FourCCCase& c : cases) {
        EXPECT_EQ(GetVideoFormatFourCC(Format(c.format, false)), c.software) << c.format;
        EXPECT_EQ(GetVideoFormatFourCC(Format(c.format, true)), c.hardware) << c.format;
    }
}

TEST(VcuConversions, DecodedPixelFormatsAndTwelveBitFrames)
{
    struct Case {
        AL_EChromaMode chroma;
        uint8_t depth;
        int32_t format;
    };
    const Case cases[] = {
        {AL_CHROMA_4_2_0, 8, 8},   {AL_CHROMA_4_2_0, 10, 9}, {AL_CHROMA_4_2_2, 8, 10},
        {AL_CHROMA_4_2_2, 10, 11}, {AL_CHROMA_4_4_4, 8, -1}, {AL_CHROMA_MONO, 10, -1},
    };
    // The result's hardware flag follows the third argument even where the format is −1.
    for (const Case& c : cases) {
        const PictureInfo_t::PixelFormat_t result = ConvertToPicturePixelFormat(c.chroma, c.depth, true);
        EXPECT_EQ(result.format, c.format) << c.chroma << "/" << int(c.depth);
        EXPECT_TRUE(result.hardware);
    }
    // 12 bits is refused with a line on standard output, which StdoutOf captures.
    PictureInfo_t::PixelFormat_t twelve;
    const std::string out =
        TestSupport::StdoutOf([&] { twelve = ConvertToPicturePixelFormat(AL_CHROMA_4_2_0, 12, false); });
    EXPECT_EQ(out, "Unsupported bit depth 12\n");
    EXPECT_EQ(twelve.format, -1);

    t_InfoDecode decoded{};
    decoded.tDim = {64, 16};
    decoded.eChromaMode = AL_CHROMA_4_2_0;
    decoded.uBitDepthY = 12;
    // A plain buffer. The conversion fails at the bit depth, printing both lines. It must leave
    // the reference count at 1 so the Unref below frees the buffer.
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 4096, nullptr);
    Cmf::Picture picture;
    const std::string lines = TestSupport::StdoutOf([&] { picture = ConvertVcuFrameToHwPicture(buffer, &decoded); });
    EXPECT_TRUE(picture.IsEmpty());
    EXPECT_EQ(lines, "Unsupported bit depth 12\nUnsupported pixel format\n");
    EXPECT_EQ(AL_Buffer_GetRefCount(buffer), 1);
    AL_Buffer_Unref(buffer);
}

TEST(VcuConversions, XilinxColourFormatsOfTheSemiPlanarFormats)
{
    EXPECT_EQ(ConvertPixelFormatToXilinxColorFormat(PictureInfo_t::PixelFormat_e(8)), 19u);
    EXPECT_EQ(ConvertPixelFormatToXilinxColorFormat(PictureInfo_t::PixelFormat_e(9)), 23u);
    EXPECT_EQ(ConvertPixelFormatToXilinxColorFormat(PictureInfo_t::PixelFormat_e(10)), 18u);
    EXPECT_EQ(ConvertPixelFormatToXilinxColorFormat(PictureInfo_t::PixelFormat_e(11)), 22u);
    EXPECT_EQ(ConvertPixelFormatToXilinxColorFormat(PictureInfo_t::PixelFormat_e(0)), 68u);
}

TEST(VcuConversions, MaximumQpBySliceTypeModeAndRate)
{
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_I, true, false, 0), 51);
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_I, false, true, 90000000), 40);
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_P, false, true, 90000000), 51);
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_P, true, false, 25000000), 51);
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_P, true, false, 25000001), 35);
    EXPECT_EQ(CaculateMaxQp(AL_SLICE_B, true, true, 1000), 35);
}

TEST(VcuConversions, Hdr10MetadataBothWaysPutsTheMinimumLuminanceFirstAgain)
{
    Hdr10Meta_t meta;
    meta.masteringPresent = 1;
    meta.primaries[0] = 0x3A98'8A48; // x 0x8A48 (35400), y 0x3A98 (15000)
    meta.primaries[1] = 0x9C40'2134;
    meta.primaries[2] = 0x0BB8'1996;
    // Packed like the primaries: y in the upper half, x (0x3D13) in the lower.
    meta.whitePoint = 0x4290'3D13;
    meta.minLuminance = 50;
    meta.maxLuminance = 10000000;
    meta.lightLevelPresent = 1;
    meta.maxCll = 1000;
    meta.maxFall = 400;

    // The two presence flags map to bHasMDCV and bHasCLL, the other SEI kinds stay off, and
    // converting back gives a value equal to the input.
    const AL_THDRSEIs seis = ConvertHdr10MetaToXilinxHdr10Meta(meta);
    EXPECT_TRUE(seis.bHasMDCV);
    EXPECT_EQ(seis.tMDCV.display_primaries[0].x, 0x8A48);
    EXPECT_EQ(seis.tMDCV.display_primaries[0].y, 0x3A98);
    EXPECT_EQ(seis.tMDCV.white_point.x, 0x3D13);
    EXPECT_EQ(seis.tMDCV.max_display_mastering_luminance, 10000000u);
    EXPECT_EQ(seis.tMDCV.min_display_mastering_luminance, 50u);
    EXPECT_TRUE(seis.bHasCLL);
    EXPECT_EQ(seis.tCLL.max_content_light_level, 1000);
    EXPECT_EQ(seis.tCLL.max_pic_average_light_level, 400);
    EXPECT_FALSE(seis.bHasATC || seis.bHasST2094_10 || seis.bHasST2094_40);
    EXPECT_EQ(ConvertXilinxHdr10MetaToHdr10Meta(seis), meta);

    // Without mastering data the MDCV fields stay zero and come back as zero primaries, white
    // point and luminances, while the light levels survive the round trip.
    Hdr10Meta_t lightOnly = meta;
    lightOnly.masteringPresent = 0;
    const AL_THDRSEIs partial = ConvertHdr10MetaToXilinxHdr10Meta(lightOnly);
    EXPECT_FALSE(partial.bHasMDCV);
    EXPECT_EQ(partial.tMDCV.display_primaries[0].x, 0);
    EXPECT_EQ(partial.tMDCV.max_display_mastering_luminance, 0u);
    Hdr10Meta_t back = ConvertXilinxHdr10MetaToHdr10Meta(partial);
    EXPECT_EQ(back.primaries[0], 0u);
    EXPECT_EQ(back.whitePoint, 0u);
    EXPECT_EQ(back.minLuminance, 0u);
    EXPECT_EQ(back.maxLuminance, 0u);
    EXPECT_EQ(back.maxCll, 1000);
}

// A software NV12 picture of 64 x 16 whose channels are filled with their index + 1.
Cmf::Picture SoftwarePicture(int32_t format, size_t lumaSize, size_t chromaSize, bool hardware = false)
{
    // Channel sizes are separate from the 64 × 16 description, so a case can make channels that
    // disagree with the buffer's planes; the third channel is left empty.
    auto info = std::make_shared<PictureInfo_t>();
    info->width = 64;
    info->height = 16;
    info->pixelFormat = Format(format, hardware);
    Cmf::PictureChannel luma = Cmf::PictureChannel::Allocate(lumaSize, 64);
    Cmf::PictureChannel chroma = Cmf::PictureChannel::Allocate(chromaSize, 64);
    std::memset(luma.Data(), 1, lumaSize);
    std::memset(chroma.Data(), 2, chromaSize);
    return Cmf::Picture(info, Cmf::Pcr(), {luma, chroma, Cmf::PictureChannel()});
}

// Heap memory, so that the sanitizer build sees a write past the buffer.
std::shared_ptr<AL_TBuffer> Nv12Buffer(int32_t width = 32, int32_t lines = 8)
{
    // Pitch 64 and half as many chroma lines: the default 32 × 8 gives a 512-byte luma plane and a
    // 256-byte chroma plane.
    return TestSupport::CodecDmaRoot::MakePicture(AL_GetDefaultAllocator(), NV12, width, lines, 64, lines / 2);
}

TEST(VcuConversions, SoftwarePictureFillsTheCodecBufferPlaneByPlane)
{
    // At 64 × 16 the planes are 1024 and 512 bytes, exactly the channel sizes, so the last byte of
    // each plane can be checked; the buffer's width becomes the picture's.
    std::shared_ptr<AL_TBuffer> buffer = Nv12Buffer(64, 16);
    const Cmf::Picture picture = SoftwarePicture(8, 64 * 16, 64 * 8);
    EXPECT_TRUE(GetVcuFrameFromSwPicture(picture, buffer));
    EXPECT_EQ(AL_PixMapBuffer_GetDimension(buffer.get()).iWidth, 64);
    EXPECT_EQ(AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_Y)[64 * 16 - 1], 1);
    EXPECT_EQ(AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_UV)[0], 2);
    EXPECT_EQ(AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_UV)[64 * 8 - 1], 2);
}

TEST(VcuConversions, SoftwarePictureRefusedForFourCCOrSizeLeavesTheBufferUntouched)
{
    struct Case {
        const char* name;
        int32_t format;
        bool hardware;
        size_t luma;
        size_t chroma;
        std::string line;
    };
    // The buffer: luma plane 64 x 8 = 512 bytes, chroma plane 64 x 4 = 256, 768 in all.
    const Case cases[] = {
        {"planar 4:2:0", 0, false, 512, 256, "Error: the picture fourcc 30323449 is not the expected 3231564e\n"},
        {"planar 4:2:0 hardware", 0, true, 512, 256,
         "Error: the picture fourcc 00000000 is not the expected 3231564e\n"},
        {"10-bit", 9, false, 512, 256, "Error: the picture fourcc 30313050 is not the expected 3231564e\n"},
        {"total too large", 8, false, 512, 257, "Error: dst buffer size 768 is less than the src buffer size 769\n"},
        // The totals agree, but the chroma channel is twice its plane and would run past the buffer.
        {"chroma too large", 8, false, 256, 512, "Error: dst buffer size 256 is less than the src buffer size 512\n"},
        {"luma too large", 8, false, 640, 128, "Error: dst buffer size 512 is less than the src buffer size 640\n"},
    };
    // The FourCC is checked before any size: format 0 fails by its software FourCC, or by 0 when
    // flagged hardware. The totals are compared next, then each channel against its own plane.
    for (const Case& c : cases) {
        std::shared_ptr<AL_TBuffer> buffer = Nv12Buffer();
        // 0xEE marks every byte, so a first byte still 0xEE and a width still 32 show that a
        // refused picture wrote nothing.
        AL_Buffer_MemSet(buffer.get(), 0xEE);
        const Cmf::Picture picture = SoftwarePicture(c.format, c.luma, c.chroma, c.hardware);
        bool copied = true;
        const std::string out = TestSupport::StdoutOf([&] { copied = GetVcuFrameFromSwPicture(picture, buffer); });
        EXPECT_FALSE(copied) << c.name;
        EXPECT_EQ(out, c.line) << c.name;
        EXPECT_EQ(AL_PixMapBuffer_GetDimension(buffer.get()).iWidth, 32) << c.name;
        EXPECT_EQ(AL_Buffer_GetData(buffer.get())[0], 0xEE) << c.name;
    }
}

TEST(VcuConversions, DecodedFrameBecomesAHardwarePictureAtTheBuffersPhysicalAddress)
{
    TestSupport::CodecDmaRoot dma;
    // The DMA root's allocator gives physical addresses, and pitch 128 puts the chroma plane 128 ×
    // 16 bytes after the start of the luma plane.
    std::shared_ptr<AL_TBuffer> buffer = TestSupport::CodecDmaRoot::MakePicture(dma.Allocator(), NV12, 64, 16, 128, 8);
    ASSERT_TRUE(AL_Buffer_AddMetaData(buffer.get(), &AL_PtsMetaData_Create(1, 2, 900000, 27000000)->tMeta));
    t_InfoDecode decoded{};
    decoded.tDim = {64, 16};
    decoded.eChromaMode = AL_CHROMA_4_2_0;
    decoded.uBitDepthY = 8;
    decoded.ePicStruct = AL_PS_FRM;

    Cmf::Picture picture = ConvertVcuFrameToHwPicture(buffer.get(), &decoded);
    ASSERT_FALSE(picture.IsEmpty());
    // The picture takes its own reference on the buffer, dropped only once both the picture and
    // the info taken from it are gone.
    EXPECT_EQ(AL_Buffer_GetRefCount(buffer.get()), 2);
    const uint64_t physical = AL_Allocator_GetPhysicalAddr(dma.Allocator(), AL_Buffer_GetHandle(buffer.get()));
    std::shared_ptr<VcuPictureInfo_t> info = GetVcuPicInfoFromHwPicture(picture);
    ASSERT_NE(info, nullptr);
    EXPECT_GE(info->planeAddress[0], 0x840000000ULL);
    EXPECT_EQ(info->planeAddress[0], physical);
    EXPECT_EQ(info->planeAddress[1], physical + 128 * 16);
    EXPECT_EQ(info->planeAddress[2], 0u);
    EXPECT_EQ(info->planePitch[0], 128u);
    EXPECT_EQ(info->planePitch[1], 128u);
    EXPECT_EQ(info->pixelFormat, Format(8, true));
    EXPECT_EQ(info->scanType, PictureInfo_t::SCAN_TYPE_PROGRESSIVE);
    // The description's FourCC is 0, and its pitches are the buffer's pitch, not the width.
    EXPECT_EQ(info->fourCC, 0u);
    // The PTS comes from the PTS metadata attached above.
    EXPECT_EQ(picture.GetPts(), Cmf::Pcr(900000));
    EXPECT_EQ(GetVcuFrameFromHwPicture(picture).get(), buffer.get());

    info.reset();
    picture = Cmf::Picture();
    EXPECT_EQ(AL_Buffer_GetRefCount(buffer.get()), 1);

    // A top field gives an interlaced picture, and with the PTS metadata removed the picture's PTS
    // is invalid.
    decoded.ePicStruct = AL_PS_TOP_FLD;
    AL_TMetaData* pts = AL_Buffer_GetMetaData(buffer.get(), AL_META_TYPE_PTS);
    ASSERT_TRUE(AL_Buffer_RemoveMetaData(buffer.get(), pts));
    (void)AL_MetaData_Destroy(pts);
    Cmf::Picture field = ConvertVcuFrameToHwPicture(buffer.get(), &decoded);
    EXPECT_FALSE(field.GetPts().IsValid());
    EXPECT_EQ(field.GetInfo()->scanType, PictureInfo_t::SCAN_TYPE_INTERLACED);
}

TEST(VcuConversions, FrameWithoutPixelMapGivesAnEmptyPictureAndSoftwarePicturesNoFrame)
{
    AL_TBuffer* bare = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 4096, nullptr);
    t_InfoDecode decoded{};
    decoded.tDim = {64, 16};
    decoded.eChromaMode = AL_CHROMA_4_2_2;
    decoded.uBitDepthY = 10;
    // Without a pixel map both conversions give an empty picture and keep no reference.
    EXPECT_TRUE(ConvertVcuFrameToHwPicture(bare, &decoded).IsEmpty());
    EXPECT_TRUE(ConvertVcuFrameToSwPicture(bare, &decoded).IsEmpty());
    EXPECT_EQ(AL_Buffer_GetRefCount(bare), 1);
    AL_Buffer_Unref(bare);

    const Cmf::Picture software = SoftwarePicture(8, 16, 16);
    std::shared_ptr<AL_TBuffer> frame;
    std::shared_ptr<VcuPictureInfo_t> info;
    Cmf::Picture copy;
    // Each of the three functions prints the same line once when given a software picture.
    const std::string out = TestSupport::StdoutOf([&] {
        frame = GetVcuFrameFromHwPicture(software);
        info = GetVcuPicInfoFromHwPicture(software);
        copy = ConvertHwPictureToSwPicture(software);
    });
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(out, "Not Vcu HW frame\nNot Vcu HW frame\nNot Vcu HW frame\n");

    // A hardware flag on a description of another type gives nothing, without the line.
    auto plain = std::make_shared<PictureInfo_t>();
    plain->pixelFormat = Format(8, true);
    EXPECT_EQ(GetVcuPicInfoFromHwPicture(Cmf::Picture(plain, Cmf::Pcr())), nullptr);
}

TEST(VcuConversions, DecodedFrameAsASoftwareViewCoversEachPlanesLines)
{
    std::shared_ptr<AL_TBuffer> buffer = Nv12Buffer(64, 16);
    t_InfoDecode decoded{};
    decoded.tDim = {64, 16};
    decoded.eChromaMode = AL_CHROMA_4_2_0;
    decoded.uBitDepthY = 8;
    // The view points into the buffer's planes instead of copying, each channel sized pitch ×
    // lines: 64 × 16 luma and 64 × 8 chroma.
    const Cmf::Picture view = ConvertVcuFrameToSwPicture(buffer.get(), &decoded);
    ASSERT_FALSE(view.IsEmpty());
    EXPECT_FALSE(view.GetInfo()->pixelFormat.hardware);
    EXPECT_EQ(view.GetChannel(0).Data(), AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_Y));
    EXPECT_EQ(view.GetChannelSize(0), 64u * 16u);
    EXPECT_EQ(view.GetChannel(1).Data(), AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_UV));
    EXPECT_EQ(view.GetChannelSize(1), 64u * 8u);
    EXPECT_TRUE(view.GetChannel(2).IsEmpty());
    // The buffer carries no PTS metadata, so the view's PTS is invalid.
    EXPECT_FALSE(view.GetPts().IsValid());
}

TEST(VcuConversions, HardwarePictureCopiesOnlyTheLineBytesOfEachPitch)
{
    // 40 pixels a line in lines of 64 bytes: every line ends in 24 bytes of padding.
    std::shared_ptr<AL_TBuffer> buffer =
        TestSupport::CodecDmaRoot::MakePicture(AL_GetDefaultAllocator(), NV12, 40, 4, 64, 2);
    AL_Buffer_MemSet(buffer.get(), 0xEE);
    uint8_t* luma = AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_Y);
    uint8_t* chroma = AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_UV);
    for (int r = 0; r < 4; ++r) {
        std::memset(luma + r * 64, 1 + r, 40);
    }
    for (int r = 0; r < 2; ++r) {
        std::memset(chroma + r * 64, 0x10 + r, 40);
    }
    t_InfoDecode decoded{};
    decoded.tDim = {40, 4};
    decoded.eChromaMode = AL_CHROMA_4_2_0;
    decoded.uBitDepthY = 8;
    const Cmf::Picture hardware = ConvertVcuFrameToHwPicture(buffer.get(), &decoded);

    Cmf::Picture copy;
    // The copy prints one line per plane: width × lines = bytes, then the pitch.
    const std::string out = TestSupport::StdoutOf([&] { copy = ConvertHwPictureToSwPicture(hardware); });
    EXPECT_EQ(out, "plane0: 40x4=160, 64\nplane1: 40x2=80, 64\n");
    ASSERT_FALSE(copy.IsEmpty());
    EXPECT_FALSE(copy.GetInfo()->pixelFormat.hardware);
    EXPECT_EQ(copy.GetInfo()->pixelFormat.format, PictureInfo_t::PIXEL_FORMAT_NV12);
    // Each line keeps its 40 bytes and drops the 24 of padding: 40 × 4 = 160 luma bytes and 40 × 2
    // = 80 chroma bytes.
    ASSERT_EQ(copy.GetChannelSize(0), 160u);
    ASSERT_EQ(copy.GetChannelSize(1), 80u);
    EXPECT_EQ(copy.GetChannelLineSize(0), 40u);
    std::string expectedLuma;
    for (int r = 0; r < 4; ++r) {
        expectedLuma += std::string(40, static_cast<char>(1 + r));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.GetChannel(0).Data()), 160), expectedLuma);
    EXPECT_EQ(copy.GetChannel(1).Data()[79], 0x11);
    EXPECT_TRUE(copy.GetChannel(2).IsEmpty());
    EXPECT_FALSE(copy.GetPts().IsValid());

    // A line longer than its pitch cannot be copied, nor more lines than the buffer holds, and
    // a view never reaches past the buffer either.
    decoded.tDim = {80, 4};
    // Width 80 exceeds the pitch of 64.
    EXPECT_TRUE(ConvertHwPictureToSwPicture(ConvertVcuFrameToHwPicture(buffer.get(), &decoded)).IsEmpty());
    decoded.tDim = {40, 8};
    // Height 8 asks for more lines than the 4 the buffer holds.
    EXPECT_TRUE(ConvertHwPictureToSwPicture(ConvertVcuFrameToHwPicture(buffer.get(), &decoded)).IsEmpty());
    const Cmf::Picture view = ConvertVcuFrameToSwPicture(buffer.get(), &decoded);
    EXPECT_TRUE(view.GetChannel(0).IsEmpty());
    EXPECT_TRUE(view.GetChannel(1).IsEmpty());
}

// The codec's NV12 frame as the standard lays it out: ffmpeg splits the interleaved chroma
// into the Cb and Cr planes this test expects.
TEST(VcuConversions, DecodedNv12FrameCopiedOutReadsBackInFfmpeg)
{
    TestSupport::CodecDmaRoot dma;
    constexpr int32_t width = 64;
    constexpr int32_t height = 16;
    // A pitch of 96 leaves 32 bytes of padding per line for the copy to drop, and every position
    // gets its own value so a misplaced byte shows.
    constexpr int32_t pitch = 96;
    std::shared_ptr<AL_TBuffer> buffer =
        TestSupport::CodecDmaRoot::MakePicture(dma.Allocator(), NV12, width, height, pitch, height / 2);
    AL_Buffer_MemSet(buffer.get(), 0xEE);
    uint8_t* luma = AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_Y);
    uint8_t* chroma = AL_PixMapBuffer_GetPlaneAddress(buffer.get(), AL_PLANE_UV);
    std::string cb;
    std::string cr;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            luma[r * pitch + c] = static_cast<uint8_t>(r * 4 + c);
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            // Even bytes of each interleaved chroma line take Cb and odd bytes Cr, gathered in
            // order into cb and cr.
            chroma[r * pitch + 2 * c] = static_cast<uint8_t>(0x40 + r * 2 + c);
            chroma[r * pitch + 2 * c + 1] = static_cast<uint8_t>(0xA0 - r * 3 - c);
            cb += static_cast<char>(0x40 + r * 2 + c);
            cr += static_cast<char>(0xA0 - r * 3 - c);
        }
    }
    t_InfoDecode decoded{};
    decoded.tDim = {width, height};
    decoded.eChromaMode = AL_CHROMA_4_2_0;
    decoded.uBitDepthY = 8;
    Cmf::Picture copy;
    (void)TestSupport::StdoutOf(
        [&] { copy = ConvertHwPictureToSwPicture(ConvertVcuFrameToHwPicture(buffer.get(), &decoded)); });
    ASSERT_FALSE(copy.IsEmpty());
    const std::string raw =
        std::string(reinterpret_cast<const char*>(copy.GetChannel(0).Data()), copy.GetChannelSize(0)) +
        std::string(reinterpret_cast<const char*>(copy.GetChannel(1).Data()), copy.GetChannelSize(1));
    const std::string in = dma.Root().WriteFile("/tmp/frame.nv12", raw);
    const std::string out = dma.Root()("/tmp/frame.yuv");
    std::string log;
    // ffmpeg reads the copy as raw NV12 and writes planar 4:2:0, which must hold the luma bytes
    // followed by the Cb and Cr planes built above.
    ASSERT_EQ(TestSupport::ChildProcess::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                                              "64x16", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", out},
                                             &log),
              0)
        << log;
    const std::string planar = dma.Root().ReadFile("/tmp/frame.yuv");
    // 64 × 16 luma bytes plus two 32 × 8 chroma planes: 1024 + 256 + 256 = 1536.
    ASSERT_EQ(planar.size(), 64u * 16u * 3u / 2u);
    EXPECT_EQ(planar.substr(0, 1024), raw.substr(0, 1024));
    EXPECT_EQ(planar.substr(1024, 256), cb);
    EXPECT_EQ(planar.substr(1280, 256), cr);
}

TEST(VcuConversions, FreeCmaMemoryFromMeminfo)
{
    struct Case {
        const char* contents;
        uint32_t expected;
    };
    // Only a CmaFree line whose value ends in kB counts. Without the unit or without the line, the
    // result is 0. If the first CmaFree line does not parse, the result is also 0, even though a
    // later line holds 7.
    const Case cases[] = {
        {"MemTotal:  4000000 kB\nCmaTotal:  200000 kB\nCmaFree:  100000 kB\n", 100000},
        {"CmaFree:  100000\n", 0},
        {"MemFree: 5 kB\n", 0},
        {"CmaFree: lots kB\nCmaFree: 7 kB\n", 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh TempRoot, and the /proc/meminfo written under it is the one read.
        TestSupport::TempRoot root;
        (void)root.WriteFile("/proc/meminfo", c.contents);
        EXPECT_EQ(GetCmaFreeSizeFromSystem(), c.expected) << c.contents;
    }
    // A root with no meminfo file gives 0.
    TestSupport::TempRoot empty;
    EXPECT_EQ(GetCmaFreeSizeFromSystem(), 0u);
}

} // namespace

} // namespace VcuConversionsTestFile
