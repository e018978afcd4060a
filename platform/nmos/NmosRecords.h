#pragma once
// The resource records the node library takes: the device, the IS-11 inputs and outputs, the
// senders and receivers with their two network legs. Plain values, copied in and out; the
// library keys each by its `id` (the device by its `deviceName`). The fields follow the order
// in which the controller fills them, so that a record reads like its description.
#include "xp/CIpAddress.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nmos {

enum Update_e { UPDATE_ADD = 0, UPDATE_REMOVE = 1, UPDATE_UPDATE = 2 };

// What a stream carries; the codes of a peer stream's `mediaType`.
enum MediaType_e { MEDIA_TYPE_NONE = 0, MEDIA_TYPE_VIDEO = 1, MEDIA_TYPE_AUDIO = 2, MEDIA_TYPE_ANC = 3 };

// The video `format` code of the hardware codec's path (H.264 and H.265); any other code is the
// JPEG XS path of the logic.
constexpr uint32_t VIDEO_FORMAT_CODEC = 2;

// Which of its two codecs a codec-path sender sends. Unnamed leaves it to the encoder's profile
// name, and to H.264 while that names none.
enum Codec_e : uint32_t { CODEC_UNNAMED = 0, CODEC_H264 = 1, CODEC_H265 = 2 };

// How much the library writes to its own log; a value above the last counts as the last.
enum NmosLogLevel { NMOS_LOG_ERROR = 0, NMOS_LOG_WARNING = 1, NMOS_LOG_INFO = 2, NMOS_LOG_DEBUG = 3 };

using Tags_t = std::map<std::string, std::vector<std::string>>;

// One network leg of a sender or receiver.
struct ConnectionConfig_t {
    uint8_t mediaCode = 0;
    uint16_t pathPort = 0;
    XP::CIpAddress address{std::string("0.0.0.0")};
    uint16_t port = 0;
    bool enabled = true;
    std::array<std::string, 9> texts{};
};

struct Device_t {
    std::string deviceName;
    std::string description;
    std::string label;
    Tags_t tags;
};

struct Input_t {
    std::string deviceName;
    std::string instance;
    std::string id;
    std::string label;
    bool connected = false;
    bool adjustToCaps = false;      // IS-11 "adjust_to_caps"
    bool baseEdidSupported = false; // IS-11 "base_edid_support"; an input that takes a base EDID has EDID support
    bool reservedFlag = false;      // kept as given, not published
    std::string signalState = "no_signal";
    std::string description;
    Tags_t tags;
};

struct Output_t {
    std::string deviceName;
    std::string id;
    std::string label;
    bool connected = false;
    bool edidSupported = true; // IS-11 "edid_support"; the EDID is the file of the "edid_file_path" tag
    std::string signalState = "signal_present";
    std::string description;
    Tags_t tags;
};

// The video format fields carry the library codes (NodeModel says what each code means).
struct VideoSender_t {
    std::string deviceName;
    std::string id;
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t frameRate = 3;
    uint32_t sampling = 1;
    uint32_t colorimetry = 1;
    uint8_t bitDepth = 8;
    uint32_t interlaced = 0;
    uint32_t hdr = 0;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    uint32_t format = 1;
    uint32_t bitrate = 0; // kbit/s
    uint8_t groupFlagA = 0;
    uint8_t groupFlagB = 0;
    std::string profile;
    std::string level;
    std::string sublevel;
    uint32_t measuredClock = 0;
    uint32_t verticalTotal = 0;
    uint32_t horizontalTotal = 0;
    std::string capabilities; // JSON text of the IS-11 constraint sets
    Tags_t tags;
    // Named from the codec setting, so that the flow and the transport file name the codec
    // before the encoder names its profile.
    Codec_e codec = CODEC_UNNAMED;
};

struct AudioSender_t {
    std::string deviceName;
    std::string id;
    uint32_t format = 2;
    uint32_t sampleRate = 48000; // Hz
    uint16_t bitDepth = 24;
    uint8_t channelCount = 16;
    uint16_t packetTime = 125; // us
    uint32_t formatVariant = 2;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    uint8_t groupFlagA = 0;
    uint32_t measuredSampleRate = 0;
    std::string capabilities;
    Tags_t tags;
};

struct AncSender_t {
    std::string deviceName;
    std::string id;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    std::string capabilities;
    Tags_t tags;
};

struct VideoReceiver_t {
    std::string deviceName;
    std::string id;
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t frameRate = 3;
    uint32_t sampling = 1;
    uint32_t colorimetry = 1;
    uint8_t bitDepth = 8;
    uint32_t interlaced = 0;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    Tags_t tags;
    // The path the receiver feeds, in the sender's codes: its caps list the media types the
    // path decodes (VIDEO_FORMAT_CODEC: H.264 and H.265; any other: JPEG XS).
    uint32_t format = 1;
};

struct AudioReceiver_t {
    std::string deviceName;
    std::string id;
    uint32_t format = 2;
    uint32_t sampleRate = 48000;
    uint16_t bitDepth = 24;
    uint8_t channelCount = 16;
    uint16_t packetTime = 125;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    Tags_t tags;
};

struct AncReceiver_t {
    std::string deviceName;
    std::string id;
    ConnectionConfig_t primary;
    ConnectionConfig_t secondary;
    std::string primaryInterface;
    std::string secondaryInterface;
    Tags_t tags;
};

} // namespace Nmos
