#pragma once
// The H.264/H.265 encoder service of AV group 1 (encoder row ".2"). It keeps the settings the
// encoder controller hands it and the expert parameters of its own list "VcuEncode" (row
// ".1"), and on every commit tears its encode chain down and builds it again: frame capture
// (VcuEncoderInput) feeding the hardware encoder (VcuEncoder), whose stream goes to the
// stream ring (VcuEncoderOutput), to MPEG-TS (MpegIpOutput) and to an elementary-stream file
// as the output switches say. Before building it corrects settings the path cannot take
// (warning, and the corrected value written back to its parameter), derives bit rate,
// profile, level and tier, the encoder delay the logic adds to the video output, and the QoS
// mode.
//
// Setters other than the interface's rule: SetBitsPerPixel does nothing (JPEG XS only);
// SetInputTimingStd and SetInputColorimetery store without marking changed.
//
// Threads: setters come from the controller (parameter server threads, under the
// controller's lock); ExecuteOp and HandleCsfEvent from the parameter server's threads;
// ReceiveHdr10Meta from the HDR10 producer; CommitConfig and GetStatus run on the shared
// schedule's thread. One service lock guards the settings, the expert fields, both changed
// flags and the commit event; it is never held while the service calls out (parameter
// writes, the chain, the schedule). A second lock guards the chain against a GOP restart
// from another thread. The hardware encoder's thread calls WriteAccessUnit and
// ReceiveEncodeDelay; they take neither lock: the file has a lock of its own and the delay is
// atomic. The tear-down unsubscribes both before it destroys the encoder.
//
// Failures: none reported; a commit that stops (state off, unsupported format) keeps both
// changed flags, so the next commit tries again. A file that does not open drops the writes;
// an MPEG-TS URL that does not open is logged by the output and the chain runs without it.
#include "codec/VcuEncoderConfig.h"
#include "codec/VideoEncoder.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "hal/IpmxFpgaHal.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace Cmf {
class VideoAccessUnit;
}
namespace log4cpp {
class Category;
}
class MpegIpOutput;
class VcuEncoder;
class VcuEncoderInput;
class VcuEncoderOutput;

class AvcHevcEncoder : public VideoEncoder, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "VcuEncode";
    static constexpr uint32_t DEFAULT_CODEC = 2;
    static constexpr uint32_t DEFAULT_COLOR_MODE = 2;
    static constexpr uint32_t DEFAULT_CHROMA_FORMAT = 3;
    static constexpr uint32_t DEFAULT_COLOR_DEPTH = 1;
    static constexpr uint32_t DEFAULT_BITRATE_MODE = 5;
    static constexpr uint32_t DEFAULT_PROFILE_MODE = 1;
    static constexpr uint32_t BITRATE_MBPS_DEFAULT = 25;
    static constexpr uint32_t MAX_BITRATE_MBPS = 60;
    static constexpr uint32_t MIN_BITRATE_BPS = 100000;
    static constexpr uint32_t VCU_AVC_ENCODE_DELAY_US = 10000;
    static constexpr uint32_t VCU_HEVC_ENCODE_DELYA_US = 4000;
    static constexpr uint32_t VCU_ENCODE_JITTER_DELYA_US = 2000;
    // Bit-rate modes of this path: Mbit/s as set, or the rate of the format.
    static constexpr uint32_t BITRATE_MODE_MANUAL = 4;
    static constexpr uint32_t BITRATE_MODE_AUTO = 5;
    // Output 1 of the logic's video output enables is this path.
    static constexpr uint32_t VIDEO_OUTPUT = 1;

    AvcHevcEncoder(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& encoderRow);
    // Tears the chain down; the owner stops the shared schedule first.
    ~AvcHevcEncoder() override;

    void SetState(bool state) override;
    void SetCodec(VideoCodec_e codec) override;
    void SetInputChromaFormat(VideoChromaFormat_e chroma) override;
    void SetInputColorDepth(VideoColorDepth_e depth) override;
    void SetColorMode(VideoColorMode_e mode) override;
    void SetChromaFormat(VideoChromaFormat_e chroma) override;
    void SetColorDepth(VideoColorDepth_e depth) override;
    void SetBitrateMode(VideoBitrateMode_e mode) override;
    void SetProfileMode(VideoProfileMode_e mode) override;
    void SetBitsPerPixel(VideoBpp_e bpp) override;
    void SetBitrate(int32_t bitrate) override;
    void SetInputFormat(DisplayType_e format) override;
    void SetInputTimingStd(VideoTimingStandard_e timing) override;
    void SetInputColorimetery(Colorimetry_e colorimetry) override;
    void SetFormatMode(ModeAutoManual_e mode) override;
    void SetManualFormat(DisplayType_e format) override;
    // From the stored settings, also before a commit and while the state is off; the profile
    // and level names (and an H.265 stream's tier as its sublevel) those the last commit
    // derived, empty before one and after one that stopped.
    void GetStatus(Status_t& status) override;
    // Nothing unless a changed flag is set; otherwise rebuilds the chain (see the header).
    void CommitConfig() override;

    // An expert parameter write: stored, and marked changed when it differs. Never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // The commit event posts a commit when an expert parameter changed; a refused
    // transaction takes the stored expert values back.
    void HandleCsfEvent(CsfEvent_e event) override;

    // HDR10 metadata of the input: a change rebuilds the chain with it.
    void ReceiveHdr10Meta(const Hdr10Meta_t& meta);
    // The next picture becomes an IDR picture; nothing without a chain.
    void RestartGop();
    void ConfigVideoOutput();

    // The logic's video output delay for an encoder delay: the delay plus the jitter
    // allowance, in 90 kHz ticks.
    static uint32_t FpgaDelay(uint32_t encodeDelayUs);

    // Test-only views of what a commit derived.
    bool HasChain() const;
    uint32_t GetEncodeDelayUs() const { return m_EncodeDelayUs.load(); }
    VcuEncodeConfig_t GetEncoderConfig() const;
    bool IsChanged() const;
    // Access units written to the elementary-stream file since its last open.
    uint64_t GetFileAccessUnits();

    // The service's state and a commit's working copy; defined in the internal header that
    // only the service's own files include.
    struct Settings_t;
    struct Expert_t;
    struct Commit_t;
    struct Correction_t;

