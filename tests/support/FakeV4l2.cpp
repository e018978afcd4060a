/*
 * Stands in for the kernel's V4L2 calls while it lives, installed through UvcV4l2Kernel::Install
 * and restored in the destructor. Open hands out real /dev/null descriptors and maps each one to a
 * node path. Ioctl, Mmap and Select then act on that node's modelled state under one lock. Each
 * call that changes state notifies m_Changed, which wakes a blocking capture dequeue or a Select
 * waiting on readiness. Capture buffers live in vectors owned by the fake, and Mmap hands those
 * vectors out. The output node's QBUF matches the user pointer it gets against those vectors to
 * trace which camera buffer was sent.
 */
#include "support/FakeV4l2.h"

#include "usb/UvcV4l2Ops.h"

#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The size of every capture buffer. It also caps the length Mmap accepts and how many bytes
// FillCaptureBuffers writes.
constexpr size_t BUFFER_SIZE = 64 * 1024;
// QUERYBUF gives buffer i the offset i * PAGE, and Mmap divides by PAGE to recover i. For example,
// buffer 3 gets offset 12288, which maps back to index 3.
constexpr off_t PAGE = 4096;
// Select re-checks readiness at least this often even without a notification. Descriptors that are
// not modelled are only polled, and they never notify.
constexpr auto SELECT_STEP = std::chrono::milliseconds(5);
// Caps a blocking capture dequeue, so a test that never fills a buffer still returns, with EAGAIN.
constexpr auto BLOCKING_DEQUEUE_LIMIT = std::chrono::milliseconds(500);

// The order must match the readable, writable and exceptional sets that Select passes in, because
// the value indexes that array and is handed to Ready.
enum Set_e { SET_READ, SET_WRITE, SET_EXCEPT };

std::string Hex(uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Follows the system-call convention of setting errno and returning -1.
int Fail(int error)
{
    errno = error;
    return -1;
}

} // namespace

FakeV4l2::FakeV4l2() : m_Previous(UvcV4l2Kernel::Install(this))
{
}

FakeV4l2::~FakeV4l2()
{
    UvcV4l2Kernel::Install(m_Previous);
    // Closes the real descriptors the caller left open, so they do not outlive the fake.
    for (const auto& [fd, path] : m_Open) {
        ::close(fd);
    }
}

void FakeV4l2::AddCaptureNode(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // operator[] creates the node with default settings when it is absent. Calling this again on
    // an existing node only changes its kind.
    m_Nodes[path].kind = KIND_CAPTURE;
}

void FakeV4l2::AddMetadataNode(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].kind = KIND_METADATA;
}

void FakeV4l2::AddOutputNode(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].kind = KIND_OUTPUT;
}

void FakeV4l2::Vanish(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // An unknown path becomes a new capture node that is already vanished. The notification wakes
    // any blocking dequeue or Select waiting on it, so the failure shows at once.
    m_Nodes[path].vanished = error;
    Record("vanish " + path);
    m_Changed.notify_all();
}

void FakeV4l2::FailOpen(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].openError = error;
}

void FakeV4l2::LimitBuffers(const std::string& path, unsigned count)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].limit = count;
}

unsigned FakeV4l2::FillCaptureBuffers(const std::string& path, unsigned count, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Node_t& node = m_Nodes[path];
    unsigned filled = 0;
    // Walks the buffers in the order they were queued, so the oldest unfilled ones fill first. For
    // example, with queue order 2, 0, 1 where 0 is already filled and count is 1, only buffer 2
    // fills.
    for (unsigned index : node.queueOrder) {
        Buffer_t& buffer = node.buffers[index];
        if (filled < count && !buffer.filled) {
            buffer.filled = true;
            buffer.bytes = bytes;
            // Each byte is set to the buffer's index, so a test can tell which buffer data came
            // from. Only BUFFER_SIZE bytes are written, although the reported byte count stays
            // uncapped.
            std::fill(buffer.memory.begin(), buffer.memory.begin() + std::min<size_t>(bytes, BUFFER_SIZE),
                      static_cast<uint8_t>(index));
            node.filledOrder.push_back(index);
            ++filled;
        }
    }
    m_Changed.notify_all();
    return filled;
}

