#pragma once
// DNS-SD for tests without a network: instances added per service type and domain are what a
// browse finds, host names added are what Resolve finds, and what the node publishes and
// withdraws is kept for the test to read. Any thread may call it.
//
//   auto dnsSd = std::make_shared<TestSupport::FakeDnsSd>();
//   dnsSd->Add("_nmos-register._tcp", "local", TestSupport::FakeDnsSd::Registry("r1", "127.0.0.1", port, 20));
#include "nmos/IDnsSd.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class FakeDnsSd : public Nmos::IDnsSd {
public:
    // An IS-04 registry's instance with the TXT a v1.3 registry announces and priority pri.
    static Nmos::DnsSdInstance_t Registry(const std::string& name, const std::string& address, uint16_t port, int pri);

    void Add(const std::string& type, const std::string& domain, const Nmos::DnsSdInstance_t& instance);
    void Clear();
    void AddHost(const std::string& host, const std::string& address);

    // The service published now of that type, if any.
    std::optional<Nmos::DnsSdService_t> Published(const std::string& type) const;
    // Domains browsed so far, in order.
    std::vector<std::string> Browsed() const;

    std::vector<Nmos::DnsSdInstance_t> Browse(const std::string& type, const std::string& domain,
                                              std::chrono::milliseconds timeout) override;
    bool Publish(const Nmos::DnsSdService_t& service) override;
    void Withdraw(const std::string& type) override;
    std::string Resolve(const std::string& host, std::chrono::milliseconds timeout) override;

private:
    struct Entry_t {
        std::string type;
        std::string domain;
        Nmos::DnsSdInstance_t instance;
    };
    mutable std::mutex m_Lock;
    std::vector<Entry_t> m_Instances;
    std::vector<std::pair<std::string, std::string>> m_Hosts;
    std::vector<Nmos::DnsSdService_t> m_Published;
    std::vector<std::string> m_Browsed;
};

} // namespace TestSupport
