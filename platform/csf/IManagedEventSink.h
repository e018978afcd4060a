#pragma once
// A watcher of variables. After RegisterVarSink the data engine calls HandleEvent whenever a
// matching variable's text changes, on the thread that changed it and with no engine lock
// held, so the sink may read and write parameters.
#include "csf/COid.h"
#include "csf/CParam.h"

#include <string>

namespace CSF {

class CServerDataEngine;

class IManagedEventSink {
public:
    IManagedEventSink() = default;
    explicit IManagedEventSink(const std::string& sinkName) : m_SinkName(sinkName) {}
    IManagedEventSink(const IManagedEventSink&) = delete;
    IManagedEventSink& operator=(const IManagedEventSink&) = delete;
    // Removes every registration the sink still has, so an engine never calls a dead sink.
    virtual ~IManagedEventSink();

    // name, instance, old text, new text, new value.
    virtual void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal,
                             const std::string& newVal, const CParam& value) = 0;

    const std::string& GetSinkName() const { return m_SinkName; }

private:
    friend class CServerDataEngine;
    std::string m_SinkName = "<CNotSet>";
    // Engines holding registrations of this sink (set by the engine under its own lock).
    CServerDataEngine* m_Engine = nullptr;
};

} // namespace CSF
