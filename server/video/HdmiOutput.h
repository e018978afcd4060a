#pragma once
// The unit's HDMI output chain: the logic's MIPI DSI transmitter, the LT9611UXC bridge (DSI to
// HDMI, raster timing, CEC) and the LT86121EX transmitter (colour mode, AVI InfoFrame, hot
// plug). It follows the output format through variable sinks, commits it to the chips on the
// shared schedule (the colour conversion, the AVI InfoFrame and the raster), watches the MIPI
// transmitter and resets it when it stays unready, publishes hot plug, connection and audio
// status on its instance every 2000 ms, turns the logic's hot-plug count into
// hdmioutputHpdFlag, powers the chain down in economy mode, and sends CEC frames (four
// standard commands, a typed frame and the rows of the list "HdmiCecCustomerCmd").
//
// Threads: the parameter server's threads call HandleEvent, ExecuteOp, HandleCsfEvent and the
// row handlers; they store settings (atomics) and post the commit, and send CEC frames
// directly. The commit, the status tick, the hot-plug poll, the MIPI monitor and the delayed
// timing run on the shared schedule's thread. m_Lock guards the event handles and the
// readiness probe, m_CecLock the copy of the custom-command table; neither is held while a
// driver, the engine or a subscriber runs.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor unregisters
// the sinks and then cancels every event it posted; the chips keep their state.
//
// Failures: driver results are not examined and parameter writes are not checked; a CEC text
// that does not parse sends nothing (logged).
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CDelegate.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class MipiControlHal;
class Lt9611uxcControlHal;
class Lt86121exControlHal;

