#pragma once
// The H.264/H.265 decoder service of AV group 1 on the receiver. It owns the whole receive
// chain: the stream ring input (VcuDecoderInput) feeds the stream parser (VideoStreamParser),
// which describes the stream and, in the access-unit decode modes, hands access units to the
// hardware decoder (VcuDecoder); in the fragment modes (1 and 4) the decoder takes the ring's
// fragments itself. Decoded pictures go to the picture output (VcuDecoderOutput). A commit
// stops the input and the codec and, with the state on, starts the input again; the codec
// starts at the next usable stream description; an end of stream or a stopped stream restarts
// both on the service's own schedule. After each restart the first new stream description
// asks the transmitting peer, through the private-control subscribers, for a new group of
// pictures. It also keeps the expert parameters of its list "VcuDecode" (row ".1"), programs
// the logic's VCU video parameters and the QoS mode for the native format, and reports status.
//
// Setters store and mark: SetState and SetNativeTimingStd mark a restart; SetNativeFormat,
// SetNativeChromaFormat and SetNativeColorDepth mark a reprogramming of the video parameters
// without a restart; the output-format setters only change the status. Stop does nothing.
//
// Threads: the controller's setters, CommitConfig and GetStatus on the shared schedule; the
// own schedule (a database thread) runs the commits that expert writes post and the resets;
// ExecuteOp and HandleCsfEvent on the parameter server's threads; the ring reader's thread
// delivers end of stream, bit rate and, through the parser, stream descriptions; the hardware
// decoder's threads deliver HDR10 metadata; ReceiveStreamStopped comes from the controller.
// Locks, outermost first: the control lock serialises every start and stop of the input and
// the codec; the stream lock guards the accepted description; the bit-rate lock the input bit
// rate; the settings lock (a leaf, never held while calling out) the setters' values, the
// expert parameters, the configurations and the flags. Subscribers are called without a lock.
//
// Failures: none reported. A codec other than H.264/H.265 leaves the codec stopped with the
// picture output started ("Failed to setup codec"); a record file that does not open drops the
// writes; stream stops within 300 ms of the last accepted one only log.
#include "codec/VcuCodecTypes.h"
#include "codec/VcuDecoderConfig.h"
#include "codec/VcuDecoderInputConfig.h"
#include "codec/VcuDecoderOutput.h"
#include "codec/VideoDecoder.h"
#include "codec/VideoStreamParser.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "hal/IpmxFpgaHal.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
class CDbThread;
class CParam;
} // namespace CSF
namespace Cmf {
class Fragment;
class VideoAccessUnit;
} // namespace Cmf
namespace log4cpp {
class Category;
}
class VcuDecoder;
class VcuDecoderInput;

