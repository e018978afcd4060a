#pragma once
// Stands in for the pulse generator behind ptp_dev_set_pulse_gen while the object lives: every
// call is recorded and answered with the next scripted result (0 once the script is used up),
// so a test can make the hardware refuse a start time (-13). The device port's own stub comes
// back afterwards. One at a time; calls may come from any thread.
//
//   TestSupport::PtpPulseGenScript pulses({-13, 0});
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace TestSupport {

class PtpPulseGenScript {
public:
    struct Call_t {
        uint32_t channel;
        ptp_calc_t startTime;
        uint32_t m;
        uint32_t n;
    };

    explicit PtpPulseGenScript(std::vector<int> results = {});
    ~PtpPulseGenScript();
    PtpPulseGenScript(const PtpPulseGenScript&) = delete;
    PtpPulseGenScript& operator=(const PtpPulseGenScript&) = delete;

    std::vector<Call_t> Calls() const;

private:
    static int PulseGen(uint32_t channel, const ptp_calc_t* startTime, uint32_t m, uint32_t n);

    mutable std::mutex m_Lock;
    std::deque<int> m_Results;
    std::vector<Call_t> m_Calls;
};

} // namespace TestSupport
