/*
 * Drives the LT8668SX bridge over I2C, with a GPIO line for its reset. Each operation that touches
 * the chip takes m_Lock, points register 0xFF at a bank (through SelectBank, or EnterBank and
 * LeaveBank) and then reads or writes registers there, so a bank choice and the accesses that
 * depend on it run as one unit against other threads. The helpers in the anonymous namespace turn
 * raw register and InfoFrame bytes into the system's video, audio and colorimetry enumerations.
 * EDID and OSD programming goes through the flash programmer's driver table, and both end with a
 * reset pulse so the chip restarts from the new flash contents.
 */
#include "hal/Lt8668sxControlHal.h"

#include "core/CommonInterface.h"
#include "gpio/GpioController.h"
#include "hal/Lt8668sxFirmwareUpdater.h"
#include "hal/Lt8668sxFlash.h"
#include "hal/LtFirmwareUpdater.h"
#include "i2c/I2cCommunicator.h"
#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <array>

namespace {

// Banks: 0xE0 status and control (the normal bank), 0xE1 chip id, 0xE6 audio output, 0xF0
// InfoFrame capture. 0xEE = 1 opens the other banks while one is in use.
constexpr uint8_t REG_BANK = 0xFF;
constexpr uint8_t REG_BANK_ACCESS = 0xEE;
constexpr uint8_t BANK_MAIN = 0xE0;
constexpr uint8_t BANK_CHIP_ID = 0xE1;
constexpr uint8_t BANK_AUDIO = 0xE6;
constexpr uint8_t BANK_INFOFRAME = 0xF0;

// Bank 0xE0.
constexpr uint8_t REG_USBC_MISC0 = 0x84;
constexpr uint8_t REG_PIXEL_CLOCK = 0x85; // 24 bits, kHz, high byte first
constexpr uint8_t REG_H_TOTAL = 0x88;
constexpr uint8_t REG_V_TOTAL = 0x8A;
constexpr uint8_t REG_H_ACTIVE = 0x8C;
constexpr uint8_t REG_V_ACTIVE = 0x8E;
constexpr uint8_t REG_HDR_STATE = 0x93;
constexpr uint8_t REG_AUDIO_SOURCE = 0x94;
constexpr uint8_t REG_USBC_HOT_PLUG = 0x95;
constexpr uint8_t REG_AUDIO_DB1 = 0x9A; // audio InfoFrame data byte 1
constexpr uint8_t REG_AUDIO_DB2 = 0x9B;
constexpr uint8_t REG_AUDIO_DB4 = 0x9D;
constexpr uint8_t REG_COLOR_DEPTH = 0xA1;
constexpr uint8_t REG_CHROMA = 0xA2;
constexpr uint8_t REG_HDMI_HOT_PLUG = 0xA5;
constexpr uint8_t REG_OSD_VERSION_MAJOR = 0xA6;
constexpr uint8_t REG_OSD_VERSION_MINOR = 0xA7;
constexpr uint8_t REG_AVI_HIGH = 0xA8; // AVI data bytes 8-15 while the AVI request is on
constexpr uint8_t REG_INPUT_SELECT = 0xB0;
constexpr uint8_t REG_COLOR_SPACE = 0xB1;
constexpr uint8_t REG_MIPI_TX = 0xB3;
constexpr uint8_t REG_AVI_REQUEST = 0xB4;
constexpr uint8_t REG_OSD_DISPLAY = 0xB7;
constexpr uint8_t REG_OSD_IP = 0xB8; // four octets, first at 0xB8

// Values written to REG_INPUT_SELECT. GetInputSelection maps any read other than INPUT_USBC to
// HDMI, including the 0 left by a failed read.
constexpr uint8_t INPUT_HDMI = 0x11;
constexpr uint8_t INPUT_USBC = 0x22;

// Bank 0xF0: the InfoFrame type to capture, and where the captured frame starts.
constexpr uint8_t REG_CAPTURE_TYPE = 0x0E;
constexpr uint8_t REG_CAPTURE_DATA = 0xC2;
constexpr uint8_t INFOFRAME_DRM = 0x87;
constexpr uint8_t INFOFRAME_AUDIO = 0x84;
constexpr uint8_t INFOFRAME_AVI = 0x82;

// Bank 0xE6.
constexpr uint8_t REG_AUDIO_OUTPUT = 0x18; // 1 S/PDIF, 0 I2S

// Expected contents of registers 0x00 and 0x01 in bank 0xE1, compared byte for byte by
// VerifyChipId.
constexpr uint8_t CHIP_ID[2] = {0x19, 0x01};

// RESET_STEP_MS is each half of ResetPulse. The others are settle delays: after a capture request,
// or between the MIPI read and the toggle write.
constexpr uint32_t RESET_STEP_MS = 100;
constexpr uint32_t AVI_WAIT_MS = 100;
constexpr uint32_t HDR_WAIT_MS = 100;
constexpr uint32_t AUDIO_WAIT_MS = 50;
constexpr uint32_t MIPI_TX_WAIT_MS = 10;

// Scratch file for converted OSD data. It is the same path as Lt8668sxFirmwareUpdater::IMAGE_FILE,
// so OSD and firmware programming share one file, and both run under m_Lock.
constexpr const char* OSD_IMAGE_FILE = "/tmp/lt8668sx.bin";
constexpr const char* OSD_VERSION_PREFIX = "Osd_Version";
// In sscanf terms, a marker named Osd_Version_1.3_x gives major 1 and minor 3. The trailing %*[^_]
// is matched and discarded.
constexpr const char* OSD_VERSION_PATTERN = "Osd_Version_%d.%d_%*[^_]";

// Snap searches these lists in order. Neighbouring entries are always more than four apart (the
// closest are 1050 and 1024), so at most one entry can match a value.
constexpr std::array<uint32_t, 13> STANDARD_WIDTHS = {4096, 3840, 2560, 2304, 1920, 1680, 1600,
                                                      1440, 1280, 1024, 800,  720,  640};
constexpr std::array<uint32_t, 14> STANDARD_HEIGHTS = {2880, 2160, 1600, 1440, 1200, 1080, 1050,
                                                       1024, 900,  768,  720,  600,  576,  480};

// Measured sizes wobble by a pixel or two around the standard ones.
template <size_t N>
uint32_t Snap(uint32_t value, const std::array<uint32_t, N>& standards)
{
    // Accepts a value within two of the standard, using only additions so no unsigned subtraction
    // can wrap. For 1920, the values 1918 and 1922 snap, while 1917 and 1923 match nothing and
    // come back as measured.
    for (uint32_t standard : standards) {
        if (value + 3 > standard && value < standard + 3) {
            return standard;
        }
    }
    return value;
}

// Codes 0 to 2 have their own formats. Every code above 2 is taken as 4:2:0.
VideoChromaFormat_e DecodeChroma(uint8_t value)
{
    switch (value) {
    case 0: return VIDEO_CHROMA_RGB444;
    case 1: return VIDEO_CHROMA_YCBCR422;
    case 2: return VIDEO_CHROMA_YCBCR444;
    default: return VIDEO_CHROMA_YCBCR420;
    }
}

// Codes 2 and 3 mean 10 and 12 bit. Every other code reports 8 bit, including the 0 from a failed
// read.
VideoColorDepth_e DecodeDepth(uint8_t value)
{
    switch (value) {
    case 2: return VIDEO_COLOR_DEPTH_10;
    case 3: return VIDEO_COLOR_DEPTH_12;
    default: return VIDEO_COLOR_DEPTH_8;
    }
}

// Codes 1, 3 and 4 have their own types. Code 0, code 2 and any other value report plain PCM.
AudioSourceType_e DecodeAudioSource(uint8_t value)
{
    switch (value) {
    case 1: return AUDIO_SOURCE_TYPE_RAW_BITSTREAM;
    case 3: return AUDIO_SOURCE_TYPE_HBR;
    case 4: return AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM;
    default: return AUDIO_SOURCE_TYPE_PCM;
    }
}

// Channel count field of the audio InfoFrame (count - 1); 0 "refer to stream header".
AudioChannelNumber_e DecodeChannelCount(uint8_t dataByte1)
{
    // The whole low nibble is taken as the code. Code 3 gives the enumerator with value 4, while
    // codes 0 and 8 to 15 give AUDIO_CHANNEL_NUMBER_NONE.
    const uint8_t code = dataByte1 & 0x0F;
    return code >= 1 && code <= 7 ? static_cast<AudioChannelNumber_e>(code + 1) : AUDIO_CHANNEL_NUMBER_NONE;
}

// MISC0 bits 4-1 of the DisplayPort main stream attributes.
Colorimetry_e DecodeUsbcColorimetry(uint8_t misc0)
{
    // Bits 4 to 1 of MISC0 index the table, so every index from 0 to 15 has an entry. The entry is
    // cast straight to Colorimetry_e.
    static constexpr uint32_t TABLE[16] = {1, 4, 4, 1, 1, 1, 1, 12, 1, 5, 5, 1, 8, 3, 3, 1};
    return static_cast<Colorimetry_e>(TABLE[(misc0 >> 1) & 0x0F]);
}

// The AVI InfoFrame from header byte 0: data byte n at index 3 + n.
Colorimetry_e DecodeHdmiColorimetry(const uint8_t* avi)
{
    // C is data byte 2 bits 7-6, EC is data byte 3 bits 6-4, and ACE is data byte 14 bits 7-4.
    // Each is read at index 3 + n.
    const uint8_t c = (avi[3 + 2] >> 6) & 0x03;
    const uint8_t ec = (avi[3 + 3] >> 4) & 0x07;
    const uint8_t ace = (avi[3 + 14] >> 4) & 0x0F;
    // C values 0 to 2 give enumerators 1 to 3. C = 3 passes to EC, whose values 0 to 6 give 4 to
    // 10. EC = 7 passes to ACE, whose values 0 to 2 give 11 to 13; anything higher gives
    // COLORIMETRY_NONE.
    if (c < 3) {
        return static_cast<Colorimetry_e>(c + 1);
    }
    if (ec < 7) {
        return static_cast<Colorimetry_e>(ec + 4);
    }
    return ace <= 2 ? static_cast<Colorimetry_e>(ace + 11) : COLORIMETRY_NONE;
}

struct OsdRegion_t {
    uint8_t region;
    const char* name;
};

// Built on first use. Maps each OSD update kind to the flash region code passed to osd_upgrade and
// to the name used in log lines. UpdateOsdConfigFile refuses any kind not in the map.
const std::map<Lt8668sxControlHal::UpdateType_e, OsdRegion_t>& OsdRegions()
{
    static const std::map<Lt8668sxControlHal::UpdateType_e, OsdRegion_t> regions = {
        {Lt8668sxControlHal::UPDATE_TYPE_OSD_COLOR, {RTEMS_UPDATE_OSD_COLOR, "Color"}},
        {Lt8668sxControlHal::UPDATE_TYPE_OSD_CMD, {RTEMS_UPDATE_OSD_CMD, "Cmd"}},
        {Lt8668sxControlHal::UPDATE_TYPE_OSD_FONT, {RTEMS_UPDATE_OSD_FONT, "Font"}},
    };
    return regions;
}

// One strict decimal octet: digits only, at most 255.
bool ParseOctet(const std::string& text, uint8_t& octet)
{
    // Text that is empty or longer than three characters fails before any digit is read, so the
    // value never exceeds 999. Leading zeros pass: 010 gives 10.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) {
        return false;
    }
    octet = static_cast<uint8_t>(value);
    return true;
}

