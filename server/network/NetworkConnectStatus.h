#pragma once
// Link state, link speed and transmit and receive bit rates of every network port, published
// in the list "NetworkConnectStatus" (one row per network adapter row, under the same row
// key). At construction it also gives the ports their front-panel labels and, on the unit's
// very first boot, the host name, and has the network settings service apply them.
//
// Threads: construction runs on the main thread; afterwards only the status pass on the
// shared schedule (every 2000 ms) touches the component, and it keeps no state of its own, so
// it takes no lock beyond the register window's, held for each port's select-and-read
// sequence. The periodic event is not cancelled: the server stops the shared schedule thread
// before it destroys its components, and nothing runs that schedule afterwards.
//
// Failures: results of the parameter-server calls are ignored, so a failed write leaves the
// value as it was; a port whose name is not "eth0", "eth1" or "eth2" keeps the row it was
// given at start-up.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/LinkTypes.h"

#include <cstdint>
#include <string>

namespace CSF {
class CNetworkSettings;
class CServerDataEngine;
} // namespace CSF

namespace XP {
class CSchedule;
}

namespace log4cpp {
class Category;
}

class IMemAdapter;
class PhyAdapter;

class NetworkConnectStatus : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t MONITOR_PERIOD_MS = 2000;

    // Creates the status rows, labels the ports, handles the first boot and starts the
    // periodic status pass on the schedule.
    NetworkConnectStatus(CSF::CNetworkSettings& networkSettings, CSF::CServerDataEngine& engine,
                         XP::CSchedule& schedule, IMemAdapter& memAdapter, PhyAdapter& phyAdapter);
    ~NetworkConnectStatus() override;
    NetworkConnectStatus(const NetworkConnectStatus&) = delete;
    NetworkConnectStatus& operator=(const NetworkConnectStatus&) = delete;

    // Only logs: the component watches no variable.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // One status row per network adapter row, every value "0".
    void SetupDG();
    // Front-panel labels for the default aliases, and the host name on the first boot; asks the
    // network settings service to apply when either changed something.
    void InitNetworkName();
    // One status pass: every port's state, speed and bit rates, written whether changed or not.
    void NetworkConnectStatusMonitor();

    // Bits per second of a byte-rate register reading. 64 bits wide: a 10 Gbit/s port reads
    // 1,250,000,000 bytes/s, whose eight-fold does not fit 32 bits.
    static uint64_t BitRate(uint32_t bytesPerSecond);

private:
    // What InitNetworkName learns on its way.
    struct NameContext_t {
        std::string baseMac;
        bool relabelled = false;
        std::string model;
        bool firstBoot = false;
    };
    struct ByteRates_t {
        uint32_t rx = 0;
        uint32_t tx = 0;
    };
    struct PortStatus_t {
        LinkSpeed_e speed = LINK_SPEED_INVALID;
        LinkStatus_e state = LINK_STATUS_NONE;
        uint64_t txBitRate = 0;
        uint64_t rxBitRate = 0;
    };

    void RelabelAliases(NameContext_t& context);
    void ReadModel(NameContext_t& context);
    void CheckFirstBoot(NameContext_t& context);
    void ApplySettings();
    void UpdatePort(const CSF::COid& row, const std::string& name);
    void Publish(const CSF::COid& row, const std::string& name, const PortStatus_t& status);
    ByteRates_t ReadByteRates(uint32_t index);

    CSF::CNetworkSettings& m_NetworkSettings;
    CSF::CServerDataEngine& m_Engine;
    CSF::COid m_Inst;
    XP::CSchedule& m_Schedule;
    IMemAdapter& m_MemAdapter;
    PhyAdapter& m_PhyAdapter;
    log4cpp::Category& m_Log;
};
