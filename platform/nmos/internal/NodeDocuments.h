#pragma once
// Internal to platform/nmos. Pure builders of the IS-04 documents from the library's records;
// NodeModel gives them the ids and versions. Library codes outside their tables take the
// record's default meaning.
#include "nmos/GeneralConfig.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosRecords.h"

#include <nlohmann/json.hpp>
#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos::internal {

// What a document says of its resource and the resources it points to.
struct DocumentIds_t {
    std::string id;
    std::string version;
    std::string deviceId;
    std::string sourceId;
    std::string flowId;
    bool ptpClock = true; // a source's clock: the node's PTP clock, else its internal one
};

nlohmann::json NodeDocument(const GeneralConfig_t& config, const NmosBroadcaster::PtpStatus_t& ptp, uint16_t port,
                            const DocumentIds_t& ids);
nlohmann::json DeviceDocument(const Device_t& device, const std::string& nodeId, const DocumentIds_t& ids);
// The APIs that control a device, at each address the node serves (127.0.0.1 when it has none).
nlohmann::json DeviceControls(const GeneralConfig_t& config, uint16_t port);

nlohmann::json VideoSourceDocument(const VideoSender_t& sender, const DocumentIds_t& ids);
nlohmann::json AudioSourceDocument(const AudioSender_t& sender, const DocumentIds_t& ids);
nlohmann::json AncSourceDocument(const AncSender_t& sender, const DocumentIds_t& ids);

nlohmann::json VideoFlowDocument(const VideoSender_t& sender, const DocumentIds_t& ids);
nlohmann::json AudioFlowDocument(const AudioSender_t& sender, const DocumentIds_t& ids);
nlohmann::json AncFlowDocument(const AncSender_t& sender, const DocumentIds_t& ids);

// The sender's caps are its capability text parsed; a text that does not parse to an object
// gives {} and is logged.
template <typename Sender>
nlohmann::json SenderDocument(const Sender& sender, const DocumentIds_t& ids, log4cpp::Category& log);

nlohmann::json VideoReceiverDocument(const VideoReceiver_t& receiver, const DocumentIds_t& ids);
nlohmann::json AudioReceiverDocument(const AudioReceiver_t& receiver, const DocumentIds_t& ids);
nlohmann::json AncReceiverDocument(const AncReceiver_t& receiver, const DocumentIds_t& ids);

// The names the encoder gives its H.265 profiles begin so ("PROFILE_MH_MAIN"); its H.264 ones
// with "PROFILE_M4_".
constexpr const char* HEVC_PROFILE_PREFIX = "PROFILE_MH_";

// The code tables, for the tests. On the codec path a video format's media type is its named
// codec, else its encoder's profile name tells H.264 from H.265.
std::string MediaTypeOfVideoFormat(uint32_t format, const std::string& profile = "", Codec_e codec = CODEC_UNNAMED);
// What a video receiver of the format's path takes, in the order a peer reads it: the first
// names the path.
nlohmann::json MediaTypesOfVideoReceiver(uint32_t format);
nlohmann::json GrainRateOf(uint32_t frameRateCode);
std::string ColorspaceOf(uint32_t colorimetryCode);
std::string SamplingOf(uint32_t samplingCode);
uint32_t DepthOf(uint32_t bitDepth);
std::string InterlaceModeOf(uint32_t interlaced);

} // namespace Nmos::internal
