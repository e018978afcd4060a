/*
 * Models the logic side of the decoder's stream ring. Option parsing builds an Options_t, the
 * factory starts a thread that plays the source, and register writes drive enable, strobe and
 * geometry. Block producers (Run through PlayFrame, or a test through WriteFrames, WriteUnit,
 * WriteBlock) hold m_WriteLock, build blocks with NextBlock and pass them to WriteBlockLocked.
 * WriteBlockLocked snapshots the geometry under m_Lock and maps the ring. It copies the block with
 * m_Lock released, then advances the write index only if no enable came in meanwhile.
 * m_Generation, bumped on each enable, is how writers and WriteFrames see that the ring was reset.
 */
#include "simlogic/RxRingWriterModel.h"

#include "simlogic/ModelRegistry.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace SimLogic {

namespace {

// The decoder ring's registers: base address (low, high), then the control bank.
constexpr uint32_t REG_BASE_LOW = 0x99110;
constexpr uint32_t REG_BASE_HIGH = 0x99114;
constexpr uint32_t REG_ENABLE = 0x99200;
constexpr uint32_t REG_BLOCK_SIZE = 0x99204;  // bytes per block
constexpr uint32_t REG_BLOCK_COUNT = 0x99208; // blocks in the ring
constexpr uint32_t REG_STROBE = 0x99210;      // consumed strobe, acts on its rising edge
constexpr uint32_t REG_WRITE_INDEX = 0x99214; // the logic's: next block to fill
constexpr uint32_t REG_READ_INDEX = 0x99218;  // the logic's: next block for the processor
constexpr uint32_t ENABLE_BIT = 1;

constexpr const char* MEM_DEV = "/dev/mem";
constexpr uint32_t CLOCK_90K = 90000;
constexpr uint32_t DEFAULT_FRAME_RATE = 25;
// The header keeps the counter in six bits (bits 7-2 of byte 15), so it wraps at 64.
constexpr uint32_t COUNTER_MODULO = 64;
// A knob's counter jump: three blocks that never arrived.
constexpr uint8_t COUNTER_JUMP = 3;
constexpr uint8_t CUT_SINGLE = 0;
constexpr uint8_t CUT_FIRST = 1;
constexpr uint8_t CUT_MIDDLE = 2;
constexpr uint8_t CUT_LAST = 3;
// Either value makes ReadCodec pick H.265 when no "codec" option is given.
constexpr uint8_t PAYLOAD_TYPE_HEVC_1 = 97;
constexpr uint8_t PAYLOAD_TYPE_HEVC_2 = 99;
// Run sleeps this long when there is nothing to play, and waits for the next frame in slices no
// longer than this.
constexpr auto IDLE_PERIOD = std::chrono::milliseconds(10);

// Most significant byte first: 0x12345678 becomes 12 34 56 78.
void PutBe32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// A missing key leaves rate untouched, so the default 0/1 still means the source's rate. A JSON
// string is parsed as text; an unsigned JSON number is dumped to text and parsed the same way. Any
// other type gives empty text and is rejected.
bool ReadFrameRate(const nlohmann::json& options, Cmf::PictureInfo_t::Rational_t& rate, std::string& error)
{
    const auto it = options.find("frame-rate");
    if (it == options.end()) {
        return true;
    }
    const std::string text = it->is_string() ? it->get<std::string>() : it->is_number_unsigned() ? it->dump() : "";
    char* end = nullptr;
    const unsigned long num = std::strtoul(text.c_str(), &end, 10);
    unsigned long den = 1;
    // For "60000/1001", num is 60000 and end stops at '/', so the denominator is parsed from what
    // follows; "60" keeps den at 1.
    if (end && *end == '/') {
        den = std::strtoul(end + 1, &end, 10);
    }
    // end must reach the terminator, so "60fps" fails. "60/" parses a denominator of 0 and fails.
    // The 32-bit checks matter where unsigned long is wider than 32 bits.
    if (text.empty() || !end || *end != '\0' || num == 0 || den == 0 || num > UINT32_MAX || den > UINT32_MAX) {
        error = std::string(RxRingWriterModel::MODEL_NAME) + ": \"frame-rate\" must read like 60 or 60000/1001";
        return false;
    }
    rate = {static_cast<uint32_t>(num), static_cast<uint32_t>(den)};
    return true;
}

// A missing key keeps the caller's default; a present value that is not a JSON boolean fails
// rather than being coerced.
bool ReadBool(const nlohmann::json& options, const char* key, bool& value, std::string& error)
{
    const auto it = options.find(key);
    if (it == options.end()) {
        return true;
    }
    if (!it->is_boolean()) {
        error = std::string(RxRingWriterModel::MODEL_NAME) + ": \"" + key + "\" must be true or false";
        return false;
    }
    value = it->get<bool>();
    return true;
}

// hevc is first derived from the already parsed payload type, so it holds when "codec" is absent.
// An explicit "h265" with no "payload-type" option also sets the payload type to 97; an explicit
// payload type is kept as given. A non-string "codec" compares unequal to both literals and is
// rejected.
bool ReadCodec(const nlohmann::json& options, RxRingWriterModel::Options_t& out, std::string& error)
{
    out.hevc = out.payloadType == PAYLOAD_TYPE_HEVC_1 || out.payloadType == PAYLOAD_TYPE_HEVC_2;
    const auto it = options.find("codec");
    if (it == options.end()) {
        return true;
    }
    if (*it == "h264" || *it == "h265") {
        out.hevc = *it == "h265";
        if (out.hevc && options.find("payload-type") == options.end()) {
            out.payloadType = PAYLOAD_TYPE_HEVC_1;
        }
        return true;
    }
    error = std::string(RxRingWriterModel::MODEL_NAME) + ": \"codec\" must be \"h264\" or \"h265\"";
    return false;
}

// The payload type is read into a 32-bit temporary so that a value such as 200 fails the 7-bit
// check instead of being truncated to uint8_t. It must be stored before ReadCodec runs, because
// ReadCodec derives hevc from it. The chain stops at the first reader that fails.
bool ReadOptions(const nlohmann::json& options, RxRingWriterModel::Options_t& out, std::string& error)
{
    uint32_t payloadType = out.payloadType;
    if (!ModelRegistry::ReadU32(options, "payload-type", payloadType, error) ||
        !ModelRegistry::ReadU32(options, "counter-jump-every", out.counterJumpEvery, error) ||
        !ModelRegistry::ReadU32(options, "overlong-unit", out.overlongUnit, error)) {
        return false;
    }
    if (payloadType > 0x7F) {
        error = std::string(RxRingWriterModel::MODEL_NAME) + ": \"payload-type\" must fit 7 bits";
        return false;
    }
    out.payloadType = static_cast<uint8_t>(payloadType);
    return ReadCodec(options, out, error) && ReadFrameRate(options, out.frameRate, error) &&
           ReadBool(options, "end-of-stream", out.endOfStream, error) &&
           ReadBool(options, "stall-reader", out.stallReader, error);
}

} // namespace

