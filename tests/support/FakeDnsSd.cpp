/*
 * Keeps the fake DNS-SD's state in vectors under one lock. Browse filters the added instances by
 * exact type and domain and records each domain asked, Resolve returns the first address added for
 * a host, and Publish keeps at most one service per type by replacing an earlier one. Timeouts are
 * ignored and nothing blocks.
 */
#include "support/FakeDnsSd.h"

#include <algorithm>

namespace TestSupport {

// The priority is carried only as the "pri" TXT value, and the host is always the name plus
// ".local".
Nmos::DnsSdInstance_t FakeDnsSd::Registry(const std::string& name, const std::string& address, uint16_t port, int pri)
{
    Nmos::DnsSdInstance_t instance;
    instance.name = name;
    instance.host = name + ".local";
    instance.address = address;
    instance.port = port;
    instance.txt = {
        {"api_proto", "http"}, {"api_ver", "v1.2,v1.3"}, {"api_auth", "false"}, {"pri", std::to_string(pri)}};
    return instance;
}

void FakeDnsSd::Add(const std::string& type, const std::string& domain, const Nmos::DnsSdInstance_t& instance)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Duplicates are kept, so an instance added twice is found twice by a browse.
    m_Instances.push_back({type, domain, instance});
}

void FakeDnsSd::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Instances.clear();
}

void FakeDnsSd::AddHost(const std::string& host, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Hosts.emplace_back(host, address);
}

std::optional<Nmos::DnsSdService_t> FakeDnsSd::Published(const std::string& type) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& service : m_Published) {
        if (service.type == type) {
            return service;
        }
    }
    return std::nullopt;
}

std::vector<std::string> FakeDnsSd::Browsed() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Browsed;
}

std::vector<Nmos::DnsSdInstance_t> FakeDnsSd::Browse(const std::string& type, const std::string& domain,
                                                     std::chrono::milliseconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Recorded before filtering, so a browse that finds nothing still shows in Browsed.
    m_Browsed.push_back(domain);
    std::vector<Nmos::DnsSdInstance_t> found;
    for (const auto& entry : m_Instances) {
        if (entry.type == type && entry.domain == domain) {
            found.push_back(entry.instance);
        }
    }
    return found;
}

bool FakeDnsSd::Publish(const Nmos::DnsSdService_t& service)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Removing first keeps one entry per type, so Published returns the latest service of that
    // type.
    std::erase_if(m_Published, [&](const auto& s) { return s.type == service.type; });
    m_Published.push_back(service);
    return true;
}

void FakeDnsSd::Withdraw(const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::erase_if(m_Published, [&](const auto& s) { return s.type == type; });
}

std::string FakeDnsSd::Resolve(const std::string& host, std::chrono::milliseconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The first pair added for a host wins; an unknown host gives an empty address.
    for (const auto& [name, address] : m_Hosts) {
        if (name == host) {
            return address;
        }
    }
    return "";
}

} // namespace TestSupport
