/*
 * Runs one camera function. The constructor opens the capture node, the output node and a wake
 * eventfd, and builds the thread without starting it. Initialize reads the configfs entries and
 * prepares UvcStream and UvcEvents, and EnableStream starts the thread, whose body makes one
 * select per call. DisableStream and the destructor write the eventfd before cancelling, so the
 * thread leaves its wait at once.
 */
#include "usb/UvcFunction.h"

#include "core/CommonInterface.h"
#include "usb/UvcConfigfsReader.h"
#include "usb/UvcV4l2Kernel.h"
#include "usb/UvcV4l2Ops.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The longest a single wait lasts; a timeout counts as a select failure.
constexpr long SELECT_TIMEOUT_S = 2;
// A camera that has gone keeps its node readable; the thread looks again this much later
// instead of spinning on it.
constexpr uint32_t GONE_CAMERA_SLEEP_MS = 100;

// Consecutive select failures, shared by every camera function of the process.
std::atomic<unsigned> g_SelectFailures{0};

} // namespace

UvcFunction::UvcFunction(const UsbFunctionPath_t& path)
    : m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Thread(std::make_unique<XP::CThread>([this] { return UvcStreamProcess(); }, "SW-UvcFunction",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_Log(log4cpp::Category::getInstance("sw.usbuvcfunction"))
{
    m_CaptureFd = UvcV4l2Ops::OpenCaptureVideoDevice(path.sourcePath);
    m_OutputFd = UvcV4l2Ops::OpenOutputVideoDevice(path.functionPath);
    // If any of the three descriptors fails, the function is marked failed; the ones that did open
    // are closed by the destructor.
    if (m_CaptureFd < 0 || m_OutputFd < 0 || m_WakeFd < 0) {
        m_Failed = true;
        SW_LOG_ERROR(m_Log, "This function will not work because the video device failed to open");
    }
}

UvcFunction::~UvcFunction()
{
    // Wakes before cancelling, since otherwise the thread could sit up to SELECT_TIMEOUT_S in
    // select before seeing the cancel.
    Wake();
    m_Thread->Cancel();
    // The camera's buffers stay mapped until the stream lets them go.
    if (!m_Failed) {
        m_Stream.StopStreaming();
    }
    for (int fd : {m_CaptureFd, m_OutputFd}) {
        if (fd >= 0) {
            (void)UvcV4l2Kernel::Get().Close(fd);
        }
    }
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
    }
}

bool UvcFunction::Initialize(const std::string& functionId)
{
    if (m_Failed) {
        return false;
    }
    UvcFunctionParam_t param;
    if (!ParseFunction(functionId, param)) {
        SW_LOG_ERROR(m_Log, "This function will not work because the uvc gadget failed to parse");
        m_Failed = true;
        return false;
    }
    m_Stream.Initialize(m_CaptureFd, m_OutputFd);
    m_Events.Initialize(m_CaptureFd, m_OutputFd, param);
    return true;
}

bool UvcFunction::ParseFunction(const std::string& functionId, UvcFunctionParam_t& out)
{
    if (!UvcConfigfsReader::Read(functionId, out)) {
        SW_LOG_ERROR(m_Log, "Failed to parse function of %s", functionId.c_str());
        return false;
    }
    return true;
}

bool UvcFunction::EnableStream()
{
    return !m_Failed && m_Thread->Run();
}

bool UvcFunction::DisableStream()
{
    if (m_Failed) {
        return false;
    }
    Wake();
    m_Thread->Cancel();
    m_Stream.StopStreaming();
    return true;
}

bool UvcFunction::Uninitialize()
{
    if (m_Failed) {
        return false;
    }
    m_Events.Uninitialize();
    m_Stream.Uninitialize();
    return true;
}

void UvcFunction::Wake()
{
    if (m_WakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_WakeFd, &one, sizeof(one));
    }
}

bool UvcFunction::UvcStreamProcess()
{
    fd_set readable;
    fd_set writable;
    fd_set exceptional;
    // The sets are rebuilt on each call because select overwrites them with what was ready.
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&exceptional);
    FD_SET(m_CaptureFd, &readable);
    FD_SET(m_WakeFd, &readable);
    FD_SET(m_OutputFd, &writable);
    FD_SET(m_OutputFd, &exceptional);
    timeval timeout{SELECT_TIMEOUT_S, 0};
    const int count = std::max({m_CaptureFd, m_OutputFd, m_WakeFd}) + 1;
    const int result = UvcV4l2Kernel::Get().Select(count, &readable, &writable, &exceptional, &timeout);
    // A pending cancel or the wake descriptor ends the thread before anything else is handled.
    if (m_Thread->IsCancelRequested() || (result > 0 && FD_ISSET(m_WakeFd, &readable))) {
        return false;
    }
    if (result <= 0) {
        // A timeout gives 0 and is logged with errno taken as 0. With a limit of 3, the fourth
        // consecutive failure across all functions, and each one after it, stops this function's
        // stream.
        const int error = result < 0 ? errno : 0;
        SW_LOG_ERROR(m_Log, "select error ret %d, err: %d, %s", result, error, strerror(error));
        if (++g_SelectFailures > SELECT_FAILURE_LIMIT) {
            SW_LOG_ERROR(m_Log, "Unrecoverable failure");
            m_Stream.StopStreaming();
        }
        return true;
    }
    // Any successful wait in any function restarts the shared count.
    g_SelectFailures = 0;
    // If the camera fails the check, a running stream is stopped and each turn then sleeps 100 ms
    // until the camera checks out again.
    if (!UvcV4l2Ops::CheckUvcDevice(m_CaptureFd)) {
        if (m_Stream.IsStreamRunning()) {
            SW_LOG_DEBUG(m_Log, "capture uvc device state invalid");
            m_Stream.StopStreaming();
        }
        XP::CThread::Sleep(GONE_CAMERA_SLEEP_MS);
        return true;
    }
    // Host requests come before video, so a start or stop takes effect in the same turn.
    if (FD_ISSET(m_OutputFd, &exceptional)) {
        HandleHostRequests();
    }
    if (FD_ISSET(m_OutputFd, &writable)) {
        m_Stream.ProcessSinkVideo();
        if (m_Stream.IsStreamFailure()) {
            m_Stream.StopStreaming();
        }
    }
    if (FD_ISSET(m_CaptureFd, &readable)) {
        m_Stream.ProcessSrcVideo();
        if (m_Stream.IsStreamFailure()) {
            m_Stream.StopStreaming();
        }
    }
    if (m_Stream.IsStreamRunning() && !g_usbConnectStatus.load()) {
        SW_LOG_DEBUG(m_Log, "usb cable disconnection detected, stop the uvc stream");
        m_Stream.StopStreaming();
        // The stream is already stopped, so clearing this keeps HandleHostRequests from stopping
        // it again for a disconnect.
        m_Events.ClearStreamShutdownFlag();
    }
    return true;
}

void UvcFunction::HandleHostRequests()
{
    // Handles one event per call and acts on at most one flag, with start first; any other flag
    // stays set for a later call.
    m_Events.ProcessSinkEvents();
    if (m_Events.IsStreamStartRequest()) {
        (void)m_Stream.StartStreaming();
        m_Events.ClearStreamStartFlag();
    } else if (m_Events.IsStreamStopRequest()) {
        m_Stream.StopStreaming();
        m_Events.ClearStreamStopFlag();
    } else if (m_Events.IsStreamShutdownRequst()) {
        m_Stream.StopStreaming();
        m_Events.ClearStreamShutdownFlag();
    }
}
