#pragma once
// Frames of the PTP packet port written to a temporary pcap file (Ethernet, one second apart)
// and read back through tshark as rows of fields. The file is removed with the object.
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class PtpPcap {
public:
    explicit PtpPcap(const std::vector<std::vector<uint8_t>>& frames);
    ~PtpPcap();
    PtpPcap(const PtpPcap&) = delete;
    PtpPcap& operator=(const PtpPcap&) = delete;

    const std::string& Path() const { return m_Path; }
    // tshark -T fields with the fields, one row per packet; false when tshark failed.
    bool Fields(const std::vector<std::string>& fields, std::vector<std::vector<std::string>>* rows) const;
    // The packets tshark marks malformed or with errors, as it prints them ("" for none).
    std::string Malformed() const;

private:
    std::string m_Path;
};

} // namespace TestSupport