void FakeV4l2::SetAutoFill(const std::string& path, bool on)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].autoFill = on;
    // Applies the new setting at once, so turning auto-fill on while streaming fills the buffers
    // already queued.
    AutoFill(m_Nodes[path]);
    m_Changed.notify_all();
}

void FakeV4l2::FailDequeue(const std::string& path, unsigned count, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A later call replaces both the count and the errno rather than adding to them.
    m_Nodes[path].failDequeues = count;
    m_Nodes[path].dequeueError = error;
}

void FakeV4l2::SetBrightnessSupported(const std::string& path, bool supported)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].brightness = supported;
}

void FakeV4l2::QueueEvent(const std::string& path, uint32_t type)
{
    QueueRawEvent(path, type, nullptr, 0);
}

void FakeV4l2::QueueSetup(const std::string& path, const Setup_t& setup)
{
    usb_ctrlrequest request{};
    request.bRequestType = setup.bRequestType;
    request.bRequest = setup.bRequest;
    // The fields of the setup packet are little-endian, so they are converted before being stored
    // as the event's payload.
    request.wValue = htole16(setup.wValue);
    request.wIndex = htole16(setup.wIndex);
    request.wLength = htole16(setup.wLength);
    QueueRawEvent(path, UVC_EVENT_SETUP, &request, sizeof(request));
}

void FakeV4l2::QueueData(const std::string& path, const UvcReqData_t& data)
{
    uvc_request_data raw{};
    raw.length = data.length;
    // Copies the whole fixed data array, whatever the length says, so bytes past the length travel
    // too.
    memcpy(raw.data, data.data, sizeof(raw.data));
    QueueRawEvent(path, UVC_EVENT_DATA, &raw, sizeof(raw));
}

void FakeV4l2::QueueRawEvent(const std::string& path, uint32_t type, const void* data, size_t size)
{
    v4l2_event event{};
    event.type = type;
    if (data != nullptr) {
        // The payload is cut to the size of the event's data union, and a null payload leaves it
        // zeroed.
        memcpy(event.u.data, data, std::min(size, sizeof(event.u.data)));
    }
    // The event is stored as raw bytes, so DQEVENT can copy it back unchanged. It is built before
    // the lock is taken.
    std::vector<uint8_t> raw(sizeof(event));
    memcpy(raw.data(), &event, sizeof(event));
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes[path].events.push_back(raw);
    m_Changed.notify_all();
}

std::vector<UvcReqData_t> FakeV4l2::Responses(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    // Returns a copy, so the caller can read it after the lock is released.
    return at == m_Nodes.end() ? std::vector<UvcReqData_t>() : at->second.responses;
}

void FakeV4l2::FailSelect(unsigned count, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FailSelects = count;
    m_SelectError = error;
}

bool FakeV4l2::Streaming(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    return at != m_Nodes.end() && at->second.streaming;
}

unsigned FakeV4l2::Queued(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    // For a capture node this counts buffers queued and not yet dequeued. For an output node it
    // counts sent buffers that are not yet dequeued.
    return at == m_Nodes.end() ? 0 : static_cast<unsigned>(at->second.queueOrder.size());
}

unsigned FakeV4l2::Mapped() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    unsigned mapped = 0;
    for (const auto& [path, node] : m_Nodes) {
        for (const auto& buffer : node.buffers) {
            mapped += buffer.mapped ? 1 : 0;
        }
    }
    return mapped;
}

int FakeV4l2::OpenDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int>(m_Open.size());
}

std::vector<uint32_t> FakeV4l2::Subscriptions(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    return at == m_Nodes.end() ? std::vector<uint32_t>() : at->second.subscriptions;
}

std::vector<std::string> FakeV4l2::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

