// The HDMI output's colour format, AVI InfoFrame and raster timing.
#include "video/HdmiOutput.h"

#include "core/CommonInterface.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Bit 24 of this logic register tells the DSI transmitter that YCbCr 4:4:4 travels packed in
// RGB888 pixels.
constexpr uint32_t REG_MIPI_TX_PACKING = 0x901BC;
// ConvertColorFormat sets this bit only for 8-bit YCbCr 4:4:4 and clears it for every other colour
// space.
constexpr uint32_t BIT_YUV444_IN_RGB888 = 24;

constexpr uint8_t AVI_PACKET_TYPE = 0x82;
// Three header bytes (type, version, length), the checksum at byte 3 and payload bytes 4 to 17, as
// BuildAviPacket fills them.
constexpr size_t AVI_PACKET_SIZE = 18;
constexpr uint8_t AVI_LENGTH = 0x0D;
// One more than AVI_LENGTH, and written only when BuildAviPacket picks version 4.
constexpr uint8_t AVI_LENGTH_V4 = 0x0E;
// Active format aspect ratio: as the coded frame.
constexpr uint32_t AVI_R_SAME_AS_PICTURE = 8;

// Colour space by chroma format (rows) and colour depth (columns).
constexpr HdmiOutput::ColorSpace_e COLOR_SPACES[5][4] = {
    {HdmiOutput::COLOR_SPACE_YCBCR420_8BIT, HdmiOutput::COLOR_SPACE_YCBCR420_8BIT,
     HdmiOutput::COLOR_SPACE_YCBCR420_8BIT, HdmiOutput::COLOR_SPACE_YCBCR420_8BIT},
    {HdmiOutput::COLOR_SPACE_RGB_8BIT, HdmiOutput::COLOR_SPACE_RGB_8BIT, HdmiOutput::COLOR_SPACE_RGB_8BIT,
     HdmiOutput::COLOR_SPACE_RGB_8BIT},
    {HdmiOutput::COLOR_SPACE_YCBCR420_8BIT, HdmiOutput::COLOR_SPACE_YCBCR420_8BIT,
     HdmiOutput::COLOR_SPACE_YCBCR420_10BIT, HdmiOutput::COLOR_SPACE_YCBCR420_10BIT},
    {HdmiOutput::COLOR_SPACE_YCBCR422_12BIT, HdmiOutput::COLOR_SPACE_YCBCR422_12BIT,
     HdmiOutput::COLOR_SPACE_YCBCR422_12BIT, HdmiOutput::COLOR_SPACE_YCBCR422_12BIT},
    {HdmiOutput::COLOR_SPACE_YCBCR444_8BIT, HdmiOutput::COLOR_SPACE_YCBCR444_8BIT,
     HdmiOutput::COLOR_SPACE_YCBCR444_8BIT, HdmiOutput::COLOR_SPACE_YCBCR444_8BIT},
};

// What the LT86121EX sends for a colour space: chroma format, depth and the chip's colour mode.
struct SentFormat_t {
    VideoChromaFormat_e chroma;
    VideoColorDepth_e depth;
    Lt86121exControlHal::ColorFormatConvert_e mode;
};

// The comparisons rely on the order of ColorSpace_e, and each test takes a whole range. So any
// 4:2:0 space above 8 bit is sent as 10 bit, any 4:2:2 as 12 bit and any 4:4:4 as 8 bit.
// Everything after the 4:4:4 range falls to 8-bit RGB.
SentFormat_t SentFormatOf(HdmiOutput::ColorSpace_e space)
{
    if (space == HdmiOutput::COLOR_SPACE_YCBCR420_8BIT) {
        return {VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_8, Lt86121exControlHal::COLOR_FORMAT_YUV420_8BIT};
    }
    if (space <= HdmiOutput::COLOR_SPACE_YCBCR420_12BIT) {
        return {VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_10, Lt86121exControlHal::COLOR_FORMAT_YUV420_10BIT};
    }
    if (space <= HdmiOutput::COLOR_SPACE_YCBCR422_12BIT) {
        return {VIDEO_CHROMA_YCBCR422, VIDEO_COLOR_DEPTH_12, Lt86121exControlHal::COLOR_FORMAT_RGB888_OR_YUV422_12BIT};
    }
    if (space <= HdmiOutput::COLOR_SPACE_YCBCR444_12BIT) {
        return {VIDEO_CHROMA_YCBCR444, VIDEO_COLOR_DEPTH_8, Lt86121exControlHal::COLOR_FORMAT_YUV444_8BIT};
    }
    return {VIDEO_CHROMA_RGB444, VIDEO_COLOR_DEPTH_8, Lt86121exControlHal::COLOR_FORMAT_RGB888_OR_YUV422_12BIT};
}

