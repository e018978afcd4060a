// Private control between two units and the IS-11 EDID requests: the receiver asks the
// transmitter it receives from for a new group of pictures with an HTTP POST of
// "ReStartVcuGop" to "/x-nmos-ext/privateCtl"; the transmitter passes the request on to its
// RestartEncoderStreamGop subscribers, and an EDID an IS-11 client stored to its ApplyEdid
// subscribers.
#include "nmos/NmosSubsystemController.h"

#include "xp/CClock.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <log4cpp/Category.hh>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

constexpr const char* PRIVATE_CTL_PATH = "/x-nmos-ext/privateCtl";
constexpr const char* EDID_ROOT = "/srv/edid/";
constexpr const char* EDID_SUFFIX = ".bin";
constexpr size_t MAX_PORT_DIGITS = 5;
constexpr unsigned long MAX_PORT = 65535;
// How much of an inbound message a log line shows.
constexpr size_t MAX_LOGGED = 64;

// The peer's address must be a plain dotted IPv4 address: anything else would let whatever
// the peer reported steer the URL (another host, a path, credentials).
bool IsDottedIpv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Empty (a stream of channel 1 carries no port) or a decimal port 1-65535.
bool IsPortText(const std::string& text)
{
    if (text.empty()) {
        return true;
    }
    if (text.size() > MAX_PORT_DIGITS) {
        return false;
    }
    unsigned long port = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    return port >= 1 && port <= MAX_PORT;
}

// The message as a log line may show it: printable characters, at most MAX_LOGGED of them.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (size_t i = 0; i < text.size() && i < MAX_LOGGED; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        shown += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    if (text.size() > MAX_LOGGED) {
        shown += "...";
    }
    return shown;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_ALL); });
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

void NmosSubsystemController::SendPrivateCtl()
{
    std::string ip;
    std::string port;
    {
        // On the decoder's thread: only the address's own lock, never the peer state's.
        std::lock_guard<std::mutex> lock(m_PeerAddressLock);
        ip = m_PeerIp;
        port = m_PeerPort;
    }
    InsertPrivateCtlEvent(ip, port, PRIVATE_CTL_MESSAGE);
}

void NmosSubsystemController::SendPrivateCtlHttpReq(const std::string& ip, const std::string& port,
                                                    const std::string& message) const
{
    if (!IsDottedIpv4(ip) || !IsPortText(port)) {
        SW_LOG_DEBUG(m_Log, "private control not sent: no usable peer address (\"%s\" port \"%s\")",
                     Printable(ip).c_str(), Printable(port).c_str());
        return;
    }
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return;
    }
    const std::string url = "http://" + ip + ":" + port + PRIVATE_CTL_PATH;
    (void)curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(curl, CURLOPT_POST, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_POSTFIELDS, message.c_str());
    (void)curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(message.size()));
    (void)curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_PrivateCtlTimeoutMs);
    // The peer is a unit on the same network: plain HTTP, straight to it, where it answers.
    (void)curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    (void)curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    (void)curl_easy_setopt(curl, CURLOPT_PROXY, "");
    (void)curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        SW_LOG_DEBUG(m_Log, "curl_easy_perform() failed: %s", curl_easy_strerror(result));
    } else {
        SW_LOG_DEBUG(m_Log, "HTTP request sent successfully to %s", url.c_str());
    }
    curl_easy_cleanup(curl);
}

void NmosSubsystemController::HandlePrivateCtl(const Nmos::NmosBroadcaster::PrivateCtlStatus_t& status)
{
    // Anyone who reaches the node may post, as often as they like: the line is limited.
    SW_LOG_INFO_LIMITED(m_Log, m_PrivateCtlLog, "HandlePrivateCtl message = %s from %s",
                        Printable(status.message).c_str(), Printable(status.senderAddress).c_str());
    if (status.message != PRIVATE_CTL_MESSAGE) {
        return;
    }
    // Restarts are spaced so that a flood cannot keep the encoder restarting, and a request that
    // comes too soon is served late rather than lost. While one is held, later requests join it:
    // a restart that ran now would come right before or after the held one.
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(m_GopLock);
        const uint64_t at = XP::CClock::NowMs();
        if (m_GopHeld) {
            return;
        }
        if (!m_GopRestarted || at - m_LastGopMs >= GOP_RESTART_SPACING_MS) {
            m_GopRestarted = true;
            m_LastGopMs = at;
            now = true;
        } else {
            m_GopHeld = true;
            const uint64_t wait = GOP_RESTART_SPACING_MS - (at - m_LastGopMs);
            m_GopHeldEvent = m_Schedule.AddEvent(
                XP::CFunctor<void()>(this, &NmosSubsystemController::ServeHeldGopRestart), static_cast<uint32_t>(wait));
        }
    }
    if (now) {
        m_RestartEncoderStreamGopDelegate.Fire();
    }
}

void NmosSubsystemController::ServeHeldGopRestart()
{
    {
        std::lock_guard<std::mutex> lock(m_GopLock);
        m_GopHeld = false;
        m_LastGopMs = XP::CClock::NowMs();
    }
    m_RestartEncoderStreamGopDelegate.Fire();
}

void NmosSubsystemController::HandleIs11ConstraintsUpdate(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t& status)
{
    const std::string& path = status.edidFilePath;
    if (path.empty()) {
        // The client deleted the base EDID: the EDID store brings the unit's default back.
        m_ApplyEdidDelegate.Fire(path);
        return;
    }
    std::string accepted;
    if (!EdidPathAllowed(path, accepted)) {
        SW_LOG_WARN(m_Log, "IS-11 EDID of %s not applied: \"%s\" is no EDID file of the store",
                    Printable(status.inputId).c_str(), Printable(path).c_str());
        return;
    }
    m_ApplyEdidDelegate.Fire(accepted);
}

bool NmosSubsystemController::EdidPathAllowed(const std::string& path, std::string& accepted)
{
    namespace fs = std::filesystem;
    const fs::path logical = fs::path(path).lexically_normal();
    const std::string text = logical.string();
    if (!logical.is_absolute() || !StartsWith(text, EDID_ROOT) || !EndsWith(text, EDID_SUFFIX)) {
        return false;
    }
    // A link inside the store must not lead out of it either.
    std::error_code error;
    const fs::path root = fs::weakly_canonical(XP::DeviceRoot::Resolve(EDID_ROOT), error);
    if (error) {
        return false;
    }
    const fs::path real = fs::weakly_canonical(XP::DeviceRoot::Resolve(text), error);
    if (error) {
        return false;
    }
    const std::string rootText = root.string() + "/";
    if (!StartsWith(real.string(), rootText)) {
        return false;
    }
    accepted = text;
    return true;
}