size_t FakeV4l2::Count(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::count_if(m_Trace.begin(), m_Trace.end(),
                         [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

void FakeV4l2::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Trace.clear();
}

int FakeV4l2::Open(const std::string& path, int flags)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    if (at == m_Nodes.end()) {
        return Fail(ENOENT);
    }
    // An open error takes precedence over a vanished node's error.
    if (at->second.openError != 0 || at->second.vanished != 0) {
        return Fail(at->second.openError != 0 ? at->second.openError : at->second.vanished);
    }
    // A real descriptor can sit in an fd_set, and its number cannot clash with the caller's own.
    // If open fails, the -1 keeps the errno that open set.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    m_Open[fd] = path;
    // The blocking mode is kept per descriptor. It only matters to a capture DQBUF.
    if ((flags & O_NONBLOCK) != 0) {
        m_NonBlocking.insert(fd);
    }
    Record("open " + path);
    return fd;
}

int FakeV4l2::Close(int fd)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Open.find(fd);
    if (at == m_Open.end()) {
        return Fail(EBADF);
    }
    Record("close " + at->second);
    m_Open.erase(at);
    m_NonBlocking.erase(fd);
    // The result is that of closing the real descriptor.
    return ::close(fd);
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* argument)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    std::string path;
    Node_t* node = NodeOf(fd, &path);
    if (node == nullptr) {
        return Fail(EBADF);
    }
    // Output nodes never wait here. A capture dequeue waits until it can answer: the node stopped
    // streaming, a buffer was filled, a failure was injected or the node vanished.
    if (request == VIDIOC_DQBUF && node->kind != KIND_OUTPUT && m_NonBlocking.count(fd) == 0) {
        // A blocking node waits for the camera's next picture (bounded here, so a test that
        // never fills one still ends).
        m_Changed.wait_for(lock, BLOCKING_DEQUEUE_LIMIT, [node] {
            return !node->streaming || !node->filledOrder.empty() || node->failDequeues > 0 || node->vanished != 0;
        });
    }
    // This is checked after the wait too, so a node that vanished during the wait fails with its
    // error.
    if (node->vanished != 0) {
        return Fail(node->vanished);
    }
    const int result = IoctlLocked(*node, path, request, argument);
    // Any ioctl may change readiness, for example through QBUF with auto-fill or through
    // STREAMOFF, so waiters re-check.
    m_Changed.notify_all();
    return result;
}

int FakeV4l2::IoctlLocked(Node_t& node, const std::string& path, unsigned long request, void* argument)
{
    if (request == VIDIOC_QUERYCAP) {
        auto* cap = static_cast<v4l2_capability*>(argument);
        *cap = {};
        // device_caps reflects only this node's kind. A caller that looked only at capabilities
        // would see every kind.
        cap->device_caps = node.kind == KIND_CAPTURE    ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                           : node.kind == KIND_METADATA ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                                        : V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
        // The device as a whole has both kinds of node; only the node's own capabilities tell.
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_VIDEO_OUTPUT |
                            V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    // ControlIoctl returns -ENOTTY as a sentinel for a request it does not handle. Its handled
    // results are only 0 or -1, so the two cannot be confused.
    const int control = ControlIoctl(node, path, request, argument);
    if (control != -ENOTTY) {
        return control;
    }
    return node.kind == KIND_OUTPUT ? OutputIoctl(node, path, request, argument)
                                    : CaptureIoctl(node, path, request, argument);
}

int FakeV4l2::ControlIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(argument);
        // Only brightness is known, and only while it is enabled for the node. Any other control
        // id answers EINVAL.
        return query->id == V4L2_CID_BRIGHTNESS && node.brightness ? 0 : Fail(EINVAL);
    }
    case VIDIOC_S_CTRL: {
        const auto* control = static_cast<v4l2_control*>(argument);
        // Setting a control succeeds for any id, whether or not brightness is supported, and is
        // only traced.
        Record("S_CTRL " + path + " " + Hex(control->id) + " " + std::to_string(control->value));
        return 0;
    }
    case VIDIOC_S_FMT: {
        const auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
        // A trace line reads like "S_FMT /dev/video0 <fourcc> 1280x720 sizeimage 1843200". Nothing
        // is stored, and G_FMT below leaves the caller's structure untouched.
        Record("S_FMT " + path + " " + UvcV4l2Ops::GetFourCCStr(pix.pixelformat) + " " + std::to_string(pix.width) +
               "x" + std::to_string(pix.height) + " sizeimage " + std::to_string(pix.sizeimage));
        return 0;
    }
    case VIDIOC_S_PARM: {
        const auto& tpf = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
        Record("S_PARM " + path + " " + std::to_string(tpf.numerator) + "/" + std::to_string(tpf.denominator));
        return 0;
    }
    case VIDIOC_G_FMT: return 0;
    default: return -ENOTTY;
    }
}

