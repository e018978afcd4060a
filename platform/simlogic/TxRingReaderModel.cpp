/*
 * Models the logic's reader of the stream ring: register writes land in a map, and a background
 * loop calls Poll to copy whole blocks from the mapped ring into the parser. TakeSnapshot reads
 * every ring register under m_Lock at once. Poll checks the snapshot and maps the ring, copies
 * outside the lock, then rechecks the generation before it moves the read position. Enabling the
 * ring bumps a generation counter, which restarts the read position at 0 and makes the next Poll
 * reset the parser. The bytes read since the last publish feed PublishRate about once a second.
 */
#include "simlogic/TxRingReaderModel.h"

#include "xp/CFile.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace SimLogic {

namespace {

constexpr uint32_t REG_BASE_LOW = 0x99020;
constexpr uint32_t REG_BASE_HIGH = 0x99024;
constexpr uint32_t REG_ENABLE = 0x99030;
constexpr uint32_t REG_SIZE = 0x99034;
constexpr uint32_t REG_WRITE_POS = 0x99038;
constexpr uint32_t REG_READ_POS = 0x9903C;
constexpr uint32_t ENABLE_BIT = 1;
// The rate register counts in units of 64 bit/s.
constexpr uint64_t RATE_UNIT_BITS = 64;
constexpr const char* MEM_DEV = "/dev/mem";
constexpr auto POLL_PERIOD = std::chrono::milliseconds(1);
constexpr auto RATE_PERIOD = std::chrono::seconds(1);

} // namespace

TxRingReaderModel::TxRingReaderModel(Sink sink)
    : m_Log(log4cpp::Category::getInstance("sw.simlogic.txringreader")), m_Parser(std::move(sink))
{
}

TxRingReaderModel::~TxRingReaderModel()
{
    m_Thread.Stop();
}

std::unique_ptr<ILogicModel> TxRingReaderModel::Create(const nlohmann::json& options, std::string& error)
{
    Sink sink;
    const auto it = options.find("sink");
    if (it != options.end()) {
        // Only absolute paths are accepted; the path is then resolved through the device root, and
        // O_NOFOLLOW goes to the open as an extra flag.
        if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().front() != '/') {
            error = std::string(MODEL_NAME) + ": \"sink\" must be an absolute path";
            return nullptr;
        }
        auto file = std::make_shared<XP::CFile>();
        const std::string path = XP::DeviceRoot::Resolve(it->get<std::string>());
        if (!file->Open(path, XP::CFile::MODE_CREATE_WRITE, 0, O_NOFOLLOW)) {
            error = std::string(MODEL_NAME) + ": cannot open the sink " + path;
            return nullptr;
        }
        // The lambda holds the shared file, so the file lives as long as the sink does; write
        // results are ignored.
        sink = [file](const uint8_t* data, size_t size) { (void)file->Write(data, size); };
    }
    // Without a "sink" option the sink stays empty, and the parser then passes units to nobody.
    auto model = std::make_unique<TxRingReaderModel>(std::move(sink));
    if (!model->StartThread()) {
        error = std::string(MODEL_NAME) + ": cannot start its thread";
        return nullptr;
    }
    return model;
}

bool TxRingReaderModel::StartThread()
{
    return m_Thread.Start([this] { Run(); });
}

void TxRingReaderModel::Run()
{
    auto lastRate = std::chrono::steady_clock::now();
    while (!m_Thread.Stopping()) {
        (void)Poll();
        const auto now = std::chrono::steady_clock::now();
        // The measured interval is passed, not a nominal second: 1003 ms elapsed gives PublishRate
        // 1003.
        if (now - lastRate >= RATE_PERIOD) {
            PublishRate(
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRate).count()));
            lastRate = now;
        }
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

std::string TxRingReaderModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> TxRingReaderModel::Claims() const
{
    return {{BASE, SIZE}, {REG_RATE, 4}};
}

uint32_t TxRingReaderModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The read position is kept outside the register map, so a write to REG_READ_POS cannot change
    // what reads return; offsets never written read as 0.
    return offset == REG_READ_POS ? m_ReadPos : Reg(offset);
}

