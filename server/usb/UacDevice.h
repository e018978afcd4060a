#pragma once
// The UAC1 functions of the composite gadget: one per imported USB audio device, its channel
// masks, rates and sample sizes taken from the device's own stream formats, and one UacFunction
// (two audio relays) per device once the gadget is bound. Each function folds its audio values
// into the gadget's product id; the 0x046D:0x0867 conference camera lends the gadget its identity.
//
// Threads: used only from the gadget processor's thread; no lock of its own. A device that
// cannot be opened fails AddFunctions; a function the controller refuses is logged there and the
// build goes on.
#include "usb/GadgetFunctionSet.h"
#include "usb/UacFuncConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace log4cpp {
class Category;
}
class GadgetController;
class UacFunction;
struct usbg_f_uac1_attrs;

class UacDevice : public GadgetFunctionSet {
public:
    static constexpr uint16_t LOGITECH_MEETUP_VENDOR_ID = 0x046D;
    static constexpr uint16_t LOGITECH_MEETUP_PRODUCT_ID = 0x0867;

    explicit UacDevice(GadgetController& controller);
    ~UacDevice() override;
    UacDevice(const UacDevice&) = delete;
    UacDevice& operator=(const UacDevice&) = delete;

    // Rebuilds the configs; false at the first device that fails (those after it are not tried).
    bool AddFunctions(const std::vector<UsbDeviceId_t>& devices) override;
    // Starts one function per config; false at the first that fails.
    bool EnableFunctions() override;
    // Stops and drops every function; the configs stay.
    void ClearFunctions() override;

    // 0, or -1 when the device cannot be opened.
    int BuildFunctions(const UsbDeviceId_t& device);
    const std::vector<UacFuncConfig>& GetConfigs() const { return m_Configs; }

private:
    // The gadget's product id with this function's audio values folded in.
    void UpdateIdentity(const UsbDeviceId_t& device, const usbg_f_uac1_attrs& attrs);

    std::vector<UacFuncConfig> m_Configs;
    std::vector<std::shared_ptr<UacFunction>> m_Functions;
    GadgetController& m_Controller;
    log4cpp::Category& m_Log;
};
