/*
 * Discovers ports once at construction, publishes their rows and settings, and validates writes in
 * ExecuteOp. Writing ApplyNew "1" saves the settings file from the transaction's pending values.
 * It then schedules Apply, which rewrites every setting from the committed values, saves the file
 * again and resets ApplyNew to "0". HandleEvent receives address changes and bumps the change
 * indicator of each interface row that refers to them. m_Adapters fixes the row order that
 * Publish, SaveFile and Apply share: position i is row ".<i+1>".
 */
#include "csf/CNetworkSettings.h"

#include "csf/CCsfServer.h"
#include "csf/CNetworkInterface.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "csf/CTxnS.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"

#include <algorithm>
#include <dirent.h>

namespace CSF {

namespace {

// Every group and list of the service, and every global setting, lives at this one instance.
const COid LIST_INST(".0");

// Adapter settings and the keys the settings file holds them under.
const std::pair<const char*, const char*> COLUMNS[] = {
    {"networkadapterAlias", "alias"},
    {"networkadapterIpAddress", "ipAddress"},
    {"networkadapterSubnetMask", "subnetMask"},
    {"networkadapterGateway", "gateway"},
    {"networkadapterDhcp", "dhcp"},
};
// ApplyNew is not among these, so the apply flag itself is never written to the settings file.
const char* const GLOBALS[] = {"networksettingsHostnameNew", "networksettingsPrimaryNameserver",
                               "networksettingsSecondaryNameserver"};

// Position 0 is row ".1", position 1 is row ".2", and so on.
COid AdapterRow(size_t position)
{
    return COid(static_cast<uint32_t>(position + 1));
}

} // namespace

CNetworkSettings::CNetworkSettings(CCsfServer& server, XP::CSchedule& schedule, const XP::CIpAddress& defaultAddress,
                                   const std::vector<std::string>& excluded, const std::vector<std::string>& extra)
    : m_Log(log4cpp::Category::getInstance("csf.networksettings")), m_Engine(server.GetDataEngine()),
      m_Schedule(schedule), m_DefaultAddress(defaultAddress)
{
    // The containers exist before Discover and Publish insert rows and values into them. The
    // address sinks are registered only after Publish has written the first addresses.
    m_Engine.CreateGroup("NetworkSettings", LIST_INST, this);
    m_Engine.CreateList("NetworkAdapter", LIST_INST, this);
    m_Engine.CreateList("NetworkAdapterVlan", LIST_INST, this);
    m_Engine.CreateList("NetworkInterface", LIST_INST, this);
    Discover(excluded, extra);
    Publish();
    m_Engine.RegisterVarSink("networkadapterIpAddress", this, ".%");
    m_Engine.RegisterVarSink("networkadaptervlanIpAddress", this, ".%");
}

CNetworkSettings::~CNetworkSettings()
{
    m_Engine.UnregisterVarSink("networkadapterIpAddress", this, ".%");
    m_Engine.UnregisterVarSink("networkadaptervlanIpAddress", this, ".%");
    // The scheduled apply captures this, so it is cancelled before the object goes away.
    m_ApplyEvent.Cancel();
}

void CNetworkSettings::HandleEvent(const std::string& name, const COid& inst, const std::string&, const std::string&,
                                   const CParam&)
{
    // Interface type 1 refers to an adapter row, type 2 to a VLAN interface row.
    const uint32_t type = name == "networkadapterIpAddress" ? 1 : 2;
    // Reads the type and referenced row of every interface row as one table. A failed read ends
    // the loop at once and updates nothing.
    const CRet ret = m_Engine.GetVarTable("csf.server", {"networkinterfaceType%", "networkinterfaceRefInst%"});
    const CParam& types = ret.Val()["networkinterfaceType"];
    const CParam& refs = ret.Val()["networkinterfaceRefInst"];
    for (size_t i = 0; ret.IsSuccess() && i < types.Length(); ++i) {
        const std::string row = types.GetKey(i);
        // The key is the interface row, e.g. ".1". Its RefInst text is parsed into an instance and
        // compared with the row whose address changed.
        if (types[i].ToUInt32() == type && COid(refs[row].ToString()) == inst) {
            // A value never published before, so every change reaches the watchers.
            m_Engine.UpdateVar("networkinterfaceChangeIndicator", COid(row), std::to_string(++m_AddressChanges));
        }
    }
}

void CNetworkSettings::Discover(const std::vector<std::string>& excluded, const std::vector<std::string>& extra)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(XP::DeviceRoot::Resolve("/sys/class/net").c_str());
    if (d) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Names starting with "eth" are wanted by default; extra adds others, and excluded
            // removes names of either kind.
            const bool wanted = name.rfind("eth", 0) == 0 || std::find(extra.begin(), extra.end(), name) != extra.end();
            // IsValidName also drops the "." and ".." entries that readdir returns, even when
            // extra lists them.
            if (wanted && CNetworkInterface::IsValidName(name) &&
                std::find(excluded.begin(), excluded.end(), name) == excluded.end()) {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    // eth2 before eth10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names come first, then text order: eth2, eth10, eth11. The first name in this
        // order is the one that gets the default address.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    m_Adapters = names;
    if (m_Adapters.empty()) {
        m_Log.warn("%s()%d: no network ports found", __func__, __LINE__);
    }
}

void CNetworkSettings::Publish()
{
    CParam file;
    file.DeserializeFile(SETTINGS_FILE);
    for (size_t i = 0; i < m_Adapters.size(); ++i) {
        const std::string& name = m_Adapters[i];
        const COid row = AdapterRow(i);
        uint32_t index = static_cast<uint32_t>(i);
        int64_t number = 0;
        // "eth3" gives index 3; a name whose tail is not a number keeps its list position as its
        // index.
        if (name.rfind("eth", 0) == 0 && CParam::ParseNumber(name.substr(3), number)) {
            index = static_cast<uint32_t>(number);
        }
        CParam facts(CParam::TYPE_OBJECT);
        facts["networkadapterName"] = CParam(name);
        facts["networkadapterIndex"] = CParam(std::to_string(index));
        facts["networkadapterMacAddress"] = CParam(CNetworkInterface::GetInterfaceMacAddress(name));
        m_Engine.InsertRow("NetworkAdapter", LIST_INST, row, facts);

        // Settings: a saved value wins, then the settings file, then the defaults.
        const CParam& saved = file["adapters"][name];
        const bool first = i == 0;
        const std::pair<const char*, std::string> settings[] = {
            {"networkadapterAlias", saved["alias"].ToString(name)},
            {"networkadapterIpAddress", saved["ipAddress"].ToString(first ? m_DefaultAddress.ToString() : "0.0.0.0")},
            {"networkadapterSubnetMask", saved["subnetMask"].ToString(first ? "255.255.255.0" : "0.0.0.0")},
            {"networkadapterGateway", saved["gateway"].ToString("0.0.0.0")},
            {"networkadapterDhcp", saved["dhcp"].ToString("0")},
        };
        for (const auto& [var, value] : settings) {
            // A setting the engine already holds is left untouched; only absent settings are
            // seeded.
            if (!m_Engine.GetVar("csf.server", var, row, false).IsSuccess()) {
                m_Engine.UpdateVar(var, row, value);
            }
        }
        CParam iface(CParam::TYPE_OBJECT);
        iface["networkinterfaceType"] = CParam("1");
        // RefInst holds the adapter row's text, which HandleEvent compares with the instance of a
        // changed address.
        iface["networkinterfaceRefInst"] = CParam(row.OidStr());
        iface["networkinterfaceName"] = CParam(name);
        m_Engine.InsertRow("NetworkInterface", LIST_INST, row, iface);
    }
    if (!m_Engine.GetVar("csf.server", "networksettingsApplyNew", LIST_INST, false).IsSuccess()) {
        m_Engine.UpdateVar("networksettingsApplyNew", LIST_INST, "0");
    }
}

CRet CNetworkSettings::ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine)
{
    const std::string& label = op.Label();
    if (label == "networkadapterIpAddress" || label == "networkadapterSubnetMask" || label == "networkadapterGateway" ||
        label == "networksettingsPrimaryNameserver" || label == "networksettingsSecondaryNameserver") {
        const std::string text = op.Value().ToString();
        // An empty text is accepted, so an address can be cleared; any other text must parse as an
        // IP address.
        if (!text.empty() && !XP::CIpAddress(text).IsValid()) {
            return CRet::Fail("Invalid address " + text + " for " + label);
        }
    } else if (label == "networksettingsHostnameNew") {
        const std::string host = op.Value().ToString();
        // Allows at most 63 letters, digits, '-' and '_'. An empty name passes, since all_of holds
        // on an empty range. Bytes are taken as unsigned char, so values above 127 reach isalnum
        // as valid arguments.
        const bool valid = host.size() <= 63 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
                               return std::isalnum(c) || c == '-' || c == '_';
                           });
        if (!valid) {
            return CRet::Fail("Invalid host name " + host);
        }
    } else if (label == "networksettingsApplyNew" && op.Value().ToInt32(0) == 1) {
        // Saved before the apply is accepted: a client told its settings were kept must find
        // them after a restart, so a file that cannot be written refuses the apply.
        if (!SaveFile(engine, txn)) {
            return CRet::Fail("Cannot save the network settings to " + std::string(SETTINGS_FILE));
        }
        // Runs after the transaction stored "1", so the "0" that ends the apply is the last word.
        m_ApplyEvent.Cancel();
        m_ApplyEvent = m_Schedule.AddEvent([this] { Apply(m_Engine); }, 0, false);
    }
    // Any other label, and ApplyNew with a value other than 1, is accepted without checks.
    op.MarkExecuted();
    return CRet();
}

