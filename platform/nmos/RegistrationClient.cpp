/*
 * Registers this node's resources with an NMOS registry and keeps them there, or announces the
 * node over DNS-SD for peers while no registry takes it. Start runs one RegistrationRun on its own
 * thread. Each pass finds registries (the configured one, or those browsed, best priority first)
 * and serves them in turn: a full sync, then a loop that re-syncs when the source's change counter
 * moves and sends heartbeats on schedule. Without a registry the node is published and the next
 * pass waits a doubling back-off. Stop raises m_Stopping under m_Lock, wakes WaitStop and joins;
 * the run then deletes what it registered within the stop budget.
 */
#include "nmos/RegistrationClient.h"

#include "nmos/internal/PeerHttp.h"

#include "xp/Log.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <log4cpp/Category.hh>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <sstream>

namespace Nmos {

namespace {

const char* const REGISTER_TYPE = "_nmos-register._tcp";
const char* const NODE_TYPE = "_nmos-node._tcp";
const char* const API_BASE = "/x-nmos/registration/v1.3/";
const char* const THREAD_NAME = "NMOS-REGISTER";
// Priorities from this value up are for development: used only when nothing else is found.
constexpr long DEVELOPMENT_PRIORITY = 100;

// Registration order: a resource is POSTed after those it names (node, device, source) and
// DELETEd before them.
int RankOf(const std::string& type)
{
    // Types not listed rank 6, after receivers, so they are POSTed last and DELETEd first.
    static const std::map<std::string, int> RANKS = {{"node", 0}, {"device", 1}, {"source", 2},
                                                     {"flow", 3}, {"sender", 4}, {"receiver", 5}};
    auto it = RANKS.find(type);
    return it == RANKS.end() ? 6 : it->second;
}

bool IsAddress(const std::string& text)
{
    unsigned char buffer[16];
    // True only for a literal IPv4 or IPv6 address, never for a host name; 16 bytes fit either
    // form.
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool ListHas(const std::string& list, const std::string& word)
{
    std::stringstream stream(list);
    std::string item;
    // Items must match exactly, with no trimming: "v1.2,v1.3" holds "v1.3", while "v1.2, v1.3"
    // does not.
    while (std::getline(stream, item, ',')) {
        if (item == word) {
            return true;
        }
    }
    return false;
}

struct Registry_t {
    std::string address;
    uint16_t port = 0;
    long priority = 0;

    std::string Text() const
    {
        // This text is the dedup key in FindRegistries, the log name and the authority of every
        // request URL.
        return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
    }
};

// A browsed instance as a registry, when its TXT says it takes our registration.
bool AsRegistry(const DnsSdInstance_t& instance, Registry_t& registry)
{
    auto txt = [&](const char* key) {
        auto it = instance.txt.find(key);
        return it == instance.txt.end() ? std::string() : it->second;
    };
    const std::string pri = txt("pri");
    long priority = 0;
    auto [end, error] = std::from_chars(pri.data(), pri.data() + pri.size(), priority);
    // All conditions must hold: api_auth exactly "false", pri a whole number ("10" passes, "10a"
    // fails on end, an empty value is refused), an address and a nonzero port.
    if (txt("api_proto") != "http" || !ListHas(txt("api_ver"), "v1.3") || txt("api_auth") != "false" || pri.empty() ||
        error != std::errc() || end != pri.data() + pri.size() || instance.address.empty() || instance.port == 0) {
        return false;
    }
    registry = Registry_t{instance.address, instance.port, priority};
    return true;
}

struct Answer_t {
    long status = 0; // 0: no answer (refused, time-out, aborted)
    std::string body;
    std::string error;
};

struct Transfer_t {
    std::string* body;
    size_t limit;
    const std::atomic<bool>* abort;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer_t*>(user);
    const size_t bytes = size * count;
    // Keeps at most limit bytes and drops the rest, but reports every byte as taken, so the
    // transfer completes and its status can still be read. E.g. limit 100, 90 held, chunk of 20:
    // 10 appended, 20 returned.
    const size_t room = transfer->limit > transfer->body->size() ? transfer->limit - transfer->body->size() : 0;
    transfer->body->append(data, std::min(bytes, room));
    return bytes;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* transfer = static_cast<Transfer_t*>(user);
    // Nonzero aborts the transfer; the flag is null for requests that must run while stopping.
    return transfer->abort != nullptr && transfer->abort->load() ? 1 : 0;
}

} // namespace

namespace internal {

// One run of the client's thread: what the current registry holds, and the requests.
class RegistrationRun {
public:
    using Key_t = std::pair<std::string, std::string>; // type, id

