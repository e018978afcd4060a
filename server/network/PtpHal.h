#pragma once
// Register access on the logic's PTP register window for the stack's register callbacks:
// 32-bit reads and writes by byte offset, and a block of reads. Every call returns 0; a window
// that cannot be read gives what its Read gives.
//
// Threads: any; the window serialises each access.
#include <cstdint>

class IMemAdapter;

namespace log4cpp {
class Category;
} // namespace log4cpp

class PtpHal {
public:
    explicit PtpHal(IMemAdapter& window);
    PtpHal(const PtpHal&) = delete;
    PtpHal& operator=(const PtpHal&) = delete;

    int Read(uint32_t address, uint32_t* value);
    int Write(uint32_t address, uint32_t value);
    // values[i] = read of addresses[i], for i below count.
    int ReadBlock(uint32_t count, const uint32_t* addresses, uint32_t* values);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_Window;
};
