/*
 * Discovers DNS-SD services through plain unicast DNS queries made with libresolv. Browse asks for
 * the PTR records of "type.domain", then for each instance its SRV and TXT records, and finally
 * resolves the SRV target with an A query. An instance is kept only when that address is found.
 * Every lookup goes through Query, which builds a resolver state of its own that points only at
 * the configured IPv4 name servers. Publish is refused, and the warning is logged once per object.
 */
#include "nmos/UnicastDnsSd.h"

#include "xp/CResolverConfig.h"
#include "xp/Log.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <log4cpp/Category.hh>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

namespace Nmos {

namespace {

// Answers bigger than this are cut off by libresolv; plenty for a few registries.
constexpr int ANSWER_SIZE = 8192;

// The outcome of Load is not checked: an empty list is made up for by the constructor's 127.0.0.1.
std::vector<std::string> ConfiguredNameServers()
{
    XP::CResolverConfig config;
    (void)config.Load();
    return config.NameServers();
}

// The TXT strings "key=value" as a map; a key without '=' has an empty value.
std::map<std::string, std::string> TxtMap(const std::vector<std::string>& texts)
{
    std::map<std::string, std::string> txt;
    for (const std::string& text : texts) {
        const auto equals = text.find('=');
        // The split is at the first '=', so "p=/a=b" gives p → "/a=b". emplace keeps the first of
        // a repeated key, so "a=1" then "a=2" gives a → "1".
        txt.emplace(text.substr(0, equals), equals == std::string::npos ? "" : text.substr(equals + 1));
    }
    return txt;
}

} // namespace

UnicastDnsSd::UnicastDnsSd() : UnicastDnsSd(ConfiguredNameServers())
{
}

UnicastDnsSd::UnicastDnsSd(std::vector<std::string> nameServers)
    : m_Log(log4cpp::Category::getInstance("sw.nmos.unicastdnssd")), m_NameServers(std::move(nameServers))
{
    // With no servers given, the resolver on this machine is asked, so the list is never empty.
    if (m_NameServers.empty()) {
        m_NameServers.push_back("127.0.0.1");
    }
}

std::vector<UnicastDnsSd::Record_t> UnicastDnsSd::Query(const std::string& name, int type,
                                                        std::chrono::milliseconds timeout)
{
    std::vector<Record_t> records;
    // Each query gets a fresh, zeroed state of its own, so nothing is shared between calls.
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0) {
        SW_LOG_WARN(m_Log, "resolver cannot start");
        return records;
    }
    // Only our servers, each asked once within the time-out, and the name taken as it is.
    int count = 0;
    for (const std::string& server : m_NameServers) {
        struct in_addr address {};
        // Only IPv4 texts are taken, up to MAXNS of them; an IPv6 or malformed entry is skipped
        // silently. Setting nscount below replaces whatever servers res_ninit had loaded.
        if (count < MAXNS && ::inet_pton(AF_INET, server.c_str(), &address) == 1) {
            state.nsaddr_list[count].sin_family = AF_INET;
            state.nsaddr_list[count].sin_addr = address;
            state.nsaddr_list[count].sin_port = htons(NAMESERVER_PORT);
            ++count;
        }
    }
    state.nscount = count;
    // retrans counts whole seconds and is at least 1. A 2500 ms timeout gives 2 s and a 300 ms one
    // gives 1 s, so a query can wait longer than asked.
    state.retrans = std::max(1, static_cast<int>(timeout.count() / 1000));
    state.retry = 1;
    state.options &= ~(RES_DNSRCH | RES_DEFNAMES);
    unsigned char answer[ANSWER_SIZE];
    // With no usable server nothing is sent, and the length of -1 gives an empty result.
    int length = count == 0 ? -1 : res_nquery(&state, name.c_str(), ns_c_in, type, answer, sizeof(answer));
    res_nclose(&state);
    if (length > ANSWER_SIZE) {
        // libresolv gives the whole answer's length but kept only what fits: parsing past the
        // buffer would read what is not there.
        SW_LOG_WARN(m_Log, "answer for %s of %d bytes cut to %d", name.c_str(), length, ANSWER_SIZE);
        length = ANSWER_SIZE;
    }
    ns_msg message;
    // A failed query or an answer that does not parse gives no records.
    if (length < 0 || ns_initparse(answer, length, &message) < 0) {
        return records;
    }
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr rr;
        // Records of other types in the answer section, such as a CNAME, are skipped.
        if (ns_parserr(&message, ns_s_an, i, &rr) < 0 || ns_rr_type(rr) != type) {
            continue;
        }
        const unsigned char* data = ns_rr_rdata(rr);
        const size_t size = ns_rr_rdlen(rr);
        Record_t record;
        record.type = type;
        char text[NS_MAXDNAME];
        // PTR rdata is a possibly compressed name, expanded against the whole message.
        if (type == ns_t_ptr &&
            ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data, text, sizeof(text)) >= 0) {
            record.name = text;
        } else if (type == ns_t_srv && size > 6 &&
                   ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 6, text, sizeof(text)) >= 0) {
            // SRV rdata holds priority, weight and port (two big-endian bytes each), then the
            // target. Bytes 0x1F 0x90 give port 8080. Priority and weight are not read.
            record.port = static_cast<uint16_t>((data[4] << 8) | data[5]);
            record.name = text;
        } else if (type == ns_t_txt) {
            // TXT rdata is a run of length-prefixed strings: 03 'a' '=' '1' 00 gives "a=1" and "".
            // A length that runs past the rdata ends the loop and keeps the strings before it.
            for (size_t at = 0; at < size && at + 1 + data[at] <= size; at += 1 + data[at]) {
                record.texts.emplace_back(reinterpret_cast<const char*>(data + at + 1), data[at]);
            }
        } else if (type == ns_t_a && size == 4) {
            char address[INET_ADDRSTRLEN];
            // An A record must be exactly 4 bytes long; if inet_ntop fails, the address stays
            // empty.
            record.address = ::inet_ntop(AF_INET, data, address, sizeof(address)) ? address : "";
        } else {
            // Other types, and rdata too short to parse, add no record.
            continue;
        }
        records.push_back(record);
    }
    return records;
}

