#pragma once
// Internal to platform/nmos. The IS-05 documents of one sender or receiver as pure functions:
// the check of a PATCH to its staged endpoint, the merge of an accepted PATCH, the constraints
// of its legs and the resolution of "auto" values at activation. Nothing here holds state or a
// lock; ConnectionApi keeps the documents and calls these under its owner's lock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Nmos::internal {

// The largest receiver transport file taken: the most the unit's SDP input reads.
constexpr size_t MAX_TRANSPORT_FILE = 4096;

// What the record says of one leg, for the documents' defaults and the "auto" values.
struct LegDefaults_t {
    std::string interfaceIp; // the adapter's address; empty when the interface has none
    std::string destinationIp;
    uint16_t destinationPort = 0;
    uint16_t sourcePort = 0;
    bool enabled = true;
};

// True for a dotted IPv4 or a textual IPv6 address.
bool IsIpAddress(const std::string& text);
// True for "<seconds>:<nanoseconds>" with nanoseconds below one second; the parts go out.
bool ParseTaiTime(const std::string& text, uint64_t& seconds, uint32_t& nanoseconds);
std::string TaiTimeText(uint64_t seconds, uint32_t nanoseconds);

// Empty when the PATCH body may be applied to a sender (or receiver) of those legs; otherwise
// the reason, for the 400 answer. Unknown keys are refused, and so is a local address (sender
// source_ip, receiver interface_ip) other than the leg's adapter's or "auto".
std::string CheckStagePatch(bool sender, const std::vector<LegDefaults_t>& legs, const nlohmann::json& patch);
// Applies a checked PATCH: top-level fields replace, each leg's parameters merge key by key.
// The activation is left to the caller.
void MergeStage(nlohmann::json& staged, const nlohmann::json& patch);

// The transport parameters of the legs as the record has them.
nlohmann::json RecordParams(bool sender, const std::vector<LegDefaults_t>& legs);
// The parameters with every "auto" replaced by the record's value (or a sound default).
nlohmann::json ResolveParams(bool sender, const nlohmann::json& params, const std::vector<LegDefaults_t>& legs);
nlohmann::json Constraints(bool sender, const std::vector<LegDefaults_t>& legs);

nlohmann::json NoActivation();

} // namespace Nmos::internal
