#pragma once
// The audio controller on the baseband bench with its four drivers over the bench's register
// window, a recording Dante service script and a capability file under the root. The Dante
// supervision's schedule is run by the test (RunDante) instead of a thread of its own, so
// every pass happens at a known virtual time.
//
//   TestSupport::AudioControllerRig rig(UNIT_MODE_TRANSMITTER, /*dante=*/true);
//   rig.Start();
//   rig.m_Bench.Set("analogaudioOutputVolumeControl", ".1", "200");
//   rig.Settle();
#include "audio/AudioController.h"
#include "hal/AnalogAudioHal.h"
#include "hal/DanteAudioHal.h"
#include "hal/IpmxFpgaHal.h"
#include "support/BasebandBench.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

class AudioControllerRig {
public:
    static constexpr const char* SCRIPT = "/etc/init.d/dante";
    static constexpr const char* CALLS = "/tmp/dante.calls";

    static BasebandFeatures_t Features(bool dante)
    {
        BasebandFeatures_t features;
        features.dante = dante;
        return features;
    }

    AudioControllerRig(UnitMode_e unitMode, bool dante, int checkStatus = 0)
        : m_Bench(unitMode, Features(dante)),
          m_Ipmx(m_Bench.Window()),
          m_Analog(m_Bench.Window(), m_Bench.Gpio()),
          m_Dante(m_Bench.Window())
    {
        m_Bench.Root().MakeRecordingProgram(SCRIPT, checkStatus);
        m_Bench.Root().WriteFile(DanteDep::CAPABILITY_FILE,
                                 R"({"product":{"devicePrefix":"DEP"},"network":{"interfaces":["eth0"]}})");
    }
    ~AudioControllerRig() { m_Controller.reset(); }

    void Start()
    {
        m_Controller = std::make_unique<AudioController>(CSF::COid(".1"), m_Bench.Server(), m_Bench.Schedule(), m_Ipmx,
                                                         m_Bench.DigitalAudio(), m_Analog, m_Dante, false);
        Settle();
    }
    // Runs what the shared schedule and then the Dante schedule have due, twice over (a
    // commit posts the Dante pass, whose publications may post another commit).
    void Settle()
    {
        for (int i = 0; i < 2; ++i) {
            m_Bench.Advance(BasebandBench::STEP_MS);
            (void)m_Controller->DanteSchedule().RunDue();
        }
    }
    // Moves virtual time on by whole Dante periods, one pass at a time.
    void RunDante(uint32_t passes)
    {
        for (uint32_t i = 0; i < passes; ++i) {
            XP::CClock::Advance(AudioController::DANTE_PERIOD_MS);
            (void)m_Controller->DanteSchedule().RunDue();
        }
    }
    // The service script's arguments, one per call, in order.
    std::vector<std::string> ScriptCalls() const
    {
        std::vector<std::string> calls;
        if (!m_Bench.Root().Exists(CALLS)) {
            return calls;
        }
        const std::string text = m_Bench.Root().ReadFile(CALLS);
        std::string line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line != "--") {
                calls.push_back(line);
            }
            line.clear();
        }
        return calls;
    }
    void ClearScriptCalls() const { m_Bench.Root().WriteFile(CALLS, ""); }
    AudioController& Controller() { return *m_Controller; }

    BasebandBench m_Bench;
    IpmxFpgaHal m_Ipmx;
    AnalogAudioHal m_Analog;
    DanteAudioHal m_Dante;
    std::unique_ptr<AudioController> m_Controller;
};

} // namespace TestSupport
