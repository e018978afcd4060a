/*
 * Drives the unit's LEDs from four watched engine variables: the identify LED, dark mode, economy
 * mode and unit status. Each variable change sets bits in m_Changes under m_Lock and restarts a
 * delayed one-shot CommitConfig on the component's own schedule thread, so bursts of changes
 * collapse into one apply. The identify pattern is a repeating schedule event that steps the green
 * and amber GPIO LEDs and holds back status-LED updates while it runs. Port LEDs go through I2C
 * for dark mode. LEDs in REG_LED are changed by read-modify-write under the memory adapter's lock,
 * and a flashing list is toggled by ProcessFlashingLed. UpdateStatus publishes the recorded LED
 * states.
 */
#include "services/LedController.h"

#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/CServerDataEngine.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Register 0x90018: bit 0 accompanies every write made here; the identification LED is bit 21
// with bit 29 cleared.
constexpr uint32_t LED_WRITE_BIT = 1u << 0;
// Example: turning the identify LED on takes a word of 0x20000000 to 0x00200001, and turning it
// off leaves 0x00000001.
constexpr uint32_t ID_LED_ON_BIT = 1u << 21;
constexpr uint32_t ID_LED_OFF_BIT = 1u << 29;
// An LED with name n uses green bit 16+n and amber bit 24+n, so names 0 to 7 cover bits 16 to 31.
constexpr uint32_t GREEN_BIT_BASE = 16;
constexpr uint32_t AMBER_BIT_BASE = 24;

// Port LED brightness in percent with dark mode off.
constexpr int IR_BRIGHTNESS = 12;
constexpr int USB_BRIGHTNESS = 25;

// The unitUidLed value that means off in HandleEvent; any other value turns the pattern on.
constexpr uint32_t UID_OFF = 2;
// The pattern starts at phase 3, whose step lights green.
constexpr uint32_t UID_PHASE_START = 3;

// One step of the identify pattern: the next phase and the two LEDs.
struct UidStep_t {
    uint32_t phase;
    uint32_t next;
    bool green;
    bool amber;
};
// Starting from phase 3, the steps give green, then dark, then amber, then dark, and repeat. An
// unknown phase produces no step: ProcessUidLed resets it to 0 and writes nothing on that tick.
constexpr UidStep_t UID_STEPS[] = {
    {3, 0, true, false},
    {0, 1, false, false},
    {1, 2, false, true},
    {2, 3, false, false},
};

// The string goes through CParam's integer conversion and is cast to Enable_e.
Enable_e ToEnable(const std::string& value)
{
    return static_cast<Enable_e>(CSF::CParam(value).ToInt32(0));
}

} // namespace