    explicit RegistrationRun(RegistrationClient& owner) : m_Owner(owner), m_Log(owner.m_Log) {}

    void Run();

private:
    enum Sync_e { SYNC_OK, SYNC_FAILED };

    std::vector<Registry_t> FindRegistries();
    bool Serve(const Registry_t& registry);
    Sync_e Sync();
    Sync_e Heartbeat();
    Answer_t HeartbeatRequest();
    void Unregister();
    void Announce();
    void Withdraw();
    Answer_t Request(const char* method, const std::string& path, const std::string& body,
                     std::chrono::milliseconds timeout, bool abortable);
    std::string Describe(const Answer_t& answer) const;

    RegistrationClient& m_Owner;
    log4cpp::Category& m_Log;
    Registry_t m_Registry;
    std::string m_NodeId;
    // Each resource the current registry accepted, with the document it accepted, so unchanged
    // ones are not POSTed again.
    std::map<Key_t, std::string> m_Registered;
    // Resources the registry answered with 4xx, with the refused document; one is retried only
    // after its document changes.
    std::map<Key_t, std::string> m_Refused;
    bool m_Serving = false; // m_Registry answers for what m_Registered lists
    bool m_Announced = false;
    // The change counter the last publish was made for.
    uint64_t m_AnnouncedChanges = 0;
    // Keeps the "no registry" warning to one line until a registry takes the node.
    bool m_NoRegistryLogged = false;
};

void RegistrationRun::Run()
{
    const RegistrationClient::Options_t& options = m_Owner.m_Options;
    // E.g. with firstBackoff 1 s and maxBackoff 8 s, passes where no registry served wait 1, 2, 4,
    // 8, 8 s; a served registry resets it to 1 s.
    std::chrono::milliseconds backoff = options.firstBackoff;
    while (!m_Owner.m_Stopping) {
        const std::vector<Registry_t> registries = FindRegistries();
        for (const Registry_t& registry : registries) {
            if (m_Owner.m_Stopping) {
                break;
            }
            if (Serve(registry)) {
                backoff = options.firstBackoff;
            }
        }
        if (m_Owner.m_Stopping) {
            break;
        }
        if (!m_NoRegistryLogged) {
            SW_LOG_WARN(m_Log, "no NMOS registry takes the node; looking again in %lld ms",
                        static_cast<long long>(backoff.count()));
            m_NoRegistryLogged = true;
        }
        // Reached after every registry was tried or lost, so the node is published for peers while
        // unregistered.
        Announce();
        if (m_Owner.WaitStop(backoff)) {
            break;
        }
        backoff = std::min(backoff * 2, options.maxBackoff);
    }
    // Deletes first, then withdraws the announcement.
    Unregister();
    Withdraw();
}

std::vector<Registry_t> RegistrationRun::FindRegistries()
{
    const GeneralConfig_t& config = m_Owner.m_Config;
    std::vector<Registry_t> found;
    // Mode 1 uses only the configured registry, at priority 0.
    if (config.registrationMode == 1) {
        std::string address = config.registryAddress;
        for (const auto& browser : m_Owner.m_Browsers) {
            // The name is resolved by the first browser that yields a literal address; the
            // IsAddress check skips the rest.
            if (!IsAddress(address) && browser.dnsSd != nullptr) {
                address = browser.dnsSd->Resolve(config.registryAddress, m_Owner.m_Options.browseTime);
            }
        }
        if (!IsAddress(address)) {
            SW_LOG_WARN(m_Log, "NMOS registry \"%s\" resolves to no address", config.registryAddress.c_str());
            return found;
        }
        found.push_back(Registry_t{address, config.registryPort, 0});
        return found;
    }
    std::set<std::string> seen;
    for (const auto& browser : m_Owner.m_Browsers) {
        if (browser.dnsSd == nullptr) {
            continue;
        }
        for (const DnsSdInstance_t& instance :
             browser.dnsSd->Browse(REGISTER_TYPE, browser.domain, m_Owner.m_Options.browseTime)) {
            Registry_t registry;
            if (!AsRegistry(instance, registry)) {
                SW_LOG_DEBUG(m_Log, "registry \"%s\" skipped: its TXT does not offer v1.3 over http without auth",
                             instance.name.c_str());
                continue;
            }
            // One address and port seen through several browsers is served once.
            if (seen.insert(registry.Text()).second) {
                found.push_back(registry);
            }
        }
    }
    // Lower pri is preferred; the stable sort keeps browse order among equal priorities.
    std::stable_sort(found.begin(), found.end(),
                     [](const Registry_t& a, const Registry_t& b) { return a.priority < b.priority; });
    // Priorities 5, 10 and 100 leave 5 then 10; 100 and 150 alone are both kept.
    if (!found.empty() && found.front().priority < DEVELOPMENT_PRIORITY) {
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const Registry_t& r) { return r.priority >= DEVELOPMENT_PRIORITY; }),
                    found.end());
    }
    return found;
}

