#pragma once
// Behavioural model of the logic's receive side of the decoder's stream ring (registers
// 0x99110 to 0x9921B): it writes a received H.264/H.265 stream into the ring as the logic
// does, one RTP packet per 1024-byte block. A block holds a 16-byte big-endian header (NTP
// seconds and nanoseconds, 90 kHz RTP time stamp, 12-bit payload size, end-of-stream bit,
// marker on the last block of a frame, payload type, continuity counter modulo 64 and cut
// flags: 1 first, 2 middle, 3 last block of a unit, 0 a unit in one block) and up to 1008
// payload bytes. The write index (0x99214) moves past each block written; each rising edge
// of the consumed strobe (0x99210) moves the read index (0x99218) one block on, never past
// the write index. Enabling the ring (0x99200 from 0 to 1) empties it at block 0 of the ring
// the base and geometry registers name, mapped from the device root's "/dev/mem"; a full
// ring drops the block (its counter still counts, as a lost packet would). Every other
// offset reads back what was written.
//
// The stream comes from an Annex B source, played at its frame rate by the model's own
// thread (the factory starts it) or written on demand by a test. Knobs: the payload type,
// counter jumps, an end-of-stream block after the source, an over-long unit, and a stalled
// read side that ignores the strobe.
//
// Register accesses come from any thread under the window's lock. m_Lock guards the
// registers and the indices and is never held while the ring is written; m_WriteLock keeps
// block writers (the thread, a test) to one at a time.
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelThread.h"
#include "simlogic/RxRingWriterModelSource.h"
#include "xp/CMappedMem.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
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

class RxRingWriterModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "rx-ring-writer";
    static constexpr uint32_t BLOCK_SIZE = 1024;
    static constexpr uint32_t HEADER_SIZE = 16;
    static constexpr uint32_t MAX_PAYLOAD = BLOCK_SIZE - HEADER_SIZE;

    // One block as the logic writes it; sizeField is the header's 12-bit size, which a
    // well-formed block sets to the payload's length.
    struct Block_t {
        uint32_t ntpSeconds = 0;
        uint32_t ntpNanoseconds = 0;
        uint32_t rtpTime = 0;
        uint32_t sizeField = 0;
        bool endOfStream = false;
        bool marker = false;
        uint8_t payloadType = 96;
        uint8_t counter = 0;
        uint8_t cut = 0;
        std::vector<uint8_t> payload;
    };

    struct Options_t {
        uint8_t payloadType = 96;
        bool hevc = false;
        // 0: the source's, else 25.
        Cmf::PictureInfo_t::Rational_t frameRate{0, 1};
        // After the source once an end-of-stream block; otherwise the source loops.
        bool endOfStream = false;
        // Every this many blocks the counter skips three.
        uint32_t counterJumpEvery = 0;
        // Bytes of a filler unit written before the first frame.
        uint32_t overlongUnit = 0;
        bool stallReader = false;
    };

    RxRingWriterModel();
    explicit RxRingWriterModel(const Options_t& options);
    ~RxRingWriterModel() override;

    // Factory for the registry. Options: "source" (an absolute path under the device root,
    // read when the ring is enabled), "codec" ("h264", "h265"; default by payload type),
    // "payload-type", "frame-rate" ("60", "60000/1001"), "end-of-stream" (bool),
    // "counter-jump-every", "overlong-unit" (bytes), "stall-reader" (bool). Starts the thread.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    // The 16 header bytes of a block.
    static void EncodeHeader(const Block_t& block, uint8_t* header);

    // The stream to play; false when it holds no access unit.
    bool LoadSource(const std::vector<uint8_t>& stream);
    bool LoadSourceFile(const std::string& path);

    // Writes the block at the write index; false when the ring is off, unmapped or full.
    bool WriteBlock(const Block_t& block);
    // Writes the next count access units of the source at once, looping or ending it as the
    // options say; returns the blocks written.
    size_t WriteFrames(size_t count);
    // Packetises one unit (start code included) as blocks of the current frame.
    size_t WriteUnit(const uint8_t* data, size_t size, bool lastOfFrame);
    bool WriteEndOfStream();
    // A filler unit of the given bytes, cut over as many blocks as it takes.
    size_t WriteOverlongUnit(size_t bytes);

    void SetPayloadType(uint8_t payloadType);
    // The next block's counter runs ahead by the given steps.
    void JumpCounter(uint8_t steps);
    void SetReaderStalled(bool stalled);
    // Puts both indices where a test wants them (the ring's contents stay).
    void SetIndices(uint32_t readIndex, uint32_t writeIndex);
    uint32_t ReadIndex();
    uint32_t WriteIndex();
    uint64_t DroppedBlocks() const { return m_Dropped.load(); }
    uint64_t FramesWritten() const { return m_Frames.load(); }

    // Plays the source at its frame rate while the ring is enabled, until destruction.
    bool StartThread(const std::string& sourcePath = "");

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    struct Geometry_t {
        bool enabled = false;
        uint64_t base = 0;
        uint32_t blocks = 0;
        uint64_t generation = 0;
    };

    Geometry_t TakeGeometry();
    bool MapRing(const Geometry_t& geometry);
    bool WriteBlockLocked(const Block_t& block);
    Block_t NextBlock(uint8_t cut, bool marker);
    uint32_t FrameTime90k(uint64_t frame) const;
    uint32_t Reg(uint32_t offset) const;
    void Run(std::string sourcePath);
    bool PlayFrame(const std::string& sourcePath);

    log4cpp::Category& m_Log;
    Options_t m_Options;

    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
    uint32_t m_ReadIndex = 0;
    uint32_t m_WriteIndex = 0;
    uint32_t m_LastStrobe = 0;
    uint64_t m_Generation = 0;
    std::atomic<bool> m_Stalled{false};
    std::atomic<uint8_t> m_PayloadType{96};

    std::recursive_mutex m_WriteLock;
    XP::CMappedMem m_Ring;
    uint64_t m_MappedBase = 0;
    uint64_t m_PlayedGeneration = 0;
    RxRingWriterModelSource m_Source;
    size_t m_NextUnit = 0;
    uint64_t m_FrameIndex = 0;
    uint8_t m_Counter = 0;
    uint64_t m_BlockCount = 0;
    bool m_Ended = false;
    bool m_OverlongWritten = false;

    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<uint64_t> m_Frames{0};
    ModelThread m_Thread;
};

} // namespace SimLogic
