/*
 * Encodes blocks of planar float sound into AAC access units on a worker thread. PutSound copies
 * each Sound into a Block_t and queues it. The worker's Process writes the samples into an audio
 * fifo, either straight or through a resampler, and EncodeQueued feeds the encoder one frame_size
 * chunk at a time. SendToEncoder collects the packets that come out, and Deliver wraps each one in
 * an ADTS header or sends it raw. Configure, under m_ControlLock, drains the worker, checks the
 * configuration into Settings_t and reopens the encoder and the worker; Flush, run on drain,
 * pushes out what the converter, the fifo and the encoder still hold.
 */
#include "cmf/AudioEncodeChain.h"

#include "cmf/internal/Adts.h"
#include "cmf/internal/AudioChainWorker.h"
#include "cmf/internal/AvAudio.h"
#include "xp/CLogLimiter.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Cmf {

namespace {

const char* const AAC_ENCODER = "aac"; // FFmpeg's own encoder, whatever else is installed
const char* const THREAD_NAME = "SW-AudioEnc";
// Starting capacity of the fifo; av_audio_fifo_write grows it when more is queued.
constexpr int AUDIO_FIFO_START_SAMPLES = 4096;

// What the chain makes of a configuration: the words it reads, checked.
struct Settings_t {
    uint32_t codec = AudioCodecInfo_t::CODEC_NONE;
    uint32_t sampleRate = AudioEncodeChain::DEFAULT_SAMPLE_RATE;
    uint32_t bitrate = AudioEncodeChain::DEFAULT_BITRATE;
    uint32_t channels = 2;
    bool carried = false; // a codec this chain encodes
};

// Takes each word that passes its check, and otherwise falls back to the default with a warning: 7
// channels become 2, and bitrate 0 becomes DEFAULT_BITRATE. A codec that is not carried is kept,
// so it can still be reported, but it is marked as not carried.
Settings_t CheckConfig(const AudioEncodeChain::Config_t& config, log4cpp::Category& log)
{
    Settings_t settings;
    settings.codec = config.codec;
    settings.carried =
        config.codec == AudioCodecInfo_t::CODEC_AAC_ADTS || config.codec == AudioCodecInfo_t::CODEC_AAC_RAW;
    if (!settings.carried) {
        SW_LOG_WARN(log, "codec %u is not encoded here: no unit will be delivered", config.codec);
    }
    if (internal::GetAdtsRateIndex(config.sampleRate) >= 0) {
        settings.sampleRate = config.sampleRate;
    } else {
        SW_LOG_WARN(log, "sample rate %u Hz is not one AAC carries: taking %u Hz", config.sampleRate,
                    AudioEncodeChain::DEFAULT_SAMPLE_RATE);
    }
    if (config.bitrate != 0) {
        settings.bitrate = config.bitrate;
    } else {
        SW_LOG_WARN(log, "bitrate 0: taking %u bit/s", AudioEncodeChain::DEFAULT_BITRATE);
    }
    if (config.channels == 1 || config.channels == 2) {
        settings.channels = config.channels;
    } else {
        SW_LOG_WARN(log, "%u channels: taking 2", config.channels);
    }
    return settings;
}

} // namespace

// A queued copy of one block: planar float channels, channel after channel.
struct AudioEncodeChain::Block_t {
    // Channel c occupies the samples from c * sampleCount up to the next channel's start.
    std::vector<float> samples;
    size_t sampleCount = 0;
    size_t channels = 0;
    uint32_t sampleRate = 0;
    Pcr pts;
};

struct AudioEncodeChain::Impl {
    Settings_t settings;
    AudioCodecInfo_t info;
    // ADTS sampling-frequency index of the checked rate, written into each ADTS header.
    int rateIndex = -1;
    internal::AvCodecContextPtr encoder; // null: nothing is encoded
    // Holds samples between blocks until a whole encoder frame is available.
    internal::AvAudioFifoPtr fifo;
    internal::AvFramePtr frame;
    internal::AvPacketPtr packet;
    internal::SwrPtr converter;
    uint32_t converterRate = 0;
    // The input the converter was built for; Convert rebuilds it when a block's rate or channel
    // count differs.
    size_t converterChannels = 0;
    // Scratch output planes reused across blocks, one per encoder channel.
    std::vector<std::vector<float>> converted;
    // Counts samples, since the encoder's time base is one over the sample rate.
    int64_t nextFramePts = 0;
    Pcr previousPts;
    // Units delivered while a block is processed carry the previous block's stamp. havePrevious is
    // false only until a block is written after Configure; that first block is stamped with its
    // own stamp.
    bool havePrevious = false;
    Pcr unitPts; // what the units delivered now carry
    uint64_t windowBytes = 0;
    uint64_t windowSamples = 0;
    // One error is logged until a unit is delivered or Configure resets the limiter.
    XP::CLogLimiter encodeErrors{XP::CLogLimiter::ONCE};
    XP::CLogLimiter fullQueue{60};
    // Last: stopped and joined before the encoder it uses goes.
    std::unique_ptr<internal::AudioChainWorker<Block_t>> worker;

