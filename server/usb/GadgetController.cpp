/*
 * Drives the composite gadget through the gadget library and modprobe. The intended order is
 * CreateGadget, then AddFunction once per function, then EnableGadget. CreateGadget opens the
 * library state and handles, and EnableGadget releases them, so AddFunction needs a CreateGadget
 * before it. RemoveGadget opens its own state and resets the counters only when a gadget was
 * really removed. The product id grows by PRODUCT_ID_TYPE_BITS per added function.
 */
#include "usb/GadgetController.h"

#include "usbg/UsbgConfigfs.h"
#include "xp/CProgramRunner.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdio>
#include <vector>

namespace {

// clang-format off
constexpr uint16_t BCD_USB_2_0             = 0x0200;
// Miscellaneous device with interface association descriptors (a composite of classes).
constexpr uint8_t  DEVICE_CLASS_MISC       = 0xEF;
constexpr uint8_t  DEVICE_SUBCLASS_COMMON  = 0x02;
constexpr uint8_t  DEVICE_PROTOCOL_IAD     = 0x01;
constexpr uint8_t  MAX_PACKET_SIZE_0       = 64;
constexpr uint16_t BCD_DEVICE              = 0x0001;
constexpr int      CONFIG_ID               = 1;
constexpr const char* CONFIG_LABEL         = "one";
// Self-powered, with the bus-powered bit the standard requires set.
constexpr uint8_t  CONFIG_ATTRIBUTES       = 0xC0;
constexpr uint8_t  CONFIG_MAX_POWER        = 50;
constexpr const char* PRODUCT_PREFIX       = "Transceiver-";
// Bits each function type takes in the product id.
constexpr unsigned PRODUCT_ID_TYPE_BITS    = 3;
// clang-format on

struct ModprobeStep_t {
    // The command to run and the message logged when it returns non-zero.
    std::vector<std::string> argv;
    const char* failure;
};

const ModprobeStep_t LOAD_STEPS[] = {
    {{"modprobe", "libcomposite"}, "modprobe libcomposite failed"},
    {{"modprobe", "usb_f_hid"}, "modprobe usb_f_hid failed"},
    {{"modprobe", "usb_f_uvc"}, "modprobe usb_f_uvc failed"},
};

// The reverse of LOAD_STEPS: the function modules go before libcomposite.
const ModprobeStep_t UNLOAD_STEPS[] = {
    {{"modprobe", "-r", "usb_f_uvc"}, "modprobe -r usb_f_uvc failed"},
    {{"modprobe", "-r", "usb_f_hid"}, "modprobe -r usb_f_hid failed"},
    {{"modprobe", "-r", "libcomposite"}, "modprobe -r libcomposite failed"},
};

} // namespace

GadgetController::GadgetController() : m_Log(log4cpp::Category::getInstance("sw.usbgdgtctrl"))
{
    // Modules load as soon as the controller exists; failures are only logged.
    InitKernelModules();
}

GadgetController::~GadgetController()
{
    // Library state is released before the modules are unloaded.
    ReleaseState();
    UninitKernelModules();
}

void GadgetController::InitKernelModules()
{
    for (const auto& step : LOAD_STEPS) {
        if (XP::CProgramRunner::Run(step.argv) != 0) {
            SW_LOG_ERROR(m_Log, "%s", step.failure);
        }
    }
    SW_LOG_DEBUG(m_Log, "Load modules for USB gadget done");
}

void GadgetController::UninitKernelModules()
{
    for (const auto& step : UNLOAD_STEPS) {
        if (XP::CProgramRunner::Run(step.argv) != 0) {
            SW_LOG_ERROR(m_Log, "%s", step.failure);
        }
    }
    SW_LOG_DEBUG(m_Log, "Unload modules for USB gadget done");
}

int GadgetController::CreateGadget()
{
    // Drops any state left from an earlier build before usbg_init opens a new one.
    ReleaseState();
    const std::string product = PRODUCT_PREFIX + m_UnitModel;
    int result = usbg_init(CONFIGFS_DIR, &m_State);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "usbg_init(create) failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
        return result;
    }
    // Product id 0 here is a placeholder; EnableGadget writes the ids collected in the fields.
    const usbg_gadget_attrs attrs{BCD_USB_2_0,
                                  DEVICE_CLASS_MISC,
                                  DEVICE_SUBCLASS_COMMON,
                                  DEVICE_PROTOCOL_IAD,
                                  MAX_PACKET_SIZE_0,
                                  DEFAULT_VENDOR_ID,
                                  0,
                                  BCD_DEVICE};
    // product must outlive this call, which it does as a local of this method.
    const usbg_gadget_strs strs{MANUFACTURER, product.c_str(), SERIAL_NO};
    result = usbg_create_gadget(m_State, CONFIGFS_USB_GADGET_NAME, &attrs, &strs, &m_Gadget);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Create gadget failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
        // Only the library state is released; the gadget already created in configfs stays.
        ReleaseState();
        return result;
    }
    result = CreateConfig();
    if (result != USBG_SUCCESS) {
        ReleaseState();
        return result;
    }
    SW_LOG_DEBUG(m_Log, "Create USB gadget successful");
    return USBG_SUCCESS;
}

