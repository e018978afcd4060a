/*
 * Publishes and looks up DNS-SD services through avahi's threaded poll. Avahi objects are created
 * and freed while the poll's lock is held, and the callbacks run on the avahi thread. Browse and
 * Resolve hand a Lookup_t on their own stack to the callbacks, wait on its condition until the
 * timeout, then free the browser or resolver under the poll lock before reading the result and
 * returning. Publish keeps one Entry_t and entry group per service type. A name collision, at
 * commit or later through GroupChanged, renames the entry to avahi's alternative and announces it
 * again.
 */
#include "nmos/AvahiDnsSd.h"

#include "xp/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace Nmos {

namespace {

// One browse or host lookup: filled on the avahi thread, read by the caller once done.
struct Lookup_t {
    // Guards found, allForNow, failed and address between the avahi thread and the waiting caller.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<DnsSdInstance_t> found;
    // Touched only by the callbacks on the avahi thread and by Browse under the poll lock, so
    // lookup->lock is not needed for it.
    std::set<AvahiServiceResolver*> resolving; // under the poll's lock
    bool allForNow = false;
    bool failed = false;
    std::string address;
};

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
              const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
              AvahiStringList* txt, AvahiLookupResultFlags, void* user)
{
    auto* lookup = static_cast<Lookup_t*>(user);
    DnsSdInstance_t instance;
    // A failed resolution leaves the address empty, so nothing is added; the resolver is still
    // forgotten and freed, and the waiter is woken.
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        char text[AVAHI_ADDRESS_STR_MAX];
        instance.name = name;
        instance.host = host;
        instance.address = avahi_address_snprint(text, sizeof(text), address);
        instance.port = port;
        for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            // The key and value come back allocated and are freed after copying; a null value is
            // stored as "".
            if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
                instance.txt[key] = value != nullptr ? value : "";
                avahi_free(key);
                avahi_free(value);
            }
        }
    }
    // Removed from the set before it is freed, so Browse does not free it a second time when it
    // cleans up.
    lookup->resolving.erase(resolver);
    avahi_service_resolver_free(resolver);
    std::lock_guard<std::mutex> guard(lookup->lock);
    if (!instance.address.empty()) {
        lookup->found.push_back(instance);
    }
    lookup->changed.notify_all();
}

void Browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user)
{
    auto* lookup = static_cast<Lookup_t*>(user);
    // Each new service starts an IPv4 resolver whose answer arrives in Resolved. Every other event
    // only updates allForNow and failed, so a removed service stays in found.
    if (event == AVAHI_BROWSER_NEW) {
        AvahiServiceResolver* resolver =
            avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, AVAHI_PROTO_INET, name,
                                       type, domain, AVAHI_PROTO_INET, AvahiLookupFlags(0), Resolved, lookup);
        if (resolver != nullptr) {
            lookup->resolving.insert(resolver);
        }
        return;
    }
    std::lock_guard<std::mutex> guard(lookup->lock);
    lookup->allForNow = lookup->allForNow || event == AVAHI_BROWSER_ALL_FOR_NOW;
    lookup->failed = lookup->failed || event == AVAHI_BROWSER_FAILURE;
    lookup->changed.notify_all();
}

void HostResolved(AvahiHostNameResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                  const AvahiAddress* address, AvahiLookupResultFlags, void* user)
{
    auto* lookup = static_cast<Lookup_t*>(user);
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        (void)avahi_address_snprint(text, sizeof(text), address);
    }
    (void)resolver;
    std::lock_guard<std::mutex> guard(lookup->lock);
    lookup->address = text;
    // Any event other than found sets failed, which ends Resolve's wait at once.
    lookup->failed = event != AVAHI_RESOLVER_FOUND;
    lookup->changed.notify_all();
}

void ClientChanged(AvahiClient*, AvahiClientState, void*)
{
}

// avahi's alternative for a name that collides: "unit-1" gives "unit-1 #2", that "unit-1 #3".
std::string Alternative(const std::string& name)
{
    // When avahi gives no alternative, " #2" is appended instead.
    char* alternative = avahi_alternative_service_name(name.c_str());
    const std::string next = alternative != nullptr ? alternative : name + " #2";
    avahi_free(alternative);
    return next;
}

