/*
 * Models the logic's compressed-audio slot rings: a transmit ring the processor fills and the
 * model drains on each move of the write offset, and a receive ring the model fills for the
 * processor to release. Both rings live in physical memory mapped through /dev/mem at the bases
 * the driver wrote, remapped when base or size changes. Write handles register writes under
 * m_Lock, gathers the transmit slots passed and hands them to the sink after unlocking; with loop
 * set they are also written back as receive slots. The optional source thread splits an ADTS file
 * into frames and writes one per frame period while receive is enabled, WriteFrame cutting each
 * into slots with position bits and a 6-bit counter. JoinAdtsSlot rebuilds frames from slots for
 * an ADTS sink.
 */
#include "simlogic/AudioRingModel.h"

#include "xp/CFile.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace SimLogic {

namespace {

// Transmit ring: base (low 32 bits, bits 39-32), slot size, enable, ring size in bytes, and
// the processor's write offset.
constexpr uint32_t TX_BASE_LOW = 0x99040;
constexpr uint32_t TX_BASE_HIGH = 0x99044;
constexpr uint32_t TX_SLOT_SIZE = 0x9904C;
constexpr uint32_t TX_ENABLE = 0x99050;
constexpr uint32_t TX_RING_SIZE = 0x99054;
constexpr uint32_t TX_WRITE_OFFSET = 0x99058;
// Receive ring: base, then enable, slot size, slot count, release strobe, and the logic's end
// index, start index and water line.
constexpr uint32_t RX_BASE_LOW = 0x99120;
constexpr uint32_t RX_BASE_HIGH = 0x99124;
constexpr uint32_t RX_ENABLE = 0x99230;
constexpr uint32_t RX_SLOT_SIZE = 0x99234;
constexpr uint32_t RX_SLOT_COUNT = 0x99238;
constexpr uint32_t RX_RELEASE = 0x99240;
constexpr uint32_t RX_END_INDEX = 0x99244;
constexpr uint32_t RX_START_INDEX = 0x99248;
constexpr uint32_t RX_WATER_LINE = 0x99250;
// The last byte of the water-line word, so the claimed range ends with it.
constexpr uint32_t RX_LAST = 0x99253;

constexpr const char* MEM_DEV = "/dev/mem";
constexpr uint32_t ENABLE_BIT = 1;
// The counter fills the upper six bits of a receive slot's byte 15, above the two position bits.
constexpr uint8_t COUNTER_MASK = 0x3F;
// Position codes: the low two bits of byte 15 in a receive slot, the top two bits of byte 0 in a
// transmit slot.
constexpr uint8_t POSITION_WHOLE = 0;
constexpr uint8_t POSITION_FIRST = 1;
constexpr uint8_t POSITION_MIDDLE = 2;
constexpr uint8_t POSITION_LAST = 3;
constexpr uint32_t AAC_SAMPLES_PER_FRAME = 1024;
// The ADTS sampling-frequency table, indexed by the header's 4-bit field.
constexpr uint32_t ADTS_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr auto IDLE_PERIOD = std::chrono::milliseconds(10);

void PutBe32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// An absent key succeeds and leaves the path empty.
bool ReadPath(const nlohmann::json& options, const char* key, std::string& path, std::string& error)
{
    const auto it = options.find(key);
    if (it == options.end()) {
        return true;
    }
    if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().front() != '/') {
        error = std::string(AudioRingModel::MODEL_NAME) + ": \"" + key + "\" must be an absolute path";
        return false;
    }
    path = it->get<std::string>();
    return true;
}

std::chrono::microseconds FramePeriod(const std::vector<uint8_t>& frame)
{
    // The rate index is bits 5-2 of byte 2; a frame too short for it, or an index beyond the
    // table, is taken as 48000 Hz, a period of 21333 µs.
    const uint32_t index = frame.size() > 2 ? (frame[2] >> 2) & 0xF : 3;
    const uint32_t rate = index < std::size(ADTS_RATES) ? ADTS_RATES[index] : 48000;
    return std::chrono::microseconds(uint64_t{AAC_SAMPLES_PER_FRAME} * 1000000 / rate);
}

} // namespace

AudioRingModel::AudioRingModel() : AudioRingModel(nullptr, false)
{
}