    bool OpenEncoder(log4cpp::Category& log);
    void WriteToFifo(const float* const* channels, int count);
    bool Convert(const Block_t& block, log4cpp::Category& log);
};

bool AudioEncodeChain::Impl::OpenEncoder(log4cpp::Category& log)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(AAC_ENCODER);
    internal::AvCodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) {
        SW_LOG_ERROR(log, "no AAC encoder in this FFmpeg");
        return false;
    }
    // AAC LC at the checked rate, bitrate and channel count, in planar float, which is what the
    // fifo holds.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(settings.sampleRate);
    av_channel_layout_default(&context->ch_layout, static_cast<int>(settings.channels));
    context->bit_rate = settings.bitrate;
    context->profile = FF_PROFILE_AAC_LOW;
    context->time_base = AVRational{1, static_cast<int>(settings.sampleRate)};
    const int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) {
        SW_LOG_ERROR(log, "cannot open the AAC encoder at %u Hz, %u bit/s, %u channels: %s", settings.sampleRate,
                     settings.bitrate, settings.channels, internal::GetAvErrorText(error).c_str());
        return false;
    }
    // The fifo has settings.channels planes, so whatever goes in must already have the encoder's
    // channel count.
    fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(settings.channels), AUDIO_FIFO_START_SAMPLES));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!fifo || !frame || !packet) {
        SW_LOG_ERROR(log, "out of memory for the AAC encoder");
        return false;
    }
    // The frame buffer is allocated once at frame_size samples; EncodeQueued refills it for each
    // frame.
    frame->nb_samples = context->frame_size;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = context->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
        SW_LOG_ERROR(log, "out of memory for the AAC encoder");
        return false;
    }
    // Assigned only when everything succeeded; on failure the context is released and encoder
    // stays null.
    encoder = std::move(context);
    return true;
}

void AudioEncodeChain::Impl::WriteToFifo(const float* const* channels, int count)
{
    // The fifo only reads the planes; its interface is not const-correct.
    void* planes[AV_NUM_DATA_POINTERS] = {};
    // Exactly settings.channels planes are read from the caller.
    for (uint32_t c = 0; c < settings.channels; ++c) {
        planes[c] = const_cast<float*>(channels[c]);
    }
    (void)av_audio_fifo_write(fifo.get(), planes, count);
}