// On the avahi thread, which holds the poll's lock: another announces the name now.
void GroupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* user)
{
    auto* entry = static_cast<AvahiDnsSd::Entry_t*>(user);
    if (state == AVAHI_ENTRY_GROUP_COLLISION && entry != nullptr && entry->owner != nullptr) {
        entry->owner->Collided(*entry);
    }
}

} // namespace

void AvahiDnsSd::Collided(Entry_t& entry)
{
    // Runs on the avahi thread, as GroupChanged does, so it calls Commit without taking the poll's
    // lock; Commit's result is not checked, and the warning names the old and new names.
    const std::string from = entry.name;
    entry.name = Alternative(entry.name);
    (void)Commit(entry);
    Renamed(entry, from);
}

bool AvahiDnsSd::Commit(Entry_t& entry)
{
    const DnsSdService_t& s = entry.service;
    const std::string asked = entry.name;
    int result = AVAHI_ERR_COLLISION;
    // A few tries: each collision takes the next alternative ("#2", "#3" ...).
    for (int tries = 0; tries < 16 && (result == AVAHI_ERR_COLLISION); ++tries) {
        (void)avahi_entry_group_reset(entry.group);
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : s.txt) {
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        }
        result =
            avahi_entry_group_add_service_strlst(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 entry.name.c_str(), s.type.c_str(), nullptr, nullptr, s.port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            entry.name = Alternative(entry.name);
        }
    }
    // Commit only runs when the service was added.
    if (result == 0) {
        result = avahi_entry_group_commit(entry.group);
    }
    // Logged whenever any alternative had to be taken, even if the commit then failed.
    if (entry.name != asked) {
        Renamed(entry, asked);
    }
    return result == 0;
}

void AvahiDnsSd::Renamed(const Entry_t& entry, const std::string& from)
{
    SW_LOG_WARN(m_Log, "%s \"%s\" is announced by another: announced as \"%s\"", entry.service.type.c_str(),
                from.c_str(), entry.name.c_str());
}

AvahiDnsSd::AvahiDnsSd() : m_Log(log4cpp::Category::getInstance("sw.nmos.avahidnssd"))
{
    // On each early return m_Client is null, and Browse, Publish, Withdraw and Resolve then return
    // at once with an empty or false result.
    m_Poll = avahi_threaded_poll_new();
    if (m_Poll == nullptr) {
        SW_LOG_ERROR(m_Log, "no avahi poll");
        return;
    }
    int error = 0;
    m_Client = avahi_client_new(avahi_threaded_poll_get(m_Poll), AvahiClientFlags(0), ClientChanged, this, &error);
    if (m_Client == nullptr) {
        SW_LOG_WARN(m_Log, "no multicast DNS-SD: avahi-daemon not reached: %s", avahi_strerror(error));
        return;
    }
    if (avahi_threaded_poll_start(m_Poll) < 0) {
        SW_LOG_ERROR(m_Log, "avahi thread not started");
        avahi_client_free(m_Client);
        m_Client = nullptr;
    }
}

AvahiDnsSd::~AvahiDnsSd()
{
    // The poll is stopped before the client is freed, so no callback runs while the client and its
    // groups are freed.
    if (m_Poll != nullptr) {
        (void)avahi_threaded_poll_stop(m_Poll);
    }
    if (m_Client != nullptr) {
        avahi_client_free(m_Client); // frees the entry group too
    }
    if (m_Poll != nullptr) {
        avahi_threaded_poll_free(m_Poll);
    }
}

