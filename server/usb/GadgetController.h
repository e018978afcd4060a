#pragma once
// The composite USB gadget "Vorlex_gadget" in configfs, through the gadget library: the kernel
// modules, the device descriptor and strings, the one configuration, the functions and the
// binding to the USB device controller. The product id collects the types of the functions
// added (3 bits each, the newest lowest, the last five kept); the vendor id and product id are
// written when the gadget is bound.
//
// Threads: used only from the gadget processor's thread (construction and destruction on the
// thread that owns the processor); no lock of its own. Library failures are logged with the
// library's error name and text and returned as its code; a failed build leaves the partial
// gadget in configfs for RemoveGadget.
#include "usb/UsbDeviceTypes.h"
#include "usbg/Usbg.h"

#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
}

class GadgetController {
public:
    static constexpr const char* CONFIGFS_DIR = "/sys/kernel/config";
    static constexpr const char* CONFIGFS_USB_GADGET_PATH = "/sys/kernel/config/usb_gadget/Vorlex_gadget";
    static constexpr const char* CONFIGFS_USB_GADGET_NAME = "Vorlex_gadget";
    static constexpr const char* MANUFACTURER = "VorlexAV";
    static constexpr const char* SERIAL_NO = "0123456789";
    static constexpr const char* CONFIG_NAME = "composite";

    // Loads the kernel modules.
    GadgetController();
    // Unloads them.
    ~GadgetController();
    GadgetController(const GadgetController&) = delete;
    GadgetController& operator=(const GadgetController&) = delete;

    // Each modprobe step runs whatever the others did; failures are only logged.
    void InitKernelModules();
    void UninitKernelModules();
    // The gadget with its strings and configuration 1; 0 or a library error code.
    int CreateGadget();
    // A function of the type with its attribute record, linked into the configuration; its name
    // "%04x_%04x_%d" (source ids, function number) goes to name. The number counts every call,
    // failed ones too. 0 or a library error code.
    int AddFunction(const void* attributes, usbg_function_type type, const UsbDeviceId_t& source, std::string& name,
                    UsbDeviceType_e deviceType);
    // Writes the ids (failures only logged) and binds to the default UDC; 0 or the bind's error.
    int EnableGadget();
    // Unbinds and deletes "Vorlex_gadget" with everything below it; other gadgets stay. 0 when
    // none exists; a failure returns its code and leaves the fields as they were.
    int RemoveGadget();
    // RemoveGadget, then the modules unloaded and loaded again.
    void ResetGadget();

    void SetUnitModel(const std::string& model) { m_UnitModel = model; }
    void SetProductId(uint16_t productId) { m_ProductId = productId; }
    uint16_t GetProductId() const { return m_ProductId; }
    void SetVendorId(uint16_t vendorId) { m_VendorId = vendorId; }
    uint16_t GetVendorId() const { return m_VendorId; }
    int GetFunctionCount() const { return m_FunctionCount; }
    // Product id = (product id << 3) | type, kept to 16 bits.
    void CalculateProductId(UsbDeviceType_e type);

private:
    static constexpr uint16_t DEFAULT_VENDOR_ID = 0x1d6b;

    int CreateConfig();
    // Unbinds the gadget when bound, then deletes it with everything below it.
    int UnbindAndDelete(usbg_gadget* gadget);
    // Releases the library state and forgets its handles.
    void ReleaseState();

    uint16_t m_ProductId = 0;
    uint16_t m_VendorId = DEFAULT_VENDOR_ID;
    std::string m_UnitModel;
    usbg_state* m_State = nullptr;
    usbg_gadget* m_Gadget = nullptr;
    usbg_config* m_Config = nullptr;
    int m_FunctionCount = 0;
    log4cpp::Category& m_Log;
};