AudioRingModel::AudioRingModel(Sink sink, bool loop)
    : m_Log(log4cpp::Category::getInstance("sw.simlogic.audioring")), m_Loop(loop), m_Sink(std::move(sink))
{
}

AudioRingModel::~AudioRingModel()
{
    // Run reads the registers and the counter, so the thread is stopped before any member goes
    // away.
    m_Thread.Stop();
}

std::unique_ptr<ILogicModel> AudioRingModel::Create(const nlohmann::json& options, std::string& error)
{
    std::string sinkPath;
    std::string sourcePath;
    // Both paths are optional: no sink discards slots, no source starts no thread.
    if (!ReadPath(options, "sink", sinkPath, error) || !ReadPath(options, "source", sourcePath, error)) {
        return nullptr;
    }
    bool loop = false;
    const auto it = options.find("loop");
    if (it != options.end()) {
        if (!it->is_boolean()) {
            error = std::string(MODEL_NAME) + ": \"loop\" must be true or false";
            return nullptr;
        }
        loop = it->get<bool>();
    }
    bool adts = false;
    const auto format = options.find("sink-format");
    if (format != options.end()) {
        // Without the option the sink receives raw slots.
        if (!format->is_string() || (*format != "slots" && *format != "adts")) {
            error = std::string(MODEL_NAME) + ": \"sink-format\" must be \"slots\" or \"adts\"";
            return nullptr;
        }
        adts = *format == "adts";
    }
    Sink sink;
    if (!sinkPath.empty()) {
        auto file = std::make_shared<XP::CFile>();
        const std::string path = XP::DeviceRoot::Resolve(sinkPath);
        if (!file->Open(path, XP::CFile::MODE_CREATE_WRITE, 0, O_NOFOLLOW)) {
            error = std::string(MODEL_NAME) + ": cannot open the sink " + path;
            return nullptr;
        }
        if (adts) {
            // Only the sink's thread calls it: the slots taken so far of the frame being joined.
            auto pending = std::make_shared<std::vector<uint8_t>>();
            sink = [file, pending](const uint8_t* slot, size_t size) {
                const std::vector<uint8_t> frame = JoinAdtsSlot(*pending, slot, size);
                (void)file->Write(frame.data(), frame.size());
            };
        } else {
            sink = [file](const uint8_t* data, size_t size) { (void)file->Write(data, size); };
        }
    }
    auto model = std::make_unique<AudioRingModel>(std::move(sink), loop);
    // Without a source the receive ring is filled only by loop, WriteFrame or WriteReceiveSlots.
    if (!sourcePath.empty() && !model->StartThread(sourcePath)) {
        error = std::string(MODEL_NAME) + ": cannot start its thread";
        return nullptr;
    }
    return model;
}

// Write copies the sink under the lock, so a new sink takes effect from the next write.
void AudioRingModel::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sink = std::move(sink);
}

void AudioRingModel::SetLoop(bool loop)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Loop = loop;
}

std::string AudioRingModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> AudioRingModel::Claims() const
{
    // Gives 0x1C bytes of transmit registers, the 8-byte receive base and 0x24 bytes of receive
    // control; unnamed offsets inside them read back what was written.
    return {{TX_BASE_LOW, TX_WRITE_OFFSET + 4 - TX_BASE_LOW},
            {RX_BASE_LOW, RX_BASE_HIGH + 4 - RX_BASE_LOW},
            {RX_ENABLE, RX_LAST + 1 - RX_ENABLE}};
}

// Unwritten offsets read 0; callers hold m_Lock.
uint32_t AudioRingModel::Reg(uint32_t offset) const
{
    const auto it = m_Registers.find(offset);
    return it == m_Registers.end() ? 0 : it->second;
}

uint32_t AudioRingModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const uint32_t count = Reg(RX_SLOT_COUNT);
    switch (offset) {
    case RX_END_INDEX: return m_EndIndex;
    case RX_START_INDEX: return m_StartIndex;
    // The slots waiting: with 8 slots, start 6 and end 2 it is (2 + 8 - 6) % 8 = 4.
    case RX_WATER_LINE: return count == 0 ? 0 : (m_EndIndex + count - m_StartIndex % count) % count;
    default: return Reg(offset);
    }
}

