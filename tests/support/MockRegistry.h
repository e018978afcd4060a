#pragma once
// The mock IS-04 registry (tests/support/nmos/mock_registry.py) run by a test: started on a
// free port of 127.0.0.1 (or the address given), asked for the calls it answered, told to fail
// requests, and stopped by the destructor.
//
//   TestSupport::MockRegistry registry;
//   if (!registry.IsRunning()) GTEST_SKIP() << registry.Why();
//   registry.Fault(R"({"method": "POST", "status": 500, "count": -1})");
#include "support/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

class MockRegistry {
public:
    // fronts registries of one cluster: each on a port of its own, all holding the same resources.
    explicit MockRegistry(const std::string& address = "127.0.0.1", size_t fronts = 1);
    ~MockRegistry();

    bool IsRunning() const { return m_Port != 0; }
    // Why it is not running (python3 or jsonschema missing, no port printed).
    const std::string& Why() const { return m_Why; }
    // The port of the first registry, or of the one given.
    uint16_t Port(size_t front = 0) const { return front < m_Ports.size() ? m_Ports[front] : 0; }
    std::string Url(const std::string& path) const;

    // Every request answered so far: [{"method", "path", "status", "type", "id", "port", "headers"}].
    nlohmann::json Calls() const;
    // Only those one registry of the cluster took.
    nlohmann::json CallsAt(uint16_t port) const;
    // That registry stops listening: connections to it are refused from now on.
    void Close(uint16_t port) const;
    // The registry's list of one type ("nodes", "devices", ...) from its query API.
    nlohmann::json Query(const std::string& plural) const;
    // Sets the fault (see the script), or clears it with "{}".
    void Fault(const std::string& fault) const;
    // Calls of a method whose path begins with prefix and whose status is status (0: any).
    size_t Count(const std::string& method, const std::string& prefix, long status = 0) const;

private:
    std::string m_Address;
    std::string m_Why;
    std::string m_Dir;
    std::unique_ptr<ChildProcess> m_Process;
    uint16_t m_Port = 0;
    std::vector<uint16_t> m_Ports;
};

} // namespace TestSupport
