/*
 * Implements the helpers of NmosControllerFixture and NmosRecordsFixture. They write rows and
 * variables straight into the rig's engine, switch features, and make and start a controller. Once
 * StartRecording installs the event observer, each event the event thread takes is stored under
 * m_EventLock. Drain uses that record to wait until earlier changes have run. JournalSince reads
 * the configurator's journal from m_Mark on. ServeRecords and CollectServed publish the built
 * records on a node and fetch them back for schema checks.
 */
#include "support/NmosControllerFixture.h"

#include "core/DiscoverFeatures.h"
#include "support/NmosHttpClient.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace TestSupport {

// Destroys the controller in the body, before any member of the fixture is torn down.
NmosControllerFixture::~NmosControllerFixture()
{
    m_Controller.reset();
}

// Writes the variable straight into the engine without going through the controller's event queue;
// Change is the variant that does.
void NmosControllerFixture::Status(const std::string& name, const std::string& inst, const std::string& value)
{
    (void)Engine().UpdateVar(name, inst, value);
}

// Each column value becomes a CParam. A failed insert fails the test with list and instance; the
// ASSERT returns only from this helper, and the caller carries on.
void NmosControllerFixture::Row(const std::string& list, const std::string& listInst, const std::string& inst,
                                Columns columns)
{
    CSF::CParam data = CSF::CParam::MakeObject();
    for (const auto& [column, value] : columns) {
        data[column] = CSF::CParam(value);
    }
    ASSERT_TRUE(Engine().InsertRow(list, listInst, inst, data).Ok()) << list << inst;
}

// E.g. prefix ipmxoutput sets ipmxoutputState and ipmxoutputConnector to "1"; the c_str pointers
// stay valid because both strings outlive the Row call.
void NmosControllerFixture::Insert(const std::string& list, const std::string& listInst, const std::string& inst,
                                   const std::string& prefix)
{
    const std::string state = prefix + "State";
    const std::string connector = prefix + "Connector";
    Row(list, listInst, inst, {{state.c_str(), "1"}, {connector.c_str(), "1"}});
}

// Extra columns are set after name, alias and address, so an extra column with one of those keys
// overrides it.
void NmosControllerFixture::AddAdapter(const Adapter_t& adapter, Columns more)
{
    CSF::CParam data = CSF::CParam::MakeObject();
    data["networkadapterName"] = CSF::CParam(adapter.name);
    data["networkadapterAlias"] = CSF::CParam(adapter.alias);
    data["networkadapterIpAddress"] = CSF::CParam(adapter.ip);
    for (const auto& [column, value] : more) {
        data[column] = CSF::CParam(value);
    }
    ASSERT_TRUE(Engine().InsertRow("NetworkAdapter", ".0", adapter.row, data).Ok()) << adapter.row;
}

void NmosControllerFixture::AddStreamRow(const NmosStreamRow_t& row, bool output)
{
    const std::string prefix = output ? "ipmxoutput" : "ipmxinput";
    const std::string list = output ? "IpmxOutput" : "IpmxInput";
    // Output rows go under the IpmxOutput list named by the row's first digit, e.g. .2.1.3.1 under
    // .2; input rows all go under .0.
    const std::string listInst = output ? CSF::COid(CSF::COid(row.inst).GetDigitL(0)).OidStr() : ".0";
    CSF::CParam data = CSF::CParam::MakeObject();
    // The column names depend on the side: DestinationIpAddress and DestinationPort for outputs,
    // IpAddress and Port for inputs.
    data[prefix + (output ? "DestinationIpAddress" : "IpAddress")] = CSF::CParam(row.address);
    data[prefix + (output ? "DestinationPort" : "Port")] = CSF::CParam(row.port);
    data[prefix + "State"] = CSF::CParam(row.state);
    data[prefix + "Connector"] = CSF::CParam(row.connector);
    ASSERT_TRUE(Engine().InsertRow(list, listInst, row.inst, data).Ok()) << list << row.inst;
}

