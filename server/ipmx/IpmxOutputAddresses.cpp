// The sender's address rules and its view of the network adapters.
#include "ipmx/IpmxOutput.h"

#include "common/NetworkAdapterRow.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

namespace {

// Requester name passed with every parameter read made in this file.
constexpr const char* REQUESTER = "csf.server";

} // namespace

XP::CMacAddress IpmxOutput::GetMulticastMacAddress(const XP::CIpAddress& address) const
{
    const uint64_t low23 = address.ToUInt32() & 0x7FFFFFu;
    const XP::CMacAddress mac(0x01005E000000ull | low23);
    m_Log.debug("%s()%d: MAC address %s", __func__, __LINE__, mac.ToString().c_str());
    return mac;
}

std::string IpmxOutput::GetMulticastDefaultAddress(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                                                   const XP::CIpAddress& interfaceAddress) const
{
    const unsigned second = (3u * m_AvGroup + type) % 256;
    const unsigned third = (interfaceAddress.GetOctet(2) + path - 1u) % 256;
    const unsigned fourth = interfaceAddress.GetOctet(3);
    return "239." + std::to_string(second) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

XP::CIpAddress IpmxOutput::GetDefaultIpAddress(NetworkConnector_e connector) const
{
    switch (connector) {
    case NETWORK_CONNECTOR_ETH0: return XP::CIpAddress("192.168.1.100");
    case NETWORK_CONNECTOR_ETH1: return XP::CIpAddress("192.168.2.100");
    case NETWORK_CONNECTOR_ETH2: return XP::CIpAddress("192.168.3.100");
    case NETWORK_CONNECTOR_NONE:
    case NETWORK_CONNECTOR_INVALID: m_Log.debug("%s()%d: Invalid connector", __func__, __LINE__); break;
    }
    return XP::CIpAddress(0u);
}

XP::CIpAddress IpmxOutput::GetTransmitDstAddress(const XP::CIpAddress& interfaceAddress, const XP::CIpAddress& mask,
                                                 const XP::CIpAddress& gateway, const XP::CIpAddress& destination)
{
    const uint32_t own = interfaceAddress.ToUInt32();
    const uint32_t bits = mask.ToUInt32();
    const uint32_t target = destination.ToUInt32();
    if (own == 0 || bits == 0 || target == 0 || (own & bits) == (target & bits)) {
        return destination;
    }
    return gateway;
}

CSF::COid IpmxOutput::GetNetworkConnectNicOid(NetworkConnector_e connector) const
{
    return FindNetworkAdapterRow(m_Engine, connector);
}

bool IpmxOutput::GetNetworkInterfaceInfo(NetworkConnector_e connector, uint32_t vlanId, std::string& name,
                                         XP::CIpAddress& address, XP::CIpAddress& mask, XP::CIpAddress& gateway,
                                         XP::CMacAddress& mac) const
{
    const CSF::COid adapter = GetNetworkConnectNicOid(connector);
    // Without an adapter row every output is cleared and the call still returns true, so the
    // result cannot tell this case apart from an unconfigured adapter.
    if (adapter.IsEmpty()) {
        name.clear();
        address = mask = gateway = XP::CIpAddress(0u);
        mac = XP::CMacAddress();
        return true;
    }
    const bool tagged = vlanId != 0;
    // A tagged interface is read from the VLAN row, whose instance is the adapter's with "." and
    // the VLAN id appended, for example ".100" for VLAN 100.
    const CSF::COid inst = tagged ? CSF::COid(adapter.OidStr() + "." + std::to_string(vlanId)) : adapter;
    const std::string prefix = tagged ? "networkadaptervlan" : "networkadapter";
    auto text = [&](const std::string& field, const CSF::COid& at) {
        return m_Engine.GetVar(REQUESTER, field, at).Val().ToString("");
    };
    name = text(prefix + "Name", inst);
    address = IpmxCommon::GetAddressOrZero(text(prefix + "IpAddress", inst));
    mask = IpmxCommon::GetAddressOrZero(text(prefix + "SubnetMask", inst));
    gateway = IpmxCommon::GetAddressOrZero(text(prefix + "Gateway", inst));
    // The MAC always comes from the adapter row, also when a VLAN interface supplies the other
    // values.
    mac = XP::CMacAddress(text("networkadapterMacAddress", adapter));
    return true;
}

bool IpmxOutput::IsConfigSupported(IpmxCommon::PathChannel_e path) const
{
    if (path == IpmxCommon::PATH_CHANNEL_2) {
        m_Log.warn("%s(): pathChannel %s is unsupported", "IsConfigSupported",
                   IpmxCommon::GetPathChannelLabel(path).c_str());
        return false;
    }
    return true;
}

uint32_t IpmxOutput::GetVcuMaxBitrate(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                                      const IpConfig_t& config) const
{
    (void)type;
    (void)path;
    (void)config;
    return 820000000;
}