// Y of the AVI InfoFrame.
uint8_t AviY(uint32_t chromaFormat)
{
    // Any chroma format other than the three YCbCr ones, RGB included, gives Y = 0.
    switch (chromaFormat) {
    case VIDEO_CHROMA_YCBCR420: return 3;
    case VIDEO_CHROMA_YCBCR422: return 1;
    case VIDEO_CHROMA_YCBCR444: return 2;
    default: return 0;
    }
}

// C, EC and ACE of the AVI InfoFrame by colorimetry value (0-14); others give none.
struct AviColorimetry_t {
    uint8_t c;
    uint8_t ec;
    uint8_t ace;
};
// Indexed by the colorimetry value. Entries 11, 12 and 13 are the only ones with C = 3 and EC = 7,
// so only those values make BuildAviPacket write a version 4 frame. Of those, 12 and 13 also carry
// a non-zero ACE.
constexpr AviColorimetry_t AVI_COLORIMETRY[] = {
    {2, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0},
    {3, 4, 0}, {3, 5, 0}, {3, 6, 0}, {3, 7, 0}, {3, 7, 1}, {3, 7, 2}, {2, 0, 0},
};
// Fifteen entries, so only values 0 to 14 are looked up.
constexpr size_t AVI_COLORIMETRY_COUNT = sizeof(AVI_COLORIMETRY) / sizeof(AVI_COLORIMETRY[0]);
// C = 3 with EC = 7 announces the additional colorimetry extension (ACE), which version 4 has.
constexpr uint8_t C_EXTENDED = 3;
constexpr uint8_t EC_ADDITIONAL = 7;

AviColorimetry_t AviColorimetryOf(uint32_t colorimetry)
{
    // Values of 15 and up get C, EC and ACE of 0, which never selects version 4.
    return colorimetry < AVI_COLORIMETRY_COUNT ? AVI_COLORIMETRY[colorimetry] : AviColorimetry_t{0, 0, 0};
}

} // namespace

// Looks up the colour space sent for a chroma format and depth. For example, chroma index 2 with
// depth index 2 gives 10-bit 4:2:0, while the same row with depth index 0 gives 8-bit 4:2:0.
HdmiOutput::ColorSpace_e HdmiOutput::GetTranslateColorSpaceOutput(VideoChromaFormat_e chromaFormat,
                                                                  VideoColorDepth_e colorDepth)
{
    // A chroma format past YCbCr 4:4:4 falls back to row 0, which is 8-bit 4:2:0 at every depth.
    const uint32_t chroma = chromaFormat <= VIDEO_CHROMA_YCBCR444 ? static_cast<uint32_t>(chromaFormat) : 0u;
    // A depth past 12 bit falls back to column 0.
    const uint32_t depth = colorDepth <= VIDEO_COLOR_DEPTH_12 ? static_cast<uint32_t>(colorDepth) : 0u;
    return COLOR_SPACES[chroma][depth];
}

Colorimetry_e HdmiOutput::ConvertManualColorimetry(Colorimetry_e colorimetry)
{
    // Every colorimetry other than BT.2020 becomes BT.709.
    return colorimetry == COLORIMETRY_BT2020 ? COLORIMETRY_BT2020 : COLORIMETRY_BT709;
}

