#pragma once
// Driver of the MAC timestamp block of one Ethernet port: enables the capture of PTP event
// messages and reads the transmit and receive timestamp FIFOs, each entry naming the message
// (80-bit source port identity, sequence id, message type) and its epoch time. It reaches the
// registers only through the callbacks given to init, relative to the block's base.
//
// No lock: the stack calls it from its main loop and its receive thread, each register access
// serialised by the window's lock and nothing more. Messages go to standard output. Without a
// base (or without callbacks) every access prints a warning and fails: -1 with the value
// 0xDEADDEAD for reads, 1 for the block read. A failed FIFO read leaves the FIFO wherever the
// failing access stopped.
#include "ptp_stack/src/arch/ptp_reg_access.h"

#include <cstdint>

class porvane_api_class {
public:
    // Consecutive advance strobes an overflow drain may spend before it gives up.
    static constexpr uint32_t OVERFLOW_DRAIN_LIMIT = 256;

    void init(ptp_reg_read_fnc_t read, ptp_reg_write_fnc_t write, ptp_reg_read_block_fnc_t readBlock, uint32_t base,
              uint32_t index);

    // Writes the index of the Ethernet port whose messages are captured into the transmit and
    // receive selections; 0, or the first failure.
    int SetPtpPort(uint32_t port);
    // Read-modify-write of bit 0 of the control register; 0, or the failure.
    int enable_PTP_Capture_Tx(bool enable);
    int enable_PTP_Capture_Rx(bool enable);
    // -1 on overflow or a failed read, 0 when empty, otherwise the number of entries.
    int get_PTP_Status_Tx(uint32_t* status);
    int get_PTP_Status_Rx(uint32_t* status);
    // Reads the next entry: 1 when it was the only one, 2 when more wait, 0 when empty (the
    // FIFO untouched), -1 on a failure or after draining an overflowed FIFO. The identity comes
    // least significant 32 bits first.
    int get_PTP_Tx(uint32_t sourcePortIdentity[3], uint16_t* sequenceId, uint8_t* messageType, uint32_t* seconds,
                   uint32_t* nanoseconds);
    int get_PTP_Rx(uint32_t sourcePortIdentity[3], uint16_t* sequenceId, uint8_t* messageType, uint32_t* seconds,
                   uint32_t* nanoseconds);

    int api_wr(uint32_t offset, uint32_t value);
    int int_read_reg(uint32_t offset, uint32_t* value);
    int int_read_multi(uint32_t count, const uint32_t* offsets, uint32_t* values);

private:
    // Which FIFO a shared step works on: 0 transmit, 1 receive.
    int EnableCapture(uint32_t fifo, bool enable);
    int GetStatus(uint32_t fifo, uint32_t* status);
    int ReadEntry(uint32_t fifo, uint32_t sourcePortIdentity[3], uint16_t* sequenceId, uint8_t* messageType,
                  uint32_t* seconds, uint32_t* nanoseconds);
    int Strobe(uint32_t offset);
    int DrainOverflow(uint32_t fifo);
    bool Initialised() const;

    uint32_t m_Base = 0;
    uint32_t m_Index = 0;
    ptp_reg_read_fnc_t m_Read = nullptr;
    ptp_reg_write_fnc_t m_Write = nullptr;
    ptp_reg_read_block_fnc_t m_ReadBlock = nullptr;
};
