#pragma once
// The rig for tests of the baseband video and audio components: a parameter server with the
// product's definitions on its own device root, virtual time with one shared schedule that the
// test moves forward, the logic's register window (a FakeMemAdapter behind FpgaMemAdapter), the
// fake I2C buses with the input bridge LT8668SX (bus 1), the output bridge LT9611UXC and the
// audio bridge LT86121EX (bus 0), GPIO lines under the root, and the real drivers over them.
//
//   TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
//   HdmiInputSource source(bench.Server(), CSF::COid(".1"), bench.Schedule(), bench.Lt8668sx(),
//                          bench.Mipi(), bench.DigitalAudio());
//   bench.Publish("inputselectionActiveSrc", ".0", "1");
//   bench.Advance(500);
//
// Everything runs on the test's thread: sinks run inside Set and Publish, schedule events
// inside Advance (a driver's sleep inside an event moves virtual time on).
#include "common/UnitTypes.h"
#include "gpio/GpioController.h"
#include "hal/DigitalAudioHal.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt8668sxControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "hal/MipiControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "simchips/FakeI2c.h"
#include "simchips/FakeLt86121ex.h"
#include "simchips/FakeLt8668sx.h"
#include "simchips/FakeLt9611uxc.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeMulticastMembership.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <memory>
#include <string>

namespace TestSupport {

// Features 1 (JPEG XS), 2 (H.264/H.265), 3 (Dante) and 4 (compressed-audio services).
struct BasebandFeatures_t {
    bool jpegXs = true;
    bool avcHevc = false;
    bool dante = false;
    bool compressedAudio = false;
};

class BasebandBench {
public:
    // Links the logic image of the unit mode (1 receiver, 2 transmitter) and publishes it as
    // unitMode, writes the feature table and loads it, then starts the drivers.
    explicit BasebandBench(UnitMode_e unitMode, const BasebandFeatures_t& features = BasebandFeatures_t());
    ~BasebandBench();
    BasebandBench(const BasebandBench&) = delete;
    BasebandBench& operator=(const BasebandBench&) = delete;

    CSF::CCsfServer& Server() { return m_Csf.Server(); }
    CSF::CServerDataEngine& Engine() { return m_Csf.Engine(); }
    CsfFixture& Csf() { return m_Csf; }
    // What the IPMX receivers built on the bench ask of the multicast membership: the kernel is
    // never reached unless a test in a namespace of its own restores it (UseKernelMembership).
    FakeMulticastMembership& Membership() { return m_Membership; }
    void UseKernelMembership() { m_MembershipScope.reset(); }
    const TempRoot& Root() const { return m_Csf.Root(); }
    XP::CSchedule& Schedule() { return m_Schedule; }
    FakeMemAdapter& Window() { return m_Window; }
    SimChips::FakeI2c& Bus() { return m_Bus; }
    SimChips::FakeLt8668sx& InputChip() { return m_InputChip; }
    SimChips::FakeLt9611uxc& OutputChip() { return *m_OutputChip; }
    SimChips::FakeLt86121ex& AudioChip() { return *m_AudioChip; }

    GpioController& Gpio() { return m_Gpio; }
    Lt8668sxControlHal& Lt8668sx() { return *m_Lt8668sx; }
    Lt9611uxcControlHal& Lt9611uxc() { return *m_Lt9611uxc; }
    Lt86121exControlHal& Lt86121ex() { return *m_Lt86121ex; }
    MipiControlHal& Mipi() { return *m_Mipi; }
    DigitalAudioHal& DigitalAudio() { return *m_DigitalAudio; }

    // Moves virtual time on in small steps and runs what falls due at each.
    void Advance(uint64_t ms);
    // A client write, as its own transaction; the refusal's message when refused.
    CSF::CRet Set(const std::string& name, const std::string& inst, const std::string& value);
    // A status write, as components make it (sinks run when the text changes).
    void Publish(const std::string& name, const std::string& inst, const std::string& value);
    // The value's text ("" when absent).
    std::string Get(const std::string& name, const std::string& inst);
    // The last value written to a GPIO line (bank-relative MIO pin): 0, 1, or -1 when none.
    int GpioValue(uint32_t mioPin) const;

    static constexpr uint64_t STEP_MS = 10;

private:
    void PrepareGpio(uint32_t mioPin) const;

    XP::CManualClockScope m_Clock;
    CsfFixture m_Csf;
    FakeMulticastMembership m_Membership;
    std::unique_ptr<ScopedMembership> m_MembershipScope = std::make_unique<ScopedMembership>(&m_Membership);
    XP::CSchedule m_Schedule{"baseband-bench"};
    FakeMemAdapter m_Window;
    ScopedFpgaWindow m_WindowScope{m_Window};
    SimChips::FakeI2c m_Bus;
    SimChips::FakeLt8668sx m_InputChip;
    std::unique_ptr<SimChips::FakeLt9611uxc> m_OutputChip;
    std::unique_ptr<SimChips::FakeLt86121ex> m_AudioChip;
    GpioController m_Gpio;
    std::unique_ptr<I2cCommunicator> m_I2c0;
    std::unique_ptr<I2cCommunicator> m_I2c1;
    std::unique_ptr<Lt8668sxControlHal> m_Lt8668sx;
    std::unique_ptr<Lt9611uxcControlHal> m_Lt9611uxc;
    std::unique_ptr<Lt86121exControlHal> m_Lt86121ex;
    std::unique_ptr<MipiControlHal> m_Mipi;
    std::unique_ptr<DigitalAudioHal> m_DigitalAudio;
};

} // namespace TestSupport
