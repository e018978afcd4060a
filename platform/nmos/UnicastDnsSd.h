#pragma once
// DNS-SD over unicast DNS: PTR, SRV, TXT and A queries through libresolv, sent only to the
// name servers of the resolver configuration ("/etc/resolv.conf" under the device root; IPv4
// ones, as libresolv's list takes them; 127.0.0.1 when the file names none). Publishing would
// need dynamic DNS updates, which a unit's DNS does not take: Publish refuses, logged once.
//
// One thread at a time (the registration client's); each query blocks up to its time-out.
#include "nmos/IDnsSd.h"

#include <atomic>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class UnicastDnsSd : public IDnsSd {
public:
    // Reads the resolver configuration now.
    UnicastDnsSd();
    // The name servers given (addresses as text), for tests and for callers that read them.
    explicit UnicastDnsSd(std::vector<std::string> nameServers);

    std::vector<DnsSdInstance_t> Browse(const std::string& type, const std::string& domain,
                                        std::chrono::milliseconds timeout) override;
    bool Publish(const DnsSdService_t& service) override;
    void Withdraw(const std::string& type) override;
    std::string Resolve(const std::string& host, std::chrono::milliseconds timeout) override;

private:
    struct Record_t {
        int type = 0;
        std::string name;               // PTR target, SRV target
        uint16_t port = 0;              // SRV
        std::vector<std::string> texts; // TXT strings
        std::string address;            // A
    };
    std::vector<Record_t> Query(const std::string& name, int type, std::chrono::milliseconds timeout);

    log4cpp::Category& m_Log;
    std::vector<std::string> m_NameServers;
    std::atomic<bool> m_PublishLogged{false};
};

} // namespace Nmos
