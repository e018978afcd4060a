/*
 * Sends bounded HTTP requests to peers over libcurl and checks what comes back before it is used.
 * PeerRequest caps an answer twice, by its announced length and by counting bytes as they arrive,
 * and ends a transfer early once the optional abort flag is raised. A failure comes back as an
 * error text with the body cleared. ParsePeerJson refuses text nested too deep before parsing it,
 * and Loggable fits a peer's text into one log line.
 */
#include "nmos/internal/PeerHttp.h"

#include "xp/JsonNesting.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace Nmos::internal {

namespace {

// State shared by Collect and Progress for one transfer: where the body goes, its byte cap,
// whether the cap was hit, and an optional stop flag (null: never aborted).
struct Transfer_t {
    std::string* body;
    size_t limit;
    bool tooLarge = false;
    const std::atomic<bool>* abort;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer_t*>(user);
    const size_t bytes = size * count;
    // A chunk that would pass the limit is not kept at all. Returning a count other than bytes
    // makes libcurl fail the transfer, and tooLarge lets PeerRequest tell this apart from other
    // errors. E.g. limit 100, 90 held, chunk of 20: refused.
    if (transfer->body->size() + bytes > transfer->limit) {
        transfer->tooLarge = true;
        return 0; // ends the transfer: a peer does not get to fill our memory
    }
    transfer->body->append(data, bytes);
    return bytes;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* transfer = static_cast<Transfer_t*>(user);
    // A nonzero return makes libcurl abort, so a raised flag ends a request without waiting out
    // its time-out.
    return transfer->abort != nullptr && transfer->abort->load() ? 1 : 0;
}

} // namespace

bool ParsePeerJson(const std::string& text, nlohmann::json& out, std::string& why)
{
    // Depth is measured on the raw text, so deep nesting is refused before the parser descends
    // into it.
    if (XP::JsonNestingDepth(text) > MAX_PEER_NESTING) {
        why = "nested deeper than " + std::to_string(MAX_PEER_NESTING) + " levels";
        return false;
    }
    // With exceptions off, bad text yields a discarded value instead of a throw; out is written
    // only on success.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        why = "no JSON";
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::string Loggable(const std::string& text)
{
    std::string line = text.substr(0, LOGGED_TEXT);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    if (text.size() > LOGGED_TEXT) {
        line += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return line;
}

std::string PeerOrigin(const std::string& address, unsigned port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

PeerAnswer_t PeerRequest(const std::string& method, const std::string& url, const std::string& body,
                         std::chrono::milliseconds timeout, size_t limit, const std::atomic<bool>* abort)
{
    PeerAnswer_t answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        answer.error = "no curl handle";
        return answer;
    }
    Transfer_t transfer{&answer.body, limit, false, abort};
    CURL* c = curl.get();
    curl_slist* headers = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only plain http is allowed, proxies from the environment are bypassed, and NOSIGNAL keeps
    // libcurl's time-outs from using signals in a threaded process.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode code = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // Checked before the generic error branch, because a refused write also ends with a curl error
    // code.
    if (code == CURLE_FILESIZE_EXCEEDED || transfer.tooLarge) {
        answer.tooLarge = true;
        answer.body.clear();
        answer.error = "answer over " + std::to_string(limit) + " bytes";
        return answer;
    }
    if (code != CURLE_OK) {
        answer.body.clear();
        answer.error = curl_easy_strerror(code);
        return answer;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace Nmos::internal
