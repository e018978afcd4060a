#pragma once
// The V4L2 calls of the camera function, on the camera's capture node and the UVC gadget's
// output node, all through the UvcV4l2Kernel seam. Static and stateless, so the stream, the
// request side and the node lookup share them from any thread. Every failure is logged with
// the system's error text and number and answered as the table of each call says; nothing is
// retried here.
#include "usb/UvcTypes.h"

#include <memory>
#include <string>
#include <vector>

struct v4l2_event;
struct v4l2_format;
struct v4l2_fract;

class UvcV4l2Ops {
public:
    UvcV4l2Ops() = delete;

    using Buffers = std::vector<std::shared_ptr<UvcFrameBuf_t>>;

    // A descriptor, or -1 when the node cannot be opened or lacks capture and streaming.
    static int OpenCaptureVideoDevice(const std::string& path);
    // A descriptor, or -1 when the node cannot be opened or lacks video output.
    static int OpenOutputVideoDevice(const std::string& path);
    // Video capture and not metadata capture, judged by the node's own capabilities when it
    // reports them; false when it cannot be asked.
    static bool IsCaptureVideoDevice(const std::string& path);
    // False only when the node answers that its device is gone (EIO, ENODEV).
    static bool CheckUvcDevice(int fd);

    // Memory-mapped camera buffers, each mapped into buffers; 0, -1 (none granted or refused)
    // or -22 (a query or mapping failed; the buffers mapped so far stay in the list).
    static int ReqCaptureVideoBuffers(int fd, Buffers& buffers, unsigned count);
    static int EnqueCaptureVideoBuffers(int fd, Buffers& buffers);
    // Request and queue; 0 or -1.
    static int InitCaptureVideoBuffers(int fd, Buffers& buffers, unsigned count);
    // Unmaps and empties the list and frees the node's buffers; 0, or -1 when the free fails.
    static int UninitCaptureVideoBuffers(int fd, Buffers& buffers);
    // User-pointer buffers on the output node; 0 or -1.
    static int ReqOutputVideoBuffers(int fd, unsigned count);
    static int InitOutputVideoBuffers(int fd, unsigned count);
    static int UninitOutputVideoBuffers(int fd);
    static int EnableCaptureStreaming(int fd, bool on);
    static int EnableOutputStreaming(int fd, bool on);

    // 0 or -1 (logged).
    static int EnqueBuffer(int fd, v4l2_buffer& buffer);
    static int DequeBuffer(int fd, v4l2_buffer& buffer);
    static int QueueBuffer(int fd, bool enqueue, v4l2_buffer& buffer);
    static int DequeEvent(int fd, v4l2_event& event);
    static int SubscribeEvent(int fd, unsigned type);
    static int UnsubscribeEvent(int fd, unsigned type);
    static int SendResponse(int fd, UvcReqData_t& response);

    // Only the brightness control is taken (else -22); 0, -1, or -22 when the camera lacks it.
    static int SetControl(int fd, int value, unsigned controlId);
    static int SetFormat(int fd, v4l2_format& format);
    static int GetFormat(int fd);
    // The camera's time per frame becomes rate.denominator / rate.numerator seconds.
    static int SetFrameRate(int fd, const v4l2_fract& rate);
    static std::string GetFourCCStr(uint32_t code);
    // "MJPG" -> its code; shorter texts are padded with blanks.
    static uint32_t GetFourCC(const std::string& text);
};
