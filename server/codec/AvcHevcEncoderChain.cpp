// AvcHevcEncoder: building and tearing down the encode chain, and what the hardware encoder's
// thread delivers to the service (access units for the file, the delay report).
#include "codec/AvcHevcEncoderInternal.h"
#include "codec/MpegIpOutput.h"
#include "codec/VcuEncoder.h"
#include "codec/VcuEncoderInput.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Encode mode 1 selects the MODE1 RTP payload type for either codec; any other mode selects the
// plain one.
constexpr uint32_t ENCODE_MODE_TABLE = 1;
// Below this the periodic file log would flood; only new largest units are logged then.
constexpr uint32_t FILE_LOG_MIN_FREQ = 90;

// What the codec selects along the chain.
struct ChainCodec_t {
    RtpPayloadType_e payloadType;
    Vcu::Codec_e hardware;
    AVCodecID ffmpeg;
};

// Fills all three choices in one assignment and returns true for H.264 and H.265 only; for any
// other codec it returns false and leaves chosen as the caller set it.
bool ChooseCodec(VideoCodec_e codec, uint32_t encodeMode, ChainCodec_t& chosen)
{
    const bool mode1 = encodeMode == ENCODE_MODE_TABLE;
    switch (codec) {
    case VIDEO_CODEC_H264:
        chosen = {mode1 ? RTP_PAYLOAD_TYPE_H264_MODE1 : RTP_PAYLOAD_TYPE_H264, Vcu::CODEC_AVC, AV_CODEC_ID_H264};
        return true;
    case VIDEO_CODEC_H265:
        chosen = {mode1 ? RTP_PAYLOAD_TYPE_H265_MODE1 : RTP_PAYLOAD_TYPE_H265, Vcu::CODEC_HEVC, AV_CODEC_ID_HEVC};
        return true;
    default: return false;
    }
}

} // namespace

// Builds the chain in this order: payload type on the FPGA, a fresh encoder, its outputs
// subscribed and opened, configuration and the delay subscription, then Start. Capture comes last,
// so pictures only flow into a started encoder.
void AvcHevcEncoder::SetUpCodec(const Commit_t& commit)
{
    SW_LOG_DEBUG(m_Log, "Set Up VCU encoder");
    ChainCodec_t codec{};
    // On this return no encoder is built, so after CommitConfig's teardown m_Encoder stays null
    // and the next TearDownCodec stops at its null check.
    if (!ChooseCodec(commit.settings.codec, commit.expert.config.encodeMode, codec)) {
        SW_LOG_WARN(m_Log, "Ignore Set Up unsupported codec %d", static_cast<int>(commit.settings.codec));
        return;
    }
    m_IpmxFpgaHal.SetVcuTxRtpPayloadType(codec.payloadType);
    // The old encoder is destroyed before its replacement is made, so two never exist at once.
    m_Encoder.reset();
    m_Encoder = std::make_unique<VcuEncoder>(codec.hardware);
    OpenOutputs(commit, codec.ffmpeg == AV_CODEC_ID_HEVC);
    // Re-arms ReceiveEncodeDelay so the first delay report of this chain programs the register
    // again.
    m_EncodeDelaySent.store(false);
    m_Encoder->Configure(commit.expert.config);
    m_Encoder->SubscribeDelay(VcuEncoderHandOff::DelayFunctor(this, &AvcHevcEncoder::ReceiveEncodeDelay));
    m_Encoder->Start();
    StartCapture(commit);
}

