#include "codec/VideoStreamParser.h"

#include "cmf/VideoParsers.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

namespace {

using AuFunctor = XP::CFunctor<void(const Cmf::VideoAccessUnit&)>;
using InfoFunctor = XP::CFunctor<void(const Cmf::VideoCodecInfo_t&)>;

// Codec information that describes a picture a decoder can be set up for.
bool IsUsable(const Cmf::VideoCodecInfo_t& info)
{
    // ResetStreamInfoLocked clears exactly these three fields, so the stored information after a
    // reset never counts as usable.
    return info.picture.width != 0 && info.picture.height != 0 &&
           info.picture.pixelFormat.format != Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
}

} // namespace

VideoStreamParser::VideoStreamParser()
    : m_Log(log4cpp::Category::getInstance("sw.vcustreamparser")), m_InfoLock("VideoStreamParser")
{
    ResetStreamInfo();
}

VideoStreamParser::~VideoStreamParser()
{
    ReleaseChain();
    m_InfoReceivers.Clear();
    m_AuReceivers.Clear();
}

void VideoStreamParser::Configure(const VideoParserConfig_t& config)
{
    // Both values are atomic because the decoder service writes them while the ring reader's
    // thread reads them. A new window takes effect at the next access unit's check.
    m_BFrameProbeWindowUs = config.bFrameProbeWindowUs;
    m_ForwardAfterProbe = config.forwardAfterProbe;
}

void VideoStreamParser::SubscribeStreamInfo(const XP::CFunctor<void(const VideoStreamInfo_t&)>& receiver)
{
    m_InfoReceivers.Subscribe(receiver);
}

void VideoStreamParser::UnsubscribeStreamInfo(const XP::CFunctor<void(const VideoStreamInfo_t&)>& receiver)
{
    (void)m_InfoReceivers.Unsubscribe(receiver);
}

void VideoStreamParser::SubscribeAccessUnit(const XP::CFunctor<void(const Cmf::VideoAccessUnit&)>& receiver)
{
    m_AuReceivers.Subscribe(receiver);
}

void VideoStreamParser::UnsubscribeAccessUnit(const XP::CFunctor<void(const Cmf::VideoAccessUnit&)>& receiver)
{
    (void)m_AuReceivers.Unsubscribe(receiver);
}

VideoStreamInfo_t VideoStreamParser::GetStreamInfo()
{
    XP::CMutexLocker lock(m_InfoLock);
    return m_Info;
}

void VideoStreamParser::ResetStreamInfo()
{
    XP::CMutexLocker lock(m_InfoLock);
    ResetStreamInfoLocked();
}

void VideoStreamParser::ResetStreamInfoLocked()
{
    // The caller holds m_InfoLock. Of the codec information, only width, height and pixel format
    // are cleared, which is enough for IsUsable to reject it; its other fields keep their old
    // values.
    SW_LOG_DEBUG(m_Log, "reset stream info");
    m_Info.codecInfo.picture.width = 0;
    m_Info.codecInfo.picture.height = 0;
    m_Info.codecInfo.picture.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
    m_Info.codec = HC_CODEC_NONE;
    m_Info.gopMode = HC_STREAM_GOP_MODE_NONE;
    m_Info.hasBFrames = false;
    m_Info.iFrameFound = false;
}

void VideoStreamParser::Publish()
{
    VideoStreamInfo_t info;
    {
        XP::CMutexLocker lock(m_InfoLock);
        info = m_Info;
    }
    m_InfoReceivers.Fire(info);
}

void VideoStreamParser::FinishProbe()
{
    Publish();
    m_ProbeFinished = true;
}

void VideoStreamParser::ReceiveStreamCodec(const HcCodec_e& codec)
{
    SW_LOG_DEBUG(m_Log, "receive codec %d", static_cast<int>(codec));
    {
        XP::CMutexLocker lock(m_InfoLock);
        // A repeated announcement of the stored codec leaves the probe or forwarding untouched.
        // Every way out of probing resets the stream information, codec included, so once a probe
        // has ended, the same codec announced again starts a new one.
        if (m_Info.codec == codec) {
            SW_LOG_DEBUG(m_Log, "codec unchanged");
            return;
        }
    }
    m_ProbeFinished = false;
    StopChain();
    {
        XP::CMutexLocker lock(m_InfoLock);
        // The codec is stored only after StopChain, because tearing down a probing chain resets
        // the stream information and would clear it again.
        m_Info.codec = codec;
    }
    // An unsupported codec stays stored but gets no chain, so ReceiveFragment passes fragments
    // nowhere; a repeat of it returns at the check above.
    if (codec != HC_CODEC_AVC && codec != HC_CODEC_HEVC) {
        SW_LOG_WARN(m_Log, "Ignore Set Up unsupported codec %d", static_cast<int>(codec));
        return;
    }
    SetUpCodec(codec == HC_CODEC_AVC);
    m_ChainState = CHAIN_PROBING;
}

