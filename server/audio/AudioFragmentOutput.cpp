/*
 * Turns each access unit into one or more 512-byte slots of the transmit ring. ReceiveAccessUnit
 * takes the unit's stamp entry from the queue, builds the packet (ADTS-prefixed for raw AAC) and
 * cuts it into 496-byte payloads. It hands each header-plus-payload to WriteSlice, which reads the
 * write offset, copies the slot (split at the ring's end) and advances the offset by one slot.
 * Start programs the ring registers and empties the stamp queue before units are taken. The slice
 * counter and the fallback stamp entry are shared by every instance in the process.
 */
#include "audio/AudioFragmentOutput.h"

#include "hal/FpgaMemAdapter.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace {

// The transmit ring's registers: base address (low 32 bits, bits 39-32), slot size, enable,
// ring size in bytes, and the write offset (byte offset of the next slot to fill).
constexpr uint32_t REG_BASE_LOW = 0x99040;
constexpr uint32_t REG_BASE_HIGH = 0x99044;
constexpr uint32_t REG_SLOT_SIZE = 0x9904C;
constexpr uint32_t REG_ENABLE = 0x99050;
constexpr uint32_t REG_RING_SIZE = 0x99054;
constexpr uint32_t REG_WRITE_OFFSET = 0x99058;

// The base is split for the two address registers: 0x879D00000 gives 0x79D00000 for the low word
// and 0x8 for the high.
constexpr uint32_t RING_BASE_LOW = static_cast<uint32_t>(AudioFragmentOutput::RBUF_DDR_BASE);
constexpr uint32_t RING_BASE_HIGH = static_cast<uint32_t>(AudioFragmentOutput::RBUF_DDR_BASE >> 32);
// The ring size 0x200000 is a power of two, so masking with 0x1FFFFF wraps an offset; 0x1FFE00 +
// 0x200 becomes 0.
constexpr uint32_t OFFSET_MASK = AudioFragmentOutput::RBUF_DDR_SIZE - 1;
constexpr uint64_t KEY_OFFSET = 90000;

// Byte 0 of a slice: position in the unit (bits 7-6) and the bit that is always set.
constexpr uint8_t POSITION_WHOLE = 0x00;
constexpr uint8_t POSITION_FIRST = 0x40;
constexpr uint8_t POSITION_MIDDLE = 0x80;
constexpr uint8_t POSITION_LAST = 0xC0;
constexpr uint8_t SLICE_MARK = 0x20;

// Codecs by the framework's numbers: 1-3 go as they are, 4 is raw AAC that needs ADTS.
constexpr uint32_t CODEC_FIRST_PLAIN = 1;
constexpr uint32_t CODEC_LAST_PLAIN = 3;
constexpr uint32_t CODEC_RAW_AAC = 4;
constexpr uint32_t CODEC_LAST_NAMED = 12;

constexpr uint32_t ADTS_DEFAULT_INDEX = 3;
constexpr uint32_t ADTS_CHANNELS = 2;
constexpr uint32_t ADTS_LENGTH_MASK = 0x1FFF;

// The slice counter and the fallback entry belong to the process, as the logic sees one
// stream of slices whatever instance wrote them.
std::atomic<uint8_t> g_SliceCounter{0};
std::mutex g_FallbackLock;
AudioFragmentOutput::TimestampInfo_t g_Fallback;

void PutBe32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Returns the counter after the increment, so the first slice after ResetProcessState carries 1;
// each slice of every unit takes the next value, wrapping from 255 to 0.
uint8_t NextSliceCounter()
{
    return static_cast<uint8_t>(g_SliceCounter.fetch_add(1) + 1);
}

// Only reached for units of two or more slices (last is at least 1), so index 0 is the first slice
// and never also the last.
uint8_t PositionOf(uint32_t index, uint32_t last)
{
    if (index == 0) {
        return POSITION_FIRST;
    }
    return index == last ? POSITION_LAST : POSITION_MIDDLE;
}

} // namespace

AudioFragmentOutput::AudioFragmentOutput()
    : m_Log(log4cpp::Category::getInstance("sw.AudioFragmentOutput")),
      m_Regs(FpgaMemAdapter::Instance()),
      m_Dump(DUMP_MARKER)
{
    // On failure the ring stays unmapped; the instance still runs, but WriteSlice writes nothing.
    if (!m_MemFile.Open(XP::DeviceRoot::Resolve(MEM_DEV), XP::CFile::MODE_READ_WRITE, 0, O_SYNC) ||
        !m_Ring.MapFile(m_MemFile, RBUF_DDR_SIZE, RBUF_DDR_BASE)) {
        SW_LOG_ERROR(m_Log, "map failed");
    }
}

AudioFragmentOutput::~AudioFragmentOutput()
{
    // No thread is owned here; clearing the flag only makes later ReceiveAccessUnit calls return
    // at once.
    m_Running = false;
    m_Ring.Unmap();
    m_MemFile.Close();
}

