#include "xp/CResolverConfig.h"

#include "xp/DeviceRoot.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>

namespace XP {

namespace {

constexpr const char* BLANKS = " \t";

// The rest of the line after the keyword when the line begins with it and a blank.
bool AfterKeyword(const std::string& line, const std::string& keyword, std::string& rest)
{
    if (line.compare(0, keyword.size(), keyword) != 0 || line.size() <= keyword.size() ||
        (line[keyword.size()] != ' ' && line[keyword.size()] != '\t')) {
        return false;
    }
    rest = line.substr(keyword.size());
    return true;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t pos = text.find_first_not_of(BLANKS);
    while (pos != std::string::npos) {
        const size_t end = text.find_first_of(BLANKS, pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(BLANKS, end);
    }
    return words;
}

// IPv4 in any form inet_aton takes ("127.1" too), else IPv6 with an optional "%scope";
// empty when it is neither.
std::string Address(const std::string& word)
{
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_aton(word.c_str(), &v4) != 0) {
        return inet_ntop(AF_INET, &v4, text, sizeof(text)) ? text : "";
    }
    const size_t percent = word.find('%');
    in6_addr v6{};
    if (inet_pton(AF_INET6, word.substr(0, percent).c_str(), &v6) != 1 ||
        !inet_ntop(AF_INET6, &v6, text, sizeof(text))) {
        return "";
    }
    return percent == std::string::npos ? std::string(text) : text + word.substr(percent);
}

} // namespace

bool CResolverConfig::Load(const std::string& path)
{
    m_SearchDomains.clear();
    m_NameServers.clear();
    std::ifstream file(DeviceRoot::Resolve(path));
    if (!file) {
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    Parse(text.str());
    return true;
}

void CResolverConfig::Parse(const std::string& text)
{
    m_SearchDomains.clear();
    m_NameServers.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ParseLine(line);
    }
}

void CResolverConfig::ParseLine(const std::string& line)
{
    std::string rest;
    if (AfterKeyword(line, "domain", rest)) {
        const std::vector<std::string> words = Words(rest);
        if (!words.empty()) {
            m_SearchDomains = {words.front()};
        }
    } else if (AfterKeyword(line, "search", rest)) {
        std::vector<std::string> words = Words(rest);
        if (!words.empty()) {
            m_SearchDomains = std::move(words);
        }
    } else if (AfterKeyword(line, "nameserver", rest) && m_NameServers.size() < MAX_NAME_SERVERS) {
        const std::vector<std::string> words = Words(rest);
        const std::string address = words.empty() ? "" : Address(words.front());
        if (!address.empty()) {
            m_NameServers.push_back(address);
        }
    }
}

} // namespace XP
