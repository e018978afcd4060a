#pragma once
// What the node library reports to its subscribers: IS-05 activations, the peers it sees, a
// private-control message a peer posted, an EDID an IS-11 client asks for; and the PTP state
// it is told. Plain values, copied into each report; the peer records compare field by field.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nmos::NmosBroadcaster {

struct PtpStatus_t {
    bool locked = false;
    std::string clockIdentity; // "00-1B-..." as the PTP side writes it; empty when none
};

struct PrivateCtlStatus_t {
    std::string message;
    std::string senderAddress; // the posting peer's address, such as "10.0.0.62"
};

struct Is11ConstraintsStatus_t {
    std::string inputId;
    std::string constraints; // the constraint sets the client set, as JSON text
    std::string edidFilePath;
};

struct SenderConnection_t {
    std::string destinationIp;
    uint16_t destinationPort = 0;
    uint16_t sourcePort = 0;
    std::array<std::string, 9> texts{};
};

struct ReceiverConnection_t {
    std::string destinationIp;
    uint16_t interfacePort = 0;
    uint16_t destinationPort = 0;
    std::string sourceIp;
    std::array<std::string, 9> texts{};
};

struct ResourceStatus_t {
    std::string id;
    bool masterEnable = false;
    std::string peerId;
    std::vector<SenderConnection_t> senderConnections;
    std::vector<ReceiverConnection_t> receiverConnections;
    std::string sdp;
};

struct TransportParam_t {
    int32_t sourcePort = 0;
    int32_t destinationPort = 0;
    std::string destinationIp;
    std::string sourceIp;
    std::string interfaceIp;
    std::string macAddress;
    int32_t rtpEnabled = 0;
    int32_t fecEnabled = 0;
    std::array<std::string, 9> texts{};
    uint64_t value0 = 0;
    std::string text;
    uint64_t value1 = 0;
    uint64_t value2 = 0;

    bool operator==(const TransportParam_t&) const = default;
};

struct StreamInfo_t {
    std::string id; // dotted-digit form, without the leading dot
    std::string deviceId;
    int32_t mediaType = 0;
    int32_t format = 0;
    std::vector<TransportParam_t> transports;

    bool operator==(const StreamInfo_t&) const = default;
};

struct DeviceInfo_t {
    std::string ip;
    std::string name;
    std::vector<std::string> deviceIds;
    std::string otherText;
    int32_t port = 0;
    int32_t senderCount = 0;
    int32_t receiverCount = 0;
    std::vector<StreamInfo_t> senders;
    std::vector<StreamInfo_t> receivers;
    std::map<std::string, std::string> tags; // resource id -> its tags as JSON object text

    bool operator==(const DeviceInfo_t&) const = default;
};

struct P2pStatus_t {
    std::map<std::string, DeviceInfo_t> devices; // peer key -> peer

    bool operator==(const P2pStatus_t&) const = default;
};

} // namespace Nmos::NmosBroadcaster
