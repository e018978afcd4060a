#pragma once
// The receiver's input source for tests against the kernel and tshark, in a namespace pair
// made for the test: the unit's side "v0" at <subnet>.1/24 with a fixed MAC (the thread running
// the test moves into it, so the input source's memberships land in its /proc/net files), the
// peer's "v1" at <subnet>.2/24 where tshark captures. SetUp makes the parameter server of a
// receiver whose path-1 video channel is enabled on group 1 and audio on none, with the
// namespace's forced IGMP version file behind the device root's, on a manual clock and a schedule
// the test runs; the input source itself starts in the test. Needs root (the namespaces, the
// captures): without it SetUp skips the test, and a derived SetUp returns when IsSkipped().
// Everything runs on the test's thread.
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "ipmx/IpmxInputSource.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/NetnsPair.h"
#include "support/SplitText.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

class IpmxInputNetnsFixture : public ::testing::Test {
protected:
    struct Unit_t {
        const char* tag;    // the namespaces' tag
        const char* subnet; // the first three parts of the pair's /24, "10.9.1"
        const char* mac;    // the unit's MAC
    };

    explicit IpmxInputNetnsFixture(const Unit_t& unit);

    void SetUp() override;
    void TearDown() override;

    // A value straight into the engine, as the unit's own settings are.
    void Set(const std::string& name, const std::string& inst, const std::string& value);
    // tshark on the peer's side with this capture filter, printing the fields tab-separated, a
    // line a packet; true once it captures. The peer's echo requests are captured too, with
    // icmp.type as an extra last field.
    bool StartCapture(const std::string& filter, const std::vector<std::string>& fields);
    // What tshark has printed so far.
    std::string Captured() const;
    void StartInput();

    const Unit_t m_Unit;
    std::unique_ptr<NetnsPair> m_Net;
    std::unique_ptr<CsfFixture> m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    FakeMemAdapter m_Mem;
    ScopedFpgaWindow m_Window{m_Mem};
    IpFpgaHal m_Hal{m_Mem};
    St20227FpgaHal m_St{m_Mem};
    std::unique_ptr<IpmxInputSource> m_Input;
    std::string m_Capture;
};

} // namespace TestSupport