LedController::LedController(CSF::CCsfServer& server, IMemAdapter& memAdapter, I2cCommunicator& i2c,
                             GpioController& gpioController)
    : m_Log(log4cpp::Category::getInstance("sw.LedController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule("SW-LedSchedule"),
      m_ScheduleThread(std::make_unique<CSF::CDbThread>(
          m_Engine, [this] { return m_Schedule.ProcessSchedule(); }, XP::CThread::GetPriority(), "SW-LedSched")),
      m_CommitEvent(),
      m_UidEvent(),
      m_MemAdapter(memAdapter),
      m_UidPhase(UID_PHASE_START),
      m_UnitStatus(STATUS_NORMAL),
      m_UidOn(false),
      m_DarkMode(ENABLE_OFF),
      m_EconomyMode(ENABLE_OFF),
      m_Changes(CHANGE_ALL),
      m_LedStatus(),
      m_Flashing(),
      m_I2cLed(i2c),
      m_GpioLed(gpioController)
{
    (void)m_ScheduleThread->Run();
    // Every watched variable is sunk for all instances under ".%".
    for (const char* name : WATCHED) {
        (void)m_Engine.RegisterVarSink(name, this, ".%");
    }
    // Loads the current values before the first commit. m_Changes starts as CHANGE_ALL, so the
    // commit scheduled with no delay applies all of them.
    UpdateVars();
    ScheduleCommit(0);
}

LedController::~LedController()
{
    // The scheduled events call into this object, so the schedule, its thread and both events are
    // stopped before the sinks go and the members are destroyed.
    m_Schedule.Stop();
    m_ScheduleThread->Cancel();
    m_CommitEvent.Cancel();
    m_UidEvent.Cancel();
    for (const char* name : WATCHED) {
        (void)m_Engine.UnregisterVarSink(name, this, ".%");
    }
}

void LedController::UpdateVars()
{
    // The engine is read before taking m_Lock, so no engine call runs under it. Here only the
    // value 1 counts as the identify LED being on.
    const char* requester = CSF::CServerDataEngine::OWNER_REQUESTER;
    const int32_t uid = m_Engine.GetVar(requester, "unitUidLed", CSF::COid(".0")).Val().ToInt32(0);
    const int32_t dark = m_Engine.GetVar(requester, "unitDarkMode", CSF::COid(".0")).Val().ToInt32(0);
    const int32_t economy = m_Engine.GetVar(requester, "unitEconomyMode", CSF::COid(".0")).Val().ToInt32(0);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_UidOn = uid == 1;
    m_DarkMode = static_cast<Enable_e>(dark);
    m_EconomyMode = static_cast<Enable_e>(economy);
}

// Cancelling the pending commit and adding a new one restarts the delay. Several changes within
// COMMIT_DELAY_MS end in a single CommitConfig.
void LedController::ScheduleCommit(uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_CommitEvent.Cancel();
    m_CommitEvent = m_Schedule.AddEvent(XP::CFunctor<void()>(this, &LedController::CommitConfig), delayMs, false);
}

void LedController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (name == "unitUidLed") {
            // Turning the pattern off rewinds its phase, so the next time it is turned on it
            // starts again with green.
            m_UidOn = static_cast<uint32_t>(CSF::CParam(newVal).ToInt32(0)) != UID_OFF;
            if (!m_UidOn) {
                m_UidPhase = UID_PHASE_START;
            }
            // CHANGE_STATUS is set as well, so turning the pattern off restores the status LED it
            // had taken over.
            m_Changes |= CHANGE_UID | CHANGE_STATUS;
        } else if (name == "unitDarkMode") {
            m_DarkMode = ToEnable(newVal);
            m_Changes |= CHANGE_DARK;
        } else if (name == "unitEconomyMode") {
            m_EconomyMode = ToEnable(newVal);
            // Economy mode shares the dark flag because the effective dark mode depends on both.
            m_Changes |= CHANGE_DARK;
        } else if (name == "unitStatus") {
            m_UnitStatus = static_cast<uint32_t>(CSF::CParam(newVal).ToInt32(0));
            m_Changes |= CHANGE_STATUS;
        }
    }
    ScheduleCommit(COMMIT_DELAY_MS);
}

void LedController::CommitConfig()
{
    SW_LOG_DEBUG(m_Log, "%s", "CommitConfig");
    uint8_t changes = 0;
    bool uidOn = false;
    Enable_e dark = ENABLE_OFF;
    uint32_t status = STATUS_NORMAL;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        changes = m_Changes;
        uidOn = m_UidOn;
        // Economy mode on forces dark mode on. Otherwise dark mode applies as set, the same rule
        // GetEffectiveDarkMode uses.
        dark = m_EconomyMode == ENABLE_ON ? ENABLE_ON : m_DarkMode;
        status = m_UnitStatus;
        // While the pattern runs the status LED belongs to it: the status change waits.
        m_Changes = uidOn ? (m_Changes & CHANGE_STATUS) : 0;
    }
    // Reached, for instance, when a commit was scheduled but the values did not change the flags.
    if (changes == 0) {
        SW_LOG_DEBUG(m_Log, "%s The config is not changed.", "CommitConfig");
        return;
    }
    if ((changes & CHANGE_UID) != 0) {
        ApplyUid(uidOn);
    }
    if ((changes & CHANGE_DARK) != 0) {
        SetLedDarkMode(dark);
    }
    // With the pattern running, CHANGE_STATUS stays pending, and SetStatusLed runs in a later
    // commit once the pattern is off.
    if (!uidOn && (changes & CHANGE_STATUS) != 0) {
        SetStatusLed(status == STATUS_NORMAL);
    }
}

