/*
 * Builds the baseband rig in dependency order: the root gets the logic image, unit mode, feature
 * table and GPIO files, the fake chips go onto the fake buses, and only then are the real drivers
 * built over them. Advance drives the shared schedule under the manual clock. Set and Get go
 * through the parameter fixture, while Publish writes straight into the data engine.
 */
#include "support/BasebandBench.h"

#include "core/DiscoverFeatures.h"
#include "support/ProductDefinitions.h"
#include "support/TempRoot.h"
#include "support/UnitSetup.h"

#include <algorithm>
#include <string>

namespace TestSupport {

namespace {

// Sysfs numbers a line as GpioController::ZYNQMP_GPIO_BASE plus the bank-relative MIO pin.
std::string BenchGpioDir(uint32_t mioPin)
{
    return "/sys/class/gpio/gpio" + std::to_string(GpioController::ZYNQMP_GPIO_BASE + mioPin);
}

} // namespace

BasebandBench::BasebandBench(UnitMode_e unitMode, const BasebandFeatures_t& features) : m_Csf(ProductDefinitions())
{
    LinkLogicImage(Root(), unitMode == UNIT_MODE_RECEIVER ? "rx" : "tx");
    Publish("unitMode", ".0", std::to_string(static_cast<uint32_t>(unitMode)));
    Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                     BaseFeatures(features.jpegXs, features.avcHevc, features.dante, features.compressedAudio));
    // The table is written before Init, so discovery loads the features this bench was given.
    DiscoverFeatures::Instance()->Init(Engine());

    // Each reset and HDMI 5V line gets its files before any driver exists. The empty value makes
    // GpioValue report -1 until something writes the line.
    for (uint32_t pin : {Lt8668sxControlHal::RESET_PIN, Lt9611uxcControlHal::RESET_PIN, Lt86121exControlHal::RESET_PIN,
                         Lt86121exControlHal::HDMI_5V_PIN}) {
        PrepareGpio(pin);
    }
    m_OutputChip = std::make_unique<SimChips::FakeLt9611uxc>(std::make_shared<SimChips::FakeI2cBankedChip>());
    m_AudioChip = std::make_unique<SimChips::FakeLt86121ex>(std::make_shared<SimChips::FakeI2cBankedChip>());
    m_Bus.Attach(1, SimChips::FakeLt8668sx::DEVICE, m_InputChip.ChipPtr());
    m_Bus.Attach(0, Lt9611uxcControlHal::I2C_ADDRESS, m_OutputChip->Chip());
    m_Bus.Attach(0, Lt86121exControlHal::I2C_ADDRESS, m_AudioChip->Chip());

    m_I2c0 = std::make_unique<I2cCommunicator>("/dev/i2c-0");
    m_I2c1 = std::make_unique<I2cCommunicator>("/dev/i2c-1");
    m_Lt8668sx = std::make_unique<Lt8668sxControlHal>(*m_I2c1, m_Gpio);
    m_Lt9611uxc = std::make_unique<Lt9611uxcControlHal>(*m_I2c0, m_Gpio);
    m_Lt86121ex = std::make_unique<Lt86121exControlHal>(*m_I2c0, m_Gpio);
    m_Mipi = std::make_unique<MipiControlHal>(m_Window, m_Gpio, *m_Lt8668sx);
    m_DigitalAudio = std::make_unique<DigitalAudioHal>(m_Window, *m_Lt86121ex);
    // Drops the register accesses made while the drivers were built, so a test's log starts with
    // its own.
    m_Window.ClearLog();
}

BasebandBench::~BasebandBench()
{
    // No schedule event may run while the drivers it calls are destroyed. The resets then go in
    // reverse of construction, because Mipi and DigitalAudio hold references to bridge drivers,
    // which hold references to the communicators.
    m_Schedule.Stop();
    m_DigitalAudio.reset();
    m_Mipi.reset();
    m_Lt86121ex.reset();
    m_Lt9611uxc.reset();
    m_Lt8668sx.reset();
    m_I2c1.reset();
    m_I2c0.reset();
}

void BasebandBench::PrepareGpio(uint32_t mioPin) const
{
    Root().WriteFile(BenchGpioDir(mioPin) + "/direction", "out\n");
    Root().WriteFile(BenchGpioDir(mioPin) + "/value", "");
}

int BasebandBench::GpioValue(uint32_t mioPin) const
{
    const std::string value = Root().ReadFile(BenchGpioDir(mioPin) + "/value");
    if (value.empty() || value[0] < '0' || value[0] > '1') {
        return -1;
    }
    return value[0] - '0';
}

void BasebandBench::Advance(uint64_t ms)
{
    const uint64_t until = XP::CClock::NowMs() + ms;
    (void)m_Schedule.RunDue();
    // Each step is at most STEP_MS, and the clock is re-read every pass, so an event that moves
    // time itself shortens the rest. For example, Advance(25) steps 10, 10, then 5.
    while (XP::CClock::NowMs() < until) {
        XP::CClock::Advance(std::min<uint64_t>(STEP_MS, until - XP::CClock::NowMs()));
        (void)m_Schedule.RunDue();
    }
}

CSF::CRet BasebandBench::Set(const std::string& name, const std::string& inst, const std::string& value)
{
    return m_Csf.Set(name, inst, value);
}

void BasebandBench::Publish(const std::string& name, const std::string& inst, const std::string& value)
{
    (void)Engine().UpdateVar(name, CSF::COid(inst), value);
}

std::string BasebandBench::Get(const std::string& name, const std::string& inst)
{
    return m_Csf.Get(name, inst);
}

} // namespace TestSupport
