/*
 * Implements the lifecycle, settings and notification side of the H.264/H.265 decoder service.
 * Construction registers with the parameter server, creates the list row, starts the own
 * schedule's thread and then wires the ring input to the parser and to this object; destruction
 * undoes these steps roughly in reverse. Setters and expert writes change m_Settings under the
 * settings lock and raise change flags. Commit events and stream interruptions never restart
 * anything inline: they post CommitConfig or ResetDecoder on the own schedule through PostLatest,
 * which keeps only the newest pending post of each kind.
 */
#include "codec/AvcHevcDecoder.h"

#include "codec/VcuDecoder.h"
#include "codec/VcuDecoderInput.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CThread.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

namespace {

// The process-wide time of the last accepted stream stop, in microsecond ticks.
std::atomic<uint64_t> s_LastStreamStopUs{0};

using InfoFunctor = XP::CFunctor<void(const VideoStreamInfo_t&)>;
using FragmentFunctor = XP::CFunctor<void(const Cmf::Fragment&)>;
using CodecFunctor = XP::CFunctor<void(const HcCodec_e&)>;
using GopFunctor = XP::CFunctor<void(const HcStreamGopMode_e&)>;
using BitrateFunctor = XP::CFunctor<void(uint64_t)>;
using EndFunctor = XP::CFunctor<void()>;

} // namespace

// The database thread's loop runs m_Schedule.ProcessSchedule, so every commit and reset posted
// through PostLatest executes on this thread rather than on the caller's.
AvcHevcDecoder::AvcHevcDecoder(CSF::CCsfServer& server)
    : m_Engine(server.GetDataEngine()),
      m_Log(log4cpp::Category::getInstance("sw.vcuAvcHevcDecoder")),
      m_Schedule("VcuDecode"),
      m_Thread(std::make_unique<CSF::CDbThread>(
          m_Engine, [this] { return m_Schedule.ProcessSchedule(); }, XP::CThread::GetPriority(), "SW-VcuDecSched")),
      m_ListInst(".1"),
      m_Input(std::make_unique<VcuDecoderInput>()),
      m_Output(std::make_unique<VcuDecoderOutput>()),
      m_Parser(std::make_unique<VideoStreamParser>()),
      m_IpmxFpgaHal(FpgaMemAdapter::Instance()),
      m_ControlMutex("AvcHevcDecoderControl"),
      m_StreamMutex("AvcHevcDecoderStream")
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateList(LIST, m_ListInst, this, nullptr, CSF::CParam(), CSF::CParam());
    (void)m_Engine.InsertRow(LIST, m_ListInst, m_ListInst, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Forcing the change mark here means the first commit event posts a commit even when the
    // values read equal the defaults.
    UpdateVars(true);
    m_IpmxFpgaHal.SetVcuRxRtpPayloadType(RX_PAYLOAD_TYPES);
    (void)m_Thread->Run();
    // Subscribed only after the list, the settings and the schedule thread exist, because
    // ReceiveEndOfStream posts onto the schedule and the parser reports into this object.
    Subscribe();
    SW_LOG_DEBUG(m_Log, "construct");
}

AvcHevcDecoder::~AvcHevcDecoder()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    // Stopping the schedule and cancelling its thread first keeps a posted CommitConfig or
    // ResetDecoder from running while the teardown below proceeds.
    m_Schedule.Stop();
    m_Thread->Cancel();
    // No parameter operation or commit event may arrive while the members go.
    m_Engine.ForgetHandler(this);
    Unsubscribe();
    // The reader goes first: a call it began before the unsubscribing (a fragment for the
    // decoder, a description waiting for the control lock) ends before anything it uses goes,
    // and nothing feeds the parser, the decoder or the recording afterwards.
    m_Input.reset();
    // TearDownCodec and CloseRecord are among the calls whose callers must hold the control lock,
    // so the rest of the teardown runs under it.
    XP::CMutexLocker control(m_ControlMutex);
    TearDownCodec();
    m_CodecRunning = false;
    CloseRecord();
    m_PrivateCtl.Clear();
    m_Hdr10.Clear();
}

