/*
 * Drives the LT9611UXC over the shared I2C communicator. Each register operation takes m_Mutex,
 * opens its bank with EnterBank, reads or writes, and closes the bank with LeaveBank, so banked
 * accesses from different callers never interleave. Construction pulses reset first; only when the
 * bus is open does it then check the chip id and run the firmware update, which holds the mutex
 * throughout. The reset and GPIO operations skip the lock. The downstream EDID is read one byte at
 * a time and compared with the built-in reference table to tell a real sink from none.
 */
#include "hal/Lt9611uxcControlHal.h"

#include "gpio/GpioController.h"
#include "hal/Lt9611uxcFirmwareUpdater.h"
#include "i2c/I2cCommunicator.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint8_t REG_BANK = 0xFF;
constexpr uint8_t REG_BANK_ENABLE = 0xEE;
constexpr uint8_t BANK_CONTROL = 0x80;

constexpr uint8_t BANK_CHIP_ID = 0x81;
constexpr uint8_t BANK_HDMI = 0xB0;
constexpr uint8_t BANK_MIPI_RX = 0xD0;

// Bank 0xB0.
constexpr uint8_t REG_EDID_OFFSET = 0x0A;
constexpr uint8_t REG_EDID_SELECT = 0x0B;
constexpr uint8_t EDID_SELECT_DOWNSTREAM = 0x10;
constexpr uint8_t REG_EDID_DATA = 0xB0;
constexpr uint8_t REG_CEC_SEND = 0x24;
constexpr uint8_t CEC_SEND = 0x40;
constexpr uint8_t REG_TIMING_APPLY = 0x28;
constexpr uint8_t TIMING_APPLY = 0x80;
constexpr uint8_t REG_YUV444_PACKING = 0x2B;
constexpr uint8_t REG_CEC_LENGTH = 0x41;
constexpr uint8_t REG_CEC_FRAME = 0x42;

// Bank 0xD0.
constexpr uint8_t REG_MIPI_STATUS_CLEAR = 0x0A;
constexpr uint8_t REG_TIMING = 0x0D;
constexpr uint8_t REG_MIPI_STATUS = 0x97;

// CEC: logical address 4 to the television (0).
constexpr uint8_t CEC_HEADER_TO_TV = 0x40;
constexpr uint8_t CEC_IMAGE_VIEW_ON = 0x04;
constexpr uint8_t CEC_STANDBY = 0x36;
constexpr uint8_t CEC_USER_CONTROL_PRESSED = 0x44;
constexpr uint8_t CEC_UI_MUTE = 0x65;
constexpr uint8_t CEC_UI_RESTORE_VOLUME = 0x66;

// Expected values of registers 0x00 to 0x02 in bank 0x81, compared one by one in VerifyChipId.
constexpr uint8_t CHIP_ID[3] = {0x17, 0x04, 0x93};
// Each half of the reset pulse lasts this long, so one ResetPulse blocks the caller for 200 ms.
constexpr uint32_t RESET_STEP_MS = 100;

