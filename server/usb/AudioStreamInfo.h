#pragma once
// One isochronous endpoint of an audio streaming alternate setting with every Type I format that
// setting describes. Bit 7 of the endpoint address set: device to host (a microphone). A plain value.
#include "usb/StreamFormatInfo.h"

#include <cstdint>
#include <vector>

struct AudioStreamInfo {
    uint8_t endpointAddress = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint16_t maxPacketSize = 0;
    std::vector<StreamFormatInfo> formats;
};