void AvcHevcDecoder::Subscribe()
{
    // End of stream has two subscribers, this object's handler and the parser's, each registered
    // and withdrawn separately.
    m_Input->SubscribeFragment(FragmentFunctor(m_Parser.get(), &VideoStreamParser::ReceiveFragment));
    m_Input->SubscribeVideoBitrate(BitrateFunctor(this, &AvcHevcDecoder::ReceiveInputBitrate));
    m_Input->SubscribeEndOfStream(EndFunctor(this, &AvcHevcDecoder::ReceiveEndOfStream));
    m_Input->SubscribeStreamCodec(CodecFunctor(m_Parser.get(), &VideoStreamParser::ReceiveStreamCodec));
    m_Input->SubscribeEndOfStream(EndFunctor(m_Parser.get(), &VideoStreamParser::ReceiveEndOfStream));
    m_Input->SubscribeStreamGopMode(GopFunctor(m_Parser.get(), &VideoStreamParser::ReceiveStreamGopMode));
    m_Parser->SubscribeStreamInfo(InfoFunctor(this, &AvcHevcDecoder::ReceiveStreamInfo));
}

void AvcHevcDecoder::Unsubscribe()
{
    // Each unsubscribe builds a functor from the same object and member as its subscribe, so the
    // two lists must be changed together.
    m_Input->UnsubscribeFragment(FragmentFunctor(m_Parser.get(), &VideoStreamParser::ReceiveFragment));
    m_Input->UnsubscribeVideoBitrate(BitrateFunctor(this, &AvcHevcDecoder::ReceiveInputBitrate));
    m_Input->UnsubscribeEndOfStream(EndFunctor(this, &AvcHevcDecoder::ReceiveEndOfStream));
    m_Input->UnsubscribeStreamCodec(CodecFunctor(m_Parser.get(), &VideoStreamParser::ReceiveStreamCodec));
    m_Input->UnsubscribeEndOfStream(EndFunctor(m_Parser.get(), &VideoStreamParser::ReceiveEndOfStream));
    m_Input->UnsubscribeStreamGopMode(GopFunctor(m_Parser.get(), &VideoStreamParser::ReceiveStreamGopMode));
    m_Parser->UnsubscribeStreamInfo(InfoFunctor(this, &AvcHevcDecoder::ReceiveStreamInfo));
}

// Sets the flag only on a real change and never clears it. Storing an equal value leaves an
// earlier mark in place; for example, SetState(true) twice marks once, and the second call changes
// nothing.
template <typename T>
void AvcHevcDecoder::Store(T& field, T value, bool& flag)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    if (field != value) {
        field = value;
        flag = true;
    }
}

void AvcHevcDecoder::Stop()
{
}

void AvcHevcDecoder::SetState(bool state)
{
    SW_LOG_DEBUG(m_Log, "set state %d", state ? 1 : 0);
    Store(m_Settings.state, state, m_Changed);
}

bool AvcHevcDecoder::GetState()
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    return m_Settings.state;
}

void AvcHevcDecoder::SetNativeChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_Settings.nativeChroma, chroma, m_NativeChanged);
}

void AvcHevcDecoder::SetNativeColorDepth(VideoColorDepth_e depth)
{
    Store(m_Settings.nativeDepth, depth, m_NativeChanged);
}

void AvcHevcDecoder::SetNativeFormat(DisplayType_e format)
{
    Store(m_Settings.nativeFormat, format, m_NativeChanged);
}

void AvcHevcDecoder::SetNativeTimingStd(VideoTimingStandard_e timing)
{
    Store(m_Settings.nativeTimingStd, timing, m_Changed);
}

void AvcHevcDecoder::SetColorMode(VideoColorMode_e mode)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_Settings.colorMode = mode;
}

void AvcHevcDecoder::SetChromaFormat(VideoChromaFormat_e chroma)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_Settings.chroma = chroma;
}

void AvcHevcDecoder::SetColorDepth(VideoColorDepth_e depth)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_Settings.depth = depth;
}

void AvcHevcDecoder::SetFormatMode(ModeAutoManual_e mode)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_Settings.formatMode = mode;
}

void AvcHevcDecoder::SetManualFormat(DisplayType_e format)
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_Settings.manualFormat = format;
}

