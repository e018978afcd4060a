/*
 * Drives the LT86121EX over I2C register writes and two GPIO lines, and runs every bank-selecting
 * sequence under m_Mutex. Construction pulses reset and powers the connector; when the bus is open
 * it also checks the chip id and runs the firmware updater. Config is the main path: it validates
 * the payload, claims the mailbox, clears it, writes the header and payload through the
 * building-block methods, hands the mailbox back and logs the chip's response. VerifyChipId and
 * WriteAudioInfoFrame open a side bank with EnterBank and close it with LeaveBank, which leaves
 * bank 0xE0 selected again.
 */
#include "hal/Lt86121exControlHal.h"

#include "gpio/GpioController.h"
#include "hal/Lt86121exFirmwareUpdater.h"
#include "i2c/I2cCommunicator.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint8_t REG_BANK = 0xFF;
constexpr uint8_t REG_BANK_ENABLE = 0xEE;

constexpr uint8_t BANK_MAILBOX = 0xE0;
constexpr uint8_t BANK_CHIP_ID = 0xE1;
constexpr uint8_t BANK_AUDIO_INFOFRAME = 0xEB;

constexpr uint8_t REG_RESPONSE = 0x85;
constexpr uint8_t REG_HOT_PLUG = 0xA7;
constexpr uint8_t REG_MAILBOX_ECHO = 0xAE;
constexpr uint8_t REG_MAILBOX = 0xB0;      // header 0xB0-0xB3, payload from 0xB4
constexpr uint8_t REG_PAYLOAD = 0xB4;
// WipeData clears 0xB0 through this register inclusive: 0xD1 - 0xB0 + 1 = 34 registers, the four
// header bytes and the 30 payload bytes.
constexpr uint8_t REG_MAILBOX_END = 0xD1;
constexpr uint8_t REG_MAILBOX_REQUEST = 0xDE;
constexpr uint8_t REG_AUDIO_INFOFRAME = 0xB1; // bank 0xEB, 14 bytes

constexpr uint8_t HEADER_W = 0x57;
constexpr uint8_t HEADER_F = 0x46;
constexpr uint8_t HEADER_COLON = 0x3A;

constexpr uint8_t CHIP_ID[3] = {0x19, 0x01, 0xE2};
constexpr uint32_t RESET_STEP_MS = 100;

} // namespace

Lt86121exControlHal::Lt86121exControlHal(I2cCommunicator& i2c, GpioController& gpio)
    : m_I2c(i2c),
      m_Gpio(gpio),
      m_DataConvertor(),
      m_Mutex("Lt86121exControlHal"),
      m_Log(log4cpp::Category::getInstance("sw.lt86121excontrolhal"))
{
    // Reset and the 5 V supply are driven even without an open bus, because they go through GPIO
    // rather than I2C.
    ResetPulse();
    SetHdmi5vPower(ENABLE_ON);
    // Without the bus (a simulated unit) there is no chip to identify or update.
    if (!m_I2c.IsOpen()) {
        SW_LOG_ERROR(m_Log, "i2c-%d is not open, the LT86121EX is left alone", m_I2c.GetIndex());
        return;
    }
    // The chip id is only logged; a mismatch does not stop the firmware update that follows.
    VerifyChipId();
    UpdateFirmware();
}

Lt86121exControlHal::~Lt86121exControlHal() = default;

int Lt86121exControlHal::WriteRegister(uint8_t reg, uint8_t value)
{
    // No bank is selected here; the caller must have written the bank register first, or the byte
    // lands in whichever bank is current.
    return m_I2c.I2cWriteRegister(I2C_ADDRESS, reg, value);
}

int Lt86121exControlHal::ReadRegister(uint8_t reg, uint8_t& value)
{
    return m_I2c.I2cReadRegister(I2C_ADDRESS, reg, &value);
}

void Lt86121exControlHal::ResetPulse()
{
    // Low holds the chip in reset. Each level is held for RESET_STEP_MS, so one pulse blocks the
    // caller for about 200 ms.
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, false);
    XP::CThread::Sleep(RESET_STEP_MS);
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, true);
    XP::CThread::Sleep(RESET_STEP_MS);
}