// The LT9611UXC packing and the logic bit follow the chosen colour space first. Then
// ConvertProperColorFormat sets the LT86121EX mode and narrows chroma and depth to what that chip
// sends. Only the narrowed chroma goes into the AVI InfoFrame, and only the narrowed pair is
// recorded in m_SentChroma and m_SentDepth.
void HdmiOutput::ConvertColorFormat(VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth)
{
    const ColorSpace_e space = GetTranslateColorSpaceOutput(chromaFormat, colorDepth);
    // Below the 4:4:4 range the LT9611UXC packing setting is not touched and keeps its last value.
    // Within that range, only 8-bit 4:4:4 enables it.
    if (space >= COLOR_SPACE_YCBCR444_8BIT) {
        PackageYuv444ToRgb888(space);
    }
    FpgaMemAdapter::Instance().WriteBitField(REG_MIPI_TX_PACKING, BIT_YUV444_IN_RGB888,
                                             space == COLOR_SPACE_YCBCR444_8BIT);
    // ConvertProperColorFormat rewrites these two in place.
    VideoChromaFormat_e chroma = chromaFormat;
    VideoColorDepth_e depth = colorDepth;
    ConvertProperColorFormat(space, chroma, depth);
    SetAviPacket(chroma);
    SW_LOG_DEBUG(m_Log, "%s() chromaFormat:%u colorDepth:%u", "ConvertColorFormat", static_cast<unsigned>(chroma),
                 static_cast<unsigned>(depth));
    m_SentChroma = chroma;
    m_SentDepth = depth;
}

void HdmiOutput::PackageYuv444ToRgb888(ColorSpace_e colorSpace)
{
    m_Lt9611uxc.PackageYuv444ToRgb888(colorSpace == COLOR_SPACE_YCBCR444_8BIT ? Lt9611uxcControlHal::LT9611UXC_ENABLE
                                                                              : Lt9611uxcControlHal::LT9611UXC_DISABLE);
}

// Spaces after COLOR_SPACE_RGB_12BIT keep the caller's chroma and depth and use the
// RGB888_OR_YUV422_12BIT mode. The chip's result is ignored.
void HdmiOutput::ConvertProperColorFormat(ColorSpace_e colorSpace, VideoChromaFormat_e& chromaFormat,
                                          VideoColorDepth_e& colorDepth)
{
    Lt86121exControlHal::ColorFormatConvert_e mode = Lt86121exControlHal::COLOR_FORMAT_RGB888_OR_YUV422_12BIT;
    if (colorSpace <= COLOR_SPACE_RGB_12BIT) {
        const SentFormat_t sent = SentFormatOf(colorSpace);
        chromaFormat = sent.chroma;
        colorDepth = sent.depth;
        mode = sent.mode;
    }
    (void)m_Lt86121ex.Config(Lt86121exControlHal::LT86121EX_COMMAND_COLOR_FORMAT, &mode);
}

void HdmiOutput::SetAviPacket(VideoChromaFormat_e chromaFormat)
{
    // The converted colorimetry is used only for an IP-fed receiver whose decoder format is set
    // manually; every other case announces m_Colorimetry.
    const bool manualDecoded =
        m_UnitMode == UNIT_MODE_RECEIVER && m_InputType == INPUT_TYPE_IP && m_DecoderFormatMode == MODE_MANUAL;
    AviPayLoad_t payload;
    payload.chromaFormat = chromaFormat;
    payload.colorimetry = manualDecoded ? m_ConvertedColorimetry.load() : m_Colorimetry.load();
    // Only chroma, colorimetry, R and VIC are set here; the other payload fields keep
    // AviPayLoad_t's defaults.
    payload.r = AVI_R_SAME_AS_PICTURE;
    payload.vic = CommonInterface::GetTranslateVic(static_cast<DisplayType_e>(m_DisplayType.load()),
                                                   static_cast<VideoTimingStandard_e>(m_TimingStandard.load()));
    const std::vector<unsigned char> packet = BuildAviPacket(payload);
    (void)m_Lt86121ex.Config(Lt86121exControlHal::LT86121EX_COMMAND_AVI_INFOFRAME, &packet);
}

