/*
 * Runs the H.264/H.265 encoder service: construction and teardown, setters that store settings and
 * mark them changed, the status, expert parameter writes and the scheduling of commits. Setters
 * and ExecuteOp set changed flags under the service lock; a CSF commit with a changed expert
 * parameter, or new HDR10 metadata, posts CommitConfig to the shared schedule, and the newest post
 * replaces any pending one. The chain lock guards the encoder against RestartGop running during
 * teardown. The hardware status is read outside both locks.
 */
#include "codec/AvcHevcEncoder.h"

#include "codec/AvcHevcEncoderInternal.h"
#include "codec/MpegIpOutput.h"
#include "codec/VcuEncoder.h"
#include "codec/VcuEncoderInput.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

AvcHevcEncoder::AvcHevcEncoder(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& encoderRow)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_ListInst(".1"),
      m_EncoderRow(encoderRow),
      m_Log(log4cpp::Category::getInstance("sw.vcuAvcHevcEncoder")),
      m_IpmxFpgaHal(FpgaMemAdapter::Instance()),
      m_Mutex("AvcHevcEncoder"),
      m_Settings(std::make_unique<Settings_t>()),
      m_Expert(std::make_unique<Expert_t>()),
      m_ChainMutex("AvcHevcEncoderChain"),
      m_Input(std::make_unique<VcuEncoderInput>()),
      m_FpgaOutput(std::make_unique<VcuEncoderOutput>()),
      m_TsOutput(std::make_unique<MpegIpOutput>())
{
    // Registration and list creation come before UpdateVars, whose forced flag makes the first
    // commit build the chain; their results are ignored.
    LinkAvcHevcEncoderBitrateValidator();
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateList(LIST, m_ListInst, this, nullptr, CSF::CParam(), CSF::CParam());
    (void)m_Engine.InsertRow(LIST, m_ListInst, m_ListInst, CSF::CParam(), CSF::CParam(), CSF::CParam());
    UpdateVars(true);
    SW_LOG_DEBUG(m_Log, "construct");
}

AvcHevcEncoder::~AvcHevcEncoder()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    // No parameter operation or commit event may arrive while the members go.
    m_Engine.ForgetHandler(this);
    {
        XP::CMutexLocker lock(m_Mutex);
        m_CommitEvent.Cancel();
    }
    XP::CMutexLocker chain(m_ChainMutex);
    TearDownCodec();
}

// Marks m_Changed only when the value differs, so setting the same value twice leaves the flag as
// it was.
template <typename T>
void AvcHevcEncoder::Store(T& field, T value)
{
    XP::CMutexLocker lock(m_Mutex);
    if (field != value) {
        field = value;
        m_Changed = true;
    }
}

void AvcHevcEncoder::SetState(bool state)
{
    Store(m_Settings->state, state);
}

void AvcHevcEncoder::SetCodec(VideoCodec_e codec)
{
    Store(m_Settings->codec, codec);
}

void AvcHevcEncoder::SetInputChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_Settings->inputChroma, chroma);
}

void AvcHevcEncoder::SetInputColorDepth(VideoColorDepth_e depth)
{
    Store(m_Settings->inputDepth, depth);
}

void AvcHevcEncoder::SetColorMode(VideoColorMode_e mode)
{
    Store(m_Settings->colorMode, mode);
}

void AvcHevcEncoder::SetChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_Settings->chroma, chroma);
}

void AvcHevcEncoder::SetColorDepth(VideoColorDepth_e depth)
{
    Store(m_Settings->depth, depth);
}

void AvcHevcEncoder::SetBitrateMode(VideoBitrateMode_e mode)
{
    Store(m_Settings->bitrateMode, mode);
}

void AvcHevcEncoder::SetProfileMode(VideoProfileMode_e mode)
{
    Store(m_Settings->profileMode, mode);
}

void AvcHevcEncoder::SetBitsPerPixel(VideoBpp_e bpp)
{
    // Bits per pixel belong to the JPEG XS path.
    (void)bpp;
}

void AvcHevcEncoder::SetBitrate(int32_t bitrate)
{
    Store(m_Settings->bitrate, bitrate);
}

void AvcHevcEncoder::SetInputFormat(DisplayType_e format)
{
    Store(m_Settings->inputFormat, format);
}

void AvcHevcEncoder::SetInputTimingStd(VideoTimingStandard_e timing)
{
    // Only the status shows the timing standard.
    XP::CMutexLocker lock(m_Mutex);
    m_Settings->inputTimingStd = timing;
}

// Stored without marking changed, so on its own it triggers no rebuild.
void AvcHevcEncoder::SetInputColorimetery(Colorimetry_e colorimetry)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Settings->inputColorimetry = colorimetry;
}

void AvcHevcEncoder::SetFormatMode(ModeAutoManual_e mode)
{
    Store(m_Settings->formatMode, mode);
}

void AvcHevcEncoder::SetManualFormat(DisplayType_e format)
{
    Store(m_Settings->manualFormat, format);
}

