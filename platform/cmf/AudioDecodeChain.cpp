/*
 * Turns queued AAC fragments into blocks of sound on a worker thread. PutFragment copies a
 * fragment into an Item_t and queues it; the worker calls Process for each item, Flush when
 * drained and Tick periodically. Process cuts a fragment into ADTS frames, Decode pushes each one
 * through FFmpeg's send/receive decoder calls, and Deliver turns every decoded frame into a stereo
 * Sound. When a frame is not two planar float channels, Deliver remixes it through a resampler.
 * The decoder state in Impl is touched only by the worker while it is open; SetCodec and Drain
 * hold m_ControlLock and drain the worker before touching it.
 */
#include "cmf/AudioDecodeChain.h"

#include "cmf/internal/Adts.h"
#include "cmf/internal/AudioChainWorker.h"
#include "cmf/internal/AvAudio.h"
#include "xp/CLogLimiter.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

namespace Cmf {

namespace {

const char* const AAC_DECODER = "aac"; // FFmpeg's own decoder, whatever else is installed
const char* const THREAD_NAME = "SW-AudioDec";
// Sound blocks are always two channels; Remix maps other channel counts onto these.
constexpr int OUTPUT_CHANNELS = 2;

} // namespace

// A queued copy of one fragment.
struct AudioDecodeChain::Item_t {
    // An owned copy, so the fragment's own buffer need not outlive PutFragment.
    std::vector<uint8_t> bytes;
    Pcr pts;
};

struct AudioDecodeChain::Impl {
    uint32_t codec = AudioCodecInfo_t::CODEC_NONE;
    internal::AvCodecContextPtr decoder; // null: nothing is decoded
    internal::AvPacketPtr packet;
    internal::AvFramePtr frame;
    internal::SwrPtr converter;
    int converterChannels = 0;
    int converterFormat = AV_SAMPLE_FMT_NONE;
    // The input the converter was built for; Remix rebuilds it when any of the three differs.
    int converterRate = 0;
    uint32_t infoRate = 0; // the description last told; 0 before the first block
    uint32_t infoChannels = 0;
    // Stamp of the latest fragment, used for the blocks the decoder still gives out at Flush.
    Pcr lastPts;
    uint64_t windowBytes = 0;
    // Bytes and samples since the last Tick, from which Tick derives the bitrate.
    uint64_t windowSamples = 0;
    // One error is logged, then nothing more until a fragment decodes fully or SetCodec resets the
    // limiter.
    XP::CLogLimiter badInput{XP::CLogLimiter::ONCE};
    XP::CLogLimiter fullQueue{60};
    // Last: stopped and joined before the decoder it uses goes.
    std::unique_ptr<internal::AudioChainWorker<Item_t>> worker;

