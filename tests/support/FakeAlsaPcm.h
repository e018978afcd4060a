#pragma once
// The shared fake PCM streams: installs itself for its lifetime and opens only the streams the
// test adds. A capture stream hands out the bytes queued for it, a playback stream keeps what is
// written; an over- or underrun set by the test holds the stream at -EPIPE until it is
// recovered, as alsa-lib leaves it. Every open, prepare and recover is traced readably:
//
//   TestSupport::FakeAlsaPcm pcm;
//   pcm.AddStream(2, 0, true);
//   pcm.QueueCapture(2, 0, bytes);
//   ... pcm.Trace() == {"open hw:2,0 capture S16_LE 2ch 48000 period 1024x4 start 1024 stop 4096 silence 4096", ...}
#include "usb/AlsaPcm.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace TestSupport {

class FakeAlsaPcm : public AlsaPcm {
public:
    FakeAlsaPcm();
    ~FakeAlsaPcm() override;
    FakeAlsaPcm(const FakeAlsaPcm&) = delete;
    FakeAlsaPcm& operator=(const FakeAlsaPcm&) = delete;

    void AddStream(int card, int device, bool capture);
    // Bytes the capture stream delivers next (whole frames are handed out).
    void QueueCapture(int card, int device, const std::vector<uint8_t>& bytes);
    // Everything written to the playback stream so far.
    std::vector<uint8_t> Played(int card, int device) const;
    // The stream runs over (capture) or under (playback): -EPIPE until recovered.
    void Xrun(int card, int device, bool capture);
    // Every wait of the stream fails with the error from now on (0 clears).
    void FailWaits(int card, int device, bool capture, int error);
    int Waits(int card, int device, bool capture) const;
    // Streams opened and not yet closed.
    int OpenStreams() const;
    std::vector<std::string> Trace() const;

    std::unique_ptr<Stream> Open(int card, int device, bool capture, const Config_t& config) override;

private:
    class FakeStream;
    struct State_t {
        bool capture = true;
        bool open = false;
        bool xrun = false;
        int waitError = 0;
        int waits = 0;
        Config_t config;
        std::vector<uint8_t> data; // queued capture bytes, or played bytes
    };
    using Key_t = std::tuple<int, int, bool>;

    State_t* Find(int card, int device, bool capture);
    const State_t* Find(int card, int device, bool capture) const;
    void Record(const std::string& line);

    mutable std::mutex m_Lock;
    std::condition_variable m_Cond;
    AlsaPcm* m_Previous;
    std::map<Key_t, State_t> m_Streams;
    std::vector<std::string> m_Trace;
    int m_Open = 0;
};

} // namespace TestSupport
