/*
 * Produces the test picture and tone chains and paces them through the hand-over queue. Each Send
 * method fires its subscribers, advances its own due time in microseconds and posts a callback to
 * itself. RegisterCallback, on the hand-over thread, passes each entry to the precise scheduler,
 * and the scheduler's run of that entry repeats the cycle. m_Pending counts a chain's posted but
 * unrun callbacks. Together with the Serializer, it lets Disable wait until the last of them has
 * seen the stop.
 */
#include "common/GeneratorInput.h"

#include "cmf/PreciseScheduler.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <array>
#include <cstring>

namespace {

constexpr uint64_t PTS_HZ = 90000;
// One entry per chain: the picture chain and each of the two sound streams have at most one
// callback posted at a time.
constexpr size_t HAND_OVER_ENTRIES = 3;
// The hand-over thread looks up from an empty queue this often, so that cancelling it at
// destruction ends within one picture period.
constexpr uint32_t RECEIVE_WAIT_MS = 20;

// Picture durations in 90 kHz ticks by rate key, used in turn.
const std::array<std::vector<int>, 8> FRAME_DURATIONS = {{
    {3754, 3754, 3754, 3753}, // 23.976 Hz
    {3750},                   // 24 Hz
    {3600},                   // 25 Hz
    {3003},                   // 29.97 Hz
    {3000},                   // 30 Hz
    {1800},                   // 50 Hz
    {1501, 1502},             // 59.94 Hz
    {1500},                   // 60 Hz
}};
// Row 3 matches the 30000/1001 rate set by MakePictureInfo: 90000 × 1001 / 30000 = 3003 ticks per
// picture.
constexpr size_t FRAME_DURATION_KEY = 3;

// Colour words: bits 31-24 luma, 23-16 Cr, 15-8 luma again, 7-0 Cb.
constexpr std::array<uint32_t, 9> COLOR_WORDS = {
    0x10801080, 0xEB80EB80, 0xD292D210, 0xAA10AAA6, 0x6BDE6BCA, 0x52F0525A, 0x296E29F0, 0x91229136, 0x55805580,
};

std::shared_ptr<Cmf::PictureInfo_t> MakePictureInfo()
{
    auto info = std::make_shared<Cmf::PictureInfo_t>();
    info->width = 1920;
    info->height = 1080;
    info->frameRate = {30000, 1001};
    info->pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_I420;
    info->scanType = Cmf::PictureInfo_t::SCAN_TYPE_INTERLACED;
    return info;
}

void FillPlane(const Cmf::PictureChannel& plane, uint8_t value)
{
    if (!plane.IsEmpty()) {
        std::memset(plane.Data(), value, plane.Size());
    }
}

} // namespace

// m_Picture is built from m_PictureInfo and m_Color, which are declared, and so initialised,
// before it. m_Queue likewise comes before the thread that reads it.
GeneratorInput::GeneratorInput()
    : m_Log(log4cpp::Category::getInstance("sw.GeneratorInput")),
      m_PictureInfo(MakePictureInfo()),
      m_Picture(GeneratePicture()),
      m_Durations(FRAME_DURATIONS[FRAME_DURATION_KEY]),
      m_Queue(HAND_OVER_ENTRIES),
      m_Thread([this] { return RegisterCallback(); }, "Sw-GenInput", XP::CThread::GetPriority(),
               XP::CThread::GetPolicy())
{
    for (unsigned long stream = 0; stream < MAX_AUDIO_COUNT; ++stream) {
        m_SoundSenders.push_back(std::make_unique<SoundSender>(stream, m_Queue));
    }
    if (!m_Thread.Run()) {
        SW_LOG_ERROR(m_Log, "cannot start the hand-over thread");
    }
}

GeneratorInput::~GeneratorInput()
{
    Disable();
    // Disable must come first: its wait needs each chain's queued callback to reach the scheduler,
    // and only the hand-over thread moves it there.
    m_Thread.Cancel();
}

void GeneratorInput::SubscribeFlow(const FlowReceiver_t& receiver)
{
    m_PictureSubscribers.Subscribe(receiver.pictureCallback);
    for (auto& sender : m_SoundSenders) {
        sender->SubscribeSound(receiver.soundCallback);
    }
}

void GeneratorInput::UnsubscribeFlow(const FlowReceiver_t& receiver)
{
    (void)m_PictureSubscribers.Unsubscribe(receiver.pictureCallback);
    for (auto& sender : m_SoundSenders) {
        sender->UnsubscribeSound(receiver.soundCallback);
    }
}

