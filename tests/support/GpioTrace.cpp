#include "support/GpioTrace.h"

#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

GpioTrace::GpioTrace(const std::vector<uint32_t>& gpioNums)
{
    m_Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Inotify < 0) {
        ADD_FAILURE() << "inotify_init1 failed";
        return;
    }
    for (uint32_t num : gpioNums) {
        const std::string dir = XP::DeviceRoot::Resolve("/sys/class/gpio/gpio" + std::to_string(num));
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/direction") << "out";
        const std::string value = dir + "/value";
        std::filesystem::remove(value);
        if (::mkfifo(value.c_str(), 0644) != 0) {
            ADD_FAILURE() << "mkfifo " << value << " failed";
            continue;
        }
        // Held open for reading so that writers neither block nor lose their bytes.
        const int fd = ::open(value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int wd = ::inotify_add_watch(m_Inotify, value.c_str(), IN_OPEN | IN_CLOSE_WRITE);
        if (fd < 0 || wd < 0) {
            ADD_FAILURE() << "cannot trace " << value;
            if (fd >= 0) {
                ::close(fd);
            }
            continue;
        }
        m_Fifos[num] = fd;
        m_WatchToGpio[wd] = num;
    }
}

GpioTrace::~GpioTrace()
{
    for (const auto& [num, fd] : m_Fifos) {
        ::close(fd);
    }
    if (m_Inotify >= 0) {
        ::close(m_Inotify);
    }
}

std::vector<GpioTrace::Write_t> GpioTrace::Take()
{
    // Opens and closes alternate in the queue, so consecutive writes of one line are never
    // merged into one event.
    std::vector<uint32_t> order;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while (m_Inotify >= 0 && (n = ::read(m_Inotify, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_CLOSE_WRITE) != 0) {
                if (auto it = m_WatchToGpio.find(event->wd); it != m_WatchToGpio.end()) {
                    order.push_back(it->second);
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The FIFOs are read after the event queue, so they may already hold the byte of a write
    // whose close event has not been read yet; that byte waits here for its event.
    std::map<uint32_t, std::deque<char>>& bytes = m_Pending;
    for (const auto& [num, fd] : m_Fifos) {
        char chunk[256];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof(chunk))) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] == '0' || chunk[i] == '1') {
                    bytes[num].push_back(chunk[i]);
                }
            }
        }
    }
    std::vector<Write_t> writes;
    for (uint32_t num : order) {
        auto& queue = bytes[num];
        if (queue.empty()) {
            ADD_FAILURE() << "gpio" << num << " was closed after writing without a value";
            continue;
        }
        writes.push_back({num, queue.front() == '1'});
        queue.pop_front();
    }
    return writes;
}

std::ostream& operator<<(std::ostream& os, const GpioTrace::Write_t& write)
{
    return os << "gpio" << write.gpioNum << "=" << (write.value ? 1 : 0);
}

} // namespace TestSupport
