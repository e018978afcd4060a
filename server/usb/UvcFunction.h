#pragma once
// One camera function of the gadget at work: a thread "SW-UvcFunction" that waits on the
// camera's capture node and the gadget's output node, answers the computer's class requests
// (UvcEvents), and starts, relays and stops the stream (UvcStream) as the computer, the camera
// and the USB connection flag (g_usbConnectStatus) ask.
//
// Threads: construction, Initialize, EnableStream, DisableStream, Uninitialize and destruction
// on the owner's thread (the gadget processor's); everything else on the function's thread.
// DisableStream wakes and joins that thread before it stops the stream, so the two never touch
// the stream at once. A function whose nodes did not open, or whose configfs entries could not
// be read, is failed: it refuses every step and never starts its thread.
#include "usb/GadgetFunctionSet.h"
#include "usb/UvcEvents.h"
#include "usb/UvcStream.h"
#include "usb/UvcTypes.h"

#include <memory>
#include <string>

namespace XP {
class CThread;
}
namespace log4cpp {
class Category;
}

class UvcFunction {
public:
    // Consecutive select failures after which every further one stops the stream.
    static constexpr unsigned SELECT_FAILURE_LIMIT = 3;

    // Opens the capture node (sourcePath) and the output node (functionPath).
    explicit UvcFunction(const UsbFunctionPath_t& path);
    ~UvcFunction();
    UvcFunction(const UvcFunction&) = delete;
    UvcFunction& operator=(const UvcFunction&) = delete;

    bool Initialize(const std::string& functionId);
    // The function's formats and interface numbers from configfs; false when they cannot be read.
    bool ParseFunction(const std::string& functionId, UvcFunctionParam_t& out);
    bool EnableStream();
    bool DisableStream();
    bool Uninitialize();
    // The thread body: one wait and what it found; false only once the thread is to end.
    bool UvcStreamProcess();

    bool IsFailed() const { return m_Failed; }

private:
    void HandleHostRequests();
    void Wake();

    int m_CaptureFd = -1;
    int m_OutputFd = -1;
    bool m_Failed = false;
    UvcStream m_Stream;
    UvcEvents m_Events;
    // Readable when the owner wants the thread out of its wait.
    int m_WakeFd = -1;
    std::unique_ptr<XP::CThread> m_Thread;
    log4cpp::Category& m_Log;
};
