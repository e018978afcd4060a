#pragma once
// The front-panel indicators: the two-colour status LED (green when unitStatus is 1, amber
// otherwise), the identify pattern a client switches on with unitUidLed (green, dark, amber,
// dark, 250 ms each), the four I2C port LEDs that dark and economy mode switch off, and the
// identification LED bit of register 0x90018. Parameter changes are applied together, 100 ms
// after the last of a burst.
//
// Threads: HandleEvent runs on the parameter server's threads; CommitConfig, ProcessUidLed and
// ProcessFlashingLed on the component's own schedule thread (a database thread), which alone
// touches the GPIO and I2C LEDs; SetIdLedStatus and SetLedStatus on the caller's thread, one
// read-modify-write of 0x90018 under the register window's lock. m_Lock guards the stored
// values, the change bits and the flashing list; no driver is called under it. Driver
// failures leave that LED as it was. The destructor stops and joins the schedule thread
// before anything it uses goes away.
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/GpioLedController.h"
#include "hal/I2cLedController.h"
#include "hal/IMemAdapter.h"
#include "xp/CSchedule.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace CSF {
class CCsfServer;
class CDbThread;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class GpioController;
class I2cCommunicator;

class LedController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    // The indicators of register 0x90018: bit 16 + n lights LED n green, bit 24 + n amber.
    enum LedName_e : uint32_t {
        LED_NAME_STATUS = 0,
        LED_NAME_STREAM = 1,
        LED_NAME_HDMI = 2,
        LED_NAME_USB = 3,
        LED_NAME_ID = 4,
    };
    enum LedStatus_e : uint32_t {
        LED_STATUS_NONE = 0,
        LED_STATUS_GREEN = 1,
        LED_STATUS_AMBER = 2,
        LED_STATUS_GREEN_FLASHING = 3,
        LED_STATUS_AMBER_FLASHING = 4,
        LED_STATUS_OFF = 5,
    };

    static constexpr uint32_t UID_LED_INTERVAL = 250;
    static constexpr uint32_t FLASHING_LED_INTERVAL = 500;
    static constexpr uint32_t COMMIT_DELAY_MS = 100;
    static constexpr uint32_t REG_LED = 0x90018;

    LedController(CSF::CCsfServer& server, IMemAdapter& memAdapter, I2cCommunicator& i2c,
                  GpioController& gpioController);
    ~LedController() override;
    LedController(const LedController&) = delete;
    LedController& operator=(const LedController&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    void CommitConfig();
    void ProcessUidLed();
    void SetLedDarkMode(Enable_e mode);
    void SetIdLedStatus(bool on);
    void SetStatusLed(bool green);
    // 1 when economy mode is 1, otherwise the dark mode.
    Enable_e GetEffectiveDarkMode() const;
    void SetLedStatus(LedName_e name, LedStatus_e status);
    void SetLedStatus(const std::vector<LedName_e>& names, LedStatus_e status);
    // Kind LED_STATUS_GREEN_FLASHING or LED_STATUS_AMBER_FLASHING; phase as the walk expects.
    void AddLedFlashingInfo(LedName_e name, uint32_t kind, uint32_t phase);
    void ProcessFlashingLed();
    void RemoveLedFlashingInfo(LedName_e name);
    void UpdateStatus();

private:
    enum Change_e : uint8_t { CHANGE_UID = 0x01, CHANGE_DARK = 0x02, CHANGE_STATUS = 0x04, CHANGE_ALL = 0x07 };
    struct Flashing_t {
        uint32_t name;
        uint32_t kind;
        uint32_t phase;
    };
    static constexpr const char* WATCHED[4] = {"unitUidLed", "unitDarkMode", "unitStatus", "unitEconomyMode"};

    void UpdateVars();
    void ScheduleCommit(uint32_t delayMs);
    void ApplyUid(bool on);
    // False when the status leaves both bits alone and nothing is to be written.
    static bool ApplyLedStatus(uint32_t& word, uint32_t name, uint32_t status);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule m_Schedule;
    std::unique_ptr<CSF::CDbThread> m_ScheduleThread;
    XP::CSchedule::CEvent m_CommitEvent;
    XP::CSchedule::CEvent m_UidEvent;
    IMemAdapter& m_MemAdapter;
    mutable std::mutex m_Lock;
    uint32_t m_UidPhase;
    uint32_t m_UnitStatus;
    bool m_UidOn;
    Enable_e m_DarkMode;
    Enable_e m_EconomyMode;
    uint8_t m_Changes;
    std::array<uint32_t, 5> m_LedStatus;
    std::vector<Flashing_t> m_Flashing;
    I2cLedController m_I2cLed;
    GpioLedController m_GpioLed;
};
