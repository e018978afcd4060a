#pragma once
// Rebuilds the composite gadget from scratch on its own thread "SW-GdgtProc" each time the
// import side hands over a new list of ready devices: sorts them into HID, camera and audio
// devices, lets each function set add its functions, binds the gadget and starts the relays. A
// failed build is retried 2 s later on the USB schedule after a module reload, at most
// FAILURE_RETRY_LIMIT times for one list. Kinds of device without a function set in this build
// are classified and left out, so they alone make no gadget.
//
// Threads: GetUsbDeviceList on the import side's thread only copies the list under the lock and
// wakes the worker; the retry event on the schedule thread only wakes it; every gadget change
// runs on the worker. Destruction ends the worker (its wait is bounded), removes the gadget and
// unloads the modules.
#include "usb/GadgetController.h"
#include "usb/UsbDeviceTypes.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace XP {
class CSemaphore;
class CThread;
} // namespace XP
namespace log4cpp {
class Category;
}
class GadgetFunctionSet;
class HidDevice;

class GadgetProcessor {
public:
    static constexpr unsigned FAILURE_RETRY_LIMIT = 4;

    // The schedule (the USB subsystem's own) is used only for retries. Loads the modules and
    // starts the worker.
    explicit GadgetProcessor(XP::CSchedule& schedule);
    ~GadgetProcessor();
    GadgetProcessor(const GadgetProcessor&) = delete;
    GadgetProcessor& operator=(const GadgetProcessor&) = delete;

    // The import side's device-list subscriber: drops a pending retry, resets the failure
    // count, keeps the list and wakes the worker.
    void GetUsbDeviceList(const std::vector<UsbDeviceId_t>& devices);
    // Forwarded to the controller before the first build (it names the product string).
    void SetUnitModel(const std::string& model);
    // The retry event's target: wakes the worker.
    void ScheduleRecreateGadget();

    // The worker's body: one rebuild per wake-up; false once the worker is to end.
    bool UpdateGadget();
    void ClassifyDevices();
    // Forgets the list, stops every function set's relays and removes the gadget.
    void RemoveGadget();

private:
    // The build after classification; true when the gadget is bound and every relay runs.
    bool BuildGadget();
    void HandleBuildFailure();
    void ClearFunctionSets();
    // Whether a probe says the device has such functions; an exception counts as no.
    bool Probe(bool (*query)(const UsbDeviceId_t&), const UsbDeviceId_t& device, const char* kind);

    XP::CSchedule& m_Schedule;
    GadgetController m_Controller;
    std::unique_ptr<HidDevice> m_HidDevice;
    // The camera and audio function sets.
    std::unique_ptr<GadgetFunctionSet> m_UvcDevice;
    std::unique_ptr<GadgetFunctionSet> m_UacDevice;
    std::vector<UsbDeviceId_t> m_DeviceList;
    std::vector<UsbDeviceId_t> m_HidDevices;
    std::vector<UsbDeviceId_t> m_UvcDevices;
    std::vector<UsbDeviceId_t> m_UacDevices;
    // Guards m_DeviceList and m_RetryEvent.
    std::mutex m_Lock;
    // Shared with the retry event, which may still run on the schedule while this goes.
    std::shared_ptr<XP::CSemaphore> m_Semaphore;
    std::unique_ptr<XP::CThread> m_Thread;
    XP::CSchedule::CEvent m_RetryEvent;
    std::atomic<unsigned> m_FailureCount{0};
    log4cpp::Category& m_Log;
};
