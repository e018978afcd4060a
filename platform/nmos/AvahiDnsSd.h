#pragma once
// Multicast DNS-SD (domain "local") through the system's avahi-daemon over D-Bus, with
// libavahi-client on a threaded poll of its own: browsing resolves each instance to its IPv4
// address, port and TXT; publishing keeps one entry group for each type of service. A name
// another host (or another program here) already announces is given up for avahi's alternative
// ("unit-1 #2", then "#3" ...), announced again and logged once; the alternative is kept while the
// same name is published again.
//
// Any thread may call it; each call takes the poll's lock only to hand work to the avahi
// thread and waits for the answers with no lock held. Without a daemon (no bus, daemon not
// running) the constructor logs it once and every call finds nothing and publishes nothing.
// The destructor stops the avahi thread before freeing what it uses.
#include "nmos/IDnsSd.h"

#include <memory>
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

    // One announced service and its entry group; internal to the avahi thread and the poll's lock.
    struct Entry_t {
        AvahiDnsSd* owner = nullptr;
        DnsSdService_t service; // as asked
        std::string name;       // as announced: the asked name or an alternative after a collision
        AvahiEntryGroup* group = nullptr;
    };
    // Under the poll's lock: (re)announces the entry, moving to alternative names while the name
    // collides. False when avahi refused it.
    bool Commit(Entry_t& entry);
    // Another announces the entry's name now: the next alternative is announced.
    void Collided(Entry_t& entry);

private:
    void Renamed(const Entry_t& entry, const std::string& from);

    log4cpp::Category& m_Log;
    AvahiThreadedPoll* m_Poll = nullptr;
    AvahiClient* m_Client = nullptr;
    std::vector<std::unique_ptr<Entry_t>> m_Entries; // under the poll's lock
};

} // namespace Nmos
