/*
 * Builds each V4L2 operation from one or more ioctls through the kernel seam, using a local
 * wrapper that repeats a call cut short by a signal. Camera buffers are set up in the order
 * request, query, map, queue. The gadget output only reserves slots, because each queue call
 * brings a camera mapping's address. A failure is logged with strerror(errno) and errno read right
 * after the failing call, then answered with -1 or -22.
 */
#include "usb/UvcV4l2Ops.h"

#include "usb/UvcV4l2Kernel.h"
#include "xp/Log.h"

#include <linux/usb/g_uvc.h>
#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

log4cpp::Category& Log()
{
    // A function static, so the category is fetched once, on first use, rather than during static
    // initialization.
    static log4cpp::Category& category = log4cpp::Category::getInstance("sw.usbuvcv4l2ops");
    return category;
}

UvcV4l2Kernel& Kernel()
{
    return UvcV4l2Kernel::Get();
}

// Repeats the call while it fails with EINTR, so a signal during a blocking dequeue is not taken
// as a failure; any other error returns at once with errno left for the caller's log.
int Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = Kernel().Ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The capabilities that describe this node: its own when the driver reports them per node.
uint32_t NodeCapabilities(const v4l2_capability& cap)
{
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole device and device_caps only
    // this node. Without this choice, a metadata node sharing a device with a video node would
    // also appear to capture video.
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
}

int RequestBuffers(int fd, v4l2_buf_type type, v4l2_memory memory, unsigned count, v4l2_requestbuffers& request)
{
    // Cleared so the reserved fields are zero. The driver may lower count, and callers read the
    // granted number back from request; a count of 0 frees the node's buffers.
    request = {};
    request.count = count;
    request.type = type;
    request.memory = memory;
    return Ioctl(fd, VIDIOC_REQBUFS, &request);
}

const char* OnOff(bool on)
{
    return on ? "Enable" : "Disable";
}

} // namespace

// Every refusal after the open closes the descriptor, so -1 never leaves one open. The checks run
// in order, so the log names the first missing capability.
int UvcV4l2Ops::OpenCaptureVideoDevice(const std::string& path)
{
    const int fd = Kernel().Open(path, O_RDWR);
    if (fd < 0) {
        SW_LOG_ERROR(Log(), "Open capture device %s failed: %s (%d)", path.c_str(), strerror(errno), errno);
        return -1;
    }
    v4l2_capability cap{};
    bool refused = true;
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        SW_LOG_ERROR(Log(), "query capture device %s failed: %s (%d)", path.c_str(), strerror(errno), errno);
    } else if ((NodeCapabilities(cap) & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        SW_LOG_ERROR(Log(), "%s can't capture", path.c_str());
    } else if ((NodeCapabilities(cap) & V4L2_CAP_STREAMING) == 0) {
        SW_LOG_ERROR(Log(), "%s can't streaming", path.c_str());
    } else {
        refused = false;
    }
    if (refused) {
        (void)Kernel().Close(fd);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Open capture device %s successful", path.c_str());
    return fd;
}

// Unlike the capture side, this does not require V4L2_CAP_STREAMING.
int UvcV4l2Ops::OpenOutputVideoDevice(const std::string& path)
{
    const int fd = Kernel().Open(path, O_RDWR);
    if (fd < 0) {
        SW_LOG_ERROR(Log(), "Open output  device %s failed: %s (%d)", path.c_str(), strerror(errno), errno);
        return -1;
    }
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        SW_LOG_ERROR(Log(), "query output  device %s failed: %s (%d)", path.c_str(), strerror(errno), errno);
        (void)Kernel().Close(fd);
        return -1;
    }
    if ((NodeCapabilities(cap) & V4L2_CAP_VIDEO_OUTPUT) == 0) {
        SW_LOG_ERROR(Log(), "%s can't output", path.c_str());
        (void)Kernel().Close(fd);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Open output  device %s successful", path.c_str());
    return fd;
}

// Opens the node only to ask it and closes it before judging. A node that reports both video and
// metadata capture is refused.
bool UvcV4l2Ops::IsCaptureVideoDevice(const std::string& path)
{
    const int fd = Kernel().Open(path, O_RDWR);
    if (fd < 0) {
        return false;
    }
    v4l2_capability cap{};
    const bool queried = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    (void)Kernel().Close(fd);
    if (!queried) {
        return false;
    }
    const uint32_t caps = NodeCapabilities(cap);
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_META_CAPTURE) == 0;
}

