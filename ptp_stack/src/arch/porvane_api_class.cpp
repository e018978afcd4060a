/*
 * Drives one MAC timestamp block through the callbacks given to init. Each transmit or receive
 * call picks a row of FIFOS, whose distance (0 or 0x100) shifts every register offset, then shares
 * EnableCapture, GetStatus or ReadEntry with its twin. Reading an entry checks the status, strobes
 * the advance register to latch the next entry into seven words, block-reads them and unpacks
 * them; an overflowed FIFO is drained instead. Every access adds the base in api_wr, int_read_reg
 * or int_read_multi, and each of these refuses until init has supplied a base and callbacks.
 */
#include "ptp_stack/src/arch/porvane_api_class.h"

#include <cstdio>

namespace {

// MAC timestamp block, offsets from the base; the receive registers are the transmit ones
// plus the FIFO's distance.
constexpr uint32_t REG_CONTROL = 0x24;     // bit 0: capture PTP event messages
constexpr uint32_t REG_PORT_SELECT = 0x30; // index of the captured Ethernet port
constexpr uint32_t REG_ADVANCE = 0x50;     // strobe 0, 1, 0: next entry into the entry words
constexpr uint32_t REG_ENTRY = 0x54;       // seven entry words, 0x54-0x6C
constexpr uint32_t ENTRY_WORDS = 7;
constexpr uint32_t REG_STATUS = 0x70;

constexpr uint32_t CONTROL_CAPTURE = 1U << 0;
constexpr uint32_t STATUS_OVERFLOW = 1U << 17;
constexpr uint32_t STATUS_EMPTY = 1U << 16;
constexpr uint32_t STATUS_COUNT_SHIFT = 8;
constexpr uint32_t STATUS_COUNT_MASK = 0xFF;

// Left in the output of a read refused before init.
constexpr uint32_t FAILED_READ_VALUE = 0xDEADDEAD;

// Row indices into FIFOS.
constexpr uint32_t FIFO_TX = 0;
constexpr uint32_t FIFO_RX = 1;

// One row per FIFO: the offset added to every register, and the messages printed on its failures.
// Each message takes the block index, and all but entryError also take the return code.
struct Fifo_t {
    uint32_t distance;
    const char* readControlError;
    const char* writeControlError;
    const char* statusError;
    const char* entryError;
};

// Row order must match FIFO_TX and FIFO_RX. Receive registers sit 0x100 above transmit ones, e.g.
// receive status at 0x170.
const Fifo_t FIFOS[] = {
    {0x000, "ERROR: porvane[%u] Failed to Read register - Skipping enable_PTP_Capture_Tx() (%i)\n",
     "ERROR: porvane[%u] Failed to Write Tx Control register - enable_PTP_Capture_Tx() (%i)\n",
     "ERROR: porvane[%u] Failed to Read PTP Tx Status register (%i)\n", "ERROR: porvane[%u] Failed to Read PTP Tx\n"},
    {0x100, "ERROR: porvane[%u] Failed to Read register - Skipping enable_PTP_Capture_Rx() (%i)\n",
     "ERROR: porvane[%u] Failed to Write Rx Control register - enable_PTP_Capture_Rx() (%i)\n",
     "ERROR: porvane[%u] Failed to Read PTP Rx Status register (%i)\n", "ERROR: porvane[%u] Failed to Read PTP Rx\n"},
};

// Overflow is checked first, then empty, and only then the count in bits 8-15. For example, 0x0300
// gives 3, while 0x20300 gives -1.
int CountOf(uint32_t status)
{
    if (status & STATUS_OVERFLOW) {
        return -1;
    }
    if (status & STATUS_EMPTY) {
        return 0;
    }
    return static_cast<int>((status >> STATUS_COUNT_SHIFT) & STATUS_COUNT_MASK);
}

} // namespace

// Stores without checking. A zero base or a null read or write callback makes every access fail; a
// null readBlock fails only block reads.
void porvane_api_class::init(ptp_reg_read_fnc_t read, ptp_reg_write_fnc_t write, ptp_reg_read_block_fnc_t readBlock,
                             uint32_t base, uint32_t index)
{
    m_Read = read;
    m_Write = write;
    m_ReadBlock = readBlock;
    m_Base = base;
    m_Index = index;
}

// The receive selection is written even when the transmit write failed; when both fail, the
// transmit code is returned.
int porvane_api_class::SetPtpPort(uint32_t port)
{
    const int tx = api_wr(FIFOS[FIFO_TX].distance + REG_PORT_SELECT, port);
    const int rx = api_wr(FIFOS[FIFO_RX].distance + REG_PORT_SELECT, port);
    return tx != 0 ? tx : rx;
}

int porvane_api_class::enable_PTP_Capture_Tx(bool enable)
{
    return EnableCapture(FIFO_TX, enable);
}

int porvane_api_class::enable_PTP_Capture_Rx(bool enable)
{
    return EnableCapture(FIFO_RX, enable);
}

int porvane_api_class::get_PTP_Status_Tx(uint32_t* status)
{
    return GetStatus(FIFO_TX, status);
}

int porvane_api_class::get_PTP_Status_Rx(uint32_t* status)
{
    return GetStatus(FIFO_RX, status);
}

int porvane_api_class::get_PTP_Tx(uint32_t sourcePortIdentity[3], uint16_t* sequenceId, uint8_t* messageType,
                                  uint32_t* seconds, uint32_t* nanoseconds)
{
    return ReadEntry(FIFO_TX, sourcePortIdentity, sequenceId, messageType, seconds, nanoseconds);
}

int porvane_api_class::get_PTP_Rx(uint32_t sourcePortIdentity[3], uint16_t* sequenceId, uint8_t* messageType,
                                  uint32_t* seconds, uint32_t* nanoseconds)
{
    return ReadEntry(FIFO_RX, sourcePortIdentity, sequenceId, messageType, seconds, nanoseconds);
}