    bool OpenDecoder(log4cpp::Category& log);
    // Two planar float channels of the frame into the block; false when they cannot be made.
    bool Remix(const AVFrame& frame, Sound& sound, log4cpp::Category& log);
};

// decoder is assigned only after every step has succeeded. On any failure it stays null, and
// Process drops each fragment.
bool AudioDecodeChain::Impl::OpenDecoder(log4cpp::Category& log)
{
    const AVCodec* aac = avcodec_find_decoder_by_name(AAC_DECODER);
    internal::AvCodecContextPtr context(aac ? avcodec_alloc_context3(aac) : nullptr);
    if (!context) {
        SW_LOG_ERROR(log, "no AAC decoder in this FFmpeg");
        return false;
    }
    const int error = avcodec_open2(context.get(), aac, nullptr);
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    // An open error and failed packet or frame allocations are reported together.
    if (error < 0 || !packet || !frame) {
        SW_LOG_ERROR(log, "cannot open the AAC decoder: %s", internal::GetAvErrorText(error).c_str());
        return false;
    }
    decoder = std::move(context);
    return true;
}

bool AudioDecodeChain::Impl::Remix(const AVFrame& decoded, Sound& sound, log4cpp::Category& log)
{
    const int channels = decoded.ch_layout.nb_channels;
    if (!converter || converterChannels != channels || converterFormat != decoded.format ||
        converterRate != decoded.sample_rate) {
        std::string errorText;
        // The output rate equals the input rate, so the output count equals nb_samples, the size
        // the Sound was made with. Anything less is treated as a failure below.
        converter = internal::MakePlanarFloatConverter(OUTPUT_CHANNELS, decoded.sample_rate, decoded.ch_layout,
                                                       static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate,
                                                       errorText);
        // Recorded even when building fails; the null converter then makes the next frame try
        // again.
        converterChannels = channels;
        converterFormat = decoded.format;
        converterRate = decoded.sample_rate;
        if (!converter) {
            SW_LOG_ERROR(log, "cannot remix %d channels to two: %s", channels, errorText.c_str());
            return false;
        }
    }
    uint8_t* out[OUTPUT_CHANNELS];
    for (int c = 0; c < OUTPUT_CHANNELS; ++c) {
        out[c] = reinterpret_cast<uint8_t*>(sound.GetChannel(static_cast<size_t>(c)).data());
    }
    // Only the channels are remixed, the rate stays: every sample comes out at once.
    const int made = swr_convert(converter.get(), out, decoded.nb_samples,
                                 const_cast<const uint8_t**>(decoded.extended_data), decoded.nb_samples);
    return made == decoded.nb_samples;
}

AudioDecodeChain::AudioDecodeChain()
    : m_Log(log4cpp::Category::getInstance("sw.cmf.AudioDecodeChain")), m_Impl(std::make_unique<Impl>())
{
    internal::AudioChainWorker<Item_t>::Handlers_t handlers;
    handlers.process = [this](Item_t& item) { Process(item); };
    handlers.flush = [this] { Flush(); };
    handlers.tick = [this] { Tick(); };
    m_Impl->worker = std::make_unique<internal::AudioChainWorker<Item_t>>(THREAD_NAME, std::move(handlers));
}

AudioDecodeChain::~AudioDecodeChain()
{
    // Runs before the members go: the worker thread is joined while the subscriber lists it fires
    // into still exist.
    m_Impl->worker.reset();
}

void AudioDecodeChain::SubscribeSound(const SoundFunctor& receiver)
{
    m_Sounds.Subscribe(receiver);
}

void AudioDecodeChain::UnsubscribeSound(const SoundFunctor& receiver)
{
    (void)m_Sounds.Unsubscribe(receiver);
}

void AudioDecodeChain::SubscribeInfo(const InfoFunctor& receiver)
{
    m_Infos.Subscribe(receiver);
}

void AudioDecodeChain::UnsubscribeInfo(const InfoFunctor& receiver)
{
    (void)m_Infos.Unsubscribe(receiver);
}

void AudioDecodeChain::SubscribeAudioBitrate(const BitrateFunctor& receiver)
{
    m_Bitrates.Subscribe(receiver);
}

void AudioDecodeChain::UnsubscribeAudioBitrate(const BitrateFunctor& receiver)
{
    (void)m_Bitrates.Unsubscribe(receiver);
}

bool AudioDecodeChain::SetCodec(uint32_t codec)
{
    std::lock_guard<std::mutex> control(m_ControlLock);
    // Draining first lets the old decoder's delayed blocks go out under the old codec before its
    // state is reset.
    m_Impl->worker->Drain();
    // The worker is closed: nothing else touches the decoder until it opens again.
    Impl& impl = *m_Impl;
    impl.codec = codec;
    impl.decoder.reset();
    impl.converter.reset();
    // Zero rate and channels make the first block of the new stream fire an info event.
    impl.infoRate = 0;
    impl.infoChannels = 0;
    impl.windowBytes = 0;
    impl.windowSamples = 0;
    (void)impl.badInput.Reset();
    bool decoding = false;
    // Only the ADTS number opens a decoder; the raw AAC number and any other leave it null.
    if (codec == AudioCodecInfo_t::CODEC_AAC_ADTS) {
        decoding = impl.OpenDecoder(m_Log);
    } else {
        SW_LOG_WARN(m_Log, "codec %u is not decoded here: no sound will be delivered", codec);
    }
    // The worker opens even without a decoder, so fragments are taken and dropped and Tick still
    // reports 0.
    if (!impl.worker->Open()) {
        SW_LOG_ERROR(m_Log, "cannot start the thread %s", THREAD_NAME);
        return false;
    }
    return decoding;
}

void AudioDecodeChain::PutFragment(const Fragment& fragment)
{
    Item_t item;
    // An empty fragment is still queued; Process ignores it.
    if (fragment.GetSize() != 0) {
        item.bytes.assign(fragment.GetData(), fragment.GetData() + fragment.GetSize());
    }
    item.pts = fragment.GetPts();
    switch (m_Impl->worker->Put(std::move(item))) {
    case internal::AudioChainWorker<Item_t>::PUT_QUEUED: break;
    case internal::AudioChainWorker<Item_t>::PUT_CLOSED:
        SW_LOG_DEBUG(m_Log, "no codec set or drained: fragment dropped");
        break;
    case internal::AudioChainWorker<Item_t>::PUT_FULL:
        SW_LOG_WARN_LIMITED(m_Log, m_Impl->fullQueue, "the decoder falls behind: fragment dropped");
        break;
    }
}

void AudioDecodeChain::Drain()
{
    std::lock_guard<std::mutex> control(m_ControlLock);
    m_Impl->worker->Drain();
}

void AudioDecodeChain::Process(Item_t& item)
{
    Impl& impl = *m_Impl;
    if (!impl.decoder || item.bytes.empty()) {
        return;
    }
    impl.lastPts = item.pts;
    const uint8_t* data = item.bytes.data();
    const size_t size = item.bytes.size();
    size_t offset = 0;
    // Each frame's length comes from its own header. For example, 550 bytes holding frames of 300
    // and 250 bytes stop at offsets 300 and 550. When a bad frame drops the rest of a fragment,
    // the frames before it have already been delivered.
    while (offset < size) {
        const internal::AdtsFrame_t frame = internal::ParseAdtsFrame(data + offset, size - offset);
        if (frame.length == 0 || !Decode(data + offset, frame.length, item.pts)) {
            SW_LOG_ERROR_LIMITED(m_Log, impl.badInput,
                                 "fragment %" PRIu64 " of %zu bytes holds no AAC frame in ADTS at byte %zu: dropped",
                                 item.pts.GetValue(), size, offset);
            return;
        }
        // Counts whole ADTS frames, header included.
        impl.windowBytes += frame.length;
        offset += frame.length;
    }
    (void)impl.badInput.Reset();
}

bool AudioDecodeChain::Decode(const uint8_t* data, size_t size, const Pcr& pts)
{
    Impl& impl = *m_Impl;
    AVPacket* packet = nullptr;
    if (data != nullptr) {
        av_packet_unref(impl.packet.get());
        // The packet is reused: its old payload is released and a new buffer of size bytes is
        // made.
        if (av_new_packet(impl.packet.get(), static_cast<int>(size)) < 0) {
            return false;
        }
        std::memcpy(impl.packet->data, data, size);
        packet = impl.packet.get();
    }
    // A null packet puts the decoder into draining, which Flush uses.
    int error = avcodec_send_packet(impl.decoder.get(), packet);
    if (error < 0) {
        SW_LOG_DEBUG(m_Log, "the AAC decoder refused a frame: %s", internal::GetAvErrorText(error).c_str());
        return false;
    }
    // Every block from one packet carries the fragment's stamp.
    while ((error = avcodec_receive_frame(impl.decoder.get(), impl.frame.get())) >= 0) {
        Deliver(*impl.frame, pts);
        av_frame_unref(impl.frame.get());
    }
    // EAGAIN (more input wanted) and EOF (fully drained) both mean the frame was taken.
    return error == AVERROR(EAGAIN) || error == AVERROR_EOF;
}

void AudioDecodeChain::Deliver(const AVFrame& frame, const Pcr& pts)
{
    Impl& impl = *m_Impl;
    // Frames with no samples, rate or channels are skipped without an event.
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) {
        return;
    }
    const uint32_t rate = static_cast<uint32_t>(frame.sample_rate);
    const uint32_t channels = static_cast<uint32_t>(frame.ch_layout.nb_channels);
    if (rate != impl.infoRate || channels != impl.infoChannels) {
        impl.infoRate = rate;
        impl.infoChannels = channels;
        // The codec number is the one set, and the bits code is fixed at BITS_24 for AAC.
        m_Infos.Fire(AudioCodecInfo_t{impl.codec, rate, AudioCodecInfo_t::BITS_24, channels});
    }
    const size_t count = static_cast<size_t>(frame.nb_samples);
    Sound sound(count, SoundInfo_t{SoundInfo_t::FORMAT_S32_STEREO, rate}, pts);
    // Two planar float channels are copied straight; a mono or multichannel frame goes through
    // Remix.
    if (frame.format == AV_SAMPLE_FMT_FLTP && channels == OUTPUT_CHANNELS) {
        for (size_t c = 0; c < OUTPUT_CHANNELS; ++c) {
            std::memcpy(sound.GetChannel(c).data(), frame.extended_data[c], count * sizeof(float));
        }
    } else if (!impl.Remix(frame, sound, m_Log)) {
        SW_LOG_ERROR_LIMITED(m_Log, impl.badInput, "a block of %u channels could not be remixed: dropped", channels);
        return;
    }
    impl.windowSamples += count;
    m_Sounds.Fire(sound);
}

void AudioDecodeChain::Flush()
{
    Impl& impl = *m_Impl;
    if (!impl.decoder) {
        return;
    }
    (void)Decode(nullptr, 0, impl.lastPts);
    // The decoder has ended its stream; the next SetCodec opens a new one.
    impl.decoder.reset();
}

// Called periodically by the worker. For example, 12000 bytes over 48128 samples at 48000 Hz give
// 12000 * 8 * 48000 / 48128 = 95744 bit/s after integer division, and then both counters restart.
void AudioDecodeChain::Tick()
{
    Impl& impl = *m_Impl;
    // The bits decoded in the last second over the time the decoded audio lasts; 0 when
    // nothing was decoded.
    const uint64_t bitrate = impl.windowSamples ? impl.windowBytes * 8 * impl.infoRate / impl.windowSamples : 0;
    impl.windowBytes = 0;
    impl.windowSamples = 0;
    m_Bitrates.Fire(bitrate);
}

} // namespace Cmf