void Lt86121exControlHal::Reset()
{
    ResetPulse();
}

void Lt86121exControlHal::Enable()
{
    ResetPulse();
}

void Lt86121exControlHal::Disable()
{
    // Only the low level is written, with no wait; the chip stays in reset until Enable or Reset
    // pulses the line again.
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, false);
}

void Lt86121exControlHal::SetHdmi5vPower(Enable_e enable)
{
    const bool on = enable == ENABLE_ON;
    m_Gpio.SetValue(HDMI_5V_PIN, GpioController::GPIO_PIN_TYPE_MIO, on);
    SW_LOG_DEBUG(m_Log, "Set HDMI 5V type:%d, num:%d, %s", static_cast<int>(GpioController::GPIO_PIN_TYPE_MIO),
                 static_cast<int>(HDMI_5V_PIN), on ? "enabled" : "disabled");
}

void Lt86121exControlHal::EnterBank(uint8_t bank)
{
    // The enable register is reached through bank 0xE0, so that bank is selected first, the enable
    // is set to 1, and only then is the target bank written.
    WriteRegister(REG_BANK, BANK_MAILBOX);
    WriteRegister(REG_BANK_ENABLE, 0x01);
    WriteRegister(REG_BANK, bank);
}

void Lt86121exControlHal::LeaveBank()
{
    // The bank register goes back to 0xE0 before the enable is cleared, which leaves the mailbox
    // bank selected for the next caller.
    WriteRegister(REG_BANK, BANK_MAILBOX);
    WriteRegister(REG_BANK_ENABLE, 0x00);
}

bool Lt86121exControlHal::VerifyChipId()
{
    XP::CMutexLocker lock(m_Mutex);
    // Zero-filled so that a failed read leaves 0 in that byte, and 0 matches none of the expected
    // id bytes.
    uint8_t id[3] = {0, 0, 0};
    EnterBank(BANK_CHIP_ID);
    for (uint8_t i = 0; i < 3; ++i) {
        ReadRegister(i, id[i]);
    }
    LeaveBank();
    if (id[0] == CHIP_ID[0] && id[1] == CHIP_ID[1] && id[2] == CHIP_ID[2]) {
        SW_LOG_DEBUG(m_Log, "LT86121EX chip ID = 0x%02x%02x%02x is correct", id[0], id[1], id[2]);
        return true;
    }
    SW_LOG_ERROR(m_Log,
                 "LT86121EX chip ID = 0x%02x%02x%02x is incorrect, check with Reset timing or I2C communication",
                 id[0], id[1], id[2]);
    return false;
}

bool Lt86121exControlHal::GetHotPlugStatus()
{
    XP::CMutexLocker lock(m_Mutex);
    uint8_t value = 0;
    WriteRegister(REG_BANK, BANK_MAILBOX);
    // A failed read returns false, the same result as no sink, so callers cannot tell an I2C error
    // from an unplugged cable.
    if (ReadRegister(REG_HOT_PLUG, value) != 0) {
        return false;
    }
    return (value & 0x01) != 0;
}

bool Lt86121exControlHal::SetI2cCommunication(Lt86121exWriteFlag_e flag)
{
    WriteRegister(REG_BANK, BANK_MAILBOX);
    WriteRegister(REG_MAILBOX_REQUEST, static_cast<uint8_t>(flag));
    uint8_t value = 0;
    // Up to 51 reads, 10 ms apart. Each miss sleeps, so a chip that never echoes costs about 510
    // ms before false is returned, and the last value read is logged.
    for (int poll = 0; poll < MAILBOX_POLLS; ++poll) {
        ReadRegister(REG_MAILBOX_ECHO, value);
        if (value == flag) {
            return true;
        }
        XP::CThread::Sleep(MAILBOX_POLL_MS);
    }
    // The location prefix names the function already.
    SW_LOG_ERROR(m_Log, "Lt86121ex i2c not ready[value=%u], return.", static_cast<unsigned>(value));
    return false;
}