// GetDownstreamEdid compares this table whole against the EDID it reads; a read equal to it is
// treated as no sink.
const std::array<uint8_t, Lt9611uxcControlHal::EDID_SIZE> REFERENCE_EDID = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x63, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //
    0x06, 0x16, 0x01, 0x03, 0x80, 0x00, 0x00, 0x00, 0x0A, 0xD7, 0xA5, 0xA2, 0x59, 0x4A, 0x96, 0x24, //
    0x14, 0x50, 0x54, 0xAF, 0xCE, 0x00, 0xD1, 0xC0, 0xB3, 0x00, 0x81, 0x00, 0x81, 0x80, 0x81, 0x40, //
    0x81, 0xC0, 0x01, 0x01, 0x01, 0x01, 0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, //
    0x45, 0x00, 0x3F, 0x43, 0x21, 0x00, 0x00, 0x1E, 0x66, 0x21, 0x50, 0xB0, 0x51, 0x00, 0x1B, 0x30, //
    0x40, 0x70, 0x36, 0x00, 0x3F, 0x43, 0x21, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xFD, 0x00, 0x32, //
    0x4C, 0x1E, 0x50, 0x10, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0xFC, //
    0x00, 0x41, 0x41, 0x41, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x01, 0x7A, //
    0x02, 0x03, 0x22, 0x71, 0x50, 0x90, 0x05, 0x04, 0x03, 0x07, 0x02, 0x06, 0x01, 0x1F, 0x14, 0x13, //
    0x12, 0x16, 0x11, 0x15, 0x20, 0x23, 0x09, 0x07, 0x07, 0x68, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x88, //
    0x20, 0xC0, 0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55, 0x00, 0xC4, 0x8E, //
    0x21, 0x00, 0x00, 0x1E, 0x8C, 0x0A, 0xD0, 0x8A, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x3E, 0x96, 0x00, //
    0xC4, 0x8E, 0x21, 0x00, 0x00, 0x7F, 0x01, 0x1D, 0x80, 0xD0, 0x72, 0x1C, 0x16, 0x20, 0x10, 0x2C, //
    0x25, 0x80, 0xC4, 0x8E, 0x21, 0x00, 0x00, 0x9E, 0x01, 0x1D, 0x00, 0xBC, 0x52, 0xD0, 0x1E, 0x20, //
    0xB8, 0x28, 0x55, 0x40, 0xC4, 0x8E, 0x21, 0x00, 0x00, 0x1E, 0x8C, 0x0A, 0xD0, 0x90, 0x20, 0x40, //
    0x31, 0x20, 0x0C, 0x40, 0x55, 0x00, 0xC4, 0x8E, 0x21, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0xEA, //
};

} // namespace

const std::array<uint8_t, Lt9611uxcControlHal::EDID_SIZE>& Lt9611uxcControlHal::ReferenceEdid()
{
    return REFERENCE_EDID;
}

Lt9611uxcControlHal::Lt9611uxcControlHal(I2cCommunicator& i2c, GpioController& gpio)
    : m_I2c(i2c),
      m_Gpio(gpio),
      m_DataConvertor(),
      m_Mutex("Lt9611uxcControlHal"),
      m_Log(log4cpp::Category::getInstance("sw.lt9611uxccontrolhal"))
{
    // The pulse comes first so the chip is out of reset before any bus access below; it also runs
    // on a unit whose bus is not open.
    ResetPulse();
    // Without the bus (a simulated unit) there is no chip to identify or update.
    if (!m_I2c.IsOpen()) {
        SW_LOG_ERROR(m_Log, "i2c-%d is not open, the LT9611UXC is left alone", m_I2c.GetIndex());
        return;
    }
    // The id result is not checked here, so the firmware update runs even after a mismatch;
    // VerifyChipId and UpdateFirmware each take m_Mutex on their own.
    VerifyChipId();
    UpdateFirmware();
}

Lt9611uxcControlHal::~Lt9611uxcControlHal() = default;

int Lt9611uxcControlHal::WriteRegister(uint8_t reg, uint8_t value)
{
    return m_I2c.I2cWriteRegister(I2C_ADDRESS, reg, value);
}

int Lt9611uxcControlHal::ReadRegister(uint8_t reg, uint8_t& value)
{
    return m_I2c.I2cReadRegister(I2C_ADDRESS, reg, &value);
}

// Ends with the pin high after 100 ms of settling, so register access can follow directly; it
// takes no lock.
void Lt9611uxcControlHal::ResetPulse()
{
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, false);
    XP::CThread::Sleep(RESET_STEP_MS);
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, true);
    XP::CThread::Sleep(RESET_STEP_MS);
}

void Lt9611uxcControlHal::Reset()
{
    ResetPulse();
}

void Lt9611uxcControlHal::Enable()
{
    ResetPulse();
}

void Lt9611uxcControlHal::Disable()
{
    // Leaves the pin low with no wait; only Enable, Reset or a new instance raises it again.
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, false);
}

// Takes no lock itself: every caller holds m_Mutex from here until its LeaveBank. The write
// results are ignored.
void Lt9611uxcControlHal::EnterBank(uint8_t bank)
{
    WriteRegister(REG_BANK, BANK_CONTROL);
    WriteRegister(REG_BANK_ENABLE, 0x01);
    WriteRegister(REG_BANK, bank);
}

// Leaves REG_BANK at BANK_CONTROL with banks disabled, which is the state EnterBank starts from.
void Lt9611uxcControlHal::LeaveBank()
{
    WriteRegister(REG_BANK, BANK_CONTROL);
    WriteRegister(REG_BANK_ENABLE, 0x00);
}

