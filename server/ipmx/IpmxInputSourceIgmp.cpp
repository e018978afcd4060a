// The receiver's multicast membership: its socket, group requests, source filters, joins and
// leaves, and the forced IGMP version. Joins and leaves run inside the commit, under m_Mutex.
#include "ipmx/IpmxInputSource.h"

#include "xp/CThread.h"
#include "ipmx/IpmxInputSourceLog.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <vector>

namespace {

sockaddr_in Ipv4(const XP::CIpAddress& address)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = 0;
    in.sin_addr.s_addr = htonl(address.ToUInt32());
    return in;
}

// The text of an error number taken before anything else could change errno.
std::string ErrnoText(int error)
{
    return std::strerror(error);
}

} // namespace

bool IpmxInputSource::CreateSocket()
{
    // A negative descriptor means failure; m_Socket then keeps that value and the caller gets
    // false.
    m_Socket = m_Membership.OpenSocket();
    if (m_Socket < 0) {
        SW_LOG_ERROR(m_Log, "Socket creation failed!");
        return false;
    }
    return true;
}

void IpmxInputSource::DestroySocket()
{
    // -1 marks that there is no socket, and resetting to it makes a second call do nothing.
    if (m_Socket != -1) {
        m_Membership.CloseSocket(m_Socket);
        m_Socket = -1;
    }
}

// Builds a group_req from the interface's index and the configured group, then sends the given
// join or leave request. Callers treat a nonzero result as failure and read errno.
int IpmxInputSource::SendIgmpRequest(int request, IpConfig_t& config)
{
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s(): eth:%s request:%u ip:%s", "SendIgmpRequest",
                     config.ifaceName.c_str(), static_cast<unsigned>(request), config.ipAddress.ToString().c_str());
    group_req group{};
    group.gr_interface = m_Membership.InterfaceIndex(config.ifaceName);
    const sockaddr_in address = Ipv4(config.ipAddress);
    std::memcpy(&group.gr_group, &address, sizeof(address));
    // Each request waits REQUEST_DELAY_MS first, so a run of joins or leaves is spaced out.
    XP::CThread::Sleep(REQUEST_DELAY_MS);
    return m_Membership.SetGroupRequest(m_Socket, request, &group, sizeof(group));
}

int IpmxInputSource::SetSourceFilter(const XP::CIpAddress& group, const std::string& interfaceName, int mode,
                                     const std::map<std::string, XP::CIpAddress>& filterList)
{
    const sockaddr_in groupAddress = Ipv4(group);
    std::vector<sockaddr_storage> sources;
    // Only the addresses are passed. The row keys are ignored, and sources go in the map's key
    // order.
    for (const auto& [row, source] : filterList) {
        sockaddr_storage entry{};
        const sockaddr_in in = Ipv4(source);
        std::memcpy(&entry, &in, sizeof(in));
        sources.push_back(entry);
    }
    // An empty list is passed as a null array with a count of 0.
    const int result = m_Membership.SetSourceFilter(
        m_Socket, m_Membership.InterfaceIndex(interfaceName), reinterpret_cast<const sockaddr*>(&groupAddress),
        sizeof(groupAddress), static_cast<uint32_t>(mode), static_cast<uint32_t>(sources.size()),
        sources.empty() ? nullptr : sources.data());
    if (result < 0) {
        // errno is saved before logging and restored afterwards, so the caller still reads the
        // failure's own errno.
        const int error = errno;
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_ERROR, "%s(): setsourcefilter failed: %s", "SetSourceFilter",
                         ErrnoText(error).c_str());
        errno = error;
    }
    return result;
}

