#pragma once
// Two started nodes in one process that see each other as peers: unit A and unit B, each with
// a device root of its own (so their ids differ), one device, a video sender, an audio sender
// and a video receiver, on 127.0.0.1 at free ports, found through one shared FakeDnsSd with
// short request time-outs. A's peer reports and the resource statuses of both are kept in order.
//
//   TestSupport::NmosPeerRig rig;          // under XP::CManualClockScope: rounds move with virtual time
//   rig.Start();
//   ASSERT_TRUE(rig.NextRound());          // one discovery round of A, with a report
//   rig.LastReport().devices.count(rig.NodeId(rig.B()));
#include "nmos/NmosConfigurator.h"
#include "support/FakeDnsSd.h"
#include "support/TempRoot.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class NmosPeerRig {
public:
    // requestTimeout: the discovery's and the connections' per-request time-out.
    explicit NmosPeerRig(std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(500));
    ~NmosPeerRig();
    NmosPeerRig(const NmosPeerRig&) = delete;
    NmosPeerRig& operator=(const NmosPeerRig&) = delete;

    // Before Start: the discovery's and the connections' per-request time-out of both nodes.
    void SetRequestTimeout(std::chrono::milliseconds requestTimeout);
    // Starts B, then A, announces both under "_nmos-node._tcp" in "local" and waits (bounded) for
    // A's first report.
    void Start();
    Nmos::NmosConfigurator& A() { return *m_A; }
    Nmos::NmosConfigurator& B() { return *m_B; }
    FakeDnsSd& DnsSd() { return *m_DnsSd; }
    // Announces a node instance at 127.0.0.1:port.
    void Announce(const std::string& name, uint16_t port);
    // Forgets every announcement, then announces A again.
    void OnlyA();
    // Drops A (stops and destroys it).
    void DestroyA();

    std::string NodeId(Nmos::NmosConfigurator& node) const { return node.GetResourceUuid("node", ""); }
    std::string Dotted(Nmos::NmosConfigurator& node, const std::string& kind, const std::string& id) const;

    std::vector<Nmos::NmosBroadcaster::P2pStatus_t> Reports() const;
    Nmos::NmosBroadcaster::P2pStatus_t LastReport() const;
    // Asks A for a report, moves virtual time by one interval and waits for the report of that
    // round, at most within (a round reads its peers one request after another: many peers on a
    // loaded machine take seconds). False when none came.
    bool NextRound(std::chrono::milliseconds within = std::chrono::seconds(5));
    // Statuses the node reported (A's or B's).
    std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> Statuses(Nmos::NmosConfigurator& node) const;
    bool WaitForStatuses(Nmos::NmosConfigurator& node, size_t count) const;

    static constexpr uint32_t INTERVAL_MS = 2000;

private:
    void OnReport(const Nmos::NmosBroadcaster::P2pStatus_t& status);
    void OnStatusA(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void OnStatusB(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void Configure(Nmos::NmosConfigurator& node, const std::string& name, const char* mac);
    void SetTimeouts(Nmos::NmosConfigurator& node);

    std::shared_ptr<FakeDnsSd> m_DnsSd;
    std::chrono::milliseconds m_Timeout;
    std::unique_ptr<TempRoot> m_RootA;
    std::unique_ptr<Nmos::NmosConfigurator> m_A;
    std::unique_ptr<TempRoot> m_RootB;
    std::unique_ptr<Nmos::NmosConfigurator> m_B;
    mutable std::mutex m_Lock;
    std::vector<Nmos::NmosBroadcaster::P2pStatus_t> m_Reports;
    std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> m_StatusesA;
    std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> m_StatusesB;
};

} // namespace TestSupport