void Lt86121exControlHal::WipeData()
{
    WriteRegister(REG_BANK, BANK_MAILBOX);
    // Clearing the whole area first means that a short payload is followed by zeros, not by the
    // previous command's bytes.
    for (unsigned reg = REG_MAILBOX; reg <= REG_MAILBOX_END; ++reg) {
        WriteRegister(static_cast<uint8_t>(reg), 0x00);
    }
}

void Lt86121exControlHal::WriteCommand(Lt86121exCommand_e command)
{
    WriteRegister(REG_BANK, BANK_MAILBOX);
    // The four header bytes go to 0xB0-0xB3, with the command code third; for HDR_OFF these are
    // the only bytes written after the wipe.
    WriteRegister(REG_MAILBOX, HEADER_W);
    WriteRegister(REG_MAILBOX + 1, HEADER_F);
    WriteRegister(REG_MAILBOX + 2, static_cast<uint8_t>(command));
    WriteRegister(REG_MAILBOX + 3, HEADER_COLON);
}

void Lt86121exControlHal::WriteHdrData(const LtCommon::HdrMetaData_t* meta)
{
    // A null pointer is skipped silently; Config already rejects a null payload for HDR_ON, so
    // this check only affects direct callers.
    if (meta == nullptr) {
        return;
    }
    WriteRegister(REG_BANK, BANK_MAILBOX);
    for (size_t i = 0; i < LtCommon::HdrMetaData_t::SIZE; ++i) {
        WriteRegister(static_cast<uint8_t>(REG_PAYLOAD + i), meta->bytes[i]);
    }
}

void Lt86121exControlHal::WriteCode(uint32_t code)
{
    WriteRegister(REG_BANK, BANK_MAILBOX);
    // Only the low byte is sent: for example, LT86121EX_AUDIO_SAMPLE_RATE_48K (0x2B) becomes the
    // single payload byte 0x2B at 0xB4.
    WriteRegister(REG_PAYLOAD, static_cast<uint8_t>(code & 0xFF));
}

void Lt86121exControlHal::SwitchAudioMode(const Lt86121exAudioMode_e* mode)
{
    if (mode != nullptr) {
        WriteCode(*mode);
    }
}

void Lt86121exControlHal::ColorFormatConvert(const ColorFormatConvert_e* format)
{
    if (format != nullptr) {
        WriteCode(*format);
    }
}

void Lt86121exControlHal::ConfigAudioSampleRate(const Lt86121exAudioSampleRate_e* rate)
{
    if (rate != nullptr) {
        WriteCode(*rate);
    }
}

bool Lt86121exControlHal::WriteAviPacket(const std::vector<unsigned char>* packet)
{
    // Past 0xD1 the bytes would land on the mailbox request and echo registers.
    if (packet == nullptr || packet->size() > MAX_PAYLOAD) {
        return false;
    }
    WriteRegister(REG_BANK, BANK_MAILBOX);
    for (size_t i = 0; i < packet->size(); ++i) {
        WriteRegister(static_cast<uint8_t>(REG_PAYLOAD + i), (*packet)[i]);
    }
    return true;
}

void Lt86121exControlHal::ReadResponseData()
{
    // Zero-initialised so that bytes whose read fails show as 00 in the log; read failures are not
    // reported otherwise.
    uint8_t response[RESPONSE_SIZE] = {};
    WriteRegister(REG_BANK, BANK_MAILBOX);
    for (size_t i = 0; i < RESPONSE_SIZE; ++i) {
        ReadRegister(static_cast<uint8_t>(REG_RESPONSE + i), response[i]);
    }
    SW_LOG_DEBUG(m_Log, "Config LT86121EX success, get the response data:");
    SW_LOG_DEBUG(m_Log, "%s", LtCommon::FormatArrayToString(response, RESPONSE_SIZE).c_str());
}

