/*
 * Implements the mock output: each picture or sound block is handed to the subscribers first and
 * counted afterwards. The sound counts are kept per stream in a map. When printing is asked for, a
 * repeating schedule event turns the counters into average rates over the time since construction.
 * PrintStatus copies the sound statistics under the lock and writes them only after releasing it.
 */
#include "common/MockOutput.h"

#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <cstdio>

namespace {

// Only the print interval: the rates divide by the whole elapsed time, so they are averages since
// construction, not over the last period.
constexpr uint32_t PRINT_PERIOD_MS = 2000;

} // namespace

MockOutput::MockOutput(bool print, XP::CSchedule& schedule)
    : m_Log(log4cpp::Category::getInstance("sw.MockOutput")), m_Schedule(schedule)
{
    if (print) {
        // The start time is taken before the event is armed, so the first print already sees about
        // 2000 ms elapsed.
        m_StartMs = XP::Time::GetTicks1K();
        m_PrintEvent = m_Schedule.AddEvent([this] { PrintStatus(); }, PRINT_PERIOD_MS, true);
    }
    SW_LOG_DEBUG(m_Log, "mock output created, print %d", print ? 1 : 0);
}

MockOutput::~MockOutput()
{
    m_PrintEvent.Cancel();
}

FlowReceiver_t MockOutput::GetFlow()
{
    return FlowReceiver_t{{this, &MockOutput::ReceivePicture}, {this, &MockOutput::ReceiveSound}};
}

void MockOutput::SubscribePicture(const XP::CFunctor<void(const Cmf::Picture&)>& callback)
{
    m_PictureSubscribers.Subscribe(callback);
}

void MockOutput::UnsubscribePicture(const XP::CFunctor<void(const Cmf::Picture&)>& callback)
{
    (void)m_PictureSubscribers.Unsubscribe(callback);
}

void MockOutput::SubscribeSound(const XP::CFunctor<void(unsigned long, const Cmf::Sound&)>& callback)
{
    m_SoundSubscribers.Subscribe(callback);
}

void MockOutput::UnsubscribeSound(const XP::CFunctor<void(unsigned long, const Cmf::Sound&)>& callback)
{
    (void)m_SoundSubscribers.Unsubscribe(callback);
}

void MockOutput::ReceivePicture(const Cmf::Picture& picture)
{
    // Subscribers run before the count rises, so a subscriber calling GetPictureCount does not yet
    // see this picture counted.
    m_PictureSubscribers.Fire(picture);
    ++m_PictureCount;
}

void MockOutput::ReceiveSound(unsigned long stream, const Cmf::Sound& sound)
{
    m_SoundSubscribers.Fire(stream, sound);
    std::lock_guard<std::mutex> lock(m_StatsLock);
    // operator[] creates zeroed statistics on a stream's first block, which is how a new stream
    // enters the printed line.
    SoundStats_t& stats = m_SoundStats[stream];
    ++stats.blocks;
    stats.samples += sound.GetSampleCount();
}

MockOutput::SoundStats_t MockOutput::GetSoundStats(unsigned long stream) const
{
    std::lock_guard<std::mutex> lock(m_StatsLock);
    const auto it = m_SoundStats.find(stream);
    return it == m_SoundStats.end() ? SoundStats_t{} : it->second;
}

void MockOutput::PrintStatus()
{
    const double elapsedMs = static_cast<double>(XP::Time::GetTicks1K() - m_StartMs);
    const uint64_t pictures = m_PictureCount.load();
    std::map<unsigned long, SoundStats_t> stats;
    {
        std::lock_guard<std::mutex> lock(m_StatsLock);
        // The copy lets the printf calls below run without holding up ReceiveSound.
        stats = m_SoundStats;
    }
    // The leading carriage return makes each print overwrite the previous one on a terminal.
    std::printf("\rFrames %lu fps %f ", static_cast<unsigned long>(pictures),
                static_cast<double>(pictures) / elapsedMs * 1000);
    for (const auto& [stream, entry] : stats) {
        std::printf("Sound %zu count %lu samplerate %f ", static_cast<size_t>(stream),
                    static_cast<unsigned long>(entry.blocks), static_cast<double>(entry.samples) / elapsedMs * 1000);
        std::fflush(stdout);
    }
}
