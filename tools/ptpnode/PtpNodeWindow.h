#pragma once
// The plain memory behind ptpnode's logic window: 32-bit registers by offset, zero until
// written. Only offsets no model claims reach it. Any thread; one lock guards the map.
#include "mem/IMemAdapter.h"

#include <cstdint>
#include <map>
#include <mutex>

class PtpNodeWindow : public IMemAdapter {
public:
    using IMemAdapter::Read;
    using IMemAdapter::Write;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    bool IsValid() const override { return true; }

private:
    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
};
