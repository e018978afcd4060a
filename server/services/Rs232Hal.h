#pragma once
// The RS-232 port: a UART block of the programmable logic that Linux shows as a terminal.
// Data goes through the terminal; the line format (speed, data bits, stop bits, parity, flow
// control) goes straight into the block's registers, which the terminal settings never reach.
//
// No lock of its own: the serial bridge reads on one thread while others write, and each
// Write is one system call on the shared descriptor; the register setters come from the
// parameter thread, each read-modify-write under the window's lock. Terminal calls on a
// closed port (a failed Open) return 0 or false; values outside the tables program the
// defaults (115200 bit/s, code 0).
#include "hal/IMemAdapter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
}

class Rs232Hal {
public:
    enum SerialSpeed_e : uint32_t {
        SERIAL_SPEED_1200 = 1,
        SERIAL_SPEED_2400 = 2,
        SERIAL_SPEED_4800 = 3,
        SERIAL_SPEED_9600 = 4,
        SERIAL_SPEED_19200 = 5,
        SERIAL_SPEED_38400 = 6,
        SERIAL_SPEED_57600 = 7,
        SERIAL_SPEED_115200 = 8,
        SERIAL_SPEED_230400 = 9,
        SERIAL_SPEED_460800 = 10,
        SERIAL_SPEED_921600 = 11,
    };
    enum SerialDataBits_e : uint32_t { SERIAL_DATA_BITS_8 = 1, SERIAL_DATA_BITS_7 = 2, SERIAL_DATA_BITS_6 = 3 };
    enum SerialStopBits_e : uint32_t { SERIAL_STOP_BITS_1 = 1, SERIAL_STOP_BITS_2 = 2 };
    enum SerialParity_e : uint32_t {
        SERIAL_PARITY_NONE = 1,
        SERIAL_PARITY_ODD = 2,
        SERIAL_PARITY_EVEN = 3,
        SERIAL_PARITY_MARK = 4,
        SERIAL_PARITY_SPACE = 5,
    };
    enum SerialFlowControl_e : uint32_t {
        SERIAL_FLOW_CONTROL_NONE = 1,
        SERIAL_FLOW_CONTROL_HARDWARE = 2,
        SERIAL_FLOW_CONTROL_SOFTWARE = 3,
    };
    enum Enable_e : uint32_t { ENABLE_ON = 1, ENABLE_OFF = 2 };

    explicit Rs232Hal(IMemAdapter& memAdapter);
    ~Rs232Hal();
    Rs232Hal(const Rs232Hal&) = delete;
    Rs232Hal& operator=(const Rs232Hal&) = delete;

    // Opens the terminal (resolved under the device root) and drops unread input; false and
    // an error line when it cannot be opened.
    bool Open(const std::string& devicePath);
    // No line editing, echo, signals or software flow control; the rest stays as it was.
    void SetRawInputMode();
    // False (the descriptor kept) only when closing failed.
    bool Close();
    bool IsOpen() const { return m_Fd >= 0; }

    // One blocking read; 0 when closed or on error.
    size_t Read(uint8_t* data, size_t size);
    // Waits up to timeoutMs for input, then reads as above; 0 when nothing came.
    size_t Read(uint8_t* data, size_t size, uint32_t timeoutMs);
    // Whatever is waiting, without blocking; 0 when nothing is, when closed or on error.
    size_t NonBlockingRead(uint8_t* data, size_t size);
    // One write of the whole buffer; the count written, 0 when closed or on error.
    size_t Write(const uint8_t* data, size_t size);
    // Waits until everything written has left the port.
    bool Flush();

    // Register path, without the terminal: one received byte when one is waiting; true when a
    // byte was read or another is still waiting.
    bool ReadByte(uint8_t& byte);
    void WriteBytes(const uint8_t* data, size_t size);
    void SetInterrupt(uint32_t enable);

    void SetSpeed(uint32_t speed);
    void SetDataBits(uint32_t dataBits);
    void SetStopBits(uint32_t stopBits);
    void SetParity(uint32_t parity);
    void SetFlowControl(uint32_t flowControl);

private:
    void UpdateField(uint32_t offset, uint32_t mask, uint32_t value);

    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
    int m_Fd = -1;
};