void AudioFragmentOutput::Start()
{
    SW_LOG_DEBUG(m_Log, "start writing");
    ResetRingBuffer();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Timestamps.clear();
    }
    // The flag goes up only after the registers are programmed and the queue is emptied.
    m_Running = true;
}

void AudioFragmentOutput::Stop()
{
    SW_LOG_DEBUG(m_Log, "stop writing");
    m_Running = false;
}

void AudioFragmentOutput::ResetRingBuffer()
{
    {
        // All seven writes go under the adapter's lock, so no other access through the adapter
        // interleaves with them; the ring is disabled while base, slot size, ring size and offset
        // change, and enabled last.
        IMemAdapter::ScopedLock lock(m_Regs);
        m_Regs.Write(REG_ENABLE, 0);
        m_Regs.Write(REG_BASE_HIGH, RING_BASE_HIGH);
        m_Regs.Write(REG_BASE_LOW, RING_BASE_LOW);
        m_Regs.Write(REG_SLOT_SIZE, RBUF_BLK_SIZE);
        m_Regs.Write(REG_RING_SIZE, RBUF_DDR_SIZE);
        m_Regs.Write(REG_WRITE_OFFSET, 0);
        m_Regs.Write(REG_ENABLE, 1);
    }
    SW_LOG_DEBUG(m_Log, "reset ring buffer");
}

void AudioFragmentOutput::ReceiveTimestamp(uint64_t key, uint32_t word1, uint32_t word2, uint32_t word3)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // When 300 entries are queued, the new entry is dropped, not the oldest.
    if (m_Timestamps.size() < MAX_TIMESTAMPS) {
        m_Timestamps.push_back({key, word1, word2, word3});
    }
}

AudioFragmentOutput::TimestampInfo_t AudioFragmentOutput::GetTimestampInfo(uint64_t key)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Locks are taken as m_Lock then g_FallbackLock; ResetProcessState takes only the latter.
    std::lock_guard<std::mutex> fallback(g_FallbackLock);
    if (m_Timestamps.empty()) {
        return g_Fallback;
    }
    const auto it =
        std::find_if(m_Timestamps.begin(), m_Timestamps.end(), [key](const auto& e) { return e.key == key; });
    if (it != m_Timestamps.end()) {
        const TimestampInfo_t found = *it;
        m_Timestamps.erase(it);
        return found;
    }
    // Example: with queue keys 90000 and 180000, a lookup of 270000 removes and returns 90000, and
    // an empty queue would then return it again.
    g_Fallback = m_Timestamps.front();
    m_Timestamps.pop_front();
    return g_Fallback;
}

