/*
 * Answers the device port's pulse-generator hook from a queue of scripted results; the active
 * object sits in an atomic pointer, and its calls and queue are guarded by its mutex.
 */
#include "support/PtpPulseGenScript.h"

#include "ptp_stack/src/arch/ptp_dev_novu.h"

#include <atomic>

namespace TestSupport {

namespace {
std::atomic<PtpPulseGenScript*> g_Current{nullptr};
} // namespace

PtpPulseGenScript::PtpPulseGenScript(std::vector<int> results) : m_Results(results.begin(), results.end())
{
    // The pointer is set before the hook, so a hooked call finds this object.
    g_Current.store(this);
    ptp_dev_set_pulse_gen_hook(PulseGen);
}

PtpPulseGenScript::~PtpPulseGenScript()
{
    ptp_dev_set_pulse_gen_hook(nullptr);
    g_Current.store(nullptr);
}

std::vector<PtpPulseGenScript::Call_t> PtpPulseGenScript::Calls() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Calls;
}

int PtpPulseGenScript::PulseGen(uint32_t channel, const ptp_calc_t* startTime, uint32_t m, uint32_t n)
{
    PtpPulseGenScript* self = g_Current.load();
    if (!self) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(self->m_Lock);
    self->m_Calls.push_back({channel, *startTime, m, n});
    // With the script {-13, 0}, calls answer -13, then 0, then 0 for every further call.
    if (self->m_Results.empty()) {
        return 0;
    }
    const int result = self->m_Results.front();
    self->m_Results.pop_front();
    return result;
}

} // namespace TestSupport
