#pragma once
// Defragmenter of an H.265 Annex B stream. Of the base layer, a unit begins with an access
// unit delimiter, or after slice data with a parameter set, a prefix SEI, a NAL unit of types
// 41-44 or 48-55 or the first slice segment of the next picture; it ends at an end-of-sequence
// or end-of-bitstream unit. Threads and failures as Defragmenter.
#include "cmf/Defragmenter.h"

namespace Cmf {

class HevcDefragmenter : public Defragmenter {
public:
    HevcDefragmenter();

protected:
    bool ClassifyNal(const uint8_t* nal, size_t available, bool unitHasVcl, NalClass_t& out) const override;
};

} // namespace Cmf