// Each guarded part is copied under its own lock, one at a time and never nested, and everything
// below works on the copies. The result can therefore mix values taken at slightly different
// moments.
void AvcHevcDecoder::GetStatus(Status_t& status)
{
    Settings_t s;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        s = m_Settings;
    }
    Stream_t stream;
    {
        XP::CMutexLocker lock(m_StreamMutex);
        stream = m_Stream;
    }
    uint64_t bitrate = 0;
    {
        std::lock_guard<std::mutex> lock(m_BitrateMutex);
        bitrate = m_InputBitrate;
    }
    const Cmf::PictureInfo_t& picture = stream.codecInfo.picture;
    status.width = static_cast<uint32_t>(picture.width);
    status.height = static_cast<uint32_t>(picture.height);
    status.scanType = IpmxCommon::ConvertPictureScanTypeToIpmxScanType(picture.scanType);
    status.streamChromaFormat =
        IpmxCommon::ConvertPictureChromaToIpmxChroma(Cmf::GetPictureChroma(picture.pixelFormat.format));
    status.streamColorDepth = IpmxCommon::GetTranslateColorDepth(
        static_cast<unsigned short>(Cmf::GetPictureBitDepth(picture.pixelFormat.format)));
    // 1 when the input bit rate reaches MIN_DECODING_BITRATE, else 2: 50000 gives 1 and 49999
    // gives 2. A rate of 0, before any report, gives 2.
    status.status = bitrate >= MIN_DECODING_BITRATE ? 1 : 2;
    status.outputFormat = CommonInterface::GetOutputFormat(s.nativeFormat, s.formatMode, s.manualFormat);
    status.outputTimingStd = CommonInterface::GetOutputVideoTimingStd(s.nativeTimingStd, s.formatMode);
    status.outputChromaFormat = CommonInterface::GetOutputChromaFormat(s.nativeChroma, s.colorMode, s.chroma);
    status.outputColorDepth = CommonInterface::GetOutputColorDepth(s.nativeDepth, s.colorMode, s.depth);
    VideoChromaFormat_e mappedChroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e mappedDepth = VIDEO_COLOR_DEPTH_NONE;
    // Translates the native chroma and depth into the mapped pair; the convert fields then apply
    // the same output rules to that pair instead of the native one.
    CommonInterface::GetTranslateInputVideoChromaFormat(s.nativeChroma, s.nativeDepth, mappedChroma, mappedDepth);
    status.convertOutputChromaFormat = CommonInterface::GetOutputChromaFormat(mappedChroma, s.colorMode, s.chroma);
    status.convertOutputColorDepth = CommonInterface::GetOutputColorDepth(mappedDepth, s.colorMode, s.depth);
    // Any codec other than AVC or HEVC, including the initial HC_CODEC_NONE before any
    // description, reports VIDEO_CODEC_NONE.
    status.codec = stream.codec == HC_CODEC_AVC    ? VIDEO_CODEC_H264
                   : stream.codec == HC_CODEC_HEVC ? VIDEO_CODEC_H265
                                                   : VIDEO_CODEC_NONE;
    // Keeps only the low 32 bits of the 64-bit rate.
    status.inputBitrate = static_cast<uint32_t>(bitrate);
    status.outputBitrate = 0;
}

CSF::CRet AvcHevcDecoder::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s", "ExecuteOp", op.Label().c_str(), op.Inst().c_str());
    // Only the stored value and the mark change here; the work itself waits for the commit event,
    // which reads m_ExpertChanged.
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    if (ApplyExpert(m_Settings, op.Label(), op.Value())) {
        m_ExpertChanged = true;
    }
    return CSF::CRet();
}

void AvcHevcDecoder::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The list kept its stored values: the next commit must not take the refused ones.
        UpdateVars(false);
        return;
    }
    if (event != CSF_EVENT_COMMIT) {
        return;
    }
    // The flag is read under the settings lock, but PostCommit runs after the lock is released,
    // because PostLatest takes the same std::mutex, which is not recursive.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        changed = m_ExpertChanged;
    }
    if (changed) {
        PostCommit();
    }
}

void AvcHevcDecoder::PostCommit()
{
    PostLatest(m_CommitEvent, &AvcHevcDecoder::CommitConfig);
}

void AvcHevcDecoder::PostReset()
{
    PostLatest(m_ResetEvent, &AvcHevcDecoder::ResetDecoder);
}

void AvcHevcDecoder::PostLatest(XP::CSchedule::CEvent& pending, void (AvcHevcDecoder::*action)())
{
    // Posted without a lock held; the newest post replaces the one pending.
    XP::CSchedule::CEvent event = m_Schedule.AddEvent([this, action] { (this->*action)(); }, 0, false);
    // Swapping under the settings lock means each concurrent post cancels exactly the event it
    // replaced. For example, with two commits posted before the schedule runs, the second cancels
    // the first and CommitConfig runs once. Cancel happens outside the lock.
    XP::CSchedule::CEvent previous;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        previous = pending;
        pending = event;
    }
    previous.Cancel();
}