// Picks version 4 when the colorimetry announces ACE, else 3 when the VIC has bit 7 set, else 2.
// Example: 8-bit 4:2:0 with colorimetry 0 gives Y = 3 and C = 2. With the other fields zero and R
// = 8, byte 4 is 0x60 and byte 5 is 0x88.
std::vector<unsigned char> HdmiOutput::BuildAviPacket(const AviPayLoad_t& p)
{
    const AviColorimetry_t col = AviColorimetryOf(p.colorimetry);
    const bool extended = col.c == C_EXTENDED && col.ec == EC_ADDITIONAL;
    uint8_t version = 2;
    if (extended) {
        version = 4;
    } else if ((p.vic & 0x80) != 0) {
        version = 3;
    }
    std::vector<unsigned char> packet(AVI_PACKET_SIZE, 0);
    packet[0] = AVI_PACKET_TYPE;
    packet[1] = version;
    packet[2] = extended ? AVI_LENGTH_V4 : AVI_LENGTH;
    packet[4] = static_cast<unsigned char>((AviY(p.chromaFormat) & 0x7) << 5 | (p.a0 & 0x1) << 4 | (p.b & 0x3) << 2 |
                                           (p.s & 0x3));
    packet[5] = static_cast<unsigned char>((col.c & 0x3) << 6 | (p.m & 0x3) << 4 | (p.r & 0xF));
    packet[6] = static_cast<unsigned char>((col.ec & 0xF) << 4 | (p.q & 0x3) << 2 | (p.sc & 0x3));
    packet[7] = p.vic;
    packet[8] = static_cast<unsigned char>((p.yq & 0x3) << 6 | (p.cn & 0x3) << 4 | (p.pr & 0xF));
    // Each bar value goes low byte first: top at bytes 9-10, then bottom, left and right up to
    // byte 16. For example, 0x0123 becomes 0x23, 0x01.
    const uint16_t bars[] = {p.etb, p.sbb, p.elb, p.srb};
    for (size_t i = 0; i < 4; ++i) {
        packet[9 + 2 * i] = static_cast<unsigned char>(bars[i] & 0xFF);
        packet[10 + 2 * i] = static_cast<unsigned char>(bars[i] >> 8);
    }
    packet[17] = static_cast<unsigned char>((col.ace & 0xF) << 4);
    // Computed last while byte 3 is still 0, so the sum of all 18 bytes becomes 0 modulo 256.
    packet[3] = CalculateCheckSum(packet);
    return packet;
}

unsigned char HdmiOutput::CalculateCheckSum(const std::vector<unsigned char>& bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes) {
        sum += b;
    }
    // Example: a sum of 0x1F3 keeps 0xF3 and gives 0x0D. A low byte of 0 gives 0x100, which the
    // cast turns into 0.
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

// Copies the timing into 16-bit fields, so larger values are truncated. The horizontal front porch
// is hSyncStart as given, and each sync width is its end minus its start. For the vertical front
// porch, vTotal 100, vBlankStart 90 and vSyncStart 2 give 100 + 2 - 90 = 12 lines.
HdmiOutput::Raster_t HdmiOutput::GetRaster(DisplayType_e displayType, VideoTimingStandard_e timingStandard)
{
    const IpmxCommon::VideoTimingInfo_t t = IpmxCommon::GetVideoTimingInfo(displayType, timingStandard);
    Raster_t r;
    r.htotal = static_cast<uint16_t>(t.hTotal);
    r.hact = static_cast<uint16_t>(t.hActive);
    r.hfp = static_cast<uint16_t>(t.hSyncStart);
    r.hs = static_cast<uint16_t>(t.hSyncEnd - t.hSyncStart);
    r.vtotal = static_cast<uint16_t>(t.vTotal);
    r.vact = static_cast<uint16_t>(t.vActive);
    // The front porch runs from its first line to the end of the frame and on to the first
    // sync line; the 480-line rasters start their sync on line 7, not line 1.
    r.vfp = static_cast<uint16_t>(t.vTotal + t.vSyncStart - t.vBlankStart);
    r.vs = static_cast<uint16_t>(t.vSyncEnd - t.vSyncStart);
    return r;
}

// Logs the raster, then hands each field unchanged to the LT9611UXC.
void HdmiOutput::SetVideoTiming(DisplayType_e displayType, VideoTimingStandard_e timingStandard)
{
    const Raster_t r = GetRaster(displayType, timingStandard);
    SW_LOG_DEBUG(m_Log, "hact=%d, htotal=%d, hfp=%d, hs=%d, vact=%d, vtotal=%d, vfp=%d, vs=%d", r.hact, r.htotal, r.hfp,
                 r.hs, r.vact, r.vtotal, r.vfp, r.vs);
    Lt9611uxcControlHal::VideoTiming_t timing;
    timing.htotal = r.htotal;
    timing.hact = r.hact;
    timing.hfp = r.hfp;
    timing.hs = r.hs;
    timing.vtotal = r.vtotal;
    timing.vact = r.vact;
    timing.vfp = r.vfp;
    timing.vs = r.vs;
    m_Lt9611uxc.SetVideoTiming(timing);
}
