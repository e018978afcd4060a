/*
 * Relays buffers between the two nodes, keeping one counter per node of the buffers it takes to be
 * queued there. StartStreaming maps and queues every camera buffer and starts only the capture
 * side. ProcessSrcVideo moves one filled buffer to the output node and starts that node after a
 * handoff while it is stopped. ProcessSinkVideo hands one sent buffer back to the camera. Either
 * handler sleeps briefly instead of acting while a side it needs is stopped or its node holds
 * fewer than MIN_QUEUED buffers.
 */
#include "usb/UvcStream.h"

#include "usb/UvcV4l2Ops.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <atomic>

namespace {

// A side that is not ready is looked at again this much later.
constexpr uint32_t NOT_READY_SLEEP_MS = 10;
// Each side keeps this many buffers queued before one moves on.
constexpr unsigned MIN_QUEUED = 2;

// Consecutive failures, shared by every camera function of the process.
std::atomic<unsigned> g_DequeFailures{0};
// Each success on its own step resets its counter to zero, so only an unbroken run of failures,
// from any stream of the process, reaches the limit.
std::atomic<unsigned> g_EnqueFailures{0};

// Counts one more failure; true (and the count restarted) when it passes the limit.
bool CountFailure(std::atomic<unsigned>& counter)
{
    // With FAILURE_CNT_LIMIT 10, the eleventh failure in a row returns true; the count then
    // restarts at 0, so the next true needs another eleven.
    if (++counter > UvcStream::FAILURE_CNT_LIMIT) {
        counter = 0;
        return true;
    }
    return false;
}

} // namespace

UvcStream::UvcStream() : m_Log(log4cpp::Category::getInstance("sw.usbuvcstream"))
{
}

UvcStream::~UvcStream() = default;

// Only records the descriptors and marks both sides stopped; buffers and streaming wait for
// StartStreaming. This class never closes the descriptors.
void UvcStream::Initialize(int captureFd, int outputFd)
{
    m_CaptureFd = captureFd;
    m_OutputFd = outputFd;
    m_CaptureStreaming = false;
    m_OutputStreaming = false;
}

void UvcStream::Uninitialize()
{
    if (IsStreamRunning()) {
        StopStreaming();
    }
}

int UvcStream::StartStreaming()
{
    // Clears the flag left by an earlier run, so the owner does not stop the new stream at once.
    m_Failure = false;
    // Buffers must be mapped and queued before stream-on; the output node stays stopped here until
    // ProcessSrcVideo has handed it a buffer.
    InitBuffers();
    return StartSrcStreaming();
}

void UvcStream::InitBuffers()
{
    (void)UvcV4l2Ops::InitCaptureVideoBuffers(m_CaptureFd, m_Buffers, NUM_BUFFERS);
    (void)UvcV4l2Ops::InitOutputVideoBuffers(m_OutputFd, NUM_BUFFERS);
    m_OutputQueued = 0;
    // Every mapped camera buffer was queued on the camera, so all of them start there: NUM_BUFFERS
    // asked, as many as the driver granted and mapped.
    m_CaptureQueued = static_cast<unsigned>(m_Buffers.size());
    // Lets StopStreaming release the buffers even when stream-on failed and neither side streams.
    m_BuffersReady = true;
}

int UvcStream::StartSrcStreaming()
{
    const int result = UvcV4l2Ops::EnableCaptureStreaming(m_CaptureFd, true);
    if (result != 0) {
        return result;
    }
    // Set only on success, so after a failed stream-on StopStreaming has nothing to turn off on
    // this side.
    m_CaptureStreaming = true;
    SW_LOG_DEBUG(m_Log, "Start capture streaming successful");
    return 0;
}

int UvcStream::StartSinkStreaming()
{
    const int result = UvcV4l2Ops::EnableOutputStreaming(m_OutputFd, true);
    if (result != 0) {
        return result;
    }
    m_OutputStreaming = true;
    SW_LOG_DEBUG(m_Log, "Start output streaming successful");
    return 0;
}

// Each side is turned off before the buffers are freed, since stream-off takes every buffer back
// from the driver's queues.
void UvcStream::StopStreaming()
{
    if (m_CaptureStreaming) {
        (void)UvcV4l2Ops::EnableCaptureStreaming(m_CaptureFd, false);
        // Cleared even when stream-off fails, so a second StopStreaming does not repeat it.
        m_CaptureStreaming = false;
    }
    if (m_OutputStreaming) {
        (void)UvcV4l2Ops::EnableOutputStreaming(m_OutputFd, false);
        m_OutputStreaming = false;
    }
    if (m_BuffersReady) {
        UninitBuffers();
    }
}

void UvcStream::UninitBuffers()
{
    (void)UvcV4l2Ops::UninitCaptureVideoBuffers(m_CaptureFd, m_Buffers);
    (void)UvcV4l2Ops::UninitOutputVideoBuffers(m_OutputFd);
    // With both counts at zero, both handlers only sleep until a new start refills them.
    m_CaptureQueued = 0;
    m_OutputQueued = 0;
    m_BuffersReady = false;
}

