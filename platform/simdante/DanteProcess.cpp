/*
 * Plays the Dante process's side of a shared-memory audio interface. It creates the POSIX
 * shared-memory segments (one main segment, or the main segment plus Tx and Rx segments when
 * split), writes the header words and an optional semaphore subheader, and then moves audio one
 * period at a time. AdvanceOne writes generated receive samples into the ring, records what the
 * host placed in the transmit areas, raises the period count and posts the semaphore. Advance
 * calls AdvanceOne directly, and StartPeriods calls it from its own thread. Header words use
 * atomic release stores and acquire loads, and m_Lock guards the transmit record and each period's
 * work.
 */
#include "simdante/DanteProcess.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SimDante {
namespace {

// The header's words as the Dante process lays them out: word n at byte offset 4 n.
constexpr unsigned WORD_LIVE = 0;
constexpr unsigned WORD_FLAGS = 3;
constexpr unsigned WORD_TX_OFFSET = 4;
constexpr unsigned WORD_RX_OFFSET = 5;
constexpr unsigned WORD_TIMING_OFFSET = 6;
constexpr unsigned WORD_SEQUENCE = 7;
constexpr unsigned WORD_SAMPLE_RATE = 8;
constexpr unsigned WORD_SAMPLE_FORMAT = 9;
constexpr unsigned WORD_SAMPLES_PER_CHANNEL = 10;
constexpr unsigned WORD_CHANNEL_STRIDE = 11;
constexpr unsigned WORD_TX_CHANNELS = 12;
constexpr unsigned WORD_RX_CHANNELS = 13;
constexpr unsigned WORD_SAMPLES_PER_PERIOD = 18;
constexpr size_t PERIOD_COUNT_BYTE = 80; // u64
constexpr size_t TIMESTAMP_BYTE = 96;    // u64
constexpr size_t HEADER_BYTES = 104;
constexpr uint32_t FLAG_SPLIT = 0x1;

// The subheader: a word not read, the object type, then the NUL-terminated semaphore name.
constexpr size_t SUBHEADER_AT = 128;
constexpr size_t SUBHEADER_TYPE_BYTE = 4;
constexpr size_t SUBHEADER_NAME_BYTE = 8;
constexpr uint32_t OBJECT_SEMAPHORE = 1;
constexpr size_t SUBHEADER_BYTES = 8 + 64;

// Where the channel areas start: after the subheader in the main segment, a little way into
// split segments (so that the offsets are read, not assumed 0).
constexpr uint32_t MAIN_AREAS_AT = 512;
constexpr uint32_t SPLIT_TX_AT = 64;
constexpr uint32_t SPLIT_RX_AT = 128;

} // namespace

DanteProcess::DanteProcess(Layout_t layout) : m_Layout(std::move(layout))
{
    // A stride of 0 means the channels are packed tightly: 64 samples per channel give a stride of
    // 256 bytes.
    if (m_Layout.channelStride == 0) {
        m_Layout.channelStride = m_Layout.samplesPerChannel * sizeof(int32_t);
    }
    m_TxRecord.resize(m_Layout.txChannels);
    const size_t txBytes = size_t{m_Layout.txChannels} * m_Layout.channelStride;
    const size_t rxBytes = size_t{m_Layout.rxChannels} * m_Layout.channelStride;
    size_t mainBytes = MAIN_AREAS_AT;
    if (m_Layout.split) {
        m_TxOffset = SPLIT_TX_AT;
        m_RxOffset = SPLIT_RX_AT;
    } else {
        // When unsplit, the areas follow each other from byte 512: with 2 transmit channels of
        // stride 256, transmit starts at 512, receive starts at 1024, and the segment takes 512
        // bytes plus both areas.
        m_TxOffset = MAIN_AREAS_AT;
        m_RxOffset = static_cast<uint32_t>(MAIN_AREAS_AT + txBytes);
        mainBytes += txBytes + rxBytes;
    }
    if (m_Layout.mainSegmentBytes != 0) {
        mainBytes = m_Layout.mainSegmentBytes;
    }
    // With sized false, the main segment exists but is neither sized nor mapped, so no header is
    // written and every word reads 0.
    m_Error = MakeSegment(m_Main, m_Layout.name, m_Layout.sized ? mainBytes : 0);
    // Each step runs only if the earlier ones succeeded, and m_Error keeps the first errno.
    // Without makeRxSegment the Rx segment never exists, and receive samples are skipped.
    if (m_Error == 0 && m_Layout.split) {
        m_Error = MakeSegment(m_Tx, m_Layout.name + "Tx", SPLIT_TX_AT + txBytes);
        if (m_Error == 0 && m_Layout.makeRxSegment) {
            m_Error = MakeSegment(m_Rx, m_Layout.name + "Rx", SPLIT_RX_AT + rxBytes);
        }
    }
    // A semaphore already under this name would make the O_EXCL open fail, so the name is unlinked
    // first; the semaphore starts at 0, so a waiter blocks until the first Post.
    if (m_Error == 0 && m_Layout.timing == TIMING_SEMAPHORE) {
        (void)sem_unlink(SemaphoreName().c_str());
        sem_t* semaphore = sem_open(SemaphoreName().c_str(), O_CREAT | O_EXCL, 0600, 0);
        if (semaphore == SEM_FAILED) {
            m_Error = errno;
        } else {
            m_Semaphore = semaphore;
        }
    }
    if (m_Error == 0 && m_Main.bytes >= HEADER_BYTES) {
        WriteHeader();
    }
}