// Needs exactly three dots around four valid octets. 1.2.3 fails at the third field, because a dot
// must follow there and none does. 1.2.3.4.5 fails at the fourth field, because a dot follows
// where none may. On failure, octets may already be partly written.
bool ParseIpv4(const std::string& text, uint8_t (&octets)[4])
{
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', start);
        const bool last = i == 3;
        if (last != (dot == std::string::npos)) {
            return false;
        }
        const size_t end = last ? text.size() : dot;
        if (!ParseOctet(text.substr(start, end - start), octets[i])) {
            return false;
        }
        // Moves past the dot. After the fourth field, start is no longer read.
        start = end + 1;
    }
    return true;
}

// Flags of the HDR InfoFrame state seen last (1 or 3); shared by every driver instance.
bool g_HdrStateThreeSeen = false;
// After any read of state 1 or 3, at most one of the two flags is true. Reads of 2, or of any
// other value, leave both flags as they are.
bool g_HdrStateOneSeen = false;

} // namespace

// Bounds are in 0.01 Hz, inclusive, and no two ranges overlap. There are gaps between classes:
// 24.50 Hz (2450) falls in none and yields VIDEO_FRAME_RATE_NONE.
const std::map<VideoFrameRate_e, Lt8668sxControlHal::FrameRateRange_t> Lt8668sxControlHal::m_FrameRateTable = {
    {VIDEO_FRAME_RATE_23_98, {2374, 2398}}, {VIDEO_FRAME_RATE_24, {2399, 2424}},
    {VIDEO_FRAME_RATE_25, {2475, 2525}},    {VIDEO_FRAME_RATE_29_97, {2967, 2998}},
    {VIDEO_FRAME_RATE_30, {2999, 3030}},    {VIDEO_FRAME_RATE_50, {4950, 5050}},
    {VIDEO_FRAME_RATE_59_94, {5934, 5996}}, {VIDEO_FRAME_RATE_60, {5997, 6060}},
    {VIDEO_FRAME_RATE_100, {9900, 10100}},  {VIDEO_FRAME_RATE_120, {11880, 12120}},
};