bool AudioEncodeChain::Impl::Convert(const Block_t& block, log4cpp::Category& log)
{
    if (!converter || converterRate != block.sampleRate || converterChannels != block.channels) {
        // Before it is replaced, an empty block with the old parameters drains the old converter
        // into the fifo. That recursive call finds matching parameters and so does not rebuild
        // again.
        if (converter) {
            Block_t end; // what the old converter still holds goes before the new rate
            end.channels = converterChannels;
            end.sampleRate = converterRate;
            (void)Convert(end, log);
        }
        AVChannelLayout inLayout;
        // A default layout for the block's channel count (1 is mono, 2 is stereo); the converter
        // maps it onto the encoder's channels.
        av_channel_layout_default(&inLayout, static_cast<int>(block.channels));
        std::string errorText;
        converter = internal::MakePlanarFloatConverter(
            static_cast<int>(settings.channels), static_cast<int>(settings.sampleRate), inLayout, AV_SAMPLE_FMT_FLTP,
            static_cast<int>(block.sampleRate), errorText);
        av_channel_layout_uninit(&inLayout);
        // Recorded even on failure; the null converter makes the next block try again.
        converterRate = block.sampleRate;
        converterChannels = block.channels;
        if (!converter) {
            SW_LOG_ERROR(log, "cannot convert %zu channels at %u Hz to %u at %u Hz: %s", block.channels,
                         block.sampleRate, settings.channels, settings.sampleRate, errorText.c_str());
            return false;
        }
    }
    const int count = static_cast<int>(block.sampleCount);
    // An upper bound for the output of count input samples plus what the converter holds. For
    // example, 1024 samples going from 44100 to 48000 Hz need about 1115 plus any held samples.
    const int room = swr_get_out_samples(converter.get(), count);
    converted.resize(settings.channels);
    std::vector<uint8_t*> out(settings.channels);
    for (uint32_t c = 0; c < settings.channels; ++c) {
        // A negative room, which is an error, becomes an empty buffer.
        converted[c].resize(static_cast<size_t>(std::max(room, 0)));
        out[c] = reinterpret_cast<uint8_t*>(converted[c].data());
    }
    std::vector<const uint8_t*> in(block.channels);
    for (size_t c = 0; c < block.channels; ++c) {
        in[c] = reinterpret_cast<const uint8_t*>(block.samples.data() + c * block.sampleCount);
    }
    // An empty block passes no input, which makes swr_convert give out what it still holds.
    const int made = block.sampleCount ? swr_convert(converter.get(), out.data(), room, in.data(), count)
                                       : swr_convert(converter.get(), out.data(), room, nullptr, 0);
    if (made > 0) {
        std::vector<const float*> planes(settings.channels);
        for (uint32_t c = 0; c < settings.channels; ++c) {
            planes[c] = converted[c].data();
        }
        WriteToFifo(planes.data(), made);
    }
    // Zero samples made is still success; only a converter error returns false.
    return made >= 0;
}

AudioEncodeChain::AudioEncodeChain()
    : m_Log(log4cpp::Category::getInstance("sw.cmf.AudioEncodeChain")), m_Impl(std::make_unique<Impl>())
{
    internal::AudioChainWorker<Block_t>::Handlers_t handlers;
    handlers.process = [this](Block_t& block) { Process(block); };
    handlers.flush = [this] { Flush(); };
    handlers.tick = [this] { Tick(); };
    m_Impl->worker = std::make_unique<internal::AudioChainWorker<Block_t>>(THREAD_NAME, std::move(handlers));
}

AudioEncodeChain::~AudioEncodeChain()
{
    // Runs before the members go, so the worker thread is joined while the lists it fires into
    // still exist.
    m_Impl->worker.reset();
}

void AudioEncodeChain::Subscribe(const AccessUnitFunctor& receiver)
{
    m_Units.Subscribe(receiver);
}

void AudioEncodeChain::Unsubscribe(const AccessUnitFunctor& receiver)
{
    (void)m_Units.Unsubscribe(receiver);
}

void AudioEncodeChain::SubscribeBitrate(const BitrateFunctor& receiver)
{
    m_Bitrates.Subscribe(receiver);
}

void AudioEncodeChain::UnsubscribeBitrate(const BitrateFunctor& receiver)
{
    (void)m_Bitrates.Unsubscribe(receiver);
}

bool AudioEncodeChain::Configure(const Config_t& config)
{
    std::lock_guard<std::mutex> control(m_ControlLock);
    // Draining first lets the old encoder finish its units under the old settings before anything
    // is replaced.
    m_Impl->worker->Drain();
    {
        // m_Config has its own lock, so GetConfig never waits for a drain under m_ControlLock.
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_Config = config;
    }
    // The worker is closed: nothing else touches the encoder until it opens again.
    Impl& impl = *m_Impl;
    impl.settings = CheckConfig(config, m_Log);
    impl.rateIndex = internal::GetAdtsRateIndex(impl.settings.sampleRate);
    impl.info = AudioCodecInfo_t{impl.settings.codec, impl.settings.sampleRate, AudioCodecInfo_t::BITS_24,
                                 impl.settings.channels};
    impl.encoder.reset();
    impl.converter.reset();
    impl.converterRate = 0;
    impl.converterChannels = 0;
    // Frame stamps restart at 0 for the new encoder, and the first block is stamped with its own
    // time.
    impl.nextFramePts = 0;
    impl.havePrevious = false;
    impl.windowBytes = 0;
    impl.windowSamples = 0;
    (void)impl.encodeErrors.Reset();
    const bool encoding = impl.settings.carried && impl.OpenEncoder(m_Log);
    if (!encoding) {
        impl.encoder.reset();
    }
    // The worker opens even when not encoding, so blocks are accepted and dropped and Tick reports
    // 0.
    if (!impl.worker->Open()) {
        SW_LOG_ERROR(m_Log, "cannot start the thread %s", THREAD_NAME);
        return false;
    }
    SW_LOG_DEBUG(m_Log, "codec %u, %u Hz, %u bit/s, %u channels%s", impl.settings.codec, impl.settings.sampleRate,
                 impl.settings.bitrate, impl.settings.channels, encoding ? "" : ": not encoding");
    return encoding;
}

