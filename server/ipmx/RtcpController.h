#pragma once
// The IPMX information blocks of the device's RTCP sender reports. On a transmitter (unit
// mode 2) it follows the parameters that describe the outgoing video and audio of both AV
// groups and rewrites the report of a group and media type in the logic's RTCP CPU buffer
// whenever one of its values changed; on a receiver (unit mode 1) it reads the four received
// reports every 100 ms, publishes the decoded stream values on instance ".1" and tells its
// subscribers (RtcpStatus: format, timing and the sender's video clock; RtcpRcv: which
// reports are valid). Every unit mode gives the logic the four report lengths at start.
//
// Threads: the parameter server calls HandleEvent on its own threads; it stores the value and
// change flags under m_Mutex and posts CommitConfig to the shared schedule. Everything else
// (commits, the receiver poll, the report codec and the subscribers) runs on the shared
// schedule's thread: a commit takes a snapshot of the flagged settings and clears the flags
// under the mutex, and builds and writes the reports outside it. The writer state (last
// blocks, counters) and the decoded values belong to that thread alone. No thread of its own.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor cancels the
// poll, unregisters the sinks (waiting for calls in flight) and cancels commits still queued.
//
// Failures: nothing reports an error. Received words are network data: a report of the wrong
// size leaves the decoded values as they were, texts and numbers outside the tables decode to
// the defaults, and nothing reads past a buffer.
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"
#include "xp/CSlice.h"
#include "xp/CUncopyable.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class IpmxFpgaHal;

class RtcpController : public CSF::IManagedEventSink, public CSF::ICsfHandler, public XP::CUncopyable {
public:
    // Colorimetry names of the information block.
    enum SmpteVideoColorimetry_e : uint32_t {
        SMPTE_COLORIMETRY_NONE = 0,
        SMPTE_COLORIMETRY_BT601 = 1,
        SMPTE_COLORIMETRY_BT709 = 2,
        SMPTE_COLORIMETRY_BT2020 = 3,
        SMPTE_COLORIMETRY_BT2100 = 4,
        SMPTE_COLORIMETRY_ST2065_1 = 5,
        SMPTE_COLORIMETRY_ST2065_3 = 6,
        SMPTE_COLORIMETRY_UNSPECIFIED = 7,
        SMPTE_COLORIMETRY_XYZ = 8,
        SMPTE_COLORIMETRY_ALPHA = 9,
    };

    // Profile of the compressed-audio codec; 0 is none.
    enum AudioProfile_e : uint32_t {
        AUDIO_PROFILE_NONE = 0,
    };

    static constexpr uint32_t RTCP_SSRC = 0x12345678;
    static constexpr uint32_t VIDEO_REPORT_WORDS = 51;
    static constexpr uint32_t AUDIO_REPORT_WORDS_GROUP0 = 37;
    static constexpr uint32_t AUDIO_REPORT_WORDS_GROUP1 = 38;
    static constexpr uint32_t POLL_PERIOD_MS = 100;

    // Words 28-50 of a video report.
    struct MediaVideoBlock_t {
        uint32_t typeWord = 0;
        uint32_t sampling[4] = {};
        uint32_t formatWord = 0; // bits per component, interlace flag
        uint32_t range[3] = {};
        uint32_t colorimetry[5] = {};
        uint32_t transfer[4] = {};
        uint32_t sizeWord = 0;   // width << 16 | height
        uint32_t rateWord = 0;   // numerator << 10 | denominator
        uint64_t mediaClock = 0; // words 48 (upper) and 49
        uint32_t totalsWord = 0; // pixels per line << 16 | lines per frame
    };

    // Words 28 on of an audio report, up to the channel-order words.
    struct MediaAudioBlock_t {
        uint32_t typeWord = 0;
        uint32_t sampleRate = 0;
        uint32_t formatWord = 0; // bits << 24 | channels << 16 | packet time in us
        uint32_t measuredRate = 0;
        uint32_t channelOrderCount = 0; // word 32
        XP::CSlice<unsigned int> channelOrder;
    };

    // One report in memory; a video report uses the head and the video block, an audio report
    // the head, the audio block and, on AV group 1, the codec word.
    struct RtcpParam_t {
        uint32_t header = 0;
        uint32_t ssrc = 0;
        uint64_t ntpTimestamp = 0;
        uint32_t rtpTimestamp = 0;
        uint32_t packetCount = 0;
        uint32_t octetCount = 0;
        uint32_t blockHeader = 0;
        uint32_t changeWord = 0; // counter in bits 24-31
        uint32_t refClock[16] = {};
        uint32_t sender[3] = {};
        MediaVideoBlock_t video;
        MediaAudioBlock_t audio;
        uint32_t codecWord = 0;
    };