// Each output that the expert settings enable is subscribed to the encoder and marked by its own
// open flag; CloseOutputs undoes exactly the outputs whose flags are set.
void AvcHevcEncoder::OpenOutputs(const Commit_t& commit, bool hevc)
{
    const Expert_t& expert = commit.expert;
    if (expert.fpgaOutput) {
        SW_LOG_DEBUG(m_Log, "Open fpga output");
        // The FPGA output takes codec information and fragments instead of whole access units.
        m_Encoder->SubscribeCodec(VcuEncoder::CodecFunctor(m_FpgaOutput.get(), &VcuEncoderOutput::ReceiveCodec));
        m_Encoder->SubscribeFragment(
            VcuEncoderHandOff::FragmentFunctor(m_FpgaOutput.get(), &VcuEncoderOutput::ReceiveFragment));
        m_FpgaOutput->Configure(expert.output);
        (void)m_FpgaOutput->Start();
        // The flag is set whatever Start returned, so teardown still unsubscribes and stops this
        // output.
        m_FpgaOutputOpen = true;
    }
    if (expert.tsOutput) {
        SW_LOG_DEBUG(m_Log, "Open mpegip output: %s", expert.tsUrl.c_str());
        m_Encoder->Subscribe(Cmf::VideoEncoder::AccessUnitFunctor(m_TsOutput.get(), &MpegIpOutput::ReceiveAccessUnit));
        m_TsOutput->Configure(expert.config, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        // The output logs its own failure; the chain runs without it.
        (void)m_TsOutput->OpenOutput(expert.tsUrl);
        m_TsOutputOpen = true;
    }
    if (expert.fileOutput) {
        SW_LOG_DEBUG(m_Log, "Open file output: %s", expert.filePath.c_str());
        {
            // The counters and stream are reset under the same mutex that WriteAccessUnit and
            // GetFileAccessUnits take, so each new file starts counting from zero.
            std::lock_guard<std::mutex> lock(m_FileMutex);
            m_AccessUnits = 0;
            m_LargestAccessUnit = 0;
            // A path that does not open leaves the stream failed, and the writes are dropped.
            m_File.clear();
            m_File.open(XP::DeviceRoot::Resolve(expert.filePath), std::ios::binary | std::ios::trunc);
        }
        // Subscribed only after the stream is reopened, so the first unit written lands in the new
        // file.
        m_Encoder->Subscribe(Cmf::VideoEncoder::AccessUnitFunctor(this, &AvcHevcEncoder::WriteAccessUnit));
        m_FileOutputOpen = true;
    }
}

// The request and picture functors are bound to the current m_Encoder, so TearDownCodec must
// unsubscribe them with that same pointer before the encoder is reset.
void AvcHevcEncoder::StartCapture(const Commit_t& commit)
{
    VcuEncodeInputConfig_t input;
    // captureRatio is the input delay ratio DeriveDelay chose for this commit.
    input.inputDelayRatio = commit.expert.captureRatio;
    input.logFreq = commit.expert.inputLogFreq;
    input.syncIpState = commit.expert.config.syncIpState;
    input.picture = commit.expert.config.picture;
    input.latencyMode = commit.expert.config.latencyMode;
    m_Input->SubscribeRequestPicture(VcuEncoderInput::RequestFunctor(m_Encoder.get(), &VcuEncoder::RequestPicture));
    m_Input->Subscribe(VcuEncoderInput::PictureFunctor(m_Encoder.get(), &VcuEncoder::PutPicture));
    m_Input->Configure(input);
    m_Input->Start();
}

// Undoes SetUpCodec in reverse: capture stops first so no picture reaches the encoder, Drain runs
// while the outputs are still subscribed, and the outputs are closed before the encoder they are
// subscribed to is destroyed.
void AvcHevcEncoder::TearDownCodec()
{
    SW_LOG_DEBUG(m_Log, "Tear Down VCU encoder");
    if (!m_Encoder) {
        return;
    }
    m_Input->UnsubscribeRequestPicture(VcuEncoderInput::RequestFunctor(m_Encoder.get(), &VcuEncoder::RequestPicture));
    m_Input->Unsubscribe(VcuEncoderInput::PictureFunctor(m_Encoder.get(), &VcuEncoder::PutPicture));
    m_Input->Stop();
    m_Encoder->UnsubscribeDelay(VcuEncoderHandOff::DelayFunctor(this, &AvcHevcEncoder::ReceiveEncodeDelay));
    m_Encoder->Drain();
    CloseOutputs();
    m_Encoder.reset();
}

// Needs a live m_Encoder to unsubscribe from; TearDownCodec calls it only after its null check.
void AvcHevcEncoder::CloseOutputs()
{
    if (m_FpgaOutputOpen) {
        SW_LOG_DEBUG(m_Log, "Close fpga output");
        m_Encoder->UnsubscribeCodec(VcuEncoder::CodecFunctor(m_FpgaOutput.get(), &VcuEncoderOutput::ReceiveCodec));
        m_Encoder->UnsubscribeFragment(
            VcuEncoderHandOff::FragmentFunctor(m_FpgaOutput.get(), &VcuEncoderOutput::ReceiveFragment));
        m_FpgaOutput->Stop();
        m_FpgaOutputOpen = false;
    }
    if (m_TsOutputOpen) {
        SW_LOG_DEBUG(m_Log, "Close mpegip output");
        m_Encoder->Unsubscribe(
            Cmf::VideoEncoder::AccessUnitFunctor(m_TsOutput.get(), &MpegIpOutput::ReceiveAccessUnit));
        (void)m_TsOutput->CloseOutput();
        m_TsOutputOpen = false;
    }
    if (m_FileOutputOpen) {
        SW_LOG_DEBUG(m_Log, "Close file output");
        m_Encoder->Unsubscribe(Cmf::VideoEncoder::AccessUnitFunctor(this, &AvcHevcEncoder::WriteAccessUnit));
        // The close takes the file mutex so it cannot overlap a write running on the encoder's
        // thread.
        std::lock_guard<std::mutex> lock(m_FileMutex);
        m_File.close();
        m_FileOutputOpen = false;
    }
}

// Runs on the hardware encoder's thread for each access unit. A new largest unit is always logged;
// otherwise, with logFreq 100, units 100, 200, 300 are logged, while a logFreq of 90 or less logs
// only new largest units. The write result is ignored, so a failed stream simply drops the unit.
void AvcHevcEncoder::WriteAccessUnit(const Cmf::VideoAccessUnit& unit)
{
    std::lock_guard<std::mutex> lock(m_FileMutex);
    ++m_AccessUnits;
    const size_t size = unit.GetSize();
    const unsigned long pts = static_cast<unsigned long>(unit.GetPts().GetBase());
    const unsigned long dts = static_cast<unsigned long>(unit.GetDts().GetBase());
    const uint32_t logFreq = m_LogFreq.load();
    if (size > m_LargestAccessUnit) {
        m_LargestAccessUnit = size;
        SW_LOG_DEBUG(m_Log, "%zu: Write AU Complete. Size: %zu(MAX)\t PTS: %lu\t DTS: %lu\n",
                     static_cast<size_t>(m_AccessUnits), size, pts, dts);
    } else if (logFreq > FILE_LOG_MIN_FREQ && m_AccessUnits % logFreq == 0) {
        SW_LOG_DEBUG(m_Log, "%zu: Write AU Complete. Size: %zu\t PTS: %lu\t DTS: %lu\n",
                     static_cast<size_t>(m_AccessUnits), size, pts, dts);
    }
    (void)m_File.write(reinterpret_cast<const char*>(unit.GetData()), static_cast<std::streamsize>(size));
}

// exchange returns the previous flag, so only the first report after SetUpCodec programs the
// register; later reports return at once.
void AvcHevcEncoder::ReceiveEncodeDelay(const uint64_t& delayUs)
{
    if (m_EncodeDelaySent.exchange(true)) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "set encode delay %luus", static_cast<unsigned long>(delayUs));
    // The register takes the delay the last commit derived; the measured one is only logged.
    m_IpmxFpgaHal.SetVcuVideoOutDelay(FpgaDelay(m_EncodeDelayUs.load()));
}

// Counts units written since the file output was last opened, read under the file mutex.
uint64_t AvcHevcEncoder::GetFileAccessUnits()
{
    std::lock_guard<std::mutex> lock(m_FileMutex);
    return m_AccessUnits;
}