// Copies the settings and profile names under the lock, then reads the hardware outside it. Status
// is 1 when the output count reaches MIN_BITRATE_BPS (100000), otherwise 2.
void AvcHevcEncoder::GetStatus(Status_t& status)
{
    Settings_t settings;
    {
        XP::CMutexLocker lock(m_Mutex);
        settings = *m_Settings;
        status.profile = m_OutputProfile;
        status.level = m_OutputLevel;
        status.sublevel = m_OutputTier;
    }
    IpmxFpgaHal::EncoderStatus_t rates;
    m_IpmxFpgaHal.GetVcuEncoderStatus(rates);
    status.status = rates.outputCount >= MIN_BITRATE_BPS ? 1 : 2;
    status.inputBitrate = rates.state;
    status.outputBitrate = rates.outputCount;
    status.outputFormat =
        CommonInterface::GetOutputFormat(settings.inputFormat, settings.formatMode, settings.manualFormat);
    status.outputTimingStd = CommonInterface::GetOutputVideoTimingStd(settings.inputTimingStd, settings.formatMode);
    status.outputChromaFormat =
        CommonInterface::GetOutputChromaFormat(settings.inputChroma, settings.colorMode, settings.chroma);
    status.outputColorDepth =
        CommonInterface::GetOutputColorDepth(settings.inputDepth, settings.colorMode, settings.depth);
    const IpmxCommon::VideoTimingInfo_t timing =
        IpmxCommon::GetVideoTimingInfo(status.outputFormat, status.outputTimingStd);
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(status.outputFormat);
    // Pixel clock: totals of 2200 and 1125 at a rate of 60 give 2200 * 1125 * 60 = 148500000.
    status.measuredClock = timing.vTotal * timing.hTotal * IpmxCommon::GetTranslateFrameRate(info.frameRate);
}

// Always returns a default CRet, so no write is refused; known is not used, and the flag is set
// only when ApplyExpert reports a change.
CSF::CRet AvcHevcEncoder::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    SW_LOG_DEBUG(m_Log, "label %s, inst %s", op.Label().c_str(), op.Inst().c_str());
    XP::CMutexLocker lock(m_Mutex);
    bool known = false;
    if (ApplyExpert(*m_Expert, op.Label(), op.Value(), known)) {
        m_ExpertChanged = true;
    }
    return CSF::CRet();
}

void AvcHevcEncoder::HandleCsfEvent(CsfEvent_e event)
{
    // A refused transaction reloads the stored expert values without forcing the flag.
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The table kept the stored values: the next commit must not take the refused ones.
        UpdateVars(false);
        return;
    }
    if (event != CSF_EVENT_COMMIT) {
        return;
    }
    // Only expert changes post from here; m_Changed from setters does not post a commit.
    bool changed = false;
    {
        XP::CMutexLocker lock(m_Mutex);
        changed = m_ExpertChanged;
    }
    if (changed) {
        PostCommit();
    }
}

// The new event is added before the swap, and the previous one is cancelled after the lock is
// released, so the schedule is never called under the lock.
void AvcHevcEncoder::PostCommit()
{
    // Posted without the lock; the newest commit event replaces the one pending.
    XP::CSchedule::CEvent event = m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
    XP::CSchedule::CEvent previous;
    {
        XP::CMutexLocker lock(m_Mutex);
        previous = m_CommitEvent;
        m_CommitEvent = event;
    }
    previous.Cancel();
}

void AvcHevcEncoder::ReceiveHdr10Meta(const Hdr10Meta_t& meta)
{
    SW_LOG_DEBUG(m_Log, "Get HDR meta %d %d", meta.masteringPresent, meta.lightLevelPresent);
    {
        XP::CMutexLocker lock(m_Mutex);
        // Equal metadata returns without posting a commit.
        if (meta == m_Expert->config.hdr10Meta) {
            return;
        }
        SW_LOG_DEBUG(m_Log, "Update HDR meta");
        m_ExpertChanged = true;
        m_Expert->config.hdr10Meta = meta;
    }
    PostCommit();
}

void AvcHevcEncoder::RestartGop()
{
    // The chain lock keeps the encoder from being torn down during the restart.
    XP::CMutexLocker chain(m_ChainMutex);
    if (m_Encoder) {
        SW_LOG_DEBUG(m_Log, "Restart vcu gop");
        m_Encoder->RestartGop();
    }
}

// Enables output 1 when the state is on; the state is read under the lock and the hardware is
// written outside it.
void AvcHevcEncoder::ConfigVideoOutput()
{
    bool state = false;
    {
        XP::CMutexLocker lock(m_Mutex);
        state = m_Settings->state;
    }
    m_IpmxFpgaHal.SetVideoOutputEnable(VIDEO_OUTPUT, state);
}

bool AvcHevcEncoder::HasChain() const
{
    XP::CMutexLocker chain(m_ChainMutex);
    return m_Encoder != nullptr;
}

VcuEncodeConfig_t AvcHevcEncoder::GetEncoderConfig() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Expert->config;
}

bool AvcHevcEncoder::IsChanged() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Changed || m_ExpertChanged;
}
