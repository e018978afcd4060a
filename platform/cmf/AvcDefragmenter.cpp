/*
 * Classifies each H.264 NAL unit for the Defragmenter base from its one-byte header and, for
 * slices, the byte after it. The base then decides whether that NAL unit begins or closes an
 * access unit. The base asks again once more bytes have arrived.
 */
#include "cmf/AvcDefragmenter.h"

#include <log4cpp/Category.hh>

namespace Cmf {

namespace {
enum AvcNalType_e : uint8_t {
    NAL_SLICE = 1,
    NAL_SLICE_PARTITION_A = 2,
    NAL_SLICE_PARTITION_C = 4,
    NAL_SLICE_IDR = 5,
    NAL_SEI = 6,
    NAL_SPS = 7,
    NAL_PPS = 8,
    NAL_AUD = 9,
    NAL_END_OF_SEQUENCE = 10,
    NAL_END_OF_STREAM = 11,
    NAL_PREFIX_FIRST = 14, // 14-18: prefix, subset SPS, depth parameters, reserved
    NAL_PREFIX_LAST = 18,
};

// first_mb_in_slice is the first field after the header; ue(v) 0 is the single bit 1.
bool FirstSliceOfPicture(uint8_t byteAfterHeader)
{
    return (byteAfterHeader & 0x80) != 0;
}
} // namespace

AvcDefragmenter::AvcDefragmenter() : Defragmenter(log4cpp::Category::getInstance("sw.cmf.avcdefragmenter"))
{
}

bool AvcDefragmenter::ClassifyNal(const uint8_t* nal, size_t available, bool unitHasVcl, NalClass_t& out) const
{
    const uint8_t type = nal[0] & 0x1F;
    out = NalClass_t();
    out.headerSize = 1;
    // These units end the current access unit right after their one-byte header.
    if (type == NAL_END_OF_SEQUENCE || type == NAL_END_OF_STREAM) {
        out.endsUnit = true;
        return true;
    }
    if (type >= NAL_SLICE && type <= NAL_SLICE_IDR) {
        out.isVcl = true;
        const bool carriesSliceHeader = type == NAL_SLICE || type == NAL_SLICE_PARTITION_A || type == NAL_SLICE_IDR;
        // Partitions B and C have no first_mb_in_slice, so they never start a unit.
        if (!carriesSliceHeader) {
            return true;
        }
        if (available < 2) {
            // The picture cannot be told yet without the byte after the header.
            return false;
        }
        // A new picture starts only after slice data. For example, 0x88 has its top bit set
        // (first_mb_in_slice 0) and starts one, while 0x40 (first_mb_in_slice 1) does not.
        out.startsUnit = unitHasVcl && FirstSliceOfPicture(nal[1]);
        return true;
    }
    if (type == NAL_AUD) {
        out.startsUnit = true;
    } else if (type == NAL_SEI || type == NAL_SPS || type == NAL_PPS ||
               (type >= NAL_PREFIX_FIRST && type <= NAL_PREFIX_LAST)) {
        // Other types, such as filler, always join the current unit.
        out.startsUnit = unitHasVcl;
    }
    return true;
}

} // namespace Cmf
