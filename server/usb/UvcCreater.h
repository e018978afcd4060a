#pragma once
// Offers one imported camera to the computer as a camera function of the gadget: reads the
// camera's formats, adds the function with the same formats, frame sizes and intervals, and,
// once the gadget is bound, finds the two video nodes of the relay: the camera's capture node
// (by its USB ids) and the gadget's output node (by its function name), both under the device
// root's "/sys/class/video4linux".
//
// Threads: used only from the gadget processor's thread; no lock. Failures are logged; a
// creator whose nodes were not found keeps them empty.
#include "usb/GadgetFunctionSet.h"
#include "usb/UsbDeviceTypes.h"
#include "usb/UvcDescriptorParser.h"

#include <string>
#include <vector>

namespace log4cpp {
class Category;
}
class GadgetController;

class UvcCreater {
public:
    static constexpr const char* UVC_STREAM_FORMAT_MJPEG = "mjpeg/m";
    static constexpr const char* UVC_STREAM_FORMAT_UNCOMPRESSED = "uncompressed/u";
    static constexpr const char* VIDEO4LINUX_DIR = "/sys/class/video4linux";
    static constexpr unsigned LOOKUP_TRIES = 17;
    static constexpr unsigned LOOKUP_RETRY_MS = 500;

    UvcCreater(const UsbDeviceId_t& camera, GadgetController& controller);
    ~UvcCreater();
    UvcCreater(const UvcCreater&) = delete;
    UvcCreater& operator=(const UvcCreater&) = delete;

    // Reads the camera's formats and adds the function; 0, or a negative libuvc, host library
    // or gadget library code.
    int AddUvcFunctions();
    // One search for the nodes still missing; true when both are known.
    bool LookupSourceAndSinkDevices();
    // Up to LOOKUP_TRIES searches LOOKUP_RETRY_MS apart while a node is missing; false (out
    // untouched) when they stay missing.
    bool GetUvcFunctionPath(UsbFunctionPath_t& out);
    // Always true.
    bool GetUvcFunctionId(std::string& out) const;

private:
    // The gadget function's formats for the camera's (formats and frames in the camera's order).
    int AddFunction(const std::vector<UvcDescriptorParser::Format_t>& formats);
    bool IsCameraNode(const std::string& entry);

    UsbDeviceId_t m_Camera;
    std::string m_FunctionId;
    UsbFunctionPath_t m_Path;
    GadgetController& m_Controller;
    log4cpp::Category& m_Log;
};
