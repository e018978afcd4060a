#pragma once
// Multicast DNS-SD (domain "local") through the system's avahi-daemon over D-Bus, with
// libavahi-client on a threaded poll of its own: browsing resolves each instance to its IPv4
// address, port and TXT; publishing keeps one entry group of our services.
//
// Any thread may call it; each call takes the poll's lock only to hand work to the avahi
// thread and waits for the answers with no lock held. Without a daemon (no bus, daemon not
// running) the constructor logs it once and every call finds nothing and publishes nothing.
// The destructor stops the avahi thread before freeing what it uses.
#include "nmos/IDnsSd.h"

#include <string>
#include <vector>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class AvahiDnsSd : public IDnsSd {
public:
    AvahiDnsSd();
    ~AvahiDnsSd() override;
    AvahiDnsSd(const AvahiDnsSd&) = delete;
    AvahiDnsSd& operator=(const AvahiDnsSd&) = delete;

    bool IsConnected() const { return m_Client != nullptr; }

    std::vector<DnsSdInstance_t> Browse(const std::string& type, const std::string& domain,
                                        std::chrono::milliseconds timeout) override;
    bool Publish(const DnsSdService_t& service) override;
    void Withdraw(const std::string& type) override;
    std::string Resolve(const std::string& host, std::chrono::milliseconds timeout) override;

private:
    log4cpp::Category& m_Log;
    AvahiThreadedPoll* m_Poll = nullptr;
    AvahiClient* m_Client = nullptr;
    AvahiEntryGroup* m_Group = nullptr;     // under the poll's lock
    std::vector<DnsSdService_t> m_Services; // under the poll's lock: what the group holds
};

} // namespace Nmos
