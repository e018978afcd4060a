/*
 * The front-key handlers, run from the shared schedule and the GPIO key callback. CheckResetKey
 * counts consecutive pressed samples in m_ResetKeyCount and, at the threshold, runs the reset
 * through the same operations a client would send. CheckKeyProcess only arms a one-shot
 * confirmation. CheckOsdKey rereads the pin, flips m_OsdOn atomically and reschedules TurnOffOsd,
 * which clears the flag and the LED. Each reschedule cancels the pending event before adding the
 * new one.
 */
#include "core/SollwindServer.h"

#include "csf/COp.h"
#include "csf/COpS.h"
#include "csf/CTxnS.h"
#include "xp/Log.h"

namespace {

// Both keys are active low: a released key, or one that cannot be read, reads true.
bool KeyPressed(GpioController& gpio, uint32_t pin)
{
    bool level = true;
    (void)gpio.GetValue(pin, GpioController::GPIO_PIN_TYPE_MIO, level);
    return !level;
}

// One operation, as a client would send it, on its own transaction.
void RunOp(CSF::ICsfHandler& handler, CSF::CServerDataEngine& engine, const char* label)
{
    // Instance "0", value "1"; the result is discarded.
    CSF::COpS op(CSF::CParam(CSF::COp(label, CSF::COid("0"), "1")));
    CSF::CTxnS txn;
    (void)handler.ExecuteOp(op, txn, engine);
}

} // namespace

void SollwindServer::CheckResetKey()
{
    if (!KeyPressed(m_GpioController, RESET_KEY_PIN_NUM)) {
        m_ResetKeyCount = 0;
        return;
    }
    // Example: three pressed samples give counts 1 and 2, which return, then 3, which proceeds.
    // One released sample between them sets the count back to 0.
    if (++m_ResetKeyCount < RESET_KEY_SAMPLES) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "%s", "The reset key button is pressed, factory reset and restart unit.");
    (void)BootconfSignature("boot_caused_by_reset", "1");
    CSF::CServerDataEngine& engine = m_CsfServer.GetDataEngine();
    RunOp(m_Utility, engine, "utilityResetSettings");
    ProcessFactoryReset();
    RunOp(m_SollwindUpdate, engine, "updateRebootUnit");
    // Cleared so that, if the reboot does not take effect, the key must be held for three more
    // samples.
    m_ResetKeyCount = 0;
}

void SollwindServer::CheckKeyProcess(uint32_t key, int32_t value)
{
    SW_LOG_DEBUG(m_Log, "KEY %u val %d", static_cast<unsigned>(key), static_cast<int>(value));
    // Only the OSD pin going to 0 counts; every other key event is only logged.
    if (key != OSD_KEY_PIN_NUM || value != 0) {
        return;
    }
    // A repeated press within 50 ms restarts the confirmation delay.
    m_OsdKeyEvent.Cancel();
    m_OsdKeyEvent =
        m_Schedule.AddEvent(XP::CFunctor<void()>(this, &SollwindServer::CheckOsdKey), OSD_KEY_CONFIRM_MS, false);
}

void SollwindServer::CheckOsdKey()
{
    if (!KeyPressed(m_GpioController, OSD_KEY_PIN_NUM)) {
        return;
    }
    uint32_t delayMs = 0;
    // When the OSD was off, this turns it on and schedules the switch-off for 15000 ms. When it
    // was already on, delayMs stays 0 and TurnOffOsd is scheduled at once, replacing the pending
    // 15 s event.
    if (!m_OsdOn.exchange(true)) {
        SW_LOG_DEBUG(m_Log, "%s", "Turn On OSD");
        if (m_LedController) {
            m_LedController->SetIdLedStatus(true);
        }
        delayMs = OSD_ON_MS;
    }
    m_OsdOffEvent.Cancel();
    m_OsdOffEvent = m_Schedule.AddEvent(XP::CFunctor<void()>(this, &SollwindServer::TurnOffOsd), delayMs, false);
}

void SollwindServer::TurnOffOsd()
{
    SW_LOG_DEBUG(m_Log, "%s", "Turn Off OSD");
    m_OsdOn = false;
    if (m_LedController) {
        m_LedController->SetIdLedStatus(false);
    }
}
