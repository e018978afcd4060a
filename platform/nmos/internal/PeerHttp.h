#pragma once
// Internal to platform/nmos. One HTTP request to a peer unit or a registry through libcurl,
// bounded in time and in the size of its answer, and cut short when the abort flag rises.
// Only addresses reach it: no name is resolved, no redirect followed, no proxy used.
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace Nmos::internal {

struct PeerAnswer_t {
    long status = 0;       // 0: no answer (refused, time-out, aborted, too large)
    bool tooLarge = false; // the answer passed the limit: its body is dropped
    std::string body;
    std::string error; // why there was no answer
};

// method "GET" or "PATCH"; a PATCH sends body as application/json.
PeerAnswer_t PeerRequest(const std::string& method, const std::string& url, const std::string& body,
                         std::chrono::milliseconds timeout, size_t limit, const std::atomic<bool>* abort);

// Deeper nesting than any document of a node has: a peer's answer past it is refused.
constexpr int MAX_PEER_NESTING = 64;

// A peer's or a registry's answer parsed; false with why when it is no JSON or nests deeper
// than MAX_PEER_NESTING. The depth is counted before parsing, so that a hostile answer never
// reaches the parser or the recursive steps after it (copies, dumps, destruction).
bool ParsePeerJson(const std::string& text, nlohmann::json& out, std::string& why);

// A peer's or a registry's text as one log line: control bytes shown as '?', and cut short past
// LOGGED_TEXT bytes with the whole size named, so that a peer cannot forge, break or flood the log.
constexpr size_t LOGGED_TEXT = 256;
std::string Loggable(const std::string& text);

// "http://address:port" with an IPv6 address in brackets.
std::string PeerOrigin(const std::string& address, unsigned port);

} // namespace Nmos::internal
