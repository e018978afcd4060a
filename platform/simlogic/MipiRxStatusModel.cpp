/*
 * Reports the receive block's status for a fixed source. Write only keeps the control value, and
 * Read derives the format and PCM rate registers from that value and from the format and rate the
 * factory took.
 */
#include "simlogic/MipiRxStatusModel.h"

#include "simlogic/ModelRegistry.h"

#include <nlohmann/json.hpp>

namespace SimLogic {

MipiRxStatusModel::MipiRxStatusModel(uint32_t format, uint32_t pcmRate) : m_Format(format), m_PcmRate(pcmRate)
{
}

std::unique_ptr<ILogicModel> MipiRxStatusModel::Create(const nlohmann::json& options, std::string& error)
{
    uint32_t format = 0;
    uint32_t pcmRate = DEFAULT_PCM_RATE;
    if (!ModelRegistry::ReadU32(options, "format", format, error) ||
        !ModelRegistry::ReadU32(options, "pcm-rate", pcmRate, error)) {
        error = std::string(MODEL_NAME) + ": " + error;
        return nullptr;
    }
    return std::make_unique<MipiRxStatusModel>(format, pcmRate);
}

std::string MipiRxStatusModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> MipiRxStatusModel::Claims() const
{
    // The 8 bytes from port 0's format register cover port 1's too, so both reach Read's last
    // line.
    return {{PORT0_FORMAT, 8}, {RX_CONTROL, 4}, {PCM_RATE, 4}};
}

uint32_t MipiRxStatusModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (offset == RX_CONTROL) {
        return m_Control;
    }
    if (offset == PCM_RATE) {
        // The rate shows whenever there is a source, whatever the control register holds.
        return m_Format != 0 ? m_PcmRate : 0;
    }
    // Only a control value of exactly 3 shows the format.
    return m_Control == RX_OPEN ? m_Format : 0;
}

void MipiRxStatusModel::Write(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (offset == RX_CONTROL) {
        m_Control = value;
    }
}

} // namespace SimLogic
