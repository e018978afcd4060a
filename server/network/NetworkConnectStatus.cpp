/*
 * Publishes each network port's link state, link speed and transmit and receive bit rates in the
 * status list, and at construction gives the ports their front-panel labels and, on a first boot,
 * a host name. The constructor creates the rows in SetupDG and then runs InitNetworkName, which
 * passes one NameContext_t through RelabelAliases, ReadModel and CheckFirstBoot in that order,
 * because the host name needs the base MAC and model gathered by the first two. After that, the
 * schedule's periodic pass walks the adapter rows through UpdatePort. UpdatePort reads the PHY
 * and, under the register lock, the byte-rate counters, then writes the row in Publish.
 */
#include "network/NetworkConnectStatus.h"

#include "csf/CNetworkSettings.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "csf/CTxnS.h"
#include "hal/IMemAdapter.h"
#include "hal/PhyAdapter.h"
#include "xp/CFs.h"
#include "xp/CSchedule.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <iterator>

namespace {

// Byte-rate counters of the logic's network block. A select register chooses the interface
// (0-2) whose count the matching read register shows; counts are bytes per second.
constexpr uint32_t REG_TX_RATE_SELECT = 0x90414;
constexpr uint32_t REG_TX_RATE = 0x90474;
constexpr uint32_t REG_RX_RATE_SELECT = 0x90514;
constexpr uint32_t REG_RX_RATE = 0x90574;

constexpr const char* REQUESTER = "csf.server";
constexpr const char* STATUS_LIST = "NetworkConnectStatus";
constexpr const char* SETTINGS_FILE = "NetworkSettings.0";
constexpr const char* SAVE_DIR = "/var/config/save/";
constexpr const char* PROTECTED_DIR = "/var/config/protected/";
constexpr const char* FULL_MODEL = "TRANSCEIVER";
constexpr const char* SHORT_MODEL = "TR";

struct Label_t {
    const char* alias;
    const char* label;
};
// The operating system's default aliases and the front-panel labels of the same ports.
constexpr Label_t FRONT_PANEL_LABELS[] = {
    {"eth0", "ETH1/POE+"},
    {"eth1", "ETH2"},
    {"eth2", "SFP"},
};

// The index of the interface's byte-rate counters; false for any other name.
bool InterfaceIndex(const std::string& name, uint32_t& index)
{
    // The position is the value written to both select registers: "eth0" gives 0 and "eth2" gives
    // 2, so this order must match the counters' numbering.
    static const char* const NAMES[] = {"eth0", "eth1", "eth2"};
    for (uint32_t i = 0; i < std::size(NAMES); ++i) {
        if (name == NAMES[i]) {
            index = i;
            return true;
        }
    }
    return false;
}

// Only the default aliases match. An alias already relabelled, such as "ETH2", returns nullptr, so
// a later boot leaves it alone and does not count it as a relabelling.
const char* FrontPanelLabel(const std::string& alias)
{
    for (const auto& row : FRONT_PANEL_LABELS) {
        if (alias == row.alias) {
            return row.label;
        }
    }
    return nullptr;
}

} // namespace

NetworkConnectStatus::NetworkConnectStatus(CSF::CNetworkSettings& networkSettings, CSF::CServerDataEngine& engine,
                                           XP::CSchedule& schedule, IMemAdapter& memAdapter, PhyAdapter& phyAdapter)
    : CSF::IManagedEventSink("NetworkConnectStatus"), m_NetworkSettings(networkSettings), m_Engine(engine),
      m_Inst(0u), m_Schedule(schedule), m_MemAdapter(memAdapter), m_PhyAdapter(phyAdapter),
      m_Log(log4cpp::Category::getInstance("sw.networkconnectStatus"))
{
    // The rows exist before the periodic pass is scheduled, so the first pass writes into rows
    // that are already there.
    SetupDG();
    InitNetworkName();
    // The handle is not kept: the pass runs for as long as the schedule does.
    (void)m_Schedule.AddEvent([this] { NetworkConnectStatusMonitor(); }, MONITOR_PERIOD_MS, true);
}

NetworkConnectStatus::~NetworkConnectStatus() = default;

uint64_t NetworkConnectStatus::BitRate(uint32_t bytesPerSecond)
{
    // The widening happens before the multiplication so the product cannot wrap. For example,
    // 1,000,000 bytes/s gives 8,000,000 bit/s.
    return static_cast<uint64_t>(bytesPerSecond) * 8;
}

void NetworkConnectStatus::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                       const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", name.c_str(), inst.c_str(), oldVal.c_str(),
                newVal.c_str());
}

void NetworkConnectStatus::SetupDG()
{
    m_Log.debug("%s", "SetupDG");
    (void)m_Engine.CreateList(STATUS_LIST, m_Inst, this, nullptr, CSF::CParam(), CSF::CParam());
    const CSF::CParam names = m_Engine.GetVarTable(REQUESTER, "networkadapterName").Val()["networkadapterName"];
    for (size_t i = 0; i < names.Length(); ++i) {
        CSF::CParam row(CSF::CParam::TYPE_OBJECT);
        row["networkconnectName"] = CSF::CParam(names[i].ToString());
        for (const char* column : {"networkconnectTotalTxBitrate", "networkconnectTotalRxBitrate",
                                   "networkconnectLinkSpeedStatus", "networkconnectLinkStatus"}) {
            row[column] = CSF::CParam("0");
        }
        (void)m_Engine.InsertRow(STATUS_LIST, m_Inst, CSF::COid(names.GetKey(i)), row);
    }
}