// Registers everything with one registry and keeps it there: false when it never took the
// node, true when it did (until a failure or Stop). A node that some registry held before starts
// with a heartbeat: a registry of the same cluster still holds it and needs no POST, and the
// heartbeat must come within the garbage collection time of the last one.
bool RegistrationRun::Serve(const Registry_t& registry)
{
    m_Registry = registry;
    // Read before the first Sync, so a change during it is caught by the loop below.
    uint64_t changes = m_Owner.m_Source.changes();
    if (m_Registered.count({"node", m_NodeId}) != 0) {
        const Answer_t answer = HeartbeatRequest();
        // A 404 means this registry lacks the node, so everything is posted anew; any other
        // failure keeps m_Registered for the next registry.
        if (answer.status == 404) {
            m_Registered.clear();
            m_Refused.clear();
        } else if (answer.status != 200) {
            SW_LOG_WARN(m_Log, "heartbeat to %s failed: %s", m_Registry.Text().c_str(), Describe(answer).c_str());
            return false;
        }
    } else {
        m_Registered.clear();
        m_Refused.clear();
    }
    // Set before Sync, so if Stop cuts it short, Unregister deletes what it managed to register.
    m_Serving = true;
    if (Sync() != SYNC_OK) {
        // Stopping: what it took is unregistered; failed: nothing answers there.
        m_Serving = m_Owner.m_Stopping;
        return false;
    }
    SW_LOG_NOTICE(m_Log, "NMOS node registered with %s", registry.Text().c_str());
    m_Owner.SetCurrent(registry.Text());
    m_NoRegistryLogged = false;
    // While a registry holds the node the DNS-SD announcement is withdrawn; Run publishes it again
    // once the registry is lost.
    Withdraw();
    const auto& options = m_Owner.m_Options;
    auto nextHeartbeat = std::chrono::steady_clock::now() + options.heartbeat;
    // WaitStop returns true as soon as Stop is called, so this loop leaves within one poll.
    while (!m_Owner.WaitStop(options.poll)) {
        const uint64_t now = m_Owner.m_Source.changes();
        if (now != changes) {
            changes = now;
            if (Sync() != SYNC_OK) {
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= nextHeartbeat) {
            // The next time is set before the request, so a slow heartbeat does not push the
            // schedule back.
            nextHeartbeat = std::chrono::steady_clock::now() + options.heartbeat;
            if (Heartbeat() != SYNC_OK) {
                break;
            }
        }
    }
    if (!m_Owner.m_Stopping) {
        // What was registered stays known: the next registry is asked whether it holds it.
        m_Owner.SetCurrent("");
        m_Serving = false;
    }
    // True even after a later failure, which resets the back-off in Run.
    return true;
}

RegistrationRun::Sync_e RegistrationRun::Sync()
{
    std::vector<RegistrationClient::Resource_t> resources = m_Owner.m_Source.snapshot();
    // Parents come before children: node, device, source, flow, sender, receiver.
    std::stable_sort(resources.begin(), resources.end(),
                     [](const auto& a, const auto& b) { return RankOf(a.type) < RankOf(b.type); });
    // Points into resources, which stays unchanged for the rest of the call.
    std::map<Key_t, const std::string*> wanted;
    for (const auto& resource : resources) {
        wanted[{resource.type, resource.id}] = &resource.document;
        if (resource.type == "node") {
            m_NodeId = resource.id;
        }
    }
    std::vector<Key_t> gone;
    for (const auto& [key, document] : m_Registered) {
        if (wanted.count(key) == 0) {
            gone.push_back(key);
        }
    }
    std::stable_sort(gone.begin(), gone.end(),
                     [](const Key_t& a, const Key_t& b) { return RankOf(a.first) > RankOf(b.first); });
    // Children go before what they name. Any answer below 500, 404 included, counts as deleted; no
    // answer or 5xx ends the sync and the entry stays for the next try.
    for (const Key_t& key : gone) {
        const Answer_t answer = Request("DELETE", std::string("resource/") + key.first + "s/" + key.second, "",
                                        m_Owner.m_Options.requestTimeout, true);
        if (answer.status == 0 || answer.status >= 500) {
            SW_LOG_WARN(m_Log, "DELETE %s %s at %s failed: %s", key.first.c_str(), key.second.c_str(),
                        m_Registry.Text().c_str(), Describe(answer).c_str());
            return SYNC_FAILED;
        }
        m_Registered.erase(key);
    }
    // A refusal is forgotten once the resource is no longer offered.
    std::erase_if(m_Refused, [&](const auto& entry) { return wanted.count(entry.first) == 0; });
    for (const auto& resource : resources) {
        const Key_t key{resource.type, resource.id};
        auto registered = m_Registered.find(key);
        auto refused = m_Refused.find(key);
        if ((registered != m_Registered.end() && registered->second == resource.document) ||
            (refused != m_Refused.end() && refused->second == resource.document)) {
            continue;
        }
        // E.g. a device document D is sent as {"type":"device","data":D}.
        const std::string body = "{\"type\":\"" + resource.type + "\",\"data\":" + resource.document + "}";
        Answer_t answer = Request("POST", "resource", body, m_Owner.m_Options.requestTimeout, true);
        if (answer.status == 200 && resource.type == "node" && registered == m_Registered.end()) {
            // The registry holds a node of ours from before (a restart without unregistering):
            // what hangs from it may be stale, so it goes and everything is registered anew.
            SW_LOG_WARN(m_Log, "registry %s still held node %s: deleting it and registering again",
                        m_Registry.Text().c_str(), resource.id.c_str());
            const Answer_t deleted =
                Request("DELETE", "resource/nodes/" + resource.id, "", m_Owner.m_Options.requestTimeout, true);
            if (deleted.status == 0 || deleted.status >= 500) {
                SW_LOG_WARN(m_Log, "DELETE node %s at %s failed: %s", resource.id.c_str(), m_Registry.Text().c_str(),
                            Describe(deleted).c_str());
                return SYNC_FAILED;
            }
            // This second answer is judged below like any other.
            answer = Request("POST", "resource", body, m_Owner.m_Options.requestTimeout, true);
        }
        if (answer.status == 200 || answer.status == 201) {
            m_Registered[key] = resource.document;
            m_Refused.erase(key);
        } else if (answer.status >= 400 && answer.status < 500) {
            SW_LOG_WARN(m_Log, "registry %s refused %s %s: %s", m_Registry.Text().c_str(), resource.type.c_str(),
                        resource.id.c_str(), Describe(answer).c_str());
            m_Refused[key] = resource.document;
        } else {
            SW_LOG_WARN(m_Log, "POST %s %s to %s failed: %s", resource.type.c_str(), resource.id.c_str(),
                        m_Registry.Text().c_str(), Describe(answer).c_str());
            return SYNC_FAILED;
        }
    }
    // Fails when the node itself was refused, whatever else was taken.
    return m_Registered.count({"node", m_NodeId}) != 0 ? SYNC_OK : SYNC_FAILED;
}

Answer_t RegistrationRun::HeartbeatRequest()
{
    // The body is empty, so Request removes the Content-Type header.
    return Request("POST", "health/nodes/" + m_NodeId, "", m_Owner.m_Options.requestTimeout, true);
}

RegistrationRun::Sync_e RegistrationRun::Heartbeat()
{
    const Answer_t answer = HeartbeatRequest();
    if (answer.status == 200) {
        return SYNC_OK;
    }
    if (answer.status == 404) {
        SW_LOG_WARN(m_Log, "registry %s no longer knows the node: registering it again", m_Registry.Text().c_str());
        m_Registered.clear();
        m_Refused.clear();
        return Sync();
    }
    SW_LOG_WARN(m_Log, "heartbeat to %s failed: %s", m_Registry.Text().c_str(), Describe(answer).c_str());
    return SYNC_FAILED;
}

// Children first, within Stop's budget: a registry that does not answer costs no more.
void RegistrationRun::Unregister()
{
    if (!m_Serving) {
        // The last registry failed: nothing answers there to take the DELETEs.
        m_Registered.clear();
        m_Owner.SetCurrent("");
        return;
    }
    // Each DELETE gets what is left of stopBudget: with stopBudget 3 s and requestTimeout 2 s, the
    // first may take 2 s, the next 1 s, and the rest are skipped.
    const auto deadline = std::chrono::steady_clock::now() + m_Owner.m_Options.stopBudget;
    std::vector<Key_t> keys;
    for (const auto& entry : m_Registered) {
        keys.push_back(entry.first);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key_t& a, const Key_t& b) { return RankOf(a.first) > RankOf(b.first); });
    // Not abortable, because m_Stopping is already set and Progress would cancel at once; the
    // answer is ignored and the entry dropped either way.
    for (const Key_t& key : keys) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            SW_LOG_WARN(m_Log, "NMOS registry %s: no time left to DELETE %zu resources", m_Registry.Text().c_str(),
                        m_Registered.size());
            break;
        }
        (void)Request("DELETE", std::string("resource/") + key.first + "s/" + key.second, "",
                      std::min(left, m_Owner.m_Options.requestTimeout), false);
        m_Registered.erase(key);
    }
    m_Owner.SetCurrent("");
}