class HdmiOutput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "HdmiOutput";
    static constexpr const char* CEC_LIST = "HdmiCecCustomerCmd";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t HOT_PLUG_PERIOD_MS = 3000;
    static constexpr uint32_t MONITOR_PERIOD_MS = 1000;
    static constexpr uint32_t DECODED_TIMING_DELAY_MS = 1000;
    // Monitor ticks without a ready transmitter before a reset (the ninth resets), and resets
    // before the monitor gives up (the sixth stops it).
    static constexpr uint32_t MIPI_NOT_READY_LIMIT = 8;
    static constexpr uint32_t MIPI_RESET_LIMIT = 5;
    // The HDMI-CEC maximum: header block and 15 data blocks.
    static constexpr size_t MAX_CEC_FRAME = 16;

    // The colour space of the DSI link: 0-2 YCbCr 4:2:0, 3-5 4:2:2, 6-8 4:4:4, 9-11 RGB, each at
    // 8, 10 and 12 bits.
    enum ColorSpace_e : uint32_t {
        COLOR_SPACE_YCBCR420_8BIT = 0,
        COLOR_SPACE_YCBCR420_10BIT = 1,
        COLOR_SPACE_YCBCR420_12BIT = 2,
        COLOR_SPACE_YCBCR422_8BIT = 3,
        COLOR_SPACE_YCBCR422_10BIT = 4,
        COLOR_SPACE_YCBCR422_12BIT = 5,
        COLOR_SPACE_YCBCR444_8BIT = 6,
        COLOR_SPACE_YCBCR444_10BIT = 7,
        COLOR_SPACE_YCBCR444_12BIT = 8,
        COLOR_SPACE_RGB_8BIT = 9,
        COLOR_SPACE_RGB_10BIT = 10,
        COLOR_SPACE_RGB_12BIT = 11,
    };

    // The standard CEC commands.
    enum Cec_e : uint32_t {
        CEC_POWER_ON = 1,
        CEC_STANDBY = 2,
        CEC_MUTE = 3,
        CEC_RESTORE_VOLUME = 4,
    };

    // The content of the CTA-861 AVI InfoFrame, with the standard's field names.
    struct AviPayLoad_t {
        uint32_t chromaFormat = 0; // VideoChromaFormat_e, coded as Y
        uint8_t a0 = 0;            // active format information present
        uint32_t b = 0;            // bar information
        uint32_t s = 0;            // scan information
        uint32_t colorimetry = 0;  // Colorimetry_e, coded as C, EC and ACE
        uint32_t m = 0;            // picture aspect ratio
        uint32_t r = 0;            // active format aspect ratio
        uint32_t q = 0;            // RGB quantization range
        uint32_t sc = 0;           // non-uniform scaling
        uint8_t vic = 0;
        uint32_t yq = 0; // YCC quantization range
        uint32_t cn = 0; // content type
        uint8_t pr = 0;  // pixel repetition
        uint16_t etb = 0;
        uint16_t sbb = 0;
        uint16_t elb = 0;
        uint16_t srb = 0;
    };

    // The LT9611UXC raster, in pixels and lines.
    struct Raster_t {
        uint16_t htotal = 0;
        uint16_t hact = 0;
        uint16_t hfp = 0;
        uint16_t hs = 0;
        uint16_t vtotal = 0;
        uint16_t vact = 0;
        uint16_t vfp = 0;
        uint16_t vs = 0;
    };

    using ReadyProbe_t = std::function<bool()>;
    using ResetSubscriber_t = XP::CFunctor<void()>;

    // Creates the group and the CEC list, publishes hot plug "0", registers the sinks, closes
    // the MIPI transmitter, reads the settings, posts the first commit and the hot-plug poll.
    HdmiOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, MipiControlHal& mipi,
               Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex);
    ~HdmiOutput() override;
    HdmiOutput(const HdmiOutput&) = delete;
    HdmiOutput& operator=(const HdmiOutput&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    void HandleCsfEvent(CsfEvent_e event) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet RecordRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet RecordRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Each stores its value and marks the configuration dirty when it changed.
    void SetOutputEnable(Enable_e value);
    void SetVideoFormat(DisplayType_e value);
    void SetChromaFormat(VideoChromaFormat_e value);
    void SetColorDepth(VideoColorDepth_e value);
    void SetDecodeTestModeEnable(Enable_e value);
    void SetEconomyModeEnable(Enable_e value);
    void SetInputType(InputType_e value);

    // Called, synchronously on the schedule, each time the two bridge chips were re-enabled
    // (they lost their settings).
    void SubscribeResetChip(const ResetSubscriber_t& subscriber);
    void UnsubscribeResetChip(const ResetSubscriber_t& subscriber);

    // Whether the MIPI transmitter is locked; the driver's answer unless replaced (tests).
    void SetMipiTxReadyProbe(ReadyProbe_t probe);

    // Colour format, AVI InfoFrame and raster: pure parts. Chroma formats above 4 and depths
    // above 3 count as 0.
    static ColorSpace_e GetTranslateColorSpaceOutput(VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth);
    static Colorimetry_e ConvertManualColorimetry(Colorimetry_e colorimetry);
    // The 18 bytes of the InfoFrame packet, checksum included.
    static std::vector<unsigned char> BuildAviPacket(const AviPayLoad_t& payload);
    // The byte that makes the sum of all bytes 0 modulo 256.
    static unsigned char CalculateCheckSum(const std::vector<unsigned char>& bytes);
    static Raster_t GetRaster(DisplayType_e displayType, VideoTimingStandard_e timingStandard);
    // The bytes of a CEC command text ("40:44:65"): two hexadecimal digits per byte (one at the
    // end of the text), each followed by one separator. Empty for an empty text; nothing for a
    // text with a position that is not hexadecimal or with more than 16 bytes.
    static std::optional<std::vector<unsigned char>> ParseCecCommand(const std::string& text);

    // The pair the last colour conversion put on the wire.
    VideoChromaFormat_e GetSentChromaFormat() const { return static_cast<VideoChromaFormat_e>(m_SentChroma.load()); }
    VideoColorDepth_e GetSentColorDepth() const { return static_cast<VideoColorDepth_e>(m_SentDepth.load()); }

    // Run on the shared schedule.
    void CommitConfig();
    void UpdateStatus();
    void HotPlugProcess();
    void MonitorProcess();
    void SetVideoTiming(DisplayType_e displayType, VideoTimingStandard_e timingStandard);
    void ConvertColorFormat(VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth);

private:
    void RegisterSinks(bool on);
    void UpdateVars();
    void UpdateColorimetryFromActiveSource();
    void SetOutputSwitch(Enable_e value);
    void SetEconomyMode(const Enable_e& value);
    void CommitReceiverPath();
    void CommitTransmitterSwitch();
    void OpenMipiTxOnce();
    void PackageYuv444ToRgb888(ColorSpace_e colorSpace);
    void ConvertProperColorFormat(ColorSpace_e colorSpace, VideoChromaFormat_e& chromaFormat,
                                  VideoColorDepth_e& colorDepth);
    void SetAviPacket(VideoChromaFormat_e chromaFormat);
    void PostCommit();
    void PostTiming(uint32_t delayMs);
    void PostMonitor();
    void PostStatus();
    void PostHotPlug();
    void CancelEvents();
    // Stores a setting; marks dirty when it changed.
    bool Store(std::atomic<uint32_t>& setting, uint32_t value);
    uint32_t Read(const char* name, const CSF::COid& inst);
    void Publish(const char* name, uint32_t value);

    // CEC (run on the parameter server's threads).
    bool HandleCecEvent(const std::string& name, const std::string& newVal);
    void CecStandardCommandProcess(const Cec_e& command);
    void CecCustomCommandProcess(const std::string& text);
    void UpdateCecVars();

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    MipiControlHal& m_Mipi;
    Lt9611uxcControlHal& m_Lt9611uxc;
    Lt86121exControlHal& m_Lt86121ex;
    CSF::COid m_Inst;
    log4cpp::Category& m_Log;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;

    // Settings: written by the sinks, read on the schedule.
    std::atomic<uint32_t> m_InputType{0};
    std::atomic<uint32_t> m_DisplayType{DISPLAY_TYPE_3840x2160P_6000};
    std::atomic<uint32_t> m_ChromaFormat{VIDEO_CHROMA_YCBCR422};
    std::atomic<uint32_t> m_ColorDepth{VIDEO_COLOR_DEPTH_10};
    std::atomic<uint32_t> m_ConvertedColorimetry{COLORIMETRY_BT709};
    std::atomic<uint32_t> m_DecodeTestMode{ENABLE_OFF};
    std::atomic<uint32_t> m_EconomyRequested{ENABLE_OFF};
    std::atomic<uint32_t> m_DecoderFormatMode{0};
    std::atomic<uint32_t> m_ProcessChromaFormat{VIDEO_CHROMA_YCBCR422};
    std::atomic<uint32_t> m_ProcessColorDepth{VIDEO_COLOR_DEPTH_10};
    std::atomic<uint32_t> m_TimingStandard{0};
    std::atomic<uint32_t> m_OutputEnable{0};
    std::atomic<uint32_t> m_Colorimetry{COLORIMETRY_BT709};
    std::atomic<uint32_t> m_OutputState{ENABLE_OFF};
    std::atomic<bool> m_Dirty{false};
    std::atomic<bool> m_OutputStateChanged{false};
    std::atomic<uint32_t> m_SentChroma{VIDEO_CHROMA_YCBCR422};
    std::atomic<uint32_t> m_SentDepth{VIDEO_COLOR_DEPTH_10};

    // Schedule thread only.
    uint32_t m_LastOutputSwitch = 0;
    uint32_t m_EconomyApplied = ENABLE_OFF;
    bool m_MipiTxOpened = false;
    uint32_t m_MipiNotReadyCount = 0;
    uint32_t m_MipiResetCount = 0;
    uint32_t m_AudioSourceType = 0;
    uint32_t m_AudioChannelNumber = 0;
    uint32_t m_AudioSampleRate = 0;
    uint32_t m_AudioBitDepth = 0;

    XP::CDelegate<void()> m_ResetSubscribers;

    mutable std::mutex m_Lock;
    bool m_Closing = false;
    ReadyProbe_t m_ReadyProbe;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_MonitorEvent;
    XP::CSchedule::CEvent m_HotPlugEvent;
    XP::CSchedule::CEvent m_TimingEvent;
    std::vector<XP::CSchedule::CEvent> m_Commits;

    std::mutex m_CecLock;
    std::map<std::string, std::string> m_CecCommands;
};