void IpmxInputSource::SetIgmpFilterList(IpConfig_t& config)
{
    // An empty list selects exclude mode with no sources, which accepts every source. A non-empty
    // list selects include mode, which accepts only the listed sources.
    const int mode = config.igmpFilterList.empty() ? MCAST_EXCLUDE : MCAST_INCLUDE;
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG,
                     "%s(): mode %d, filterCount %d, igmpFilterMode %d, igmpSourceFilterMode %d, destIpAddress %s, "
                     "nicName %s",
                     "SetIgmpFilterList", mode, static_cast<int>(config.igmpFilterList.size()),
                     static_cast<int>(config.igmpFilterMode), static_cast<int>(config.igmpSourceFilterMode),
                     config.ipAddress.ToString().c_str(), config.ifaceName.c_str());
    if (SetSourceFilter(config.ipAddress, config.ifaceName, mode, config.igmpFilterList) < 0) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "SetSourceFilter failed: %s", ErrnoText(error).c_str());
    }
}

// The join is skipped for a non-multicast group. On failure, igmpJoined stays as it was and no
// filter is set. A successful join is followed by applying the channel's source filter.
void IpmxInputSource::SendIgmpJoin(IpConfig_t& config)
{
    if (!config.ipAddress.IsMulticast()) {
        return;
    }
    if (SendIgmpRequest(MCAST_JOIN_GROUP, config) != 0) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "Failed to join group: %s", ErrnoText(error).c_str());
        return;
    }
    config.igmpJoined = true;
    SetIgmpFilterList(config);
}

void IpmxInputSource::SendIgmpLeave(IpConfig_t& config)
{
    if (!config.ipAddress.IsMulticast()) {
        return;
    }
    const std::string group = config.ipAddress.ToString();
    // In IGMP version 3 the leave goes through the source filter; any other version sends a leave
    // request.
    if (m_IgmpVersion == IGMP_VERSION_3) {
        // An include filter without sources leaves the group.
        if (SetSourceFilter(config.ipAddress, config.ifaceName, MCAST_INCLUDE, {}) < 0) {
            const int error = errno;
            SW_LOG_ERROR(m_Log, "Failed to leave group (IGMP V3): %s", ErrnoText(error).c_str());
            return;
        }
        // igmpJoined is cleared only after the socket call succeeds, so after a failed leave the
        // next leave report tries again.
        config.igmpJoined = false;
        SW_LOG_DEBUG(m_Log, "Successfully left group (IGMP V3): %s", group.c_str());
        return;
    }
    if (SendIgmpRequest(MCAST_LEAVE_GROUP, config) != 0) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "Failed to leave group (IGMP V2): %s", ErrnoText(error).c_str());
        return;
    }
    config.igmpJoined = false;
    SW_LOG_DEBUG(m_Log, "Successfully left group (IGMP V2): %s", group.c_str());
}

void IpmxInputSource::SendIgmpJoinReport(IpConfig_t& config)
{
    // Nothing is done unless the channel is enabled. The join needs a multicast group and stream
    // mode 1, and SubscribeAll runs whether or not a join was sent or succeeded.
    if (config.state != ENABLE_ON) {
        return;
    }
    if (config.ipAddress.IsMulticast() && config.streamMode == 1) {
        SendIgmpJoin(config);
    }
    SubscribeAll();
}

void IpmxInputSource::SendIgmpLeaveReport(IpConfig_t& config)
{
    if (config.state != ENABLE_ON) {
        return;
    }
    // Only a group actually joined is left; UnsubscribeAll runs either way.
    if (config.igmpJoined) {
        SendIgmpLeave(config);
    }
    UnsubscribeAll();
}

void IpmxInputSource::SetIgmpVersion(IgmpVersion_e version) const
{
    // The version is written as its number plus a newline through WriteIgmpVersion; the echo
    // command text is built only for the log lines.
    const std::string value = std::to_string(static_cast<uint32_t>(version));
    const std::string command = "echo " + value + " > " + MulticastMembership::IGMP_VERSION_FILE;
    SW_LOG_DEBUG(m_Log, "command:%s", command.c_str());
    if (!m_Membership.WriteIgmpVersion(value + "\n")) {
        SW_LOG_ERROR(m_Log, "Failed to run command:%s.", command.c_str());
    }
}
