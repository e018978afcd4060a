#pragma once
// The HID functions of the composite gadget: one per usable HID interface of the imported HID
// devices, with the interface's report descriptor, its input report length and the protocol of
// the device's first interface, and one relay (HidFunction) per function once the gadget is
// bound. Gadget nodes are numbered "/dev/hidg0", "/dev/hidg1", ... in the order the functions
// were added since the last ClearFunctions.
//
// Threads: used only from the gadget processor's thread; no lock of its own. An interface whose
// descriptor, input report length or protocol cannot be had gets no function and is logged.
#include "usb/GadgetFunctionSet.h"

#include <memory>
#include <vector>

struct hid_device_info;
namespace log4cpp {
class Category;
}
class GadgetController;
class HidFunction;

class HidDevice : public GadgetFunctionSet {
public:
    enum HidReportType_e { HID_REPORT_TYPE_INPUT = 1, HID_REPORT_TYPE_OUTPUT = 2, HID_REPORT_TYPE_FEATURE = 3 };

    explicit HidDevice(GadgetController& controller);
    ~HidDevice() override;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    bool AddFunctions(const std::vector<UsbDeviceId_t>& devices) override;
    bool EnableFunctions() override;
    // Stops and drops the relays and numbers the nodes from 0 again; the paths stay until the
    // next AddFunctions.
    void ClearFunctions() override;

    // One function per usable HID interface of the device; false when the controller refuses one.
    bool BuildFunctions(const UsbDeviceId_t& device);
    // Bytes of all reports of that type, each with its report id byte; 0 for a type outside
    // 1-3. Items reaching past length end the walk.
    static int GetReportSize(const unsigned char* descriptor, int length, HidReportType_e type);
    // The protocol of the device's first interface: 0, or -1 when it cannot be read.
    int GetProtocol(const hid_device_info* info, unsigned& protocol);
    // The descriptor's length (up to three tries 100 ms apart), or 0.
    int GetReportDescriptorFromPath(const char* path, unsigned char* buffer, unsigned size);

    const std::vector<UsbFunctionPath_t>& GetFunctionPaths() const { return m_FunctionPaths; }

private:
    bool BuildInterfaceFunction(const UsbDeviceId_t& device, const hid_device_info* info);

    std::vector<UsbFunctionPath_t> m_FunctionPaths;
    std::vector<std::shared_ptr<HidFunction>> m_Functions;
    int m_FunctionCount = 0;
    GadgetController& m_Controller;
    log4cpp::Category& m_Log;
};