int FakeV4l2::CaptureIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument)
{
    auto* buffer = static_cast<v4l2_buffer*>(argument);
    switch (request) {
    case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(argument);
        // New buffers cannot be allocated while any old one is mapped, because Mmap handed out
        // that memory.
        for (const auto& held : node.buffers) {
            if (held.mapped) {
                return Fail(EBUSY);
            }
        }
        // A limit of 0 means no cap. With a limit of 2 and a request for 4, two buffers are
        // granted, traced as "REQBUFS path 4 -> 2". Reallocating drops all queue and fill state.
        const unsigned granted = node.limit != 0 ? std::min(node.limit, req->count) : req->count;
        node.buffers.assign(granted, Buffer_t());
        for (auto& held : node.buffers) {
            held.memory.assign(BUFFER_SIZE, 0);
        }
        node.queueOrder.clear();
        node.filledOrder.clear();
        Record("REQBUFS " + path + " " + std::to_string(req->count) + " -> " + std::to_string(granted));
        req->count = granted;
        return 0;
    }
    case VIDIOC_QUERYBUF:
        if (buffer->index >= node.buffers.size()) {
            return Fail(EINVAL);
        }
        buffer->length = BUFFER_SIZE;
        buffer->m.offset = static_cast<uint32_t>(buffer->index * PAGE);
        return 0;
    case VIDIOC_QBUF:
        // Queuing a buffer that is already queued fails with EINVAL.
        if (buffer->index >= node.buffers.size() || node.buffers[buffer->index].queued) {
            return Fail(EINVAL);
        }
        node.buffers[buffer->index].queued = true;
        node.queueOrder.push_back(buffer->index);
        AutoFill(node);
        return 0;
    case VIDIOC_DQBUF: {
        // Injected failures come before any filled buffer, and each call uses up one.
        if (node.failDequeues > 0) {
            --node.failDequeues;
            Record("DQBUF " + path + " -> error");
            return Fail(node.dequeueError);
        }
        // No filled buffer means EAGAIN, and a blocking dequeue that timed out ends here too.
        if (node.filledOrder.empty()) {
            return Fail(EAGAIN);
        }
        const unsigned index = node.filledOrder.front();
        node.filledOrder.pop_front();
        // The find always succeeds, because fills only pick indexes from queueOrder and REQBUFS
        // and STREAMOFF clear both lists together.
        node.queueOrder.erase(std::find(node.queueOrder.begin(), node.queueOrder.end(), index));
        Buffer_t& held = node.buffers[index];
        held.queued = false;
        held.filled = false;
        buffer->index = index;
        // This can exceed BUFFER_SIZE, since FillCaptureBuffers caps only the bytes it writes, not
        // the count it records.
        buffer->bytesused = held.bytes;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        node.streaming = request == VIDIOC_STREAMON;
        Record(std::string(node.streaming ? "STREAMON " : "STREAMOFF ") + path);
        // STREAMOFF hands every buffer back to the caller as dequeued and drops filled data.
        // Mappings stay.
        if (!node.streaming) {
            for (auto& held : node.buffers) {
                held.queued = false;
                held.filled = false;
            }
            node.queueOrder.clear();
            node.filledOrder.clear();
        }
        // On STREAMON with auto-fill, the buffers already queued fill at once.
        AutoFill(node);
        return 0;
    // Capture nodes never have events.
    case VIDIOC_DQEVENT: return Fail(ENOENT);
    default: return Fail(ENOTTY);
    }
}