bool Lt9611uxcControlHal::VerifyChipId()
{
    // Zeroed so that a failed read leaves 0 in its byte and the comparison below fails instead of
    // using stale data.
    uint8_t id[3] = {0, 0, 0};
    {
        XP::CMutexLocker lock(m_Mutex);
        EnterBank(BANK_CHIP_ID);
        for (uint8_t i = 0; i < 3; ++i) {
            ReadRegister(i, id[i]);
        }
        LeaveBank();
    }
    if (id[0] == CHIP_ID[0] && id[1] == CHIP_ID[1] && id[2] == CHIP_ID[2]) {
        SW_LOG_DEBUG(m_Log, "LT9611UX Chip ID = 0x%02x%02x%02x is correct", id[0], id[1], id[2]);
        return true;
    }
    SW_LOG_ERROR(m_Log, "LT9611UX Chip ID = 0x%02x%02x%02x is incorrect, check with Reset timing or I2C communication",
                 id[0], id[1], id[2]);
    return false;
}

// Writes the length to 0x41, then the bytes to consecutive registers from 0x42, then the send
// trigger. For example, Image View On gives 0x41=2, 0x42=0x40, 0x43=0x04, then 0x24=0x40. An empty
// frame still writes length 0 and the trigger. Only SetCecCustomCommand passes outside lengths,
// and it limits them to MAX_CEC_FRAME.
void Lt9611uxcControlHal::SendCecFrame(const uint8_t* frame, size_t length)
{
    XP::CMutexLocker lock(m_Mutex);
    EnterBank(BANK_HDMI);
    WriteRegister(REG_CEC_LENGTH, static_cast<uint8_t>(length & 0xFF));
    for (size_t i = 0; i < length; ++i) {
        WriteRegister(static_cast<uint8_t>(REG_CEC_FRAME + i), frame[i]);
    }
    WriteRegister(REG_CEC_SEND, CEC_SEND);
    LeaveBank();
}

void Lt9611uxcControlHal::SetCecPower(Enable_e enable)
{
    // Two bytes, header then opcode, with no operand.
    const uint8_t frame[] = {CEC_HEADER_TO_TV, enable == LT9611UXC_ENABLE ? CEC_IMAGE_VIEW_ON : CEC_STANDBY};
    SendCecFrame(frame, sizeof(frame));
}

void Lt9611uxcControlHal::SetCecAudioMute(Enable_e enable)
{
    // Three bytes: the header, the opcode, then the UI command operand.
    const uint8_t frame[] = {CEC_HEADER_TO_TV, CEC_USER_CONTROL_PRESSED,
                             enable == LT9611UXC_ENABLE ? CEC_UI_MUTE : CEC_UI_RESTORE_VOLUME};
    SendCecFrame(frame, sizeof(frame));
}

void Lt9611uxcControlHal::SetCecCustomCommand(const std::vector<unsigned char>& frame)
{
    // CEC allows no more; a long frame would run on from 0x42 over the bank's other registers
    // and on into the bank select at 0xFF.
    if (frame.size() > MAX_CEC_FRAME) {
        SW_LOG_ERROR(m_Log, "CEC frame of %zu bytes is longer than %zu, not sent", frame.size(), MAX_CEC_FRAME);
        return;
    }
    SendCecFrame(frame.data(), frame.size());
}

uint8_t Lt9611uxcControlHal::GetMipiRxCrcFifoStatus()
{
    XP::CMutexLocker lock(m_Mutex);
    uint8_t status = 0;
    EnterBank(BANK_MIPI_RX);
    // A failed read returns 0, the same value as no status bits set.
    ReadRegister(REG_MIPI_STATUS, status);
    LeaveBank();
    return status;
}

void Lt9611uxcControlHal::ClearMipiRxCrcFifoStatus()
{
    XP::CMutexLocker lock(m_Mutex);
    EnterBank(BANK_MIPI_RX);
    // Two writes in this order, both inside the same open bank, so the last value written is 0x03.
    WriteRegister(REG_MIPI_STATUS_CLEAR, 0x3F);
    WriteRegister(REG_MIPI_STATUS_CLEAR, 0x03);
    LeaveBank();
}

void Lt9611uxcControlHal::PackageYuv444ToRgb888(Enable_e enable)
{
    XP::CMutexLocker lock(m_Mutex);
    EnterBank(BANK_HDMI);
    WriteRegister(REG_YUV444_PACKING, enable == LT9611UXC_ENABLE ? 1 : 0);
    LeaveBank();
}

