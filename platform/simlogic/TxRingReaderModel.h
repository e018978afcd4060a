#pragma once
// Behavioural model of the logic's reader of the encoder's stream ring (registers 0x99020 to
// 0x9903F) and of the output rate register 0x91670. Like the packetiser it reads whole
// 512-byte blocks from its read position up to the write position the writer publishes, moves
// the read position (0x9903C) past them, and hands the stream they carry, without the
// writer's markers, padding and filler units, to a sink as Annex B bytes. Enabling the ring
// (0x99030 from 0 to 1) starts reading at offset 0 of the ring the base and size registers
// name, mapped from the device root's "/dev/mem". Once a second the bit rate it read is
// written to 0x91670 in units of 64 bit/s. Every other offset reads back what was written.
//
// Register accesses come from any thread under the window's lock; Poll runs on the model's
// own thread (the factory starts it) or, in tests, on the test's. One lock guards the
// registers and the read position and is never held while the ring is copied or the sink is
// called; a second lock keeps Poll, and so the sink, to one caller at a time.
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelThread.h"
#include "simlogic/TxRingReaderModelParser.h"
#include "xp/CMappedMem.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

namespace SimLogic {

class TxRingReaderModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "tx-ring-reader";
    static constexpr uint32_t BASE = 0x99020;
    static constexpr uint32_t SIZE = 0x20;
    static constexpr uint32_t REG_RATE = 0x91670;
    static constexpr uint32_t BLOCK_SIZE = 512;

    using Sink = TxRingReaderModelParser::Sink;

    explicit TxRingReaderModel(Sink sink);
    ~TxRingReaderModel() override;

    // Factory for the registry: option "sink", a file under the device root that receives the
    // stream (created or truncated; none discards it); starts the reading thread.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    // Reads every whole block between read and write position into the sink; returns the
    // bytes read (0 while the ring is off or its memory cannot be mapped).
    size_t Poll();
    // Writes the rate of what was read since the last call, over elapsedMs, to the rate register.
    void PublishRate(uint64_t elapsedMs);
    // Polls every millisecond of real time, and publishes the rate each second, until destruction.
    bool StartThread();

    const TxRingReaderModelParser& Parser() const { return m_Parser; }

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    struct Snapshot_t {
        bool enabled = false;
        uint64_t base = 0;
        uint32_t size = 0;
        uint32_t r = 0;
        uint32_t w = 0;
        uint64_t generation = 0;
    };

    Snapshot_t TakeSnapshot();
    bool MapRing(const Snapshot_t& snapshot);
    void CopyOut(const Snapshot_t& snapshot, uint32_t bytes, std::vector<uint8_t>& out) const;
    uint32_t Reg(uint32_t offset) const;
    void Run();

    log4cpp::Category& m_Log;
    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
    uint32_t m_ReadPos = 0;
    uint64_t m_Generation = 0;
    uint64_t m_BytesSinceRate = 0;

    std::mutex m_PollLock;
    TxRingReaderModelParser m_Parser;
    XP::CMappedMem m_Ring;
    uint64_t m_MappedBase = 0;
    uint64_t m_ParsedGeneration = 0;

    ModelThread m_Thread;
};

} // namespace SimLogic
