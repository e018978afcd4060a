/*
 * Reads H.264 NAL units passed in by the VideoDataExtractor base. ParseNal sends sequence
 * parameter sets to TakeSps and the first slice to TakeSlice, which record what they read through
 * the base. BuildCodecInfo turns the last parsed set into the codec record.
 */
#include "cmf/AvcDataExtractor.h"

#include "cmf/internal/BitReader.h"
#include "cmf/internal/CodecInfoMapping.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace Cmf {

namespace {
constexpr uint8_t NAL_SLICE = 1;
constexpr uint8_t NAL_SLICE_IDR = 5;
constexpr uint8_t NAL_SPS = 7;
// first_mb_in_slice and slice_type lie within the first bytes of a slice.
constexpr size_t SLICE_HEADER_BYTES = 16;

VideoAccessUnit::FrameType_e FrameTypeOfSlice(uint32_t sliceType)
{
    switch (sliceType % 5) {
    case 0:
    case 3: return VideoAccessUnit::FRAME_TYPE_P; // P, SP
    case 1: return VideoAccessUnit::FRAME_TYPE_B;
    default: return VideoAccessUnit::FRAME_TYPE_I; // I, SI
    }
}
} // namespace

AvcDataExtractor::AvcDataExtractor() : VideoDataExtractor(log4cpp::Category::getInstance("sw.cmf.avcdataextractor"))
{
}

void AvcDataExtractor::ParseNal(const uint8_t* nal, size_t size)
{
    // nal_unit_type is the low five bits.
    const uint8_t type = nal[0] & 0x1F;
    if (type == NAL_SPS) {
        TakeSps(nal, size);
    } else if ((type == NAL_SLICE || type == NAL_SLICE_IDR) && !SliceSeen()) {
        TakeSlice(nal, size);
    }
}

void AvcDataExtractor::TakeSps(const uint8_t* nal, size_t size)
{
    // A byte-identical repeated set is neither parsed again nor reported as changed.
    if (m_SpsBytes.size() == size && std::equal(m_SpsBytes.begin(), m_SpsBytes.end(), nal)) {
        return;
    }
    m_SpsBytes.assign(nal, nal + size);
    // Emulation prevention bytes are removed first, and parsing starts after the header byte.
    const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size);
    m_SpsValid = internal::ParseAvcSps(rbsp.data() + 1, rbsp.size() - 1, m_Sps);
    if (!m_SpsValid && m_Log.isDebugEnabled()) {
        m_Log.debug("%s()%d: sequence parameter set of %zu bytes not readable", __func__, __LINE__, size);
    }
    // This is reported for an unreadable set too, whose codec information stays at the defaults.
    MarkParameterSetsChanged();
}

void AvcDataExtractor::TakeSlice(const uint8_t* nal, size_t size)
{
    // Only the header byte and 16 more bytes are unescaped, which is enough for the two fields
    // read.
    const std::vector<uint8_t> rbsp = internal::UnescapeNal(nal, size, 1 + SLICE_HEADER_BYTES);
    uint32_t sliceType = 0;
    const bool read = internal::ParseAvcSliceType(rbsp.data() + 1, rbsp.size() - 1, sliceType);
    SetFrameType(read ? FrameTypeOfSlice(sliceType) : VideoAccessUnit::FRAME_TYPE_NONE);
}

VideoCodecInfo_t AvcDataExtractor::BuildCodecInfo() const
{
    VideoCodecInfo_t info;
    info.picture.frameRate = {0, 0};
    if (!m_SpsValid) {
        return info;
    }
    info.profile = internal::MapAvcProfile(m_Sps.profileIdc, m_Sps.constraintFlags);
    info.level = internal::MapAvcLevel(m_Sps.profileIdc, m_Sps.constraintFlags, m_Sps.levelIdc);
    info.tier = VideoCodecInfo_t::TIER_NONE;
    info.picture.width = m_Sps.width;
    info.picture.height = m_Sps.height;
    // With separate colour planes the chroma format is passed as 0.
    info.picture.pixelFormat.format = internal::MapPixelFormat(m_Sps.separateColourPlane ? 0 : m_Sps.chromaFormatIdc,
                                                               m_Sps.bitDepthLuma, m_Sps.bitDepthChroma);
    info.picture.scanType =
        m_Sps.frameMbsOnly ? PictureInfo_t::SCAN_TYPE_PROGRESSIVE : PictureInfo_t::SCAN_TYPE_INTERLACED;
    if (m_Sps.timingInfoPresent) {
        // A frame lasts two ticks of the timing information.
        info.picture.frameRate = internal::MapFrameRate(m_Sps.timeScale, uint64_t{2} * m_Sps.numUnitsInTick);
    }
    return info;
}

} // namespace Cmf
