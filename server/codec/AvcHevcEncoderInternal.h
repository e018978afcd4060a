#pragma once
// Internal to AvcHevcEncoder: the state its sibling files (AvcHevcEncoder*.cpp) share. Nothing
// else includes it.
#include "codec/AvcHevcEncoder.h"
#include "codec/VcuEncoderOutput.h"
#include "common/VideoTypes.h"

#include <string>

// What the controller hands over, as stored.
struct AvcHevcEncoder::Settings_t {
    bool state = false;
    VideoCodec_e codec = VIDEO_CODEC_NONE;
    VideoChromaFormat_e inputChroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e inputDepth = VIDEO_COLOR_DEPTH_NONE;
    VideoColorMode_e colorMode = VIDEO_COLOR_MODE_NONE;
    VideoChromaFormat_e chroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_NONE;
    DisplayType_e inputFormat = DISPLAY_TYPE_NONE;
    VideoTimingStandard_e inputTimingStd = VIDEO_TIMING_STD_NONE;
    Colorimetry_e inputColorimetry = COLORIMETRY_NONE;
    ModeAutoManual_e formatMode = MODE_AUTO_MANUAL_NONE;
    DisplayType_e manualFormat = DISPLAY_TYPE_NONE;
    VideoBitrateMode_e bitrateMode = VIDEO_BITRATE_MODE_NONE;
    VideoProfileMode_e profileMode = VIDEO_PROFILE_MODE_NONE;
    int32_t bitrate = BITRATE_MBPS_DEFAULT; // Mbit/s
};

// The expert parameters of the list and what the commit keeps of its derivations.
struct AvcHevcEncoder::Expert_t {
    bool expertMode = false;
    uint32_t inputDelayMode = 1; // 1 automatic
    uint32_t inputDelayRatio = 35;
    uint32_t inputLogFreq = 0;
    bool fpgaOutput = true;
    bool tsOutput = false;
    bool fileOutput = false;
    std::string tsUrl;
    std::string filePath;
    VcuEncodeConfig_t config;
    VcuEncodeOutputConfig_t output;
    // The capture's share of a frame to wait for in low latency, written by a commit in the
    // latency mode that derives the encoder delay.
    uint32_t captureRatio = 35;
};

// One commit's copy of the state and what it derives from it.
struct AvcHevcEncoder::Commit_t {
    Settings_t settings;
    Expert_t expert;
    VideoChromaFormat_e outputChroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e outputDepth = VIDEO_COLOR_DEPTH_NONE;
    DisplayType_e outputFormat = DISPLAY_TYPE_NONE;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate = 0; // whole frames per second
};

// A corrected setting: its parameter, the row it lives on and the text written back.
struct AvcHevcEncoder::Correction_t {
    std::string name;
    CSF::COid inst;
    std::string value;
};
