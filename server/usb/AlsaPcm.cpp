/*
 * Puts the PCM seam on alsa-lib. AlsaLibPcm::Open turns a card and device into "hw:C,D", opens it
 * non-blocking and applies the hardware and then the software parameters; only a fully configured
 * handle is wrapped in an AlsaLibStream, which owns it and closes it when destroyed. Get hands out
 * the installed implementation when there is one, else a static alsa-lib instance, and Install
 * swaps that pointer atomically.
 */
#include "usb/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// A value outside the four enumerators leaves the switch and is opened as S16_LE.
snd_pcm_format_t ToAlsa(AlsaPcm::Format_e format)
{
    switch (format) {
    case AlsaPcm::FORMAT_S32_LE: return SND_PCM_FORMAT_S32_LE;
    case AlsaPcm::FORMAT_S8: return SND_PCM_FORMAT_S8;
    case AlsaPcm::FORMAT_S24_LE: return SND_PCM_FORMAT_S24_LE;
    case AlsaPcm::FORMAT_S16_LE: break;
    }
    return SND_PCM_FORMAT_S16_LE;
}

// Each step runs only while every earlier one succeeded, so the first negative errno is returned
// and nothing is committed. Rate, period size and period count are "near" requests, so the device
// may pick other values. Those values are left in the locals, and the buffer really chosen is read
// back later with snd_pcm_get_params (1024 frames × 4 periods gives 4096 when accepted).
int SetHwParams(snd_pcm_t* pcm, const AlsaPcm::Config_t& config)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = config.rate;
    snd_pcm_uframes_t period = config.periodSize;
    unsigned periods = config.periodCount;
    int ret = snd_pcm_hw_params_any(pcm, hw);
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED);
    }
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_format(pcm, hw, ToAlsa(config.format));
    }
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_channels(pcm, hw, config.channels);
    }
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    }
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    }
    if (ret >= 0) {
        ret = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr);
    }
    return ret >= 0 ? snd_pcm_hw_params(pcm, hw) : ret;
}

int SetSwParams(snd_pcm_t* pcm, const AlsaPcm::Config_t& config)
{
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    int ret = snd_pcm_sw_params_current(pcm, sw);
    if (ret >= 0) {
        ret = snd_pcm_sw_params_set_start_threshold(pcm, sw, config.startThreshold);
    }
    if (ret >= 0) {
        ret = snd_pcm_sw_params_set_stop_threshold(pcm, sw, config.stopThreshold);
    }
    // The kernel takes a threshold of the whole buffer, alsa-lib only one below it: the nearest
    // value it takes keeps the buffer topped up with silence as the kernel would.
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (ret >= 0) {
        ret = snd_pcm_get_params(pcm, &buffer, &period);
    }
    if (ret >= 0) {
        // For example, a silence threshold of 4096 on a 4096-frame buffer becomes 4095.
        const snd_pcm_uframes_t silence = std::min<snd_pcm_uframes_t>(config.silenceThreshold, buffer - 1);
        ret = snd_pcm_sw_params_set_silence_threshold(pcm, sw, silence);
    }
    if (ret >= 0) {
        ret = snd_pcm_sw_params_set_silence_size(pcm, sw, config.silenceSize);
    }
    // alsa-lib refuses 0; tinyalsa's 0 means one period, which is what this asks for.
    if (ret >= 0) {
        ret = snd_pcm_sw_params_set_avail_min(pcm, sw, config.availMin != 0 ? config.availMin : config.periodSize);
    }
    return ret >= 0 ? snd_pcm_sw_params(pcm, sw) : ret;
}

// Owns the handle from construction to destruction; copying is deleted so it is closed once.
class AlsaLibStream : public AlsaPcm::Stream {
public:
    explicit AlsaLibStream(snd_pcm_t* pcm) : m_Pcm(pcm) {}
    ~AlsaLibStream() override { (void)snd_pcm_close(m_Pcm); }
    AlsaLibStream(const AlsaLibStream&) = delete;
    AlsaLibStream& operator=(const AlsaLibStream&) = delete;

    int Prepare() override { return snd_pcm_prepare(m_Pcm); }
    int Wait(int timeoutMs) override { return snd_pcm_wait(m_Pcm, timeoutMs); }
    long ReadFrames(void* buffer, unsigned long frames) override
    {
        const snd_pcm_sframes_t read = snd_pcm_mmap_readi(m_Pcm, buffer, frames);
        // The handle is non-blocking, so "nothing ready" comes back as -EAGAIN; it is reported as
        // 0 frames so callers handle only real errors.
        return read == -EAGAIN ? 0 : read;
    }
    long WriteFrames(const void* buffer, unsigned long frames) override
    {
        const snd_pcm_sframes_t written = snd_pcm_mmap_writei(m_Pcm, buffer, frames);
        return written == -EAGAIN ? 0 : written;
    }
    // The last argument asks alsa-lib to recover silently, without printing the error.
    int Recover(int error) override { return snd_pcm_recover(m_Pcm, error, 1); }
    unsigned long BufferSize() const override
    {
        snd_pcm_uframes_t buffer = 0;
        snd_pcm_uframes_t period = 0;
        // 0 when the parameters cannot be read.
        return snd_pcm_get_params(m_Pcm, &buffer, &period) < 0 ? 0 : buffer;
    }
    // Bytes of one interleaved frame, for example 4 for two channels of S16_LE.
    unsigned FrameBytes() const override { return static_cast<unsigned>(snd_pcm_frames_to_bytes(m_Pcm, 1)); }

private:
    snd_pcm_t* m_Pcm;
};

class AlsaLibPcm : public AlsaPcm {
public:
    std::unique_ptr<Stream> Open(int card, int device, bool capture, const Config_t& config) override
    {
        // Rejecting negatives here is what lets a caller pass a device string that did not parse
        // (left at -1).
        if (card < 0 || device < 0) {
            return nullptr;
        }
        // "hw:" plus two ints and a comma fits in 32 bytes.
        char name[32];
        std::snprintf(name, sizeof(name), "hw:%d,%d", card, device);
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, name, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) <
            0) {
            return nullptr;
        }
        // Software parameters depend on the buffer the hardware step settled on, so they come
        // second. On either failure the handle is closed here because no stream owns it yet.
        if (SetHwParams(pcm, config) < 0 || SetSwParams(pcm, config) < 0) {
            (void)snd_pcm_close(pcm);
            return nullptr;
        }
        return std::make_unique<AlsaLibStream>(pcm);
    }
};

// Atomic so Get and Install can run on different threads.
std::atomic<AlsaPcm*> g_Installed{nullptr};

} // namespace

unsigned AlsaPcm::SampleBytes(Format_e format)
{
    switch (format) {
    case FORMAT_S8: return 1;
    case FORMAT_S32_LE:
    case FORMAT_S24_LE: return 4;
    case FORMAT_S16_LE: break;
    }
    return 2;
}

AlsaPcm& AlsaPcm::Get()
{
    // Built on first use and kept for the program's life; an installed implementation takes
    // precedence over it.
    static AlsaLibPcm pcm;
    AlsaPcm* installed = g_Installed.load();
    return installed != nullptr ? *installed : pcm;
}

AlsaPcm* AlsaPcm::Install(AlsaPcm* pcm)
{
    return g_Installed.exchange(pcm);
}
