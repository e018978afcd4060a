#pragma once
// The smallest logic model: one 32-bit register that counts up on its own at a fixed rate on
// the toolkit's clock (so a test on the manual clock sees exact counts), wrapping at 2^32. A
// write loads the counter, which counts on from the value written. Options: "offset" (byte
// offset of the register, required) and "hz" (counts per second, default 1000000). Any thread;
// one lock guards the counter.
#include "simlogic/ILogicModel.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace SimLogic {

class FreeRunningCounter : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "free-running-counter";
    static constexpr uint32_t DEFAULT_HZ = 1000000;

    FreeRunningCounter(uint32_t offset, uint32_t hz);

    // Factory for the registry: nullptr with the reason when "offset" is missing, "offset" is
    // not 4-byte aligned or "hz" is 0.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    uint32_t CountLocked() const;

    const uint32_t m_Offset;
    const uint32_t m_Hz;
    mutable std::mutex m_Lock;
    uint32_t m_LoadedValue = 0;
    uint64_t m_LoadedAtUs;
};

} // namespace SimLogic
