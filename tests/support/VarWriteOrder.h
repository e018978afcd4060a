#pragma once
// Hears, in the order the engine publishes them, the writes to a set of variables at one
// instance pattern, so a test can check which were written and in what order (a status pass
// publishing its fields, a fall-back written once). Sinks may be called from the engine's
// threads; the record is guarded by its own lock.
//
//   TestSupport::VarWriteOrder order(engine, {"videodecodeWidth", "videodecodeHeight"});
//   ... EXPECT_EQ(order.Names(), ...); EXPECT_EQ(order.Writes()[0], "videodecodeWidth=1920");
#include "csf/IManagedEventSink.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CSF {
class CServerDataEngine;
}

namespace TestSupport {

class VarWriteOrder : public CSF::IManagedEventSink {
public:
    VarWriteOrder(CSF::CServerDataEngine& engine, std::vector<std::string> names, std::string instPattern = ".1");
    ~VarWriteOrder() override;
    VarWriteOrder(const VarWriteOrder&) = delete;
    VarWriteOrder& operator=(const VarWriteOrder&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Every write heard so far as "name=value", oldest first.
    std::vector<std::string> Writes() const;
    // The names of the writes heard so far, oldest first.
    std::vector<std::string> Names() const;

private:
    CSF::CServerDataEngine& m_Engine;
    const std::vector<std::string> m_Names;
    const std::string m_Pattern;
    mutable std::mutex m_Lock;
    std::vector<std::pair<std::string, std::string>> m_Heard;
};

} // namespace TestSupport