class AvcHevcDecoder : public VideoDecoder, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "VcuDecode";
    // The four payload types the ring accepts, one per byte, 96 in the lowest.
    static constexpr uint32_t RX_PAYLOAD_TYPES = 0x63626160;
    // Stream stops closer together than this restart nothing.
    static constexpr uint64_t STREAM_STOP_HOLD_OFF_US = 299999;
    // An input bit rate from which the stream counts as decoding.
    static constexpr uint64_t MIN_DECODING_BITRATE = 50000;
    // How long after a new description pictures stay hidden, by feeding.
    static constexpr uint32_t IGNORE_MS_FRAGMENT_MODES = 1300;
    static constexpr uint32_t IGNORE_MS_ACCESS_UNIT_MODES = 200;

    // The decode modes the correction names; any other is an access-unit mode of its own.
    enum DecodeMode_e : uint32_t {
        DECODE_MODE_FRAGMENT = 1,
        DECODE_MODE_ACCESS_UNIT = 2,
        DECODE_MODE_FRAGMENT_LOW_LATENCY = 4,
    };

    // What the correction of a commit sets for a decode mode.
    struct ModeCorrection_t {
        bool splitInput;
        uint32_t latencyMode;
        bool cachingFromParameter; // else 0
        uint32_t bFrameProbeWindowUs;
        bool forwardAfterProbe;
        bool assemble;
        uint32_t sinkBufNum;
        int32_t fifoLow;
        int32_t fifoHigh;
    };
    static ModeCorrection_t CorrectionOf(uint32_t decodeMode);
    static bool IsFragmentMode(uint32_t decodeMode);

    explicit AvcHevcDecoder(CSF::CCsfServer& server);
    // Stops the own schedule first, withdraws the subscriptions and joins the ring reader, then
    // tears the codec down.
    ~AvcHevcDecoder() override;

    void Stop() override;
    void SetState(bool state) override;
    bool GetState() override;
    void SetNativeChromaFormat(VideoChromaFormat_e chroma) override;
    void SetNativeColorDepth(VideoColorDepth_e depth) override;
    void SetColorMode(VideoColorMode_e mode) override;
    void SetChromaFormat(VideoChromaFormat_e chroma) override;
    void SetColorDepth(VideoColorDepth_e depth) override;
    void SetNativeFormat(DisplayType_e format) override;
    void SetNativeTimingStd(VideoTimingStandard_e timing) override;
    void SetFormatMode(ModeAutoManual_e mode) override;
    void SetManualFormat(DisplayType_e format) override;
    void GetStatus(Status_t& status) override;
    void CommitConfig() override;
    // Stops the codec and starts the input again.
    void ResetDecoder() override;

    // An expert parameter write: stored, and marked changed when it differs. Never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // The commit event posts a commit on the own schedule when an expert parameter changed; a
    // refused transaction takes the stored expert values back.
    void HandleCsfEvent(CsfEvent_e event) override;

    void SubscribeHdr10Meta(const XP::CFunctor<void(const Hdr10Meta_t&)>& subscriber);
    void UnsubscribeHdr10Meta(const XP::CFunctor<void(const Hdr10Meta_t&)>& subscriber);
    void SubscribeSendPrivateCtl(const XP::CFunctor<void()>& subscriber);
    void UnsubscribeSendPrivateCtl(const XP::CFunctor<void()>& subscriber);

    // Notifications taken.
    void ReceiveStreamInfo(const VideoStreamInfo_t& info);
    void ReceiveEndOfStream();
    void ReceiveInputBitrate(uint64_t bitrate);
    // The input stream stopped or changed; restarts unless the last accepted stop is recent.
    void ReceiveStreamStopped();
    void ReceiveHdr10Meta(const Hdr10Meta_t& meta);
    void WriteFragment(const Cmf::Fragment& fragment);
    void WriteAccessUnit(const Cmf::VideoAccessUnit& unit);

    // Test only: forgets the process-wide time of the last accepted stream stop.
    static void ResetStreamStopTimeForTest();
    // Test-only views.
    bool IsInputRunning();
    bool IsCodecRunning();
    VcuDecoderOutput& Output() { return *m_Output; }
    VcuDecodeConfig_t GetDecoderConfig();
    VcuDecodeOutputConfig_t GetOutputConfig();
    VcuDecodeInputConfig_t GetInputConfig();
    VideoParserConfig_t GetParserConfig();

    // The settings the setters and expert parameters store; public so that the sibling
    // files' helpers can name it.
    struct Settings_t {
        bool state = false;
        uint32_t decodeMode = DECODE_MODE_FRAGMENT;
        uint32_t activeDecodeMode = DECODE_MODE_FRAGMENT;
        bool expertMode = false;
        bool recordInput = false;
        std::string recordPath;
        uint32_t srcQueueCachingMs = 0;
        // The parameters' values, which expert mode keeps in place of the correction's.
        uint32_t sinkBufNumParameter = 25;
        int32_t fifoLowParameter = 0;
        int32_t fifoHighParameter = 1;
        VideoParserConfig_t parser;
        VcuDecodeInputConfig_t input;
        VcuDecodeConfig_t decoder;
        VcuDecodeOutputConfig_t output;
        DisplayType_e nativeFormat = DISPLAY_TYPE_NONE;
        VideoTimingStandard_e nativeTimingStd = VIDEO_TIMING_STD_NONE;
        VideoChromaFormat_e nativeChroma = VIDEO_CHROMA_NONE;
        VideoColorDepth_e nativeDepth = VIDEO_COLOR_DEPTH_NONE;
        DisplayType_e manualFormat = DISPLAY_TYPE_NONE;
        ModeAutoManual_e formatMode = MODE_AUTO_MANUAL_NONE;
        VideoChromaFormat_e chroma = VIDEO_CHROMA_NONE;
        VideoColorMode_e colorMode = VIDEO_COLOR_MODE_NONE;
        VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_NONE;
    };