void AudioRingModel::Write(uint32_t offset, uint32_t value)
{
    // Writes to the logic's own registers are dropped without being stored, so they cannot mask
    // the live values.
    if (offset == RX_END_INDEX || offset == RX_START_INDEX || offset == RX_WATER_LINE) {
        return; // the logic's own registers
    }
    std::vector<Slot_t> taken;
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The enable states are read before this write is stored, so the edges below can be told.
        const bool wasRxOn = (Reg(RX_ENABLE) & ENABLE_BIT) != 0;
        const bool wasTxOn = (Reg(TX_ENABLE) & ENABLE_BIT) != 0;
        if (offset == RX_RELEASE) {
            // Only a rising strobe releases a slot, and never from an empty ring.
            const bool rising = (m_LastStrobe & ENABLE_BIT) == 0 && (value & ENABLE_BIT) != 0;
            m_LastStrobe = value;
            const uint32_t count = Reg(RX_SLOT_COUNT);
            if (rising && count != 0 && m_StartIndex != m_EndIndex) {
                m_StartIndex = (m_StartIndex + 1) % count;
            }
        }
        m_Registers[offset] = value;
        // Enabling receive starts an empty ring.
        if (offset == RX_ENABLE && !wasRxOn && (value & ENABLE_BIT) != 0) {
            m_StartIndex = 0;
            m_EndIndex = 0;
        }
        if (offset == TX_ENABLE && !wasTxOn && (value & ENABLE_BIT) != 0) {
            // The current write offset becomes the start, so slots written before enabling are not
            // taken.
            m_TransmitOffset = Reg(TX_WRITE_OFFSET);
        }
        // TX_ENABLE is unchanged by this write, so wasTxOn is the live state; offset moves while
        // disabled only set the next start when enabled again.
        if (offset == TX_WRITE_OFFSET && wasTxOn) {
            TakeTransmitSlots(m_TransmitOffset, value, taken);
            m_TransmitOffset = value;
        }
        // The sink is copied so it can run after the lock is released.
        sink = m_Sink;
    }
    if (sink) {
        for (const Slot_t& slot : taken) {
            sink(slot.data(), slot.size());
        }
    }
}

uint8_t* AudioRingModel::TransmitRingLocked()
{
    const uint64_t base = static_cast<uint64_t>(Reg(TX_BASE_HIGH)) << 32 | Reg(TX_BASE_LOW);
    const uint32_t size = Reg(TX_RING_SIZE);
    // The ring needs the slot size to match SLOT_SIZE and its size to be a non-zero multiple of
    // it; otherwise nothing is mapped.
    if (Reg(TX_SLOT_SIZE) != SLOT_SIZE || size < SLOT_SIZE || size % SLOT_SIZE != 0) {
        return nullptr;
    }
    // The mapping is kept until the base or size registers change.
    if (!m_TransmitRing.IsValid() || m_TransmitBase != base || m_TransmitRing.GetSize() != size) {
        m_TransmitRing.Unmap();
        if (!m_TransmitRing.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), size, base)) {
            SW_LOG_ERROR_EVERY(m_Log, 60, "cannot map the transmit ring at 0x%llx, %u bytes",
                               static_cast<unsigned long long>(base), size);
            return nullptr;
        }
        m_TransmitBase = base;
    }
    return m_TransmitRing.GetPointer();
}

uint8_t* AudioRingModel::ReceiveRingLocked()
{
    const uint64_t base = static_cast<uint64_t>(Reg(RX_BASE_HIGH)) << 32 | Reg(RX_BASE_LOW);
    const uint32_t count = Reg(RX_SLOT_COUNT);
    // At least two slots are needed because one slot always stays empty to tell a full ring from
    // an empty one.
    if ((Reg(RX_ENABLE) & ENABLE_BIT) == 0 || Reg(RX_SLOT_SIZE) != SLOT_SIZE || count < 2) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(count) * SLOT_SIZE;
    if (!m_ReceiveRing.IsValid() || m_ReceiveBase != base || m_ReceiveRing.GetSize() != size) {
        m_ReceiveRing.Unmap();
        if (!m_ReceiveRing.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), size, base)) {
            SW_LOG_ERROR_EVERY(m_Log, 60, "cannot map the receive ring at 0x%llx, %zu bytes",
                               static_cast<unsigned long long>(base), size);
            return nullptr;
        }
        m_ReceiveBase = base;
    }
    return m_ReceiveRing.GetPointer();
}

