#pragma once
// Kinds of media inputs and outputs, and the media groups of the codec path.
//
// Values are the numbers that travel in parameters, registers and tables, so every
// enumeration has a fixed 32-bit unsigned base: any number read from a parameter can be
// held, including values outside the named ones, and the tables decide what such values mean.
//
// Keep this header free of anything heavier than <cstdint>: every subsystem includes it.
#include <cstdint>

// Kind of a video input.
enum InputType_e : uint32_t {
    INPUT_TYPE_NONE = 0,
    INPUT_TYPE_HDMI = 1,
    INPUT_TYPE_USBC = 2, // USB-C connector of the input bridge chip
    INPUT_TYPE_IP = 3,
    INPUT_TYPE_GENERATOR = 4, // test-pattern generator
};

// Kind of an output that media routed through software is handed to.
enum OutputType_e : uint32_t {
    OUTPUT_TYPE_MOCK = 0,
};

// Media group: 0 the JPEG XS (IPMX) group on parameter row ".1", 1 the H.264/H.265 group on
// row ".2"; the row is always the group plus one.
enum AVGroup_e : uint32_t {
    AV_GROUP_JPEGXS = 0,
    AV_GROUP_AVC_HEVC = 1,
};