std::vector<DnsSdInstance_t> AvahiDnsSd::Browse(const std::string& type, const std::string& domain,
                                                std::chrono::milliseconds timeout)
{
    if (m_Client == nullptr) {
        return {};
    }
    Lookup_t lookup;
    avahi_threaded_poll_lock(m_Poll);
    AvahiServiceBrowser* browser = avahi_service_browser_new(m_Client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(),
                                                             domain.c_str(), AvahiLookupFlags(0), Browsed, &lookup);
    avahi_threaded_poll_unlock(m_Poll);
    if (browser == nullptr) {
        SW_LOG_WARN(m_Log, "cannot browse %s: %s", type.c_str(), avahi_strerror(avahi_client_errno(m_Client)));
        return {};
    }
    // Collects for the whole time: answers from slow responders come after "all for now".
    {
        std::unique_lock<std::mutex> guard(lookup.lock);
        (void)lookup.changed.wait_for(guard, timeout, [&] { return lookup.failed; });
    }
    avahi_threaded_poll_lock(m_Poll);
    // Resolvers that have not answered are freed here and their services dropped; what is already
    // in found is kept.
    for (AvahiServiceResolver* resolver : lookup.resolving) {
        avahi_service_resolver_free(resolver);
    }
    avahi_service_browser_free(browser);
    avahi_threaded_poll_unlock(m_Poll);
    std::lock_guard<std::mutex> guard(lookup.lock);
    return lookup.found;
}

bool AvahiDnsSd::Publish(const DnsSdService_t& service)
{
    if (m_Client == nullptr) {
        return false;
    }
    avahi_threaded_poll_lock(m_Poll);
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [&](const auto& entry) { return entry->service.type == service.type; });
    if (it == m_Entries.end()) {
        auto entry = std::make_unique<Entry_t>();
        entry->owner = this;
        entry->group = avahi_entry_group_new(m_Client, GroupChanged, entry.get());
        // The entry is kept only when its group could be created; otherwise done is false and the
        // warning below is logged.
        it = entry->group != nullptr ? m_Entries.insert(m_Entries.end(), std::move(entry)) : m_Entries.end();
    }
    bool done = it != m_Entries.end();
    if (done) {
        Entry_t& entry = **it;
        // The same name again keeps the alternative it had to take.
        if (entry.service.name != service.name || entry.name.empty()) {
            entry.name = service.name;
        }
        entry.service = service;
        done = Commit(entry);
    }
    // Read while the poll's lock is still held, right after the calls whose error it reports.
    const int error = avahi_client_errno(m_Client);
    avahi_threaded_poll_unlock(m_Poll);
    if (!done) {
        SW_LOG_WARN(m_Log, "%s \"%s\" not announced: %s", service.type.c_str(), service.name.c_str(),
                    avahi_strerror(error));
    }
    return done;
}

void AvahiDnsSd::Withdraw(const std::string& type)
{
    if (m_Client == nullptr) {
        return;
    }
    avahi_threaded_poll_lock(m_Poll);
    std::erase_if(m_Entries, [&](const auto& entry) {
        if (entry->service.type != type) {
            return false;
        }
        // Freeing the group withdraws its announcement; erase_if then destroys the Entry_t.
        avahi_entry_group_free(entry->group);
        return true;
    });
    avahi_threaded_poll_unlock(m_Poll);
}

std::string AvahiDnsSd::Resolve(const std::string& host, std::chrono::milliseconds timeout)
{
    if (m_Client == nullptr) {
        return "";
    }
    Lookup_t lookup;
    avahi_threaded_poll_lock(m_Poll);
    AvahiHostNameResolver* resolver =
        avahi_host_name_resolver_new(m_Client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, host.c_str(), AVAHI_PROTO_INET,
                                     AvahiLookupFlags(0), HostResolved, &lookup);
    avahi_threaded_poll_unlock(m_Poll);
    if (resolver == nullptr) {
        return "";
    }
    {
        std::unique_lock<std::mutex> guard(lookup.lock);
        (void)lookup.changed.wait_for(guard, timeout, [&] { return lookup.failed || !lookup.address.empty(); });
    }
    avahi_threaded_poll_lock(m_Poll);
    // The resolver is freed whether it answered or not.
    avahi_host_name_resolver_free(resolver);
    avahi_threaded_poll_unlock(m_Poll);
    std::lock_guard<std::mutex> guard(lookup.lock);
    return lookup.address;
}

} // namespace Nmos