XP::CSlice<unsigned char> Lt9611uxcControlHal::GetDownstreamEdid()
{
    std::array<uint8_t, EDID_SIZE> edid = {};
    bool complete = true;
    size_t failedAt = 0;
    {
        XP::CMutexLocker lock(m_Mutex);
        EnterBank(BANK_HDMI);
        // The downstream source is selected before any byte is addressed. If this write fails,
        // nothing is read and failedAt stays 0.
        complete = WriteRegister(REG_EDID_SELECT, EDID_SELECT_DOWNSTREAM) == 0;
        for (size_t offset = 0; complete && offset < EDID_SIZE; ++offset) {
            // A failed offset write would make the next read return another byte.
            complete = WriteRegister(REG_EDID_OFFSET, static_cast<uint8_t>(offset)) == 0 &&
                       ReadRegister(REG_EDID_DATA, edid[offset]) == 0;
            // Updated on every pass, so when the loop stops on a failure it holds the offset that
            // failed.
            failedAt = offset;
        }
        LeaveBank();
    }
    if (!complete) {
        SW_LOG_ERROR(m_Log, "reading the downstream EDID failed at byte %zu, no EDID returned", failedAt);
        return XP::CSlice<unsigned char>();
    }
    // Only an exact 256-byte match with the reference counts as no sink; any byte that differs
    // means the data is returned.
    if (edid == REFERENCE_EDID) {
        SW_LOG_DEBUG(m_Log, "the chip returns its built-in EDID: no sink EDID");
        return XP::CSlice<unsigned char>();
    }
    return XP::CSlice<unsigned char>(edid.data(), edid.size());
}

std::vector<unsigned char> Lt9611uxcControlHal::TranslateTimingToRegData(const VideoTiming_t& timing) const
{
    // high gives bits 15-8, high4 bits 11-8 and low bits 7-0. For vtotal 1125 (0x0465) the values
    // are 0x04, 0x65. For hfp 88 (0x0058) high4 gives 0x00 and low 0x58. vs keeps only its low
    // byte, so vs 0x105 sends 0x05.
    const auto high = [](uint16_t value) { return static_cast<unsigned char>(value >> 8); };
    const auto high4 = [](uint16_t value) { return static_cast<unsigned char>((value >> 8) & 0x0F); };
    const auto low = [](uint16_t value) { return static_cast<unsigned char>(value & 0xFF); };
    return {high(timing.vtotal), low(timing.vtotal), high(timing.vact), low(timing.vact),
            high(timing.htotal), low(timing.htotal), high(timing.hact), low(timing.hact),
            low(timing.vs),      high4(timing.hs),   low(timing.hs),    high4(timing.vfp),
            low(timing.vfp),     high4(timing.hfp),  low(timing.hfp)};
}

void Lt9611uxcControlHal::SetVideoTiming(const VideoTiming_t& timing)
{
    // Built before the lock is taken, since it touches no chip state.
    const std::vector<unsigned char> data = TranslateTimingToRegData(timing);
    XP::CMutexLocker lock(m_Mutex);
    EnterBank(BANK_MIPI_RX);
    // data[i] goes to 0x0D + i, so the 15 values fill 0x0D to 0x1B in the order
    // TranslateTimingToRegData returns them.
    for (size_t i = 0; i < data.size(); ++i) {
        WriteRegister(static_cast<uint8_t>(REG_TIMING + i), data[i]);
    }
    LeaveBank();
    // The apply flag lives in the HDMI bank. The MIPI bank is therefore closed and the HDMI bank
    // opened separately, only after every timing value is written.
    EnterBank(BANK_HDMI);
    WriteRegister(REG_TIMING_APPLY, TIMING_APPLY);
    LeaveBank();
}

void Lt9611uxcControlHal::UpdateFirmware()
{
    // The flash programmer selects banks of its own on the same chip.
    XP::CMutexLocker lock(m_Mutex);
    // m_Mutex is held for the whole programming, so no other method of this driver can select a
    // bank meanwhile. The updater is a temporary built on the driver's GPIO controller and
    // converter.
    Lt9611uxcFirmwareUpdater(m_Gpio, m_DataConvertor).UpdateFirmware();
}
