/*
 * AddEvent prepares a pin through GpioController, appends an Event_t under m_Lock, then writes to
 * the wake-up pipe. Each pass of ProcessEventsThread polls a fresh snapshot of descriptors through
 * GpioKernel. For each pin with urgent data it re-arms the value file, reads the level and calls
 * the callback. The pipe is created before the thread starts, and the destructor sets m_Stopping
 * before waking it.
 */
#include "gpio/GpioEventHandler.h"

#include "gpio/GpioKernel.h"
#include "xp/CDirectory.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Six bytes are written per wake-up; the content is only drained, never checked.
const char NOTIFY_MSG[] = "Notify";

} // namespace

GpioEventHandler::GpioEventHandler(GpioController& gpioController)
    : m_Lock(),
      m_Thread(XP::CFunctor<bool()>(this, &GpioEventHandler::ProcessEventsThread), "EventsProcess",
               XP::CThread::GetPriority(), XP::CThread::GetPolicy()),
      m_GpioController(gpioController),
      m_Log(log4cpp::Category::getInstance("sw.gpioeventhandler"))
{
    // The pipe is made before Run so the first pass already polls it, and Run sits in the body so
    // the thread starts only after every member is constructed.
    CreateSignal();
    m_Thread.Run();
}

GpioEventHandler::~GpioEventHandler()
{
    // The thread waits in poll without a time limit: it must be woken before it can be joined.
    m_Stopping = true;
    // m_Stopping is set first, so the pass that the pipe wakes sees it and returns false.
    Signal();
    m_Thread.Cancel();
    ClearEvents();
}

bool GpioEventHandler::CreateSignal()
{
    int fds[2] = {-1, -1};
    // With O_NONBLOCK a full pipe makes Signal fail instead of blocking its caller; on failure
    // both fds stay -1, so Signal refuses and the pipe is left out of polling.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_Log.error("%s(%u) Failed to create the notify pipe", __func__, __LINE__);
        return false;
    }
    m_NotifyReadFd = fds[0];
    m_NotifyWriteFd = fds[1];
    return true;
}

bool GpioEventHandler::Signal()
{
    if (m_NotifyWriteFd < 0) {
        m_Log.error("%s(%u) Notify fd is invalid", __func__, __LINE__);
        return false;
    }
    const size_t length = sizeof(NOTIFY_MSG) - 1;
    if (::write(m_NotifyWriteFd, NOTIFY_MSG, length) != static_cast<ssize_t>(length)) {
        m_Log.error("%s(%u) Failed to write %s msg", __func__, __LINE__, NOTIFY_MSG);
        return false;
    }
    return true;
}

