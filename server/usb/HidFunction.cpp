/*
 * Relays input reports from one imported HID interface to one gadget node. Enable opens the source
 * through HidApi and starts a worker whose body reads a report with a timeout and writes it to the
 * node. The node is opened lazily and reopened after it disappears. Disable and the worker share
 * m_PassLock, which the body holds across each read and write, so the source and node close only
 * between passes. The constructor only creates the thread; nothing runs until Enable.
 */
#include "usb/HidFunction.h"

#include "usb/HidApi.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t REPORT_BUFFER_SIZE = 256;
// Bounds each read, so a pass that gets no report releases the lock about once a second.
constexpr int READ_TIMEOUT_MS = 1000;
// A host that stops polling the gadget's endpoint holds a write; the wait for room is bounded
// so that Disable never waits on it for long.
constexpr int WRITE_TIMEOUT_MS = 1000;
// Pause between passes while the source or node is missing, or after a read error.
constexpr uint32_t NODE_POLL_MS = 50;
// Interval given to each of the three failure counters used by the limited error logs.
constexpr uint32_t FAILURE_LOG_INTERVAL_S = 60;

} // namespace

HidFunction::HidFunction(const std::string& functionPath, const std::string& sourcePath)
    : m_Thread(std::make_unique<XP::CThread>([this] { return HidFuncEventProcess(); }, "HID-FUNC-PROC",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_FunctionPath(functionPath),
      m_SourcePath(sourcePath),
      m_Log(log4cpp::Category::getInstance("sw.usbhidfunc")),
      m_OpenFailures(FAILURE_LOG_INTERVAL_S),
      m_WriteFailures(FAILURE_LOG_INTERVAL_S),
      m_ReadFailures(FAILURE_LOG_INTERVAL_S)
{
    SW_LOG_DEBUG(m_Log, "HidFunction");
}

HidFunction::~HidFunction()
{
    SW_LOG_DEBUG(m_Log, "~HidFunction");
    // Disable runs before Cancel, so the handles are closed under the lock before the thread is
    // asked to end.
    Disable();
    m_Thread->Cancel();
}

bool HidFunction::Enable()
{
    HidApi& hid = HidApi::Get();
    hid_device* device = hid.OpenPath(m_SourcePath.c_str());
    if (device == nullptr) {
        SW_LOG_ERROR(m_Log, "Unable to open FuncPath:[%s} device by path", m_SourcePath.c_str());
        return false;
    }
    (void)hid.SetNonBlocking(device, 1);
    {
        // Handle and flag are set under the lock before the worker starts, so its first pass sees
        // the device.
        std::lock_guard<std::mutex> lock(m_PassLock);
        m_Device = device;
        m_Enabled = true;
    }
    (void)m_Thread->Run();
    return true;
}

void HidFunction::Disable()
{
    // A relay that never enabled, or is already disabled, has nothing to close, so repeated calls
    // do nothing.
    if (!m_Enabled.load()) {
        return;
    }
    m_Thread->Pause();
    // Taking the lock waits for any pass in progress, so the handles are never closed under a read
    // or a write.
    std::lock_guard<std::mutex> lock(m_PassLock);
    CloseNode();
    if (m_Device != nullptr) {
        HidApi::Get().Close(m_Device);
        m_Device = nullptr;
    }
    m_Enabled = false;
}

int HidFunction::CheckFuncDevice()
{
    const std::string node = XP::DeviceRoot::Resolve(m_FunctionPath);
    if (::access(node.c_str(), F_OK) != 0) {
        // The node was made anew when it comes back; the old descriptor would write nowhere.
        CloseNode();
        return -1;
    }
    // An open descriptor is reused while the node exists; only the existence check runs on each
    // pass.
    if (m_NodeFd >= 0) {
        return 0;
    }
    m_NodeFd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (m_NodeFd < 0) {
        SW_LOG_ERROR_LIMITED(m_Log, m_OpenFailures, "Unable to open device path:[%s]", m_FunctionPath.c_str());
        return -1;
    }
    (void)m_OpenFailures.Reset();
    return 0;
}

bool HidFunction::HidFuncEventProcess()
{
    std::unique_lock<std::mutex> lock(m_PassLock);
    // With no device after Disable, or no node yet, the lock is released before sleeping, so
    // Disable is not held up by the pause.
    if (m_Device == nullptr || CheckFuncDevice() < 0) {
        lock.unlock();
        XP::CThread::Sleep(NODE_POLL_MS);
        return true;
    }
    unsigned char report[REPORT_BUFFER_SIZE];
    const int got = HidApi::Get().ReadTimeout(m_Device, report, sizeof(report), READ_TIMEOUT_MS);
    // The report is written with the length it was read with; a failed write is only logged, and
    // the relay carries on.
    if (got > 0) {
        (void)WriteReport(report, got);
        return true;
    }
    // A result of 0 is a read timeout, and the next pass starts at once.
    if (got < 0) {
        // A source that went answers at once; without a pause the relay would spin.
        SW_LOG_ERROR_LIMITED(m_Log, m_ReadFailures, "read report from %s failed: %ls", m_SourcePath.c_str(),
                             HidApi::Get().Error(m_Device) != nullptr ? HidApi::Get().Error(m_Device) : L"");
        lock.unlock();
        XP::CThread::Sleep(NODE_POLL_MS);
    }
    return true;
}

bool HidFunction::WriteReport(const unsigned char* report, int length)
{
    pollfd ready{m_NodeFd, POLLOUT, 0};
    // Waits at most WRITE_TIMEOUT_MS for room; a timeout, an error or a short write all count as a
    // failed write.
    const bool writable = ::poll(&ready, 1, WRITE_TIMEOUT_MS) > 0 && (ready.revents & POLLOUT) != 0;
    if (!writable || ::write(m_NodeFd, report, static_cast<size_t>(length)) != length) {
        SW_LOG_ERROR_LIMITED(m_Log, m_WriteFailures, "write report error!\n");
        return false;
    }
    return true;
}

void HidFunction::CloseNode()
{
    // Calling it again is harmless, since the descriptor is set to -1 after closing.
    if (m_NodeFd >= 0) {
        ::close(m_NodeFd);
        m_NodeFd = -1;
    }
}
