#pragma once
// Audio formats, channel counts and layouts, sources and modes.
//
// Values are the numbers that travel in parameters, registers and tables, so every
// enumeration has a fixed 32-bit unsigned base: any number read from a parameter can be
// held, including values outside the named ones, and the tables decide what such values mean.
//
// Keep this header free of anything heavier than <cstdint>: every subsystem includes it.
#include <cstdint>

enum AudioSampleRate_e : uint32_t {
    AUDIO_SAMPLE_RATE_NONE = 0,
    AUDIO_SAMPLE_RATE_32000 = 1,
    AUDIO_SAMPLE_RATE_44100 = 2,
    AUDIO_SAMPLE_RATE_48000 = 3,
    AUDIO_SAMPLE_RATE_88200 = 4,
    AUDIO_SAMPLE_RATE_96000 = 5,
    AUDIO_SAMPLE_RATE_176400 = 6,
    AUDIO_SAMPLE_RATE_192000 = 7,
};

enum AudioBitDepth_e : uint32_t {
    AUDIO_BIT_DEPTH_NONE = 0,
    AUDIO_BIT_DEPTH_16 = 1,
    AUDIO_BIT_DEPTH_20 = 2,
    AUDIO_BIT_DEPTH_24 = 3,
};

enum AudioPacketInterval_e : uint32_t {
    AUDIO_PACKET_INTERVAL_NONE = 0,
    AUDIO_PACKET_INTERVAL_125US = 1,
    AUDIO_PACKET_INTERVAL_1MS = 2,
};

// The number of audio channels itself, 1 to 8.
enum AudioChannelNumber_e : uint32_t {
    AUDIO_CHANNEL_NUMBER_NONE = 0,
    AUDIO_CHANNEL_NUMBER_1 = 1,
    AUDIO_CHANNEL_NUMBER_2 = 2,
    AUDIO_CHANNEL_NUMBER_8 = 8,
};

// CTA-861 speaker-allocation code (8 bits).
enum AudioChannelLayout_e : uint32_t {
    AUDIO_CHANNEL_LAYOUT_FL_FR = 0,
};

// Where the audio of an output comes from.
enum InputAudioSource_e : uint32_t {
    INPUT_AUDIO_SOURCE_NONE = 0,
    INPUT_AUDIO_SOURCE_HDMI = 1,
    INPUT_AUDIO_SOURCE_DANTE = 2,
    INPUT_AUDIO_SOURCE_ANALOG = 3,
    INPUT_AUDIO_SOURCE_IP = 4,
    INPUT_AUDIO_SOURCE_TEST_TONE = 5,
};

enum AudioCodecType_e : uint32_t {
    AUDIO_CODEC_NONE = 0,
    AUDIO_CODEC_UNCOMPRESSED = 1,
    AUDIO_CODEC_COMPRESSED = 2, // through the audio codec services
};

// Format of the audio arriving on an input; values below 2 are no format.
enum AudioSourceType_e : uint32_t {
    AUDIO_SOURCE_TYPE_NONE = 0,
    AUDIO_SOURCE_TYPE_RAW_BITSTREAM = 2,
    AUDIO_SOURCE_TYPE_PCM = 3,
    AUDIO_SOURCE_TYPE_HBR = 4,
    AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM = 5,
};

// Mode of a digital (HDMI) audio path as the bridge chips are told it. 0 and 5 name no mode
// of their own: the chips keep following the source.
enum AudioMode_e : uint32_t {
    AUDIO_MODE_NONE = 0,
    AUDIO_MODE_PCM = 1,
    AUDIO_MODE_MULTICHANNEL_PCM = 2,
    AUDIO_MODE_HBR = 3,
    AUDIO_MODE_RAW = 4, // compressed bitstream (S/PDIF on the input bridge)
    AUDIO_MODE_AUTO = 5,
};
