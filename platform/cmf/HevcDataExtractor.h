#pragma once
// Data extractor of H.265 access units: the sequence parameter set and the video parameter
// set it names give the codec information, the first slice segment header the frame type.
// A sequence parameter set whose video parameter set was not received gives size 0 and
// pixel format -1. Threads and failures as VideoDataExtractor.
#include "cmf/VideoDataExtractor.h"
#include "cmf/internal/HevcSyntax.h"

#include <array>
#include <vector>

namespace Cmf {

class HevcDataExtractor : public VideoDataExtractor {
public:
    HevcDataExtractor();

protected:
    void ParseNal(const uint8_t* nal, size_t size) override;
    VideoCodecInfo_t BuildCodecInfo() const override;

private:
    static constexpr size_t MAX_VPS = 16;

    struct Vps_t {
        std::vector<uint8_t> bytes;
        internal::HevcVps_t vps;
        bool valid = false;
    };

    void TakeVps(const uint8_t* nal, size_t size);
    void TakeSps(const uint8_t* nal, size_t size);
    void TakeSlice(const uint8_t* nal, size_t size, uint8_t type);

    std::array<Vps_t, MAX_VPS> m_Vps;
    std::vector<uint8_t> m_SpsBytes;
    internal::HevcSps_t m_Sps;
    bool m_SpsValid = false;
    internal::HevcPpsTable_t m_Pps;
};

} // namespace Cmf