RxRingWriterModel::RxRingWriterModel() : RxRingWriterModel(Options_t())
{
}

// The stall flag and payload type are atomics seeded from the options, so SetReaderStalled and
// SetPayloadType can change them later from any thread.
RxRingWriterModel::RxRingWriterModel(const Options_t& options)
    : m_Log(log4cpp::Category::getInstance("sw.simlogic.rxringwriter")), m_Options(options)
{
    m_Stalled = options.stallReader;
    m_PayloadType = options.payloadType;
}

RxRingWriterModel::~RxRingWriterModel()
{
    // Called in the destructor body, so it runs before any member that Run uses is destroyed.
    m_Thread.Stop();
}

// Options are validated before anything is built. "source" is kept as given and is resolved under
// the device root only when PlayFrame first needs it. Without it, the thread has nothing of its
// own to play until a test loads a source. If the thread cannot start, the model is discarded.
std::unique_ptr<ILogicModel> RxRingWriterModel::Create(const nlohmann::json& options, std::string& error)
{
    Options_t parsed;
    if (!ReadOptions(options, parsed, error)) {
        return nullptr;
    }
    std::string source;
    const auto it = options.find("source");
    if (it != options.end()) {
        if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().front() != '/') {
            error = std::string(MODEL_NAME) + ": \"source\" must be an absolute path";
            return nullptr;
        }
        source = it->get<std::string>();
    }
    auto model = std::make_unique<RxRingWriterModel>(parsed);
    if (!model->StartThread(source)) {
        error = std::string(MODEL_NAME) + ": cannot start its thread";
        return nullptr;
    }
    return model;
}

