#pragma once
// One kind of function of the composite gadget (HID, and later camera and audio), as the gadget
// processor drives it on its thread for each rebuild: ClearFunctions stops and drops the relays
// of the current functions, AddFunctions adds the gadget functions for the devices before the
// gadget is bound, EnableFunctions starts the relays once it is bound. Used only from the
// processor's thread.
#include "usb/UsbDeviceTypes.h"

#include <string>
#include <vector>

// The two node paths of one gadget function: the source the relay reads (for HID the
// interface's hidapi path), then the gadget's node it writes ("/dev/hidg0").
struct UsbFunctionPath_t {
    std::string sourcePath;
    std::string functionPath;
};

class GadgetFunctionSet {
public:
    virtual ~GadgetFunctionSet() = default;

    virtual void ClearFunctions() = 0;
    // False at the first device whose functions cannot be added (the rest are not tried).
    virtual bool AddFunctions(const std::vector<UsbDeviceId_t>& devices) = 0;
    // False at the first relay that cannot start (later ones are not started).
    virtual bool EnableFunctions() = 0;
};
