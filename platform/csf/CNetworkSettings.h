#pragma once
// The network settings service. Publishes, for every Ethernet port found under the device
// root's "/sys/class/net" (eth0, eth1, ...), a row of the list "NetworkAdapter" at ".0"
// (row ".<index+1>": networkadapterName, Alias, Index, IpAddress, SubnetMask, Gateway,
// MacAddress, Dhcp), the list "NetworkInterface" (networkinterfaceType 1, RefInst = the
// adapter row) and the list "NetworkAdapterVlan" (empty until a VLAN is configured), and the
// group "NetworkSettings" at ".0" (networksettingsHostnameNew, PrimaryNameserver,
// SecondaryNameserver, ApplyNew). Addresses come from the settings file
// "/var/config/network/settings.json" when it names the port, else the default address for
// the first port. networksettingsApplyNew "1" saves the settings of every adapter and the
// host name and sets ApplyNew back to "0"; when the settings file cannot be written the "1" is
// refused, so the client learns its settings would not survive a restart. Whenever an adapter's (or a VLAN interface's)
// address changes, networkinterfaceChangeIndicator of every interface row referring to it takes
// a new value, so watchers of interfaces learn of it from one parameter.
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CIpAddress.h"
#include "xp/CSchedule.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace CSF {

class CCsfServer;
class CServerDataEngine;

class CNetworkSettings : public ICsfHandler, public IManagedEventSink {
public:
    static constexpr const char* SETTINGS_FILE = "/var/config/network/settings.json";

    // excluded: interface names never published; extra: names published even when they are
    // not "eth" ports.
    CNetworkSettings(CCsfServer& server, XP::CSchedule& schedule, const XP::CIpAddress& defaultAddress,
                     const std::vector<std::string>& excluded = {}, const std::vector<std::string>& extra = {});
    ~CNetworkSettings() override;

    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;
    // An adapter's or VLAN interface's address changed.
    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam& value) override;

    // Interface names published, in row order.
    const std::vector<std::string>& GetAdapters() const { return m_Adapters; }

private:
    void Discover(const std::vector<std::string>& excluded, const std::vector<std::string>& extra);
    void Publish();
    CRet Apply(CServerDataEngine& engine);
    // Writes the settings file with the values as txn leaves them; false when it cannot.
    bool SaveFile(CServerDataEngine& engine, const CTxnS& txn);
    static bool Pending(CServerDataEngine& engine, const CTxnS& txn, const std::string& var, const COid& inst,
                        std::string& value);

    log4cpp::Category& m_Log;
    CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CIpAddress m_DefaultAddress;
    std::vector<std::string> m_Adapters;
    XP::CSchedule::CEvent m_ApplyEvent;
    std::atomic<uint64_t> m_AddressChanges{0};
};

} // namespace CSF
