/*
 * Writes the frames into a temporary classic pcap file and reads it back by running tshark through
 * CProgramRunner. An empty path marks a file that could not be made or fully written, and Fields
 * then returns false.
 */
#include "support/PtpPcap.h"

#include "xp/CProgramRunner.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr uint32_t PCAP_VERSION_2_4 = 0x00040002;
constexpr uint32_t PCAP_SNAPLEN = 65535;
constexpr uint32_t LINKTYPE_ETHERNET = 1;

void PutLe32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

std::string Bytes(const std::vector<std::vector<uint8_t>>& frames)
{
    std::string out;
    // The global header has every word little-endian: magic, version 2.4, zone and accuracy 0,
    // snapshot length and Ethernet link type.
    for (uint32_t v : {PCAP_MAGIC, PCAP_VERSION_2_4, 0U, 0U, PCAP_SNAPLEN, LINKTYPE_ETHERNET}) {
        PutLe32(out, v);
    }
    // Frame n gets the timestamp n seconds, 0 microseconds, and its size as both captured and
    // original length.
    uint32_t second = 1;
    for (const auto& f : frames) {
        PutLe32(out, second++);
        PutLe32(out, 0);
        PutLe32(out, static_cast<uint32_t>(f.size()));
        PutLe32(out, static_cast<uint32_t>(f.size()));
        out.append(f.begin(), f.end());
    }
    return out;
}

} // namespace

PtpPcap::PtpPcap(const std::vector<std::vector<uint8_t>>& frames)
{
    char path[] = "/tmp/sw-ptppcap-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return;
    }
    const std::string bytes = Bytes(frames);
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    m_Path = path;
    if (!written) {
        ::unlink(path);
        m_Path.clear();
    }
}

PtpPcap::~PtpPcap()
{
    if (!m_Path.empty()) {
        ::unlink(m_Path.c_str());
    }
}

bool PtpPcap::Fields(const std::vector<std::string>& fields, std::vector<std::vector<std::string>>* rows) const
{
    // -n turns off name resolution; separator=/t makes tshark put a tab between fields.
    std::vector<std::string> args = {"tshark", "-n", "-r", m_Path, "-T", "fields", "-E", "separator=/t"};
    for (const std::string& f : fields) {
        args.push_back("-e");
        args.push_back(f);
    }
    std::string output;
    if (m_Path.empty() || XP::CProgramRunner::Run(args, &output) != 0) {
        return false;
    }
    rows->clear();
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::stringstream columns(line);
        // Empty fields inside a line stay as empty columns, but a trailing empty field yields no
        // column, since getline finds nothing after the last tab; rows is cleared only when tshark
        // succeeded.
        for (std::string column; std::getline(columns, column, '\t');) {
            row.push_back(column);
        }
        rows->push_back(row);
    }
    return true;
}

std::string PtpPcap::Malformed() const
{
    std::string output;
    (void)XP::CProgramRunner::Run({"tshark", "-n", "-r", m_Path, "-Y", "_ws.malformed || _ws.expert.severity >= error"},
                                  &output);
    return output;
}

} // namespace TestSupport