DanteProcess::~DanteProcess()
{
    // The period thread must stop before the mapping and the semaphore it uses are removed.
    StopPeriods();
    if (m_Semaphore) {
        (void)sem_close(static_cast<sem_t*>(m_Semaphore));
        (void)sem_unlink(SemaphoreName().c_str());
    }
    for (Segment_t* segment : {&m_Main, &m_Tx, &m_Rx}) {
        if (segment->base) {
            (void)munmap(segment->base, segment->bytes);
        }
        // A name is recorded only after shm_open has succeeded, so only segments this object
        // created are unlinked.
        if (!segment->name.empty()) {
            (void)shm_unlink(segment->name.c_str());
        }
    }
}

int DanteProcess::MakeSegment(Segment_t& segment, const std::string& name, size_t bytes)
{
    (void)shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return errno;
    }
    segment.name = name;
    int error = 0;
    if (bytes != 0) {
        // If a step fails here, the name is already recorded, so the destructor still unlinks the
        // segment; closing the descriptor after mmap leaves the mapping in place.
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            error = errno;
        } else {
            void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (base == MAP_FAILED) {
                error = errno;
            } else {
                segment.base = static_cast<uint8_t*>(base);
                segment.bytes = bytes;
            }
        }
    }
    (void)close(fd);
    return error;
}

void DanteProcess::WriteHeader()
{
    SetWord(WORD_FLAGS, m_Layout.split ? FLAG_SPLIT : 0);
    SetWord(WORD_TX_OFFSET, m_TxOffset);
    SetWord(WORD_RX_OFFSET, m_RxOffset);
    SetWord(WORD_SAMPLE_RATE, m_Layout.sampleRate);
    SetWord(WORD_SAMPLE_FORMAT, m_Layout.sampleFormat);
    SetWord(WORD_SAMPLES_PER_CHANNEL, m_Layout.samplesPerChannel);
    SetWord(WORD_CHANNEL_STRIDE, m_Layout.channelStride);
    SetWord(WORD_TX_CHANNELS, m_Layout.txChannels);
    SetWord(WORD_RX_CHANNELS, m_Layout.rxChannels);
    SetWord(WORD_SAMPLES_PER_PERIOD, m_Layout.samplesPerPeriod);
    SetPeriodCount(m_Layout.periodCount);
    SetWord(WORD_TIMING_OFFSET, 0);
    // The subheader spans bytes 128 to 200. A smaller main segment keeps timing offset 0, and a
    // timing mode other than the semaphore writes type 0.
    if (m_Layout.timing != TIMING_NONE && m_Main.bytes >= SUBHEADER_AT + SUBHEADER_BYTES) {
        uint8_t* subheader = m_Main.base + SUBHEADER_AT;
        const uint32_t type = m_Layout.timing == TIMING_SEMAPHORE ? OBJECT_SEMAPHORE : 0;
        std::memcpy(subheader + SUBHEADER_TYPE_BYTE, &type, sizeof(type));
        const std::string name = SemaphoreName();
        std::memcpy(subheader + SUBHEADER_NAME_BYTE, name.c_str(), name.size() + 1);
        SetWord(WORD_TIMING_OFFSET, SUBHEADER_AT);
    }
    SetSequence(m_Layout.sequence);
    // Live is written last, after the sequence: every store is a release, so a reader that sees
    // live 1 through an acquire load also sees every word written before it.
    SetLive(true);
}