uint8_t AudioFragmentOutput::GetTranslateAdtsAudioSampleRate(uint32_t rate)
{
    static constexpr uint32_t RATES[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
    // The table position is the ADTS sampling-frequency index: 48000 gives 3 and 44100 gives 4.
    for (uint8_t i = 0; i < std::size(RATES); ++i) {
        if (RATES[i] == rate) {
            return i;
        }
    }
    return ADTS_DEFAULT_INDEX;
}

std::array<uint8_t, AudioFragmentOutput::ADTS_HEADER_SIZE>
AudioFragmentOutput::BuildAdtsHeader(const Cmf::AudioAccessUnit& unit)
{
    const uint32_t index = GetTranslateAdtsAudioSampleRate(unit.GetCodecInfo().sampleRate);
    // The frame length counts the 7 header bytes and keeps 13 bits; a 100-byte unit at 48000 Hz
    // gives length 107 and the bytes FF F1 0C 80 0D 7F FC.
    const uint32_t length = static_cast<uint32_t>(unit.GetSize() + ADTS_HEADER_SIZE) & ADTS_LENGTH_MASK;
    // MPEG-4, layer 0, no CRC, profile 0 (AAC LC), two channels, buffer fullness 0x7FF (VBR).
    return {0xFF,
            0xF1,
            static_cast<uint8_t>(index << 2 | ADTS_CHANNELS >> 2),
            static_cast<uint8_t>((ADTS_CHANNELS & 3) << 6 | length >> 11),
            static_cast<uint8_t>(length >> 3),
            static_cast<uint8_t>((length & 7) << 5 | 0x1F),
            0xFC};
}

std::vector<uint8_t> AudioFragmentOutput::ConstructAudioPacket(const Cmf::AudioAccessUnit& unit)
{
    const uint32_t codec = unit.GetCodecInfo().codec;
    const uint8_t* data = unit.GetData();
    // A null data pointer counts as size 0, so the copies below read nothing.
    const size_t size = data ? unit.GetSize() : 0;
    if (codec >= CODEC_FIRST_PLAIN && codec <= CODEC_LAST_PLAIN) {
        return std::vector<uint8_t>(data, data + size);
    }
    if (codec == CODEC_RAW_AAC) {
        const auto header = BuildAdtsHeader(unit);
        std::vector<uint8_t> packet(header.begin(), header.end());
        packet.insert(packet.end(), data, data + size);
        return packet;
    }
    // Codecs 0 and 5 to 12 are logged as unsupported, and codecs above 12 give an empty packet
    // without a log.
    if (codec <= CODEC_LAST_NAMED) {
        SW_LOG_WARN(m_Log, "The codec(%u) is unsupported", codec);
    }
    return {};
}

void AudioFragmentOutput::ReceiveAccessUnit(const Cmf::AudioAccessUnit& unit)
{
    if (!m_Running.load()) {
        return;
    }
    // The unit is paired with the stamp entry keyed 90000 above its PTS; a unit at PTS 180000
    // looks up key 270000.
    const TimestampInfo_t entry = GetTimestampInfo(unit.GetPts().GetValue() + KEY_OFFSET);
    const std::vector<uint8_t> packet = ConstructAudioPacket(unit);
    const uint32_t size = static_cast<uint32_t>(packet.size());

    // The header is zeroed once and reused for every slice. Bytes 4-15 keep the stamp words, byte
    // 3 stays 0, and bytes 0-2 are rewritten for each slice.
    uint8_t header[SLICE_HEADER_SIZE] = {};
    PutBe32(header + 4, entry.word1);
    PutBe32(header + 8, entry.word2);
    PutBe32(header + 12, entry.word3);
    // Up to 496 bytes fit in one slot with slice index 0; an empty packet still takes one slot
    // that carries only the header.
    if (size + SLICE_HEADER_SIZE <= RBUF_BLK_SIZE) {
        header[0] = POSITION_WHOLE | SLICE_MARK;
        header[2] = NextSliceCounter();
        WriteSlice(header, packet.data(), size);
    } else {
        // A 1000-byte packet gives last = 2 and three slices of 496, 496 and 8 bytes taken from
        // offsets 0, 496 and 992; byte 1 keeps only the low 8 bits of the index.
        const uint32_t last = size / SLICE_PAYLOAD;
        for (uint32_t i = 0; i <= last; ++i) {
            header[0] = PositionOf(i, last) | SLICE_MARK;
            header[1] = static_cast<uint8_t>(i);
            header[2] = NextSliceCounter();
            const uint32_t taken = i * SLICE_PAYLOAD;
            WriteSlice(header, packet.data() + taken, std::min(SLICE_PAYLOAD, size - taken));
        }
    }
    // The dump receives the whole packet, ADTS header included, not the slices.
    WriteAudioFile(unit.GetCodecInfo().codec, packet);
}

uint32_t AudioFragmentOutput::TakeWriteOffset()
{
    const uint32_t offset = m_Regs.Read(REG_WRITE_OFFSET);
    if (offset < RBUF_DDR_SIZE) {
        return offset;
    }
    // Taken as it is, the offset would put the copy past the ring's end.
    if (!m_OffsetFaultLogged) {
        m_OffsetFaultLogged = true;
        SW_LOG_ERROR(m_Log, "write offset 0x%x is outside the ring: ring reset", offset);
    }
    ResetRingBuffer();
    // The register was just written 0 by the reset; the mask keeps whatever is read back inside
    // the ring.
    return m_Regs.Read(REG_WRITE_OFFSET) & OFFSET_MASK;
}

void AudioFragmentOutput::CopyToRing(uint32_t offset, const uint8_t* data, uint32_t size)
{
    if (size != 0) {
        std::memcpy(m_Ring.GetPointer() + offset, data, size);
    }
}

void AudioFragmentOutput::WriteSlice(const uint8_t* header, const uint8_t* payload, uint32_t payloadSize)
{
    if (!m_Ring.IsValid()) {
        return;
    }
    uint8_t slice[RBUF_BLK_SIZE];
    std::memcpy(slice, header, SLICE_HEADER_SIZE);
    if (payloadSize != 0) {
        std::memcpy(slice + SLICE_HEADER_SIZE, payload, payloadSize);
    }
    const uint32_t size = SLICE_HEADER_SIZE + payloadSize;
    const uint32_t offset = TakeWriteOffset();
    // Only an offset within 512 bytes of the ring's end splits the copy: at 0x1FFF00 a full slot
    // puts 256 bytes at the end and 256 at offset 0, and the next offset is 0x100.
    if (offset + size > RBUF_DDR_SIZE) {
        const uint32_t first = RBUF_DDR_SIZE - offset;
        CopyToRing(offset, slice, first);
        CopyToRing(0, slice + first, size - first);
    } else {
        CopyToRing(offset, slice, size);
    }
    // The slot's bytes must be in memory before the offset hands the slot to the logic.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The offset always advances by a full slot, so a short last slice still occupies 512 bytes.
    m_Regs.Write(REG_WRITE_OFFSET, (offset + RBUF_BLK_SIZE) & OFFSET_MASK);
}

void AudioFragmentOutput::WriteAudioFile(uint32_t codec, const std::vector<uint8_t>& packet)
{
    (void)m_Dump.Append(codec, packet.data(), packet.size());
}

// Sets the counter to 0, so the next slice carries 1, and empties the fallback entry under its
// lock.
void AudioFragmentOutput::ResetProcessState()
{
    g_SliceCounter = 0;
    std::lock_guard<std::mutex> lock(g_FallbackLock);
    g_Fallback = {};
}
