#pragma once
// Records the values written to sysfs GPIO lines, in the order they were written across all
// traced lines. Each traced line gets a directory under the active device root whose "value"
// is a FIFO held open by the trace, so every write is kept (a plain file would only show the
// last one); an inotify watch on the FIFOs gives the order between lines. Only writes are
// traced: reading a traced line's value would block.
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <vector>

namespace TestSupport {

class GpioTrace {
public:
    struct Write_t {
        uint32_t gpioNum; // sysfs number
        bool value;
        bool operator==(const Write_t&) const = default;
    };

    // Sysfs numbers of the lines to trace; a TempRoot must be active.
    explicit GpioTrace(const std::vector<uint32_t>& gpioNums);
    ~GpioTrace();
    GpioTrace(const GpioTrace&) = delete;
    GpioTrace& operator=(const GpioTrace&) = delete;

    // The writes since the last call, oldest first.
    std::vector<Write_t> Take();

private:
    int m_Inotify = -1;
    std::map<int, uint32_t> m_WatchToGpio;
    std::map<uint32_t, int> m_Fifos;
    std::map<uint32_t, std::deque<char>> m_Pending; // values read ahead of their close event
};

std::ostream& operator<<(std::ostream& os, const GpioTrace::Write_t& write);

} // namespace TestSupport
