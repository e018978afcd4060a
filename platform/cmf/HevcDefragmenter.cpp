/*
 * Classifies each H.265 NAL unit for the Defragmenter base: whether it starts or ends an access
 * unit and whether it is slice data. Returning false asks for more bytes.
 */
#include "cmf/HevcDefragmenter.h"

#include <log4cpp/Category.hh>

namespace Cmf {

namespace {
enum HevcNalType_e : uint8_t {
    NAL_VCL_LAST = 31,
    NAL_VPS = 32,
    NAL_SPS = 33,
    NAL_PPS = 34,
    NAL_AUD = 35,
    NAL_END_OF_SEQUENCE = 36,
    NAL_END_OF_BITSTREAM = 37,
    NAL_PREFIX_SEI = 39,
    NAL_RESERVED_41 = 41,
    NAL_RESERVED_44 = 44,
    NAL_UNSPECIFIED_48 = 48,
    NAL_UNSPECIFIED_55 = 55,
};

uint8_t NalType(const uint8_t* nal)
{
    return (nal[0] >> 1) & 0x3F;
}

uint8_t LayerId(const uint8_t* nal)
{
    return static_cast<uint8_t>(((nal[0] & 0x01) << 5) | (nal[1] >> 3));
}

bool StartsUnitAfterSlices(uint8_t type)
{
    return (type >= NAL_VPS && type <= NAL_AUD) || type == NAL_PREFIX_SEI ||
           (type >= NAL_RESERVED_41 && type <= NAL_RESERVED_44) ||
           (type >= NAL_UNSPECIFIED_48 && type <= NAL_UNSPECIFIED_55);
}
} // namespace

HevcDefragmenter::HevcDefragmenter() : Defragmenter(log4cpp::Category::getInstance("sw.cmf.hevcdefragmenter"))
{
}

bool HevcDefragmenter::ClassifyNal(const uint8_t* nal, size_t available, bool unitHasVcl, NalClass_t& out) const
{
    // headerSize is set before the length check so that it is reported even when false is
    // returned.
    out = NalClass_t();
    out.headerSize = 2;
    if (available < 2) {
        return false;
    }
    const uint8_t type = NalType(nal);
    // This is checked before the layer id, so an end unit of any layer closes the access unit.
    if (type == NAL_END_OF_SEQUENCE || type == NAL_END_OF_BITSTREAM) {
        out.endsUnit = true;
        return true;
    }
    if (LayerId(nal) != 0) {
        return true;
    }
    if (type <= NAL_VCL_LAST) {
        if (available < 3) {
            return false;
        }
        out.isVcl = true;
        // first_slice_segment_in_pic_flag is the first bit after the header.
        out.startsUnit = unitHasVcl && (nal[2] & 0x80) != 0;
        return true;
    }
    if (type == NAL_AUD) {
        out.startsUnit = true;
    } else if (StartsUnitAfterSlices(type)) {
        out.startsUnit = unitHasVcl;
    }
    return true;
}

} // namespace Cmf