void AvcHevcDecoder::SubscribeHdr10Meta(const XP::CFunctor<void(const Hdr10Meta_t&)>& subscriber)
{
    m_Hdr10.Subscribe(subscriber);
}

void AvcHevcDecoder::UnsubscribeHdr10Meta(const XP::CFunctor<void(const Hdr10Meta_t&)>& subscriber)
{
    (void)m_Hdr10.Unsubscribe(subscriber);
}

void AvcHevcDecoder::SubscribeSendPrivateCtl(const XP::CFunctor<void()>& subscriber)
{
    m_PrivateCtl.Subscribe(subscriber);
}

void AvcHevcDecoder::UnsubscribeSendPrivateCtl(const XP::CFunctor<void()>& subscriber)
{
    (void)m_PrivateCtl.Unsubscribe(subscriber);
}

void AvcHevcDecoder::SendPrivateCtl()
{
    // The exchange reads and clears the flag in one step, so one raised flag leads to at most one
    // Fire, however many callers race here.
    if (m_PrivateCtlPending.exchange(false, std::memory_order_acq_rel)) {
        SW_LOG_DEBUG(m_Log, "Send private ctrl message");
        m_PrivateCtl.Fire();
    }
}

void AvcHevcDecoder::ReceiveInputBitrate(uint64_t bitrate)
{
    std::lock_guard<std::mutex> lock(m_BitrateMutex);
    m_InputBitrate = bitrate;
}

void AvcHevcDecoder::ReceiveHdr10Meta(const Hdr10Meta_t& meta)
{
    m_Hdr10.Fire(meta);
}

void AvcHevcDecoder::ReceiveEndOfStream()
{
    SW_LOG_DEBUG(m_Log, "receive EOB");
    {
        // The input stops at once under the control lock, while the restart waits for the own
        // schedule. The flag is raised before the reset is posted, so it is already set when the
        // restarted input delivers its first description.
        XP::CMutexLocker control(m_ControlMutex);
        StopInput();
    }
    m_PrivateCtlPending.store(true, std::memory_order_release);
    PostReset();
}

void AvcHevcDecoder::ReceiveStreamStopped()
{
    SW_LOG_DEBUG(m_Log, "receive stream changed");
    // A stop is accepted only when more than STREAM_STOP_HOLD_OFF_US has passed since the last
    // accepted one, counted across all instances. With the last at 1000000, a stop at 1299999
    // returns, while one at 1300000 is accepted. A failed compare-exchange reloads last and checks
    // again, so of two simultaneous stops only one is accepted.
    const uint64_t now = XP::Time::GetTicks1M();
    uint64_t last = s_LastStreamStopUs.load();
    do {
        if (now - last <= STREAM_STOP_HOLD_OFF_US) {
            return;
        }
    } while (!s_LastStreamStopUs.compare_exchange_weak(last, now));
    m_PrivateCtlPending.store(true, std::memory_order_release);
    {
        XP::CMutexLocker control(m_ControlMutex);
        StopInput();
    }
    PostReset();
}

void AvcHevcDecoder::ResetDecoder()
{
    // Both steps happen under one hold of the control lock, so no other start or stop comes
    // between stopping the codec and starting the input.
    XP::CMutexLocker control(m_ControlMutex);
    StopCodec();
    StartInput();
}

void AvcHevcDecoder::ResetStreamStopTimeForTest()
{
    // With 0 stored, the next stop is accepted once the tick count exceeds the hold-off.
    s_LastStreamStopUs = 0;
}

bool AvcHevcDecoder::IsInputRunning()
{
    XP::CMutexLocker control(m_ControlMutex);
    return m_InputRunning;
}

bool AvcHevcDecoder::IsCodecRunning()
{
    XP::CMutexLocker control(m_ControlMutex);
    return m_CodecRunning;
}

// Each configuration view returns a copy taken under the settings lock, so a test sees one
// consistent value even while a commit runs.
VcuDecodeConfig_t AvcHevcDecoder::GetDecoderConfig()
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    return m_Settings.decoder;
}

VcuDecodeOutputConfig_t AvcHevcDecoder::GetOutputConfig()
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    return m_Settings.output;
}

VcuDecodeInputConfig_t AvcHevcDecoder::GetInputConfig()
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    return m_Settings.input;
}

VideoParserConfig_t AvcHevcDecoder::GetParserConfig()
{
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    return m_Settings.parser;
}
