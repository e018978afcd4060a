#pragma once
// A software source for exercising the media path without hardware: a solid-colour 1920x1080
// picture at 29.97 pictures per second and two streams of a generated tone in blocks of 1024
// samples at 48000 Hz, handed to the subscribed FlowReceiver_t callbacks. Each of the three
// chains (picture, sound 0, sound 1) keeps one callback in flight: it posts its next run with
// its due time into a three-entry hand-over queue, which the thread "Sw-GenInput" moves to the
// media framework's precise scheduler, whose thread then runs it. Enable runs the first picture
// and the first blocks on the caller's thread.
//
// Threads: subscribe before Enable and unsubscribe after Disable (the subscriber lists lock
// themselves, but a subscriber removed while enabled may still be called once). Enable and
// Disable may be called from any thread; the running and continue flags and the pending counts
// are atomic. Disable blocks until each chain's next callback has seen the stop, so no
// subscriber is called after it returns; on the manual clock that needs virtual time to move.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "cmf/SoundGenerator.h"
#include "cmf/SoundInfo.h"
#include "common/FlowReceiver.h"
#include "common/Serializer.h"
#include "xp/CDelegate.h"
#include "xp/CMessageQueue.h"
#include "xp/CThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

class GeneratorInput {
public:
    enum Color_e : uint32_t {
        COLOR_BLACK = 0,
        COLOR_WHITE = 1,
        COLOR_YELLOW = 2,
        COLOR_CYAN = 3,
        COLOR_GREEN = 4,
        COLOR_MAGENTA = 5,
        COLOR_BLUE = 6,
        COLOR_RED = 7,
        COLOR_GREY = 8,
    };

    static constexpr size_t MAX_AUDIO_COUNT = 2;
    static constexpr size_t SOUND_BLOCK_SAMPLES = 1024;

    using PictureDelegate = XP::CDelegate<void(const Cmf::Picture&)>;
    using SoundDelegate = XP::CDelegate<void(unsigned long, const Cmf::Sound&)>;
    // A paced callback and its due time in microseconds.
    using HandOver = std::pair<std::function<void(unsigned long)>, unsigned long>;
    using HandOverQueue = XP::CMessageQueue<HandOver>;

    class SoundSender {
    public:
        SoundSender(unsigned long streamIndex, HandOverQueue& queue);
        SoundSender(const SoundSender&) = delete;
        SoundSender& operator=(const SoundSender&) = delete;

        void Enable();
        // Stops the chain and waits for it; false (and no wait) when it was not running.
        bool Disable();
        void SubscribeSound(const SoundDelegate::Functor& callback) { m_Subscribers.Subscribe(callback); }
        void UnsubscribeSound(const SoundDelegate::Functor& callback) { (void)m_Subscribers.Unsubscribe(callback); }
        void SendSound(unsigned long unused);

    private:
        unsigned long m_StreamIndex;
        Cmf::SoundInfo_t m_Info;
        Cmf::SoundGenerator m_Generator;
        std::atomic<bool> m_Running{false};
        Serializer m_Serializer;
        std::atomic<int> m_Pending{0};
        SoundDelegate m_Subscribers;
        unsigned long m_DueUs = 0;
        HandOverQueue& m_Queue;
    };

    GeneratorInput();
    ~GeneratorInput();
    GeneratorInput(const GeneratorInput&) = delete;
    GeneratorInput& operator=(const GeneratorInput&) = delete;

    void SubscribeFlow(const FlowReceiver_t& receiver);
    void UnsubscribeFlow(const FlowReceiver_t& receiver);
    void Enable();
    void Disable();
    // The colour table's word (luma, Cr, luma, Cb from the top byte down); 0 above COLOR_GREY.
    uint32_t Translate(Color_e color) const;
    // A new picture of the generator's description filled with its colour, without time stamp.
    Cmf::Picture GeneratePicture() const;
    void SendPicture(unsigned long unused);
    // The hand-over thread's body.
    bool RegisterCallback();

private:
    log4cpp::Category& m_Log;
    Color_e m_Color = COLOR_BLUE;
    std::shared_ptr<Cmf::PictureInfo_t> m_PictureInfo;
    Cmf::Picture m_Picture;
    std::vector<int> m_Durations;
    size_t m_DurationIndex = 0;
    unsigned long m_DueUs = 0;
    uint64_t m_PictureCount = 0;
    std::atomic<int> m_Pending{0};
    PictureDelegate m_PictureSubscribers;
    Serializer m_Serializer;
    std::atomic<bool> m_Running{false};
    HandOverQueue m_Queue;
    XP::CThread m_Thread;
    std::vector<std::unique_ptr<SoundSender>> m_SoundSenders;
};
