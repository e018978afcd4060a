#pragma once
// The shared fake of the kernel's video nodes behind UvcV4l2Kernel: installs itself for its
// lifetime and acts out a camera's capture nodes (video or metadata) and a UVC gadget's output
// node, on their device paths. Descriptors are real ones (of /dev/null), so they can sit in an
// fd_set beside the caller's own; Select waits on the modelled readiness and polls the rest.
//
//   TestSupport::FakeV4l2 v4l2;
//   v4l2.AddCaptureNode("/dev/video0");
//   v4l2.AddOutputNode("/dev/video2");
//   v4l2.QueueSetup("/dev/video2", {0xA1, 0x81, 0x0100, 0x0001, 34});   // a GET_CUR probe
//   ... v4l2.Responses("/dev/video2").back().length == 34
//
// Capture: memory-mapped buffers (mapped into memory the fake owns) are filled by the test
// (FillCaptureBuffers) or, in auto-fill mode, as soon as they are queued while streaming; a
// capture node is readable when a filled buffer waits or it does not stream (as V4L2 polls an
// idle queue). Output: user-pointer buffers are sent at once while it streams, so it is writable
// when one was sent or it does not stream; pending events make it exceptional. A capture
// dequeue on a node opened blocking waits (at most 500 ms) for a filled buffer. A node that
// vanishes answers every call with the error given. Every state change is traced readably.
// One lock; callable from any thread.
#include "usb/UvcTypes.h"
#include "usb/UvcV4l2Kernel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeV4l2 : public UvcV4l2Kernel {
public:
    struct Setup_t {
        uint8_t bRequestType = 0;
        uint8_t bRequest = 0;
        uint16_t wValue = 0;
        uint16_t wIndex = 0;
        uint16_t wLength = 0;
    };

    FakeV4l2();
    ~FakeV4l2() override;
    FakeV4l2(const FakeV4l2&) = delete;
    FakeV4l2& operator=(const FakeV4l2&) = delete;

    // Video capture with streaming; the capabilities are reported per node.
    void AddCaptureNode(const std::string& path);
    // A camera's metadata node: metadata capture only.
    void AddMetadataNode(const std::string& path);
    void AddOutputNode(const std::string& path);
    // Every later call on the node fails with this errno (EIO, ENODEV).
    void Vanish(const std::string& path, int error);
    // Opening fails with this errno (0 clears).
    void FailOpen(const std::string& path, int error);

    // The camera grants at most this many buffers (default: as many as asked).
    void LimitBuffers(const std::string& path, unsigned count);
    // Fills up to count queued camera buffers (oldest first) with bytes; returns how many.
    unsigned FillCaptureBuffers(const std::string& path, unsigned count, uint32_t bytes = 1000);
    void SetAutoFill(const std::string& path, bool on);
    // The next count capture dequeues fail with the errno.
    void FailDequeue(const std::string& path, unsigned count, int error);
    // Whether the camera has the brightness control (default yes).
    void SetBrightnessSupported(const std::string& path, bool supported);

    void QueueEvent(const std::string& path, uint32_t type);
    void QueueSetup(const std::string& path, const Setup_t& setup);
    void QueueData(const std::string& path, const UvcReqData_t& data);
    std::vector<UvcReqData_t> Responses(const std::string& path) const;

    // The next count selects fail with the errno (0: time out).
    void FailSelect(unsigned count, int error);

    bool Streaming(const std::string& path) const;
    // Buffers the caller has queued and not taken back.
    unsigned Queued(const std::string& path) const;
    unsigned Mapped() const;
    int OpenDescriptors() const;
    std::vector<uint32_t> Subscriptions(const std::string& path) const;
    std::vector<std::string> Trace() const;
    size_t Count(const std::string& prefix) const;
    void ClearTrace();

    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    int Select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, timeval* timeout) override;

private:
    enum Kind_e { KIND_CAPTURE, KIND_METADATA, KIND_OUTPUT };
    struct Buffer_t {
        std::vector<uint8_t> memory;
        bool queued = false;
        bool filled = false;
        uint32_t bytes = 0;
        bool mapped = false;
    };
    struct Node_t {
        Kind_e kind = KIND_CAPTURE;
        int vanished = 0;
        int openError = 0;
        unsigned limit = 0;
        bool autoFill = false;
        bool brightness = true;
        unsigned failDequeues = 0;
        int dequeueError = 0;
        bool streaming = false;
        std::vector<Buffer_t> buffers;    // capture
        std::deque<unsigned> filledOrder; // capture, filled and not yet dequeued
        std::deque<unsigned> queueOrder;  // capture queued in order; output queued (sent at once)
        unsigned outputCount = 0;
        std::deque<std::vector<uint8_t>> events; // raw v4l2_event bytes
        std::vector<UvcReqData_t> responses;
        std::vector<uint32_t> subscriptions;
    };

    int IoctlLocked(Node_t& node, const std::string& path, unsigned long request, void* argument);
    int CaptureIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument);
    int OutputIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument);
    int ControlIoctl(Node_t& node, const std::string& path, unsigned long request, void* argument);
    void AutoFill(Node_t& node);
    void QueueRawEvent(const std::string& path, uint32_t type, const void* data, size_t size);
    bool Ready(int fd, int set) const;
    Node_t* NodeOf(int fd, std::string* path = nullptr);
    void Record(const std::string& line);

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    UvcV4l2Kernel* m_Previous;
    std::map<std::string, Node_t> m_Nodes;
    std::map<int, std::string> m_Open;
    std::set<int> m_NonBlocking;
    unsigned m_FailSelects = 0;
    int m_SelectError = 0;
    std::vector<std::string> m_Trace;
};

} // namespace TestSupport