// Errors other than EIO and ENODEV, for example EBUSY or EINVAL, still count as the device being
// there.
bool UvcV4l2Ops::CheckUvcDevice(int fd)
{
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        return errno != EIO && errno != ENODEV;
    }
    return true;
}

// Works on the count the driver granted, not the count asked: asking 10 and being granted 4 maps
// 4. Each buffer is queried for its size and mmap offset, then mapped shared, read and write, so
// the process sees what the camera writes.
int UvcV4l2Ops::ReqCaptureVideoBuffers(int fd, Buffers& buffers, unsigned count)
{
    v4l2_requestbuffers request{};
    if (RequestBuffers(fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_MEMORY_MMAP, count, request) < 0) {
        SW_LOG_ERROR(Log(), "Request capture video buffers failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    if (request.count == 0) {
        SW_LOG_ERROR(Log(), "There are no valid buffers");
        return -1;
    }
    for (unsigned i = 0; i < request.count; ++i) {
        auto frame = std::make_shared<UvcFrameBuf_t>();
        frame->buffer.index = i;
        frame->buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        frame->buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd, VIDIOC_QUERYBUF, &frame->buffer) < 0) {
            SW_LOG_ERROR(Log(), "Query capture video buffers failed: %s (%d)", strerror(errno), errno);
            return -22;
        }
        void* address =
            Kernel().Mmap(frame->buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, frame->buffer.m.offset);
        if (address == MAP_FAILED) {
            SW_LOG_ERROR(Log(), "Unable to map capture video buffer %u: %s (%d)", i, strerror(errno), errno);
            return -22;
        }
        frame->address = address;
        // Kept from the queried length, because Munmap needs the same length later.
        frame->length = frame->buffer.length;
        buffers.push_back(frame);
    }
    SW_LOG_DEBUG(Log(), "Request %u capture buffers successful", request.count);
    return 0;
}

// Queues each listed buffer by its index, in list order, with a fresh record. The first refusal
// stops the loop and leaves the earlier buffers queued.
int UvcV4l2Ops::EnqueCaptureVideoBuffers(int fd, Buffers& buffers)
{
    for (const auto& frame : buffers) {
        v4l2_buffer buffer{};
        buffer.index = frame->buffer.index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            SW_LOG_ERROR(Log(), "Enque capture video buffers failed : %s (%d)", strerror(errno), errno);
            return -1;
        }
    }
    return 0;
}

int UvcV4l2Ops::InitCaptureVideoBuffers(int fd, Buffers& buffers, unsigned count)
{
    // The || runs the queue step only after a successful request, and folds the -22 of a failed
    // query or mapping into -1.
    if (ReqCaptureVideoBuffers(fd, buffers, count) != 0 || EnqueCaptureVideoBuffers(fd, buffers) != 0) {
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Init capture video buffers successful");
    return 0;
}

// Each pass issues an unchecked dequeue without an index, then unmaps one listed buffer. The list
// is emptied and the free at the end is asked whatever the unmaps returned; only the free decides
// the result.
int UvcV4l2Ops::UninitCaptureVideoBuffers(int fd, Buffers& buffers)
{
    for (const auto& frame : buffers) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        (void)Kernel().Ioctl(fd, VIDIOC_DQBUF, &buffer);
        if (Kernel().Munmap(frame->address, frame->length) < 0) {
            SW_LOG_ERROR(Log(), "munmap failed");
        }
    }
    buffers.clear();
    v4l2_requestbuffers request{};
    const int result = RequestBuffers(fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_MEMORY_MMAP, 0, request) < 0 ? -1 : 0;
    SW_LOG_DEBUG(Log(), "Uninit capture video buffers successful");
    return result;
}