// The reset pulse runs even when the bus is closed; only the id check and the firmware update need
// the bus.
Lt8668sxControlHal::Lt8668sxControlHal(I2cCommunicator& i2c, GpioController& gpio)
    : m_I2c(i2c),
      m_Gpio(gpio),
      m_DataConvertor(),
      m_Log(log4cpp::Category::getInstance("sw.lt8668sxcontrolhal")),
      m_Lock("Lt8668sxControlHal")
{
    XP::CMutexLocker lock(m_Lock);
    ResetPulse();
    // Without the bus (a simulated unit) there is no chip to identify or update.
    if (!m_I2c.IsOpen()) {
        SW_LOG_ERROR(m_Log, "i2c-%d is not open, the LT8668SX is left alone", m_I2c.GetIndex());
        return;
    }
    // A wrong id is only logged. The firmware update runs anyway.
    VerifyChipId();
    UpdateFirmware();
}

Lt8668sxControlHal::~Lt8668sxControlHal() = default;

// Each register access takes m_Lock itself, while the public methods above it already hold it, and
// the constructor also calls locking methods. These nested acquisitions rely on XP::CMutex being
// re-entrant.
int Lt8668sxControlHal::WriteRegister(uint8_t reg, uint8_t value)
{
    XP::CMutexLocker lock(m_Lock);
    return m_I2c.I2cWriteRegister(DEVICE_ADDR, reg, value);
}

