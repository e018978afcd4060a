#pragma once
// Driver of the LT9611UXC bridge (device 0x2B on bus 0), which turns the logic's MIPI DSI
// stream into HDMI and carries the HDMI side's CEC line and DDC. It programs the output video
// timing, switches the YUV 4:4:4 packing of the DSI input, reads and clears the MIPI receive
// status, reads the EDID of the sink downstream and sends CEC frames.
//
// Every operation opens its bank (0xFF = 0x80, 0xEE = 0x01, 0xFF = bank) and closes it again
// (0xFF = 0x80, 0xEE = 0x00) under the driver's mutex, since the bank register is one for all
// callers; GPIO operations need no lock.
#include "hal/DataConvertor.h"
#include "xp/CMutex.h"
#include "xp/CSlice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class GpioController;
class I2cCommunicator;

namespace log4cpp {
class Category;
}

class Lt9611uxcControlHal {
public:
    // The driver's own switch, not the system-wide Enable_e: 0 on, anything else off.
    enum Enable_e : uint32_t {
        LT9611UXC_ENABLE = 0,
        LT9611UXC_DISABLE = 1,
    };

    // Raster in pixels or lines. The front porches and hs are 12-bit values, vs an 8-bit one;
    // higher bits are not sent.
    struct VideoTiming_t {
        uint16_t htotal = 0;
        uint16_t hact = 0;
        uint16_t hfp = 0;
        uint16_t hs = 0;
        uint16_t vtotal = 0;
        uint16_t vact = 0;
        uint16_t vfp = 0;
        uint16_t vs = 0;
    };

    static constexpr uint16_t I2C_ADDRESS = 0x2B;
    static constexpr uint32_t RESET_PIN = 1; // MIO, high runs the chip
    static constexpr size_t EDID_SIZE = 256;
    // The HDMI-CEC maximum: header block and 15 data blocks.
    static constexpr size_t MAX_CEC_FRAME = 16;
    static constexpr size_t TIMING_REGISTERS = 15;

    Lt9611uxcControlHal(I2cCommunicator& i2c, GpioController& gpio);
    ~Lt9611uxcControlHal();
    Lt9611uxcControlHal(const Lt9611uxcControlHal&) = delete;
    Lt9611uxcControlHal& operator=(const Lt9611uxcControlHal&) = delete;

    // One register in the bank currently selected: 0 success, -1 failure (value unchanged).
    int WriteRegister(uint8_t reg, uint8_t value);
    int ReadRegister(uint8_t reg, uint8_t& value);

    // Reset line low 100 ms, then high 100 ms (the chip loses its settings). Enable is the same
    // pulse; Disable holds the chip in reset until the next Enable.
    void Reset();
    void Enable();
    void Disable();

    // Compares the id in bank 0x81 with 0x17 0x04 0x93; the result is only logged by callers.
    bool VerifyChipId();

    // CEC frames from logical address 4 to the television, sent without waiting for a result.
    // LT9611UXC_ENABLE: Image View On, otherwise Standby.
    void SetCecPower(Enable_e enable);
    // User Control Pressed with Mute Function (LT9611UXC_ENABLE) or Restore Volume Function.
    void SetCecAudioMute(Enable_e enable);
    // The bytes as one frame, header block first; frames over 16 bytes are refused (logged,
    // nothing sent).
    void SetCecCustomCommand(const std::vector<unsigned char>& frame);

    // The MIPI receive CRC and FIFO error status as read (bank 0xD0 register 0x97).
    uint8_t GetMipiRxCrcFifoStatus();
    void ClearMipiRxCrcFifoStatus();

    // LT9611UXC_ENABLE: the chip unpacks YCbCr 4:4:4 carried in RGB888 DSI pixels.
    void PackageYuv444ToRgb888(Enable_e enable);

    // The 256 bytes of the sink's EDID. Empty (length 0) when the chip returns its built-in
    // EDID (no sink) or when any transfer of the read failed.
    XP::CSlice<unsigned char> GetDownstreamEdid();

    // Values of registers 0x0D to 0x1B of bank 0xD0: vtotal, vact, htotal, hact (high byte
    // first), vs, then hs, vfp, hfp as bits 11-8 and 7-0.
    std::vector<unsigned char> TranslateTimingToRegData(const VideoTiming_t& timing) const;
    // Writes the timing registers and tells the chip to apply them.
    void SetVideoTiming(const VideoTiming_t& timing);

    // Reprograms the chip when the image under "/srv/lontium/" carries another version.
    void UpdateFirmware();

    // The EDID the chip reports while no sink is connected (display name "AAA").
    static const std::array<uint8_t, EDID_SIZE>& ReferenceEdid();

private:
    void EnterBank(uint8_t bank);
    void LeaveBank();
    void SendCecFrame(const uint8_t* frame, size_t length);
    void ResetPulse();

    I2cCommunicator& m_I2c;
    GpioController& m_Gpio;
    DataConvertor m_DataConvertor;
    XP::CMutex m_Mutex;
    log4cpp::Category& m_Log;
};
