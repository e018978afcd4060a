#pragma once
// One set of IPMX receivers of the receiving unit (instance ".0.1" for AV group 0, ".0.2" for
// AV group 1): the rows of the list "IpmxInput" (video, audio and data on paths 1 and 2) become
// entries of the logic's receive filter table (IpFpgaHal), multicast groups joined and left on
// one UDP socket through the MulticastMembership seam, a gratuitous ARP every 180000 ms on the
// interfaces in use, and each row's connection and continuity state every 2000 ms. Path 2 has
// rows and is never programmed. In unit modes other than 1 the rows, labels, default addresses,
// the ST 2022-7 cache and (AV group 0) the IGMP version are set up, and nothing else happens.
//
// Filter table: the rows of "IpmxInputIgmp" under the group instance name the allowed sources
// of each channel's group; the receiver records the rows clients create and destroy, mirrors
// them in the desired filter lists and joins with them at the next commit (include mode with
// the sources in row-instance order, exclude mode with none for an empty list).
//
// Threads: the parameter server's threads call the sinks and HandleCsfEvent; the commit
// (UpdateRx) runs inside those calls. The shared schedule's thread runs UpdateStatus and
// SendGratuitousArp, which copy what they need under the mutex and then read registers, write
// parameters and send without it. One re-entrant mutex "ConfigMutex" guards the channel map
// and the flags; the stream-changed subscribers are called with it held, on the committing
// thread.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor unregisters
// its sinks and handler (waiting for calls in flight), cancels both events and closes the
// socket, which drops every membership it held; logic channels keep what they hold.
//
// Failures: a failed join or leave is logged with errno's text and the commit goes on; without
// a socket every request fails that way; a missing adapter gives empty interface values, and
// such a channel is programmed all the same and never announced. Results of parameter writes
// and register calls are not looked at.
#include "common/NetworkTypes.h"
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "ipmx/IpmxCommon.h"
#include "ipmx/MulticastMembership.h"
#include "xp/CDelegate.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class IpFpgaHal;
class St20227FpgaHal;

class IpmxInputSource : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "IpmxInput";
    // The allowed senders of each channel: rows g.p.t.1 followed by the source's four octets.
    static constexpr const char* IGMP_LIST = "IpmxInputIgmp";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t ARP_PERIOD_MS = 180000;
    // Before every membership request, so that requests of one commit are spaced out.
    static constexpr uint32_t REQUEST_DELAY_MS = 10;

    enum IgmpVersion_e : uint32_t {
        IGMP_VERSION_1 = 1,
        IGMP_VERSION_2 = 2,
        IGMP_VERSION_3 = 3,
    };

    // The receive configuration of one channel. Default: numbers 0, addresses 0.0.0.0, MAC
    // invalid, texts and list empty, flags clear.
    struct IpConfig_t {
        uint32_t state = 0; // 1 enabled, 2 disabled
        NetworkConnector_e connector = NETWORK_CONNECTOR_NONE;
        uint32_t streamMode = 0; // 1 joins ipAddress; 2 receives on ifaceIp and joins nothing
        XP::CIpAddress ipAddress{0u};
        uint16_t port = 0;
        uint32_t vlanId = 0;
        std::string ifaceName;
        XP::CIpAddress ifaceIp{0u};
        XP::CMacAddress ifaceMac;
        uint8_t sendIgmpReport = 0;
        uint32_t igmpFilterMode = 0;
        uint32_t igmpSourceFilterMode = 0;
        XP::CIpAddress sourceIpAddress{0u};
        std::map<std::string, XP::CIpAddress> igmpFilterList; // filter row instance -> allowed source
        std::string rowInst;
        bool igmpJoined = false;
    };

    struct StreamConfig_t {
        IpConfig_t applied;
        IpConfig_t desired;
        bool changed = false;
    };

    // Builds the rows and reads the parameters; in unit mode 1 also programs every channel once.
    IpmxInputSource(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                    St20227FpgaHal& st20227FpgaHal, MulticastMembership& membership = MulticastMembership::Get());
    ~IpmxInputSource() override;
    IpmxInputSource(const IpmxInputSource&) = delete;
    IpmxInputSource& operator=(const IpmxInputSource&) = delete;

    void SubscribeStreamChanged(const XP::CFunctor<void()>& functor);
    // Removes the first equal subscriber; nothing when none is.
    void UnsubscribeStreamChanged(const XP::CFunctor<void()>& functor);

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Parameter writes reach the receiver through its sinks only.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    void HandleCsfEvent(CsfEvent_e event) override;

    // The filter rows clients create and destroy. What a row operation changed in a filter
    // list is undone when its transaction is refused.
    CSF::CRet RecordRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet RecordRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Edit the desired filter list of the row's channel; nothing for a channel not in the map.
    void AddIgmpFilterListEntry(const CSF::COid& row, const XP::CIpAddress& address);
    void RemoveIgmpFilterListEntry(const CSF::COid& row);
    // Source-filter mode 1: the channel's filter rows become the one row of its source address
    // (none when that is not a unicast address).
    void ProcessIgmpFilterList(const IpConfig_t& config);

    // The commit pass over the changed channels; nothing unless forced or something is pending.
    void UpdateRx(bool force);
    // Path 1 only: notifies the stream-changed subscribers first for video, then programs the
    // logic channel on the connector, enabled only when the state is 1.
    void SetIpRxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config);
    // Path 1 only: disables the logic channel on the configuration's connector.
    void StopIpRxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config);
    // False only for path 2, which it reports.
    bool IsConfigSupported(IpmxCommon::PathChannel_e path) const;
    // Publishes every row's connection and continuity state (0 on path 2).
    void UpdateStatus();
    // (Re)arms the one periodic announcement of the receiver.
    void SubscribeAll();
    void UnsubscribeAll();
    // One gratuitous ARP per enabled channel with a known interface.
    void SendGratuitousArp();
    void TriggerSwitching(IpmxCommon::IpmxType_e type);
    void TriggerFrmBufRdSwitching(IpmxCommon::IpmxType_e type);

    // The adapter row whose index is connector - 1 (0 for connectors outside 1-3); empty when none.
    CSF::COid GetNetworkConnectNicOid(NetworkConnector_e connector) const;
    // The adapter's (with a VLAN id, its VLAN interface's) name and address, and the adapter's
    // MAC; empty values when not found. Always true.
    bool GetNetworkInterfaceInfo(NetworkConnector_e connector, uint32_t vlanId, std::string& name,
                                 XP::CIpAddress& address, XP::CMacAddress& mac) const;
    // The facts of a network interface row (type 1 adapter, 2 VLAN); other types leave the
    // outputs as they were.
    void GetNetworkInterface(const std::string& interfaceInst, std::string& name, XP::CIpAddress& address,
                             XP::CIpAddress& mask, XP::CIpAddress& gateway, int& link, XP::CMacAddress& mac) const;
    // The channels on the interface take its new address; programmed at the next commit.
    void HandleNetworkInterfaceChange(const CSF::COid& inst, const std::string& value);

    // Membership on the receiver's socket.
    bool CreateSocket();
    void DestroySocket();
    // 0 on success.
    int SendIgmpRequest(int request, IpConfig_t& config);
    // Negative on failure.
    int SetSourceFilter(const XP::CIpAddress& group, const std::string& interfaceName, int mode,
                        const std::map<std::string, XP::CIpAddress>& filterList);
    void SetIgmpFilterList(IpConfig_t& config);
    void SendIgmpJoin(IpConfig_t& config);
    void SendIgmpLeave(IpConfig_t& config);
    void SendIgmpJoinReport(IpConfig_t& config);
    void SendIgmpLeaveReport(IpConfig_t& config);
    void SetIgmpVersion(IgmpVersion_e version) const;

    // A copy of a channel's entry; a default entry for an id without one.
    StreamConfig_t GetStreamConfig(unsigned int channelId) const;