void VideoStreamParser::ReceiveStreamGopMode(const HcStreamGopMode_e& gopMode)
{
    SW_LOG_DEBUG(m_Log, "receive gop mode %d", static_cast<int>(gopMode));
    XP::CMutexLocker lock(m_InfoLock);
    m_Info.gopMode = gopMode;
}

void VideoStreamParser::ReceiveEndOfStream()
{
    SW_LOG_DEBUG(m_Log, "receive EOB");
    StopChain();
}

// Back to idle from whatever state the chain is in.
void VideoStreamParser::StopChain()
{
    // A forwarding chain only needs releasing, since TurnOnAuForwarding already cleared the flags
    // and the stream information. A probing chain gets the full teardown.
    switch (m_ChainState.load()) {
    case CHAIN_FORWARDING: TurnOffAuForwarding(); break;
    case CHAIN_PROBING: TearDownCodec(); break;
    default: break;
    }
    m_ChainState = CHAIN_IDLE;
}

void VideoStreamParser::SetUpCodec(bool isAvc)
{
    if (m_CodecSetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec setup");
        return;
    }
    ReleaseChain();
    Cmf::VideoParsers_t parsers = Cmf::MakeVideoParsers(!isAvc);
    m_Defragmenter = std::move(parsers.defragmenter);
    m_Extractor = std::move(parsers.extractor);
    // The defragmenter's access units feed the extractor, and the extractor's access units and
    // codec information come back to the probe callbacks. TurnOnAuForwarding later swaps these
    // subscriptions.
    m_Defragmenter->Subscribe(Cmf::Defragmenter::AccessUnitFunctor(m_Extractor.get(), &Cmf::VideoDataExtractor::PutAu));
    m_Extractor->Subscribe(AuFunctor(this, &VideoStreamParser::ReceiveAccessUnit));
    m_Extractor->SubscribeCodecInfo(InfoFunctor(this, &VideoStreamParser::ReceiveCodecInfo));
    SW_LOG_DEBUG(m_Log, "set up codec %s", isAvc ? "h264" : "h265");
    m_PictureCount = 0;
    // The B-frame window and the 5 s time-out are measured in microseconds from this moment, that
    // is, from setup rather than from the first fragment.
    m_ProbeStart = XP::Time::GetTicks1M();
    m_ProbeFinished = false;
    m_CodecSetUp = true;
}

// Deletes the extractor and the defragmenter; the defragmenter goes first, as it feeds the
// extractor.
void VideoStreamParser::ReleaseChain()
{
    m_Defragmenter.reset();
    m_Extractor.reset();
}

void VideoStreamParser::TearDownCodec()
{
    if (!m_CodecSetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec teardown");
        return;
    }
    ReleaseChain();
    ResetStreamInfo();
    m_BFrameSeen = false;
    m_BFrameProbeDone = false;
    m_IFrameSeen = false;
    m_CodecSetUp = false;
    SW_LOG_DEBUG(m_Log, "tear down codec");
}

void VideoStreamParser::TurnOnAuForwarding()
{
    if (m_Extractor) {
        m_Extractor->Unsubscribe(AuFunctor(this, &VideoStreamParser::ReceiveAccessUnit));
        m_Extractor->UnsubscribeCodecInfo(InfoFunctor(this, &VideoStreamParser::ReceiveCodecInfo));
        m_Extractor->Subscribe(AuFunctor(this, &VideoStreamParser::ForwardAccessUnit));
    }
    m_BFrameSeen = false;
    m_BFrameProbeDone = false;
    m_IFrameSeen = false;
    m_CodecSetUp = false;
    // This runs after FinishProbe has published, so subscribers keep the probe result while
    // GetStreamInfo now returns cleared information. Clearing m_CodecSetUp lets a later SetUpCodec
    // build a new chain.
    ResetStreamInfo();
    SW_LOG_DEBUG(m_Log, "turn on au forwarding");
}

void VideoStreamParser::TurnOffAuForwarding()
{
    ReleaseChain();
    SW_LOG_DEBUG(m_Log, "turn off au forwarding");
}

void VideoStreamParser::ReceiveFragment(const Cmf::Fragment& fragment)
{
    // The switch happens at the first fragment after the probe finished, before that fragment is
    // passed on, not inside the extractor callbacks that finished it. Clearing the flag makes the
    // switch happen once.
    if (m_ProbeFinished) {
        if (m_ForwardAfterProbe.load()) {
            TurnOnAuForwarding();
            m_ChainState = CHAIN_FORWARDING;
        } else {
            TearDownCodec();
            m_ChainState = CHAIN_IDLE;
        }
        m_ProbeFinished = false;
    }
    if (m_Defragmenter) {
        m_Defragmenter->PutFragment(fragment);
    }
}