std::vector<DnsSdInstance_t> UnicastDnsSd::Browse(const std::string& type, const std::string& domain,
                                                  std::chrono::milliseconds timeout)
{
    std::vector<DnsSdInstance_t> found;
    // Each instance costs three or four more queries, each of which may take up to the timeout, so
    // the total time grows with the number of instances.
    for (const Record_t& pointer : Query(type + "." + domain, ns_t_ptr, timeout)) {
        const std::vector<Record_t> services = Query(pointer.name, ns_t_srv, timeout);
        if (services.empty()) {
            continue;
        }
        DnsSdInstance_t instance;
        // The instance's own label is what stands before the service type.
        const auto cut = pointer.name.find("." + type);
        instance.name = cut == std::string::npos ? pointer.name : pointer.name.substr(0, cut);
        // Only the first SRV record and the first TXT record are used.
        instance.host = services.front().name;
        instance.port = services.front().port;
        const std::vector<Record_t> texts = Query(pointer.name, ns_t_txt, timeout);
        if (!texts.empty()) {
            instance.txt = TxtMap(texts.front().texts);
        }
        // An instance whose host has no A record is dropped.
        instance.address = Resolve(instance.host, timeout);
        if (!instance.address.empty()) {
            found.push_back(instance);
        }
    }
    return found;
}

bool UnicastDnsSd::Publish(const DnsSdService_t& service)
{
    // exchange lets only the first call log, even across threads. Every call returns false.
    if (!m_PublishLogged.exchange(true)) {
        SW_LOG_WARN(m_Log, "%s not announced: unicast DNS takes no announcements", service.type.c_str());
    }
    return false;
}

// Nothing is ever published, so there is nothing to withdraw.
void UnicastDnsSd::Withdraw(const std::string&)
{
}

std::string UnicastDnsSd::Resolve(const std::string& host, std::chrono::milliseconds timeout)
{
    const std::vector<Record_t> addresses = Query(host, ns_t_a, timeout);
    // Only the first A record is returned; with none, the result is empty.
    return addresses.empty() ? std::string() : addresses.front().address;
}

} // namespace Nmos
