#pragma once
// One HID relay: a thread "HID-FUNC-PROC" that reads input reports from the source interface
// through hidapi and writes each, as it came, to the gadget's HID node ("/dev/hidg0", under the
// device root). The node is opened by the thread once it exists and reopened when it is made
// anew; while it is missing the thread polls every 50 ms and reports are dropped.
//
// Threads: Enable, Disable and destruction on the owner's thread (the gadget processor's); the
// relay pass runs under the relay's lock, so Disable waits for a pass in progress (at most one
// read time-out of 1000 ms, or one bounded write) before it closes what the pass uses.
#include "xp/CLogLimiter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct hid_device_;
typedef struct hid_device_ hid_device;
namespace XP {
class CThread;
}
namespace log4cpp {
class Category;
}

class HidFunction {
public:
    HidFunction(const std::string& functionPath, const std::string& sourcePath);
    ~HidFunction();
    HidFunction(const HidFunction&) = delete;
    HidFunction& operator=(const HidFunction&) = delete;

    // Opens the source (non-blocking) and starts the relay; false when the source cannot be
    // opened (nothing started).
    bool Enable();
    // Stops the relay after its current pass and closes the node and the source.
    void Disable();
    bool CheckEnable() const { return m_Enabled.load(); }
    // 0 when the node is open and still there; -1 when the node is missing (a descriptor of a
    // node that went is closed); otherwise opens it: 0, or -1 when it cannot be opened.
    int CheckFuncDevice();
    // The thread body; always true.
    bool HidFuncEventProcess();

private:
    void CloseNode();
    bool WriteReport(const unsigned char* report, int length);

    std::unique_ptr<XP::CThread> m_Thread;
    hid_device* m_Device = nullptr;
    int m_NodeFd = -1;
    std::string m_FunctionPath;
    std::string m_SourcePath;
    log4cpp::Category& m_Log;
    std::atomic<bool> m_Enabled{false};
    // Held by each relay pass and by Disable: the source and node are closed between passes.
    std::mutex m_PassLock;
    XP::CLogLimiter m_OpenFailures;
    XP::CLogLimiter m_WriteFailures;
    XP::CLogLimiter m_ReadFailures;
};
