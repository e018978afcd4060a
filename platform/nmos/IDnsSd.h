#pragma once
// The node's seam to DNS service discovery: browse a service type in a domain for its
// instances (with address, port and TXT records), publish one instance of our own and withdraw
// it, and turn a host name into an address. Implementations: AvahiDnsSd (multicast, domain
// "local", through the system's avahi-daemon), UnicastDnsSd (PTR, SRV, TXT and A queries to
// the configured name servers) and the tests' FakeDnsSd.
//
// Every call may block up to its time-out. The system's seams are each asked from one thread at a
// time (the registration client's, or the peer discovery's, which has seams of its own); a seam
// set for tests is shared by both and must take calls from two threads. A failure is an empty
// result or false, logged by the implementation.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nmos {

struct DnsSdInstance_t {
    std::string name;    // the instance's own name ("registry-1")
    std::string host;    // the target host of its SRV record
    std::string address; // the host's address as text ("192.0.2.7", "2001:db8::7")
    uint16_t port = 0;
    std::map<std::string, std::string> txt;
};

struct DnsSdService_t {
    std::string name; // instance name
    std::string type; // "_nmos-node._tcp"
    uint16_t port = 0;
    std::map<std::string, std::string> txt;
};

class IDnsSd {
public:
    virtual ~IDnsSd() = default;
    // Instances of type ("_nmos-register._tcp") in domain, collected for at most timeout; only
    // those whose host resolved to an address. Empty when none answered or the lookup failed.
    virtual std::vector<DnsSdInstance_t> Browse(const std::string& type, const std::string& domain,
                                                std::chrono::milliseconds timeout) = 0;
    // Announces the service (replacing an earlier one of the same type). False when it cannot.
    virtual bool Publish(const DnsSdService_t& service) = 0;
    // Withdraws the announcement of that type; nothing when there is none.
    virtual void Withdraw(const std::string& type) = 0;
    // The address of a host name; empty when it resolves to nothing within timeout.
    virtual std::string Resolve(const std::string& host, std::chrono::milliseconds timeout) = 0;
};

} // namespace Nmos