void AudioRingModel::TakeTransmitSlots(uint32_t from, uint32_t to, std::vector<Slot_t>& taken)
{
    const uint8_t* ring = TransmitRingLocked();
    const uint32_t size = Reg(TX_RING_SIZE);
    // Offsets outside the ring take nothing.
    if (ring == nullptr || from >= size || to >= size) {
        return;
    }
    // The processor moves the offset one slot at a time; a move by whole slots takes every slot
    // passed, any other move the one slot at the old offset.
    uint32_t bytes = (to + size - from) % size;
    // With slots of S bytes in a 4S ring, a move from 3S to S gives (S + 4S - 3S) % 4S = 2S, the
    // slots at 3S and 0; an unchanged offset gives 0 and takes nothing.
    if (bytes % SLOT_SIZE != 0) {
        bytes = SLOT_SIZE;
    }
    for (uint32_t i = 0; i < bytes / SLOT_SIZE; ++i) {
        const uint32_t offset = static_cast<uint32_t>((from + uint64_t{i} * SLOT_SIZE) % size);
        Slot_t slot;
        // An offset not on a slot boundary can leave a slot running past the ring's end; its rest
        // is copied from the start.
        const uint32_t first = std::min(SLOT_SIZE, size - offset);
        std::memcpy(slot.data(), ring + offset, first);
        std::memcpy(slot.data() + first, ring, SLOT_SIZE - first);
        taken.push_back(slot);
        ++m_TransmitSlots;
    }
    if (!m_Loop) {
        return;
    }
    std::vector<Slot_t> looped;
    for (const Slot_t& tx : taken) {
        // Each looped slot keeps the transmit position and payload and bytes 8-11 copied verbatim,
        // but gets the next receive counter.
        looped.push_back(ReceiveSlot(tx[0] >> 6, 0, tx.data() + HEADER_SIZE, PAYLOAD_SIZE));
        std::memcpy(looped.back().data() + 8, tx.data() + 8, 4);
    }
    (void)WriteSlotsLocked(looped);
}

AudioRingModel::Slot_t AudioRingModel::ReceiveSlot(uint8_t position, uint32_t timestampWord, const uint8_t* payload,
                                                   size_t size)
{
    Slot_t slot{};
    // The counter moves before each slot and wraps from 63 to 0.
    m_Counter = static_cast<uint8_t>((m_Counter + 1) & COUNTER_MASK);
    PutBe32(slot.data() + 8, timestampWord);
    // Counter 5 with position LAST gives 5 << 2 | 3 = 0x17.
    slot[15] = static_cast<uint8_t>(m_Counter << 2 | (position & 3));
    // A zero size leaves the payload zeroed; a longer payload is cut to PAYLOAD_SIZE.
    if (size != 0) {
        std::memcpy(slot.data() + HEADER_SIZE, payload, std::min<size_t>(size, PAYLOAD_SIZE));
    }
    return slot;
}

size_t AudioRingModel::WriteSlotsLocked(const std::vector<Slot_t>& slots)
{
    uint8_t* ring = ReceiveRingLocked();
    if (ring == nullptr) {
        // Without a usable receive ring every slot counts as dropped.
        m_Dropped += slots.size();
        return 0;
    }
    const uint32_t count = Reg(RX_SLOT_COUNT);
    uint32_t end = m_EndIndex % count;
    size_t written = 0;
    for (const Slot_t& slot : slots) {
        // The ring is full when one more slot would meet the start; the start cannot move under
        // the lock, so every later slot of the batch is dropped too.
        if ((end + 1) % count == m_StartIndex % count) {
            ++m_Dropped;
            continue;
        }
        std::memcpy(ring + static_cast<size_t>(end) * SLOT_SIZE, slot.data(), SLOT_SIZE);
        end = (end + 1) % count;
        ++written;
    }
    m_EndIndex = end; // the whole frame appears at once
    return written;
}

size_t AudioRingModel::WriteReceiveSlots(const std::vector<Slot_t>& slots)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return WriteSlotsLocked(slots);
}