int Lt8668sxControlHal::ReadRegister(uint8_t reg, uint8_t& value)
{
    XP::CMutexLocker lock(m_Lock);
    return m_I2c.I2cReadRegister(DEVICE_ADDR, reg, &value);
}

// Failures are swallowed: the value stays 0, which the decoders treat as no timing, 8 bit, PCM,
// and so on.
uint8_t Lt8668sxControlHal::Read(uint8_t reg)
{
    uint8_t value = 0;
    ReadRegister(reg, value);
    return value;
}

// Writes only register 0xFF. The caller must keep m_Lock until it is done with that bank, or
// another thread could switch banks in between.
void Lt8668sxControlHal::SelectBank(uint8_t bank)
{
    WriteRegister(REG_BANK, bank);
}

// Order matters. 0xEE is written while 0xE0 is selected, so that bank is chosen first, then access
// is opened, and only then is the target bank selected.
void Lt8668sxControlHal::EnterBank(uint8_t bank)
{
    SelectBank(BANK_MAIN);
    WriteRegister(REG_BANK_ACCESS, 0x01);
    SelectBank(bank);
}

// Leaves bank 0xE0 selected with the access flag cleared. Methods that only call
// SelectBank(BANK_MAIN) expect this state.
void Lt8668sxControlHal::LeaveBank()
{
    SelectBank(BANK_MAIN);
    WriteRegister(REG_BANK_ACCESS, 0x00);
}

void Lt8668sxControlHal::SetResetLine(bool run)
{
    // true drives the pin high, which releases reset; false holds the chip in reset.
    m_Gpio.SetValue(RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, run);
}

void Lt8668sxControlHal::ResetPulse()
{
    // Returns only after the line has been high for RESET_STEP_MS, so the caller's next access
    // comes after the chip has started from flash.
    SetResetLine(false);
    XP::CThread::Sleep(RESET_STEP_MS);
    SetResetLine(true);
    XP::CThread::Sleep(RESET_STEP_MS);
}

void Lt8668sxControlHal::Reset()
{
    XP::CMutexLocker lock(m_Lock);
    ResetPulse();
}

void Lt8668sxControlHal::Disable()
{
    XP::CMutexLocker lock(m_Lock);
    SetResetLine(false);
}

void Lt8668sxControlHal::Enable()
{
    XP::CMutexLocker lock(m_Lock);
    SetResetLine(true);
}

bool Lt8668sxControlHal::VerifyChipId()
{
    XP::CMutexLocker lock(m_Lock);
    // The id registers sit in bank 0xE1, so access is opened and closed around them. A failed read
    // leaves 0 and fails the comparison.
    EnterBank(BANK_CHIP_ID);
    const uint8_t high = Read(0x00);
    const uint8_t low = Read(0x01);
    LeaveBank();
    if (high == CHIP_ID[0] && low == CHIP_ID[1]) {
        SW_LOG_DEBUG(m_Log, "LT8668SX chip ID = 0x%02x%02x is correct", high, low);
        return true;
    }
    SW_LOG_ERROR(m_Log, "LT8668SX chip ID = 0x%02x%02x is incorrect, check with Reset timing or I2C communication",
                 high, low);
    return false;
}

