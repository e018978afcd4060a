#pragma once
// Settings of the video codec services that travel in the encoder and decoder parameters.
//
// Values are the numbers that travel in parameters, so every enumeration has a fixed 32-bit
// unsigned base: any number read from a parameter can be held, and the services' tables
// decide what values outside the named ones mean.
#include <cstdint>

// Codec of a stream: 1 and 2 on the H.264/H.265 path; on the JPEG XS path 3 selects the
// JPEG XS high code-stream profile and any other value the FIP one.
enum VideoCodec_e : uint32_t {
    VIDEO_CODEC_NONE = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_H265 = 2,
    VIDEO_CODEC_JPEGXS = 3,
};

enum VideoProfileMode_e : uint32_t {
    VIDEO_PROFILE_MODE_NONE = 0,
    VIDEO_PROFILE_MODE_AUTO = 1,
    VIDEO_PROFILE_MODE_MANUAL = 2,
};

// What the JPEG XS rate control weighs: how the picture looks, or the signal-to-noise ratio.
enum IpmxCompressionWeight_e : uint32_t {
    IPMX_COMPRESSION_WEIGHT_NONE = 0,
    IPMX_COMPRESSION_WEIGHT_VISUAL = 1,
    IPMX_COMPRESSION_WEIGHT_PSNR = 2,
};