int DanteProcess::SemaphoreValue() const
{
    int value = -1;
    if (m_Semaphore) {
        (void)sem_getvalue(static_cast<sem_t*>(m_Semaphore), &value);
    }
    return value;
}

uint32_t DanteProcess::Word(unsigned index) const
{
    // A word that would pass the segment end, or any word of an unmapped segment, reads as 0;
    // SetWord drops such writes in the same way.
    if (!m_Main.base || (index + 1) * 4 > m_Main.bytes) {
        return 0;
    }
    return __atomic_load_n(reinterpret_cast<uint32_t*>(m_Main.base + index * 4), __ATOMIC_ACQUIRE);
}

void DanteProcess::SetWord(unsigned index, uint32_t value)
{
    if (!m_Main.base || (index + 1) * 4 > m_Main.bytes) {
        return;
    }
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_Main.base + index * 4), value, __ATOMIC_RELEASE);
}

void DanteProcess::SetLive(bool live)
{
    SetWord(WORD_LIVE, live ? 1 : 0);
}

uint32_t DanteProcess::Sequence() const
{
    return Word(WORD_SEQUENCE);
}

void DanteProcess::SetSequence(uint32_t sequence)
{
    SetWord(WORD_SEQUENCE, sequence);
}

uint64_t DanteProcess::PeriodCount() const
{
    if (!m_Main.base || m_Main.bytes < HEADER_BYTES) {
        return 0;
    }
    return __atomic_load_n(reinterpret_cast<uint64_t*>(m_Main.base + PERIOD_COUNT_BYTE), __ATOMIC_ACQUIRE);
}

void DanteProcess::SetPeriodCount(uint64_t periodCount)
{
    if (m_Main.base && m_Main.bytes >= HEADER_BYTES) {
        __atomic_store_n(reinterpret_cast<uint64_t*>(m_Main.base + PERIOD_COUNT_BYTE), periodCount, __ATOMIC_RELEASE);
    }
}

void DanteProcess::SetTimestamp(uint64_t timestamp)
{
    if (m_Main.base && m_Main.bytes >= HEADER_BYTES) {
        __atomic_store_n(reinterpret_cast<uint64_t*>(m_Main.base + TIMESTAMP_BYTE), timestamp, __ATOMIC_RELEASE);
    }
}

void DanteProcess::Advance(uint32_t periods)
{
    for (uint32_t i = 0; i < periods; ++i) {
        AdvanceOne();
    }
}

void DanteProcess::AdvanceOne()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const uint64_t period = PeriodCount();
        // Both sizes are read back from the shared header on each period, so a test that rewrites
        // them changes what the next period touches.
        const uint32_t perPeriod = Word(WORD_SAMPLES_PER_PERIOD);
        const uint32_t ring = Word(WORD_SAMPLES_PER_CHANNEL);
        // A ring of 0 moves no samples, but the period count still rises.
        for (uint32_t k = 0; ring != 0 && k < perPeriod; ++k) {
            // Samples are numbered from the start of the stream and then folded into the ring:
            // with 16 samples per period and a ring of 64, period 5 covers samples 80-95 at
            // indexes 16-31.
            const uint64_t sample = period * perPeriod + k;
            const auto index = static_cast<uint32_t>(sample % ring);
            for (uint32_t c = 0; c < m_Layout.rxChannels; ++c) {
                if (int32_t* rx = Sample(false, c, index)) {
                    __atomic_store_n(rx, RxContent(c, sample), __ATOMIC_RELAXED);
                }
            }
            for (uint32_t c = 0; c < m_Layout.txChannels; ++c) {
                const int32_t* tx = Sample(true, c, index);
                // A transmit sample that cannot be located is recorded as 0, so the record keeps
                // one entry per sample.
                m_TxRecord[c].push_back(tx ? __atomic_load_n(tx, __ATOMIC_RELAXED) : 0);
            }
        }
        // The count is raised before the Post below, which runs outside the lock, so a waiter
        // woken by the semaphore already sees the new period.
        SetPeriodCount(period + 1);
    }
    Post();
}

