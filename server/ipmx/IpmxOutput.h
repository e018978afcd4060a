#pragma once
// One IPMX sender set of the transmitter (instance ".1" for AV group 0, ".2" for AV group 1):
// turns the rows of the list "IpmxOutput" (video, audio and data on paths 1 and 2) into entries
// of the logic's transmit channel table (IpFpgaHal), derives multicast destinations and their
// MACs, learns unicast receivers' MACs by ARP through one ReceiverMonitor per row, and
// publishes each path-1 row's connection state every 2000 ms. Only unit mode 2 reaches the
// hardware; in any other mode the rows exist and take client writes, and nothing else happens.
// Path 2 has rows and is never programmed.
//
// Threads: the parameter server's threads (ExecuteOp, HandleCsfEvent and the sinks, the last
// two committing in the calling thread), the shared schedule's thread (UpdateStatus) and the
// six monitors' threads (UpdateIpmxPathDstMacAddress, which commits there). One re-entrant
// mutex "IpmxOutput" serialises all of them over the stream map, the flags and the unit-wide
// output state; it is taken before any monitor's mutex, so a monitor callback may stop and
// restart its own monitor. The status refresh reads the hardware and writes its parameter on
// a snapshot, without the mutex. Parameters the sender writes under the mutex (destination
// addresses, row labels) are none it watches.
//
// Destruction: the owner stops the shared schedule's thread first (the status event is
// cancelled, and a cancelled event may still be running); the destructor unregisters from the
// parameter server, waiting for calls in flight, then stops and joins the monitors before
// anything they call into goes. The FPGA channels keep what they hold.
//
// Failures: results of the parameter-server and register calls are ignored; a connector
// outside 1-3 uses adapter 0 and no default source address; a missing adapter gives empty
// interface values (0.0.0.0 addresses, empty name and MAC).
#include "common/NetworkTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "ipmx/IpmxCommon.h"
#include "ipmx/ReceiverMonitor.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class IpFpgaHal;

