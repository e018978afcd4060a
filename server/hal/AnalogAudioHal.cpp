/*
 * Drives the analog audio port through two paths: GPIO writes for mute, direction and chip reset,
 * and memory-mapped register writes and reads for output enable, source, volume and port state.
 * Each direction change runs one sequence: mute, wait, set the direction line, wait, unmute, reset
 * the chip, then set the output register, all on the caller's thread.
 */
#include "hal/AnalogAudioHal.h"

#include "gpio/GpioController.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CThread.h"

namespace {

constexpr uint32_t REG_INPUT_STATE = 0x90630;
constexpr uint32_t REG_OUTPUT_CONTROL = 0x90644;
constexpr uint32_t REG_AUDIO_SOURCE = 0x90648;
constexpr uint32_t REG_OUTPUT_VOLUME = 0x90650;
constexpr uint32_t REG_OUTPUT_STATE = 0x90678;

// The two values written to the output control register: 9 opens the output and 8 closes it.
constexpr uint32_t OUTPUT_ENABLED = 9;
constexpr uint32_t OUTPUT_DISABLED = 8;

constexpr auto PIN_TYPE = GpioController::GPIO_PIN_TYPE_MIO;

} // namespace

AnalogAudioHal::AnalogAudioHal(IMemAdapter& memAdapter, GpioController& gpioController)
    : m_MemAdapter(memAdapter), m_GpioController(gpioController)
{
}

AnalogAudioHal::~AnalogAudioHal() = default;

void AnalogAudioHal::SetDirectionAsInput()
{
    // Muted across the switch so the change of direction does not click on the port.
    m_GpioController.SetValue(MUTE_PIN, PIN_TYPE, true);
    XP::CThread::Sleep(DIRECTION_SETTLE_MS);
    m_GpioController.SetValue(DIRECTION_PIN, PIN_TYPE, true);
    XP::CThread::Sleep(DIRECTION_SETTLE_MS);
    m_GpioController.SetValue(MUTE_PIN, PIN_TYPE, false);
    // The reset follows the direction change, so the chip restarts in the new direction.
    ResetChip();
    // As an input, the port always leaves the output closed.
    m_MemAdapter.Write(REG_OUTPUT_CONTROL, OUTPUT_DISABLED);
}

void AnalogAudioHal::SetDirectionAsOutput(Enable_e enable)
{
    m_GpioController.SetValue(MUTE_PIN, PIN_TYPE, true);
    XP::CThread::Sleep(DIRECTION_SETTLE_MS);
    m_GpioController.SetValue(DIRECTION_PIN, PIN_TYPE, false);
    XP::CThread::Sleep(DIRECTION_SETTLE_MS);
    m_GpioController.SetValue(MUTE_PIN, PIN_TYPE, false);
    ResetChip();
    SetOutputChipRegisters(enable);
}

void AnalogAudioHal::ResetChip()
{
    m_GpioController.SetValue(CHIP_RESET_PIN, PIN_TYPE, true);
    XP::CThread::Sleep(CHIP_RESET_MS);
    m_GpioController.SetValue(CHIP_RESET_PIN, PIN_TYPE, false);
    m_GpioController.SetValue(CHIP_RESET_PIN, PIN_TYPE, true);
}

void AnalogAudioHal::SetDirectionByGpio(bool input)
{
    m_GpioController.SetValue(DIRECTION_PIN, PIN_TYPE, input);
}

void AnalogAudioHal::SetAudioMuteByGpio(bool mute)
{
    m_GpioController.SetValue(MUTE_PIN, PIN_TYPE, mute);
}

void AnalogAudioHal::SetOutputChipRegisters(Enable_e enable)
{
    // Any value other than ENABLE_ON closes the output.
    m_MemAdapter.Write(REG_OUTPUT_CONTROL, enable == ENABLE_ON ? OUTPUT_ENABLED : OUTPUT_DISABLED);
}

void AnalogAudioHal::OpenAudioOutput()
{
    m_MemAdapter.Write(REG_OUTPUT_CONTROL, OUTPUT_ENABLED);
}

void AnalogAudioHal::CloseAudioOutput()
{
    m_MemAdapter.Write(REG_OUTPUT_CONTROL, OUTPUT_DISABLED);
}

void AnalogAudioHal::SetAudioSource(InputAudioSource_e source, AudioCodecType_e codec)
{
    // The register value comes from translating the source and codec pair.
    m_MemAdapter.Write(REG_AUDIO_SOURCE, IpmxCommon::GetTranslateAudioSourceValue(source, codec));
}

void AnalogAudioHal::SetOutputVolume(uint8_t volume)
{
    // The volume is written without scaling, so its full range is 0 to 255.
    m_MemAdapter.Write(REG_OUTPUT_VOLUME, volume);
}

AnalogAudioHal::PortStatus_e AnalogAudioHal::GetInputStatus()
{
    // Any nonzero register value reads as active and zero as inactive; the output status follows
    // the same rule.
    return m_MemAdapter.Read(REG_INPUT_STATE) != 0 ? PORT_STATUS_ACTIVE : PORT_STATUS_INACTIVE;
}

AnalogAudioHal::PortStatus_e AnalogAudioHal::GetOutputStatus()
{
    return m_MemAdapter.Read(REG_OUTPUT_STATE) != 0 ? PORT_STATUS_ACTIVE : PORT_STATUS_INACTIVE;
}
