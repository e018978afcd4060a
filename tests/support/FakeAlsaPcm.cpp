/*
 * Keeps the state of every added stream in a map keyed by card, device and direction. Open hands
 * out a FakeStream that copies its config and looks up its state in that map, under the owner's
 * mutex, on each call. Capture streams consume bytes queued by QueueCapture and can block in Wait
 * on the shared condition variable; playback streams append what they write and never block. An
 * xrun flag set by Xrun makes reads, writes and waits report -EPIPE until Recover clears it.
 */
#include "support/FakeAlsaPcm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace TestSupport {

namespace {

const char* FormatName(AlsaPcm::Format_e format)
{
    switch (format) {
    case AlsaPcm::FORMAT_S32_LE: return "S32_LE";
    case AlsaPcm::FORMAT_S8: return "S8";
    case AlsaPcm::FORMAT_S24_LE: return "S24_LE";
    // Values outside the listed cases also fall through to "S16_LE".
    case AlsaPcm::FORMAT_S16_LE: break;
    }
    return "S16_LE";
}

std::string Name(int card, int device, bool capture)
{
    // Gives, for example, "hw:2,0c" for a capture stream; this is the name used in the prepare and
    // recover trace lines.
    return "hw:" + std::to_string(card) + "," + std::to_string(device) + (capture ? "c" : "p");
}

} // namespace

class FakeAlsaPcm::FakeStream : public AlsaPcm::Stream {
public:
    FakeStream(FakeAlsaPcm& owner, int card, int device, bool capture, const Config_t& config)
        : m_Owner(owner), m_Card(card), m_Device(device), m_Capture(capture), m_Config(config)
    {
    }
    ~FakeStream() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        // States are never erased from the map, so the one found at Open is still there.
        m_Owner.Find(m_Card, m_Device, m_Capture)->open = false;
        --m_Owner.m_Open;
    }
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    int Prepare() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        m_Owner.Record("prepare " + Name(m_Card, m_Device, m_Capture));
        return 0;
    }
    int Wait(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_Owner.m_Lock);
        State_t* state = m_Owner.Find(m_Card, m_Device, m_Capture);
        // Every call counts, including ones that fail, and an injected error takes precedence over
        // an xrun.
        ++state->waits;
        if (state->waitError != 0) {
            return state->waitError;
        }
        // Playback never blocks: it is ready unless an underrun is pending.
        if (!m_Capture) {
            return state->xrun ? -EPIPE : 1;
        }
        // Ready once a whole frame is queued: with FrameBytes() of 4, three queued bytes leave
        // Wait to time out with 0. An xrun set from another thread also wakes it and gives -EPIPE.
        const bool ready = m_Owner.m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [state, this] {
            return state->xrun || state->data.size() >= FrameBytes();
        });
        return state->xrun ? -EPIPE : (ready ? 1 : 0);
    }
    long ReadFrames(void* buffer, unsigned long frames) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        State_t* state = m_Owner.Find(m_Card, m_Device, m_Capture);
        if (state->xrun) {
            return -EPIPE;
        }
        const size_t frameBytes = FrameBytes();
        // Only whole frames leave the queue. With 4-byte frames, 10 queued bytes and 8 frames
        // asked, 2 frames (8 bytes) are copied and 2 bytes stay for the next read. An empty queue
        // gives 0 at once instead of blocking.
        const size_t count = std::min<size_t>(frames, state->data.size() / frameBytes);
        if (count == 0) {
            return 0;
        }
        std::memcpy(buffer, state->data.data(), count * frameBytes);
        state->data.erase(state->data.begin(), state->data.begin() + static_cast<long>(count * frameBytes));
        return static_cast<long>(count);
    }
    long WriteFrames(const void* buffer, unsigned long frames) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        State_t* state = m_Owner.Find(m_Card, m_Device, m_Capture);
        if (state->xrun) {
            return -EPIPE;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // All frames are always accepted, so the played buffer grows with every write.
        state->data.insert(state->data.end(), bytes, bytes + frames * FrameBytes());
        m_Owner.m_Cond.notify_all();
        return static_cast<long>(frames);
    }
    int Recover(int error) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        m_Owner.Record("recover " + Name(m_Card, m_Device, m_Capture) + " " + std::to_string(error));
        State_t* state = m_Owner.Find(m_Card, m_Device, m_Capture);
        // Only -EPIPE and -ESTRPIPE clear the xrun; any other error is returned unchanged, and an
        // injected wait error stays. Every call is traced first, whatever the outcome.
        if (error != -EPIPE && error != -ESTRPIPE) {
            return error;
        }
        state->xrun = false;
        return 0;
    }
    unsigned long BufferSize() const override
    {
        // A 1024 x 4 configuration gives 4096 frames.
        return static_cast<unsigned long>(m_Config.periodSize) * m_Config.periodCount;
    }
    unsigned FrameBytes() const override { return m_Config.channels * AlsaPcm::SampleBytes(m_Config.format); }

