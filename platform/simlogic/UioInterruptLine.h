#pragma once
// The logic's side of one UIO interrupt on a simulated unit: a raw pseudo-terminal whose
// device side is linked at a device path (such as "/dev/uio4") under the device root. What a
// driver writes to the device (its arming word) arrives here and is read or discarded; Raise
// writes an interrupt count, which makes the device readable. The terminal side is held open
// for the line's lifetime so that a driver closing the device never hangs it up. Any thread
// may call it; one lock keeps the reads and writes of the terminal to one caller at a time.
// Like a level-triggered interrupt, the line never holds up the logic: while the counts already
// raised wait unread (a driver that stopped reading, or none at all) a new one is folded into
// them, so Raise returns at once however long nobody reads. Destruction removes the link.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace SimLogic {

class UioInterruptLine {
public:
    // Opens the terminal and links it at devicePath (resolved through the device root),
    // replacing a link left there before. IsValid tells whether that worked.
    explicit UioInterruptLine(const std::string& devicePath);
    ~UioInterruptLine();
    UioInterruptLine(const UioInterruptLine&) = delete;
    UioInterruptLine& operator=(const UioInterruptLine&) = delete;

    bool IsValid() const { return m_Linked; }
    // Writes a 32-bit interrupt count (or given bytes); false when the line is not valid or the
    // write failed. A count that finds the line full is folded into the ones pending there (true:
    // the device stays readable); a count the line took only in part is completed on the next
    // call, so the reader never sees a torn one. With awaitPassage it also waits up to a second
    // until the device side can read them (false when they did not arrive): only for a caller
    // with no waiter blocked on the device, which could take them first.
    bool Raise(uint32_t count = 1, bool awaitPassage = true);
    bool RaiseBytes(const std::vector<uint8_t>& bytes, bool awaitPassage = true);
    // Up to count bytes the driver wrote, waiting at most timeoutMs for each part of them.
    std::vector<uint8_t> TakeWritten(size_t count, int timeoutMs = 1000);
    // Drops what the driver wrote so far without waiting; returns the number of bytes.
    size_t DiscardWritten();
    // Counts folded into pending ones because the line was full, since the line was made.
    size_t Coalesced() const;

private:
    // Writes what the line did not take before; true when nothing of it is left. Under m_Lock.
    bool FlushPending();

    mutable std::mutex m_Lock;
    std::vector<uint8_t> m_Pending;
    size_t m_Coalesced = 0;
    std::string m_LinkPath;
    int m_Master = -1;
    int m_Slave = -1;
    bool m_Linked = false;
};

} // namespace SimLogic