class IpmxOutput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "IpmxOutput";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint64_t MONITOR_SLOW_MS = 180000; // receiver's MAC known
    static constexpr uint64_t MONITOR_FAST_MS = 2000;   // not known yet
    static constexpr uint16_t SOURCE_PORT = 5004;
    static constexpr uint32_t RTP_SSRC = 0x12345678;

    // The transmit configuration of one channel. Default: numbers 0, addresses 0.0.0.0, MACs
    // empty (invalid), texts and row empty.
    struct IpConfig_t {
        uint32_t state = 0; // 1 transmits; anything else clears the channel
        NetworkConnector_e connector = NETWORK_CONNECTOR_NONE;
        uint32_t streamMode = 0;
        uint32_t dstIpAddressMode = 0;
        XP::CIpAddress dstIp{0u};
        uint16_t dstPort = 0;
        XP::CIpAddress srcIp{0u};
        uint16_t srcPort = 0;
        XP::CMacAddress srcMac;
        XP::CMacAddress dstMac; // multicast MAC or the learned receiver's; invalid until known
        uint32_t vlanId = 0;
        std::string ifaceName;
        std::string ifaceInstance; // adapter instance, with "." and the VLAN id when tagged
        XP::CIpAddress ifaceIp{0u};
        XP::CIpAddress ifaceMask{0u};
        XP::CIpAddress ifaceGateway{0u};
        CSF::COid row;
    };

    // What the hardware holds, what the parameters ask for, and whether they may differ.
    struct StreamConfig_t {
        IpConfig_t applied;
        IpConfig_t desired;
        bool changed = false;
    };

    struct ReceiveMonitor_t {
        ReceiverMonitor::ReceiverMonitorConfig_t config;
        std::unique_ptr<ReceiverMonitor> monitor;
    };

    // Builds the rows and monitors and reads the parameters; in unit mode 2 also watches the
    // adapters' addresses and the unit-wide output state and programs every channel once.
    IpmxOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal);
    ~IpmxOutput() override;
    IpmxOutput(const IpmxOutput&) = delete;
    IpmxOutput& operator=(const IpmxOutput&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    void HandleCsfEvent(CsfEvent_e event) override;
    // Stores a client write of a row; never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // The commit pass over the changed channels; nothing unless forced or something is pending.
    void UpdateTx(bool force);
    // Programs, or clears when not transmitting or the destination MAC is unknown, the path-1
    // channel of the type; other paths are left alone.
    void SetIpTxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config);
    // Clears the path-1 channel of the type on the configuration's connector.
    void StopIpTxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config);
    // Receiver-monitor callback: a valid MAC becomes the channel's destination MAC.
    void UpdateIpmxPathDstMacAddress(const XP::CMacAddress& mac, unsigned int channelId);
    void StartReceiverMonitor(unsigned int channelId);
    void StopReceiverMonitor(unsigned int channelId);
    // Publishes every path-1 row's transmit connection state (1 connected, 2 not).
    void UpdateStatus();

    // 01:00:5E and the low 23 bits of the address.
    XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& address) const;
    // 239.(3 x group + type).(interface octet 3 + path - 1).(interface octet 4), octets mod 256.
    std::string GetMulticastDefaultAddress(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                                           const XP::CIpAddress& interfaceAddress) const;
    // "192.168.<connector>.100" for connectors 1-3; 0.0.0.0 otherwise.
    XP::CIpAddress GetDefaultIpAddress(NetworkConnector_e connector) const;
    // The address ARP must ask for: the destination on the interface's own network (or when
    // anything is 0.0.0.0), else the gateway.
    static XP::CIpAddress GetTransmitDstAddress(const XP::CIpAddress& interfaceAddress, const XP::CIpAddress& mask,
                                                const XP::CIpAddress& gateway, const XP::CIpAddress& destination);
    // The adapter row whose index is connector - 1 (0 for connectors outside 1-3); empty when none.
    CSF::COid GetNetworkConnectNicOid(NetworkConnector_e connector) const;
    // The adapter's (or with a VLAN id its VLAN interface's) name, address, mask and gateway,
    // and the adapter's MAC. Always true.
    bool GetNetworkInterfaceInfo(NetworkConnector_e connector, uint32_t vlanId, std::string& name,
                                 XP::CIpAddress& address, XP::CIpAddress& mask, XP::CIpAddress& gateway,
                                 XP::CMacAddress& mac) const;
    // False only for path 2, which it reports.
    bool IsConfigSupported(IpmxCommon::PathChannel_e path) const;
    uint32_t GetVcuMaxBitrate(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                              const IpConfig_t& config) const;

    // A copy of a channel's entry; a default entry for an id without one.
    StreamConfig_t GetStreamConfig(unsigned int channelId) const;
    bool IsMonitorRunning(unsigned int channelId) const;

private:
    void BuildDataGroup();
    void InsertRow(IpmxCommon::IpmxType_e type, const CSF::COid& typeSuffix);
    void UpdateVars();
    // Reads every row's stored settings into its desired configuration; forgetApplied also
    // forgets what the hardware holds (start-up), so every channel is programmed again.
    void LoadDesired(bool forgetApplied);
    void HandleVars(const std::string& label, const CSF::COid& inst, const CSF::CParam& value);
    void UpdateDstIpAddress(const IpConfig_t& config);
    // Interface name, addresses, instance text, source address and MAC of the desired
    // connector and VLAN id.
    void ReloadInterface(IpConfig_t& config) const;
    void CommitEntry(unsigned int channelId, StreamConfig_t& entry, bool force);
    void Reprogram(unsigned int channelId, StreamConfig_t& entry, bool connectorChanged);
    void WriteTxEntry(IpmxCommon::IpmxType_e type, const IpConfig_t& config, bool transmit);
    std::string TypeLabel(unsigned int channelId) const;
    std::string PathLabel(unsigned int channelId) const;

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_StatusEvent;
    CSF::COid m_Inst;
    uint8_t m_AvGroup = 0;
    std::map<unsigned int, StreamConfig_t> m_Streams;
    std::map<unsigned int, ReceiveMonitor_t> m_Monitors;
    IpFpgaHal& m_IpFpgaHal;
    mutable XP::CMutex m_Mutex;
    uint32_t m_OutputState = 2;
    uint32_t m_UnitMode = 0;
    bool m_Pending = true;
    // Set first by the destructor: monitor callbacks still in flight then leave at once.
    bool m_Closing = false;
    log4cpp::Category& m_Log;
};
