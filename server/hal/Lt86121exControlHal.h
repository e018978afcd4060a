#pragma once
// Driver of the LT86121EX HDMI transmitter on the output side (device 0x4D on bus 0). Its
// firmware takes commands through a mailbox in bank 0xE0: the host claims the mailbox, writes
// "WF<code>:" and the payload, hands it back and reads the chip's 34-byte response. The audio
// InfoFrame goes straight into bank 0xEB, the downstream hot plug is a bit of bank 0xE0, and two
// MIO lines hold the chip in reset and switch the 5 V supply of the HDMI output connector.
//
// Every sequence that selects a bank runs under the driver's mutex, since the bank register is
// one for all callers; GPIO operations need no lock.
#include "common/UnitTypes.h"
#include "hal/DataConvertor.h"
#include "hal/LtCommon.h"
#include "xp/CMutex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class GpioController;
class I2cCommunicator;

namespace log4cpp {
class Category;
}

class Lt86121exControlHal {
public:
    // The mailbox request the host writes to 0xDE; the chip echoes it in 0xAE.
    enum Lt86121exWriteFlag_e : uint32_t {
        LT86121EX_WRITE_FLAG_CLAIM = 1,     // the host takes the mailbox to write a command
        LT86121EX_WRITE_FLAG_HAND_OVER = 2, // the host hands the finished command to the chip
    };

    enum Lt86121exCommand_e : uint32_t {
        LT86121EX_COMMAND_AUDIO_SAMPLE_RATE = 0x33, // payload: Lt86121exAudioSampleRate_e
        LT86121EX_COMMAND_AVI_INFOFRAME = 0x34,     // payload: std::vector<unsigned char>
        LT86121EX_COMMAND_HDR_ON = 0x37,            // payload: LtCommon::HdrMetaData_t
        LT86121EX_COMMAND_HDR_OFF = 0x38,           // no payload
        LT86121EX_COMMAND_AUDIO_MODE = 0x39,        // payload: Lt86121exAudioMode_e
        LT86121EX_COMMAND_COLOR_FORMAT = 0x3B,      // payload: ColorFormatConvert_e
    };

    enum Lt86121exAudioMode_e : uint32_t {
        LT86121EX_AUDIO_MODE_SPDIF_RAW = 0,
        LT86121EX_AUDIO_MODE_I2S_PCM = 1,
        LT86121EX_AUDIO_MODE_I2S_RAW_HBR = 2,
        LT86121EX_AUDIO_MODE_I2S_PCM_MULTICHANNEL = 3,
    };

    // IEC 60958 sampling-frequency code in the high nibble, 0xB in the low one.
    enum Lt86121exAudioSampleRate_e : uint32_t {
        LT86121EX_AUDIO_SAMPLE_RATE_32K = 0x3B,
        LT86121EX_AUDIO_SAMPLE_RATE_44K1 = 0x0B,
        LT86121EX_AUDIO_SAMPLE_RATE_48K = 0x2B,
        LT86121EX_AUDIO_SAMPLE_RATE_88K2 = 0x8B,
        LT86121EX_AUDIO_SAMPLE_RATE_96K = 0xAB,
        LT86121EX_AUDIO_SAMPLE_RATE_176K4 = 0xCB,
        LT86121EX_AUDIO_SAMPLE_RATE_192K = 0xEB,
    };

    // The output colour format the chip produces.
    enum ColorFormatConvert_e : uint32_t {
        COLOR_FORMAT_RGB888_OR_YUV422_12BIT = 0,
        COLOR_FORMAT_YUV444_8BIT = 1,
        COLOR_FORMAT_YUV420_8BIT = 2,
        COLOR_FORMAT_YUV420_10BIT = 3,
    };

    static constexpr uint16_t I2C_ADDRESS = 0x4D;
    static constexpr uint32_t RESET_PIN = 23;     // MIO, high runs the chip
    static constexpr uint32_t HDMI_5V_PIN = 22;   // MIO, high supplies the connector
    static constexpr size_t MAX_PAYLOAD = 30;     // 0xB4 to 0xD1
    static constexpr size_t RESPONSE_SIZE = 34;   // 0x85 to 0xA6
    static constexpr int MAILBOX_POLLS = 51;      // reads of 0xAE before giving up
    static constexpr uint32_t MAILBOX_POLL_MS = 10;

    Lt86121exControlHal(I2cCommunicator& i2c, GpioController& gpio);
    ~Lt86121exControlHal();
    Lt86121exControlHal(const Lt86121exControlHal&) = delete;
    Lt86121exControlHal& operator=(const Lt86121exControlHal&) = delete;

    // One register in the bank currently selected: 0 success, -1 failure (value unchanged).
    int WriteRegister(uint8_t reg, uint8_t value);
    int ReadRegister(uint8_t reg, uint8_t& value);

    // Reset line low 100 ms, then high 100 ms. Enable is the same pulse; Disable holds the chip
    // in reset until the next Enable. Settings sent before must be sent again afterwards.
    void Reset();
    void Enable();
    void Disable();
    // ENABLE_ON switches the connector's 5 V on, any other value off.
    void SetHdmi5vPower(Enable_e enable);

    // Compares the id in bank 0xE1 with 0x19 0x01 0xE2; the result is only logged by callers.
    bool VerifyChipId();
    // True while a sink is connected; false also when the register cannot be read.
    bool GetHotPlugStatus();

    // Runs one mailbox command with its payload: a pointer to the one-byte code's enumeration
    // value (0x33, 0x39, 0x3B), a std::vector<unsigned char> of at most 30 bytes (0x34), an
    // LtCommon::HdrMetaData_t (0x37), nothing (0x38). True when the chip took the command.
    bool Config(Lt86121exCommand_e command, const void* payload);

    // The 14 bytes of the audio InfoFrame to 0xB1-0xBE of bank 0xEB.
    void WriteAudioInfoFrame(LtCommon::AudioInfoFrame_u frame);

    // Reprograms the chip when the image under "/srv/lontium/" carries another version.
    void UpdateFirmware();

    // Building blocks of Config; the caller holds the mutex around the whole command.
    bool SetI2cCommunication(Lt86121exWriteFlag_e flag);
    void WipeData();
    void WriteCommand(Lt86121exCommand_e command);
    void WriteHdrData(const LtCommon::HdrMetaData_t* meta);
    void SwitchAudioMode(const Lt86121exAudioMode_e* mode);
    void ColorFormatConvert(const ColorFormatConvert_e* format);
    void ConfigAudioSampleRate(const Lt86121exAudioSampleRate_e* rate);
    // False, writing nothing, for a packet that does not fit the payload area.
    bool WriteAviPacket(const std::vector<unsigned char>* packet);
    void ReadResponseData();

private:
    // Opens bank 0xE1 or 0xEB through the enable register, and closes it again.
    void EnterBank(uint8_t bank);
    void LeaveBank();
    void WriteCode(uint32_t code);
    void ResetPulse();

    I2cCommunicator& m_I2c;
    GpioController& m_Gpio;
    DataConvertor m_DataConvertor;
    XP::CMutex m_Mutex;
    log4cpp::Category& m_Log;
};