void RegistrationRun::Announce()
{
    IDnsSd* publisher = m_Owner.m_Publisher;
    const uint64_t changes = m_Owner.m_Source.changes();
    // Publishes only with a publisher, and only when unannounced or the change counter moved; the
    // version wraps, so 300 changes give "44".
    if (publisher == nullptr || (m_Announced && changes == m_AnnouncedChanges)) {
        return;
    }
    // Peers re-read the node when a version counter moves; one counter for all kinds is enough.
    const std::string version = std::to_string(changes % 256);
    DnsSdService_t service;
    service.name = m_Owner.m_Config.name.empty() ? "sollwind" : m_Owner.m_Config.name;
    service.type = NODE_TYPE;
    service.port = m_Owner.m_Source.servedPort();
    service.txt = {{"api_proto", "http"}, {"api_ver", "v1.3"},  {"api_auth", "false"},
                   {"ver_slf", version},  {"ver_src", version}, {"ver_flw", version},
                   {"ver_dvc", version},  {"ver_snd", version}, {"ver_rcv", version}};
    // A failed publish leaves m_Announced false, so the next pass tries again.
    m_Announced = publisher->Publish(service);
    m_AnnouncedChanges = changes;
}

void RegistrationRun::Withdraw()
{
    if (m_Announced && m_Owner.m_Publisher != nullptr) {
        m_Owner.m_Publisher->Withdraw(NODE_TYPE);
    }
    m_Announced = false;
}