void LedController::ApplyUid(bool on)
{
    // Cancelling first means repeated on-changes never run two patterns at once. Off only cancels
    // and leaves the LEDs in their last pattern state until SetStatusLed runs.
    m_UidEvent.Cancel();
    if (on) {
        m_UidEvent =
            m_Schedule.AddEvent(XP::CFunctor<void()>(this, &LedController::ProcessUidLed), UID_LED_INTERVAL, true);
    }
}

void LedController::ProcessUidLed()
{
    const UidStep_t* step = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Finds the step for the current phase under the lock. The GPIO writes happen after the
        // lock is released.
        for (const UidStep_t& candidate : UID_STEPS) {
            if (candidate.phase == m_UidPhase) {
                step = &candidate;
            }
        }
        m_UidPhase = step ? step->next : 0;
    }
    if (step) {
        (void)m_GpioLed.TurnGreenLedOnOff(step->green);
        (void)m_GpioLed.TurnAmberLedOnOff(step->amber);
    }
}

void LedController::SetLedDarkMode(Enable_e mode)
{
    // With dark mode off, the IR LEDs are lit at 12% and the USB LEDs at 25%. Any other value
    // turns all four off.
    if (mode == ENABLE_OFF) {
        (void)m_I2cLed.TurnLedOn(I2cLedController::LED_INDEX_IR_IN, I2cLedController::LED_COLOR_1, IR_BRIGHTNESS);
        (void)m_I2cLed.TurnLedOn(I2cLedController::LED_INDEX_IR_OUT, I2cLedController::LED_COLOR_1, IR_BRIGHTNESS);
        (void)m_I2cLed.TurnLedOn(I2cLedController::LED_INDEX_USB1, I2cLedController::LED_COLOR_2, USB_BRIGHTNESS);
        (void)m_I2cLed.TurnLedOn(I2cLedController::LED_INDEX_USB2, I2cLedController::LED_COLOR_2, USB_BRIGHTNESS);
        return;
    }
    for (auto index : {I2cLedController::LED_INDEX_IR_IN, I2cLedController::LED_INDEX_IR_OUT,
                       I2cLedController::LED_INDEX_USB1, I2cLedController::LED_INDEX_USB2}) {
        (void)m_I2cLed.TurnLedOff(index);
    }
}

void LedController::SetStatusLed(bool green)
{
    if (green) {
        (void)m_GpioLed.TurnGreenLedOnOff(true);
        (void)m_GpioLed.TurnAmberLedOnOff(false);
    } else {
        (void)m_GpioLed.TurnGreenLedOnOff(false);
        (void)m_GpioLed.TurnAmberLedOnOff(true);
    }
    // Records the state under m_Lock after the GPIO writes, for UpdateStatus to publish.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LedStatus[LED_NAME_STATUS] = green ? LED_STATUS_GREEN : LED_STATUS_AMBER;
}

Enable_e LedController::GetEffectiveDarkMode() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_EconomyMode == ENABLE_ON ? ENABLE_ON : m_DarkMode;
}

void LedController::SetIdLedStatus(bool on)
{
    // The adapter's lock spans the read and the write, so another writer to REG_LED cannot land in
    // between and be overwritten.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    uint32_t word = m_MemAdapter.Read(REG_LED) & ~(ID_LED_ON_BIT | ID_LED_OFF_BIT);
    word |= LED_WRITE_BIT | (on ? ID_LED_ON_BIT : 0);
    m_MemAdapter.Write(REG_LED, word);
}