void Lt8668sxControlHal::ResetMipiTx()
{
    XP::CMutexLocker lock(m_Lock);
    m_Log.debug("%s:%d ResetMipiTx", __func__, __LINE__);
    SelectBank(BANK_MAIN);
    // The write flips the value whatever it was: 0 becomes 1, and any nonzero value becomes 0.
    const uint8_t value = Read(REG_MIPI_TX);
    XP::CThread::Sleep(MIPI_TX_WAIT_MS);
    WriteRegister(REG_MIPI_TX, value == 0 ? 1 : 0);
    Read(REG_MIPI_TX);
}

bool Lt8668sxControlHal::SetInputSelection(Lt8668sxInputSource_e source)
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    // Any source value other than HDMI selects USB-C.
    if (source == LT8668SX_INPUT_SOURCE_HDMI) {
        WriteRegister(REG_INPUT_SELECT, INPUT_HDMI);
        SW_LOG_DEBUG(m_Log, "Input Source is HDMI");
    } else {
        WriteRegister(REG_INPUT_SELECT, INPUT_USBC);
        SW_LOG_DEBUG(m_Log, "Input Source is USB Type-C");
    }
    return true;
}

Lt8668sxControlHal::Lt8668sxInputSource_e Lt8668sxControlHal::GetInputSelection()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    return Read(REG_INPUT_SELECT) == INPUT_USBC ? LT8668SX_INPUT_SOURCE_USBC : LT8668SX_INPUT_SOURCE_HDMI;
}

int Lt8668sxControlHal::SetAudioMode(AudioMode_e mode)
{
    XP::CMutexLocker lock(m_Lock);
    // The output register lives in bank 0xE6. The exit from that bank is written out inline
    // instead of calling LeaveBank, so the result of the last write becomes the return value.
    EnterBank(BANK_AUDIO);
    if (mode == AUDIO_MODE_RAW) {
        WriteRegister(REG_AUDIO_OUTPUT, 1);
        SW_LOG_DEBUG(m_Log, "LT8668SX set audio mode: SPDIF");
    } else {
        WriteRegister(REG_AUDIO_OUTPUT, 0);
        SW_LOG_DEBUG(m_Log, "LT8668SX set audio mode: IIS");
    }
    SelectBank(BANK_MAIN);
    return WriteRegister(REG_BANK_ACCESS, 0x00);
}

void Lt8668sxControlHal::SetColorSpace(Lt8668sxColorSpace_e colorSpace)
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    // Any other enumerator value writes nothing and leaves the register as it was.
    if (colorSpace == LT8668SX_COLOR_SPACE_CODE_9) {
        WriteRegister(REG_COLOR_SPACE, 0x11);
    } else if (colorSpace == LT8668SX_COLOR_SPACE_CODE_4) {
        WriteRegister(REG_COLOR_SPACE, 0x00);
    }
}

Lt8668sxControlHal::Status_t Lt8668sxControlHal::GetStatus()
{
    XP::CMutexLocker lock(m_Lock);
    Status_t status;
    // Set before the early return, so a status without timing still carries allocation 32.
    status.audioChannelAllocation = static_cast<AudioChannelLayout_e>(32);

    SelectBank(BANK_MAIN);
    // Each 16-bit value is stored high byte at reg and low byte at reg + 1.
    auto read16 = [this](uint8_t reg) {
        const uint32_t high = Read(reg);
        return high << 8 | Read(static_cast<uint8_t>(reg + 1));
    };
    const uint32_t width = read16(REG_H_ACTIVE);
    const uint32_t height = read16(REG_V_ACTIVE);
    // A zero active size means no timing. Every other field keeps its default, and the audio
    // registers are not read.
    if (width == 0 || height == 0) {
        return status;
    }
    status.width = Snap(width, STANDARD_WIDTHS);
    status.height = Snap(height, STANDARD_HEIGHTS);

    // Three bytes at 0x85 to 0x87, assembled high byte first, giving the clock in kHz.
    uint64_t pixelClock = 0;
    for (uint8_t i = 0; i < 3; ++i) {
        pixelClock = pixelClock << 8 | Read(static_cast<uint8_t>(REG_PIXEL_CLOCK + i));
    }
    status.hTotal = read16(REG_H_TOTAL);
    status.vTotal = read16(REG_V_TOTAL);
    const uint64_t total = static_cast<uint64_t>(status.hTotal) * status.vTotal;
    // Clock in kHz times 100000, divided by pixels per frame, gives the rate in 0.01 Hz. 148500
    // kHz over 2200 x 1125 = 2475000 gives 6000, which is VIDEO_FRAME_RATE_60; 148352 kHz gives
    // 5994, which is 59.94. A zero total gives rate 0, which matches no class.
    const uint64_t rate = total == 0 ? 0 : pixelClock * 100000 / total;
    status.frameRate = GetTranslateFrameRate(rate);
    status.scanType = VIDEO_SCAN_PROGRESSIVE;

    status.colorDepth = DecodeDepth(Read(REG_COLOR_DEPTH));
    status.chromaFormat = DecodeChroma(Read(REG_CHROMA));

    const uint8_t dataByte1 = Read(REG_AUDIO_DB1);
    const uint8_t dataByte2 = Read(REG_AUDIO_DB2);
    const uint8_t dataByte4 = Read(REG_AUDIO_DB4);
    const uint8_t source = Read(REG_AUDIO_SOURCE);
    status.audioChannelNumber = DecodeChannelCount(dataByte1);
    // Sample frequency is data byte 2 bits 4-2 and sample size is bits 1-0. Both are cast straight
    // to the enumerations as CTA-861 codes.
    status.audioSampleFrequency = static_cast<AudioSampleRate_e>((dataByte2 >> 2) & 0x07);
    status.audioSampleSize = static_cast<AudioBitDepth_e>(dataByte2 & 0x03);
    // Data byte 4 is the speaker allocation. The channel count derived from it is kept apart from
    // the InfoFrame's own count in audioChannelNumber.
    status.audioChannelAllocation = static_cast<AudioChannelLayout_e>(dataByte4);
    status.audioLayoutChannelNumber = CommonInterface::GetTranslateAudioChannelNumberLayout(status.audioChannelAllocation);
    status.audioSourceType = DecodeAudioSource(source);
    return status;
}