private:
    struct Snapshot_t;
    // A filter-list edit of a client's row operation, kept until its transaction ends.
    struct FilterUndo_t {
        unsigned int channelId;
        std::string key;
        bool existed;
        XP::CIpAddress address;
    };
    // A filter row a client's transaction entered or took out, kept until the transaction ends.
    struct RowUndo_t {
        CSF::COid row;
        bool created;
        CSF::CParam data; // what a destroyed row held
    };

    std::vector<Snapshot_t> TakeSnapshot() const;
    void BuildDataGroup();
    void InsertRow(IpmxCommon::IpmxType_e type, const CSF::COid& typeInst);
    void UpdateVars();
    // The filter rows stored in the parameter server enter their channels' lists.
    void LoadIgmpFilterList();
    void HandleIgmpAddress(const CSF::COid& inst, const CSF::CParam& value);
    // Logs and refuses a source that is not a unicast address.
    bool IsUsableSource(const XP::CIpAddress& address, const char* function) const;
    void SetFilterEntry(const CSF::COid& row, const XP::CIpAddress* address);
    void UndoRefusedFilterEdits();
    void UndoFilterEntries();
    void HandleVars(const std::string& label, const CSF::COid& inst, const CSF::CParam& value);
    void MarkChannels(IpmxCommon::IpmxType_e type, bool all);
    void UpdateSt20227Config();
    void RegisterSinks(bool reg);
    uint32_t EffectiveState(IpmxCommon::IpmxType_e type) const;
    void CommitEntry(unsigned int channelId, StreamConfig_t& entry, bool force);
    void Reprogram(unsigned int channelId, StreamConfig_t& entry, bool connectorChanged);
    void WriteRxEntry(IpmxCommon::IpmxType_e type, const IpConfig_t& config, Enable_e enable);
    void LogChannel(const char* what, const char* function, IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                    const IpConfig_t& config) const;

    XP::CDelegate<void()> m_StreamChanged;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_ArpEvent;
    CSF::COid m_Inst;
    CSF::COid m_ParentInst;
    CSF::COid m_GroupInst;
    uint8_t m_AvGroup = 0;
    std::map<unsigned int, StreamConfig_t> m_Streams;
    mutable XP::CMutex m_Mutex;
    IpFpgaHal& m_IpFpgaHal;
    St20227FpgaHal& m_St20227FpgaHal;
    MulticastMembership& m_Membership;
    log4cpp::Category& m_Log;
    uint32_t m_OutputState = 2;
    uint32_t m_IpGroup = 0;
    uint32_t m_AudioIpGroup = 0;
    uint32_t m_UnitMode = 0;
    uint32_t m_IgmpVersion = IGMP_VERSION_2;
    bool m_Dirty = true;
    // Set first by the destructor: a status or ARP pass still running then does nothing more.
    bool m_Closing = false;
    int m_Socket = -1;
    std::vector<FilterUndo_t> m_FilterUndo;
    std::vector<RowUndo_t> m_RowUndo;
};
