#pragma once
// What the NMOS controller tests share around NmosControllerRig: the controller and the tests'
// view into it, the unit's status and table rows written straight into the engine, the feature
// table, and an event thread whose queue a test can wait out (Drain). The event observer runs on
// the controller's thread and records into this fixture under m_EventLock; the destructor stops
// that thread before anything it records into goes. A derived fixture whose own members the
// thread reaches resets m_Controller in its own destructor.
#include "nmos/NmosSubsystemController.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// An "IpmxOutput" row (a sender's leg) or an "IpmxInput" row (a receiver's leg).
struct NmosStreamRow_t {
    std::string inst;
    std::string address;
    std::string port = "5004";
    std::string state = "1";
    std::string connector = "1";
};

class NmosControllerFixture : public ::testing::Test {
protected:
    using Event_t = NmosSubsystemController::NmosEvent_t;
    using Columns = std::initializer_list<std::pair<const char*, const char*>>;

    // One "NetworkAdapter" row: its instance, name, alias and address.
    struct Adapter_t {
        const char* row;
        const char* name;
        const char* alias;
        const char* ip;
    };

    ~NmosControllerFixture() override;

    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    // A client's write and read, through a transaction.
    CSF::CRet Set(const std::string& name, const std::string& value, const std::string& inst = ".0")
    {
        return m_Rig.Csf().Set(name, inst, value);
    }
    std::string Get(const std::string& name, const std::string& inst = ".0") { return m_Rig.Csf().Get(name, inst); }
    // A status as its owner writes it: the engine takes it without a transaction.
    void Status(const std::string& name, const std::string& inst, const std::string& value);
    void Row(const std::string& list, const std::string& listInst, const std::string& inst, Columns columns);
    // A row with "<prefix>State" and "<prefix>Connector" 1.
    void Insert(const std::string& list, const std::string& listInst, const std::string& inst,
                const std::string& prefix);
    // The adapter's row with more columns of its own.
    void AddAdapter(const Adapter_t& adapter, Columns more = {});
    // The output row's list instance is its AV group.
    void AddStreamRow(const NmosStreamRow_t& row, bool output);
    // The feature table is the process's: a test states feature 1 before the controller reads it.
    void UseFeatures(bool feature1);
    // The controller of the side ("0" none, "1" receiver, "2" transmitter; null leaves "unitMode"
    // as it is), not started.
    void Make(const char* unitMode = nullptr);
    // Starts the event thread of the controller made, recording the events it runs, with the
    // node on a free port.
    void StartRecording();
    // Makes the controller, starts it recording and waits until the node started and the names
    // it wrote while starting have come round.
    void StartNode(const char* unitMode);
    // Queues a change as the controller's sink does, and waits until the thread ran it.
    void Change(const std::string& name, const std::string& inst, const std::string& value);
    // Waits until the thread ran everything queued so far.
    void Drain();
    // The events run so far (drain markers too), oldest first.
    std::vector<Event_t> Events();
    void ClearEvents();

    // Remembers how far the node library's journal goes.
    void Mark() { m_Mark = m_Access->Configurator().GetJournal().size(); }
    // The node library's calls since the mark, each as the format gives it (an empty text
    // leaves the call out).
    std::vector<std::string> JournalSince(const std::function<std::string(const Nmos::NmosJournal::Entry_t&)>& format);

    // The names of the adapters in the node's general configuration, in its order.
    std::vector<std::string> NicNames();

    // A record's tag joined with "|"; "<absent>" without it.
    static std::string Tag(const Nmos::Tags_t& tags, const std::string& name);
    // The record key a source entry points to; "<absent>" without it.
    static std::string Target(const std::map<std::string, CSF::COid>& vars, const std::string& key);
    // Adds a device of that name and every record built so far to the node library and starts it
    // on a free port; returns the node API's base URL ("" when it did not start).
    std::string ServeRecords(const std::string& deviceName);
    // Fetches the list at base + kind, expects that many documents and adds each to the checks.
    void CollectServed(const std::string& base, const std::string& kind, const std::string& schema, size_t count,
                       std::vector<std::pair<std::string, std::string>>& checks);

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
    size_t m_Mark = 0;

private:
    bool Ran(const std::string& name);

    std::mutex m_EventLock;
    // The controller's own writes and peer reports come round too, at any time: the drain
    // markers are looked up, not expected last.
    std::vector<Event_t> m_Events;
    int m_Drains = 0;
};

// The sender (transmitter) or receiver records built from the unit's IpmxOutput or IpmxInput rows.
class NmosRecordsFixture : public NmosControllerFixture {
protected:
    enum Side_e { SENDERS, RECEIVERS };

    explicit NmosRecordsFixture(Side_e side) : m_Side(side) {}

    void AddRow(const NmosStreamRow_t& row) { AddStreamRow(row, m_Side == SENDERS); }
    // Rows at the side's default address.
    void AddRows(std::initializer_list<const char*> insts);
    // The controller of the side with its device name; feature 1 is the JPEG XS path.
    void Make(bool feature1 = true);
    // Builds the side's records and their legs.
    void Build();

private:
    Side_e m_Side;
};

} // namespace TestSupport