int GadgetController::CreateConfig()
{
    const usbg_config_attrs attrs{CONFIG_ATTRIBUTES, CONFIG_MAX_POWER};
    const usbg_config_strs strs{CONFIG_NAME};
    // Configuration 1 with label "one"; its handle in m_Config is where AddFunction links
    // functions.
    const int result = usbg_create_config(m_Gadget, CONFIG_ID, CONFIG_LABEL, &attrs, &strs, &m_Config);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Create config failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
    }
    return result;
}

int GadgetController::AddFunction(const void* attributes, usbg_function_type type, const UsbDeviceId_t& source,
                                  std::string& name, UsbDeviceType_e deviceType)
{
    char instance[32];
    // For example, source 0x1234:0xabcd as the third function (count 2) gives "1234_abcd_2". The
    // name stays within 32 bytes.
    std::snprintf(instance, sizeof(instance), "%04x_%04x_%d", source.vendorId, source.productId, m_FunctionCount);
    // Counted before the create, so a failed call still uses up a number.
    ++m_FunctionCount;
    usbg_function* function = nullptr;
    int result = usbg_create_function(m_Gadget, type, instance, attributes, &function);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Create function %s failed: %s : %s", instance, usbg_error_name(result),
                     usbg_strerror(result));
        return result;
    }
    result = usbg_add_config_function(m_Config, instance, function);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Add function %s failed: %s : %s", instance, usbg_error_name(result),
                     usbg_strerror(result));
        return result;
    }
    // The product id changes only for a function that was created and linked.
    CalculateProductId(deviceType);
    name = instance;
    SW_LOG_DEBUG(m_Log, "Add function %s successful", instance);
    return USBG_SUCCESS;
}

int GadgetController::EnableGadget()
{
    // Id failures are only logged so that binding is still tried.
    int result = usbg_set_gadget_product_id(m_Gadget, m_ProductId);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Set productId failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
    }
    result = usbg_set_gadget_vendor_id(m_Gadget, m_VendorId);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Set vendorId failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
    }
    // A null controller name lets the library bind to the default UDC.
    result = usbg_enable_gadget(m_Gadget, nullptr);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Enable gadget failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
    } else {
        SW_LOG_DEBUG(m_Log, "Enable USB gadget successful");
        SW_LOG_DEBUG(m_Log, "Now there are %d functions on the gadget", m_FunctionCount);
    }
    // After this m_Gadget and m_Config are null, so further AddFunction calls need a new
    // CreateGadget.
    ReleaseState();
    return result;
}

int GadgetController::RemoveGadget()
{
    ReleaseState();
    std::vector<UsbgConfigfs::Entry_t> entries;
    // A directory that cannot be listed is taken as no gadget to remove.
    if (UsbgConfigfs::Get().List(CONFIGFS_USB_GADGET_PATH, entries) != 0) {
        return USBG_SUCCESS;
    }
    int result = usbg_init(CONFIGFS_DIR, &m_State);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "usbg_init(remove) failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
        return result;
    }
    // By name: the unit may hold gadgets of its own beside ours.
    usbg_gadget* gadget = usbg_get_gadget(m_State, CONFIGFS_USB_GADGET_NAME);
    if (gadget == nullptr) {
        SW_LOG_DEBUG(m_Log, "There is no gadget");
    } else {
        // When no gadget exists, result stays the success of usbg_init.
        result = UnbindAndDelete(gadget);
    }
    if (gadget != nullptr && result == USBG_SUCCESS) {
        SW_LOG_DEBUG(m_Log, "Remove USB gadget successful");
        m_FunctionCount = 0;
        m_ProductId = 0;
        m_VendorId = DEFAULT_VENDOR_ID;
    }
    ReleaseState();
    return result;
}

int GadgetController::UnbindAndDelete(usbg_gadget* gadget)
{
    // A bound gadget is disabled first; deleting while bound is not attempted, and a failed
    // disable returns before the delete.
    if (usbg_gadget_is_bound(gadget)) {
        const int result = usbg_disable_gadget(gadget);
        if (result != USBG_SUCCESS) {
            SW_LOG_ERROR(m_Log, "Disable UDC failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
            return result;
        }
    }
    const int result = usbg_rm_gadget(gadget, USBG_RM_RECURSE);
    if (result != USBG_SUCCESS) {
        SW_LOG_ERROR(m_Log, "Remove gadget failed: %s : %s", usbg_error_name(result), usbg_strerror(result));
    }
    return result;
}

void GadgetController::ResetGadget()
{
    (void)RemoveGadget();
    // The remove's result is ignored; the modules are reloaded in any case.
    UninitKernelModules();
    InitKernelModules();
}

void GadgetController::CalculateProductId(UsbDeviceType_e type)
{
    // For example, types 1 then 2 starting from 0 give 1, then (1 << 3) | 2 = 10. Shifted-out bits
    // are lost in the 16-bit cast.
    m_ProductId = static_cast<uint16_t>((m_ProductId << PRODUCT_ID_TYPE_BITS) | static_cast<uint16_t>(type));
}

void GadgetController::ReleaseState()
{
    // Can be called repeatedly; with no state it only clears the handles.
    if (m_State != nullptr) {
        usbg_cleanup(m_State);
    }
    m_State = nullptr;
    // The gadget and config handles belong to the state, so they are forgotten with it.
    m_Gadget = nullptr;
    m_Config = nullptr;
}
