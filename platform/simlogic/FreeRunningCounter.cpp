/*
 * Implements the counter model. The factory checks the options, and each read works out the count
 * from the time since the last load rather than ticking a stored value. A write only moves that
 * reference point and the value counted from it. Read and Write both take the lock, so a load and
 * a read never mix their two fields.
 */
#include "simlogic/FreeRunningCounter.h"

#include "simlogic/ModelRegistry.h"
#include "xp/CClock.h"

#include <nlohmann/json.hpp>

namespace SimLogic {

namespace {
constexpr uint64_t US_PER_S = 1000000;
} // namespace

FreeRunningCounter::FreeRunningCounter(uint32_t offset, uint32_t hz)
    : m_Offset(offset), m_Hz(hz), m_LoadedAtUs(XP::CClock::NowUs())
{
}

std::unique_ptr<ILogicModel> FreeRunningCounter::Create(const nlohmann::json& options, std::string& error)
{
    if (!options.contains("offset")) {
        error = std::string(MODEL_NAME) + ": option \"offset\" is missing";
        return nullptr;
    }
    uint32_t offset = 0;
    uint32_t hz = DEFAULT_HZ;
    // The parser's message gets the model name in front, so the setup log shows which model
    // refused.
    if (!ModelRegistry::ReadU32(options, "offset", offset, error) || !ModelRegistry::ReadU32(options, "hz", hz, error)) {
        error = std::string(MODEL_NAME) + ": " + error;
        return nullptr;
    }
    if (offset % 4 != 0 || hz == 0) {
        error = std::string(MODEL_NAME) + ": \"offset\" must be a multiple of 4 and \"hz\" above 0";
        return nullptr;
    }
    return std::make_unique<FreeRunningCounter>(offset, hz);
}

std::string FreeRunningCounter::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> FreeRunningCounter::Claims() const
{
    return {{m_Offset, 4}};
}

// The offset is not looked at, because the model claims a single 4-byte register.
uint32_t FreeRunningCounter::Read(uint32_t)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return CountLocked();
}

void FreeRunningCounter::Write(uint32_t, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LoadedValue = value;
    m_LoadedAtUs = XP::CClock::NowUs();
}

uint32_t FreeRunningCounter::CountLocked() const
{
    const uint64_t elapsedUs = XP::CClock::NowUs() - m_LoadedAtUs;
    // Whole seconds and the rest apart, so the product cannot overflow for any run time.
    const uint64_t counts = elapsedUs / US_PER_S * m_Hz + elapsedUs % US_PER_S * m_Hz / US_PER_S;
    // Example: hz 1000000, loaded with 5, read 2.5 s later. That is 2 × 1000000 + 500000 × 1000000
    // / 1000000 = 2500000 counts, so the read gives 2500005. The 32-bit sum wraps past 2^32.
    return static_cast<uint32_t>(m_LoadedValue + counts);
}

} // namespace SimLogic