// Writes the features file with feature1 as the first BaseFeatures argument and the second always
// true, then rereads it.
void NmosControllerFixture::UseFeatures(bool feature1)
{
    (void)m_Rig.Csf().Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, BaseFeatures(feature1, true));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
}

// A null unitMode leaves the variable as it is; otherwise it is written before the controller
// exists.
void NmosControllerFixture::Make(const char* unitMode)
{
    if (unitMode != nullptr) {
        Status("unitMode", ".0", unitMode);
    }
    m_Controller = m_Rig.MakeController();
    m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
}

// The observer and the free port are set before Start, as NmosControllerAccess requires.
void NmosControllerFixture::StartRecording()
{
    m_Access->SetEventObserver([this](const Event_t& event) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Events.push_back(event);
    });
    m_Access->UseFreePort();
    m_Controller->Start();
}

// If the node did not start, the ASSERT returns before Drain. Otherwise Drain waits until the
// start-up events have run.
void NmosControllerFixture::StartNode(const char* unitMode)
{
    Make(unitMode);
    StartRecording();
    ASSERT_TRUE(m_Access->NmosStarted());
    Drain();
}

// Queues the change for the event thread and returns only after its action is over.
void NmosControllerFixture::Change(const std::string& name, const std::string& inst, const std::string& value)
{
    m_Controller->InsertHandleVarsEvent(name, inst, value);
    Drain();
}

// Each call makes fresh marker names from m_Drains, e.g. drain3 then drain3b, so Ran cannot match
// a marker from an earlier drain. The queue is taken in order, so seeing the marker means each
// earlier event has been taken.
void NmosControllerFixture::Drain()
{
    const std::string marker = "drain" + std::to_string(++m_Drains);
    m_Controller->InsertHandleVarsEvent(marker, ".0", "");
    ASSERT_TRUE(WaitFor([&] { return Ran(marker); }));
    // The marker's observer runs before its (empty) action: one more round trip makes sure
    // the action of the change before it is over.
    const std::string second = marker + "b";
    m_Controller->InsertHandleVarsEvent(second, ".0", "");
    ASSERT_TRUE(WaitFor([&] { return Ran(second); }));
}

// Scans every recorded event for a matching name, under the same lock the observer appends with.
bool NmosControllerFixture::Ran(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    return std::any_of(m_Events.begin(), m_Events.end(), [&](const Event_t& e) { return e.name == name; });
}

std::vector<NmosControllerFixture::Event_t> NmosControllerFixture::Events()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_Events;
}

void NmosControllerFixture::ClearEvents()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Events.clear();
}

