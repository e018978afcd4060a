#pragma once
// The records the camera function passes between its parts: a request's answer as the UVC
// gadget driver takes it, the function's formats as read back from configfs, and one camera
// buffer mapped into the process. Plain values.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The gadget driver's answer record (and the data of a data stage): a negative length makes the
// driver stall the control endpoint.
struct UvcReqData_t {
    static constexpr int DATA_SIZE = 60;
    int32_t length = 0;
    uint8_t data[DATA_SIZE] = {};
};

struct UvcStreamFrameInfo_t {
    unsigned index = 0;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint32_t> intervals; // 100 ns units, in the function's order

    bool operator==(const UvcStreamFrameInfo_t&) const = default;
};

struct UvcStreamFormatInfo_t {
    unsigned index = 0; // as announced, from 1
    std::string fourcc; // the capture node's pixel format ("MJPG", "YUYV")
    std::vector<UvcStreamFrameInfo_t> frames;

    bool operator==(const UvcStreamFormatInfo_t&) const = default;
};

struct UvcFunctionParam_t {
    std::vector<UvcStreamFormatInfo_t> formats;
    unsigned controlInterface = 0;
    unsigned streamingInterface = 1;
};

struct UvcFrameBuf_t {
    v4l2_buffer buffer{};
    void* address = nullptr;
    size_t length = 0;
};