// The value as the transaction leaves it: its last write, else the stored value.
bool CNetworkSettings::Pending(CServerDataEngine& engine, const CTxnS& txn, const std::string& var, const COid& inst,
                               std::string& value)
{
    // Scanning backwards makes the first match the latest write: ops that set row .1 to A and then
    // to B yield B.
    const std::vector<COp>& ops = txn.Ops();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
        if (it->Label() == var && it->Inst() == inst) {
            value = it->Value().ToString();
            return true;
        }
    }
    // With no write in the transaction, the stored value is read; the result is false when the
    // engine has none.
    const CRet ret = engine.GetVar("csf.server", var, inst, true);
    value = ret.Val().ToString();
    return ret.IsSuccess();
}

bool CNetworkSettings::SaveFile(CServerDataEngine& engine, const CTxnS& txn)
{
    CParam file;
    file.DeserializeFile(SETTINGS_FILE);
    // The existing file is read first, so entries for ports not discovered now are kept. A missing
    // or non-object file starts from an empty object.
    if (!file.IsObject()) {
        file = CParam(CParam::TYPE_OBJECT);
    }
    for (size_t i = 0; i < m_Adapters.size(); ++i) {
        for (const auto& [var, key] : COLUMNS) {
            std::string value;
            (void)Pending(engine, txn, var, AdapterRow(i), value);
            file["adapters"][m_Adapters[i]][key] = CParam(value);
        }
    }
    for (const char* var : GLOBALS) {
        std::string value;
        // A global is written only when the transaction or the engine has a value; otherwise the
        // file keeps its earlier entry.
        if (Pending(engine, txn, var, LIST_INST, value)) {
            file[var] = CParam(value);
        }
    }
    // The directory must exist before the file can be created in it.
    XP::CFs::MkDir(XP::DeviceRoot::Resolve("/var/config/network"), 0755);
    if (!file.SerializeToFile(SETTINGS_FILE)) {
        m_Log.error("%s()%d: cannot write %s", __func__, __LINE__, SETTINGS_FILE);
        return false;
    }
    return true;
}

