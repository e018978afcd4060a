/*
 * Listens to several variables through one sink and keeps each write as a name and value pair, in
 * the order the engine delivered them. Writes and Names return copies of that record in two
 * shapes.
 */
#include "support/VarWriteOrder.h"

#include "csf/CServerDataEngine.h"

#include <utility>

namespace TestSupport {

VarWriteOrder::VarWriteOrder(CSF::CServerDataEngine& engine, std::vector<std::string> names, std::string instPattern)
    : CSF::IManagedEventSink("VarWriteOrder"),
      m_Engine(engine),
      m_Names(std::move(names)),
      m_Pattern(std::move(instPattern))
{
    // Registers once for each listed name, all with the same instance pattern.
    for (const auto& name : m_Names) {
        (void)m_Engine.RegisterVarSink(name, this, m_Pattern);
    }
}

VarWriteOrder::~VarWriteOrder()
{
    for (const auto& name : m_Names) {
        (void)m_Engine.UnregisterVarSink(name, this, m_Pattern);
    }
    // After every name is unregistered, the engine is also told to forget this sink before the
    // object goes away.
    m_Engine.ForgetSink(this);
}

void VarWriteOrder::HandleEvent(const std::string& name, const CSF::COid&, const std::string&,
                                const std::string& newVal, const CSF::CParam&)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Instance, old value and parameter are ignored; only the name and the new value are kept.
    m_Heard.emplace_back(name, newVal);
}

std::vector<std::string> VarWriteOrder::Writes() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::string> writes;
    // Each pair becomes one string, e.g. ("videodecodeWidth", "1920") gives
    // "videodecodeWidth=1920".
    for (const auto& [name, value] : m_Heard) {
        writes.push_back(name + "=" + value);
    }
    return writes;
}

std::vector<std::string> VarWriteOrder::Names() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::string> names;
    for (const auto& [name, value] : m_Heard) {
        names.push_back(name);
    }
    return names;
}

} // namespace TestSupport