void GeneratorInput::Enable()
{
    if (m_Running.exchange(true)) {
        return;
    }
    m_DurationIndex = 0;
    m_PictureCount = 0;
    m_Serializer.Reset();
    for (auto& sender : m_SoundSenders) {
        sender->Enable();
    }
    m_DueUs = static_cast<unsigned long>(XP::Time::GetTicks1M());
    // SendPicture counts itself off first, so this direct first call is counted in the same way as
    // a posted one.
    ++m_Pending;
    SendPicture(0);
}

void GeneratorInput::Disable()
{
    if (!m_Running.exchange(false)) {
        return;
    }
    for (auto& sender : m_SoundSenders) {
        (void)sender->Disable();
    }
    m_Serializer.Wait();
}

uint32_t GeneratorInput::Translate(Color_e color) const
{
    return color < COLOR_WORDS.size() ? COLOR_WORDS[color] : 0;
}

Cmf::Picture GeneratorInput::GeneratePicture() const
{
    Cmf::Picture picture(m_PictureInfo, Cmf::Pcr(), true);
    const uint32_t word = Translate(m_Color);
    FillPlane(picture.GetChannel(0), static_cast<uint8_t>(word >> 24));
    // Channel 1 takes bits 7-0 (Cb) and channel 2 takes bits 23-16 (Cr), matching the Y, U, V
    // plane order of I420. Bits 15-8 are not used.
    FillPlane(picture.GetChannel(1), static_cast<uint8_t>(word));
    FillPlane(picture.GetChannel(2), static_cast<uint8_t>(word >> 16));
    return picture;
}

void GeneratorInput::SendPicture(unsigned long)
{
    const int pending = --m_Pending;
    if (!m_Serializer.Continue()) {
        // After a stop, the run that brings the count to 0 notifies the serializer, which
        // Disable's wait needs; no subscriber is called.
        if (pending == 0) {
            m_Serializer.Notify();
        }
        return;
    }
    const auto& rate = m_PictureInfo->frameRate;
    // The PTS is derived from the count rather than summed, so no rounding builds up: picture 3
    // gets 3 × 1001 × 90000 / 30000 = 9009.
    m_Picture.SetPts(Cmf::Pcr(m_PictureCount * rate.denominator * PTS_HZ / rate.numerator));
    ++m_PictureCount;
    const int duration = m_Durations[m_DurationIndex];
    m_DurationIndex = (m_DurationIndex + 1) % m_Durations.size();
    // 3003 ticks add 3,003,000 / 90 = 33,366 µs, with the fraction dropped.
    m_DueUs += static_cast<unsigned long>(duration) * 1000 / 90;
    // The same picture, made once at construction, is sent every time; only its PTS changes.
    m_PictureSubscribers.Fire(m_Picture);
    ++m_Pending;
    m_Queue.Send(HandOver([this](unsigned long due) { SendPicture(due); }, m_DueUs));
}

bool GeneratorInput::RegisterCallback()
{
    HandOver entry;
    if (m_Queue.Receive(entry, RECEIVE_WAIT_MS)) {
        Cmf::PreciseScheduler::GetInstance().ScheduleEvent(std::move(entry.first), entry.second);
    }
    // Returns true whether or not an entry arrived within the wait.
    return true;
}

GeneratorInput::SoundSender::SoundSender(unsigned long streamIndex, HandOverQueue& queue)
    : m_StreamIndex(streamIndex), m_Info{Cmf::SoundInfo_t::FORMAT_S32_STEREO, 48000}, m_Queue(queue)
{
}

void GeneratorInput::SoundSender::Enable()
{
    if (m_Running.exchange(true)) {
        return;
    }
    m_Generator.SetBasePts(0);
    m_Serializer.Reset();
    m_DueUs = static_cast<unsigned long>(XP::Time::GetTicks1M());
    ++m_Pending;
    SendSound(0);
}

bool GeneratorInput::SoundSender::Disable()
{
    if (!m_Running.exchange(false)) {
        return false;
    }
    m_Serializer.Wait();
    return true;
}

void GeneratorInput::SoundSender::SendSound(unsigned long)
{
    const int pending = --m_Pending;
    if (!m_Serializer.Continue()) {
        if (pending == 0) {
            m_Serializer.Notify();
        }
        return;
    }
    Cmf::Sound sound(SOUND_BLOCK_SAMPLES, m_Info, Cmf::Pcr(0));
    m_Generator.GenerateSound(sound);
    m_Subscribers.Fire(m_StreamIndex, sound);
    // At 48000 Hz this adds 1,024,000,000 / 48,000 = 21,333 µs per 1024-sample block, with the
    // fraction dropped.
    m_DueUs += 1024000000UL / sound.GetSampleFrequency();
    ++m_Pending;
    m_Queue.Send(HandOver([this](unsigned long due) { SendSound(due); }, m_DueUs));
}
