#include "vendor/al/AlAccessUnitCuts.h"

namespace {

enum NalKind_e {
    NAL_OTHER,
    NAL_UNIT_START,    // begins a unit when it follows slices
    NAL_PICTURE_START, // a picture's first slice
    NAL_SLICE,         // a further slice of the same picture
};

// The position of the next three-byte start code at or after `from`; size when there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from)
{
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

// An Exp-Golomb code of 0 is the single bit 1, and the picture-start flag is one bit: either
// way the first payload bit says whether a slice starts its picture.
NalKind_e SliceKind(const uint8_t* nal, size_t length, size_t headerBytes)
{
    return length > headerBytes && (nal[headerBytes] & 0x80) ? NAL_PICTURE_START : NAL_SLICE;
}

NalKind_e AvcKind(const uint8_t* nal, size_t length)
{
    const int type = nal[0] & 0x1F;
    if (type == 1 || type == 2 || type == 5) {
        return SliceKind(nal, length, 1);
    }
    if (type == 3 || type == 4) {
        return NAL_SLICE; // data partitions B and C carry no macroblock address
    }
    return (type >= 6 && type <= 9) || (type >= 14 && type <= 18) ? NAL_UNIT_START : NAL_OTHER;
}

NalKind_e HevcKind(const uint8_t* nal, size_t length)
{
    const int type = (nal[0] >> 1) & 0x3F;
    if (type <= 31) {
        return SliceKind(nal, length, 2);
    }
    const bool starts =
        (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    return starts ? NAL_UNIT_START : NAL_OTHER;
}

} // namespace

std::vector<size_t> AlAccessUnitCuts(const uint8_t* data, size_t size, bool hevc)
{
    std::vector<size_t> cuts;
    bool sliced = false; // slices since the unit began
    for (size_t at = NextStartCode(data, size, 0); at < size;) {
        const size_t nal = at + 3;
        const size_t next = NextStartCode(data, size, nal);
        if (nal < next) {
            const NalKind_e kind = hevc ? HevcKind(data + nal, next - nal) : AvcKind(data + nal, next - nal);
            if (sliced && (kind == NAL_UNIT_START || kind == NAL_PICTURE_START)) {
                cuts.push_back(data[at - 1] == 0 ? at - 1 : at);
                sliced = false;
            }
            sliced = sliced || kind == NAL_PICTURE_START || kind == NAL_SLICE;
        }
        at = next;
    }
    return cuts;
}