bool LedController::ApplyLedStatus(uint32_t& word, uint32_t name, uint32_t status)
{
    // Rejected input leaves the word unchanged and returns false. Example: name 2 with amber
    // clears bits 18 and 26, then sets bits 0 and 26. Off leaves both bits clear. Name 5 maps to
    // bits 21 and 29, the same bits SetIdLedStatus writes.
    if (name >= 8 || (status != LED_STATUS_GREEN && status != LED_STATUS_AMBER && status != LED_STATUS_OFF)) {
        return false;
    }
    word &= ~((1u << (GREEN_BIT_BASE + name)) | (1u << (AMBER_BIT_BASE + name)));
    word |= LED_WRITE_BIT;
    if (status == LED_STATUS_GREEN) {
        word |= 1u << (GREEN_BIT_BASE + name);
    } else if (status == LED_STATUS_AMBER) {
        word |= 1u << (AMBER_BIT_BASE + name);
    }
    return true;
}

void LedController::SetLedStatus(LedName_e name, LedStatus_e status)
{
    SetLedStatus(std::vector<LedName_e>{name}, status);
}

void LedController::SetLedStatus(const std::vector<LedName_e>& names, LedStatus_e status)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // One read and at most one write for the whole list. If no name is valid, the register is not
    // written.
    uint32_t word = m_MemAdapter.Read(REG_LED);
    bool write = false;
    for (LedName_e name : names) {
        write |= ApplyLedStatus(word, name, status);
    }
    if (write) {
        m_MemAdapter.Write(REG_LED, word);
    }
}

void LedController::AddLedFlashingInfo(LedName_e name, uint32_t kind, uint32_t phase)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // No check for duplicates: an LED added twice is toggled by each of its entries.
    m_Flashing.push_back({name, kind, phase});
}

void LedController::ProcessFlashingLed()
{
    // The writes are collected under the lock and made after it.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Flashing_t& entry : m_Flashing) {
            // Green alternates phase 0 (lit) and 1 (off). Any other phase writes nothing on this
            // tick and becomes 0, so the LED lights on the next tick.
            if (entry.kind == LED_STATUS_GREEN_FLASHING) {
                const bool lit = entry.phase == 0;
                if (lit || entry.phase == 1) {
                    writes.emplace_back(entry.name, lit ? LED_STATUS_GREEN : LED_STATUS_OFF);
                }
                entry.phase = lit ? 1 : 0;
            } else if (entry.kind == LED_STATUS_AMBER_FLASHING) {
                // Amber uses phases 4 (lit) and 5 (off) in the same way. An unknown phase becomes
                // 4.
                const bool lit = entry.phase == 4;
                if (lit || entry.phase == 5) {
                    writes.emplace_back(entry.name, lit ? LED_STATUS_AMBER : LED_STATUS_OFF);
                }
                entry.phase = lit ? 5 : 4;
            }
        }
    }
    // SetLedStatus takes the memory adapter's lock, and here it runs without m_Lock held.
    for (const auto& write : writes) {
        SetLedStatus(static_cast<LedName_e>(write.first), static_cast<LedStatus_e>(write.second));
    }
}

void LedController::RemoveLedFlashingInfo(LedName_e name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Removes every entry for the name, including duplicates. Kinds other than the two flashing
    // ones, which ProcessFlashingLed skips, are removed as well.
    m_Flashing.erase(std::remove_if(m_Flashing.begin(), m_Flashing.end(),
                                    [name](const Flashing_t& entry) { return entry.name == name; }),
                     m_Flashing.end());
}

void LedController::UpdateStatus()
{
    (void)m_Engine.GetGroups(CSF::CServerDataEngine::OWNER_REQUESTER, CSF::CParam("UsbDevice"), CSF::COid(".0"));
    std::array<uint32_t, 5> status{};
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Copied under the lock so the engine updates run without it.
        status = m_LedStatus;
    }
    // The entries of m_LedStatus are published in index order under these five names.
    const char* names[] = {"ledStatus", "ledStream", "ledHdmi", "ledUsb", "ledId"};
    for (size_t i = 0; i < status.size(); ++i) {
        (void)m_Engine.UpdateVar(names[i], CSF::COid(".0"), std::to_string(status[i]));
    }
}
