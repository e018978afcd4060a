#pragma once
// Watches GPIO input pins for edges on its own thread ("EventsProcess") and calls a callback
// with the pin number and the new value. The thread waits in poll on the pins' sysfs value
// files (edges arrive as urgent data) and on a wake-up pipe that AddEvent and the destructor
// signal, so it rebuilds its list or stops. The wait goes through the GpioKernel seam.
#include "gpio/GpioController.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"
#include "xp/CThread.h"

#include <atomic>
#include <cstdint>
#include <poll.h>
#include <vector>

namespace log4cpp {
class Category;
}

class GpioEventHandler {
public:
    using Callback = XP::CFunctor<void(unsigned int, int)>;

    struct Event_t {
        uint32_t pinNum; // bank-relative, as the caller passed it
        GpioController::GpioPinType_e pinType;
        int32_t fd;      // the pin's open "value" file
        Callback callback;
    };

    explicit GpioEventHandler(GpioController& gpioController);
    // Wakes the thread and joins it, then closes every descriptor.
    ~GpioEventHandler();
    GpioEventHandler(const GpioEventHandler&) = delete;
    GpioEventHandler& operator=(const GpioEventHandler&) = delete;

    // Starts watching a pin: exported, made an input, edge set, value file opened. Returns the
    // value file's descriptor, or -1.
    int AddEvent(uint32_t pinNum, GpioController::GpioPinType_e pinType, GpioController::GpioPinEdgeType_e edge,
                 const Callback& callback);
    bool CreateEvent(uint32_t pinNum, GpioController::GpioPinType_e pinType, GpioController::GpioPinEdgeType_e edge,
                     const Callback& callback, Event_t& event);
    // Wakes the thread so that it rebuilds its list of descriptors.
    bool Signal();
    bool CreateSignal();
    // The watched pins in order of addition (urgent data), then the wake-up pipe (input).
    std::vector<pollfd> GetPollFds();
    bool GetEvent(int fd, Event_t& event);
    // Drains up to 16 bytes, from the start of the file when rewind is set (which re-arms a
    // sysfs value file).
    bool ClearEventData(int fd, bool rewind);
    void ClearEvents();
    // One pass of the thread; false ends it.
    bool ProcessEventsThread();

private:
    static constexpr size_t READ_SIZE = 16;

    std::vector<Event_t> m_Events;
    int m_NotifyReadFd = -1;
    int m_NotifyWriteFd = -1;
    XP::CMutex m_Lock;
    XP::CThread m_Thread;
    GpioController& m_GpioController;
    log4cpp::Category& m_Log;
    std::atomic<bool> m_Stopping{false};
};
