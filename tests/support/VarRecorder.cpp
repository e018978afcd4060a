/*
 * Registers itself as the sink for one variable and instance pattern for its whole lifetime. It
 * keeps each new value it is handed, under a lock, for a test to read later.
 */
#include "support/VarRecorder.h"

#include "csf/CServerDataEngine.h"

namespace TestSupport {

VarRecorder::VarRecorder(CSF::CServerDataEngine& engine, std::string name, std::string instPattern)
    : m_Engine(engine), m_Name(std::move(name)), m_Pattern(std::move(instPattern))
{
    (void)m_Engine.RegisterVarSink(m_Name, this, m_Pattern);
}

VarRecorder::~VarRecorder()
{
    (void)m_Engine.UnregisterVarSink(m_Name, this, m_Pattern);
}

void VarRecorder::HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string& newVal,
                              const CSF::CParam&)
{
    // The lock lets the engine deliver from its own threads while a test reads Values(), which
    // returns a copy taken under the same lock.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Values.push_back(newVal);
}

std::vector<std::string> VarRecorder::Values() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Values;
}

} // namespace TestSupport