// Bytes 0-11 hold three big-endian words. Bytes 12-13 carry the size in their top 12 bits and
// end-of-stream in bit 0 of byte 13. Byte 14 holds the marker in bit 7 above the payload type.
// Byte 15 holds the counter in bits 7-2 above the cut. Example: size 1008 (0x3F0) gives bytes
// 0x3F, 0x00; counter 5 with cut 3 gives 0x17.
void RxRingWriterModel::EncodeHeader(const Block_t& block, uint8_t* header)
{
    PutBe32(header, block.ntpSeconds);
    PutBe32(header + 4, block.ntpNanoseconds);
    PutBe32(header + 8, block.rtpTime);
    const uint32_t size = block.sizeField & 0xFFF;
    header[12] = static_cast<uint8_t>(size >> 4);
    header[13] = static_cast<uint8_t>((size & 0xF) << 4 | (block.endOfStream ? 1 : 0));
    header[14] = static_cast<uint8_t>((block.marker ? 0x80 : 0) | (block.payloadType & 0x7F));
    header[15] = static_cast<uint8_t>((block.counter % COUNTER_MODULO) << 2 | (block.cut & 3));
}

bool RxRingWriterModel::LoadSource(const std::vector<uint8_t>& stream)
{
    // Restarts at the first access unit. The lock keeps the thread from packetising a source while
    // it is being replaced.
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    m_NextUnit = 0;
    return m_Source.Load(stream, m_Options.hevc);
}

bool RxRingWriterModel::LoadSourceFile(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    m_NextUnit = 0;
    return m_Source.LoadFile(path, m_Options.hevc);
}

std::string RxRingWriterModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> RxRingWriterModel::Claims() const
{
    // Base low/high take 8 bytes; the control bank runs from 0x99200 through the read index's last
    // byte, 0x1C bytes.
    return {{REG_BASE_LOW, 8}, {REG_ENABLE, REG_READ_INDEX + 4 - REG_ENABLE}};
}

// The two indices come from the model's counters. Every other offset returns its last written
// value, or 0 if never written.
uint32_t RxRingWriterModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    switch (offset) {
    case REG_WRITE_INDEX: return m_WriteIndex;
    case REG_READ_INDEX: return m_ReadIndex;
    default: return Reg(offset);
    }
}

void RxRingWriterModel::Write(uint32_t offset, uint32_t value)
{
    // Processor writes cannot move the indices; only the model and SetIndices do.
    if (offset == REG_WRITE_INDEX || offset == REG_READ_INDEX) {
        return; // the logic's own registers
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only a 0-to-1 change of bit 0 against the previous strobe write counts, so writing 1 twice
    // consumes one block. An edge seen while stalled is still recorded and is not replayed later.
    // The read index stops at the write index (equal means empty) and wraps at the block count:
    // with 8 blocks, 7 becomes 0.
    if (offset == REG_STROBE) {
        const bool rising = (m_LastStrobe & 1) == 0 && (value & 1) != 0;
        m_LastStrobe = value;
        const uint32_t blocks = Reg(REG_BLOCK_COUNT);
        if (rising && !m_Stalled.load() && m_ReadIndex != m_WriteIndex && blocks != 0) {
            m_ReadIndex = (m_ReadIndex + 1) % blocks;
        }
    }
    // This must be computed before the store because it compares against the old enable bit.
    const bool enabling = offset == REG_ENABLE && (Reg(REG_ENABLE) & ENABLE_BIT) == 0 && (value & ENABLE_BIT) != 0;
    m_Registers[offset] = value;
    // Empties the ring at block 0. The new generation makes an in-flight WriteBlockLocked leave
    // the write index alone and makes WriteFrames restart the source.
    if (enabling) {
        m_ReadIndex = 0;
        m_WriteIndex = 0;
        ++m_Generation;
    }
}

// Callers hold m_Lock.
uint32_t RxRingWriterModel::Reg(uint32_t offset) const
{
    const auto it = m_Registers.find(offset);
    return it == m_Registers.end() ? 0 : it->second;
}

void RxRingWriterModel::SetPayloadType(uint8_t payloadType)
{
    // Applies from the next block that NextBlock builds.
    m_PayloadType = payloadType & 0x7F;
}

void RxRingWriterModel::JumpCounter(uint8_t steps)
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    // Taken under m_WriteLock, so it cannot interleave with NextBlock's own step; for example, 62
    // plus 3 gives 1.
    m_Counter = static_cast<uint8_t>((m_Counter + steps) % COUNTER_MODULO);
}

