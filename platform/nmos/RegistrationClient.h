#pragma once
// Registers the node's resources with an IS-04 v1.3 registry and keeps them there: a thread
// "NMOS-REGISTER" finds a registry (the configured address in manual mode; otherwise
// "_nmos-register._tcp" browsed through the DNS-SD seams given, keeping api_proto "http",
// api_ver with "v1.3" and api_auth "false", ordered by "pri", where 100 and up count only when
// nothing else is found), POSTs the node, devices, sources, flows, senders and receivers in
// that order, re-POSTs a resource when its document changes, DELETEs removed ones children
// first, and sends a heartbeat every interval. A heartbeat answered 404 registers everything
// again. A 200 to the node's first POST means the registry still holds it from before: the node
// is DELETEd and registered again with everything under it. A failed request (time-out,
// refused, 5xx) moves on to the next registry, where a node registered before starts with a
// heartbeat (only its 404 registers everything there); when none is left it browses again after
// 1, 2, 4 ... 30 s. A registry's 400 for one resource is logged with its text (cut short, one
// line) and that document is not sent again until it changes. Requests without a body name no
// Content-Type. While no registry takes the node it announces "_nmos-node._tcp" with its TXT
// records.
//
// Start and Stop come from one owner thread. The resource documents come from the snapshot
// functions, called on the client's thread with no lock of the client held. Stop aborts a
// request in flight, DELETEs what is registered within its budget and joins the thread.
#include "nmos/GeneralConfig.h"
#include "nmos/IDnsSd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

namespace internal {
class RegistrationRun;
} // namespace internal

class RegistrationClient {
public:
    // Intervals and time-outs; tests shorten them to milliseconds.
    struct Options_t {
        std::chrono::milliseconds heartbeat{5000};
        std::chrono::milliseconds requestTimeout{2000};
        std::chrono::milliseconds firstBackoff{1000};
        std::chrono::milliseconds maxBackoff{30000};
        std::chrono::milliseconds browseTime{1000};
        // How often the record change count is looked at.
        std::chrono::milliseconds poll{100};
        // Stop's time for the final DELETEs.
        std::chrono::milliseconds stopBudget{2000};
        // Answers are cut off past this many bytes.
        size_t maxAnswer = 65536;
    };

    // One resource as the registration API takes it: its type ("node", "device", "source",
    // "flow", "sender", "receiver"), its id and its document.
    struct Resource_t {
        std::string type;
        std::string id;
        std::string document;
    };
    struct Source_t {
        // Grows with every change of any document; cheap, asked every poll.
        std::function<uint64_t()> changes;
        // Every resource, the node first.
        std::function<std::vector<Resource_t>()> snapshot;
        // The port the Node API answers on, for the node's announcement.
        std::function<uint16_t()> servedPort;
    };
    // A DNS-SD seam with the domain to browse in it.
    struct Browser_t {
        IDnsSd* dnsSd = nullptr;
        std::string domain;
    };

    // browsers are asked in order; publisher (may be null) announces the node. Both must outlive
    // the client.
    RegistrationClient(const GeneralConfig_t& config, std::vector<Browser_t> browsers, IDnsSd* publisher,
                       Source_t source, const Options_t& options);
    RegistrationClient(const GeneralConfig_t& config, std::vector<Browser_t> browsers, IDnsSd* publisher,
                       Source_t source);
    ~RegistrationClient();
    RegistrationClient(const RegistrationClient&) = delete;
    RegistrationClient& operator=(const RegistrationClient&) = delete;

    // False when the thread cannot start (logged).
    bool Start();
    void Stop();
    // "address:port" of the registry that holds the node; empty while none does.
    std::string CurrentRegistry() const;

private:
    friend class internal::RegistrationRun;

    void Run();
    // Waits up to timeout or until Stop; true when stopping.
    bool WaitStop(std::chrono::milliseconds timeout);
    void SetCurrent(const std::string& registry);

    log4cpp::Category& m_Log;
    GeneralConfig_t m_Config;
    std::vector<Browser_t> m_Browsers;
    IDnsSd* m_Publisher;
    Source_t m_Source;
    Options_t m_Options;

    mutable std::mutex m_Lock; // m_Stopping's wait, m_Current
    std::condition_variable m_Wake;
    std::atomic<bool> m_Stopping{false};
    std::string m_Current;
    std::thread m_Thread;
};

} // namespace Nmos
