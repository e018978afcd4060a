/*
 * Runs the gadget rebuild loop on a worker thread: each wake-up stops the current relays, removes
 * the gadget, sorts a copy of the latest device list into HID, camera and audio lists, and builds
 * and binds a new gadget from them. Three sources wake the worker: a new list from the import
 * side, ScheduleRecreateGadget, and a retry event that a failed build places on the schedule. The
 * device list and the pending retry event are shared across threads under m_Lock, and the worker
 * works only on its own copy. A build creates the gadget, lets every function set add functions,
 * binds, waits briefly and then starts the relays.
 */
#include "usb/GadgetProcessor.h"

#include "usb/GadgetFunctionSet.h"
#include "usb/HidDevice.h"
#include "usb/UacDevice.h"
#include "usb/UvcDevice.h"
#include "usb/UsbDeviceIdentity.h"
#include "xp/CSemaphore.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <exception>

namespace {

// The worker's wait for work is bounded so that a cancel ends it.
constexpr uint32_t WAKE_WAIT_MS = 100;
// Delay before a failed build is tried again; the retry event only signals the semaphore, so the
// rebuild itself still runs on the worker.
constexpr uint32_t RETRY_DELAY_MS = 2000;
// The computer needs a moment after the bind before the gadget's nodes take reports.
constexpr uint32_t ENABLE_SETTLE_MS = 200;

// Linear search using UsbDeviceId_t equality; it keeps one entry per device in the HID list.
bool Contains(const std::vector<UsbDeviceId_t>& devices, const UsbDeviceId_t& device)
{
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

} // namespace

// m_Controller is declared before the function sets, so it already exists when they take its
// reference; the worker is started at the end of construction.
GadgetProcessor::GadgetProcessor(XP::CSchedule& schedule)
    : m_Schedule(schedule),
      m_HidDevice(std::make_unique<HidDevice>(m_Controller)),
      m_UvcDevice(std::make_unique<UvcDevice>(m_Controller)),
      m_UacDevice(std::make_unique<UacDevice>(m_Controller)),
      m_Semaphore(std::make_shared<XP::CSemaphore>(0)),
      m_Thread(std::make_unique<XP::CThread>([this] { return UpdateGadget(); }, "SW-GdgtProc",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_Log(log4cpp::Category::getInstance("sw.usbgdgtproc"))
{
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "cannot start the gadget thread");
    }
}

GadgetProcessor::~GadgetProcessor()
{
    // Cancel is requested before the gadget is removed; UpdateGadget checks for it after each
    // wake-up.
    m_Thread->Cancel();
    RemoveGadget();
    XP::CSchedule::CEvent retry;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The retry event is copied under the lock and cancelled outside it; one that fires anyway
        // only signals the semaphore, which its lambda keeps alive.
        retry = m_RetryEvent;
    }
    retry.Cancel();
}

void GadgetProcessor::GetUsbDeviceList(const std::vector<UsbDeviceId_t>& devices)
{
    XP::CSchedule::CEvent retry;
    {
        // The pending retry is taken out and replaced by an empty event under the lock, so a retry
        // meant for the old list is dropped; it is cancelled after the lock is released.
        std::lock_guard<std::mutex> lock(m_Lock);
        retry = m_RetryEvent;
        m_RetryEvent = XP::CSchedule::CEvent();
        m_DeviceList = devices;
    }
    retry.Cancel();
    // A new list gets a fresh set of FAILURE_RETRY_LIMIT retries.
    m_FailureCount = 0;
    m_Semaphore->Signal();
}

void GadgetProcessor::SetUnitModel(const std::string& model)
{
    m_Controller.SetUnitModel(model);
}

void GadgetProcessor::ScheduleRecreateGadget()
{
    m_Semaphore->Signal();
}

bool GadgetProcessor::UpdateGadget()
{
    // Returning true on a timeout keeps the worker looping; no single wait lasts longer than
    // WAKE_WAIT_MS.
    if (!m_Semaphore->Wait(WAKE_WAIT_MS)) {
        return true;
    }
    if (m_Thread->IsCancelRequested()) {
        return false;
    }
    // Old relays stop before the old gadget goes, and both happen before classification, so an
    // empty list leaves no gadget at all.
    ClearFunctionSets();
    (void)m_Controller.RemoveGadget();
    ClassifyDevices();
    // Nothing to export: the gadget stays removed and the failure count is left as it is.
    if (m_HidDevices.empty() && m_UvcDevices.empty() && m_UacDevices.empty()) {
        return true;
    }
    if (BuildGadget()) {
        m_FailureCount = 0;
        SW_LOG_DEBUG(m_Log, "create gadget success");
        return true;
    }
    // The worker keeps running after a failure; any retry comes back as a later wake-up.
    HandleBuildFailure();
    return true;
}