void NetworkConnectStatus::InitNetworkName()
{
    NameContext_t context;
    RelabelAliases(context);
    ReadModel(context);
    CheckFirstBoot(context);
    // ApplySettings runs once even when both the labels and the host name changed. When neither
    // changed, the network settings service is not asked to apply anything.
    if (context.firstBoot || context.relabelled) {
        ApplySettings();
    }
}

void NetworkConnectStatus::RelabelAliases(NameContext_t& context)
{
    const CSF::CParam table =
        m_Engine.GetVarTable(REQUESTER, {"networkadapterAlias", "networkadapterIndex", "networkadapterMacAddress"})
            .Val();
    const CSF::CParam& aliases = table["networkadapterAlias"];
    for (size_t i = 0; i < aliases.Length(); ++i) {
        const std::string row = aliases.GetKey(i);
        // The adapter row with index 0 supplies the base MAC. If several rows have index 0, the
        // last one wins. If none does, baseMac stays empty and the host name ends in "_".
        if (table["networkadapterIndex"][row].ToUInt32(0) == 0) {
            context.baseMac = table["networkadapterMacAddress"][row].ToString();
        }
        const char* label = FrontPanelLabel(aliases[i].ToString());
        if (label != nullptr) {
            (void)m_Engine.UpdateVar("networkadapterAlias", CSF::COid(row), label);
            context.relabelled = true;
        }
    }
}

void NetworkConnectStatus::ReadModel(NameContext_t& context)
{
    context.model = m_Engine.GetVar(REQUESTER, "unitModel", m_Inst).Val().ToString();
    // Only this model name is shortened. Any other model goes into the host name exactly as read.
    if (context.model == FULL_MODEL) {
        context.model = SHORT_MODEL;
    }
}

void NetworkConnectStatus::CheckFirstBoot(NameContext_t& context)
{
    const std::string savePath = std::string(SAVE_DIR) + SETTINGS_FILE;
    const std::string protectedPath = std::string(PROTECTED_DIR) + SETTINGS_FILE;
    // Either stored copy of the network settings means the unit has booted before. Both paths are
    // resolved through the device root before the check.
    if (XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(savePath)) ||
        XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(protectedPath))) {
        return;
    }
    // The host name is the model, an underscore and the base MAC. For example, model "TRANSCEIVER"
    // yields "TR_" followed by the MAC.
    context.firstBoot = true;
    m_Log.debug("%s(%u): The %s and %s files are not exist.", __func__, static_cast<unsigned>(__LINE__),
                savePath.c_str(), protectedPath.c_str());
    (void)m_Engine.UpdateVar("networksettingsHostnameNew", CSF::COid(".0"), context.model + "_" + context.baseMac);
}

void NetworkConnectStatus::ApplySettings()
{
    // A fresh transaction goes straight to the network settings service's ExecuteOp, and its
    // result is ignored.
    CSF::COpS op(CSF::COp("networksettingsApplyNew", m_Inst, "1"));
    CSF::CTxnS txn;
    (void)m_NetworkSettings.ExecuteOp(op, txn, m_Engine);
}

void NetworkConnectStatus::NetworkConnectStatusMonitor()
{
    const CSF::CParam names = m_Engine.GetVarTable(REQUESTER, "networkadapterName").Val()["networkadapterName"];
    for (size_t i = 0; i < names.Length(); ++i) {
        UpdatePort(CSF::COid(names.GetKey(i)), names[i].ToString());
    }
}

void NetworkConnectStatus::UpdatePort(const CSF::COid& row, const std::string& name)
{
    // Each port starts from nothing, so a port its PHY does not answer for never shows the
    // state of the port before it.
    PortStatus_t status;
    Duplex_e duplex = DUPLEX_NONE;
    // The PHY is asked even for ports without byte counters, and duplex is read but not used.
    m_PhyAdapter.GetLinkStatus(name, status.speed, status.state, duplex);
    uint32_t index = 0;
    // Leaving before Publish means a port outside eth0–eth2 keeps the values it was given in
    // SetupDG.
    if (!InterfaceIndex(name, index)) {
        return;
    }
    const ByteRates_t rates = ReadByteRates(index);
    // The counters are read whatever the link state, but only a port that is up shows them. A down
    // port publishes 0 for both rates and no-link as its speed.
    if (status.state == LINK_STATUS_UP) {
        status.txBitRate = BitRate(rates.tx);
        status.rxBitRate = BitRate(rates.rx);
    } else {
        status.speed = LINK_SPEED_NO_LINK;
    }
    Publish(row, name, status);
}

void NetworkConnectStatus::Publish(const CSF::COid& row, const std::string& name, const PortStatus_t& status)
{
    (void)m_Engine.UpdateVar("networkconnectName", row, name);
    (void)m_Engine.UpdateVar("networkconnectTotalTxBitrate", row, std::to_string(status.txBitRate));
    (void)m_Engine.UpdateVar("networkconnectTotalRxBitrate", row, std::to_string(status.rxBitRate));
    (void)m_Engine.UpdateVar("networkconnectLinkSpeedStatus", row, std::to_string(static_cast<uint32_t>(status.speed)));
    (void)m_Engine.UpdateVar("networkconnectLinkStatus", row, std::to_string(static_cast<uint32_t>(status.state)));
}

NetworkConnectStatus::ByteRates_t NetworkConnectStatus::ReadByteRates(uint32_t index)
{
    // A select and its read belong together; the lock keeps another caller's select between them out.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    ByteRates_t rates;
    // Each read comes right after its own select. Receive is done before transmit.
    m_MemAdapter.Write(REG_RX_RATE_SELECT, index);
    rates.rx = m_MemAdapter.Read(REG_RX_RATE);
    m_MemAdapter.Write(REG_TX_RATE_SELECT, index);
    rates.tx = m_MemAdapter.Read(REG_TX_RATE);
    return rates;
}