CRet CNetworkSettings::Apply(CServerDataEngine& engine)
{
    for (size_t i = 0; i < m_Adapters.size(); ++i) {
        const COid row = AdapterRow(i);
        for (const auto& [var, key] : COLUMNS) {
            // Each stored adapter setting is written back through UpdateVar, unchanged ones
            // included, once per apply.
            const std::string value = engine.GetVar("csf.server", var, row, true).Val().ToString();
            engine.UpdateVar(var, row, value, true);
        }
    }
    for (const char* var : GLOBALS) {
        const CRet ret = engine.GetVar("csf.server", var, LIST_INST, true);
        if (ret.IsSuccess()) {
            engine.UpdateVar(var, LIST_INST, ret.Val().ToString(), true);
        }
    }
    // Written again from the committed values: a later step of the transaction may have been
    // refused after the file was first written.
    const bool saved = SaveFile(engine, CTxnS());
    if (saved) {
        m_Log.info("%s()%d: network settings applied", __func__, __LINE__);
    }
    // ApplyNew goes back to "0" whether or not the save succeeded, which ends the apply either
    // way.
    engine.UpdateVar("networksettingsApplyNew", LIST_INST, "0");
    return saved ? CRet() : CRet::Fail("Cannot save the network settings to " + std::string(SETTINGS_FILE));
}

} // namespace CSF