void GadgetProcessor::ClassifyDevices()
{
    std::vector<UsbDeviceId_t> devices;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A copy is taken under the lock so that the probes run without holding it.
        devices = m_DeviceList;
    }
    m_HidDevices.clear();
    m_UvcDevices.clear();
    m_UacDevices.clear();
    for (const auto& device : devices) {
        // One device can land in several lists; a device whose probes report both HID and audio
        // goes into both lists.
        if (Probe(HasHidFunctions, device, "HID")) {
            SW_LOG_DEBUG(m_Log, "found out HID functions in device %04x:%04x", device.vendorId, device.productId);
            // Every distinct HID device is taken; a device listed twice is added once.
            if (!Contains(m_HidDevices, device)) {
                m_HidDevices.push_back(device);
                SW_LOG_DEBUG(m_Log, "add HID device %04x:%04x", device.vendorId, device.productId);
            }
        }
        if (Probe(HasUacFunctions, device, "UAC")) {
            SW_LOG_DEBUG(m_Log, "Found out UAC functions in device %04x:%04x ", device.vendorId, device.productId);
            // Only the first audio device found is kept; later ones are probed but get no
            // function. The camera list below follows the same rule.
            if (m_UacDevices.empty()) {
                m_UacDevices.push_back(device);
            }
        }
        if (Probe(HasUvcFunctions, device, "UVC")) {
            SW_LOG_DEBUG(m_Log, "found out UVC functions in device %04x:%04x", device.vendorId, device.productId);
            if (m_UvcDevices.empty()) {
                m_UvcDevices.push_back(device);
                SW_LOG_DEBUG(m_Log, "add UVC device %04x:%04x", device.vendorId, device.productId);
            }
        }
    }
    // Without their function set cameras and audio devices get no function; alone they must
    // not make a gadget that the controller cannot bind.
    if (!m_UvcDevice) {
        m_UvcDevices.clear();
    }
    if (!m_UacDevice) {
        m_UacDevices.clear();
    }
}

// The list is cleared too, so a wake-up that is already pending rebuilds nothing.
void GadgetProcessor::RemoveGadget()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_DeviceList.clear();
    }
    ClearFunctionSets();
    (void)m_Controller.RemoveGadget();
}

bool GadgetProcessor::BuildGadget()
{
    // A nonzero result from the controller counts as a failure, and no function set is touched.
    if (m_Controller.CreateGadget() != 0) {
        return false;
    }
    // Every set adds its functions whatever the others did; the order fixes the product id's
    // groups (camera, HID devices, audio).
    const bool uvcAdded = !m_UvcDevice || m_UvcDevice->AddFunctions(m_UvcDevices);
    const bool hidAdded = m_HidDevice->AddFunctions(m_HidDevices);
    const bool uacAdded = !m_UacDevice || m_UacDevice->AddFunctions(m_UacDevices);
    // The bind is tried only when all three add steps succeeded; a failed bind is a build failure
    // like a refused function.
    if (!uvcAdded || !hidAdded || !uacAdded || m_Controller.EnableGadget() != 0) {
        return false;
    }
    XP::CThread::Sleep(ENABLE_SETTLE_MS);
    // Relays start in the order HID, audio, camera, and every set is started even when an earlier
    // one failed; the build counts only if all of them succeeded.
    const bool hidEnabled = m_HidDevice->EnableFunctions();
    const bool uacEnabled = !m_UacDevice || m_UacDevice->EnableFunctions();
    const bool uvcEnabled = !m_UvcDevice || m_UvcDevice->EnableFunctions();
    return hidEnabled && uacEnabled && uvcEnabled;
}

void GadgetProcessor::HandleBuildFailure()
{
    // With a limit of 4, the first four failures raise the count to 1, 2, 3 and 4, and each
    // schedules a retry. The fifth failure finds 4 and only logs. A list therefore sees at most
    // five failed builds in a row until a new list or a success resets the count.
    if (m_FailureCount.load() >= FAILURE_RETRY_LIMIT) {
        SW_LOG_DEBUG(m_Log, "create gadget failure %u times", m_FailureCount.load());
        return;
    }
    const unsigned failures = ++m_FailureCount;
    SW_LOG_DEBUG(m_Log, "create gadget failure %u times", failures);
    // Functions left over from the failed build are stopped, and the controller is reset before
    // the retry.
    ClearFunctionSets();
    m_Controller.ResetGadget();
    // The lambda captures the semaphore's shared_ptr, not this, so a retry that fires during or
    // after destruction still signals a live semaphore.
    std::shared_ptr<XP::CSemaphore> semaphore = m_Semaphore;
    XP::CSchedule::CEvent replaced;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // An earlier pending retry is replaced here and cancelled outside the lock, leaving only
        // the new one pending.
        replaced = m_RetryEvent;
        m_RetryEvent = m_Schedule.AddEvent([semaphore] { semaphore->Signal(); }, RETRY_DELAY_MS);
    }
    replaced.Cancel();
}

void GadgetProcessor::ClearFunctionSets()
{
    // Sets are cleared in the same camera, HID, audio order the build adds them in; the camera and
    // audio sets may be absent.
    if (m_UvcDevice) {
        m_UvcDevice->ClearFunctions();
    }
    m_HidDevice->ClearFunctions();
    if (m_UacDevice) {
        m_UacDevice->ClearFunctions();
    }
}

bool GadgetProcessor::Probe(bool (*query)(const UsbDeviceId_t&), const UsbDeviceId_t& device, const char* kind)
{
    // The audio class library throws when it cannot start; that must not end the worker.
    try {
        return query(device);
    } catch (const std::exception& e) {
        SW_LOG_ERROR(m_Log, "%s probe of %04x:%04x failed: %s", kind, device.vendorId, device.productId, e.what());
    } catch (...) {
        SW_LOG_ERROR(m_Log, "%s probe of %04x:%04x failed", kind, device.vendorId, device.productId);
    }
    return false;
}
