#pragma once
// The receiver's H.264/H.265 stream parser, between the stream ring input and the hardware
// decoder. At each stream start (a codec announcement of 1 or 2) it builds the media
// framework's defragmenter and data extractor and probes the stream: its codec information,
// whether it has B frames (within the configured window) and where the first decodable I
// frame is. The result is published to the stream-information subscribers once the B-frame
// probe ends and again when the probe ends on an I frame or after 5 s. After the probe the
// chain either forwards every access unit to the access-unit subscribers, the I frame that
// ended the probe first, or is torn down so that the decoder takes fragments directly.
//
// The inputs and the extractor's callbacks run on the ring reader's thread, which alone uses
// the chain state, the flags and the chain; Configure and the subscriptions come from the
// decoder service. One lock guards the stream information; subscribers get a copy of it and
// are called, like the access-unit subscribers, outside the lock, so a subscriber that sets
// up the decoder holds up no other thread that reads the stream information.
#include "cmf/AccessUnit.h"
#include "cmf/Fragment.h"
#include "cmf/VideoAccessUnit.h"
#include "cmf/VideoCodecInfo.h"
#include "codec/VcuCodecTypes.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace log4cpp {
class Category;
}
namespace Cmf {
class Defragmenter;
class VideoDataExtractor;
} // namespace Cmf

struct VideoParserConfig_t {
    uint32_t bFrameProbeWindowUs = 0;
    bool forwardAfterProbe = false;
};

struct VideoStreamInfo_t {
    Cmf::VideoCodecInfo_t codecInfo;
    HcCodec_e codec = HC_CODEC_NONE;
    HcStreamGopMode_e gopMode = HC_STREAM_GOP_MODE_NONE;
    bool hasBFrames = false;
    bool iFrameFound = false;
};

class VideoStreamParser {
public:
    enum ChainState_e : uint32_t { CHAIN_IDLE = 0, CHAIN_PROBING = 1, CHAIN_FORWARDING = 2 };

    static constexpr uint64_t PROBE_TIMEOUT_US = 5000000;

    VideoStreamParser();
    ~VideoStreamParser();
    VideoStreamParser(const VideoStreamParser&) = delete;
    VideoStreamParser& operator=(const VideoStreamParser&) = delete;

    void Configure(const VideoParserConfig_t& config);

    void SubscribeStreamInfo(const XP::CFunctor<void(const VideoStreamInfo_t&)>& receiver);
    void UnsubscribeStreamInfo(const XP::CFunctor<void(const VideoStreamInfo_t&)>& receiver);
    void SubscribeAccessUnit(const XP::CFunctor<void(const Cmf::VideoAccessUnit&)>& receiver);
    void UnsubscribeAccessUnit(const XP::CFunctor<void(const Cmf::VideoAccessUnit&)>& receiver);

    // Inputs, on the ring reader's thread.
    void ReceiveFragment(const Cmf::Fragment& fragment);
    void ReceiveStreamCodec(const HcCodec_e& codec);
    void ReceiveStreamGopMode(const HcStreamGopMode_e& gopMode);
    void ReceiveEndOfStream();

    // The chain's steps, on the same thread.
    void SetUpCodec(bool isAvc);
    void TearDownCodec();
    void TurnOnAuForwarding();
    void TurnOffAuForwarding();
    // Publishes the stream information and ends the probe; the caller must not hold the lock.
    void FinishProbe();
    void ResetStreamInfo();

    // The extractor's callbacks.
    void ReceiveAccessUnit(const Cmf::VideoAccessUnit& au);
    void ReceiveCodecInfo(const Cmf::VideoCodecInfo_t& info);
    void ForwardAccessUnit(const Cmf::VideoAccessUnit& au);

    ChainState_e GetChainState() const { return m_ChainState.load(); }
    VideoStreamInfo_t GetStreamInfo();

private:
    void ResetStreamInfoLocked();
    void Publish();
    void ReleaseChain();
    bool ProbeBFrames(const Cmf::VideoAccessUnit& au, uint64_t time, bool& iProbe);
    bool ProbeIFrame(const Cmf::VideoAccessUnit& au);
    void CheckProbeTimeout(uint64_t time);
    void StopChain();

    log4cpp::Category& m_Log;
    XP::CDelegate<void(const VideoStreamInfo_t&)> m_InfoReceivers;
    XP::CDelegate<void(const Cmf::VideoAccessUnit&)> m_AuReceivers;
    XP::CMutex m_InfoLock;
    VideoStreamInfo_t m_Info;

    bool m_BFrameSeen = false;
    bool m_BFrameProbeDone = false;
    bool m_IFrameSeen = false;
    uint64_t m_PictureCount = 0;
    std::atomic<ChainState_e> m_ChainState{CHAIN_IDLE};
    uint64_t m_ProbeStart = 0;
    bool m_ProbeFinished = false;
    bool m_CodecSetUp = false;
    std::atomic<bool> m_ForwardAfterProbe{false};
    std::atomic<uint32_t> m_BFrameProbeWindowUs{0};
    std::unique_ptr<Cmf::Defragmenter> m_Defragmenter;
    std::unique_ptr<Cmf::VideoDataExtractor> m_Extractor;
};
