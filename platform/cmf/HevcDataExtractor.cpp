/*
 * Reads H.265 NAL units of the base layer to fill in the codec information and the frame type of
 * the access unit. Video parameter sets are kept in sixteen slots by id, the latest sequence
 * parameter set in a single slot, and picture parameter sets in a table that slice parsing reads.
 * A set is reparsed, and MarkParameterSetsChanged called, only when its raw bytes differ from
 * those stored.
 */
#include "cmf/HevcDataExtractor.h"

#include "cmf/internal/BitReader.h"
#include "cmf/internal/CodecInfoMapping.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace Cmf {

namespace {
constexpr uint8_t NAL_VCL_LAST = 31;
constexpr uint8_t NAL_VPS = 32;
constexpr uint8_t NAL_SPS = 33;
constexpr uint8_t NAL_PPS = 34;
constexpr size_t HEADER_SIZE = 2;
constexpr size_t SLICE_HEADER_BYTES = 16;
// The video parameter set's id is its first four bits.
constexpr size_t VPS_ID_SHIFT = 4;

// These are H.265 slice_type values: 0 is B and 1 is P, while 2 (I) and any other value read as I.
VideoAccessUnit::FrameType_e FrameTypeOfSlice(uint32_t sliceType)
{
    switch (sliceType) {
    case 0: return VideoAccessUnit::FRAME_TYPE_B;
    case 1: return VideoAccessUnit::FRAME_TYPE_P;
    default: return VideoAccessUnit::FRAME_TYPE_I;
    }
}

bool SameBytes(const std::vector<uint8_t>& stored, const uint8_t* nal, size_t size)
{
    return stored.size() == size && std::equal(stored.begin(), stored.end(), nal);
}
} // namespace

HevcDataExtractor::HevcDataExtractor() : VideoDataExtractor(log4cpp::Category::getInstance("sw.cmf.hevcdataextractor"))
{
}

void HevcDataExtractor::ParseNal(const uint8_t* nal, size_t size)
{
    // A header-only unit has nothing to parse. The check also guarantees that the bytes read for
    // the layer id and by TakeVps exist.
    if (size <= HEADER_SIZE) {
        return;
    }
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    const uint8_t layerId = static_cast<uint8_t>(((nal[0] & 0x01) << 5) | (nal[1] >> 3));
    if (layerId != 0) {
        return;
    }
    if (type == NAL_VPS) {
        TakeVps(nal, size);
    } else if (type == NAL_SPS) {
        TakeSps(nal, size);
    } else if (type == NAL_PPS) {
        const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size);
        (void)internal::ParseHevcPps(rbsp.data() + HEADER_SIZE, rbsp.size() - HEADER_SIZE, m_Pps);
    } else if (type <= NAL_VCL_LAST && !SliceSeen()) {
        TakeSlice(nal, size, type);
    }
}

void HevcDataExtractor::TakeVps(const uint8_t* nal, size_t size)
{
    // The id is masked to four bits, so it always indexes one of the 16 slots.
    Vps_t& slot = m_Vps[(nal[HEADER_SIZE] >> VPS_ID_SHIFT) & 0x0F];
    if (SameBytes(slot.bytes, nal, size)) {
        return;
    }
    // The bytes are stored before parsing, so an unreadable set is not reparsed when it repeats
    // unchanged.
    slot.bytes.assign(nal, nal + size);
    const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size);
    slot.valid = internal::ParseHevcVps(rbsp.data() + HEADER_SIZE, rbsp.size() - HEADER_SIZE, slot.vps);
    MarkParameterSetsChanged();
}

void HevcDataExtractor::TakeSps(const uint8_t* nal, size_t size)
{
    if (SameBytes(m_SpsBytes, nal, size)) {
        return;
    }
    m_SpsBytes.assign(nal, nal + size);
    const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size);
    m_SpsValid = internal::ParseHevcSps(rbsp.data() + HEADER_SIZE, rbsp.size() - HEADER_SIZE, m_Sps);
    if (!m_SpsValid && m_Log.isDebugEnabled()) {
        m_Log.debug("%s()%d: sequence parameter set of %zu bytes not readable", __func__, __LINE__, size);
    }
    MarkParameterSetsChanged();
}

void HevcDataExtractor::TakeSlice(const uint8_t* nal, size_t size, uint8_t type)
{
    // UnescapeNal gets only the NAL header plus SLICE_HEADER_BYTES as its length, since the slice
    // type sits near the start of the slice segment header.
    const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size, HEADER_SIZE + SLICE_HEADER_BYTES);
    uint32_t sliceType = 0;
    const bool read =
        internal::ParseHevcSliceType(rbsp.data() + HEADER_SIZE, rbsp.size() - HEADER_SIZE, type, m_Pps, sliceType);
    SetFrameType(read ? FrameTypeOfSlice(sliceType) : VideoAccessUnit::FRAME_TYPE_NONE);
}

VideoCodecInfo_t HevcDataExtractor::BuildCodecInfo() const
{
    VideoCodecInfo_t info;
    info.picture.frameRate = {0, 0};
    // Without a readable sequence parameter set, or a valid video parameter set for the id it
    // names, the default info goes back with a 0/0 frame rate.
    if (!m_SpsValid) {
        return info;
    }
    const Vps_t& vps = m_Vps[m_Sps.vpsId & 0x0F];
    if (!vps.valid) {
        return info;
    }
    info.profile = internal::MapHevcProfile(m_Sps.ptl);
    info.level = internal::MapHevcLevel(m_Sps.ptl.levelIdc);
    info.tier = m_Sps.ptl.highTier ? VideoCodecInfo_t::TIER_HIGH : VideoCodecInfo_t::TIER_MAIN;
    info.picture.width = m_Sps.width;
    info.picture.height = m_Sps.height;
    // With separate colour planes each plane is coded as monochrome, so chroma format 0 is passed
    // instead of chromaFormatIdc.
    info.picture.pixelFormat.format = internal::MapPixelFormat(m_Sps.separateColourPlane ? 0 : m_Sps.chromaFormatIdc,
                                                               m_Sps.bitDepthLuma, m_Sps.bitDepthChroma);
    info.picture.scanType = m_Sps.fieldSeq ? PictureInfo_t::SCAN_TYPE_INTERLACED : PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    if (m_Sps.timingInfoPresent) {
        info.picture.frameRate = internal::MapFrameRate(m_Sps.timeScale, m_Sps.numUnitsInTick);
    }
    return info;
}

} // namespace Cmf