VideoFrameRate_e Lt8668sxControlHal::GetTranslateFrameRate(uint64_t rate)
{
    // std::map iterates in key order, so if ranges overlapped, the lowest key would win. The table
    // has no overlaps.
    for (const auto& [frameRate, range] : m_FrameRateTable) {
        if (rate >= range.minRate && rate <= range.maxRate) {
            return frameRate;
        }
    }
    return VIDEO_FRAME_RATE_NONE;
}

bool Lt8668sxControlHal::GetHdmiHotPlugState()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    // Only a value of exactly 1 counts as plugged; the 0 from a failed read counts as unplugged.
    return Read(REG_HDMI_HOT_PLUG) == 1;
}

bool Lt8668sxControlHal::GetUsbcHotPlugState()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    return Read(REG_USBC_HOT_PLUG) == 1;
}

Colorimetry_e Lt8668sxControlHal::GetHdmiInputColorimetry()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    WriteRegister(REG_AVI_REQUEST, 1);
    // AVI_WAIT_MS gives the chip time to present the frame before the 19 bytes are read.
    XP::CThread::Sleep(AVI_WAIT_MS);

    // Header bytes 0-2 and data bytes 0-7 at 0x85-0x8F, data bytes 8-15 at 0xA8-0xAF.
    uint8_t avi[19] = {};
    // 0x85 + 0..10 covers header bytes 0-2 and data bytes 0-7. The second loop fills indices 11 to
    // 18 with data bytes 8-15.
    for (uint8_t i = 0; i < 11; ++i) {
        avi[i] = Read(static_cast<uint8_t>(REG_PIXEL_CLOCK + i));
    }
    for (uint8_t i = 0; i < 8; ++i) {
        avi[11 + i] = Read(static_cast<uint8_t>(REG_AVI_HIGH + i));
    }
    // While the request stands the chip shows the InfoFrame where GetStatus reads the
    // timing: end it whether or not an AVI InfoFrame came.
    WriteRegister(REG_AVI_REQUEST, 0);

    SW_LOG_DEBUG(m_Log, "LT8668SX get the AVI metadata from input source: ");
    SW_LOG_DEBUG(m_Log, "%s", LtCommon::FormatArrayToString(avi, sizeof(avi)).c_str());
    // Byte 0 must be the AVI type code. Anything else, including all zeros after failed reads,
    // means no AVI InfoFrame was captured.
    if (avi[0] != INFOFRAME_AVI) {
        return COLORIMETRY_NONE;
    }
    return DecodeHdmiColorimetry(avi);
}

Colorimetry_e Lt8668sxControlHal::GetUsbcInputColorimetry()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    const uint8_t misc0 = Read(REG_USBC_MISC0);
    SW_LOG_DEBUG(m_Log, "LT8668SX get the symbol misc0 from Usbc MSA packet: 0x%02x", misc0);
    return DecodeUsbcColorimetry(misc0);
}

