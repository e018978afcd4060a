/*
 * Gathers the stack's status events into one file-wide list through a plain handler; Take hands
 * the list over and empties it, while Of filters it without removing anything.
 */
#include "support/PtpEventLog.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"

namespace TestSupport {

namespace {

std::vector<PtpEventLog::Event_t> g_Events;

void Record(uint32_t code, uint32_t a, uint32_t b)
{
    g_Events.push_back({code, a, b});
}

} // namespace

PtpEventLog::PtpEventLog()
{
    g_Events.clear();
    ptp_callback_set_fnc(Record);
    // Events queued before the log existed are flushed into the list here and then dropped by the
    // second clear, so a test sees only its own.
    ptp_callback_execute_queue();
    g_Events.clear();
}

PtpEventLog::~PtpEventLog()
{
    ptp_callback_set_fnc(nullptr);
    g_Events.clear();
}

std::vector<PtpEventLog::Event_t> PtpEventLog::Take()
{
    ptp_callback_execute_queue();
    std::vector<Event_t> taken;
    taken.swap(g_Events);
    return taken;
}

std::vector<PtpEventLog::Event_t> PtpEventLog::Of(uint32_t code)
{
    ptp_callback_execute_queue();
    std::vector<Event_t> found;
    for (const Event_t& e : g_Events) {
        if (e.code == code) {
            found.push_back(e);
        }
    }
    return found;
}

std::string PtpEventLog::Text(const std::vector<Event_t>& events)
{
    std::string text;
    for (const Event_t& e : events) {
        // Values print as signed, so a stored 0xFFFFFFFF shows as -1.
        text += std::to_string(e.code) + "(" + std::to_string(static_cast<int32_t>(e.a)) + "," +
                std::to_string(static_cast<int32_t>(e.b)) + ") ";
    }
    return text;
}

} // namespace TestSupport
