#pragma once
// The MIPI receive block's status as a simulated source leaves it: while the receiver is open
// (0x901AC holds 3) both port format registers (0x90180, 0x90184) read the source's format, and
// 0 otherwise, as when no picture arrives. Writes to the control register are kept; writes to
// the format registers are ignored. While there is a source, the digital audio receiver's
// measured PCM rate (0x906B4) reads the source's rate. Options: "format" (the source's display
// type, default 0, no source), "pcm-rate" (Hz, default 48000). Any thread; one lock guards the
// control register.
#include "simlogic/ILogicModel.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace SimLogic {

class MipiRxStatusModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "mipi-rx-status";
    static constexpr uint32_t PORT0_FORMAT = 0x90180;
    static constexpr uint32_t PORT1_FORMAT = 0x90184;
    static constexpr uint32_t RX_CONTROL = 0x901AC;
    static constexpr uint32_t RX_OPEN = 3;
    static constexpr uint32_t PCM_RATE = 0x906B4;
    static constexpr uint32_t DEFAULT_PCM_RATE = 48000;

    explicit MipiRxStatusModel(uint32_t format, uint32_t pcmRate = DEFAULT_PCM_RATE);

    // Factory for the registry: nullptr with the reason when "format" is not a number.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    const uint32_t m_Format;
    const uint32_t m_PcmRate;
    std::mutex m_Lock;
    uint32_t m_Control = 0;
};

} // namespace SimLogic