// The configuration as given to Configure, not the checked settings.
AudioEncodeChain::Config_t AudioEncodeChain::GetConfig() const
{
    std::lock_guard<std::mutex> lock(m_ConfigLock);
    return m_Config;
}

void AudioEncodeChain::PutSound(const Sound& sound)
{
    if (!sound.IsValid()) {
        SW_LOG_DEBUG(m_Log, "a block without channels or samples is dropped");
        return;
    }
    Block_t block;
    block.sampleCount = sound.GetSampleCount();
    block.channels = sound.GetChannelCount();
    block.sampleRate = sound.GetSampleFrequency();
    block.pts = sound.GetPts();
    // Channels are packed one after another into a single buffer, the layout Block_t describes.
    block.samples.resize(block.sampleCount * block.channels);
    for (size_t c = 0; c < block.channels; ++c) {
        const auto channel = sound.GetChannel(c);
        std::memcpy(block.samples.data() + c * block.sampleCount, channel.data(), channel.size_bytes());
    }
    switch (m_Impl->worker->Put(std::move(block))) {
    case internal::AudioChainWorker<Block_t>::PUT_QUEUED: break;
    case internal::AudioChainWorker<Block_t>::PUT_CLOSED:
        SW_LOG_DEBUG(m_Log, "not configured or drained: block dropped");
        break;
    case internal::AudioChainWorker<Block_t>::PUT_FULL:
        SW_LOG_WARN_LIMITED(m_Log, m_Impl->fullQueue, "the encoder falls behind: block dropped");
        break;
    }
}

void AudioEncodeChain::Drain()
{
    std::lock_guard<std::mutex> control(m_ControlLock);
    m_Impl->worker->Drain();
}

void AudioEncodeChain::Process(Block_t& block)
{
    Impl& impl = *m_Impl;
    if (!impl.encoder) {
        return;
    }
    // A block with no rate is taken to be at the configured rate.
    if (block.sampleRate == 0) {
        block.sampleRate = impl.settings.sampleRate;
    }
    impl.unitPts = impl.havePrevious ? impl.previousPts : block.pts;
    // The straight path needs a matching rate and channel count and no converter yet. Once a
    // converter exists, every block goes through it, so the samples it still holds stay ahead of
    // newer ones.
    if (block.sampleRate == impl.settings.sampleRate && block.channels == impl.settings.channels && !impl.converter) {
        std::vector<const float*> planes(block.channels);
        for (size_t c = 0; c < block.channels; ++c) {
            planes[c] = block.samples.data() + c * block.sampleCount;
        }
        impl.WriteToFifo(planes.data(), static_cast<int>(block.sampleCount));
    } else if (!impl.Convert(block, m_Log)) {
        return;
    }
    impl.previousPts = block.pts;
    impl.havePrevious = true;
    // Only whole frames are encoded here; a tail waits in the fifo for later blocks or Flush.
    EncodeQueued(false);
}

void AudioEncodeChain::EncodeQueued(bool final)
{
    Impl& impl = *m_Impl;
    const int frameSize = impl.encoder->frame_size;
    for (;;) {
        const int queued = av_audio_fifo_size(impl.fifo.get());
        // With 2500 samples queued and frame_size 1024, two frames go out and 452 samples wait.
        // With final set, a third, short frame of 452 also goes.
        if (queued <= 0 || (queued < frameSize && !final)) {
            return;
        }
        const int count = std::min(queued, frameSize);
        // If the frame's buffer is still shared, for instance with the encoder, a writable copy is
        // made before the fifo writes into it.
        if (av_frame_make_writable(impl.frame.get()) < 0) {
            SW_LOG_ERROR_LIMITED(m_Log, impl.encodeErrors, "out of memory for a frame");
            return;
        }
        impl.frame->nb_samples = count;
        (void)av_audio_fifo_read(impl.fifo.get(), reinterpret_cast<void**>(impl.frame->data), count);
        // pts counts samples: frames of 1024 get 0, 1024, 2048 and so on.
        impl.frame->pts = impl.nextFramePts;
        impl.nextFramePts += count;
        SendToEncoder(impl.frame.get());
    }
}

