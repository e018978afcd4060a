/*
 * Builds and runs the gadget's camera functions. AddFunctions makes one UvcCreater per camera.
 * EnableFunctions then starts one UvcFunction per creator from that creator's path and id.
 * ClearFunctions and the destructor stop and drop the running functions.
 */
#include "usb/UvcDevice.h"

#include "usb/UvcCreater.h"
#include "usb/UvcFunction.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

UvcDevice::UvcDevice(GadgetController& controller)
    : m_Controller(controller), m_Log(log4cpp::Category::getInstance("sw.usbuvcdevice"))
{
}

UvcDevice::~UvcDevice()
{
    ClearFunctions();
}

bool UvcDevice::AddFunctions(const std::vector<UsbDeviceId_t>& devices)
{
    // Creators from an earlier call are dropped first. If a camera fails, the creators added
    // before it stay.
    m_Creaters.clear();
    for (const auto& device : devices) {
        auto creater = std::make_shared<UvcCreater>(device, m_Controller);
        if (creater->AddUvcFunctions() != 0) {
            SW_LOG_ERROR(m_Log, "no camera function for %04x:%04x", device.vendorId, device.productId);
            return false;
        }
        m_Creaters.push_back(creater);
    }
    return true;
}

bool UvcDevice::EnableFunctions()
{
    for (const auto& creater : m_Creaters) {
        UsbFunctionPath_t path;
        (void)creater->GetUvcFunctionPath(path);
        std::string functionId;
        (void)creater->GetUvcFunctionId(functionId);
        auto function = std::make_shared<UvcFunction>(path);
        // A function that fails here is dropped with its shared_ptr, while those started before it
        // stay in m_Functions for ClearFunctions.
        if (!function->Initialize(functionId) || !function->EnableStream()) {
            return false;
        }
        m_Functions.push_back(function);
    }
    return true;
}

void UvcDevice::ClearFunctions()
{
    for (const auto& function : m_Functions) {
        (void)function->DisableStream();
        (void)function->Uninitialize();
    }
    m_Functions.clear();
}