bool Lt86121exControlHal::Config(Lt86121exCommand_e command, const void* payload)
{
    // Both checks run before the mutex is taken and before the mailbox is claimed, so a rejected
    // command sends nothing to the chip.
    const bool needsPayload = command == LT86121EX_COMMAND_AUDIO_SAMPLE_RATE ||
                              command == LT86121EX_COMMAND_AVI_INFOFRAME || command == LT86121EX_COMMAND_HDR_ON ||
                              command == LT86121EX_COMMAND_AUDIO_MODE || command == LT86121EX_COMMAND_COLOR_FORMAT;
    if (needsPayload && payload == nullptr) {
        SW_LOG_ERROR(m_Log, "command 0x%02x without its payload, not sent", static_cast<unsigned>(command));
        return false;
    }
    // Checked here as well as in WriteAviPacket, because by the time WriteAviPacket runs the
    // mailbox has already been claimed and wiped; a 31-byte packet is refused against the 30-byte
    // limit.
    if (command == LT86121EX_COMMAND_AVI_INFOFRAME) {
        const auto* packet = static_cast<const std::vector<unsigned char>*>(payload);
        if (packet->size() > MAX_PAYLOAD) {
            SW_LOG_ERROR(m_Log, "AVI InfoFrame of %zu bytes does not fit the mailbox (at most %zu), not sent",
                         packet->size(), MAX_PAYLOAD);
            return false;
        }
    }

    // The lock covers everything from the claim to the response, so no other bank-selecting
    // sequence can move the bank register in the middle of a command.
    XP::CMutexLocker lock(m_Mutex);
    if (!SetI2cCommunication(LT86121EX_WRITE_FLAG_CLAIM)) {
        return false;
    }
    WipeData();
    WriteCommand(command);
    // Example: Config(LT86121EX_COMMAND_AUDIO_MODE, &mode) with LT86121EX_AUDIO_MODE_I2S_PCM
    // writes 0x39 at 0xB2 and 0x01 at 0xB4. Commands outside the switch, such as HDR_OFF, send the
    // header alone.
    switch (command) {
    case LT86121EX_COMMAND_AUDIO_SAMPLE_RATE:
        ConfigAudioSampleRate(static_cast<const Lt86121exAudioSampleRate_e*>(payload));
        break;
    case LT86121EX_COMMAND_AUDIO_MODE:
        SwitchAudioMode(static_cast<const Lt86121exAudioMode_e*>(payload));
        break;
    case LT86121EX_COMMAND_COLOR_FORMAT:
        ColorFormatConvert(static_cast<const ColorFormatConvert_e*>(payload));
        break;
    case LT86121EX_COMMAND_AVI_INFOFRAME:
        WriteAviPacket(static_cast<const std::vector<unsigned char>*>(payload));
        break;
    case LT86121EX_COMMAND_HDR_ON:
        WriteHdrData(static_cast<const LtCommon::HdrMetaData_t*>(payload));
        break;
    default:
        break;
    }
    // The response is read only after the chip echoes the hand-over; the return value reports that
    // echo, not the response contents.
    const bool taken = SetI2cCommunication(LT86121EX_WRITE_FLAG_HAND_OVER);
    if (taken) {
        ReadResponseData();
    }
    return taken;
}

void Lt86121exControlHal::WriteAudioInfoFrame(LtCommon::AudioInfoFrame_u frame)
{
    // Bank 0xEB is selected for the whole frame: a mailbox command in between would write its
    // payload into the InfoFrame registers.
    XP::CMutexLocker lock(m_Mutex);
    EnterBank(BANK_AUDIO_INFOFRAME);
    // i runs from 1 so that the log names the register: i = 1 writes frame byte 0 to 0xB1 and logs
    // EBB1, and i = 14 writes 0xBE and logs EBBe.
    for (size_t i = 1; i <= LtCommon::AudioInfoFrame_u::SIZE; ++i) {
        const uint8_t value = frame.bytes[i - 1];
        WriteRegister(static_cast<uint8_t>(REG_AUDIO_INFOFRAME + i - 1), value);
        SW_LOG_DEBUG(m_Log, "Config LT86121EX audio infoframe success, EBB%x=0x%x", static_cast<unsigned>(i),
                     static_cast<unsigned>(value));
    }
    LeaveBank();
}

void Lt86121exControlHal::UpdateFirmware()
{
    // The flash programmer selects banks of its own on the same chip.
    XP::CMutexLocker lock(m_Mutex);
    // The updater is built and run under the driver's mutex, so no Config call or bank sequence
    // interleaves with programming.
    Lt86121exFirmwareUpdater(m_Gpio, m_DataConvertor).UpdateFirmware();
}
