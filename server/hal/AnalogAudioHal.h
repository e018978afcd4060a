#pragma once
// Driver of the analog audio port, which works either as an input or as an output. Direction
// and mute are GPIO lines, the analog audio chip has a reset line; source, volume, output
// enable and the port state live in the logic's audio registers.
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "hal/IMemAdapter.h"

#include <cstdint>

class GpioController;

class AnalogAudioHal {
public:
    // MIO lines of the port.
    static constexpr uint32_t MUTE_PIN = 13;      // 1 muted
    static constexpr uint32_t DIRECTION_PIN = 21; // 1 input, 0 output
    static constexpr uint32_t CHIP_RESET_PIN = 25; // low holds the chip in reset
    static constexpr uint32_t DIRECTION_SETTLE_MS = 50;
    static constexpr uint32_t CHIP_RESET_MS = 100;

    // Port state as GetInputStatus / GetOutputStatus report it.
    enum PortStatus_e : uint32_t {
        PORT_STATUS_ACTIVE = 1,
        PORT_STATUS_INACTIVE = 2,
    };

    AnalogAudioHal(IMemAdapter& memAdapter, GpioController& gpioController);
    ~AnalogAudioHal();
    AnalogAudioHal(const AnalogAudioHal&) = delete;
    AnalogAudioHal& operator=(const AnalogAudioHal&) = delete;

    // Both switch the port muted, with a settle time on each side of the direction change,
    // then reset the chip; they block the caller for 200 ms.
    void SetDirectionAsInput();
    // ENABLE_ON opens the output afterwards, any other value leaves it closed.
    void SetDirectionAsOutput(Enable_e enable);
    // Blocks for 100 ms.
    void ResetChip();
    void SetDirectionByGpio(bool input);
    void SetAudioMuteByGpio(bool mute);

    void SetOutputChipRegisters(Enable_e enable);
    void OpenAudioOutput();
    void CloseAudioOutput();
    void SetAudioSource(InputAudioSource_e source, AudioCodecType_e codec);
    void SetOutputVolume(uint8_t volume);

    PortStatus_e GetInputStatus();
    PortStatus_e GetOutputStatus();

private:
    IMemAdapter& m_MemAdapter;
    GpioController& m_GpioController;
};
