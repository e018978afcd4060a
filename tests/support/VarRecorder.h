#pragma once
// Records every value a variable takes, in order, as the engine's sinks hear it (changes
// only), so a test can check a sequence such as "" -> "none" or 20, 40, 80, 100.
//
//   TestSupport::VarRecorder progress(engine, "updateProgress", ".0");
#include "csf/IManagedEventSink.h"

#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CServerDataEngine;
}

namespace TestSupport {

class VarRecorder : public CSF::IManagedEventSink {
public:
    VarRecorder(CSF::CServerDataEngine& engine, std::string name, std::string instPattern);
    ~VarRecorder() override;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    std::vector<std::string> Values() const;

private:
    CSF::CServerDataEngine& m_Engine;
    std::string m_Name;
    std::string m_Pattern;
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Values;
};

} // namespace TestSupport