    // What an AV group sends.
    struct StreamSettings_t {
        DisplayType_e displayType = DISPLAY_TYPE_3840x2160P_6000;
        VideoChromaFormat_e chromaFormat = VIDEO_CHROMA_YCBCR422;
        VideoColorDepth_e colorDepth = VIDEO_COLOR_DEPTH_10;
        Colorimetry_e colorimetry = COLORIMETRY_BT709;
        VideoTimingStandard_e timingStandard = VIDEO_TIMING_STD_NONE;
        uint32_t measuredVideoClock = 0;
        bool videoChanged = false;
        AudioSampleRate_e sampleRate = AUDIO_SAMPLE_RATE_48000;
        AudioBitDepth_e bitDepth = AUDIO_BIT_DEPTH_24; // reports always carry 24 bits
        AudioPacketInterval_e packetInterval = AUDIO_PACKET_INTERVAL_125US;
        AudioChannelNumber_e channelNumber = AUDIO_CHANNEL_NUMBER_2; // kept, not sent
        uint32_t channelCount = 2;                                   // of the channel layout
        uint32_t measuredSampleRate = 48000;
        AudioChannelLayout_e channelLayout = AUDIO_CHANNEL_LAYOUT_FL_FR;
        AudioSourceType_e audioSourceType = AUDIO_SOURCE_TYPE_PCM;
        AudioCodecType_e audioCodecType = AUDIO_CODEC_NONE;
        AudioProfile_e audioProfile = AUDIO_PROFILE_NONE;
        bool audioChanged = false;
        Enable_e hdrStatus = ENABLE_OFF;
        std::string ptpRefText;
        std::string localRefText;
    };

    // What the received reports of an AV group say.
    struct RcvStreamInfo_t {
        DisplayType_e displayType = DISPLAY_TYPE_NONE;
        VideoChromaFormat_e chromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e colorDepth = VIDEO_COLOR_DEPTH_NONE;
        Colorimetry_e colorimetry = COLORIMETRY_NONE;
        VideoTimingStandard_e timingStandard = VIDEO_TIMING_STD_NONE;
        uint32_t rtcpVideoClock = 0;
        AudioSourceType_e audioMode = AUDIO_SOURCE_TYPE_NONE;
        AudioSampleRate_e sampleRate = AUDIO_SAMPLE_RATE_48000;
        AudioBitDepth_e bitDepth = AUDIO_BIT_DEPTH_24;
        AudioPacketInterval_e packetInterval = AUDIO_PACKET_INTERVAL_125US;
        AudioChannelNumber_e channelNumber = AUDIO_CHANNEL_NUMBER_2;
        AudioChannelLayout_e channelLayout = AUDIO_CHANNEL_LAYOUT_FL_FR;
        AudioCodecType_e audioCodecType = AUDIO_CODEC_NONE;
        AudioProfile_e audioProfile = AUDIO_PROFILE_NONE;
    };

    using RtcpStatusFunctor_t = XP::CFunctor<void(DisplayType_e, VideoTimingStandard_e, unsigned int)>;
    // audio valid, audio AV group, video valid, video AV group.
    using RtcpRcvFunctor_t = XP::CFunctor<void(bool, unsigned int, bool, unsigned int)>;

