/*
 * Serves the hostile peer on one thread: the constructor binds a loopback listener on a port the
 * kernel picks and starts Serve, which accepts connections one at a time and hands each to Take.
 * Take reads the path, answers Node API paths from fixed JSON, answers or refuses the receiver
 * when a refusal was given, and parks other Connection API requests in m_Held under m_Lock, which
 * HeldCount reads from the test's thread. The destructor joins the thread before closing parked
 * sockets and the listener.
 */
#include "support/NmosHostilePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace TestSupport {

namespace {

constexpr const char* NODE_API = "/x-nmos/node/v1.3/";
constexpr const char* CONNECTION_API = "/x-nmos/connection/";
// Serve's poll timeout, so m_Stop is seen within about 20 ms of the destructor setting it.
constexpr int POLL_MS = 20;
// Caps one request's bytes, head and body together; past it the path is taken from what came.
constexpr size_t MAX_HEAD = 16384;

// Returns "" for an unknown leaf, which Take answers with 404; "self" is matched without a
// trailing slash, the lists with one.
std::string NodeAnswer(const std::string& leaf, bool withReceiver)
{
    using P = NmosHostilePeer;
    if (leaf == "self") {
        return std::string(R"({"id":")") + P::NODE_UUID + R"(","label":"hostile"})";
    }
    if (leaf == "devices/") {
        return std::string(R"([{"id":")") + P::DEVICE_UUID + R"(","tags":{}}])";
    }
    if (leaf == "flows/") {
        return std::string(R"([{"id":")") + P::FLOW_UUID +
               R"(","format":"urn:x-nmos:format:video","media_type":"video/jxsv"}])";
    }
    if (leaf == "senders/") {
        return std::string(R"([{"id":")") + P::SENDER_UUID + R"(","device_id":")" + P::DEVICE_UUID +
               R"(","flow_id":")" + P::FLOW_UUID + R"(","tags":{}}])";
    }
    if (leaf == "receivers/") {
        return withReceiver ? std::string(R"([{"id":")") + P::RECEIVER_UUID + R"(","device_id":")" + P::DEVICE_UUID +
                                  R"(","format":"urn:x-nmos:format:video","caps":{"media_types":["video/jxsv"]},)"
                                  R"("tags":{}}])"
                            : "[]";
    }
    return "";
}

void Answer(int fd, int status, const std::string& body)
{
    const std::string reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // send may take part of the reply, so the loop resumes at the offset; MSG_NOSIGNAL keeps a
        // vanished client from raising SIGPIPE.
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The request line's path, once the whole head (and any declared body) has come; "" when the client gave up first.
std::string ReadPath(int fd)
{
    std::string head;
    char buffer[2048];
    // Each wait lasts up to 2 s; a silent or closed client yields "", which Take answers with 404.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 2000) <= 0) {
            return "";
        }
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return "";
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    // A body is read as well, so that the answer is not lost to a reset when the socket closes.
    const size_t end = head.find("\r\n\r\n");
    // 17 is the length of "\r\ncontent-length:", found in any case through the lowered copy; a
    // match past the head's end lies in the body and is ignored. Example: a head ending at 100
    // with "Content-Length: 2" gives whole 106.
    const size_t length = Lowered(head).find("\r\ncontent-length:");
    const size_t whole = end == std::string::npos || length == std::string::npos || length > end
                             ? head.size()
                             : end + 4 + std::strtoul(head.c_str() + length + 17, nullptr, 10);
    while (head.size() < whole && head.size() < MAX_HEAD) {
        pollfd entry{fd, POLLIN, 0};
        const ssize_t n = ::poll(&entry, 1, 2000) <= 0 ? 0 : ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return "";
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    // The path lies between the first two spaces, e.g. "/x-nmos/node/v1.3/self" from "GET
    // /x-nmos/node/v1.3/self HTTP/1.1".
    const size_t first = head.find(' ');
    const size_t second = first == std::string::npos ? first : head.find(' ', first + 1);
    return second == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
}

} // namespace

NmosHostilePeer::NmosHostilePeer(std::string refusal) : m_Refusal(std::move(refusal))
{
    m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // On any failure the port stays 0 and no thread starts; the destructor still closes a listener
    // that was opened.
    if (m_Listener < 0 || ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_Listener, 16) != 0 ||
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Serve(); });
}

NmosHostilePeer::~NmosHostilePeer()
{
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    for (int fd : m_Held) {
        ::close(fd);
    }
    if (m_Listener >= 0) {
        ::close(m_Listener);
    }
}

size_t NmosHostilePeer::HeldCount(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<size_t>(std::count_if(m_HeldPaths.begin(), m_HeldPaths.end(), [&](const std::string& path) {
        return path.find(text) != std::string::npos;
    }));
}

void NmosHostilePeer::Serve()
{
    while (!m_Stop) {
        pollfd entry{m_Listener, POLLIN, 0};
        if (::poll(&entry, 1, POLL_MS) <= 0) {
            continue;
        }
        const int fd = ::accept(m_Listener, nullptr, nullptr);
        if (fd >= 0) {
            Take(fd);
        }
    }
}

void NmosHostilePeer::Take(int fd)
{
    const std::string path = ReadPath(fd);
    if (path.rfind(NODE_API, 0) == 0) {
        const std::string body = NodeAnswer(path.substr(std::strlen(NODE_API)), !m_Refusal.empty());
        Answer(fd, body.empty() ? 404 : 200, body);
        return;
    }
    // Only with a refusal: the receiver's "/active" gets 200, and any other path naming it gets
    // 400 with the refusal as body.
    if (!m_Refusal.empty() && path.find(RECEIVER_UUID) != std::string::npos) {
        if (path.find("/active") != std::string::npos) {
            Answer(fd, 200, R"({"transport_params":[{"interface_ip":"127.0.0.1","destination_port":5004}]})");
        } else {
            Answer(fd, 400, m_Refusal);
        }
        return;
    }
    // The socket is kept open and never answered; a Connection API "/active" request, and any
    // other path, falls through to 404.
    if (path.rfind(CONNECTION_API, 0) == 0 && path.find("/active") == std::string::npos) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Held.push_back(fd);
        m_HeldPaths.push_back(path);
        return;
    }
    Answer(fd, 404, "{}");
}

} // namespace TestSupport