Answer_t RegistrationRun::Request(const char* method, const std::string& path, const std::string& body,
                                  std::chrono::milliseconds timeout, bool abortable)
{
    Answer_t answer;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        answer.error = "no curl handle";
        return answer;
    }
    const std::string url = "http://" + m_Registry.Text() + API_BASE + path;
    Transfer_t transfer{&answer.body, m_Owner.m_Options.maxAnswer, abortable ? &m_Owner.m_Stopping : nullptr};
    // No body, no Content-Type: an empty value also keeps curl from naming a form type of its own.
    struct curl_slist* headers =
        curl_slist_append(nullptr, body.empty() ? "Content-Type:" : "Content-Type: application/json");
    char error[CURL_ERROR_SIZE] = {};
    (void)curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    (void)curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    (void)curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    (void)curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    (void)curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    (void)curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Only POST carries a body; DELETE sends none.
    if (std::string(method) == "POST") {
        (void)curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        (void)curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    (void)curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    (void)curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    (void)curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    (void)curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        // libcurl's message in the error buffer is preferred when set, else the code's generic
        // text.
        answer.error = error[0] != '\0' ? error : curl_easy_strerror(result);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

std::string RegistrationRun::Describe(const Answer_t& answer) const
{
    // Status 0 means no HTTP answer, so the curl error is all there is.
    if (answer.status == 0) {
        return answer.error;
    }
    return std::to_string(answer.status) + " " + internal::Loggable(answer.body);
}

} // namespace internal