    // Reads the unit mode; in mode 2 registers its sinks, in mode 1 starts the poll; posts the
    // first commit and gives the logic the four report lengths.
    RtcpController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal);
    ~RtcpController() override;

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Transmitter: rewrites the reports whose change flags are set, clearing the flags.
    void CommitConfig();
    // Reads every source parameter into both groups' settings and flags every report.
    void UpdateVars();
    // Receiver poll: reads, decodes and publishes the received reports, then notifies.
    void UpdateStatus();

    void SubscribeRtcpStatus(const RtcpStatusFunctor_t& functor);
    void UnSubscribeRtcpStatus(const RtcpStatusFunctor_t& functor);
    void SubscribeRtcpRcv(const RtcpRcvFunctor_t& functor);
    void UnSubscribeRtcpRcv(const RtcpRcvFunctor_t& functor);

    // ---- Report codec (shared schedule thread) ----
    // Builds the report from the group's settings; counts a changed media block.
    RtcpParam_t GetRtcpParam(unsigned char avGroup, IpmxCommon::IpmxType_e type);
    // The report's words, most significant byte of each first on the wire.
    XP::CSlice<unsigned int> GetTranslateParamToBuffer(unsigned char avGroup, IpmxCommon::IpmxType_e type,
                                                       const RtcpParam_t& param) const;
    void WritePacket(unsigned char avGroup, IpmxCommon::IpmxType_e type);
    void WritePacketLength(unsigned char avGroup, IpmxCommon::IpmxType_e type);
    void ReadPacket(unsigned char avGroup, IpmxCommon::IpmxType_e type, XP::CSlice<unsigned int>& words);
    // Words missing from a short buffer read as 0.
    RtcpParam_t GetTranslateBufferToParam(unsigned char avGroup, IpmxCommon::IpmxType_e type,
                                          const XP::CSlice<unsigned int>& words) const;
    // A report of the wrong size changes nothing.
    void ParsePacket(unsigned char avGroup, IpmxCommon::IpmxType_e type, const XP::CSlice<unsigned int>& words);

    static void GetTranslateStringToHexBuffer(const std::string& text, unsigned int* field, unsigned int fieldWords);
    // The characters up to the first zero byte, or of every word when there is none.
    static std::string GetTranslateHexBufferToString(const unsigned int* words, unsigned int count);
    static std::string GetTranslateChromaFormatToString(VideoChromaFormat_e chroma);
    static VideoChromaFormat_e GetTranslateStringToChromaFormat(const std::string& text);
    static std::string GetTranslateColorimetryToString(SmpteVideoColorimetry_e colorimetry);
    static SmpteVideoColorimetry_e GetTranslateStringToColorimetry(const std::string& text);
    static SmpteVideoColorimetry_e GetCeaToSmpteColorimetry(Colorimetry_e colorimetry);
    static Colorimetry_e GetSmpteToCeaColorimetry(SmpteVideoColorimetry_e colorimetry);
    // True when the blocks differ.
    static bool CompareMediaVideoBlock(const MediaVideoBlock_t& a, const MediaVideoBlock_t& b);
    static bool CompareMediaAudioBlock(const MediaAudioBlock_t& a, const MediaAudioBlock_t& b);
    static std::string GetAudioChannelOrderDataString(unsigned int channelCount);
    // Words of the report of a group and type: 51, 37 or 38.
    static uint32_t GetReportWords(unsigned char avGroup, IpmxCommon::IpmxType_e type);

    // Copies, for tests and the shared schedule's own use.
    StreamSettings_t GetSettings(unsigned char avGroup) const;
    RcvStreamInfo_t GetRcvInfo(unsigned char avGroup) const;
    UnitMode_e GetUnitMode() const { return m_UnitMode; }

    static const std::map<std::string, VideoChromaFormat_e> m_VideoChromaFormatInfo;
    static const std::map<SmpteVideoColorimetry_e, std::string> m_VideoColorimetryInfo;
    static const std::map<Colorimetry_e, SmpteVideoColorimetry_e> m_CeaColorimetryToSmpteColorimetryMap;
    static const std::map<SmpteVideoColorimetry_e, Colorimetry_e> m_SmpteColorimetryToCeaColorimetryMap;

private:
    // The report of a group and type from a snapshot of its settings.
    RtcpParam_t BuildRtcpParam(unsigned char avGroup, IpmxCommon::IpmxType_e type, const StreamSettings_t& settings);
    void BuildVideoBlock(unsigned char avGroup, const StreamSettings_t& settings, RtcpParam_t& param);
    void BuildAudioBlock(unsigned char avGroup, const StreamSettings_t& settings, RtcpParam_t& param);
    void WriteReport(unsigned char avGroup, IpmxCommon::IpmxType_e type, const StreamSettings_t& settings);
    void ParseVideo(const RtcpParam_t& param, RcvStreamInfo_t& info) const;
    void ParseAudio(const RtcpParam_t& param, RcvStreamInfo_t& info) const;

    void RegisterSinks(bool reg);
    // Stores one source value into the group's settings under m_Mutex; false when ignored.
    bool StoreValue(const std::string& label, int group, const std::string& text);
    void PostCommit();
    uint32_t ReadNumber(const std::string& label, const char* inst) const;
    void PublishVideo(const RcvStreamInfo_t& info);
    void PublishAudio(unsigned char audioGroup, uint32_t audioIpGroup);
    void Publish(const char* label, uint32_t value);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_PollEvent;
    IpmxFpgaHal& m_IpmxFpgaHal;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;
    // Guards m_Settings (with their change flags) and m_Commits.
    mutable XP::CMutex m_Mutex;
    StreamSettings_t m_Settings[2];
    RcvStreamInfo_t m_RcvInfo[2];
    MediaVideoBlock_t m_LastVideoBlock[2];
    MediaAudioBlock_t m_LastAudioBlock[2];
    uint32_t m_LastCodecWord[2] = {0, 0};
    uint8_t m_VideoChangeCount[2] = {0, 0};
    uint8_t m_AudioChangeCount[2] = {0, 0};
    // Commits posted and not yet run, so that the destructor can cancel them.
    std::vector<XP::CSchedule::CEvent> m_Commits;
    XP::CDelegate<void(DisplayType_e, VideoTimingStandard_e, unsigned int)> m_RtcpStatus;
    XP::CDelegate<void(bool, unsigned int, bool, unsigned int)> m_RtcpRcv;
};