bool Lt8668sxControlHal::GetHdrChangedStatus()
{
    XP::CMutexLocker lock(m_Lock);
    SelectBank(BANK_MAIN);
    // The reads 3, 3, 1, 2, 2, 0, 1 return true, false, true, true, true, false, false. State 2
    // always reports a change; 1 and 3 report one only when they differ from the last of those two
    // seen. The flags are process-global, so every instance shares one history.
    switch (Read(REG_HDR_STATE)) {
    case 2: return true;
    case 3:
        if (g_HdrStateThreeSeen) {
            return false;
        }
        g_HdrStateThreeSeen = true;
        g_HdrStateOneSeen = false;
        return true;
    case 1:
        if (g_HdrStateOneSeen) {
            return false;
        }
        g_HdrStateOneSeen = true;
        g_HdrStateThreeSeen = false;
        return true;
    default: return false;
    }
}

LtCommon::HdrMetaData_t Lt8668sxControlHal::GetHdrMetaData()
{
    XP::CMutexLocker lock(m_Lock);
    LtCommon::HdrMetaData_t meta;
    // Capture works in bank 0xF0. Writing a type to REG_CAPTURE_TYPE requests that InfoFrame, and
    // after the wait the captured bytes start at REG_CAPTURE_DATA.
    EnterBank(BANK_INFOFRAME);
    WriteRegister(REG_CAPTURE_TYPE, INFOFRAME_DRM);
    XP::CThread::Sleep(HDR_WAIT_MS);
    // Bytes are copied without checking which type was captured, unlike GetHdmiInputColorimetry.
    for (size_t i = 0; i < LtCommon::HdrMetaData_t::SIZE; ++i) {
        meta.bytes[i] = Read(static_cast<uint8_t>(REG_CAPTURE_DATA + i));
    }
    LeaveBank();
    SW_LOG_DEBUG(m_Log, "LT8668SX get the HDR metadata from input source: ");
    SW_LOG_DEBUG(m_Log, "%s", LtCommon::FormatArrayToString(meta.bytes, LtCommon::HdrMetaData_t::SIZE).c_str());
    return meta;
}

LtCommon::AudioInfoFrame_u Lt8668sxControlHal::GetAudioInfoFrame()
{
    XP::CMutexLocker lock(m_Lock);
    LtCommon::AudioInfoFrame_u frame;
    EnterBank(BANK_INFOFRAME);
    // Same capture sequence as GetHdrMetaData, with the audio type and a shorter wait.
    WriteRegister(REG_CAPTURE_TYPE, INFOFRAME_AUDIO);
    XP::CThread::Sleep(AUDIO_WAIT_MS);
    for (size_t i = 0; i < LtCommon::AudioInfoFrame_u::SIZE; ++i) {
        frame.bytes[i] = Read(static_cast<uint8_t>(REG_CAPTURE_DATA + i));
    }
    LeaveBank();
    return frame;
}

bool Lt8668sxControlHal::UpdateEdid(const std::string& path)
{
    XP::CMutexLocker lock(m_Lock);
    // The path is resolved under the device root before the programmer sees it; log lines show the
    // caller's path.
    const std::string resolved = XP::DeviceRoot::Resolve(path);
    // edid_upgrade loads the file, erases and programs the EDID sector, and verifies it by reading
    // it back. A nonzero result means one of those steps failed.
    if (lt8668sx_get_driver_address_table()->edid_upgrade(resolved.c_str()) != 0) {
        SW_LOG_ERROR(m_Log, "EDID %s could not be written", path.c_str());
        return false;
    }
    // The reset runs only after success, so the chip restarts with the new EDID. A failed write
    // leaves the chip running untouched.
    ResetPulse();
    return true;
}

XP::CSlice<unsigned char> Lt8668sxControlHal::ReadEdid()
{
    XP::CMutexLocker lock(m_Lock);
    unsigned char edid[EDID_SIZE] = {};
    // edid_read reads 256 bytes from the EDID base into the programmer's shared buffer and copies
    // them into edid.
    lt8668sx_get_driver_address_table()->edid_read(edid, EDID_SIZE);
    return XP::CSlice<unsigned char>(edid, EDID_SIZE);
}

void Lt8668sxControlHal::EnableOsdDisplay(bool enable)
{
    XP::CMutexLocker lock(m_Lock);
    WriteRegister(REG_OSD_DISPLAY, enable ? 1 : 0);
}

void Lt8668sxControlHal::SetOsdOverlayIpAddr(const std::string& ipAddr)
{
    XP::CMutexLocker lock(m_Lock);
    // The first octet goes to 0xB8 and the fourth to 0xBB. Nothing is written unless all four
    // octets parse.
    uint8_t octets[4] = {};
    if (!ParseIpv4(ipAddr, octets)) {
        SW_LOG_ERROR(m_Log, "%s is not an IPv4 address", ipAddr.c_str());
        return;
    }
    for (uint8_t i = 0; i < 4; ++i) {
        WriteRegister(static_cast<uint8_t>(REG_OSD_IP + i), octets[i]);
    }
}