int porvane_api_class::api_wr(uint32_t offset, uint32_t value)
{
    if (!Initialised()) {
        std::printf("WARNING: Attempting Write in uninitailized API (porvane_api_class)");
        return -1;
    }
    return m_Write(m_Base + offset, value);
}

int porvane_api_class::int_read_reg(uint32_t offset, uint32_t* value)
{
    if (!Initialised()) {
        std::printf("WARNING: Attempting Read in uninitailized API (porvane_api_class)");
        *value = FAILED_READ_VALUE;
        return -1;
    }
    return m_Read(m_Base + offset, value);
}

// The absolute addresses go into a local array of seven words, so more than seven offsets are
// refused with 1. Otherwise the result is the block callback's code.
int porvane_api_class::int_read_multi(uint32_t count, const uint32_t* offsets, uint32_t* values)
{
    if (!Initialised() || !m_ReadBlock) {
        std::printf("WARNING: Attempting Block Read in uninitailized API (porvane_api_class)");
        return 1;
    }
    uint32_t addresses[ENTRY_WORDS];
    if (count > ENTRY_WORDS) {
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        addresses[i] = m_Base + offsets[i];
    }
    return m_ReadBlock(count, addresses, values);
}

// Only bit 0 changes; the other control bits are written back as read. A failed read writes
// nothing.
int porvane_api_class::EnableCapture(uint32_t fifo, bool enable)
{
    const Fifo_t& f = FIFOS[fifo];
    uint32_t control = 0;
    int rc = int_read_reg(f.distance + REG_CONTROL, &control);
    if (rc != 0) {
        std::printf(f.readControlError, m_Index, rc);
        return rc;
    }
    control = enable ? (control | CONTROL_CAPTURE) : (control & ~CONTROL_CAPTURE);
    rc = api_wr(f.distance + REG_CONTROL, control);
    if (rc != 0) {
        std::printf(f.writeControlError, m_Index, rc);
    }
    return rc;
}

// A failed read and an overflow both return -1, so callers cannot tell them apart by the result.
int porvane_api_class::GetStatus(uint32_t fifo, uint32_t* status)
{
    const Fifo_t& f = FIFOS[fifo];
    const int rc = int_read_reg(f.distance + REG_STATUS, status);
    if (rc != 0) {
        std::printf(f.statusError, m_Index, rc);
        return -1;
    }
    return CountOf(*status);
}

int porvane_api_class::ReadEntry(uint32_t fifo, uint32_t sourcePortIdentity[3], uint16_t* sequenceId,
                                 uint8_t* messageType, uint32_t* seconds, uint32_t* nanoseconds)
{
    const Fifo_t& f = FIFOS[fifo];
    uint32_t status = 0;
    // A negative count covers both overflow and a failed status read; both go to the drain.
    const int count = GetStatus(fifo, &status);
    if (count < 0) {
        return DrainOverflow(fifo);
    }
    if (count == 0) {
        return 0;
    }
    uint32_t offsets[ENTRY_WORDS];
    for (uint32_t i = 0; i < ENTRY_WORDS; ++i) {
        offsets[i] = f.distance + REG_ENTRY + 4 * i;
    }
    uint32_t w[ENTRY_WORDS] = {};
    // The strobe must come first, because it moves the next entry into the words. A failed strobe
    // skips the block read.
    if (Strobe(f.distance + REG_ADVANCE) != 0 || int_read_multi(ENTRY_WORDS, offsets, w) != 0) {
        std::printf(f.entryError, m_Index);
        return -1;
    }
    // Words 0-2 hold identity bits 79-48, 47-16 and 15-0; the caller gets them low word first.
    sourcePortIdentity[0] = (w[1] << 16) | (w[2] & 0xFFFF);
    // For example, w0 0xAAAABBBB, w1 0xCCCCDDDD and w2 0x0000EEEE give 0xDDDDEEEE, 0xBBBBCCCC and
    // 0xAAAA.
    sourcePortIdentity[1] = (w[0] << 16) | (w[1] >> 16);
    sourcePortIdentity[2] = w[0] >> 16;
    *sequenceId = static_cast<uint16_t>(w[3]);
    *messageType = static_cast<uint8_t>(w[4] & 0xF);
    *seconds = w[5];
    *nanoseconds = w[6];
    // The count was read before the entry was taken, so 1 means the FIFO is now empty. A status
    // count of 3 returns 2.
    return count == 1 ? 1 : 2;
}

// Writes 0, 1, 0 and stops at the first failed write, returning its code.
int porvane_api_class::Strobe(uint32_t offset)
{
    int rc = api_wr(offset, 0);
    if (rc == 0) {
        rc = api_wr(offset, 1);
    }
    if (rc == 0) {
        rc = api_wr(offset, 0);
    }
    return rc;
}

// Strobes and rereads the status until it reads empty. Entries still counted after the overflow
// clears are advanced past and lost. The result is always -1, so the caller gets no entry this
// time.
int porvane_api_class::DrainOverflow(uint32_t fifo)
{
    // Bounded: a stuck overflow bit or a failing status read would otherwise hold the caller
    // (the stack's main loop) here for good.
    uint32_t status = 0;
    for (uint32_t i = 0; i < OVERFLOW_DRAIN_LIMIT; ++i) {
        if (Strobe(FIFOS[fifo].distance + REG_ADVANCE) != 0) {
            break;
        }
        if (GetStatus(fifo, &status) == 0) {
            break;
        }
    }
    return -1;
}

// readBlock is not required here; int_read_multi checks it separately.
bool porvane_api_class::Initialised() const
{
    return m_Base != 0 && m_Read && m_Write;
}