// Formats journal entries from index m_Mark onward and drops those for which format returns an
// empty string; a mark at or past the end gives an empty list.
std::vector<std::string>
NmosControllerFixture::JournalSince(const std::function<std::string(const Nmos::NmosJournal::Entry_t&)>& format)
{
    std::vector<std::string> calls;
    const auto journal = m_Access->Configurator().GetJournal();
    for (size_t i = m_Mark; i < journal.size(); ++i) {
        std::string call = format(journal[i]);
        if (!call.empty()) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<std::string> NmosControllerFixture::NicNames()
{
    std::vector<std::string> names;
    for (const auto& nic : m_Access->GeneralConfig().nics) {
        names.push_back(nic.name);
    }
    return names;
}

// Joins a tag's values with "|", e.g. {"a","b"} gives a|b. An absent tag gives <absent>, a tag
// with no values gives "", and leading empty values leave no separator, e.g. {"","b"} gives b.
std::string NmosControllerFixture::Tag(const Nmos::Tags_t& tags, const std::string& name)
{
    const auto it = tags.find(name);
    if (it == tags.end()) {
        return "<absent>";
    }
    std::string joined;
    for (const auto& value : it->second) {
        joined += (joined.empty() ? "" : "|") + value;
    }
    return joined;
}

// The target instance as text, or <absent> when the key has no entry.
std::string NmosControllerFixture::Target(const std::map<std::string, CSF::COid>& vars, const std::string& key)
{
    const auto it = vars.find(key);
    return it == vars.end() ? "<absent>" : it->second.OidStr();
}

// Adds one device and every built record to the controller's own configurator, then starts it on a
// free port. Returns the node API base, or "" with a test failure when the start fails.
std::string NmosControllerFixture::ServeRecords(const std::string& deviceName)
{
    Nmos::NmosConfigurator& node = m_Access->Configurator();
    Nmos::Device_t device;
    device.deviceName = deviceName;
    device.label = deviceName;
    node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    // A generic lambda lets one loop walk each record map and pass its values to the matching
    // update call.
    const auto addAll = [](const auto& records, const auto& add) {
        for (const auto& entry : records) {
            add(entry.second);
        }
    };
    addAll(m_Access->VideoSenders(), [&](const auto& r) { node.UpdateVideoSender(Nmos::UPDATE_ADD, r, false, false); });
    addAll(m_Access->AudioSenders(), [&](const auto& r) { node.UpdateAudioSender(Nmos::UPDATE_ADD, r, false, false); });
    addAll(m_Access->AncSenders(), [&](const auto& r) { node.UpdateAncSender(Nmos::UPDATE_ADD, r, false); });
    addAll(m_Access->VideoReceivers(),
           [&](const auto& r) { node.UpdateVideoReceiver(Nmos::UPDATE_ADD, r, false, false); });
    addAll(m_Access->AudioReceivers(),
           [&](const auto& r) { node.UpdateAudioReceiver(Nmos::UPDATE_ADD, r, false, false); });
    addAll(m_Access->AncReceivers(), [&](const auto& r) { node.UpdateAncReceiver(Nmos::UPDATE_ADD, r, false); });
    m_Access->UseFreePort();
    if (!node.StartNmos()) {
        ADD_FAILURE() << "the node did not start";
        return "";
    }
    return "http://127.0.0.1:" + std::to_string(node.GetPort()) + "/x-nmos/node/v1.3/";
}

// Fetches base + kind + "/". The size ASSERT returns before any pair is added if the count
// differs; otherwise each document is paired with schema.
void NmosControllerFixture::CollectServed(const std::string& base, const std::string& kind, const std::string& schema,
                                          size_t count, std::vector<std::pair<std::string, std::string>>& checks)
{
    NmosHttpClient client;
    const auto list = nlohmann::json::parse(client.Get(base + kind + "/").body);
    ASSERT_EQ(list.size(), count) << kind;
    for (const auto& document : list) {
        checks.emplace_back(schema, document.dump());
    }
}

void NmosRecordsFixture::AddRows(std::initializer_list<const char*> insts)
{
    for (const char* inst : insts) {
        AddRow({inst, m_Side == SENDERS ? "239.10.0.1" : "239.30.0.1"});
    }
}

// Senders write unitMode "2" and name the device R-KTX-4; receivers write "1" and R-KRX-4. The
// name is set on the controller's device after it is made.
void NmosRecordsFixture::Make(bool feature1)
{
    UseFeatures(feature1);
    NmosControllerFixture::Make(m_Side == SENDERS ? "2" : "1");
    m_Access->Device().deviceName = m_Side == SENDERS ? "R-KTX-4" : "R-KRX-4";
}

// Runs the side's builders on the test's thread; if IpmxOutputConfig or IpmxInputConfig fails, the
// ASSERT returns before the connection builder runs.
void NmosRecordsFixture::Build()
{
    if (m_Side == SENDERS) {
        ASSERT_TRUE(m_Access->IpmxOutputConfig());
        m_Access->NmosConnectionConfig();
    } else {
        ASSERT_TRUE(m_Access->IpmxInputConfig());
        m_Access->NmosReceiverConnectionConfig();
    }
}

} // namespace TestSupport
