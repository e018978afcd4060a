#pragma once
// Data extractor of H.264 access units: the sequence parameter set gives the codec
// information, the first slice header the frame type. Threads and failures as
// VideoDataExtractor.
#include "cmf/VideoDataExtractor.h"
#include "cmf/internal/AvcSyntax.h"

#include <vector>

namespace Cmf {

class AvcDataExtractor : public VideoDataExtractor {
public:
    AvcDataExtractor();

protected:
    void ParseNal(const uint8_t* nal, size_t size) override;
    VideoCodecInfo_t BuildCodecInfo() const override;

private:
    void TakeSps(const uint8_t* nal, size_t size);
    void TakeSlice(const uint8_t* nal, size_t size);

    std::vector<uint8_t> m_SpsBytes; // as received, to see whether a repeated set changed
    internal::AvcSps_t m_Sps;
    bool m_SpsValid = false;
};

} // namespace Cmf