size_t AudioRingModel::WriteFrame(const uint8_t* data, size_t size, uint32_t timestampWord)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Slot_t> slots;
    // An empty frame still gives one WHOLE slot; a frame of two and a half payloads gives FIRST,
    // MIDDLE and LAST.
    const size_t count = size <= PAYLOAD_SIZE ? 1 : (size + PAYLOAD_SIZE - 1) / PAYLOAD_SIZE;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t position = count == 1       ? POSITION_WHOLE
                                 : i == 0         ? POSITION_FIRST
                                 : i + 1 == count ? POSITION_LAST
                                                  : POSITION_MIDDLE;
        const size_t offset = i * PAYLOAD_SIZE;
        slots.push_back(
            ReceiveSlot(position, timestampWord, data + offset, std::min<size_t>(PAYLOAD_SIZE, size - offset)));
    }
    return WriteSlotsLocked(slots);
}

void AudioRingModel::JumpCounter(uint8_t steps)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Skips counter values, wrapping at 64 as ReceiveSlot does.
    m_Counter = static_cast<uint8_t>((m_Counter + steps) & COUNTER_MASK);
}

void AudioRingModel::SetIndices(uint32_t startIndex, uint32_t endIndex)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The indices are set as given, with no check against the slot count.
    m_StartIndex = startIndex;
    m_EndIndex = endIndex;
}

uint32_t AudioRingModel::StartIndex()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_StartIndex;
}

uint32_t AudioRingModel::EndIndex()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_EndIndex;
}

std::vector<std::vector<uint8_t>> AudioRingModel::SplitAdts(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    // Each frame needs a 7-byte header starting 0xFF, then a byte whose masked bits are 0xF0;
    // splitting stops at the first bad header or truncated frame, dropping the rest.
    while (at + 7 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF6) == 0xF0) {
        // The 13-bit frame length spans bytes 3-5: 0x01, 0x20, 0x00 give 2048 + 256 = 2304.
        const size_t length = static_cast<size_t>(stream[at + 3] & 3) << 11 | static_cast<size_t>(stream[at + 4]) << 3 |
                              stream[at + 5] >> 5;
        if (length < 7 || at + length > stream.size()) {
            break;
        }
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

std::vector<uint8_t> AudioRingModel::JoinAdtsSlot(std::vector<uint8_t>& pending, const uint8_t* slot, size_t size)
{
    // A slot shorter than SLOT_SIZE is ignored and leaves the pending frame as it was.
    if (size < SLOT_SIZE) {
        return {};
    }
    const uint8_t position = slot[0] >> 6;
    if (position == POSITION_WHOLE || position == POSITION_FIRST) {
        // A WHOLE or FIRST slot starts a new frame, discarding any unfinished one.
        pending.clear();
    }
    // The whole payload area is appended, padding included; SplitAdts keeps only the length the
    // header names.
    pending.insert(pending.end(), slot + HEADER_SIZE, slot + SLOT_SIZE);
    if (position == POSITION_FIRST || position == POSITION_MIDDLE) {
        return {};
    }
    std::vector<std::vector<uint8_t>> frames = SplitAdts(pending);
    pending.clear();
    // Only the first frame is returned, and the buffer is emptied either way.
    return frames.empty() ? std::vector<uint8_t>() : std::move(frames.front());
}

bool AudioRingModel::StartThread(const std::string& sourcePath)
{
    return m_Thread.Start([this, sourcePath] { Run(sourcePath); });
}

void AudioRingModel::Run(std::string sourcePath)
{
    std::ifstream in(XP::DeviceRoot::Resolve(sourcePath), std::ios::binary);
    // The whole file is read at once; with no frame the thread ends after one log line.
    const auto frames = SplitAdts(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    if (frames.empty()) {
        SW_LOG_ERROR(m_Log, "the source %s holds no ADTS frame", sourcePath.c_str());
        return;
    }
    size_t next = 0;
    uint32_t word = 0;
    while (!m_Thread.Stopping()) {
        bool enabled = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            enabled = (Reg(RX_ENABLE) & ENABLE_BIT) != 0;
        }
        // While receive is disabled the thread polls every 10 ms and neither the frame nor the
        // timestamp word moves.
        if (!enabled) {
            std::this_thread::sleep_for(IDLE_PERIOD);
            continue;
        }
        const auto& frame = frames[next];
        (void)WriteFrame(frame.data(), frame.size(), word++);
        next = (next + 1) % frames.size();
        // Each frame is paced by its own sample rate, 1024 samples per frame.
        std::this_thread::sleep_for(FramePeriod(frame));
    }
}

} // namespace SimLogic