void RxRingWriterModel::SetReaderStalled(bool stalled)
{
    m_Stalled = stalled;
}

// Values are stored unchecked; WriteBlockLocked treats a write index at or past the block count as
// a full ring.
void RxRingWriterModel::SetIndices(uint32_t readIndex, uint32_t writeIndex)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ReadIndex = readIndex;
    m_WriteIndex = writeIndex;
}

uint32_t RxRingWriterModel::ReadIndex()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ReadIndex;
}

uint32_t RxRingWriterModel::WriteIndex()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_WriteIndex;
}

// Snapshot taken under m_Lock so writers can act on it with the lock released. The block count
// reads 0 unless the block-size register holds exactly 1024, and WriteBlockLocked then refuses to
// write.
RxRingWriterModel::Geometry_t RxRingWriterModel::TakeGeometry()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Geometry_t g;
    g.enabled = (Reg(REG_ENABLE) & ENABLE_BIT) != 0;
    g.base = static_cast<uint64_t>(Reg(REG_BASE_HIGH)) << 32 | Reg(REG_BASE_LOW);
    g.blocks = Reg(REG_BLOCK_SIZE) == BLOCK_SIZE ? Reg(REG_BLOCK_COUNT) : 0;
    g.generation = m_Generation;
    return g;
}

// Reuses the mapping while base and size are unchanged; otherwise it maps blocks × 1024 bytes of
// the device root's /dev/mem at the base. Every caller holds m_WriteLock, so the mapping is never
// swapped under another writer.
bool RxRingWriterModel::MapRing(const Geometry_t& g)
{
    const size_t size = static_cast<size_t>(g.blocks) * BLOCK_SIZE;
    if (m_Ring.IsValid() && m_MappedBase == g.base && m_Ring.GetSize() == size) {
        return true;
    }
    m_Ring.Unmap();
    if (!m_Ring.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), size, g.base)) {
        SW_LOG_ERROR_EVERY(m_Log, 60, "cannot map the stream ring at 0x%llx, %zu bytes",
                           static_cast<unsigned long long>(g.base), size);
        return false;
    }
    m_MappedBase = g.base;
    return true;
}

bool RxRingWriterModel::WriteBlock(const Block_t& block)
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    return WriteBlockLocked(block);
}

bool RxRingWriterModel::WriteBlockLocked(const Block_t& block)
{
    const Geometry_t g = TakeGeometry();
    // At least two blocks are needed, because one slot stays empty to tell full from empty.
    if (!g.enabled || g.blocks < 2 || !MapRing(g)) {
        return false;
    }
    uint32_t index = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Full means the write index sits one behind the read index: with 4 blocks, read 1 and
        // write 0, (0+1)%4 is 1, so the block is dropped and counted.
        if (m_WriteIndex >= g.blocks || (m_WriteIndex + 1) % g.blocks == m_ReadIndex) {
            ++m_Dropped;
            return false;
        }
        index = m_WriteIndex;
    }
    // The copy runs without m_Lock. Only writers holding m_WriteLock move the write index, and the
    // strobe stops at the write index, so the reader never consumes the slot being filled.
    uint8_t* out = m_Ring.GetPointer() + static_cast<size_t>(index) * BLOCK_SIZE;
    EncodeHeader(block, out);
    // Payload past 1008 bytes is not copied, while sizeField goes into the header as given.
    const size_t payload = std::min<size_t>(block.payload.size(), MAX_PAYLOAD);
    if (payload != 0) {
        std::memcpy(out + HEADER_SIZE, block.payload.data(), payload);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // The index is left alone if an enable or SetIndices happened during the copy; the call still
    // returns true.
    if (m_Generation == g.generation && m_WriteIndex == index) {
        m_WriteIndex = (index + 1) % g.blocks;
    }
    return true;
}

