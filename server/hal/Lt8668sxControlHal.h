#pragma once
// The Lontium LT8668SX input bridge (device 0x43 on "/dev/i2c-1"): takes the HDMI and the
// USB-C video input and hands the picture to the logic over MIPI DSI. Its firmware reports
// what it receives in a register file (bank 0xE0); the driver selects the input, decodes the
// input timing, colour, audio and HDR state into the system's enumerations, captures the
// AVI, HDR and audio InfoFrames, keeps the input EDID and the on-screen-display data in the
// chip's flash (through the flash programmer) and restarts its MIPI transmitter.
//
// Writing 0xFF selects the bank that later register numbers address, so every operation is a
// sequence of bank selections and accesses. The driver is called from the shared schedule,
// the processing schedule, the EDID store and parameter-server threads: each operation runs
// whole under the driver's lock, bank selection to bank restore, and the flash programmer
// (which keeps its state in process-global buffers) is only ever called under it.
//
// I2C failures are not reported by the operations: a failed read leaves 0, so a missing chip
// reads as no input, no hot plug, HDMI selected, no HDR change.
#include "common/AudioTypes.h"
#include "common/VideoTypes.h"
#include "hal/DataConvertor.h"
#include "hal/LtCommon.h"
#include "xp/CMutex.h"
#include "xp/CSlice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

class I2cCommunicator;
class GpioController;

class Lt8668sxControlHal {
public:
    enum Lt8668sxInputSource_e : uint32_t {
        LT8668SX_INPUT_SOURCE_HDMI = 1,
        LT8668SX_INPUT_SOURCE_USBC = 2,
    };

    // Colour-space setting of the chip (register 0xB1): only these two codes act.
    enum Lt8668sxColorSpace_e : uint32_t {
        LT8668SX_COLOR_SPACE_CODE_4 = 4, // 0xB1 = 0x00
        LT8668SX_COLOR_SPACE_CODE_9 = 9, // 0xB1 = 0x11
    };

    // OSD data kinds kept in the chip's flash.
    enum UpdateType_e : uint32_t {
        UPDATE_TYPE_OSD_COLOR = 2,
        UPDATE_TYPE_OSD_CMD = 3,
        UPDATE_TYPE_OSD_FONT = 4,
    };

    // Inclusive bounds of a frame rate, in 0.01 Hz.
    struct FrameRateRange_t {
        uint64_t minRate = 0;
        uint64_t maxRate = 0;
        bool operator==(const FrameRateRange_t&) const = default;
    };

    // The input as the chip measures it. Zero (but the channel allocation 32) without timing.
    struct Status_t {
        uint32_t width = 0;  // active pixels, snapped to a standard width
        uint32_t height = 0; // active lines, snapped to a standard height
        uint32_t hTotal = 0;
        uint32_t vTotal = 0;
        VideoFrameRate_e frameRate = VIDEO_FRAME_RATE_NONE;
        VideoScanType_e scanType = VIDEO_SCAN_NONE;
        VideoChromaFormat_e chromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e colorDepth = VIDEO_COLOR_DEPTH_NONE;
        AudioSourceType_e audioSourceType = AUDIO_SOURCE_TYPE_NONE;
        AudioChannelNumber_e audioChannelNumber = AUDIO_CHANNEL_NUMBER_NONE;       // from the audio InfoFrame
        AudioChannelNumber_e audioLayoutChannelNumber = AUDIO_CHANNEL_NUMBER_NONE; // of the speaker allocation
        AudioChannelLayout_e audioChannelAllocation = AUDIO_CHANNEL_LAYOUT_FL_FR;  // CTA-861 speaker allocation
        AudioSampleRate_e audioSampleFrequency = AUDIO_SAMPLE_RATE_NONE;           // CTA-861 code 1-7
        AudioBitDepth_e audioSampleSize = AUDIO_BIT_DEPTH_NONE;                    // CTA-861 code 1-3

        bool operator==(const Status_t&) const = default;
    };