void Lt8668sxControlHal::GetOsdVersionNum(std::vector<unsigned char>& version)
{
    XP::CMutexLocker lock(m_Lock);
    if (version.size() < 2) {
        version.resize(2);
    }
    SelectBank(BANK_MAIN);
    version[0] = Read(REG_OSD_VERSION_MAJOR);
    version[1] = Read(REG_OSD_VERSION_MINOR);
}

void Lt8668sxControlHal::UpdateOsdConfigFile(UpdateType_e type, const std::string& path)
{
    XP::CMutexLocker lock(m_Lock);
    // Each check returns before any conversion, so a refused call leaves both the flash and the
    // scratch file untouched.
    if (path.empty()) {
        SW_LOG_ERROR(m_Log, "File name %s is empty", path.c_str());
        return;
    }
    if (!XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(path))) {
        SW_LOG_ERROR(m_Log, "File %s does not exist", path.c_str());
        return;
    }
    const auto found = OsdRegions().find(type);
    if (found == OsdRegions().end()) {
        SW_LOG_ERROR(m_Log, "Invalid update type: %d", static_cast<int>(type));
        return;
    }
    const OsdRegion_t& region = found->second;
    const std::string image = XP::DeviceRoot::Resolve(OSD_IMAGE_FILE);

    // A converted count of zero or less counts as failure, and the flash region is then left
    // alone.
    if (m_DataConvertor.TxtToBin(path, OSD_IMAGE_FILE, false) <= 0) {
        SW_LOG_ERROR(m_Log, "Failed to convert %s file to binary", region.name);
    } else {
        SW_LOG_DEBUG(m_Log, "LT8668SX updates OSD %s\n", region.name);
        if (lt8668sx_get_driver_address_table()->osd_upgrade(region.region, image.c_str()) != 0) {
            SW_LOG_ERROR(m_Log, "Failed to update OSD %s\n", region.name);
        }
    }
    // Runs on every path after conversion was attempted, whether or not it succeeded.
    if (XP::CFs::FsNodeExists(image)) {
        XP::CFs::DelFile(image);
    }
}

void Lt8668sxControlHal::UpdateOsd()
{
    XP::CMutexLocker lock(m_Lock);
    XP::CDirectory dir;
    // A missing directory means nothing to update, and no reset follows.
    if (!dir.Open(XP::DeviceRoot::Resolve(OSD_DIR))) {
        return;
    }
    const std::string prefix = OSD_VERSION_PREFIX;
    std::string marker;
    // The first listed name with the prefix is taken. If several markers exist, directory order
    // decides.
    for (std::string name = dir.GetNextFile(); !name.empty(); name = dir.GetNextFile()) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            marker = name;
            break;
        }
    }
    if (marker.empty()) {
        dir.Close();
        return;
    }
    // The chip reports its version in bytes, so the file's is compared in bytes too.
    const LtFirmwareUpdater::Version_t fileVersion = LtFirmwareUpdater::ParseVersion(marker, OSD_VERSION_PATTERN);
    std::vector<unsigned char> chipVersion(2, 0);
    GetOsdVersionNum(chipVersion);
    // Any difference, older or newer, triggers programming. Only versions equal in both bytes skip
    // it.
    const bool needed = fileVersion[0] != chipVersion[0] || fileVersion[1] != chipVersion[1];
    dir.Close();
    if (!needed) {
        return;
    }

    SW_LOG_DEBUG(m_Log, "LT8668SX updates OSD config file: V%d.%d", fileVersion[0], fileVersion[1]);
    const std::string dirPath = OSD_DIR;
    // The three regions are programmed in turn. A failure in one is only logged by
    // UpdateOsdConfigFile, and the reset runs regardless.
    UpdateOsdConfigFile(UPDATE_TYPE_OSD_COLOR, dirPath + "Myfg0fg1bg_sram.txt");
    UpdateOsdConfigFile(UPDATE_TYPE_OSD_CMD, dirPath + "Mycmd_sram.txt");
    UpdateOsdConfigFile(UPDATE_TYPE_OSD_FONT, dirPath + "FontData.txt");
    ResetPulse();
}

void Lt8668sxControlHal::UpdateFirmware()
{
    XP::CMutexLocker lock(m_Lock);
    // A new updater is built on each call with this object's GPIO and converter. Holding m_Lock
    // keeps it apart from the other flash and register users.
    Lt8668sxFirmwareUpdater(m_Gpio, m_DataConvertor).UpdateFirmware();
}