private:
    // The accepted stream description.
    struct Stream_t {
        Cmf::VideoCodecInfo_t codecInfo;
        HcCodec_e codec = HC_CODEC_NONE;
        HcStreamGopMode_e gopMode = HC_STREAM_GOP_MODE_NONE;
        bool hasBFrames = false;
        bool iFrameFound = false;
    };

    template <typename T>
    void Store(T& field, T value, bool& flag);
    // Reads the expert parameters; force marks them changed whatever was read (construction).
    void UpdateVars(bool force);
    // Applies one expert parameter under the settings lock; true when a value changed.
    static bool ApplyExpert(Settings_t& settings, const std::string& label, const CSF::CParam& value);
    void Subscribe();
    void Unsubscribe();
    void PostCommit();
    void PostReset();
    // Posts action on the own schedule; pending (under the settings lock) keeps the newest
    // post, and the one it replaces is cancelled.
    void PostLatest(XP::CSchedule::CEvent& pending, void (AvcHevcDecoder::*action)());
    void SendPrivateCtl();

    // Callers hold the control lock.
    void StartInput();
    void StopInput();
    void StartCodec();
    void StopCodec();
    void PauseCodec();
    bool SetUpCodec();
    void TearDownCodec();
    // The hardware decoder's subscriptions withdrawn, drained and destroyed.
    void ReleaseDecoder();
    void OpenRecord(const Settings_t& settings);
    void CloseRecord();

    void CorrectConfig();
    void ConfigVideo(const Settings_t& settings);
    void ConfigQos(const Settings_t& settings);
    bool AcceptStreamInfo(const VideoStreamInfo_t& info, bool fragmentMode);
    void IgnoreFirstPictures(const VideoStreamInfo_t& info, bool fragmentMode);

    CSF::CServerDataEngine& m_Engine;
    log4cpp::Category& m_Log;
    XP::CSchedule m_Schedule;
    std::unique_ptr<CSF::CDbThread> m_Thread;
    const CSF::COid m_ListInst;
    XP::CSchedule::CEvent m_ResetEvent;
    XP::CSchedule::CEvent m_CommitEvent;
    std::unique_ptr<VcuDecoder> m_Decoder;
    std::unique_ptr<VcuDecoderInput> m_Input;
    std::unique_ptr<VcuDecoderOutput> m_Output;
    std::unique_ptr<VideoStreamParser> m_Parser;
    IpmxFpgaHal m_IpmxFpgaHal;

    XP::CMutex m_ControlMutex;
    XP::CMutex m_StreamMutex;
    std::mutex m_BitrateMutex;
    std::mutex m_SettingsMutex;

    Settings_t m_Settings;
    bool m_Changed = false;
    bool m_ExpertChanged = false;
    bool m_NativeChanged = false;

    // Control lock.
    bool m_InputRunning = false;
    bool m_CodecRunning = false;
    bool m_RecordOpen = false;
    bool m_RecordFragments = false;
    std::mutex m_RecordMutex;
    std::ofstream m_Record;

    // Stream lock.
    Stream_t m_Stream;

    uint64_t m_InputBitrate = 0;
    std::atomic<bool> m_PrivateCtlPending{false};
    XP::CDelegate<void()> m_PrivateCtl;
    XP::CDelegate<void(const Hdr10Meta_t&)> m_Hdr10;
};