int FakeV4l2::OutputIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument)
{
    auto* buffer = static_cast<v4l2_buffer*>(argument);
    switch (request) {
    case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(argument);
        // Only user-pointer buffers are accepted, which is what makes zero copy possible.
        if (req->memory != V4L2_MEMORY_USERPTR) {
            return Fail(EINVAL);
        }
        // The output node keeps no buffer storage. The count only bounds the indexes QBUF accepts.
        node.outputCount = req->count;
        node.queueOrder.clear();
        Record("REQBUFS " + path + " " + std::to_string(req->count));
        return 0;
    }
    case VIDIOC_QBUF: {
        if (buffer->index >= node.outputCount || buffer->m.userptr == 0 || buffer->length == 0) {
            return Fail(EINVAL);
        }
        // Zero copy: the pointer must be the camera buffer of the same index.
        std::string source = "unknown";
        // Searches every node for a buffer with the same index whose memory is at that address,
        // and the last match wins. A hit traces as, for example, "QBUF /dev/video2 1 from
        // /dev/video0 bytes 1000"; a miss traces as "unknown".
        for (const auto& [otherPath, other] : m_Nodes) {
            if (buffer->index < other.buffers.size() &&
                reinterpret_cast<unsigned long>(other.buffers[buffer->index].memory.data()) == buffer->m.userptr) {
                source = otherPath;
            }
        }
        // A queued output buffer counts as sent at once. DQBUF returns sent buffers in order, but
        // only while streaming.
        node.queueOrder.push_back(buffer->index);
        Record("QBUF " + path + " " + std::to_string(buffer->index) + " from " + source + " bytes " +
               std::to_string(buffer->bytesused));
        return 0;
    }
    case VIDIOC_DQBUF:
        if (!node.streaming || node.queueOrder.empty()) {
            return Fail(EAGAIN);
        }
        buffer->index = node.queueOrder.front();
        node.queueOrder.pop_front();
        return 0;
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        node.streaming = request == VIDIOC_STREAMON;
        Record(std::string(node.streaming ? "STREAMON " : "STREAMOFF ") + path);
        if (!node.streaming) {
            node.queueOrder.clear();
        }
        return 0;
    case VIDIOC_DQEVENT: {
        if (node.events.empty()) {
            return Fail(ENOENT);
        }
        // Copies back the whole v4l2_event that QueueRawEvent stored, oldest first.
        memcpy(argument, node.events.front().data(), sizeof(v4l2_event));
        node.events.pop_front();
        return 0;
    }
    case VIDIOC_SUBSCRIBE_EVENT:
        // Duplicate subscriptions are kept. Unsubscribing removes one occurrence and succeeds even
        // when the type was never subscribed.
        node.subscriptions.push_back(static_cast<v4l2_event_subscription*>(argument)->type);
        return 0;
    case VIDIOC_UNSUBSCRIBE_EVENT: {
        const uint32_t type = static_cast<v4l2_event_subscription*>(argument)->type;
        auto at = std::find(node.subscriptions.begin(), node.subscriptions.end(), type);
        if (at != node.subscriptions.end()) {
            node.subscriptions.erase(at);
        }
        return 0;
    }
    case UVCIOC_SEND_RESPONSE: {
        const auto* data = static_cast<uvc_request_data*>(argument);
        UvcReqData_t response;
        response.length = data->length;
        memcpy(response.data, data->data, sizeof(response.data));
        // Responses are kept for Responses() and not traced.
        node.responses.push_back(response);
        return 0;
    }
    default: return Fail(ENOTTY);
    }
}

void FakeV4l2::AutoFill(Node_t& node)
{
    if (!node.autoFill || !node.streaming) {
        return;
    }
    for (unsigned index : node.queueOrder) {
        Buffer_t& buffer = node.buffers[index];
        if (!buffer.filled) {
            buffer.filled = true;
            // Auto-fill reports a fixed 1000 bytes and leaves the memory as it is, unlike
            // FillCaptureBuffers.
            buffer.bytes = 1000;
            node.filledOrder.push_back(index);
        }
    }
}

void* FakeV4l2::Mmap(size_t length, int /*protection*/, int /*flags*/, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Node_t* node = NodeOf(fd);
    // Protection and flags are ignored. An unknown descriptor, an index past the buffers or a
    // length above BUFFER_SIZE gives MAP_FAILED with EINVAL.
    const size_t index = static_cast<size_t>(offset / PAGE);
    if (node == nullptr || index >= node->buffers.size() || length > BUFFER_SIZE) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    node->buffers[index].mapped = true;
    return node->buffers[index].memory.data();
}

