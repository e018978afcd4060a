#pragma once
// The description of a picture whose planes live in a hardware codec buffer (a hardware
// picture: its pixel format carries the hardware flag). It holds a reference on the buffer
// for as long as any picture or pointer holds the description; the release is
// AL_Buffer_Unref, which sends the buffer back to its pool. Made only with std::make_shared.
// Plain data otherwise: whoever fills it does so before handing it out, then it is read-only.
//
// Plane addresses are physical and 64 bits wide: the codec's memory window lies above 4 GiB.
#include "cmf/PictureInfo.h"
#include "vendor/al/al_buffer.h"

#include <cstdint>
#include <memory>

struct VcuPictureInfo_t : public Cmf::PictureInfo_t {
    VcuPictureInfo_t() = default;
    VcuPictureInfo_t(const VcuPictureInfo_t&) = default;
    VcuPictureInfo_t& operator=(const VcuPictureInfo_t&) = default;
    ~VcuPictureInfo_t() override = default;

    std::shared_ptr<Cmf::PictureInfo_t> Clone() const override { return std::make_shared<VcuPictureInfo_t>(*this); }

    std::shared_ptr<AL_TBuffer> buffer;
    uint64_t planeAddress[3] = {0, 0, 0}; // luma, chroma (luma + chroma plane offset), 0
    uint32_t planePitch[3] = {0, 0, 0};   // luma (plane 0), chroma (plane 3), 0
    uint32_t frameSeconds = 0;
    uint32_t frameNanoseconds = 0;
    uint32_t framePts90k = 0;
    uint64_t captureTime27m = 0;
    uint32_t fourCC = 0;
    int32_t fd = 0;
};
