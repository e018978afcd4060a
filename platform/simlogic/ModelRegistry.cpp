/*
 * Maps model names to factories. BuiltIn fills one registry with every model this build links.
 * Create looks a name up, checks that the options are an object, and lets the factory build or
 * refuse. ReadU32 is the option parser the factories share.
 */
#include "simlogic/ModelRegistry.h"

#include "simlogic/AudioPcmModel.h"
#include "simlogic/AudioRingModel.h"
#include "simlogic/FrameWriteEngineModel.h"
#include "simlogic/FreeRunningCounter.h"
#include "simlogic/ILogicModel.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/MipiRxStatusModel.h"
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/RxRingWriterModel.h"
#include "simlogic/TxRingReaderModel.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace SimLogic {

ModelRegistry ModelRegistry::BuiltIn()
{
    ModelRegistry registry;
    (void)registry.Register(FreeRunningCounter::MODEL_NAME, &FreeRunningCounter::Create);
    (void)registry.Register(PtpTimerBlock::MODEL_NAME, &PtpTimerBlock::Create);
    (void)registry.Register(MacTimestampBlock::MODEL_NAME, &MacTimestampBlock::Create);
    (void)registry.Register(TxRingReaderModel::MODEL_NAME, &TxRingReaderModel::Create);
    (void)registry.Register(FrameWriteEngineModel::MODEL_NAME, &FrameWriteEngineModel::Create);
    (void)registry.Register(RxRingWriterModel::MODEL_NAME, &RxRingWriterModel::Create);
    (void)registry.Register(MipiRxStatusModel::MODEL_NAME, &MipiRxStatusModel::Create);
    (void)registry.Register(AudioPcmModel::MODEL_NAME, &AudioPcmModel::Create);
    (void)registry.Register(AudioRingModel::MODEL_NAME, &AudioRingModel::Create);
    return registry;
}

bool ModelRegistry::Register(const std::string& name, Factory factory)
{
    if (name.empty() || !factory) {
        return false;
    }
    // emplace keeps an existing entry, so a duplicate name returns false and the first factory
    // stays.
    return m_Factories.emplace(name, std::move(factory)).second;
}

std::unique_ptr<ILogicModel> ModelRegistry::Create(const std::string& name, const nlohmann::json& options,
                                                   std::string& error) const
{
    const auto it = m_Factories.find(name);
    if (it == m_Factories.end()) {
        error = "unknown logic model \"" + name + "\"";
        return nullptr;
    }
    if (!options.is_object()) {
        error = "options of logic model \"" + name + "\" are not an object";
        return nullptr;
    }
    auto model = it->second(options, error);
    // A factory that refuses without a reason still leaves the caller one.
    if (!model && error.empty()) {
        error = "logic model \"" + name + "\" refused its options";
    }
    return model;
}

std::vector<std::string> ModelRegistry::Names() const
{
    std::vector<std::string> names;
    // The map keeps names sorted, so the list comes out in order.
    for (const auto& [name, factory] : m_Factories) {
        names.push_back(name);
    }
    return names;
}

bool ModelRegistry::ReadU32(const nlohmann::json& options, const char* key, uint32_t& value, std::string& error)
{
    const auto it = options.find(key);
    if (it == options.end()) {
        return true;
    }
    // A JSON number counts only when it is a non-negative integer that fits: 4294967296, -1 and
    // 1.5 all fall through to the error.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
        value = static_cast<uint32_t>(it->get<uint64_t>());
        return true;
    }
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 reads "0x1f" as hex, "31" as decimal and a leading 0 as octal.
        const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the value, so text starting with '-' is refused.
        // errno catches values past 64 bits, and end catches trailing text such as "12kB".
        if (!text.empty() && text.front() != '-' && errno == 0 && end && *end == '\0' &&
            parsed <= std::numeric_limits<uint32_t>::max()) {
            value = static_cast<uint32_t>(parsed);
            return true;
        }
    }
    error = std::string("option \"") + key + "\" is not an unsigned 32-bit number: " + it->dump();
    return false;
}

} // namespace SimLogic