private:
    FakeAlsaPcm& m_Owner;
    int m_Card;
    int m_Device;
    bool m_Capture;
    // A copy fixed at Open, so FrameBytes and BufferSize read it without the lock.
    const Config_t m_Config;
};

FakeAlsaPcm::FakeAlsaPcm() : m_Previous(AlsaPcm::Install(this))
{
}

FakeAlsaPcm::~FakeAlsaPcm()
{
    (void)AlsaPcm::Install(m_Previous);
}

void FakeAlsaPcm::AddStream(int card, int device, bool capture)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Indexing creates the stream, or keeps an existing one along with its queued data.
    m_Streams[Key_t(card, device, capture)].capture = capture;
}

void FakeAlsaPcm::QueueCapture(int card, int device, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A capture state is created if absent, so queuing alone makes the stream openable.
    State_t& state = m_Streams[Key_t(card, device, true)];
    state.data.insert(state.data.end(), bytes.begin(), bytes.end());
    m_Cond.notify_all();
}

std::vector<uint8_t> FakeAlsaPcm::Played(int card, int device) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const State_t* state = Find(card, device, false);
    return state != nullptr ? state->data : std::vector<uint8_t>();
}

void FakeAlsaPcm::Xrun(int card, int device, bool capture)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Streams[Key_t(card, device, capture)].xrun = true;
    // Wakes a capture Wait so that it returns -EPIPE at once.
    m_Cond.notify_all();
}

void FakeAlsaPcm::FailWaits(int card, int device, bool capture, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Streams[Key_t(card, device, capture)].waitError = error;
    m_Cond.notify_all();
}

int FakeAlsaPcm::Waits(int card, int device, bool capture) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const State_t* state = Find(card, device, capture);
    // A stream that was never added reports 0 waits.
    return state != nullptr ? state->waits : 0;
}

int FakeAlsaPcm::OpenStreams() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open;
}

std::vector<std::string> FakeAlsaPcm::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

std::unique_ptr<AlsaPcm::Stream> FakeAlsaPcm::Open(int card, int device, bool capture, const Config_t& config)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    State_t* state = Find(card, device, capture);
    // The line is built before the checks so that refused opens are traced too, ending in " ->
    // none".
    std::string line = "open hw:" + std::to_string(card) + "," + std::to_string(device) +
                       (capture ? " capture " : " playback ") + FormatName(config.format) + " " +
                       std::to_string(config.channels) + "ch " + std::to_string(config.rate) + " period " +
                       std::to_string(config.periodSize) + "x" + std::to_string(config.periodCount) + " start " +
                       std::to_string(config.startThreshold) + " stop " + std::to_string(config.stopThreshold) +
                       " silence " + std::to_string(config.silenceThreshold);
    // A stream must be added first and can be open only once: a second Open of the same card,
    // device and direction fails until the first stream is destroyed.
    if (state == nullptr || state->open) {
        Record(line + " -> none");
        return nullptr;
    }
    Record(line);
    state->open = true;
    state->config = config;
    ++m_Open;
    return std::make_unique<FakeStream>(*this, card, device, capture, config);
}

FakeAlsaPcm::State_t* FakeAlsaPcm::Find(int card, int device, bool capture)
{
    const auto found = m_Streams.find(Key_t(card, device, capture));
    return found == m_Streams.end() ? nullptr : &found->second;
}

const FakeAlsaPcm::State_t* FakeAlsaPcm::Find(int card, int device, bool capture) const
{
    const auto found = m_Streams.find(Key_t(card, device, capture));
    return found == m_Streams.end() ? nullptr : &found->second;
}

void FakeAlsaPcm::Record(const std::string& line)
{
    // Callers hold m_Lock.
    m_Trace.push_back(line);
}

} // namespace TestSupport
