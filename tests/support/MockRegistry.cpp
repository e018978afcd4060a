/*
 * Runs the mock registry script as a child process and talks to it over HTTP. The constructor
 * checks for python3 with jsonschema, makes a temporary folder for the child's log, and starts the
 * script on port 0. It then polls the log until a port line has appeared for each front. A failed
 * step leaves m_Port at 0 and a reason in m_Why. The query methods ask the first front's URL and
 * filter the answer here; any status but 200 counts as an empty array.
 */
#include "support/MockRegistry.h"

#include "support/NmosHttpClient.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace TestSupport {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

MockRegistry::MockRegistry(const std::string& address, size_t fronts) : m_Address(address)
{
    // A non-zero exit within 20 s means the module cannot be imported, so the test can skip
    // instead of failing.
    if (ChildProcess::Run({"/usr/bin/python3", "-c", "import jsonschema"}, nullptr, std::chrono::seconds(20)) != 0) {
        m_Why = "python3 with jsonschema is not installed";
        return;
    }
    // mkdtemp replaces the XXXXXX in place, so the array must be writable; afterwards pattern
    // holds the folder's name.
    char pattern[] = "/tmp/mock-registry-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_Why = "no temporary folder";
        return;
    }
    m_Dir = pattern;
    const std::string log = m_Dir + "/registry.log";
    m_Process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", SOLLWIND_SOURCE_DIR "/tests/support/nmos/mock_registry.py",
                                 "--port", "0", "--address", address, "--fronts", std::to_string(fronts)},
        log);
    (void)WaitFor(
        [&] {
            std::istringstream text(ReadAll(log));
            std::vector<uint16_t> ports;
            std::string line;
            // A line counts only when more text follows it, because the last read may be a line
            // still being written, for example "port 40" of "port 40123".
            while (std::getline(text, line) && !text.eof()) {
                // rfind at position 0 is a prefix test; the number after "port " is parsed with
                // stoi.
                if (line.rfind("port ", 0) == 0) {
                    ports.push_back(static_cast<uint16_t>(std::stoi(line.substr(5))));
                }
            }
            // Ports are taken only once every front has printed one. With fronts 2 and one line
            // seen, m_Port stays 0 and polling goes on.
            if (ports.size() >= fronts) {
                m_Ports = ports;
                m_Port = ports.front();
            }
            // Polling also stops when the child has exited. It repeats every 10 ms for up to 20 s.
            return m_Port != 0 || m_Process->Wait() != ChildProcess::STILL_RUNNING;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10));
    if (m_Port == 0) {
        // The log's text goes into the reason, so a script error shows in the skip message.
        m_Why = "the mock registry did not start: " + ReadAll(log);
    }
}

MockRegistry::~MockRegistry()
{
    // The child is released before its log folder is removed.
    m_Process.reset();
    if (!m_Dir.empty()) {
        // The error_code overload keeps a failed removal from throwing in the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
}

std::string MockRegistry::Url(const std::string& path) const
{
    return "http://" + m_Address + ":" + std::to_string(m_Port) + path;
}

nlohmann::json MockRegistry::Calls() const
{
    NmosHttpClient client;
    const auto reply = client.Get(Url("/x-mock/calls"));
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json::array();
}

nlohmann::json MockRegistry::CallsAt(uint16_t port) const
{
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& call : Calls()) {
        if (call["port"] == port) {
            calls.push_back(call);
        }
    }
    return calls;
}

void MockRegistry::Close(uint16_t port) const
{
    NmosHttpClient client;
    (void)client.Request("POST", Url("/x-mock/close"), "{\"port\": " + std::to_string(port) + "}");
}

nlohmann::json MockRegistry::Query(const std::string& plural) const
{
    NmosHttpClient client;
    const auto reply = client.Get(Url("/x-nmos/query/v1.3/" + plural + "/"));
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json::array();
}

void MockRegistry::Fault(const std::string& fault) const
{
    NmosHttpClient client;
    (void)client.Request("POST", Url("/x-mock/fault"), fault);
}

size_t MockRegistry::Count(const std::string& method, const std::string& prefix, long status) const
{
    size_t count = 0;
    for (const auto& call : Calls()) {
        // rfind at position 0 tests that the path starts with prefix; status 0 matches any status.
        if (call["method"] == method && call["path"].get<std::string>().rfind(prefix, 0) == 0 &&
            (status == 0 || call["status"] == status)) {
            ++count;
        }
    }
    return count;
}

} // namespace TestSupport
