#pragma once
// A software sink for the test flow: counts the pictures and blocks of sound it receives,
// passes each on to its own subscribers, and, when asked to print, writes the picture rate
// and each stream's sample rate to standard output every 2 s ("\rFrames ... fps ... " then one
// "Sound ..." part per stream seen, in stream order).
//
// Threads: ReceivePicture and ReceiveSound run on the producer's thread (the precise
// scheduler's, or the caller of the producer's Enable); PrintStatus on the schedule given at
// construction. The picture count is atomic and m_StatsLock guards the sound statistics;
// subscribers are called without it. The print event is cancelled at destruction, so the
// schedule must outlive nothing of this object.
#include "common/FlowReceiver.h"
#include "xp/CDelegate.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace log4cpp {
class Category;
} // namespace log4cpp

class MockOutput {
public:
    struct SoundStats_t {
        uint64_t blocks = 0;
        uint64_t samples = 0;
    };

    MockOutput(bool print, XP::CSchedule& schedule);
    ~MockOutput();
    MockOutput(const MockOutput&) = delete;
    MockOutput& operator=(const MockOutput&) = delete;

    // This output's ReceivePicture and ReceiveSound.
    FlowReceiver_t GetFlow();
    void SubscribePicture(const XP::CFunctor<void(const Cmf::Picture&)>& callback);
    void UnsubscribePicture(const XP::CFunctor<void(const Cmf::Picture&)>& callback);
    void SubscribeSound(const XP::CFunctor<void(unsigned long, const Cmf::Sound&)>& callback);
    void UnsubscribeSound(const XP::CFunctor<void(unsigned long, const Cmf::Sound&)>& callback);

    void ReceivePicture(const Cmf::Picture& picture);
    void ReceiveSound(unsigned long stream, const Cmf::Sound& sound);
    void PrintStatus();

    uint64_t GetPictureCount() const { return m_PictureCount.load(); }
    // The stream's statistics; zeros for a stream not seen.
    SoundStats_t GetSoundStats(unsigned long stream) const;

private:
    log4cpp::Category& m_Log;
    XP::CDelegate<void(const Cmf::Picture&)> m_PictureSubscribers;
    XP::CDelegate<void(unsigned long, const Cmf::Sound&)> m_SoundSubscribers;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_PrintEvent;
    uint64_t m_StartMs = 0;
    std::atomic<uint64_t> m_PictureCount{0};
    mutable std::mutex m_StatsLock;
    std::map<unsigned long, SoundStats_t> m_SoundStats;
};
