#pragma once
// The PCM streams the audio relay moves samples between go through this one seam, so a test can
// install streams of its own. Without an installed fake a stream is alsa-lib's PCM "hw:C,D",
// opened non-blocking with interleaved memory-mapped access. Each opened stream belongs to the
// one thread that uses it; Open, Get and Install are callable from any thread. Failures return a
// negative errno, and an over- or underrun leaves the stream stopped until Recover.
#include <cstdint>
#include <memory>
#include <string>

class AlsaPcm {
public:
    // The relay's four sample layouts, in the order its configuration numbers them.
    enum Format_e { FORMAT_S16_LE = 0, FORMAT_S32_LE = 1, FORMAT_S8 = 2, FORMAT_S24_LE = 3 };

    struct Config_t {
        unsigned channels = 2;
        unsigned rate = 48000;
        unsigned periodSize = 1024; // frames
        unsigned periodCount = 4;
        Format_e format = FORMAT_S16_LE;
        unsigned startThreshold = 1024; // frames
        unsigned stopThreshold = 4096;
        unsigned silenceThreshold = 4096;
        unsigned silenceSize = 0;
        unsigned availMin = 0;
    };

    class Stream {
    public:
        virtual ~Stream() = default;
        virtual int Prepare() = 0;
        // Waits up to timeoutMs for frames (capture) or room (playback): 1 ready, 0 time-out.
        virtual int Wait(int timeoutMs) = 0;
        // Frames moved (0 when none are ready), or -errno (-EPIPE after an over- or underrun).
        virtual long ReadFrames(void* buffer, unsigned long frames) = 0;
        virtual long WriteFrames(const void* buffer, unsigned long frames) = 0;
        // Brings a stream stopped by an over- or underrun (or a suspend) back; 0 or the error.
        virtual int Recover(int error) = 0;
        virtual unsigned long BufferSize() const = 0; // frames
        virtual unsigned FrameBytes() const = 0;
    };

    virtual ~AlsaPcm() = default;
    // Opens and configures card,device for capture or playback; nullptr when that fails.
    virtual std::unique_ptr<Stream> Open(int card, int device, bool capture, const Config_t& config) = 0;

    // Bytes of one sample of the format (S24_LE sits in 4 bytes).
    static unsigned SampleBytes(Format_e format);

    // The implementation in use: the installed one, else alsa-lib.
    static AlsaPcm& Get();
    // Test use only: installs an implementation (nullptr restores alsa-lib); returns the previous
    // installed one. The caller keeps ownership.
    static AlsaPcm* Install(AlsaPcm* pcm);
};
