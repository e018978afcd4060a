#pragma once
// Moves a camera's pictures to the UVC gadget without copying: every buffer the camera fills
// (memory-mapped) is queued on the gadget's output node as a user-pointer buffer with the same
// index, and every buffer the gadget has sent goes back to the camera. The output node starts
// with its first buffer. Repeated dequeue or queue failures (more than FAILURE_CNT_LIMIT in a
// row, counted across all camera functions of the process) set the failure flag, on which the
// owner stops the stream.
//
// Threads: used only on the thread of its UvcFunction, except StopStreaming, which the gadget
// processor calls once that thread is stopped; no lock. Failures of V4L2 calls are logged by
// UvcV4l2Ops and here; a stopped stream has released its buffers.
#include "usb/UvcTypes.h"

#include <memory>
#include <vector>

namespace log4cpp {
class Category;
}

class UvcStream {
public:
    static constexpr unsigned NUM_BUFFERS = 10;
    static constexpr unsigned FAILURE_CNT_LIMIT = 10;

    UvcStream();
    ~UvcStream();
    UvcStream(const UvcStream&) = delete;
    UvcStream& operator=(const UvcStream&) = delete;

    void Initialize(int captureFd, int outputFd);
    // Stops the stream if either side streams.
    void Uninitialize();
    // Buffers on both nodes and the camera streaming; 0, or the camera's stream-on failure.
    int StartStreaming();
    void StopStreaming();
    // The capture node has a filled buffer: hand it to the output node.
    void ProcessSrcVideo();
    // The output node has sent a buffer: give it back to the camera.
    void ProcessSinkVideo();
    bool IsStreamRunning() const { return m_CaptureStreaming || m_OutputStreaming; }
    bool IsStreamFailure() const { return m_Failure; }

    void InitBuffers();
    void UninitBuffers();
    int StartSrcStreaming();
    int StartSinkStreaming();

    unsigned CaptureQueued() const { return m_CaptureQueued; }
    unsigned OutputQueued() const { return m_OutputQueued; }

private:
    // Queues the camera buffer on the output node; false on failure.
    bool QueueOnOutput(const v4l2_buffer& filled);

    int m_CaptureFd = -1;
    bool m_CaptureStreaming = false;
    unsigned m_CaptureQueued = 0;
    int m_OutputFd = -1;
    bool m_OutputStreaming = false;
    unsigned m_OutputQueued = 0;
    std::vector<std::shared_ptr<UvcFrameBuf_t>> m_Buffers;
    bool m_Failure = false;
    bool m_BuffersReady = false;
    log4cpp::Category& m_Log;
};
