#pragma once
// The camera functions of the composite gadget: one UvcCreater per imported camera, which adds
// the camera's function before the gadget is bound, and one running UvcFunction per camera once
// it is bound.
//
// Threads: used only from the gadget processor's thread; no lock of its own. A camera whose
// function cannot be added ends AddFunctions (later cameras are not tried); a function that
// cannot start ends EnableFunctions.
#include "usb/GadgetFunctionSet.h"

#include <memory>
#include <vector>

namespace log4cpp {
class Category;
}
class GadgetController;
class UvcCreater;
class UvcFunction;

class UvcDevice : public GadgetFunctionSet {
public:
    explicit UvcDevice(GadgetController& controller);
    ~UvcDevice() override;
    UvcDevice(const UvcDevice&) = delete;
    UvcDevice& operator=(const UvcDevice&) = delete;

    bool AddFunctions(const std::vector<UsbDeviceId_t>& devices) override;
    bool EnableFunctions() override;
    // Stops and drops the running functions; the creators stay until the next AddFunctions.
    void ClearFunctions() override;

    size_t RunningFunctions() const { return m_Functions.size(); }

private:
    GadgetController& m_Controller;
    std::vector<std::shared_ptr<UvcCreater>> m_Creaters;
    std::vector<std::shared_ptr<UvcFunction>> m_Functions;
    log4cpp::Category& m_Log;
};