RegistrationClient::RegistrationClient(const GeneralConfig_t& config, std::vector<Browser_t> browsers,
                                       IDnsSd* publisher, Source_t source, const Options_t& options)
    : m_Log(log4cpp::Category::getInstance("sw.nmos.registration")),
      m_Config(config),
      m_Browsers(std::move(browsers)),
      m_Publisher(publisher),
      m_Source(std::move(source)),
      m_Options(options)
{
}

RegistrationClient::RegistrationClient(const GeneralConfig_t& config, std::vector<Browser_t> browsers,
                                       IDnsSd* publisher, Source_t source)
    : RegistrationClient(config, std::move(browsers), publisher, std::move(source), Options_t{})
{
}

RegistrationClient::~RegistrationClient()
{
    Stop();
}

bool RegistrationClient::Start()
{
    // With a running thread Start does nothing and returns true.
    if (m_Thread.joinable()) {
        return true;
    }
    // Cleared for a start after Stop, before the new thread can read it.
    m_Stopping = false;
    try {
        m_Thread = std::thread([this] {
            (void)::pthread_setname_np(::pthread_self(), THREAD_NAME);
            Run();
        });
    } catch (const std::system_error& error) {
        SW_LOG_ERROR(m_Log, "registration thread not started: %s", error.what());
        return false;
    }
    return true;
}

void RegistrationClient::Stop()
{
    {
        // Set under m_Lock so WaitStop cannot test the flag, miss it, and then sleep through the
        // notify.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    // A second Stop, or one before Start, finds no thread to join.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

std::string RegistrationClient::CurrentRegistry() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Current;
}

void RegistrationClient::Run()
{
    // The run's state lives only as long as this thread, so each Start begins with nothing
    // registered.
    internal::RegistrationRun run(*this);
    run.Run();
}

bool RegistrationClient::WaitStop(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // True once Stop was called, false after timeout; the predicate also covers spurious wakeups.
    return m_Wake.wait_for(lock, timeout, [this] { return m_Stopping.load(); });
}

void RegistrationClient::SetCurrent(const std::string& registry)
{
    // Written on the run's thread and read by CurrentRegistry from other threads.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Current = registry;
}

} // namespace Nmos
