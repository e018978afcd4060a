#pragma once
// Defragmenter of an H.264 Annex B stream. A unit begins with an access unit delimiter, or
// after slice data with SEI, a parameter set, a NAL unit of types 14-18 or the first slice of
// the next picture (first_mb_in_slice 0); it ends at an end-of-sequence or end-of-stream
// unit. Threads and failures as Defragmenter.
#include "cmf/Defragmenter.h"

namespace Cmf {

class AvcDefragmenter : public Defragmenter {
public:
    AvcDefragmenter();

protected:
    bool ClassifyNal(const uint8_t* nal, size_t available, bool unitHasVcl, NalClass_t& out) const override;
};

} // namespace Cmf