void UvcStream::ProcessSrcVideo()
{
    // A dequeue is tried only while at least MIN_QUEUED = 2 buffers are on the camera. From 2 one
    // is taken and 1 stays, so the camera always keeps one buffer to fill.
    if (!m_CaptureStreaming || m_CaptureQueued < MIN_QUEUED) {
        XP::CThread::Sleep(NOT_READY_SLEEP_MS);
        return;
    }
    v4l2_buffer filled{};
    filled.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    filled.memory = V4L2_MEMORY_MMAP;
    if (UvcV4l2Ops::DequeBuffer(m_CaptureFd, filled) != 0) {
        SW_LOG_WARN(m_Log, "Deque buffer from capture device failure, i %d, ic %d, oc %d", filled.index,
                    m_CaptureQueued, m_OutputQueued);
        if (CountFailure(g_DequeFailures)) {
            SW_LOG_ERROR(m_Log, "Capture stream failure for deque buffer");
            m_Failure = true;
        }
        return;
    }
    // A success ends the run of dequeue failures for every stream of the process, since the
    // counter is shared.
    g_DequeFailures = 0;
    --m_CaptureQueued;
    if (!QueueOnOutput(filled)) {
        if (CountFailure(g_EnqueFailures)) {
            SW_LOG_ERROR(m_Log, "Capture stream failure for enque buffer");
            m_Failure = true;
        }
        return;
    }
    g_EnqueFailures = 0;
    ++m_OutputQueued;
    // The output node starts after a handoff; if that start fails, it is tried again after the
    // next handoff.
    if (!m_OutputStreaming) {
        (void)StartSinkStreaming();
    }
}

// The output buffer gets the camera buffer's index, mapped address and length, so the gadget sends
// the same memory the camera filled. For example, camera buffer 3 mapped at A with length L
// becomes output buffer 3 with user pointer A and length L; bytesused carries the frame's size.
bool UvcStream::QueueOnOutput(const v4l2_buffer& filled)
{
    // An index the camera did not get from us has no mapping to hand over.
    const UvcFrameBuf_t* frame = filled.index < m_Buffers.size() ? m_Buffers[filled.index].get() : nullptr;
    v4l2_buffer out{};
    out.index = filled.index;
    out.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    out.memory = V4L2_MEMORY_USERPTR;
    if (frame != nullptr) {
        out.m.userptr = reinterpret_cast<unsigned long>(frame->address);
        out.length = static_cast<uint32_t>(frame->length);
        out.bytesused = filled.bytesused;
    }
    // A bad index and a refused queue share one log line and one false, so the caller counts both
    // as enqueue failures.
    if (frame == nullptr || UvcV4l2Ops::EnqueBuffer(m_OutputFd, out) != 0) {
        SW_LOG_ERROR(m_Log, "Enque buffer to output device error, i %d, ic %d, oc %d", filled.index, m_CaptureQueued,
                     m_OutputQueued);
        return false;
    }
    return true;
}

void UvcStream::ProcessSinkVideo()
{
    // Also waits while the camera is stopped. From 2 buffers on the output one is taken and 1
    // stays, so this step never empties the gadget.
    if (!m_OutputStreaming || !m_CaptureStreaming || m_OutputQueued < MIN_QUEUED) {
        XP::CThread::Sleep(NOT_READY_SLEEP_MS);
        return;
    }
    v4l2_buffer sent{};
    sent.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    sent.memory = V4L2_MEMORY_USERPTR;
    // Failures on this side are only logged: they feed no failure counter, so they never set the
    // failure flag.
    if (UvcV4l2Ops::DequeBuffer(m_OutputFd, sent) != 0) {
        SW_LOG_WARN(m_Log, "Deque buffer from output device failure, i %d, ic %d, oc %d", sent.index, m_CaptureQueued,
                    m_OutputQueued);
        return;
    }
    // A buffer the driver marks with an error still goes back to the camera, so a bad frame does
    // not take a buffer out of the ring.
    if ((sent.flags & V4L2_BUF_FLAG_ERROR) != 0) {
        SW_LOG_WARN(m_Log, "Deque buffer from output device error, i %d, ic %d, oc %d", sent.index, m_CaptureQueued,
                    m_OutputQueued);
    }
    --m_OutputQueued;
    v4l2_buffer back{};
    // The same index goes back, which names the camera's own mapping of that memory.
    back.index = sent.index;
    back.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    back.memory = V4L2_MEMORY_MMAP;
    if (UvcV4l2Ops::EnqueBuffer(m_CaptureFd, back) != 0) {
        SW_LOG_WARN(m_Log, "Enque buffer to output capture failure, i %d, ic %d, oc %d", sent.index, m_CaptureQueued,
                    m_OutputQueued);
        return;
    }
    ++m_CaptureQueued;
}