void VideoStreamParser::ReceiveCodecInfo(const Cmf::VideoCodecInfo_t& info)
{
    if (!IsUsable(info)) {
        SW_LOG_WARN(m_Log, "unsupport pic info");
        return;
    }
    {
        XP::CMutexLocker lock(m_InfoLock);
        // Only the inequality operator is used. Information equal to the stored copy is ignored,
        // so repeated parameter sets change nothing.
        if (!(info != m_Info.codecInfo)) {
            return;
        }
        SW_LOG_DEBUG(m_Log, "receive new codec info");
        m_Info.codecInfo = info;
    }
    if (m_BFrameSeen && m_IFrameSeen && !m_ProbeFinished) {
        FinishProbe();
    }
}

void VideoStreamParser::ReceiveAccessUnit(const Cmf::VideoAccessUnit& au)
{
    const uint64_t time = XP::Time::GetTicks1M() - m_ProbeStart;
    ++m_PictureCount;
    if (au.GetFrameType() == Cmf::VideoAccessUnit::FRAME_TYPE_I) {
        SW_LOG_DEBUG(m_Log, "got i frame, time %lu, pic %lu", static_cast<unsigned long>(time),
                     static_cast<unsigned long>(m_PictureCount));
        m_IFrameSeen = true;
    }
    bool hasBFrames = false;
    {
        XP::CMutexLocker lock(m_InfoLock);
        hasBFrames = m_Info.hasBFrames;
    }
    bool iProbe = true;
    // Once a B frame has set hasBFrames, the B-frame probe is skipped and iProbe stays true, so
    // every later access unit goes to the I-frame probe.
    if (!hasBFrames && !ProbeBFrames(au, time, iProbe)) {
        return;
    }
    if (iProbe && !ProbeIFrame(au)) {
        return;
    }
    CheckProbeTimeout(time);
}

// The B-frame probe; false when the access unit needs nothing more, else iProbe tells
// whether the I-frame probe comes next (otherwise only the time-out).
bool VideoStreamParser::ProbeBFrames(const Cmf::VideoAccessUnit& au, uint64_t time, bool& iProbe)
{
    if (au.GetFrameType() == Cmf::VideoAccessUnit::FRAME_TYPE_B) {
        SW_LOG_DEBUG(m_Log, "got b frame, time %lu, pic %lu", static_cast<unsigned long>(time),
                     static_cast<unsigned long>(m_PictureCount));
        XP::CMutexLocker lock(m_InfoLock);
        m_Info.hasBFrames = true;
        m_BFrameSeen = true;
    }
    if (!m_BFrameSeen && time <= m_BFrameProbeWindowUs.load()) {
        iProbe = m_BFrameProbeDone;
        return !m_ProbeFinished;
    }
    if (m_BFrameProbeDone) {
        iProbe = true;
        return true;
    }
    // For example, with a 1,000,000 µs window and no B frames, access units up to 1 s reach only
    // the time-out check. The first one after that publishes hasBFrames as false.
    if (m_BFrameSeen) {
        SW_LOG_DEBUG(m_Log, "probe b frames finished");
    } else {
        SW_LOG_DEBUG(m_Log, "probe b frames timeout %lu, pic %lu", static_cast<unsigned long>(time),
                     static_cast<unsigned long>(m_PictureCount));
    }
    Publish();
    m_BFrameProbeDone = true;
    // The I-frame probe waits for the next I frame.
    m_IFrameSeen = false;
    iProbe = false;
    return !m_ProbeFinished;
}

// The I-frame probe; false when the probe had already finished.
bool VideoStreamParser::ProbeIFrame(const Cmf::VideoAccessUnit& au)
{
    if (m_ProbeFinished) {
        return false;
    }
    if (!m_BFrameProbeDone || !m_IFrameSeen) {
        return true;
    }
    {
        XP::CMutexLocker lock(m_InfoLock);
        // An I frame of a stream whose parameter sets describe no picture is no place to start
        // decoding: the probe waits for the next one, or times out.
        if (!IsUsable(m_Info.codecInfo)) {
            m_IFrameSeen = false;
            return true;
        }
        SW_LOG_DEBUG(m_Log, "finish i frames probe");
        m_Info.iFrameFound = true;
    }
    FinishProbe();
    m_AuReceivers.Fire(au);
    return true;
}

void VideoStreamParser::CheckProbeTimeout(uint64_t time)
{
    // An unfinished probe that reaches 5,000,001 µs after setup publishes whatever is stored and
    // finishes. The next fragment then forwards or tears down as configured.
    if (time <= PROBE_TIMEOUT_US) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "probe timeout %lu, pic %lu", static_cast<unsigned long>(time),
                 static_cast<unsigned long>(m_PictureCount));
    Publish();
    m_ProbeFinished = true;
}

void VideoStreamParser::ForwardAccessUnit(const Cmf::VideoAccessUnit& au)
{
    // During forwarding, every access unit reaches the subscribers with no further checks.
    m_AuReceivers.Fire(au);
}