// The NTP fields take system_clock's time since its epoch. RTP time comes from the frame index, so
// every block of a frame shares it. The counter steps by 1, or by 4 on each counterJumpEvery-th
// block: with 10, the 11th block's counter is 4 above the 10th's. Counter and count advance even
// if the block is later dropped.
RxRingWriterModel::Block_t RxRingWriterModel::NextBlock(uint8_t cut, bool marker)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    Block_t block;
    block.ntpSeconds = static_cast<uint32_t>(ns / 1000000000);
    block.ntpNanoseconds = static_cast<uint32_t>(ns % 1000000000);
    block.rtpTime = FrameTime90k(m_FrameIndex);
    block.marker = marker;
    block.payloadType = m_PayloadType.load();
    block.counter = m_Counter;
    block.cut = cut;
    ++m_BlockCount;
    uint32_t step = 1;
    if (m_Options.counterJumpEvery != 0 && m_BlockCount % m_Options.counterJumpEvery == 0) {
        step += COUNTER_JUMP;
    }
    m_Counter = static_cast<uint8_t>((m_Counter + step) % COUNTER_MODULO);
    return block;
}

// Rate precedence is the option, then the source, then 25/1. At 60000/1001, frame 1 gives
// 90090000/60000 = 1501 after truncation and frame 2 gives 3003. The cast wraps the result modulo
// 2^32.
uint32_t RxRingWriterModel::FrameTime90k(uint64_t frame) const
{
    Cmf::PictureInfo_t::Rational_t rate = m_Options.frameRate;
    if (rate.numerator == 0) {
        rate = m_Source.FrameRate();
    }
    if (rate.numerator == 0 || rate.denominator == 0) {
        rate = {DEFAULT_FRAME_RATE, 1};
    }
    return static_cast<uint32_t>(frame * CLOCK_90K * rate.denominator / rate.numerator);
}

// Cuts the unit into 1008-byte blocks: 2500 bytes become 1008 first, 1008 middle and 484 last. The
// marker goes only on the last chunk, and only when lastOfFrame is set. A zero-size unit still
// yields one empty CUT_SINGLE block; the loop condition admits offset 0 and the break ends the
// loop. Returns the blocks actually written.
size_t RxRingWriterModel::WriteUnit(const uint8_t* data, size_t size, bool lastOfFrame)
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    size_t written = 0;
    for (size_t offset = 0; offset < size || (size == 0 && offset == 0); offset += MAX_PAYLOAD) {
        const size_t chunk = std::min<size_t>(MAX_PAYLOAD, size - offset);
        const bool first = offset == 0;
        const bool last = offset + chunk >= size;
        const uint8_t cut = first && last ? CUT_SINGLE : first ? CUT_FIRST : last ? CUT_LAST : CUT_MIDDLE;
        Block_t block = NextBlock(cut, last && lastOfFrame);
        block.payload.assign(data + offset, data + offset + chunk);
        block.sizeField = static_cast<uint32_t>(chunk);
        written += WriteBlockLocked(block) ? 1 : 0;
        if (size == 0) {
            break;
        }
    }
    return written;
}

bool RxRingWriterModel::WriteEndOfStream()
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    // The block is header-only, with size 0 and the marker set.
    Block_t block = NextBlock(CUT_SINGLE, true);
    block.endOfStream = true;
    return WriteBlockLocked(block);
}

size_t RxRingWriterModel::WriteOverlongUnit(size_t bytes)
{
    // A filler unit: start code, the codec's filler header, filler bytes, the stop bit.
    std::vector<uint8_t> unit(std::max<size_t>(bytes, 8), 0xFF);
    const std::vector<uint8_t> head =
        m_Options.hevc ? std::vector<uint8_t>{0, 0, 0, 1, 0x4C, 0x01} : std::vector<uint8_t>{0, 0, 0, 1, 0x0C};
    std::copy(head.begin(), head.end(), unit.begin());
    unit.back() = 0x80;
    return WriteUnit(unit.data(), unit.size(), false);
}

