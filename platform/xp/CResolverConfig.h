#pragma once
// The system resolver's configuration ("/etc/resolv.conf" under the device root), read the
// way the C library's res_init reads it: a line counts when it begins with its keyword and a
// blank; "search" and "domain" replace one another (the last one wins; "domain" gives one
// search domain); "nameserver" takes the first word as an IPv4 or IPv6 address, and at most
// three are kept. Comments, options and unknown lines are skipped. Unlike res_init it does not
// fall back to the host name's domain or the LOCALDOMAIN variable when the file names none.
// A plain value: not thread-safe, load and read it on one thread.
#include <string>
#include <vector>

namespace XP {

class CResolverConfig {
public:
    static constexpr const char* PATH = "/etc/resolv.conf";
    // The C library keeps this many name servers.
    static constexpr size_t MAX_NAME_SERVERS = 3;

    // Reads the file (an absolute path, resolved through the device root). False when it
    // cannot be read; the lists are then empty, as for a file without entries.
    bool Load(const std::string& path = PATH);
    // Takes the configuration from a file's text.
    void Parse(const std::string& text);

    // In the order the file gives them; empty when none.
    const std::vector<std::string>& SearchDomains() const { return m_SearchDomains; }
    // Addresses as the C library prints them ("127.0.0.1", "2001:db8::1"); empty when the file
    // names none (the C library then asks 127.0.0.1).
    const std::vector<std::string>& NameServers() const { return m_NameServers; }
    // The first search domain, "" when there is none.
    std::string FirstSearchDomain() const { return m_SearchDomains.empty() ? "" : m_SearchDomains.front(); }

private:
    void ParseLine(const std::string& line);

    std::vector<std::string> m_SearchDomains;
    std::vector<std::string> m_NameServers;
};

} // namespace XP