void AudioEncodeChain::SendToEncoder(const AVFrame* frame)
{
    Impl& impl = *m_Impl;
    // A null frame tells the encoder to drain its delayed packets; Flush sends it last.
    int error = avcodec_send_frame(impl.encoder.get(), frame);
    if (error < 0) {
        SW_LOG_ERROR_LIMITED(m_Log, impl.encodeErrors, "the AAC encoder refused a frame: %s",
                             internal::GetAvErrorText(error).c_str());
        return;
    }
    while ((error = avcodec_receive_packet(impl.encoder.get(), impl.packet.get())) >= 0) {
        Deliver(*impl.packet);
        av_packet_unref(impl.packet.get());
    }
    // EAGAIN means no more packets for now and EOF means none ever; only other codes are logged.
    if (error != AVERROR(EAGAIN) && error != AVERROR_EOF) {
        SW_LOG_ERROR_LIMITED(m_Log, impl.encodeErrors, "the AAC encoder failed: %s",
                             internal::GetAvErrorText(error).c_str());
    }
}

void AudioEncodeChain::Deliver(const AVPacket& packet)
{
    Impl& impl = *m_Impl;
    if (packet.size <= 0) {
        return;
    }
    const size_t payload = static_cast<size_t>(packet.size);
    const bool adts = impl.settings.codec == AudioCodecInfo_t::CODEC_AAC_ADTS;
    if (adts && payload + internal::ADTS_HEADER_SIZE > internal::ADTS_MAX_FRAME_SIZE) {
        // Cannot happen at the bitrates AAC allows; a frame whose length field would wrap is
        // not sent as a broken one.
        SW_LOG_ERROR_LIMITED(m_Log, impl.encodeErrors, "a frame of %zu bytes does not fit an ADTS header", payload);
        return;
    }
    // Raw units carry only the encoder's payload; ADTS units get the 7-byte header in front, built
    // for the payload length.
    const size_t header = adts ? internal::ADTS_HEADER_SIZE : 0;
    XP::CByteSlice bytes(header + payload);
    if (adts) {
        const auto adtsHeader = internal::BuildAdtsHeader(impl.rateIndex, impl.settings.channels, payload);
        std::memcpy(bytes.Data(), adtsHeader.data(), header);
    }
    std::memcpy(bytes.Data() + header, packet.data, payload);
    // The window counts header bytes too, and one frame_size of samples when the packet has no
    // duration. A delivered unit also ends an error streak, so the next error is logged again.
    impl.windowBytes += bytes.Size();
    impl.windowSamples +=
        packet.duration > 0 ? static_cast<uint64_t>(packet.duration) : static_cast<uint64_t>(impl.encoder->frame_size);
    (void)impl.encodeErrors.Reset();
    m_Units.Fire(AudioAccessUnit(AccessUnit(bytes, impl.unitPts, impl.unitPts), impl.info));
}

void AudioEncodeChain::Flush()
{
    Impl& impl = *m_Impl;
    if (!impl.encoder) {
        return;
    }
    // The converter's held samples go into the fifo before the last short frame is cut.
    if (impl.converter) {
        Block_t end;
        end.channels = impl.converterChannels;
        end.sampleRate = impl.converterRate;
        (void)impl.Convert(end, m_Log);
    }
    // The remaining units take the last block's stamp.
    impl.unitPts = impl.previousPts;
    EncodeQueued(true);
    SendToEncoder(nullptr);
    // The encoder has ended its stream; the next Configure opens a new one.
    impl.encoder.reset();
}

// For example, 16000 bytes over 48128 samples at 48000 Hz give 16000 * 8 * 48000 / 48128 = 127659
// bit/s after integer division; both counters then restart.
void AudioEncodeChain::Tick()
{
    Impl& impl = *m_Impl;
    // The bits of the audio delivered in the last second over the time that audio lasts, so the
    // figure is the stream's rate even when a producer runs ahead of real time; 0 when nothing
    // was delivered.
    const uint64_t bitrate =
        impl.windowSamples ? impl.windowBytes * 8 * impl.settings.sampleRate / impl.windowSamples : 0;
    impl.windowBytes = 0;
    impl.windowSamples = 0;
    m_Bitrates.Fire(bitrate);
}

} // namespace Cmf
