#pragma once
// Collects the PTP stack's status events while the object lives, as the host's event handler
// does (ptp_callback_set_fnc); afterwards no handler is set again. Events reach it when the
// queue is delivered, which Deliver does on the calling thread. One at a time, on the thread
// that drives the stack.
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class PtpEventLog {
public:
    struct Event_t {
        uint32_t code;
        uint32_t a;
        uint32_t b;
        bool operator==(const Event_t& other) const = default;
    };

    PtpEventLog();
    ~PtpEventLog();
    PtpEventLog(const PtpEventLog&) = delete;
    PtpEventLog& operator=(const PtpEventLog&) = delete;

    // Delivers the queue, then returns what was collected since the last Take and forgets it.
    std::vector<Event_t> Take();
    // Delivers the queue; every event of the code collected and not yet taken.
    std::vector<Event_t> Of(uint32_t code);
    // Events as "code(a,b) ...", for failure messages.
    static std::string Text(const std::vector<Event_t>& events);
};

} // namespace TestSupport