// A new generation (a re-enable) restarts the source, clears the ended state and allows the
// over-long unit once more before the first frame. Each access unit is written unit by unit, with
// the marker on its last. At the source's end, m_NextUnit wraps to 0. With endOfStream, one
// end-of-stream block follows and playback stops until the next enable.
size_t RxRingWriterModel::WriteFrames(size_t count)
{
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    const uint64_t generation = TakeGeometry().generation;
    if (generation != m_PlayedGeneration) {
        m_PlayedGeneration = generation;
        m_NextUnit = 0;
        m_Ended = false;
        m_OverlongWritten = false;
    }
    size_t blocks = 0;
    if (!m_OverlongWritten && m_Options.overlongUnit != 0) {
        m_OverlongWritten = true;
        blocks += WriteOverlongUnit(m_Options.overlongUnit);
    }
    for (size_t i = 0; i < count && m_Source.Size() != 0 && !m_Ended; ++i) {
        const RxRingWriterModelSource::AccessUnit_t& au = m_Source.At(m_NextUnit);
        for (size_t u = 0; u < au.unitStarts.size(); ++u) {
            // The first unit always starts at byte 0 and takes any bytes before unitStarts[1].
            const size_t begin = u == 0 ? 0 : au.unitStarts[u];
            const size_t end = u + 1 < au.unitStarts.size() ? au.unitStarts[u + 1] : au.bytes.size();
            blocks += WriteUnit(au.bytes.data() + begin, end - begin, u + 1 == au.unitStarts.size());
        }
        // These advance even when every block of the frame was dropped, so RTP time keeps to the
        // frame schedule.
        ++m_FrameIndex;
        ++m_Frames;
        if (++m_NextUnit == m_Source.Size()) {
            m_NextUnit = 0;
            if (m_Options.endOfStream) {
                blocks += WriteEndOfStream() ? 1 : 0;
                m_Ended = true;
            }
        }
    }
    return blocks;
}

bool RxRingWriterModel::StartThread(const std::string& sourcePath)
{
    return m_Thread.Start([this, sourcePath] { Run(sourcePath); });
}

// One frame when the ring is on and a stream is there; false when there was nothing to play.
bool RxRingWriterModel::PlayFrame(const std::string& sourcePath)
{
    if (!TakeGeometry().enabled) {
        return false;
    }
    // The source is loaded from sourcePath only while it is empty; a failed load is logged and
    // tried again on the next call.
    std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
    if (m_Source.Size() == 0 && !sourcePath.empty() &&
        !m_Source.LoadFile(XP::DeviceRoot::Resolve(sourcePath), m_Options.hevc)) {
        SW_LOG_WARN_EVERY(m_Log, 60, "no stream to play in %s", sourcePath.c_str());
        return false;
    }
    // Returns true while the stream has not ended, even when the ring was full, so Run keeps
    // pacing instead of idling. Once ended with nothing written, it returns false and Run idles.
    return WriteFrames(1) != 0 || !m_Ended;
}

void RxRingWriterModel::Run(std::string sourcePath)
{
    // Deadlines are absolute: each frame adds one period to next, so time spent writing a frame
    // does not lengthen the period. 25/1 adds 40000 µs; 60000/1001 adds 16683 µs. After idling,
    // next restarts from now, so a newly enabled ring does not burst.
    auto next = std::chrono::steady_clock::now();
    while (!m_Thread.Stopping()) {
        if (!PlayFrame(sourcePath)) {
            std::this_thread::sleep_for(IDLE_PERIOD);
            next = std::chrono::steady_clock::now();
            continue;
        }
        Cmf::PictureInfo_t::Rational_t rate = m_Options.frameRate;
        if (rate.numerator == 0) {
            // m_Source is read under m_WriteLock because LoadSource may replace it concurrently.
            std::lock_guard<std::recursive_mutex> writer(m_WriteLock);
            rate = m_Source.FrameRate();
        }
        if (rate.numerator == 0) {
            rate = {DEFAULT_FRAME_RATE, 1};
        }
        next += std::chrono::microseconds(1000000ULL * rate.denominator / rate.numerator);
        const auto now = std::chrono::steady_clock::now();
        // A writer that fell far behind (a stopped process) picks up from now.
        if (next + std::chrono::seconds(1) < now) {
            next = now;
        }
        // In slices, so that destruction never waits for a slow frame rate.
        while (!m_Thread.Stopping() && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(IDLE_PERIOD, next - std::chrono::steady_clock::now()));
        }
    }
}

} // namespace SimLogic