void DanteProcess::Post()
{
    if (m_Semaphore) {
        (void)sem_post(static_cast<sem_t*>(m_Semaphore));
    }
}

void DanteProcess::StartPeriods(std::chrono::microseconds interval)
{
    StopPeriods();
    m_PeriodsRunning = true;
    m_PeriodThread = std::thread([this, interval] {
        auto next = std::chrono::steady_clock::now();
        while (m_PeriodsRunning.load()) {
            // Deadlines advance from a fixed start, so a late period does not shift the later
            // ones; a stop that arrives during the sleep still lets that period run.
            next += interval;
            std::this_thread::sleep_until(next);
            AdvanceOne();
        }
    });
}

void DanteProcess::StopPeriods()
{
    m_PeriodsRunning = false;
    if (m_PeriodThread.joinable()) {
        m_PeriodThread.join();
    }
}

// The channel sits in bits 24-29 and the count from 1 to 0xFFFFFF below it: channel 2, sample 0
// gives 0x02000001, and the count wraps back to 1 every 0xFFFFFF samples.
int32_t DanteProcess::RxValue(uint32_t channel, uint64_t sample)
{
    // Never 0, so a delivered sample always reads as sound; the channel in the top bits.
    return static_cast<int32_t>(((channel & 0x3FU) << 24) | ((sample % 0xFFFFFFU) + 1));
}

int32_t DanteProcess::RxContent(uint32_t channel, uint64_t sample) const
{
    if (m_Layout.rxToneHz == 0 || m_Layout.sampleRate == 0) {
        return RxValue(channel, sample);
    }
    // Half of full scale in the top 24 bits, as the Dante process hands over 24-bit audio.
    constexpr double AMPLITUDE = 0x3FFFFF00;
    // The phase uses the sample modulo the rate, which keeps it small and, for a whole-number
    // tone, continues the same sine: a 1000 Hz tone at 48000 Hz puts sample 12 at a quarter turn,
    // which gives 0x3FFFFF00.
    const double phase = 2.0 * M_PI * static_cast<double>(m_Layout.rxToneHz) *
                         static_cast<double>(sample % m_Layout.sampleRate) / m_Layout.sampleRate;
    return static_cast<int32_t>(AMPLITUDE * std::sin(phase)) & ~0xFF;
}

int32_t DanteProcess::RxSample(uint32_t channel, uint32_t index) const
{
    const int32_t* sample = Sample(false, channel, index);
    return sample ? __atomic_load_n(sample, __ATOMIC_RELAXED) : 0;
}

void DanteProcess::SetRxSample(uint32_t channel, uint32_t index, int32_t value)
{
    if (int32_t* sample = Sample(false, channel, index)) {
        __atomic_store_n(sample, value, __ATOMIC_RELAXED);
    }
}

int32_t DanteProcess::TxSample(uint32_t channel, uint32_t index) const
{
    const int32_t* sample = Sample(true, channel, index);
    return sample ? __atomic_load_n(sample, __ATOMIC_RELAXED) : 0;
}

std::vector<int32_t> DanteProcess::TxRecord(uint32_t channel) const
{
    // The record is copied under the lock because the period thread appends to it; an unknown
    // channel gives an empty list.
    std::lock_guard<std::mutex> lock(m_Lock);
    return channel < m_TxRecord.size() ? m_TxRecord[channel] : std::vector<int32_t>{};
}

int32_t* DanteProcess::Sample(bool tx, uint32_t channel, uint32_t index) const
{
    // When unsplit, both directions live in the main segment at their own offsets; when split,
    // each direction has its own segment.
    const Segment_t& segment = !m_Layout.split ? m_Main : (tx ? m_Tx : m_Rx);
    const uint32_t channels = tx ? m_Layout.txChannels : m_Layout.rxChannels;
    if (!segment.base || channel >= channels) {
        return nullptr;
    }
    const size_t at = size_t{tx ? m_TxOffset : m_RxOffset} + size_t{channel} * m_Layout.channelStride +
                      size_t{index} * sizeof(int32_t);
    // Only the segment end bounds the position, so a channel or index past the mapped bytes gives
    // nullptr, and the callers read 0 or skip the write.
    if (at + sizeof(int32_t) > segment.bytes) {
        return nullptr;
    }
    return reinterpret_cast<int32_t*>(segment.base + at);
}

} // namespace SimDante
