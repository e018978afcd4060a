#pragma once
// Behavioural model of the MAC timestamp block of the Ethernet port (window offsets
// 0x90400-0x905FF): a transmit and a receive FIFO of timestamps of PTP event messages, each
// entry the message's 80-bit source port identity, sequence id, type and epoch time, at most
// 32 deep. The test (or the simulated network) hands it each frame with the epoch time it
// passed the MAC; only IPv4 UDP frames to port 319 (the event port) are queued, and only while
// the direction's capture bit (control bit 0) is set. A frame arriving at a full FIFO is lost
// and sets the overflow bit, which clears when advances have emptied the FIFO.
//
// Registers from the base, receive = transmit + 0x100: control +0x24, port selection +0x30
// (kept, not used: one port), advance strobe +0x50 (0-to-1 edge moves the next entry into the
// seven entry words +0x54-+0x6C), status +0x70 (bit 17 overflow, bit 16 empty, bits 15-8 the
// number of entries). Every other offset of the range reads back what was written.
//
// Any thread; one lock guards the FIFOs; it calls nothing outside while holding it.
#include "simlogic/ILogicModel.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace SimLogic {

class MacTimestampBlock : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "mac-timestamp";
    static constexpr uint32_t BASE = 0x90400;
    static constexpr uint32_t SIZE = 0x200;
    static constexpr size_t FIFO_DEPTH = 32;

    struct Entry_t {
        uint64_t clockIdentity;
        uint16_t portNumber;
        uint16_t sequenceId;
        uint8_t messageType;
        uint32_t seconds;
        uint32_t nanoseconds;
    };

    MacTimestampBlock() = default;

    // Factory for the registry; takes no options.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    // Queues the timestamp of a whole Ethernet frame (an 802.1Q tag allowed) when it carries a
    // PTP event message and capture is on; false when it was not queued (not an event
    // message, capture off, or the FIFO full, which also sets overflow).
    bool PushRx(const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds);
    bool PushTx(const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds);
    // Fault injection: both overflow bits read set whatever the FIFOs hold.
    void SetOverflowStuck(bool stuck);
    size_t RxCount();
    size_t TxCount();

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // The event message in a frame, with a zero time; false when the frame carries none.
    static bool ParseEvent(const uint8_t* frame, size_t length, Entry_t& entry);

private:
    struct Fifo_t {
        std::deque<Entry_t> entries;
        bool overflow = false;
        uint32_t words[7] = {};
    };

    bool Push(uint32_t fifo, const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds);
    void AdvanceLocked(Fifo_t& fifo);
    uint32_t StatusLocked(const Fifo_t& fifo) const;
    uint32_t Reg(uint32_t rel) const;

    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers; // by offset from BASE
    Fifo_t m_Fifo[2];                         // transmit, receive
    bool m_OverflowStuck = false;
};

} // namespace SimLogic