bool GpioEventHandler::CreateEvent(uint32_t pinNum, GpioController::GpioPinType_e pinType,
                                   GpioController::GpioPinEdgeType_e edge, const Callback& callback, Event_t& event)
{
    uint32_t gpioNum = 0;
    if (m_GpioController.GetGpioNum(pinNum, pinType, gpioNum) != 0) {
        m_Log.error("%s(%u) Failed to get gpio num", __func__, __LINE__);
        return false;
    }
    const std::string dir = GpioController::GetGpioDir(gpioNum);
    XP::CDirectory directory;
    // A directory that cannot be opened means the pin is not exported yet; the export result is
    // not checked, and the open of the value file below decides.
    if (!directory.Open(XP::DeviceRoot::Resolve(dir))) {
        m_Log.debug("%s(%u) Export gpio %u before set", __func__, __LINE__, gpioNum);
        m_GpioController.ExportGpio(gpioNum);
    }
    directory.Close();
    m_GpioController.SetDirection(gpioNum, GpioController::GPIO_DIRECTION_IN);
    m_GpioController.SetGpioEdge(gpioNum, edge);
    const std::string valuePath = dir + "/value";
    // The descriptor stays open for the event's life and doubles as its key in GetEvent and its
    // entry in the poll list.
    const int fd = ::open(XP::DeviceRoot::Resolve(valuePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_Log.error("%s(%u) Failed to open gpio %s file", __func__, __LINE__, valuePath.c_str());
        return false;
    }
    event.pinNum = pinNum;
    event.pinType = pinType;
    event.fd = fd;
    event.callback = callback;
    return true;
}

int GpioEventHandler::AddEvent(uint32_t pinNum, GpioController::GpioPinType_e pinType,
                               GpioController::GpioPinEdgeType_e edge, const Callback& callback)
{
    Event_t event{};
    if (!CreateEvent(pinNum, pinType, edge, callback, event)) {
        m_Log.error("%s(%u) Failed to create pin num %u event", __func__, __LINE__, pinNum);
        return -1;
    }
    {
        XP::CMutexLocker lock(m_Lock);
        // The thread polls a snapshot, so Signal after the push wakes it to rebuild the list with
        // the new descriptor.
        m_Events.push_back(event);
    }
    Signal();
    return event.fd;
}

std::vector<pollfd> GpioEventHandler::GetPollFds()
{
    XP::CMutexLocker lock(m_Lock);
    std::vector<pollfd> fds;
    // One slot per pin plus one for the pipe; pins ask for POLLPRI because sysfs reports an edge
    // as urgent data.
    fds.reserve(m_Events.size() + 1);
    for (const auto& event : m_Events) {
        fds.push_back(pollfd{event.fd, POLLPRI, 0});
    }
    if (m_NotifyReadFd > 0) {
        fds.push_back(pollfd{m_NotifyReadFd, POLLIN, 0});
    }
    return fds;
}

bool GpioEventHandler::GetEvent(int fd, Event_t& event)
{
    XP::CMutexLocker lock(m_Lock);
    for (const auto& candidate : m_Events) {
        if (candidate.fd == fd) {
            // A copy is returned so the callback later runs without m_Lock held.
            event = candidate;
            return true;
        }
    }
    return false;
}

bool GpioEventHandler::ClearEventData(int fd, bool rewind)
{
    if (fd < 0) {
        m_Log.error("%s(%u) The %d fd is invalid", __func__, __LINE__, fd);
        return false;
    }
    // A sysfs value file stays signalled until it is read again from its start, so an edge is
    // re-armed by rewinding before the read.
    if (rewind && ::lseek(fd, 0, SEEK_SET) < 0) {
        m_Log.error("%s(%u) Failed to lseek", __func__, __LINE__);
        return false;
    }
    char buffer[READ_SIZE];
    if (::read(fd, buffer, sizeof(buffer)) < 0) {
        m_Log.error("%s(%u) Failed to read", __func__, __LINE__);
        return false;
    }
    return true;
}

void GpioEventHandler::ClearEvents()
{
    XP::CMutexLocker lock(m_Lock);
    for (const auto& event : m_Events) {
        if (event.fd > 0) {
            ::close(event.fd);
        }
    }
    if (m_NotifyReadFd > 0) {
        ::close(m_NotifyReadFd);
        m_NotifyReadFd = -1;
    }
    if (m_NotifyWriteFd > 0) {
        ::close(m_NotifyWriteFd);
        m_NotifyWriteFd = -1;
    }
    m_Events.clear();
}

bool GpioEventHandler::ProcessEventsThread()
{
    if (m_Stopping) {
        return false;
    }
    std::vector<pollfd> fds = GetPollFds();
    if (fds.empty()) {
        m_Log.warn("%s(%u) The poll fds is empty", __func__, __LINE__);
        XP::CThread::Sleep(1000);
        return !m_Stopping;
    }
    // Timeout -1 waits without limit; a failed poll ends the thread.
    if (GpioKernel::Get().Poll(fds.data(), fds.size(), -1) < 0) {
        m_Log.error("%s(%u) Failed to poll", __func__, __LINE__);
        return false;
    }
    // Example: with two pins and the pipe, an edge on the second pin sets POLLPRI on entry 1, so
    // its file is rewound and drained, the level read and the callback given (pinNum, 0 or 1).
    // Three Signals leave 18 bytes in the pipe; a 16-byte read leaves 2, so the next poll returns
    // at once and drains them.
    for (const auto& entry : fds) {
        if (entry.revents & POLLPRI) {
            ClearEventData(entry.fd, true);
            Event_t event{};
            if (GetEvent(entry.fd, event)) {
                bool value = false;
                // If GetValue fails, value stays false and the callback still gets 0.
                m_GpioController.GetValue(event.pinNum, event.pinType, value);
                if (event.callback) {
                    event.callback(event.pinNum, value ? 1 : 0);
                }
            }
            if (entry.revents & POLLIN) {
                ClearEventData(entry.fd, false);
            }
        } else if (entry.revents & POLLIN) {
            ClearEventData(entry.fd, false);
        }
    }
    return !m_Stopping;
}