    static constexpr uint16_t DEVICE_ADDR = 0x43;
    // MIO pin of the reset line: low holds the chip in reset.
    static constexpr uint32_t RESET_PIN = 0;
    // Where the OSD data files and the OSD version marker file lie.
    static constexpr const char* OSD_DIR = "/srv/lontium/osd/";
    static constexpr uint32_t EDID_SIZE = 256;

    // Frame-rate classes in key order; the first whose range holds a rate names it.
    static const std::map<VideoFrameRate_e, FrameRateRange_t> m_FrameRateTable;

    // Resets the chip, checks its id and updates its firmware from "/srv/lontium/" (which
    // can take seconds). Without a chip every step only logs its failure.
    Lt8668sxControlHal(I2cCommunicator& i2c, GpioController& gpio);
    ~Lt8668sxControlHal();
    Lt8668sxControlHal(const Lt8668sxControlHal&) = delete;
    Lt8668sxControlHal& operator=(const Lt8668sxControlHal&) = delete;

    // One register in the bank currently selected: 0 success, -1 failure. A failed read
    // leaves value unchanged.
    int WriteRegister(uint8_t reg, uint8_t value);
    int ReadRegister(uint8_t reg, uint8_t& value);

    // Reset pulse: low 100 ms, high 100 ms.
    void Reset();
    // Holds the chip in reset until Enable, which releases it (the chip restarts from flash).
    void Disable();
    void Enable();
    bool VerifyChipId();
    // Toggles the chip's MIPI transmitter control.
    void ResetMipiTx();

    // Always true.
    bool SetInputSelection(Lt8668sxInputSource_e source);
    Lt8668sxInputSource_e GetInputSelection();
    // S/PDIF for AUDIO_MODE_RAW, I2S for every other mode; the result of the last write.
    int SetAudioMode(AudioMode_e mode);
    void SetColorSpace(Lt8668sxColorSpace_e colorSpace);

    Status_t GetStatus();
    // The class of a rate in 0.01 Hz; VIDEO_FRAME_RATE_NONE when no range holds it.
    static VideoFrameRate_e GetTranslateFrameRate(uint64_t rate);
    bool GetHdmiHotPlugState();
    bool GetUsbcHotPlugState();
    // From the AVI InfoFrame; COLORIMETRY_NONE when none is received.
    Colorimetry_e GetHdmiInputColorimetry();
    // From the MISC0 byte of the DisplayPort main stream attributes.
    Colorimetry_e GetUsbcInputColorimetry();

    // True when the HDR InfoFrame state reads 2, or reads 1 or 3 for the first time since it
    // last read the other of the two. The state behind it is process-wide.
    bool GetHdrChangedStatus();
    LtCommon::HdrMetaData_t GetHdrMetaData();
    LtCommon::AudioInfoFrame_u GetAudioInfoFrame();

    // Writes a raw EDID file into the chip's flash; resets the chip when it verified.
    bool UpdateEdid(const std::string& path);
    // The EDID in the chip's flash (256 bytes).
    XP::CSlice<unsigned char> ReadEdid();

    // Written in the bank currently selected.
    void EnableOsdDisplay(bool enable);
    // Dotted IPv4 text; anything else is refused with a log line and writes nothing.
    void SetOsdOverlayIpAddr(const std::string& ipAddr);
    // Major and minor OSD data version into elements 0 and 1 (grown to two when shorter).
    void GetOsdVersionNum(std::vector<unsigned char>& version);
    // Converts a text dump of OSD data and programs it into its flash region.
    void UpdateOsdConfigFile(UpdateType_e type, const std::string& path);
    // Programs the OSD files of OSD_DIR when their version differs from the chip's, then
    // resets the chip.
    void UpdateOsd();

    void UpdateFirmware();

private:
    // Lock held.
    uint8_t Read(uint8_t reg);
    void SelectBank(uint8_t bank);
    // Opens a bank other than 0xE0, and returns to 0xE0 afterwards.
    void EnterBank(uint8_t bank);
    void LeaveBank();
    void ResetPulse();
    void SetResetLine(bool run);

    I2cCommunicator& m_I2c;
    GpioController& m_Gpio;
    DataConvertor m_DataConvertor;
    log4cpp::Category& m_Log;
    XP::CMutex m_Lock;
};
