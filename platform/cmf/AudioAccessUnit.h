#pragma once
// An access unit of a compressed audio stream (one coded frame), with the description of the
// stream it belongs to. Copies share the bytes.
#include "cmf/AccessUnit.h"
#include "cmf/AudioCodecInfo.h"

namespace Cmf {

class AudioAccessUnit : public AccessUnit {
public:
    AudioAccessUnit() = default;
    AudioAccessUnit(const AccessUnit& au, const AudioCodecInfo_t& info) : AccessUnit(au), m_Info(info) {}

    const AudioCodecInfo_t& GetCodecInfo() const { return m_Info; }

private:
    AudioCodecInfo_t m_Info;
};

} // namespace Cmf