int FakeV4l2::Munmap(void* address, size_t /*length*/)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& [path, node] : m_Nodes) {
        for (auto& buffer : node.buffers) {
            // Finds the buffer by its address and unmaps the first mapped match. An address that
            // matches none gives EINVAL.
            if (buffer.mapped && buffer.memory.data() == address) {
                buffer.mapped = false;
                return 0;
            }
        }
    }
    return Fail(EINVAL);
}

bool FakeV4l2::Ready(int fd, int set) const
{
    // The caller must hold m_Lock. A descriptor not opened through the fake is polled with a zero
    // timeout for the matching event.
    auto open = m_Open.find(fd);
    if (open == m_Open.end()) {
        pollfd poll{fd, static_cast<short>(set == SET_READ ? POLLIN : set == SET_WRITE ? POLLOUT : POLLPRI), 0};
        return ::poll(&poll, 1, 0) > 0 && (poll.revents & poll.events) != 0;
    }
    const Node_t& node = m_Nodes.at(open->second);
    if (node.vanished != 0) {
        // A vanished node is readable and writable but not exceptional, so the caller wakes up and
        // its next call fails with the node's error.
        return set != SET_EXCEPT;
    }
    if (set == SET_EXCEPT) {
        return !node.events.empty();
    }
    if (node.kind == KIND_OUTPUT) {
        return set == SET_WRITE && (!node.streaming || !node.queueOrder.empty());
    }
    // Metadata nodes follow the capture rule: readable when not streaming or when a filled buffer
    // waits.
    return set == SET_READ && (!node.streaming || !node.filledOrder.empty());
}

int FakeV4l2::Select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, timeval* timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    fd_set* sets[] = {readable, writable, exceptional};
    // Each injected failure uses up one call and clears every set. An error of 0 reports a timeout
    // by returning 0.
    if (m_FailSelects > 0) {
        --m_FailSelects;
        for (fd_set* set : sets) {
            if (set != nullptr) {
                FD_ZERO(set);
            }
        }
        return m_SelectError == 0 ? 0 : Fail(m_SelectError);
    }
    // A null timeout waits at most an hour instead of forever. tv_sec 1 with tv_usec 500000 gives
    // 1.5 s.
    const auto limit = timeout == nullptr
                           ? std::chrono::hours(1)
                           : std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        fd_set found[3];
        int ready = 0;
        // Ready fds are gathered in local sets, so the caller's sets are read unchanged on every
        // pass and overwritten only when the call returns.
        for (int set = 0; set < 3; ++set) {
            FD_ZERO(&found[set]);
            for (int fd = 0; sets[set] != nullptr && fd < count; ++fd) {
                if (FD_ISSET(fd, sets[set]) && Ready(fd, set)) {
                    FD_SET(fd, &found[set]);
                    ++ready;
                }
            }
        }
        // On a timeout the found sets are empty, so the caller's sets are cleared and 0 is
        // returned.
        if (ready > 0 || std::chrono::steady_clock::now() >= deadline) {
            for (int set = 0; set < 3; ++set) {
                if (sets[set] != nullptr) {
                    *sets[set] = found[set];
                }
            }
            return ready;
        }
        // Wakes on a state change or after SELECT_STEP, whichever comes first, then scans again.
        m_Changed.wait_for(lock, SELECT_STEP);
    }
}

FakeV4l2::Node_t* FakeV4l2::NodeOf(int fd, std::string* path)
{
    auto open = m_Open.find(fd);
    if (open == m_Open.end()) {
        return nullptr;
    }
    if (path != nullptr) {
        *path = open->second;
    }
    // m_Open holds only paths that existed when they were opened, and nodes are never erased, so
    // operator[] finds the existing node.
    return &m_Nodes[open->second];
}

void FakeV4l2::Record(const std::string& line)
{
    // The caller must hold m_Lock.
    m_Trace.push_back(line);
}

} // namespace TestSupport