// Only reserves user-pointer slots: nothing is mapped here, since each queue call brings the
// camera buffer's own address.
int UvcV4l2Ops::ReqOutputVideoBuffers(int fd, unsigned count)
{
    v4l2_requestbuffers request{};
    if (RequestBuffers(fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_MEMORY_USERPTR, count, request) < 0) {
        SW_LOG_ERROR(Log(), "Request output video buffers failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    if (request.count == 0) {
        SW_LOG_ERROR(Log(), "There are no valid buffers");
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Request %u output buffers successful", request.count);
    return 0;
}

int UvcV4l2Ops::InitOutputVideoBuffers(int fd, unsigned count)
{
    const int result = ReqOutputVideoBuffers(fd, count);
    SW_LOG_DEBUG(Log(), "Init output video buffers successful");
    return result;
}

// A count of 0 frees the slots; the memory behind them belongs to the camera's mappings, which the
// capture side unmaps.
int UvcV4l2Ops::UninitOutputVideoBuffers(int fd)
{
    v4l2_requestbuffers request{};
    if (RequestBuffers(fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_MEMORY_USERPTR, 0, request) < 0) {
        SW_LOG_ERROR(Log(), "Uninit output video buffers failed %s (%d)", strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Uninit output video buffers successful");
    return 0;
}

int UvcV4l2Ops::EnableCaptureStreaming(int fd, bool on)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Stream-on and stream-off share one path; the ioctl takes a pointer to the buffer type held
    // in an int.
    if (Ioctl(fd, on ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &type) < 0) {
        SW_LOG_ERROR(Log(), "%s capture stream failed: %s (%d)", OnOff(on), strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "%s capture stream successful", OnOff(on));
    return 0;
}

int UvcV4l2Ops::EnableOutputStreaming(int fd, bool on)
{
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (Ioctl(fd, on ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &type) < 0) {
        SW_LOG_ERROR(Log(), "%s output stream failed: %s (%d)", OnOff(on), strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "%s output stream successful", OnOff(on));
    return 0;
}

int UvcV4l2Ops::EnqueBuffer(int fd, v4l2_buffer& buffer)
{
    return QueueBuffer(fd, true, buffer);
}

int UvcV4l2Ops::DequeBuffer(int fd, v4l2_buffer& buffer)
{
    return QueueBuffer(fd, false, buffer);
}

// The caller fills type and memory, plus index for a queue; on a dequeue the driver writes index,
// bytesused and flags back into the same record.
int UvcV4l2Ops::QueueBuffer(int fd, bool enqueue, v4l2_buffer& buffer)
{
    if (Ioctl(fd, enqueue ? VIDIOC_QBUF : VIDIOC_DQBUF, &buffer) < 0) {
        SW_LOG_ERROR(Log(), "Unable to %s buffer: %s (%d)", enqueue ? "enque" : "deque", strerror(errno), errno);
        return -1;
    }
    return 0;
}

int UvcV4l2Ops::DequeEvent(int fd, v4l2_event& event)
{
    // Cleared so that a failure never leaves an earlier event's data in the caller's record.
    event = {};
    if (Ioctl(fd, VIDIOC_DQEVENT, &event) < 0) {
        SW_LOG_ERROR(Log(), "Deque event failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    return 0;
}

int UvcV4l2Ops::SubscribeEvent(int fd, unsigned type)
{
    v4l2_event_subscription subscription{};
    subscription.type = type;
    // Unlike most operations here, a failure is not logged.
    return Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) < 0 ? -1 : 0;
}

int UvcV4l2Ops::UnsubscribeEvent(int fd, unsigned type)
{
    v4l2_event_subscription subscription{};
    subscription.type = type;
    return Ioctl(fd, VIDIOC_UNSUBSCRIBE_EVENT, &subscription) < 0 ? -1 : 0;
}

int UvcV4l2Ops::SendResponse(int fd, UvcReqData_t& response)
{
    // length is passed as is, so a negative value reaches the driver unchanged; all 60 data bytes
    // are copied whatever length says.
    uvc_request_data data{};
    data.length = response.length;
    memcpy(data.data, response.data, sizeof(data.data));
    if (Ioctl(fd, UVCIOC_SEND_RESPONSE, &data) < 0) {
        SW_LOG_ERROR(Log(), "Send response failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    return 0;
}

int UvcV4l2Ops::SetControl(int fd, int value, unsigned controlId)
{
    // Three steps: the id, the camera's description of the control, then the set. A control the
    // camera lists as disabled gets -22 like an unknown id; a failed query or set gets -1.
    if (controlId != V4L2_CID_BRIGHTNESS) {
        return -22;
    }
    v4l2_queryctrl query{};
    query.id = controlId;
    if (Ioctl(fd, VIDIOC_QUERYCTRL, &query) < 0) {
        // EINVAL from VIDIOC_QUERYCTRL means the driver does not know the control; both branches
        // return -1 and only the log line differs.
        if (errno == EINVAL) {
            SW_LOG_ERROR(Log(), "V4L2_CID_BRIGHTNESS error: %s (%d)", strerror(errno), errno);
        } else {
            SW_LOG_ERROR(Log(), "VIDIOC_QUERYCTRL failed: %s (%d)", strerror(errno), errno);
        }
        return -1;
    }
    if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) {
        SW_LOG_ERROR(Log(), "V4L2_CID_BRIGHTNESS is not supported.");
        return -22;
    }
    v4l2_control control{};
    control.id = controlId;
    control.value = value;
    if (Ioctl(fd, VIDIOC_S_CTRL, &control) < 0) {
        SW_LOG_ERROR(Log(), "VIDIOC_S_CTRL failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Brightness control changed to value = 0x%x", static_cast<unsigned>(value));
    return 0;
}

int UvcV4l2Ops::SetFormat(int fd, v4l2_format& format)
{
    // Taken before the ioctl, so the log shows the requested pixel format, while the success line
    // shows the width and height the driver may have adjusted.
    const std::string fourcc = GetFourCCStr(format.fmt.pix.pixelformat);
    if (Ioctl(fd, VIDIOC_S_FMT, &format) < 0) {
        SW_LOG_ERROR(Log(), "Unable to set format: %s, error: %s (%d)", fourcc.c_str(), strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Setting current format: %s %ux%u", fourcc.c_str(), format.fmt.pix.width,
                 format.fmt.pix.height);
    return 0;
}

// Reads the capture format only to log it; the caller gets 0 or -1, not the format.
int UvcV4l2Ops::GetFormat(int fd)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd, VIDIOC_G_FMT, &format) < 0) {
        SW_LOG_ERROR(Log(), "Get format failed: %s (%d)", strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Getting current format: %s %ux%u", GetFourCCStr(format.fmt.pix.pixelformat).c_str(),
                 format.fmt.pix.width, format.fmt.pix.height);
    return 0;
}

// rate is frames per second, but V4L2 wants time per frame, so the two parts are swapped: 30/1
// becomes timeperframe 1/30.
int UvcV4l2Ops::SetFrameRate(int fd, const v4l2_fract& rate)
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = rate.denominator;
    parm.parm.capture.timeperframe.denominator = rate.numerator;
    if (Ioctl(fd, VIDIOC_S_PARM, &parm) < 0) {
        SW_LOG_ERROR(Log(), "unable to set frame rate: %u/%u, error: %s (%d)", rate.numerator, rate.denominator,
                     strerror(errno), errno);
        return -1;
    }
    SW_LOG_DEBUG(Log(), "Setting current framerate: %u/%u", rate.numerator, rate.denominator);
    return 0;
}

std::string UvcV4l2Ops::GetFourCCStr(uint32_t code)
{
    std::string text;
    // Low byte first, the packing of v4l2_fourcc, so the result is always four characters in code
    // order; a zero byte is kept as a character.
    for (int shift = 0; shift < 32; shift += 8) {
        text.push_back(static_cast<char>((code >> shift) & 0xFF));
    }
    return text;
}

uint32_t UvcV4l2Ops::GetFourCC(const std::string& text)
{
    uint32_t code = 0;
    // text[0] goes into the low byte: "YU" packs 'Y', 'U', ' ', ' ', and characters past the
    // fourth are ignored.
    for (size_t i = 0; i < 4; ++i) {
        const auto c = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
        code |= static_cast<uint32_t>(c) << (8 * i);
    }
    return code;
}