private:
    // Reads every expert parameter from the parameter server; force marks the expert
    // configuration changed whatever was read (construction).
    void UpdateVars(bool force);
    // Applies one expert parameter to the expert state; true when a value changed. known
    // tells whether the label is one of the list's.
    static bool ApplyExpert(Expert_t& expert, const std::string& label, const CSF::CParam& value, bool& known);

    // The commit's steps. TakeCommit corrects the stored settings (listing the write-backs),
    // copies them and clears both changed flags; GiveBack sets them again when the commit
    // stops before the chain.
    void TakeCommit(Commit_t& commit, std::vector<Correction_t>& corrections);
    void GiveBack();
    void CorrectConfig(std::vector<Correction_t>& corrections);
    // Codec and colour; bit-rate and profile modes and the bit rate.
    void CorrectFormat(std::vector<Correction_t>& corrections);
    void CorrectRates(std::vector<Correction_t>& corrections);
    void CorrectLatency(VcuEncodeConfig_t& config, std::vector<Correction_t>& corrections);
    void WriteBack(const Correction_t& correction);
    // Output picture, bit rate, GOP, profile and level; false for a format the path cannot
    // encode.
    bool DeriveOutput(Commit_t& commit);
    void DeriveBitrate(Commit_t& commit);
    void DeriveProfile(Commit_t& commit);
    void DeriveDelay(Commit_t& commit);
    void ConfigQos(const Commit_t& commit);
    void StoreCommitted(const Commit_t& commit);

    // The chain.
    void SetUpCodec(const Commit_t& commit);
    void OpenOutputs(const Commit_t& commit, bool hevc);
    void StartCapture(const Commit_t& commit);
    void TearDownCodec();
    void CloseOutputs();
    void WriteAccessUnit(const Cmf::VideoAccessUnit& unit);
    void ReceiveEncodeDelay(const uint64_t& delayUs);

    void PostCommit();
    template <typename T>
    void Store(T& field, T value);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    const CSF::COid m_ListInst;
    const CSF::COid m_EncoderRow;
    log4cpp::Category& m_Log;
    IpmxFpgaHal m_IpmxFpgaHal;

    mutable XP::CMutex m_Mutex;
    XP::CSchedule::CEvent m_CommitEvent;
    std::unique_ptr<Settings_t> m_Settings;
    std::unique_ptr<Expert_t> m_Expert;
    bool m_Changed = false;
    bool m_ExpertChanged = false;
    // The names of the profile, level and H.265 tier the last commit derived; empty once a
    // commit stops before the chain. The status publishes them, so that the sender's
    // description names what the stream carries.
    std::string m_OutputProfile;
    std::string m_OutputLevel;
    std::string m_OutputTier;

    mutable XP::CMutex m_ChainMutex;
    std::unique_ptr<VcuEncoderInput> m_Input;
    std::unique_ptr<VcuEncoderOutput> m_FpgaOutput;
    std::unique_ptr<MpegIpOutput> m_TsOutput;
    std::unique_ptr<VcuEncoder> m_Encoder;
    bool m_FpgaOutputOpen = false;
    bool m_TsOutputOpen = false;
    bool m_FileOutputOpen = false;

    std::atomic<uint32_t> m_EncodeDelayUs{0};
    std::atomic<bool> m_EncodeDelaySent{false};
    std::atomic<uint32_t> m_LogFreq{0};

    std::mutex m_FileMutex;
    std::ofstream m_File;
    uint64_t m_AccessUnits = 0;
    uint64_t m_LargestAccessUnit = 0;
};

// The creator of the validator of the encoders' bit rate registers itself during static
// initialisation; calling this keeps the linker from leaving its object out.
void LinkAvcHevcEncoderBitrateValidator();