void TxRingReaderModel::Write(uint32_t offset, uint32_t value)
{
    // Both values come from the model itself (m_ReadPos and PublishRate), so a driver write to
    // them is dropped before the lock is taken.
    if (offset == REG_READ_POS || offset == REG_RATE) {
        return; // the logic's own registers
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Worked out before the store because it needs the old value: only a 0-to-1 edge of ENABLE_BIT
    // counts, and writing 1 while already enabled keeps the read position.
    const bool enabling = offset == REG_ENABLE && (Reg(REG_ENABLE) & ENABLE_BIT) == 0 && (value & ENABLE_BIT) != 0;
    m_Registers[offset] = value;
    if (enabling) {
        m_ReadPos = 0;
        // The new generation makes Poll reset the parser and drop any copy in flight.
        ++m_Generation;
    }
}

uint32_t TxRingReaderModel::Reg(uint32_t offset) const
{
    const auto it = m_Registers.find(offset);
    return it == m_Registers.end() ? 0 : it->second;
}

TxRingReaderModel::Snapshot_t TxRingReaderModel::TakeSnapshot()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Snapshot_t s;
    s.enabled = (Reg(REG_ENABLE) & ENABLE_BIT) != 0;
    // The two halves join into one 64-bit address: high 0x1 and low 0x2000 give 0x100002000.
    s.base = static_cast<uint64_t>(Reg(REG_BASE_HIGH)) << 32 | Reg(REG_BASE_LOW);
    s.size = Reg(REG_SIZE);
    s.r = m_ReadPos;
    s.w = Reg(REG_WRITE_POS);
    s.generation = m_Generation;
    return s;
}

size_t TxRingReaderModel::Poll()
{
    // Keeps the thread and a test from polling at once, so the parser and the mapping have one
    // user; m_Lock is taken only briefly inside.
    std::lock_guard<std::mutex> poll(m_PollLock);
    const Snapshot_t s = TakeSnapshot();
    // Ring size must be a nonzero multiple of BLOCK_SIZE, and both positions must lie inside it;
    // otherwise nothing is read.
    if (!s.enabled || s.size < BLOCK_SIZE || s.size % BLOCK_SIZE != 0 || s.w >= s.size || s.r >= s.size ||
        !MapRing(s)) {
        return 0;
    }
    if (s.generation != m_ParsedGeneration) {
        m_Parser.Reset();
        m_ParsedGeneration = s.generation;
    }
    // Bytes from r up to w, wrapping: size 4096, r 3584, w 1024 give 1024 + 4096 - 3584 = 1536.
    // Equal positions mean empty.
    const uint32_t available = s.w >= s.r ? s.w - s.r : s.w + s.size - s.r;
    // Only whole blocks are taken: 1536 gives three, while 700 gives 512 and leaves 188 for a
    // later poll.
    const uint32_t bytes = available / BLOCK_SIZE * BLOCK_SIZE;
    if (bytes == 0) {
        return 0;
    }
    std::vector<uint8_t> chunk;
    CopyOut(s, bytes, chunk);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Generation != s.generation) {
            return 0; // reset while copying: what was copied belongs to the old stream
        }
        // Wraps past the end: r 3584 plus 1024 bytes in a 4096 ring gives 512.
        m_ReadPos = (s.r + bytes) % s.size;
        m_BytesSinceRate += bytes;
    }
    // Feeding happens outside m_Lock, so register accesses wait neither for the parser nor for the
    // sink.
    m_Parser.Feed(chunk.data(), chunk.size());
    return bytes;
}

bool TxRingReaderModel::MapRing(const Snapshot_t& s)
{
    // Remaps only when base or size changed, so an unchanged ring stays mapped across polls.
    if (m_Ring.IsValid() && m_MappedBase == s.base && m_Ring.GetSize() == s.size) {
        return true;
    }
    m_Ring.Unmap();
    if (!m_Ring.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), s.size, s.base)) {
        SW_LOG_ERROR_EVERY(m_Log, 60, "cannot map the stream ring at 0x%llx, %u bytes",
                           static_cast<unsigned long long>(s.base), s.size);
        return false;
    }
    m_MappedBase = s.base;
    return true;
}

void TxRingReaderModel::CopyOut(const Snapshot_t& s, uint32_t bytes, std::vector<uint8_t>& out) const
{
    const uint8_t* ring = m_Ring.GetPointer();
    // Copies up to the ring's end, then the wrapped rest from offset 0: r 3584 and 1024 bytes in
    // 4096 give 512 from the end and 512 from the start. Without a wrap the second insert adds
    // nothing.
    const uint32_t first = std::min(bytes, s.size - s.r);
    out.assign(ring + s.r, ring + s.r + first);
    out.insert(out.end(), ring, ring + (bytes - first));
}

void TxRingReaderModel::PublishRate(uint64_t elapsedMs)
{
    // A zero interval would divide by zero, so the byte count carries over to the next call.
    if (elapsedMs == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // 250000 bytes in 1000 ms is 2000000 bit/s, stored as 31250 units of 64; larger results are
    // clamped to 32 bits.
    const uint64_t bitsPerSecond = m_BytesSinceRate * 8 * 1000 / elapsedMs;
    m_Registers[REG_RATE] = static_cast<uint32_t>(std::min<uint64_t>(bitsPerSecond / RATE_UNIT_BITS, UINT32_MAX));
    m_BytesSinceRate = 0;
}

} // namespace SimLogic
